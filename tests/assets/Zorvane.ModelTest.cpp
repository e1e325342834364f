// The model component: what it builds from a definition, what it stores back, the embedded
// zipped-BSON copy it keeps in forms, how Source reloads it, and who frees its definition (the
// sanitizers watch the frees, a counter counts them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "AssetTestSupport.h"
#include "FakeViewport3D.h"
#include "LogCapture.h"
#include "PuppetModel.h"
#include "RecordingBackend.h"

#include "Fmx.Controls3D.h"
#include "Fmx.Dialogs.h"
#include "Fmx.Format.h"
#include "Fmx.ScopeGuard.h"
#include "Fmx.Streaming.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.Camera.h"
#include "Zorvane.Context.Buffers.h"
#include "Zorvane.Animation.h"
#include "Zorvane.DefTypes.Animations.h"
#include "Zorvane.DefTypes.Interpolators.h"
#include "Zorvane.DefTypes.Joints.h"
#include "Zorvane.DefTypes.Json.h"
#include "Zorvane.DefTypes.Skins.h"
#include "Zorvane.Light.h"
#include "Zorvane.Loader.h"
#include "Zorvane.Material.Default.h"
#include "Zorvane.Model.h"
#include "Zorvane.Utils.Dialogs.h"
#include "Zorvane.Z3D.Exporter.h"

using namespace zorvane;

namespace {

// A model definition that counts its destructions.
int DestroyedModels = 0;
struct TCountedModelDef : TModelDef {
    ~TCountedModelDef() override { ++DestroyedModels; }
};

// Two meshes (the camera belongs to the second), a light; every mesh one triangle.
template <class TDef = TModelDef>
std::unique_ptr<TDef> MakeModelDef(const std::string& AId = "Robot")
{
    auto model = std::make_unique<TDef>();
    model->SetId(AId);
    for (const char* id : {"Body", "Head"}) {
        auto* mesh = new TMeshDef(model.get());
        mesh->SetId(id);
        fmx::TVertexBuffer vertices(fmx::TVertexFormats{fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Normal}, 3);
        for (int i = 0; i < 3; ++i) {
            vertices.SetVertices(i, {float(i), float(i % 2), 0.5f});
            vertices.SetNormals(i, {0, 0, 1});
        }
        mesh->SetVertexFormat(vertices.Format());
        mesh->SetVertices(&vertices);
        mesh->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
        model->AddMesh(mesh);
    }
    auto* head = static_cast<TMeshDef*>(model->Children()->at(1).get());
    (new TLightDef(model.get()))->SetId("Sun"); // enters the model's lights
    (new TCameraDef(head))->SetId("Eye");       // enters the model's cameras, owned by Head
    return model;
}

std::string JSONOf(const TModelDef* ADef)
{
    return WriteJSON(ADef->ToJSON().AsValue());
}

// The loader of a format that carries animations, registered for a test extension: a model file
// reads as the model of MakeModelDef, an animation file as a move of the Body mesh that lasts
// as many seconds as the file's text says, its id the file's name without extension.
class TAnimationFileLoader : public TZorvaneLoader {
public:
    TModelDefShare LoadModelDefFromStream(fmx::TStream*, const TZorvaneLoadOptions& AOptions) override
    {
        TModelDefShare def = TModelDefShare::Adopt(MakeModelDef());
        def->SetFilename(AOptions.FileInfo.PathOrUID);
        return def;
    }
    std::unique_ptr<TAnimationDef> LoadAnimationDefFromStream(IZorvaneModelComponent* AModel, fmx::TStream* AStream,
                                                              const std::string& AFileName) override
    {
        std::string text(static_cast<std::size_t>(AStream->Size() - AStream->Position()), '\0');
        AStream->ReadBuffer(text.data(), static_cast<std::int64_t>(text.size()));
        auto def = std::make_unique<TAnimationDef>(AModel->Def());
        def->SetId(std::filesystem::path(AFileName).stem().string());
        auto stage = std::make_unique<TAnimationStageDef>(def.get());
        stage->SetId(def->Id() + "_stage");
        stage->SetReference(AModel->Def()->Children()->at(0).get());
        TAnimationStageDef* added = def->AddStage(std::move(stage));
        auto* move = static_cast<TPoint3DInterpolatorDef*>(
            added->AddInterpolator(std::make_unique<TPoint3DInterpolatorDef>(added)));
        move->SetId(def->Id() + "_position");
        move->SetDuration(std::stof(text));
        move->AddKey(0, {0, 0, 0}, fmx::TInterpolationType::Linear);
        move->AddKey(1, {1, 0, 0}, fmx::TInterpolationType::Linear);
        ++Read;
        return def;
    }
    int Read = 0;
};

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zvtest::RegisterModelLayers();
        FWindows.emplace(FMessages);
        DestroyedModels = 0;
    }
    void TearDown() override { FWindows.reset(); }

    // The definition written to a Z3D file of the folder.
    std::string WriteFile(TModelDef& ADef, const std::string& AName)
    {
        const std::string path = FFolder / AName;
        TZorvaneZ3DExporter::SaveModelDefToFile(&ADef, path, TZorvaneZ3DFormat::JSONFormat, {});
        return path;
    }

    zvtest::TTempFolder FFolder;
    std::vector<std::string> FMessages;
    fmx::TObjectPtr<zvtest::TAssetTestForm> FForm{[] {
        auto* form = fmx::Create<zvtest::TAssetTestForm>(nullptr);
        form->SetName("Form");
        return form;
    }()};

private:
    std::optional<zvtest::TAnsweredWindows> FWindows;
};

} // namespace

