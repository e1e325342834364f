#include "Fmx.Shaders.h"

#include "Fmx.Materials.h"
#include "RecordingContext.h"

#include <gtest/gtest.h>

using namespace fmx;

namespace {

TEST(ShaderManagerTest, ReRegisteringMakesANewShaderAndKeepsTheOldOneAlive)
{
    zvtest::ScopedRecordingClass registered;
    TShaderManager::UnregisterShaders();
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
    EXPECT_EQ(first->GetSourceByArch(TContextShaderArch::GLSL).Code.size(), 14u);
    EXPECT_FALSE(first->GetSourceByArch(TContextShaderArch::Undefined).IsDefined());

    // Dropping the last holder releases the GPU object.
    first.reset();
    EXPECT_EQ(registered.Class.Calls,
              (std::vector<std::string>{"DoInitializeShader", "DoFinalizeShader"}));
    TShaderManager::UnregisterShader("default-1.fvs");
    EXPECT_EQ(TShaderManager::GetShader("default-1.fvs"), nullptr);
    EXPECT_EQ(second.use_count(), 1);
}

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
    zvtest::ScopedRecordingClass registered;
    auto material = TMaterial::Create<TwoShaderMaterial>();
    EXPECT_EQ(material->Initialized, 1);
    ASSERT_NE(material->VertexShader(), nullptr);
    EXPECT_EQ(material->GetMaterialProperty(TMaterialProperty::ModelViewProjection), "");

    TTexture target;
    target.SetSize(4, 4);
    TContext3DPtr context = TContextManager::CreateFromTexture(&target, TMultisample::None, false);
    auto& recording = static_cast<zvtest::RecordingContext&>(*context);
    recording.Calls.clear();
    material->Apply(*context);
    EXPECT_EQ(recording.Calls, (std::vector<std::string>{"DoSetShaders"}));
    TShaderManager::UnregisterShaders();
}

} // namespace
