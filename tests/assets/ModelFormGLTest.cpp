// A textured model kept in a form, drawn on the headless context: the form carries the
// model's pictures, so the model it restores draws the same pixels with the picture file and
// the model file gone; so does the form of a copy of it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../rendering/RenderingTestSupport.h"
#include "AssetTestSupport.h"

#include "Fmx.Dialogs.h"
#include "Fmx.Streaming.h"
#include "Zorvane.DefTypes.Material.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.Light.h"
#include "Zorvane.Model.h"
#include "Zorvane.Utils.Duplication.h"
#include "Zorvane.Utils.Dialogs.h"
#include "Zorvane.Z3D.Exporter.h"

using namespace zorvane;

namespace {

constexpr int Size = 32;

class ModelFormGLTest : public zvtest::ViewportGLTest {
protected:
    void SetUp() override
    {
        ViewportGLTest::SetUp();
        FWindows.emplace(FMessages);
    }
    void TearDown() override
    {
        FRead.reset();
        ViewportGLTest::TearDown();
        FWindows.reset();
    }

    // The textured quad (WriteTexturedQuadModel) as a JSON Z3D file in the test's folder.
    std::string WriteTexturedModel()
    {
        return zvtest::WriteTexturedQuadModel(FFolder.Path().string(), "board", "Board", TZorvaneZ3DFormat::JSONFormat);
    }

    // The viewport's frame with the model as its one 3D child besides the light.
    std::vector<std::uint32_t> Frame(TZorvaneViewport& AViewport, TZorvaneModel& AModel)
    {
        AModel.SetParent(&AViewport);
        Tick(AViewport);
        Tick(AViewport);
        AModel.SetParent(nullptr);
        return zvtest::Pixels(*AViewport.FrameBitmap());
    }

    // Every pixel within a few steps of the other's in each channel: a copied material's
    // picture is sampled a little differently along its texels' edges (up to 9 steps in 47 of
    // the 1,024 pixels here); a frame without the picture is off by far more.
    static bool SameFrames(const std::vector<std::uint32_t>& AA, const std::vector<std::uint32_t>& AB)
    {
        if (AA.size() != AB.size())
            return false;
        for (std::size_t i = 0; i < AA.size(); ++i)
            if (!zvtest::Near(AA[i], AB[i], 12))
                return false;
        return true;
    }