TEST_F(ModelTest, BuildsCamerasLightsAndMeshesFromTheDefinition)
{
    auto* model = fmx::Create<TZorvaneModel>(FForm.get());
    TModelDef* def = MakeModelDef().release();
    model->LoadFromDefinition(def);

    EXPECT_EQ(model->Def(), def);
    EXPECT_EQ(model->QualifiedName(), "Robot");
    EXPECT_EQ(model->Name(), "Robot");
    EXPECT_EQ(def->CopyCount(), 1);
    // Cameras, then lights, then the mesh tree, each owned by and parented to the model, none
    // stored with the form.
    std::vector<std::string> children;
    for (fmx::TFmxObject* child : model->Children()) {
        children.push_back(child->Name() + ":" + child->ClassName());
        EXPECT_EQ(child->Owner(), model);
        EXPECT_FALSE(child->Stored()) << child->Name();
    }
    const std::vector<std::string> expected = {"Eye:TZorvaneCamera", "Sun:TZorvaneLight", "Body:TZorvaneMesh",
                                               "Head:TZorvaneMesh"};
    EXPECT_EQ(children, expected);
    auto* camera = dynamic_cast<TZorvaneCamera*>(model->FindComponent("Eye"));
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->Def(), def->GetCamera(0));
    EXPECT_EQ(dynamic_cast<TZorvaneLight*>(model->FindComponent("Sun"))->Def(), def->GetLight(0));
    // A light or camera made for the model takes no definition of its own into the model.
    EXPECT_EQ(def->Lights()->size(), 1u);
    EXPECT_EQ(def->Cameras()->size(), 1u);
    auto* body = dynamic_cast<TZorvaneMesh*>(model->FindControlByDeepSearch("Body"));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->Def(), def->Children()->at(0).get());
    EXPECT_EQ(body->MeshData()->VertexBuffer().Length(), 3);
    EXPECT_EQ(model->Meshes().size(), 2u);
}

TEST_F(ModelTest, StoredModelRebuildsToTheSameDocument)
{
    auto* model = fmx::Create<TZorvaneModel>(FForm.get());
    model->LoadFromDefinition(MakeModelDef().release());
    model->StoreToDefinition(model->Def());
    const std::string stored = JSONOf(model->Def());
    // The model's own entries, after the mesh's, in their order.
    std::vector<std::string> keys;
    for (const auto& [key, value] : model->Def()->Properties())
        keys.push_back(key);
    const std::vector<std::string> tail(keys.end() - 7, keys.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Wireframe", "ShowJoints", "JointsColor", "AnimationManager",
                                              "CurrentAnimation", "PackageName", "Source"}));

    model->UpdateBinaryData();
    fmx::TMemoryStream* bytes = model->BinaryData();
    ASSERT_NE(bytes, nullptr);
    ASSERT_GT(bytes->Size(), 32);
    EXPECT_EQ(bytes->Position(), 0);
    EXPECT_EQ(bytes->Bytes()[28], 0x02) << "zipped, not beautified";
    EXPECT_NE(model->TextureCache(), nullptr);

    // Two generations rebuilt from the embedded bytes store the same document.
    const auto rebuild = [&](TZorvaneModel* AFrom) {
        auto* copy = fmx::Create<TZorvaneModel>(FForm.get());
        copy->SetBinaryData(AFrom->BinaryData());
        EXPECT_EQ(copy->Def(), nullptr) << "without a Source the bytes are only kept";
        copy->ReloadFromBinaryData();
        EXPECT_NE(copy->Def(), nullptr);
        copy->StoreToDefinition(copy->Def());
        copy->UpdateBinaryData();
        return copy;
    };
    TZorvaneModel* first = rebuild(model);
    ASSERT_NE(first->Def(), nullptr);
    EXPECT_NE(first->FindControlByDeepSearch("Head"), nullptr);
    TZorvaneModel* second = rebuild(first);
    ASSERT_NE(second->Def(), nullptr);
    second->Def()->SetId(first->Def()->Id()); // each reading numbers its model
    EXPECT_EQ(JSONOf(second->Def()), JSONOf(first->Def()));
    EXPECT_TRUE(FMessages.empty());
}

TEST_F(ModelTest, FormRestoresTheModelFromItsBytesWithoutTheSourceFile)
{
    auto def = MakeModelDef();
    const std::string path = WriteFile(*def, "robot.z3d");
    auto* model = fmx::Create<TZorvaneModel>(FForm.get());
    model->SetName("Model");
    model->SetSource(path);
    ASSERT_NE(model->Def(), nullptr) << (FMessages.empty() ? "" : FMessages.front());
    ASSERT_NE(model->BinaryData(), nullptr);
    const std::string text = fmx::WriteComponentToText(FForm.get());
    EXPECT_NE(text.find("BinaryData = {"), std::string::npos);
    EXPECT_LT(text.find("TextureCache"), text.find("BinaryData"));
    std::filesystem::remove(path);

    fmx::TObjectPtr<zvtest::TAssetTestForm> read(fmx::Create<zvtest::TAssetTestForm>(nullptr));
    fmx::ReadComponentFromText(text, read.get());
    auto* restored = dynamic_cast<TZorvaneModel*>(read->FindComponent("Model"));
    ASSERT_NE(restored, nullptr);
    ASSERT_NE(restored->Def(), nullptr);
    EXPECT_EQ(restored->Source(), path);
    EXPECT_NE(restored->FindControlByDeepSearch("Head"), nullptr);
    EXPECT_TRUE(FMessages.empty());
    // Written again, the form is the same.
    EXPECT_EQ(fmx::WriteComponentToText(read.get()), text);
}

// Each line that empties a model (its source, its package name, its embedded bytes, its assets
// manager: a reference, set once the form's last line was read), after a child of the form that
// holds a reference, with the model inside a form and as the form's root: the model leaves the
// form's own children where they are, and the child's reference is set.
TEST_F(ModelTest, LinesThatEmptyAModelBeingReadLeaveTheFormsChildren)
{
    const char* const lines[] = {"Source = 'robot.z3d'", "PackageName = 'pkg'", "BinaryData = {}",
                                 "AssetsManager = Assets"};
    const std::string inside = "object Form: TAssetTestForm\n  object Model: TZorvaneModel\n%s  end\n%send\n";
    const std::string root = "object Model: TZorvaneModel\n%s%send\n";
    for (const std::string& shape : {inside, root}) {
        for (const char* line : lines) {
            SCOPED_TRACE(std::string(shape == root ? "root, " : "inside, ") + line);
            const std::string body =
                "  object Child: TZorvaneMesh\n    MaterialSource = Skin\n  end\n  " + std::string(line) + "\n";
            const std::string others = "  object Skin: TZorvaneDefaultMaterialSource\n  end\n"
                                       "  object Assets: TZorvaneAssetsManager\n  end\n";
            const std::string text = fmx::Format(shape, body, others);
            fmx::TObjectPtr<fmx::TComponent> read(fmx::ReadComponentFromText(text));
            auto* model = dynamic_cast<TZorvaneModel*>(shape == root ? read.get() : read->FindComponent("Model"));
            ASSERT_NE(model, nullptr);
            auto* child = dynamic_cast<TZorvaneMesh*>(read->FindComponent("Child"));
            ASSERT_NE(child, nullptr);
            EXPECT_EQ(child->Parent(), model);
            EXPECT_EQ(child->MaterialSource(), read->FindComponent("Skin"));
            EXPECT_EQ(model->Meshes(), std::vector<TZorvaneMesh*>{child});
            const std::string written = fmx::WriteComponentToText(read.get());
            EXPECT_NE(written.find("MaterialSource = Skin"), std::string::npos) << written;
        }
    }
    EXPECT_TRUE(FMessages.empty()) << FMessages.front();
}

