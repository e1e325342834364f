/*
 * Follows shaders and materials from registration to use, with a recording backend whose log shows
 * which GPU calls took place. The shader manager keeps the current shader for each name while
 * callers share ownership of the objects, so replacing or unregistering a name does not end a
 * shader that is still held. A material registers its shaders when it is created and sets them on
 * a context when applied. A material source makes a material and passes its changes on to
 * listeners.
 */
#include "Fmx.Shaders.h"

#include "Fmx.Materials.h"
#include "RecordingBackend.h"

#include <gtest/gtest.h>

using namespace fmx;

namespace {

TEST(ShaderManagerTest, ReRegisteringMakesANewShaderAndKeepsTheOldOneAlive)
{
    zvtest::TRecordingBackend registered{zvtest::TRecordingLevel::Framework};
    const std::vector<TContextShaderSource> sources{
        TContextShaderSource(TContextShaderArch::GLSL, std::string("void main() {}"))};
    std::shared_ptr<TContextShader> first =
        TShaderManager::RegisterShaderFromData("default-1.fvs", TContextShaderKind::VertexShader, "", sources);
    TContextManager::InitializeShader(first.get());
    EXPECT_EQ(first->Handle(), 7u);

    std::shared_ptr<TContextShader> second =
        TShaderManager::RegisterShaderFromData("default-1.fvs", TContextShaderKind::VertexShader, "", sources);
    EXPECT_NE(first, second);
    EXPECT_EQ(second->Handle(), 0u) << "a new registration has no GPU object yet";
    EXPECT_EQ(TShaderManager::GetShader("default-1.fvs"), second);
    EXPECT_EQ(first->Handle(), 7u) << "the old shader stays usable while it is held";
    // The source "void main() {}" has 14 characters, so no terminating zero is counted.
    EXPECT_EQ(first->GetSourceByArch(TContextShaderArch::GLSL).Code.size(), 14u);
    EXPECT_FALSE(first->GetSourceByArch(TContextShaderArch::Undefined).IsDefined());

    // Dropping the last holder releases the GPU object.
    first.reset();
    // One start and one release, both for the first shader; the second was never initialised.
    EXPECT_EQ(registered.Log, (std::vector<std::string>{"DoInitializeShader", "DoFinalizeShader"}));
    TShaderManager::UnregisterShader("default-1.fvs");
    EXPECT_EQ(TShaderManager::GetShader("default-1.fvs"), nullptr);
    // Unregistering gives up the manager's share, which leaves this variable as the sole owner.
    EXPECT_EQ(second.use_count(), 1);
}

// Registers its two shaders without any source, since these checks need the shader objects and not
// compiled code.
class TwoShaderMaterial : public TCustomMaterial {
public:
    int Initialized = 0;

protected:
    void DoInitialize() override
    {
        ++Initialized;
        FVertexShader = TShaderManager::RegisterShaderFromData("m.fvs", TContextShaderKind::VertexShader, "", {});
        FPixelShader = TShaderManager::RegisterShaderFromData("m.fps", TContextShaderKind::PixelShader, "", {});
    }
};

TEST(MaterialTest, CreateRunsTheInitialiseHookAndApplySetsTheShaders)
{
    zvtest::TRecordingBackend registered{zvtest::TRecordingLevel::Framework};
    auto material = TMaterial::Create<TwoShaderMaterial>();
    // The factory has to call the hook once the object is complete, because a virtual call from a
    // base constructor would not reach this override.
    EXPECT_EQ(material->Initialized, 1);
    ASSERT_NE(material->VertexShader(), nullptr);
    EXPECT_EQ(material->GetMaterialProperty(TMaterialProperty::ModelViewProjection), "");

    TTexture target;
    target.SetSize(4, 4);
    TContext3DPtr context = TContextManager::CreateFromTexture(&target, TMultisample::None, false);
    // Drops what was logged while the material and context were made, so that the next check sees
    // Apply alone.
    registered.Log.clear();
    material->Apply(*context);
    EXPECT_EQ(registered.Log, (std::vector<std::string>{"DoSetShaders"}));
    // The manager is reached through static calls and outlives the test, so the names are taken
    // out again.
    TShaderManager::UnregisterShader("m.fvs");
    TShaderManager::UnregisterShader("m.fps");
}

} // namespace

namespace {

class ChangingMaterial : public fmx::TMaterial {
public:
    // Makes the protected change notice available to the test.
    void Touch() { DoChange(); }
};

class TestMaterialSource : public fmx::TMaterialSource {
    FMX_CLASS(TestMaterialSource, fmx::TMaterialSource)
public:
    using fmx::TMaterialSource::TMaterialSource;
    int Made = 0;

protected:
    // Counts its calls; the test finds a count of 1 as soon as the source has been made.
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override
    {
        ++Made;
        return fmx::TMaterial::Create<ChangingMaterial>();
    }
};
FMX_IMPLEMENT_CLASS(TestMaterialSource, "Tests") {}

TEST(MaterialSourceTest, MakesItsMaterialOnceAndPassesChangesToItsUsers)
{
    EXPECT_EQ(fmx::TMaterialSource::ValidMaterial(nullptr), nullptr);
    fmx::TObjectPtr<TestMaterialSource> source = fmx::MakeObject<TestMaterialSource>(nullptr);
    EXPECT_EQ(source->Made, 1);
    // The cast holds because CreateMaterial above makes this very type.
    auto* material = static_cast<ChangingMaterial*>(fmx::TMaterialSource::ValidMaterial(source.get()));
    ASSERT_NE(material, nullptr);

    int first = 0, second = 0;
    // Each listener is known by the address given with it, and the same address removes it.
    source->AddChangeListener(&first, [&] { ++first; });
    // Removes itself while the first notice is being delivered, so the source must cope with its
    // list changing under way. The second Touch then reaches only the first listener, giving
    // counts of 2 and 1.
    source->AddChangeListener(&second, [&] {
        ++second;
        source->RemoveChangeListener(&second);
    });
    material->Touch();
    material->Touch();
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);
}

} // namespace