    zvtest::TTempFolder FFolder;
    std::vector<std::string> FMessages;
    fmx::TObjectPtr<fmx::TComponent> FRead;

private:
    std::optional<zvtest::TAnsweredWindows> FWindows;
};

TEST_F(ModelFormGLTest, TexturedModelRestoresFromTheFormAloneWithTheSamePixels)
{
    TZorvaneViewport* viewport = NewViewport(Size, Size);
    auto* light = fmx::Create<TZorvaneLight>(FScene.get());
    light->SetLightType(fmx::TLightType::Directional);
    light->SetParent(viewport);
    const std::vector<std::uint32_t> empty = zvtest::Pixels(*(Tick(*viewport), viewport->FrameBitmap()));

    const zvtest::TCurrentFolder here(FFolder.Path()); // where the model file's picture is found
    auto* model = fmx::Create<TZorvaneModel>(FScene.get());
    model->SetName("Board");
    model->SetSource(WriteTexturedModel());
    ASSERT_NE(model->Def(), nullptr) << (FMessages.empty() ? "" : FMessages.front());
    const std::vector<std::uint32_t> drawn = Frame(*viewport, *model);
    EXPECT_NE(drawn, empty) << "the model shows";

    const std::string text = fmx::WriteComponentToText(model);
    EXPECT_NE(text.find("Bitmap.PNG = {"), std::string::npos);
    model->Free();
    std::filesystem::remove(FFolder / "board.png");
    std::filesystem::remove(FFolder / "board.z3d");

    fmx::RegisterClass(TZorvaneModel::StaticClass());
    FRead.reset(fmx::ReadComponentFromText(text));
    auto* restored = dynamic_cast<TZorvaneModel*>(FRead.get());
    ASSERT_NE(restored, nullptr);
    ASSERT_NE(restored->Def(), nullptr);
    EXPECT_EQ(Frame(*viewport, *restored), drawn);
    EXPECT_TRUE(FMessages.empty()) << FMessages.front();
    EXPECT_EQ(fmx::WriteComponentToText(restored), text);
}

// A loaded model's meshes own their material sources, made after them. Its copy draws with
// copies of them, which it keeps once the original is gone; a copy that leaves the materials
// out draws with the original's.
TEST_F(ModelFormGLTest, DuplicatedModelDrawsWithMaterials)
{
    TZorvaneViewport* viewport = NewViewport(Size, Size);
    auto* light = fmx::Create<TZorvaneLight>(FScene.get());
    light->SetLightType(fmx::TLightType::Directional);
    light->SetParent(viewport);

    const zvtest::TCurrentFolder here(FFolder.Path());
    auto* model = fmx::Create<TZorvaneModel>(FScene.get());
    model->SetName("Board");
    model->SetSource(WriteTexturedModel());
    ASSERT_NE(model->Def(), nullptr) << (FMessages.empty() ? "" : FMessages.front());
    auto* face = dynamic_cast<TZorvaneMesh*>(model->FindControlByDeepSearch("Face"));
    ASSERT_NE(face, nullptr);
    ASSERT_NE(face->MaterialSource(), nullptr);
    ASSERT_EQ(face->MaterialSource()->Owner(), face) << "the case at hand: the mesh owns its material";
    const std::vector<std::uint32_t> drawn = Frame(*viewport, *model);
    fmx::TMaterialSource* material = face->MaterialSource();
    face->SetMaterialSource(nullptr);
    const std::vector<std::uint32_t> bare = Frame(*viewport, *model);
    ASSERT_FALSE(SameFrames(bare, drawn)) << "the material shows";
    face->SetMaterialSource(material);

    // Materials left out: the copy's mesh shows the original's.
    auto* shared = dynamic_cast<TZorvaneModel*>(model->Duplicate(FScene.get(), false));
    ASSERT_NE(shared, nullptr);
    auto* sharedFace = dynamic_cast<TZorvaneMesh*>(shared->FindControlByDeepSearch("Face"));
    ASSERT_NE(sharedFace, nullptr);
    EXPECT_EQ(sharedFace->MaterialSource(), face->MaterialSource());
    EXPECT_EQ(Frame(*viewport, *shared), drawn);
    shared->Free();

    // Materials copied: the copy's mesh owns and shows copies of them, after the original went.
    fmx::TObjectPtr<TZorvaneDuplicator> duplicator(fmx::Create<TZorvaneDuplicator>());
    auto* copy = dynamic_cast<TZorvaneModel*>(duplicator->Duplicate(model, FScene.get(), TDuplicationFlags{}));
    ASSERT_NE(copy, nullptr);
    auto* copyFace = dynamic_cast<TZorvaneMesh*>(copy->FindControlByDeepSearch("Face"));
    ASSERT_NE(copyFace, nullptr);
    ASSERT_NE(copyFace->MaterialSource(), nullptr);
    EXPECT_NE(copyFace->MaterialSource(), face->MaterialSource());
    EXPECT_EQ(copyFace->MaterialSource()->Owner(), copyFace);
    model->Free();
    EXPECT_TRUE(SameFrames(Frame(*viewport, *copy), drawn)) << "the copied material shows";
    copy->Free();
}

// A copy of a loaded model, by the duplicator or by the engine's own Duplicate, writes the form
// its original writes: the embedded bytes and the pictures, and none of the nodes built from
// them (which the original does not store either). That form restores the model, with the
// model file kept or gone, and draws what the original drew; it holds no node of its own.
TEST_F(ModelFormGLTest, CopiedModelWritesItsOriginalsFormAndRestoresFromIt)
{
    TZorvaneViewport* viewport = NewViewport(Size, Size);
    auto* light = fmx::Create<TZorvaneLight>(FScene.get());
    light->SetLightType(fmx::TLightType::Directional);
    light->SetParent(viewport);
    fmx::RegisterClass(TZorvaneModel::StaticClass());

    struct TCase {
        const char* Name;
        bool EngineDuplicate;
        bool FilesKept;
    };
    for (const TCase& c : {TCase{"duplicator, files kept", false, true}, TCase{"duplicator, files gone", false, false},
                           TCase{"Duplicate, files kept", true, true}, TCase{"Duplicate, files gone", true, false}}) {
        SCOPED_TRACE(c.Name);
        const zvtest::TCurrentFolder here(FFolder.Path());
        auto* model = fmx::Create<TZorvaneModel>(FScene.get());
        model->SetName("Board");
        model->SetSource(WriteTexturedModel());
        ASSERT_NE(model->Def(), nullptr) << (FMessages.empty() ? "" : FMessages.front());
        const std::vector<std::uint32_t> drawn = Frame(*viewport, *model);
        const std::string text = fmx::WriteComponentToText(model);
        ASSERT_NE(text.find("BinaryData = {"), std::string::npos);

        // Into an owner of its own, where the copy keeps its original's name.
        fmx::TObjectPtr<fmx::TComponent> holder(fmx::Create<fmx::TComponent>(nullptr));
        fmx::TComponent* copy = nullptr;
        if (c.EngineDuplicate) {
            copy = model->Duplicate(holder.get(), false);
        } else {
            fmx::TObjectPtr<TZorvaneDuplicator> duplicator(fmx::Create<TZorvaneDuplicator>());
            copy = duplicator->Duplicate(model, holder.get(), TDuplicationFlags{});
        }
        ASSERT_NE(copy, nullptr);
        const std::string copied = fmx::WriteComponentToText(copy);
        EXPECT_EQ(copied, text);

        model->Free();
        holder.reset();
        if (!c.FilesKept) {
            std::filesystem::remove(FFolder / "board.png");
            std::filesystem::remove(FFolder / "board.z3d");
        }
        FRead.reset(fmx::ReadComponentFromText(copied));
        auto* restored = dynamic_cast<TZorvaneModel*>(FRead.get());
        ASSERT_NE(restored, nullptr);
        EXPECT_NE(restored->Def(), nullptr);
        for (fmx::TComponent* part : restored->Components())
            if (auto* node = dynamic_cast<fmx::TFmxObject*>(part)) {
                EXPECT_FALSE(node->Stored()) << node->Name() << ": a node of the form, not of the model";
            }
        EXPECT_TRUE(SameFrames(Frame(*viewport, *restored), drawn));
        EXPECT_EQ(fmx::WriteComponentToText(restored), text);
        FRead.reset();
    }
    EXPECT_TRUE(FMessages.empty()) << FMessages.front();
}

} // namespace