// A mesh or model read as a form's root whose read-only collection names a component of the form
// before the form's next object: the object joins the root while the form is read, which leaves
// the collections be until the root is loaded and lists its tree.
TEST_F(ModelTest, ARootsCollectionItemNamingAComponentReadsThroughTheNextObject)
{
    fmx::RegisterClass(fmx::TDummy::StaticClass());
    for (const char* rootClass : {"TZorvaneMesh", "TZorvaneModel"}) {
        SCOPED_TRACE(rootClass);
        const std::string text = fmx::Format("object M: %s\n  Behaviours = <\n    item\n      Behaviour = B\n"
                                             "    end>\n  object B: TDummy\n  end\nend\n",
                                             rootClass);
        fmx::TObjectPtr<fmx::TComponent> read(fmx::ReadComponentFromText(text));
        auto* mesh = dynamic_cast<TZorvaneMesh*>(read.get());
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->Behaviours()->Count(), 0) << "the tree attaches no behaviour";
        ASSERT_NE(mesh->FindComponent("B"), nullptr);
        EXPECT_EQ(mesh->FindComponent("B")->Owner(), mesh);
    }
}

TEST_F(ModelTest, DamagedEmbeddedBytesFailWithTheReadersError)
{
    auto def = MakeModelDef();
    auto* model = fmx::Create<TZorvaneModel>(FForm.get());
    model->SetName("Model");
    model->SetSource(WriteFile(*def, "robot.z3d"));
    const std::string text = fmx::WriteComponentToText(FForm.get());
    const std::size_t at = text.find("BinaryData = {");
    ASSERT_NE(at, std::string::npos);
    const std::size_t begin = at + 14, end = text.find('}', begin);
    // Cut short after the header and a few body bytes, and the body flipped after the header.
    std::string cut = text;
    cut.erase(begin + 2 * 40, end - (begin + 2 * 40));
    std::string flipped = text;
    for (std::size_t i = begin + 2 * 34; i < end; i += 7)
        if (std::isxdigit(static_cast<unsigned char>(flipped[i])))
            flipped[i] = flipped[i] == '0' ? '1' : '0';
    for (const std::string& damaged : {cut, flipped}) {
        fmx::TObjectPtr<zvtest::TAssetTestForm> read(fmx::Create<zvtest::TAssetTestForm>(nullptr));
        EXPECT_THROW(fmx::ReadComponentFromText(damaged, read.get()), fmx::Exception);
        EXPECT_EQ(read->ComponentCount(), 0);
    }
    EXPECT_TRUE(FMessages.empty());
}

TEST_F(ModelTest, SourceKeepsItsBytesForTheSameTextAndLoadsAnotherFile)
{
    auto first = MakeModelDef("First");
    auto second = MakeModelDef("Second");
    const std::string firstPath = WriteFile(*first, "first.z3d");
    const std::string secondPath = WriteFile(*second, "second.z3d");
    auto* model = fmx::Create<TZorvaneModel>(FForm.get());
    model->SetSource(firstPath);
    ASSERT_NE(model->BinaryData(), nullptr);
    const std::vector<std::uint8_t> firstBytes = model->BinaryData()->Bytes();
    std::filesystem::remove(firstPath);

    struct TRow {
        const char* Name;
        std::string Source;
        bool Loaded;
        bool SameBytes;
        std::size_t Messages;
    };
    const TRow rows[] = {
        {"same text: reloaded from the kept bytes", firstPath, true, true, 0},
        {"other text: the other file", secondPath, true, false, 0},
        {"other text, missing file: empty, one message", FFolder / "missing.z3d", false, false, 1},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        FMessages.clear();
        zvtest::TLogCapture log;
        model->SetSource(row.Source);
        EXPECT_EQ(model->Source(), row.Source);
        EXPECT_EQ(model->Def() != nullptr, row.Loaded);
        EXPECT_EQ(model->BinaryData() != nullptr && model->BinaryData()->Bytes() == firstBytes, row.SameBytes);
        ASSERT_EQ(FMessages.size(), row.Messages);
        if (row.Messages > 0) {
            EXPECT_EQ(FMessages[0].rfind("Failed to load model data: ", 0), 0u) << FMessages[0];
            const std::vector<std::string> lines = log.Lines();
            EXPECT_EQ(std::count(lines.begin(), lines.end(), FMessages[0]), 1);
        }
    }
}

// A textured model set to the same source again and again is rebuilt from its embedded bytes
// each time, its picture carried by the texture cache once the picture file is gone (the cache
// keeps copies, not the bitmaps of the definitions it outlives).
TEST_F(ModelTest, TexturedModelReloadsFromItsBytesAgainAndAgain)
{
    const zvtest::TCurrentFolder here(FFolder.Path()); // where the model file's texture is found
    auto def = MakeModelDef();
    auto* skin = new TMaterialDef(def.get(), "Skin"); // the model's from now on
    static_cast<TMeshDef*>(def->Children()->at(0).get())->SetMaterialReference(skin);
    TAssetPtr<IZorvaneTextureAsset> texture = CreateTextureAsset();
    texture->ImportFromFile(zvtest::WritePicture(FFolder / "wood.png"), {});
    texture->SetIsStandalone(true); // handed over: the model's registry frees it
    skin->AddTexture(TColorChannelDef::Diffuse, texture.release(), true);
    const std::string path = WriteFile(*def, "robot.z3d");
    auto* model = fmx::Create<TZorvaneModel>(FForm.get());
    model->SetSource(path);
    ASSERT_NE(model->Def(), nullptr) << (FMessages.empty() ? "" : FMessages.front());
    ASSERT_NE(model->TextureCache(), nullptr);
    ASSERT_EQ(model->TextureCache()->Count(), 1);
    std::filesystem::remove(FFolder / "wood.png");
    std::filesystem::remove(path);

    std::vector<std::uint32_t> picture = zvtest::Pixels(*zvtest::Picture());
    std::sort(picture.begin(), picture.end());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        model->SetSource(path);
        ASSERT_NE(model->Def(), nullptr);
        TTextureDef* diffuse = model->Def()->GetMaterial("Skin")->GetTexture(TColorChannelDef::Diffuse);
        ASSERT_NE(diffuse, nullptr);
        auto* asset = dynamic_cast<IZorvaneTextureAsset*>(diffuse->AssetRef());
        ASSERT_NE(asset, nullptr);
        ASSERT_NE(asset->Bitmap(), nullptr);
        // Flipped or not, as the material wants it: the picture's pixels.
        std::vector<std::uint32_t> pixels = zvtest::Pixels(*asset->Bitmap());
        std::sort(pixels.begin(), pixels.end());
        EXPECT_EQ(pixels, picture);
    }
    EXPECT_TRUE(FMessages.empty()) << FMessages.front();
}

// A reload over itself frees the model's nodes and builds the same tree again; what referred to
// a freed node from beside the model lets go of it; Clear leaves the model empty, its lists too,
// and it builds again from there.
TEST_F(ModelTest, ClearAndReloadLeaveNoNodeBehind)
{
    auto def = MakeModelDef();
    auto* skin = new TMaterialDef(def.get(), "Skin"); // the model's from now on
    static_cast<TMeshDef*>(def->Children()->at(0).get())->SetMaterialReference(skin);
    const std::string path = WriteFile(*def, "robot.z3d");
    auto* model = fmx::Create<TZorvaneModel>(FForm.get());
    model->SetSource(path);
    ASSERT_NE(model->Def(), nullptr) << (FMessages.empty() ? "" : FMessages.front());
    auto shape = [model] {
        std::vector<std::tuple<std::string, std::string, std::size_t, bool>> nodes;
        for (TZorvaneMesh* mesh : model->Meshes())
            nodes.emplace_back(mesh->Name(), mesh->QualifiedName(), mesh->Meshes().size(),
                               mesh->MaterialSource() != nullptr);
        return std::make_tuple(nodes, model->MeshCollection()->Count(), model->Materials()->Count());
    };
    const auto built = shape();
    ASSERT_EQ(std::get<0>(built).size(), 2u);
    ASSERT_EQ(std::get<2>(built), 1);
    auto* camera = fmx::Create<fmx::TCamera>(FForm.get());

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        camera->SetTarget(model->Meshes().front());
        model->SetSource(path);
        EXPECT_EQ(camera->Target(), nullptr);
        EXPECT_EQ(shape(), built);
        for (TZorvaneMesh* mesh : model->Meshes())
            EXPECT_TRUE(model->MeshCollection()->MeshExists(mesh));
    }

    TZorvaneAnimationManager* animations = model->AnimationManager();
    model->Clear();
    EXPECT_TRUE(model->Meshes().empty());
    EXPECT_EQ(model->ChildrenCount(), 0);
    EXPECT_EQ(model->MeshCollection()->Count(), 0);
    EXPECT_EQ(model->Materials()->Count(), 0);
    EXPECT_EQ(model->AnimationManager(), animations);
    model->SetSource(path);
    EXPECT_EQ(shape(), built);
    EXPECT_TRUE(FMessages.empty()) << FMessages.front();
}

TEST_F(ModelTest, DefinitionIsFreedByItsLastHolderOnly)
{
    struct TRow {
        const char* Name;
        bool Package;
        bool Standalone;
        bool Clear; // else destroyed
        int Freed;
    };
    const TRow rows[] = {
        {"cleared", false, false, true, 1},
        {"destroyed", false, false, false, 1},
        {"package, cleared", true, false, true, 0},
        {"package, destroyed", true, false, false, 0},
        {"standalone, cleared", false, true, true, 1},
        {"standalone, destroyed", false, true, false, 0},
    };
    struct TPackage : IZorvaneAssetsPackage {
        IZorvaneAsset* GetOwnerAssetFromId(IZorvaneAsset*, std::int32_t, const fmx::TGUID&) override { return nullptr; }
        IZorvaneAssetsGroup* GetGroup(std::int32_t) const override { return nullptr; }
        IZorvaneAsset* FindAsset(std::string_view, bool) const override { return nullptr; }
        bool HasArchive() const noexcept override { return false; }
        void Refresh() override {}
    } packageObject;
    IZorvaneAssetsPackage* package = &packageObject;
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        DestroyedModels = 0;
        auto owned = MakeModelDef<TCountedModelDef>();
        TCountedModelDef* def = owned.release();
        def->SetPackage(row.Package ? package : nullptr);
        def->SetIsStandalone(row.Standalone);
        auto* model = fmx::Create<TZorvaneModel>(FForm.get());
        model->LoadFromDefinition(def);
        auto* body = dynamic_cast<TZorvaneControl*>(model->FindControlByDeepSearch("Body"));
        if (row.Clear) {
            model->Clear();
            EXPECT_EQ(model->Def(), nullptr);
            EXPECT_EQ(model->ChildrenCount(), 0);
            EXPECT_NE(model->WireframeMaterial(), nullptr) << "the defaults are made again";
        } else {
            ASSERT_NE(body, nullptr);
            model->Free();
        }
        EXPECT_EQ(DestroyedModels, row.Freed);
        if (row.Freed == 0)
            delete def;
    }
}

// A duplicate shares its source's definition: whichever goes first leaves it to the other, and the
// last one frees it once.
TEST_F(ModelTest, DuplicatesShareTheDefinitionAndTheLastFreesIt)
{
    for (const bool sourceFirst : {true, false}) {
        SCOPED_TRACE(sourceFirst ? "source freed first" : "copy freed first");
        DestroyedModels = 0;
        auto* model = fmx::Create<TZorvaneModel>(FForm.get());
        model->SetName("Original");
        model->LoadFromDefinition(MakeModelDef<TCountedModelDef>().release());
        model->SetWireframe(true);
        auto* copy = dynamic_cast<TZorvaneModel*>(model->Duplicate(FForm.get(), false));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->Def(), model->Def());
        EXPECT_EQ(copy->Def()->UserCount(), 2);
        EXPECT_TRUE(copy->Wireframe());
        EXPECT_EQ(copy->QualifiedName(), "Robot");
        auto* head = dynamic_cast<TZorvaneMesh*>(copy->FindControlByDeepSearch("Head"));
        ASSERT_NE(head, nullptr);
        EXPECT_EQ(head->Owner(), copy);
        EXPECT_EQ(head->Parent(), copy);
        EXPECT_NE(head, model->FindControlByDeepSearch("Head"));
        EXPECT_EQ(copy->Meshes().size(), 2u);
        EXPECT_NE(copy->WireframeMaterial(), model->WireframeMaterial()) << "each frees its own";
        (sourceFirst ? model : copy)->Free();
        EXPECT_EQ(DestroyedModels, 0);
        (sourceFirst ? copy : model)->Free();
        EXPECT_EQ(DestroyedModels, 1);
    }
}

// A mesh definition that counts its destructions.
int DestroyedMeshes = 0;
struct TCountedMeshDef : TMeshDef {
    TCountedMeshDef() : TMeshDef(nullptr) {}
    ~TCountedMeshDef() override { ++DestroyedMeshes; }
};

// One definition standing alone, handed bare to two holders through any of the entries that take
// over such a definition (the same entry twice or two different ones): the second joins the
// first, so that both show it, either may change it, and whichever goes last frees it once.
TEST_F(ModelTest, ADefinitionHandedToTwoHoldersIsSharedByThem)
{
    struct TRoute {
        const char* Name;
        bool Model; // takes a model definition, else a mesh definition
        std::function<fmx::TComponent*(fmx::TComponent*, TCustomDef*)> Give;
    };
    const TRoute routes[] = {
        {"mesh SetDef", false,
         [](fmx::TComponent* AOwner, TCustomDef* ADef) {
             auto* mesh = fmx::Create<TZorvaneMesh>(AOwner);
             mesh->SetDef(ADef);
             return mesh;
         }},
        {"mesh LoadFromDefinition", false,
         [](fmx::TComponent* AOwner, TCustomDef* ADef) {
             auto* mesh = fmx::Create<TZorvaneMesh>(AOwner);
             mesh->LoadFromDefinition(ADef);
             return mesh;
         }},
        {"model LoadFromDefinition", true,
         [](fmx::TComponent* AOwner, TCustomDef* ADef) {
             auto* model = fmx::Create<TZorvaneModel>(AOwner);
             model->LoadFromDefinition(ADef);
             return model;
         }},
        {"loader LoadModelFromDef", true,
         [](fmx::TComponent* AOwner, TCustomDef* ADef) {
             return TZorvaneLoader::LoadModelFromDef(AOwner, static_cast<TModelDef*>(ADef), TAnimationCachingFlags())
                 ->AsComponent();
         }},
        {"loader LoadExistingModelFromDef", true,
         [](fmx::TComponent* AOwner, TCustomDef* ADef) {
             auto* model = fmx::Create<TZorvaneModel>(AOwner);
             TZorvaneLoader::LoadExistingModelFromDef(model, static_cast<TModelDef*>(ADef), TAnimationCachingFlags());
             return model;
         }},
    };
    for (const TRoute& first : routes)
        for (const TRoute& second : routes) {
            if (first.Model != second.Model)
                continue;
            for (const bool firstGoesFirst : {true, false}) {
                SCOPED_TRACE(std::string(first.Name) + ", then " + second.Name +
                             (firstGoesFirst ? "; the first freed first" : "; the second freed first"));
                DestroyedModels = DestroyedMeshes = 0;
                int& destroyed = first.Model ? DestroyedModels : DestroyedMeshes;
                TMeshDef* def = first.Model ? static_cast<TMeshDef*>(MakeModelDef<TCountedModelDef>().release())
                                            : new TCountedMeshDef;
                fmx::TComponent* holders[2] = {first.Give(FForm.get(), def), second.Give(FForm.get(), def)};
                for (fmx::TComponent* holder : holders)
                    EXPECT_EQ(dynamic_cast<TZorvaneControl*>(holder)->Def(), def);
                EXPECT_EQ(def->UserCount(), 2);
                // The second holder changes the definition both show.
                dynamic_cast<TZorvaneMesh*>(holders[1])->SetFlatShading(true);
                def->SetId("Changed");
                holders[firstGoesFirst ? 0 : 1]->Free();
                EXPECT_EQ(destroyed, 0);
                EXPECT_EQ(def->UserCount(), 1);
                EXPECT_EQ(def->Id(), "Changed");
                holders[firstGoesFirst ? 1 : 0]->Free();
                EXPECT_EQ(destroyed, 1);
            }
        }
}

// A model built from a definition another model showed first names its nodes as copies
// ("Body_Copy1"). A reference names them by their definitions all the same, and finds the node
// built from the definition whichever build named it: written as "B.Body.Arm", found by that and
// by names a build gave ("B.Body_Copy1.Arm_Copy1", another build's "B.Body_Copy7"); none for a
// name no definition of the model bears.
TEST_F(ModelTest, ReferencesFindTheNodesBuiltFromADefinitionWhicheverBuildNamedThem)
{
    std::unique_ptr<TModelDef> owned = MakeModelDef();
    auto* bodyDef = static_cast<TMeshDef*>(owned->Children()->at(0).get());
    auto* armDef = new TMeshDef(bodyDef);
    armDef->SetId("Arm");
    bodyDef->AddMesh(armDef);
    TModelDef* def = owned.release(); // the first model's, shared by the second
    TZorvaneModel* models[2] = {};
    for (int i = 0; i < 2; ++i) {
        models[i] = fmx::Create<TZorvaneModel>(FForm.get());
        models[i]->SetName(i == 0 ? "A" : "B");
        models[i]->LoadFromDefinition(def);
    }
    fmx::TComponent* aBody = models[0]->FindComponent("Body");
    fmx::TComponent* bBody = models[1]->FindComponent("Body_Copy1");
    ASSERT_TRUE(aBody && bBody);
    fmx::TComponent* aArm = aBody->FindComponent("Arm");
    fmx::TComponent* bArm = bBody->FindComponent("Arm_Copy1");
    ASSERT_TRUE(aArm && bArm);
    const struct {
        const char* Path;
        fmx::TComponent* Found;
    } cases[] = {
        {"B.Body", bBody},
        {"B.Body.Arm", bArm},
        {"B.Body_Copy1.Arm_Copy1", bArm},
        {"B.Body_Copy7.Arm", bArm},
        {"A.Body_Copy1", aBody},
        {"A.Body.Arm", aArm},
        {"B.Sun", models[1]->FindComponent("Sun")},
        {"B.Nothing_Copy1", nullptr},
        {"B.Body.Head", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fmx::FindNestedComponent(FForm.get(), c.Path), c.Found) << c.Path;
    EXPECT_EQ(models[1]->FindPart("Body"), bBody);
    for (const auto& [node, path] :
         {std::pair<fmx::TComponent*, const char*>{bBody, "B.Body"}, {bArm, "B.Body.Arm"}, {aArm, "A.Body.Arm"}})
        EXPECT_EQ(fmx::NestedComponentPath(FForm.get(), node), path);
}

// Copies of a model share its light and camera definitions: three duplicates add no light or
// camera to the definition, and the model stored and read back still has one of each.
TEST_F(ModelTest, DuplicatesAddNoLightsOrCameras)
{
    auto* model = fmx::Create<TZorvaneModel>(FForm.get());
    model->SetName("Original");
    model->LoadFromDefinition(MakeModelDef().release());
    auto* def = static_cast<TModelDef*>(model->Def());
    const auto* sun = dynamic_cast<TZorvaneLight*>(model->FindComponent("Sun"));
    const auto* eye = dynamic_cast<TZorvaneCamera*>(model->FindComponent("Eye"));
    ASSERT_TRUE(sun != nullptr && eye != nullptr);
    std::vector<TZorvaneModel*> copies;
    for (int i = 0; i < 3; ++i) {
        copies.push_back(dynamic_cast<TZorvaneModel*>(model->Duplicate(FForm.get(), false)));
        ASSERT_NE(copies.back(), nullptr);
        const auto* light = dynamic_cast<TZorvaneLight*>(copies.back()->FindComponent("Sun"));
        const auto* camera = dynamic_cast<TZorvaneCamera*>(copies.back()->FindComponent("Eye"));
        ASSERT_TRUE(light != nullptr && camera != nullptr);
        EXPECT_EQ(light->Def(), sun->Def());
        EXPECT_EQ(camera->Def(), eye->Def());
    }
    EXPECT_EQ(def->Lights()->size(), 1u);
    EXPECT_EQ(def->Cameras()->size(), 1u);

    copies.back()->UpdateBinaryData();
    auto* read = fmx::Create<TZorvaneModel>(FForm.get());
    read->SetBinaryData(copies.back()->BinaryData());
    read->ReloadFromBinaryData();
    ASSERT_NE(read->Def(), nullptr);
    EXPECT_EQ(static_cast<TModelDef*>(read->Def())->Lights()->size(), 1u);
    EXPECT_EQ(static_cast<TModelDef*>(read->Def())->Cameras()->size(), 1u);
    // Whichever goes first, the definitions are freed once (the sanitizers watch).
    model->Free();
    for (TZorvaneModel* copy : copies)
        copy->Free();
}

// Animations read by a loader that answers them: from a file, from a stream (the loader of the
// model's own file), and from a file beside the model's named by an animation's Source. Each
// joins the model's definition and its manager under its id and lasts what its file says.
TEST_F(ModelTest, ALoaderThatReadsAnimationsAddsThemToTheModel)
{
    TAnimationFileLoader loader;
    TZorvaneLoader::RegisterLoader(".zvanim", &loader);
    const fmx::TFinally unregister([] { TZorvaneLoader::UnregisterLoader(".zvanim"); });
    const auto write = [&](const std::string& AName, const std::string& AText) {
        std::ofstream(FFolder / AName) << AText;
        return FFolder / AName;
    };
    auto* model = fmx::Create<TZorvaneModel>(FForm.get());
    model->LoadFromFile(nullptr, write("hero.zvanim", "a model"), {});
    ASSERT_NE(model->Def(), nullptr);
    TZorvaneAnimationManager* manager = model->AnimationManager();
    zvtest::TLogCapture log;

    auto* walk = dynamic_cast<TZorvaneAnimation*>(model->AddAnimationFromFile(write("walk.zvanim", "2"), {}));
    fmx::TMemoryStream bytes;
    bytes.WriteBuffer("1.5", 3);
    bytes.SetPosition(0);
    auto* run = dynamic_cast<TZorvaneAnimation*>(model->AddAnimationFromStream(&bytes, "run.bin", {}));
    TZorvaneAnimation* jump = TZorvaneAnimation::CreateEx(manager);
    jump->SetParent(model);
    write("jump.zvanim", "0.5");
    jump->SetSource("jump.zvanim");

    EXPECT_EQ(loader.Read, 3);
    // The manager keeps a loaded animation under its id, one that loaded itself under the
    // Source it was given.
    const struct {
        TZorvaneAnimation* Animation;
        const char* Id;
        const char* Key;
        double Duration;
    } rows[] = {{walk, "walk", "walk", 2}, {run, "run", "run", 1.5}, {jump, "jump", "jump.zvanim", 0.5}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Id);
        ASSERT_NE(row.Animation, nullptr);
        ASSERT_NE(row.Animation->Def(), nullptr);
        EXPECT_EQ(row.Animation->Id(), row.Id);
        EXPECT_EQ(manager->GetAnimation(row.Key), row.Animation);
        EXPECT_EQ(model->Def()->FindAnimationById(row.Id), row.Animation->Def());
        EXPECT_NEAR(row.Animation->Duration(), row.Duration, 1e-6);
    }
    EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
}

TEST_F(ModelTest, WireframeEntriesOfTheDefinition)
{
    struct TRow {
        const char* Name;
        bool Wireframe;
        const char* Material;
        const char* ExpectedClass; // none: no wireframe material
    };
    const TRow rows[] = {
        {"Default without Wireframe", false, "Default", nullptr},
        {"Default", true, "Default", "TZorvaneDefaultMaterialSource"},
        {"Color", true, "Color", "TColorMaterialSource"},
        {"another text", true, "Glass", nullptr},
    };
    const fmx::TAlphaColorF green(0, 1, 0, 1);
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        auto def = MakeModelDef();
        def->Properties().Add("Wireframe", fmx::TValue::From(row.Wireframe));
        def->Properties().Add("WireframeMaterial", fmx::TValue::FromString(row.Material));
        def->Properties().Add("WireframeColor", fmx::TValue::From(green));
        fmx::TObjectPtr<TZorvaneModel> model(fmx::Create<TZorvaneModel>(nullptr));
        model->LoadFromDefinition(def.release());
        EXPECT_EQ(model->Wireframe(), row.Wireframe);
        fmx::TMaterialSource* material = model->WireframeMaterial();
        if (row.ExpectedClass == nullptr) {
            EXPECT_EQ(material, nullptr);
            continue;
        }
        ASSERT_NE(material, nullptr);
        EXPECT_STREQ(material->ClassName(), row.ExpectedClass);
        if (auto* color = dynamic_cast<fmx::TColorMaterialSource*>(material)) {
            EXPECT_EQ(color->Color(), 0xFF00FF00u);
            EXPECT_EQ(color->Owner(), nullptr);
        } else {
            auto* source = static_cast<TZorvaneDefaultMaterialSource*>(material);
            EXPECT_EQ(source->Owner(), model.get());
            EXPECT_EQ(source->DiffuseF().ToAlphaColor(), 0xFF00FF00u);
        }
        // Stored back as read.
        model->StoreToDefinition(model->Def());
        EXPECT_EQ(model->Def()->Properties().Find("WireframeMaterial")->AsString(), row.Material);
    }
}

TEST_F(ModelTest, InterpolatorsComeFirstInSearches)
{
    auto* model = fmx::Create<TZorvaneModel>(FForm.get());
    model->LoadFromDefinition(MakeModelDef().release());
    auto* animation = fmx::Create<fmx::TFloatAnimation>(FForm.get());
    model->AddInterpolator("Body", animation);
    EXPECT_EQ(model->FindControlByDeepSearch("Body"), animation);
    EXPECT_NE(model->FindControlByDeepSearch("Head"), nullptr);
    fmx::TOrderedDictionary<fmx::TComponent*, bool> found;
    model->FindControlsByDeepSearch("Body", &found);
    ASSERT_EQ(found.Count(), 2);
    EXPECT_EQ(found.begin()->first, animation);
    try {
        model->AddInterpolator("Body", animation);
        FAIL() << "a name present is refused";
    } catch (const fmx::Exception& e) {
        EXPECT_EQ(e.Message(), "interpolator Body already exists in Robot");
    }
    EXPECT_THROW(model->FindControlsByDeepSearch("Body", nullptr), fmx::Exception);
    // An interpolator that goes takes its entry along.
    animation->Free();
    EXPECT_EQ(model->FindInterpolator("Body"), nullptr);
}

TEST_F(ModelTest, DebugOutWritesAddressesInDecimal)
{
    auto* model = fmx::Create<TZorvaneModel>(FForm.get());
    model->LoadFromDefinition(MakeModelDef().release());
    const std::string address = std::to_string(reinterpret_cast<std::intptr_t>(model));
    {
        zvtest::TLogCapture log;
        model->DebugOut(true);
        const std::vector<std::string> lines = log.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "[" + address + "]Robot (TZorvaneModel)");
        const auto* eye = model->FindComponent("Eye");
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "    [" + std::to_string(reinterpret_cast<std::intptr_t>(eye)) + "]Eye (TZorvaneCamera)"),
                  lines.end());
    }
    zvtest::TLogCapture log;
    model->DebugOut(false);
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_EQ(log.Lines()[0], "[" + address + "]Robot (TZorvaneModel) [1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1]");
}

// A model with a one-joint skin and an animation turning that joint 90 degrees about Z: loading
// builds the armature and the animation, a step half way through turns the skinned vertices by
// 45 degrees in proportion to their weight, and a second animation under a taken id is refused.
TEST_F(ModelTest, SkinnedModelBuildsItsArmatureAndAnimationAndAStepMovesTheSkin)
{
    auto def = zvtest::MakePuppetDef(1);
    TAnimationDef* bend = def->FindAnimationById("bend");

    auto* model = fmx::Create<TZorvaneModel>(FForm.get());
    model->LoadFromDefinition(def.release());
    ASSERT_EQ(model->ArmatureCount(), 1u);
    TZorvaneArmature* armature = model->Armatures()[0];
    EXPECT_EQ(model->Armature(0), static_cast<IZorvaneModelArmature*>(armature));
    EXPECT_EQ(armature->Parent(), model);
    ASSERT_EQ(armature->Meshes().size(), 1u);
    auto* mesh = dynamic_cast<TZorvaneMesh*>(model->FindControlByDeepSearch("Body"));
    EXPECT_EQ(armature->Meshes()[0], mesh);
    auto* animation = dynamic_cast<TZorvaneAnimation*>(model->GetAnimation(bend));
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->Parent(), model);
    EXPECT_EQ(model->CurrentAnimation(), "bend");
    ASSERT_EQ(animation->Skeleton()->Interpolators().size(), 1u);

    animation->Start();
    animation->Skeleton()->ProcessAt(0, 0, 0.5f);
    armature->AnimateSkin(nullptr);
    // Row vectors turned 45 degrees about Z: (x, y) -> (x c - y s, x s + y c).
    const float c = std::cos(3.14159265358979f / 4);
    const std::vector<float> w = {1, 0.5f, 0};
    for (int i = 0; i < 3; ++i) {
        const fmx::TPoint3D p(1, float(i), 0);
        const fmx::TPoint3D turned(p.X * c - p.Y * c, p.X * c + p.Y * c, 0);
        const fmx::TPoint3D expected = p * (1 - w[i]) + turned * w[i];
        const fmx::TPoint3D actual = mesh->MeshData()->VertexBuffer().Vertices(i);
        EXPECT_NEAR(actual.X, expected.X, 1e-5f) << i;
        EXPECT_NEAR(actual.Y, expected.Y, 1e-5f) << i;
        EXPECT_NEAR(actual.Z, expected.Z, 1e-5f) << i;
    }
    animation->Stop();

    // Loaded again under the same id: the first animation stays, the second is freed.
    auto second = std::make_unique<TAnimationDef>(model->Def());
    second->SetId("bend");
    EXPECT_EQ(model->CreateAnimationFromDef(second.get()), nullptr);
    EXPECT_EQ(model->AnimationManager()->GetAnimation("bend"), animation);
    EXPECT_EQ(model->AnimationManager()->Animations().Count(), 1u);
}

// A model loaded with its animation baked draws the skinned mesh from the running animation's
// frames: every draw takes the frame of the animation's time (the end of the run the last
// frame), and the positions in it are those CPU skinning gives at that time (a second model of
// the same definition, not baked, skins on the CPU, and draws its own vertices).
TEST_F(ModelTest, BakedAnimationIsDrawnFromTheFrameOfItsTime)
{
    zvtest::TRecordingBackend backend; // frames are GPU objects: the backend outlives both models
    zvtest::TRecordingContext* context = backend.NewContext();
    fmx::TObjectPtr<fmx::TComponent> owner{fmx::MakeObject<fmx::TComponent>(nullptr)};
    auto* viewport = fmx::Create<zvtest::TFakeViewport3D>(owner.get());
    viewport->Context = context;
    const auto load = [&](TAnimationCachingFlags ACaching) {
        TZorvaneModel* model =
            TZorvaneModel::LoadNewModelFromDef(owner.get(), zvtest::MakePuppetDef(0.1f).release(), ACaching);
        model->SetParent(viewport);
        auto* animation =
            dynamic_cast<TZorvaneAnimation*>(model->GetAnimation(model->Def()->FindAnimationById("bend")));
        auto* mesh = dynamic_cast<TZorvaneMesh*>(model->FindControlByDeepSearch("Body"));
        return std::tuple{model, animation, mesh};
    };
    const auto [baked, bakedAnimation, bakedMesh] = load({TAnimationCachingFlag::VertexPosition});
    const auto [skinned, skinnedAnimation, skinnedMesh] = load({});
    ASSERT_TRUE(bakedAnimation && bakedMesh && skinnedAnimation && skinnedMesh);
    TAnimationDef* bend = bakedAnimation->Def();
    ASSERT_EQ(bend->BufferingState(), TAnimationBufferingState::Ready);
    ASSERT_EQ(bakedAnimation->FrameCount(), 6);
    ASSERT_FALSE(skinnedAnimation->Def()->IsCacheable());

    // What each draw was handed: the frame it draws from, and the positions it reads.
    struct TDraw {
        TMeshBufferObject* Frame;
        std::vector<fmx::TPoint3D> Positions;
    };
    std::vector<TDraw> draws;
    backend.OnContextWork = [&](const std::string& ACall, zvtest::TRecordingContext& AContext) {
        if (ACall != "Batch")
            return;
        TDraw draw{AContext.CurrentCache(), {}};
        if (draw.Frame != nullptr) {
            const std::vector<std::uint8_t>& bytes =
                zvtest::TRecordingBackend::Data(*draw.Frame, TMeshBufferComponent::Vertex);
            draw.Positions.resize(bytes.size() / sizeof(fmx::TPoint3D));
            std::memcpy(draw.Positions.data(), bytes.data(), draw.Positions.size() * sizeof(fmx::TPoint3D));
        }
        draws.push_back(std::move(draw));
    };
    // The viewport draws a flat list: the armature (which skins on its draw), then the mesh.
    const auto render = [&](TZorvaneModel* AModel, TZorvaneMesh* AMesh) {
        draws.clear();
        ASSERT_TRUE(context->BeginSceneRendering());
        AModel->Armatures()[0]->RenderInternal();
        AMesh->RenderInternal();
        context->EndSceneRendering();
    };

    bakedAnimation->Start();
    skinnedAnimation->Start();
    for (int c = 0; c < 6; ++c) {
        SCOPED_TRACE("frame " + std::to_string(c));
        const float time = 0.1f * static_cast<float>(c) / 5;
        bakedAnimation->Skeleton()->ProcessAt(0, 0, time);
        skinnedAnimation->Skeleton()->ProcessAt(0, 0, time);
        render(skinned, skinnedMesh);
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].Frame, nullptr);
        const fmx::TVertexBuffer& cpu = skinnedMesh->MeshData()->VertexBuffer();
        ASSERT_EQ(cpu.Length(), 3);

        render(baked, bakedMesh);
        ASSERT_EQ(draws.size(), 1u);
        ASSERT_EQ(draws[0].Frame, bend->GetNextCacheFrame(bakedMesh->MeshDef(), c));
        ASSERT_EQ(draws[0].Positions.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            const fmx::TPoint3D expected = cpu.Vertices(i);
            const fmx::TPoint3D drawn = draws[0].Positions[static_cast<std::size_t>(i)];
            EXPECT_NEAR(drawn.X, expected.X, 1e-5f) << "vertex " << i;
            EXPECT_NEAR(drawn.Y, expected.Y, 1e-5f) << "vertex " << i;
            EXPECT_NEAR(drawn.Z, expected.Z, 1e-5f) << "vertex " << i;
        }
        // The joint turns: past the first frame the fully weighted vertex has left x = 1.
        if (c > 0) {
            EXPECT_GT(std::fabs(draws[0].Positions[0].X - 1), 1e-3f);
        }
    }
    bakedAnimation->Stop();
    skinnedAnimation->Stop();
    backend.OnContextWork = nullptr;
}
