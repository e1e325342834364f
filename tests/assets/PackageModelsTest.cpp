// Models kept in packages: a model component that shows a package's model through its assets
// manager, package name and source, streamed with its form; models imported into an asset's sub
// group; and packages reloaded, cleared or removed while models show their definitions (the
// sanitizers watch the definitions and bitmaps the models keep).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AssetTestSupport.h"
#include "LogCapture.h"
#include "Raised.h"

#include "Fmx.Controls3D.h"
#include "Fmx.Dialogs.h"
#include "Fmx.ScopeGuard.h"
#include "Fmx.Streaming.h"
#include "Platform.Folders.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.Camera.h"
#include "Zorvane.Light.h"
#include "Zorvane.Loader.h"
#include "Zorvane.Material.Default.h"
#include "Zorvane.Model.h"
#include "Zorvane.Utils.Dialogs.h"
#include "Zorvane.Utils.Duplication.h"
#include "Zorvane.Z3D.Exporter.h"

using namespace zorvane;

namespace {

// A mesh "Body" (or of the id given) of one triangle wearing the material "Skin", and a light
// "Sun".
std::unique_ptr<TModelDef> MakeRobot(const char* ABodyId = "Body")
{
    auto model = std::make_unique<TModelDef>();
    model->SetId("Robot");
    auto* skin = new TMaterialDef(model.get(), "Skin"); // the model's from now on
    auto* body = new TMeshDef(model.get());
    body->SetId(ABodyId);
    fmx::TVertexBuffer vertices(
        fmx::TVertexFormats{fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Normal, fmx::TVertexFormat::TexCoord0}, 3);
    for (int i = 0; i < 3; ++i) {
        vertices.SetVertices(i, {float(i), float(i % 2), 0.5f});
        vertices.SetNormals(i, {0, 0, 1});
        vertices.SetTexCoord0(i, {float(i % 2), float(i / 2)});
    }
    body->SetVertexFormat(vertices.Format());
    body->SetVertices(&vertices);
    body->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    body->SetMaterialReference(skin);
    model->AddMesh(body);
    (new TLightDef(model.get()))->SetId("Sun"); // enters the model's lights
    return model;
}

zvtest::TAssetTestForm* NewForm()
{
    auto* form = fmx::Create<zvtest::TAssetTestForm>(nullptr);
    form->SetName("Form");
    return form;
}

class PackageModelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zvtest::RegisterModelLayers();
        FOldBox = fmx::SetMessageBoxHandler([this](const std::string& AText) { Messages.push_back(AText); });
    }
    void TearDown() override { fmx::SetMessageBoxHandler(std::move(FOldBox)); }

    TZorvaneAssetsManager* NewManager(const std::string& AName = "Assets")
    {
        auto* manager = fmx::Create<TZorvaneAssetsManager>(Form.get());
        manager->SetName(AName);
        return manager;
    }

    // A new package "pkg" of the manager on the file robot.pkg, holding the sample model
    // (robot.z3d), whose skin takes the picture (wood.png, a texture of the model's asset), and
    // saved. Answers the model asset.
    TZorvaneModelAsset* FillPackage(TZorvaneAssetsManager* AManager, const std::string& ADescr = "pkg",
                                    const char* ABodyId = "Body")
    {
        const std::string file = Folder / (ADescr == "pkg" ? std::string("robot.pkg") : ADescr + ".pkg");
        std::filesystem::remove(file); // a new package each time
        TZorvaneAssetsPackage* package = AManager->AddEmptyPackage(ADescr);
        package->SetFilename(file);
        const std::unique_ptr<TModelDef> sample = MakeRobot(ABodyId);
        TZorvaneZ3DExporter::SaveModelDefToFile(sample.get(), Folder / "robot.z3d", TZorvaneZ3DFormat::JSONFormat, {});
        auto* asset = dynamic_cast<TZorvaneModelAsset*>(package->AddAssetFromFile(Folder / "robot.z3d"));
        EXPECT_NE(asset, nullptr);
        if (!asset || !asset->Model())
            return asset;
        fmx::TMemoryStream png;
        fmx::TFileStream picture(zvtest::WritePicture(Folder / "wood.png"), fmx::TFileMode::OpenRead);
        png.CopyFrom(picture, picture.Size());
        png.SetPosition(0);
        TZorvaneAsset* texture = asset->GetSubAssetFromStream(1, "wood.png", &png);
        asset->Model()->GetMaterial("Skin")->AddTexture(TColorChannelDef::Diffuse, texture, false);
        asset->UpdateInArchive();
        package->SaveToFile(package->Filename());
        return asset;
    }

    // A model of the form showing the package's model through the three properties.
    TZorvaneModel* ShowModel(TZorvaneAssetsManager* AManager, const std::string& APackage = "pkg")
    {
        auto* model = fmx::Create<TZorvaneModel>(Form.get());
        model->SetName("Model");
        model->SetAssetsManager(AManager);
        model->SetPackageName(APackage);
        model->SetSource("robot.z3d");
        return model;
    }

    static TTextureDef* SkinTexture(TModelDef* ADef)
    {
        TMaterialDef* skin = ADef ? ADef->GetMaterial("Skin") : nullptr;
        return skin ? skin->GetTexture(TColorChannelDef::Diffuse) : nullptr;
    }

    static std::vector<std::uint32_t> TexturePixels(TModelDef* ADef)
    {
        TTextureDef* texture = SkinTexture(ADef);
        auto* asset = texture ? dynamic_cast<IZorvaneTextureAsset*>(texture->AssetRef()) : nullptr;
        fmx::TBitmap* bitmap = asset ? asset->Bitmap() : nullptr;
        return bitmap ? zvtest::Pixels(*bitmap) : std::vector<std::uint32_t>();
    }

    static std::int32_t BodyVertices(TZorvaneModel* AModel)
    {
        auto* body = dynamic_cast<TZorvaneMesh*>(AModel->FindControlByDeepSearch("Body"));
        return body ? body->MeshData()->VertexBuffer().Length() : -1;
    }

    zvtest::TTempFolder Folder;
    fmx::TObjectPtr<zvtest::TAssetTestForm> Form{NewForm()};
    std::vector<std::string> Messages;

private:
    fmx::TMessageBoxHandler FOldBox;
};

} // namespace

// A model imported into a package and saved is shown by a model of a form read into a fresh
// root, through its assets manager, package name and source; its package is then reloaded and
// removed while it shows it.
TEST_F(PackageModelsTest, FormModelShowsItsPackageThroughReloadAndRemoval)
{
    const zvtest::TCurrentFolder here(Folder.Path()); // where a texture named by a package is found
    TZorvaneAssetsManager* manager = NewManager();
    TZorvaneModelAsset* asset = FillPackage(manager);
    ASSERT_NE(asset, nullptr);
    ASSERT_NE(asset->Model(), nullptr);
    TZorvaneModel* model = ShowModel(manager);
    ASSERT_EQ(model->Def(), asset->Model()) << (Messages.empty() ? "" : Messages.front());
    EXPECT_EQ(model->Def()->UserCount(), 2) << "the asset and the model";
    EXPECT_EQ(model->BinaryData(), nullptr) << "a package's model keeps no bytes in the form";
    const std::string text = fmx::WriteComponentToText(Form.get());
    EXPECT_NE(text.find("PackageName = 'pkg'"), std::string::npos) << text;
    EXPECT_EQ(text.find("BinaryData"), std::string::npos);
    std::filesystem::remove(Folder / "robot.z3d");

    fmx::TObjectPtr<zvtest::TAssetTestForm> read(fmx::Create<zvtest::TAssetTestForm>(nullptr));
    fmx::ReadComponentFromText(text, read.get());
    auto* readManager = dynamic_cast<TZorvaneAssetsManager*>(read->FindComponent("Assets"));
    auto* shown = dynamic_cast<TZorvaneModel*>(read->FindComponent("Model"));
    ASSERT_NE(readManager, nullptr);
    ASSERT_NE(shown, nullptr);
    TZorvaneAssetsPackage* package = readManager->GetPackage("pkg");
    ASSERT_NE(package, nullptr);
    auto* readAsset = dynamic_cast<TZorvaneModelAsset*>(package->FindAsset("robot.z3d", true));
    ASSERT_NE(readAsset, nullptr);
    TModelDef* def = shown->Def();
    ASSERT_NE(def, nullptr) << (Messages.empty() ? "" : Messages.front());
    EXPECT_EQ(def, readAsset->Model());
    EXPECT_EQ(shown->AssetsManager(), readManager);
    EXPECT_EQ(shown->Package(), package);
    EXPECT_EQ(BodyVertices(shown), 3);
    const std::vector<std::uint32_t> pixels = TexturePixels(def);
    ASSERT_EQ(pixels.size(), 4u);

    // Reloaded: the package's new asset holds a new definition; the model keeps drawing the one
    // it shows, which now points into no package.
    package->Refresh();
    auto* reloaded = dynamic_cast<TZorvaneModelAsset*>(package->FindAsset("robot.z3d", true));
    ASSERT_NE(reloaded, nullptr);
    ASSERT_NE(reloaded->Model(), nullptr);
    EXPECT_NE(reloaded->Model(), def);
    EXPECT_EQ(shown->Def(), def);
    EXPECT_EQ(def->UserCount(), 1);
    EXPECT_EQ(def->Package(), nullptr);
    EXPECT_EQ(def->Asset(), nullptr);
    EXPECT_EQ(shown->Package(), package) << "still the package of that name";
    EXPECT_EQ(BodyVertices(shown), 3);
    ASSERT_NE(SkinTexture(def)->AssetRef(), nullptr);
    EXPECT_TRUE(SkinTexture(def)->AssetRef()->IsStandalone());
    EXPECT_EQ(TexturePixels(def), pixels);
    // What it shows is whole: written and read back, the texture comes along.
    shown->UpdateBinaryData();
    auto* copy = fmx::Create<TZorvaneModel>(read.get());
    copy->SetBinaryData(shown->BinaryData());
    copy->ReloadFromBinaryData();
    ASSERT_NE(copy->Def(), nullptr);
    // Its own bitmap, flipped as its material wants: the same pixels in some order.
    std::vector<std::uint32_t> copied = TexturePixels(copy->Def()), kept = pixels;
    std::sort(copied.begin(), copied.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(copied, kept);

    // Removed: the model forgets the package and still draws; assigning its source again finds
    // no package of that name and empties it.
    readManager->RemovePackage("pkg");
    EXPECT_EQ(shown->Package(), nullptr);
    EXPECT_EQ(shown->Def(), def);
    EXPECT_EQ(BodyVertices(shown), 3);
    EXPECT_EQ(TexturePixels(def), pixels);
    shown->SetSource("robot.z3d");
    EXPECT_EQ(shown->Def(), nullptr);
    EXPECT_EQ(shown->ChildrenCount(), 0);
    EXPECT_TRUE(Messages.empty()) << Messages.front();
}

// Whatever drops a package's assets while a model shows one: the model keeps its definition,
// whole and out of the package, and frees it when it goes.
TEST_F(PackageModelsTest, PackageDroppingItsAssetsLeavesTheModelItsDefinition)
{
    struct TRow {
        const char* Name;
        std::function<void(TZorvaneAssetsManager*, TZorvaneAssetsPackage*)> Drop;
        bool PackageStays;
    };
    const std::vector<TRow> rows = {
        {"reloaded", [](auto*, auto* APackage) { APackage->LoadFromFile(APackage->Filename()); }, true},
        {"cleared", [](auto*, auto* APackage) { APackage->Clear(false); }, true},
        {"model group cleared", [](auto*, auto* APackage) { APackage->ClearGroup(0, false); }, true},
        {"model group removed", [](auto*, auto* APackage) { APackage->RemoveGroup("MODEL"); }, true},
        {"removed", [](auto* AManager, auto*) { AManager->RemovePackage("pkg"); }, false},
        {"all removed", [](auto* AManager, auto*) { AManager->ClearPackages(); }, false},
        {"manager freed", [](auto* AManager, auto*) { AManager->Free(); }, false},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TZorvaneAssetsManager* manager = NewManager();
        TZorvaneModelAsset* asset = FillPackage(manager);
        ASSERT_NE(asset, nullptr);
        TZorvaneAssetsPackage* package = manager->GetPackage("pkg");
        TZorvaneModel* model = ShowModel(manager);
        TModelDef* def = model->Def();
        ASSERT_NE(def, nullptr);
        ASSERT_EQ(def, asset->Model());
        IZorvaneAsset* packageTexture = SkinTexture(def)->AssetRef();
        const std::vector<std::uint32_t> pixels = TexturePixels(def);
        ASSERT_EQ(pixels.size(), 4u);

        row.Drop(manager, package);
        EXPECT_EQ(model->Def(), def);
        EXPECT_EQ(def->UserCount(), 1);
        EXPECT_EQ(def->Package(), nullptr);
        EXPECT_EQ(BodyVertices(model), 3);
        EXPECT_NE(SkinTexture(def)->AssetRef(), packageTexture);
        EXPECT_EQ(TexturePixels(def), pixels);
        EXPECT_EQ(model->Package(), row.PackageStays ? package : nullptr);
        if (!row.PackageStays && std::string(row.Name) != "manager freed") {
            EXPECT_EQ(model->AssetsManager(), manager);
        }
        model->Free();
        if (std::string(row.Name) != "manager freed")
            manager->Free();
    }
}

// The package's asset and the models showing it count as users of its definition: the one that
// lets go last frees it, and a model cleared first leaves it to the package.
TEST_F(PackageModelsTest, AssetAndModelsShareTheDefinition)
{
    TZorvaneAssetsManager* manager = NewManager();
    TZorvaneModelAsset* asset = FillPackage(manager);
    ASSERT_NE(asset, nullptr);
    TZorvaneModel* first = ShowModel(manager);
    auto* second = fmx::Create<TZorvaneModel>(Form.get());
    second->SetAssetsManager(manager);
    second->SetPackageName("pkg");
    second->SetSource("robot.z3d");
    TModelDef* def = asset->Model();
    EXPECT_EQ(first->Def(), def);
    EXPECT_EQ(second->Def(), def);
    EXPECT_EQ(def->UserCount(), 3);
    first->Clear();
    second->SetSource("robot.z3d"); // shown again: cleared and rebuilt from the same definition
    EXPECT_EQ(second->Def(), def);
    EXPECT_EQ(def->UserCount(), 2);
    EXPECT_EQ(asset->Model(), def);
    EXPECT_EQ(def->Package(), manager->GetPackage("pkg"));
    second->Free();
    EXPECT_EQ(def->UserCount(), 1);
    manager->RemovePackage("pkg"); // the asset frees it (the leak check tells)
}

// The package's asset and two models showing its definition let go of it in every order: it
// stays whole while one of them holds it (the last model keeps it without the package), and the
// last frees it once (the sanitizers tell).
TEST_F(PackageModelsTest, AssetAndModelsFreedInEveryOrder)
{
    std::vector<int> order = {0, 1, 2};
    do {
        SCOPED_TRACE(::testing::PrintToString(order));
        TZorvaneAssetsManager* manager = NewManager();
        ASSERT_NE(FillPackage(manager), nullptr);
        TZorvaneModel* model = ShowModel(manager);
        auto* second = fmx::Create<TZorvaneModel>(Form.get());
        second->SetAssetsManager(manager);
        second->SetPackageName("pkg");
        second->SetSource("robot.z3d");
        TModelDef* def = model->Def();
        ASSERT_EQ(second->Def(), def);
        EXPECT_EQ(def->UserCount(), 3);
        const std::vector<std::function<void()>> frees = {[&] { manager->Free(); }, [&] { model->Free(); },
                                                          [&] { second->Free(); }};
        const std::vector<TZorvaneModel*> models = {nullptr, model, second};
        for (std::size_t gone = 0; gone < order.size(); ++gone) {
            frees[order[gone]]();
            if (gone + 1 == order.size())
                break;
            EXPECT_EQ(def->UserCount(), static_cast<std::int32_t>(order.size() - gone - 1));
            for (std::size_t next = gone + 1; next < order.size(); ++next)
                if (TZorvaneModel* left = models[order[next]]) {
                    EXPECT_EQ(left->Def(), def);
                    EXPECT_EQ(BodyVertices(left), 3);
                }
        }
    } while (std::next_permutation(order.begin(), order.end()));
}

// The assets manager, package name and source of a model showing "pkg"; "other" holds the same
// model file, a second manager holds no package.
TEST_F(PackageModelsTest, ManagerPackageNameAndSourceDecideWhatTheModelShows)
{
    enum class TShows { Nothing, Same, Other };
    struct TRow {
        const char* Name;
        std::function<void(PackageModelsTest&, TZorvaneModel*)> Change;
        TShows Shows;
        const char* PackageName;
        const char* Package; // description of the resolved package, "" for none
    };
    static TZorvaneAssetsManager* Second = nullptr;
    const std::vector<TRow> rows = {
        {"same source again", [](auto&, TZorvaneModel* AModel) { AModel->SetSource("robot.z3d"); }, TShows::Same, "pkg",
         "pkg"},
        {"empty source", [](auto&, TZorvaneModel* AModel) { AModel->SetSource(""); }, TShows::Nothing, "pkg", "pkg"},
        {"empty package name", [](auto&, TZorvaneModel* AModel) { AModel->SetPackageName(""); }, TShows::Nothing, "",
         ""},
        {"unknown package name", [](auto&, TZorvaneModel* AModel) { AModel->SetPackageName("nowhere"); },
         TShows::Nothing, "nowhere", ""},
        {"other package", [](auto&, TZorvaneModel* AModel) { AModel->SetPackageName("other"); }, TShows::Other, "other",
         "other"},
        {"no manager", [](auto&, TZorvaneModel* AModel) { AModel->SetAssetsManager(nullptr); }, TShows::Nothing, "",
         ""},
        {"manager without the package", [](auto&, TZorvaneModel* AModel) { AModel->SetAssetsManager(Second); },
         TShows::Nothing, "pkg", ""},
        {"manager freed", [](auto&, TZorvaneModel* AModel) { AModel->AssetsManager()->Free(); }, TShows::Same, "", ""},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TZorvaneAssetsManager* manager = NewManager();
        FillPackage(manager);
        TZorvaneModelAsset* other = FillPackage(manager, "other");
        Second = NewManager("Second");
        TZorvaneModel* model = ShowModel(manager);
        TModelDef* shown = model->Def();
        ASSERT_NE(shown, nullptr);

        row.Change(*this, model);
        switch (row.Shows) {
        case TShows::Nothing:
            EXPECT_EQ(model->Def(), nullptr);
            EXPECT_EQ(model->ChildrenCount(), 0);
            break;
        case TShows::Same: EXPECT_EQ(model->Def(), shown); break;
        case TShows::Other: EXPECT_EQ(model->Def(), other->Model()); break;
        }
        EXPECT_EQ(model->PackageName(), row.PackageName);
        TZorvaneAssetsPackage* package = model->Package();
        EXPECT_EQ(package ? package->DisplayName() : std::string(), row.Package);
        model->Free();
        Second->Free();
        if (std::string(row.Name) != "manager freed")
            manager->Free();
    }
    EXPECT_TRUE(Messages.empty()) << Messages.front();
}

// A model with an assets manager and children of its form (a mesh wearing a source of the form,
// a dummy), written and read back, keeps them, their references set, and shows what it showed:
// the package's model again, nothing for a package the manager lacks, or, naming no package, the
// model its embedded bytes hold. The manager is set once the form's last line was read, after the
// model's children: it must not empty the model of them.
TEST_F(PackageModelsTest, AModelWithAnAssetsManagerReadsBackWithItsChildren)
{
    const zvtest::TCurrentFolder here(Folder.Path());
    const int oldDelay = TProgressForm::SetStartDelay(0);
    const fmx::TFinally delay([&] { TProgressForm::SetStartDelay(oldDelay); });
    fmx::RegisterClass(fmx::TDummy::StaticClass());
    TZorvaneAssetsManager* manager = NewManager();
    ASSERT_NE(FillPackage(manager), nullptr);
    const struct {
        const char* Name;
        const char* PackageName;
        bool Shows;
    } rows[] = {{"the package's model", "pkg", true}, {"no such package", "nowhere", false}, {"its bytes", "", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TZorvaneModel* model = ShowModel(manager, row.PackageName);
        model->SetParent(Form.get()); // as the reader parents it
        if (*row.PackageName == '\0')
            model->SetSource(Folder / "robot.z3d"); // from the file, kept as bytes
        ASSERT_EQ(model->Def() != nullptr, row.Shows) << (Messages.empty() ? "" : Messages.front());
        auto* skin = fmx::Create<TZorvaneDefaultMaterialSource>(Form.get());
        skin->SetName("Skin2");
        skin->SetParent(Form.get());
        auto* child = fmx::Create<TZorvaneMesh>(Form.get());
        child->SetName("Child");
        child->SetParent(model);
        child->SetMaterialSource(skin);
        auto* marker = fmx::Create<fmx::TDummy>(Form.get());
        marker->SetName("Marker");
        marker->SetParent(model);
        const std::string text = fmx::WriteComponentToText(Form.get());
        EXPECT_NE(text.find("AssetsManager = Assets"), std::string::npos) << text;

        fmx::TObjectPtr<zvtest::TAssetTestForm> read(fmx::Create<zvtest::TAssetTestForm>(nullptr));
        fmx::ReadComponentFromText(text, read.get());
        auto* readModel = dynamic_cast<TZorvaneModel*>(read->FindComponent("Model"));
        auto* readChild = dynamic_cast<TZorvaneMesh*>(read->FindComponent("Child"));
        auto* readMarker = dynamic_cast<fmx::TDummy*>(read->FindComponent("Marker"));
        ASSERT_NE(readModel, nullptr);
        ASSERT_NE(readChild, nullptr);
        ASSERT_NE(readMarker, nullptr);
        EXPECT_EQ(readModel->AssetsManager(), read->FindComponent("Assets"));
        EXPECT_EQ(readChild->Parent(), readModel);
        EXPECT_EQ(readMarker->Parent(), readModel);
        EXPECT_EQ(readChild->MaterialSource(), read->FindComponent("Skin2"));
        const std::vector<TZorvaneMesh*>& meshes = readModel->Meshes();
        EXPECT_NE(std::find(meshes.begin(), meshes.end(), readChild), meshes.end());
        EXPECT_EQ(readModel->Def() != nullptr, row.Shows);
        EXPECT_EQ(BodyVertices(readModel), row.Shows ? 3 : -1);
        EXPECT_EQ(fmx::WriteComponentToText(read.get()), text);
        read.reset();
        model->Free(); // and its children
        skin->Free();
    }
    EXPECT_TRUE(Messages.empty()) << Messages.front();
}

// A reference the form names to a node a model builds reads back to the node of that name the
// model shows once it is loaded: whether it shows its package's model (built as the model is
// loaded, after the form's references were first set), its bytes (built as the form is read), or
// its package's model in place of what its bytes built; the model as the form's root or as a
// component of the form, with a model of its own among its children whose nodes are named too.
// A name the loaded model does not build costs that reference alone, named.
TEST_F(PackageModelsTest, ReferencesToAModelsNodesReadBackToTheNodesItShows)
{
    const zvtest::TCurrentFolder here(Folder.Path());
    const int oldDelay = TProgressForm::SetStartDelay(0);
    const fmx::TFinally delay([&] { TProgressForm::SetStartDelay(oldDelay); });
    fmx::RegisterClasses({fmx::TProxyObject::StaticClass(), TZorvaneCamera::StaticClass()});
    enum class TShows { Package, Bytes, BytesThenPackage };
    const struct {
        const char* Name;
        TShows Shows;
        bool AtRoot;
    } rows[] = {
        {"its package's model, in a form", TShows::Package, false},
        {"its package's model, as the root", TShows::Package, true},
        {"its bytes, in a form", TShows::Bytes, false},
        {"its bytes, as the root", TShows::Bytes, true},
        {"its package's model after its bytes, in a form", TShows::BytesThenPackage, false},
        {"its package's model after its bytes, as the root", TShows::BytesThenPackage, true},
    };
    std::string packageForm; // the first row's text
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // A model as the root has its assets manager in a global form (one it owned would go
        // as it shows another model).
        fmx::TObjectPtr<zvtest::TAssetTestForm> store(NewForm());
        store->SetName("Store");
        fmx::RegisterGlobalComponent(store.get());
        const fmx::TFinally unregister([&] { fmx::UnRegisterGlobalComponent(store.get()); });
        fmx::TObjectPtr<fmx::TComponent> root;
        TZorvaneModel* model = nullptr;
        if (row.AtRoot) {
            model = fmx::Create<TZorvaneModel>(nullptr);
            root.reset(model);
        } else {
            root.reset(NewForm());
            model = fmx::Create<TZorvaneModel>(root.get());
            model->SetParent(static_cast<fmx::TFmxObject*>(root.get()));
        }
        model->SetName("Model");
        auto* manager = fmx::Create<TZorvaneAssetsManager>(row.AtRoot ? store.get() : root.get());
        manager->SetName("Assets");
        ASSERT_NE(FillPackage(manager), nullptr);
        if (row.Shows != TShows::Package)
            model->SetSource("robot.z3d"); // from the file, kept as bytes
        if (row.Shows != TShows::Bytes) {
            model->SetAssetsManager(manager);
            model->SetPackageName("pkg"); // shows the package's model when the source is set
            if (row.Shows == TShows::Package)
                model->SetSource("robot.z3d");
        }
        ASSERT_EQ(model->BinaryData() != nullptr && model->BinaryData()->Size() > 0, row.Shows != TShows::Package);
        ASSERT_EQ(model->Package() != nullptr, row.Shows != TShows::Bytes);
        // A node of its own, a model of its own, and references to their nodes.
        const auto add = [&](fmx::TFmxObject* AChild, const char* AName, fmx::TFmxObject* AParent) {
            AChild->SetName(AName);
            AChild->SetParent(AParent);
        };
        auto* proxy = fmx::Create<fmx::TProxyObject>(root.get());
        add(proxy, "Proxy", model);
        auto* camera = fmx::Create<TZorvaneCamera>(root.get());
        add(camera, "Cam", model);
        auto* inner = fmx::Create<TZorvaneModel>(root.get());
        add(inner, "Inner", model);
        inner->SetSource(Folder / "robot.z3d");
        auto* innerProxy = fmx::Create<fmx::TProxyObject>(root.get());
        add(innerProxy, "InnerProxy", inner);
        auto* body = dynamic_cast<fmx::TControl3D*>(model->FindComponent("Body"));
        auto* sun = dynamic_cast<fmx::TControl3D*>(model->FindComponent("Sun"));
        auto* innerBody = dynamic_cast<fmx::TControl3D*>(inner->FindComponent("Body"));
        ASSERT_NE(body, nullptr);
        ASSERT_NE(sun, nullptr);
        ASSERT_NE(innerBody, nullptr);
        proxy->SetSourceObject(body);
        camera->SetTarget(sun);
        innerProxy->SetSourceObject(innerBody);
        const std::string text = fmx::WriteComponentToText(root.get());
        const std::string modelPath = row.AtRoot ? "" : "Model.";
        std::vector<std::string> lines = {"SourceObject = " + modelPath + "Body", "Target = " + modelPath + "Sun",
                                          "SourceObject = Inner.Body"};
        if (row.Shows != TShows::Bytes)
            lines.push_back(std::string("AssetsManager = ") + (row.AtRoot ? "Store.Assets" : "Assets"));
        for (const std::string& line : lines)
            EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
        if (packageForm.empty())
            packageForm = text;
        if (row.AtRoot) {
            // As a program reads them: the global form first, its manager opening the package
            // anew (a definition the manager's package shares with a model already shown builds
            // nodes named as copies), then the model's form.
            const std::string storeText = fmx::WriteComponentToText(store.get());
            root.reset();
            fmx::UnRegisterGlobalComponent(store.get());
            store.reset(fmx::Create<zvtest::TAssetTestForm>(nullptr));
            fmx::ReadComponentFromText(storeText, store.get());
            fmx::RegisterGlobalComponent(store.get());
        }

        fmx::TObjectPtr<fmx::TComponent> read(row.AtRoot ? nullptr : NewForm());
        try {
            if (row.AtRoot)
                read.reset(fmx::ReadComponentFromText(text));
            else
                fmx::ReadComponentFromText(text, read.get());
        } catch (const fmx::Exception& e) {
            ADD_FAILURE() << e.Message() << " reading\n" << text;
            continue;
        }
        auto* readModel = dynamic_cast<TZorvaneModel*>(row.AtRoot ? read.get() : read->FindComponent("Model"));
        ASSERT_NE(readModel, nullptr);
        auto* readInner = dynamic_cast<TZorvaneModel*>(read->FindComponent("Inner"));
        auto* readProxy = dynamic_cast<fmx::TProxyObject*>(read->FindComponent("Proxy"));
        auto* readCamera = dynamic_cast<TZorvaneCamera*>(read->FindComponent("Cam"));
        auto* readInnerProxy = dynamic_cast<fmx::TProxyObject*>(read->FindComponent("InnerProxy"));
        ASSERT_TRUE(readInner && readProxy && readCamera && readInnerProxy);
        EXPECT_EQ(readModel->Package() != nullptr, row.Shows != TShows::Bytes);
        EXPECT_NE(readProxy->SourceObject(), nullptr);
        EXPECT_EQ(readProxy->SourceObject(), readModel->FindComponent("Body"));
        EXPECT_NE(readCamera->Target(), nullptr);
        EXPECT_EQ(readCamera->Target(), readModel->FindComponent("Sun"));
        EXPECT_NE(readInnerProxy->SourceObject(), nullptr);
        EXPECT_EQ(readInnerProxy->SourceObject(), readInner->FindComponent("Body"));
        EXPECT_EQ(fmx::WriteComponentToText(read.get()), text);
    }
    EXPECT_TRUE(Messages.empty()) << Messages.front();

    // Once every component is loaded, a name that finds no node costs that reference alone,
    // named: the package's model is not there, or builds no such node.
    ASSERT_FALSE(packageForm.empty());
    const auto unresolved = [&](const std::string& AFrom, const std::string& ATo) {
        std::string text = packageForm;
        const std::size_t at = text.find(AFrom);
        if (at == std::string::npos)
            return std::vector<std::string>{"no " + AFrom + " in the form"};
        text.replace(at, AFrom.size(), ATo);
        const fmx::TObjectPtr<zvtest::TAssetTestForm> read(NewForm());
        std::vector<fmx::TUnresolvedReference> references;
        try {
            fmx::ReadComponentFromText(text, read.get(), nullptr, &references);
        } catch (const fmx::EReadError& e) {
            return std::vector<std::string>{e.Message()};
        }
        std::vector<std::string> names;
        for (const fmx::TUnresolvedReference& reference : references)
            names.push_back(reference.Name);
        return names;
    };
    EXPECT_EQ(unresolved("PackageName = 'pkg'", "PackageName = 'nowhere'"),
              (std::vector<std::string>{"Model.Body", "Model.Sun"}));
    EXPECT_EQ(unresolved("SourceObject = Model.Body", "SourceObject = Model.Nothing"),
              std::vector<std::string>{"Model.Nothing"});
}

namespace {

// The node a model built from the definition of that id (a light goes by its id), else none.
fmx::TComponent* BuiltFrom(fmx::TComponent* AModel, const std::string& AId)
{
    if (AModel == nullptr)
        return nullptr;
    for (fmx::TComponent* part : AModel->Components()) {
        auto* node = dynamic_cast<TZorvaneControl*>(part);
        if (node != nullptr && node->Def() != nullptr && node->Def()->Id() == AId)
            return part;
        if (dynamic_cast<TZorvaneLight*>(part) != nullptr && part->Name() == AId)
            return part;
    }
    return nullptr;
}

// What a proxy or a camera refers to.
fmx::TComponent* ReferenceOf(fmx::TComponent* AHolder)
{
    if (auto* proxy = dynamic_cast<fmx::TProxyObject*>(AHolder))
        return proxy->SourceObject();
    if (auto* camera = dynamic_cast<fmx::TCamera*>(AHolder))
        return camera->Target();
    return nullptr;
}

} // namespace

// A scene the engine wrote opens again, whatever became of what its references name. A
// reference to a node a model builds finds the node built from the same definition, whatever
// order the models were shown in and whichever build named it: two models of one package
// asset shown in another order than the form's, a model in another of the same asset shown
// before it, a copy the duplicator made of a model shown after another (its nodes named as
// copies), written under a root of its own. The root's nodes come before a global component of
// the same name, a 3D object or a form. One whose component the package no longer builds (a
// node renamed, the asset gone), or the form does not write (owned by a component of the root),
// costs that reference alone and is named. Written, read and written again: the same text, or
// the stale reference named.
TEST_F(PackageModelsTest, ScenesNamingModelsNodesOpenWhateverBecameOfWhatTheyName)
{
    const zvtest::TCurrentFolder here(Folder.Path());
    const int oldDelay = TProgressForm::SetStartDelay(0);
    const fmx::TFinally delay([&] { TProgressForm::SetStartDelay(oldDelay); });
    fmx::RegisterClasses({fmx::TProxyObject::StaticClass(), fmx::TDummy::StaticClass(), TZorvaneCamera::StaticClass()});
    const auto named = [](auto* AComponent, const char* AName, fmx::TComponent* AParent) {
        AComponent->SetName(AName);
        if (auto* parent = dynamic_cast<fmx::TFmxObject*>(AParent))
            AComponent->SetParent(parent);
        return AComponent;
    };
    const auto model = [&](fmx::TComponent* AOwner, const char* AName, fmx::TComponent* AParent) {
        return named(fmx::Create<TZorvaneModel>(AOwner), AName, AParent);
    };
    const auto show = [](TZorvaneModel* AModel, TZorvaneAssetsManager* AManager) {
        AModel->SetAssetsManager(AManager);
        AModel->SetPackageName("pkg");
        AModel->SetSource("robot.z3d");
        ASSERT_NE(AModel->Def(), nullptr) << AModel->Name();
    };
    const auto body = [](TZorvaneModel* AModel) {
        return dynamic_cast<fmx::TControl3D*>(AModel->FindControlByDeepSearch("Body"));
    };
    const auto sun = [](TZorvaneModel* AModel) { return dynamic_cast<fmx::TControl3D*>(AModel->FindComponent("Sun")); };
    const auto proxy = [&](fmx::TComponent* ARoot, const char* AName, fmx::TControl3D* ATarget) {
        ASSERT_NE(ATarget, nullptr) << AName;
        named(fmx::Create<fmx::TProxyObject>(ARoot), AName, ARoot)->SetSourceObject(ATarget);
    };
    const auto camera = [&](fmx::TComponent* ARoot, const char* AName, fmx::TControl3D* ATarget) {
        ASSERT_NE(ATarget, nullptr) << AName;
        named(fmx::Create<TZorvaneCamera>(ARoot), AName, ARoot)->SetTarget(ATarget);
    };
    // The scene built into a root with the package's manager (the root's own, or a global
    // form's); the global component of a row stands while the form is written and read.
    struct TKept {
        const char* Holder;
        const char* Model; // "" for the root
        const char* Definition;
    };
    struct TRow {
        const char* Name;
        bool RootIsModel;
        bool GlobalStore;
        std::function<void(fmx::TComponent& ARoot, TZorvaneAssetsManager& AManager)> Build;
        // Run once the form was written and its scene freed: what the package holds now.
        std::function<void()> After;
        std::vector<TKept> Kept;
        std::vector<std::string> Stale;
        std::function<fmx::TComponent*()> Global;
        // What the debug log says as the form is read.
        const char* Logged = nullptr;
    };
    const auto sceneOfOne = [&](fmx::TComponent& ARoot, TZorvaneAssetsManager& AManager) {
        TZorvaneModel* shown = model(&ARoot, "Model", &ARoot);
        show(shown, &AManager);
        proxy(&ARoot, "Proxy", body(shown));
        camera(&ARoot, "Cam", sun(shown));
    };
    const auto packageAgain = [&](const char* ABodyId) {
        const fmx::TObjectPtr<fmx::TComponent> owner(fmx::Create<fmx::TComponent>(nullptr));
        auto* manager = fmx::Create<TZorvaneAssetsManager>(owner.get());
        if (ABodyId != nullptr) {
            ASSERT_NE(FillPackage(manager, "pkg", ABodyId), nullptr);
            return;
        }
        std::filesystem::remove(Folder / "robot.pkg");
        std::filesystem::remove(Folder / "robot.z3d");
        TZorvaneAssetsPackage* package = manager->AddEmptyPackage("pkg");
        package->SetFilename(Folder / "robot.pkg");
        package->SaveToFile(package->Filename());
    };
    const auto globalDummy = [] {
        auto* dummy = fmx::Create<fmx::TDummy>(nullptr);
        dummy->SetName("Sun");
        return dummy;
    };
    const auto globalForm = [] {
        auto* form = fmx::Create<zvtest::TAssetTestForm>(nullptr);
        form->SetName("Sun");
        return form;
    };
    const TRow rows[] = {
        {"a node the package's model no longer builds (renamed since)",
         false,
         false,
         sceneOfOne,
         [&] { packageAgain("Torso"); },
         {{"Cam", "Model", "Sun"}},
         {"Model.Body"},
         nullptr},
        {"an asset the package no longer holds",
         false,
         false,
         sceneOfOne,
         [&] { packageAgain(nullptr); },
         {},
         {"Model.Body", "Model.Sun"},
         nullptr,
         "Failed to load model data: "},
        {"two models of one asset, shown in another order than the form's",
         false,
         false,
         [&](fmx::TComponent& ARoot, TZorvaneAssetsManager& AManager) {
             TZorvaneModel* a = model(&ARoot, "A", &ARoot);
             TZorvaneModel* b = model(&ARoot, "B", &ARoot);
             show(b, &AManager);
             show(a, &AManager); // builds Body_Copy1
             proxy(&ARoot, "ProxyA", body(a));
             proxy(&ARoot, "ProxyB", body(b));
         },
         nullptr,
         {{"ProxyA", "A", "Body"}, {"ProxyB", "B", "Body"}},
         {},
         nullptr},
        {"a model in another of the same asset, shown before it",
         false,
         false,
         [&](fmx::TComponent& ARoot, TZorvaneAssetsManager& AManager) {
             TZorvaneModel* inner = model(&ARoot, "Inner", nullptr);
             show(inner, &AManager);
             TZorvaneModel* outer = model(&ARoot, "Model", &ARoot);
             show(outer, &AManager); // builds Body_Copy1
             inner->SetParent(outer);
             proxy(&ARoot, "Proxy", body(outer));
             proxy(&ARoot, "InnerProxy", body(inner));
         },
         nullptr,
         {{"Proxy", "Model", "Body"}, {"InnerProxy", "Inner", "Body"}},
         {},
         nullptr},
        {"a dummy a component of the root owns",
         false,
         false,
         [&](fmx::TComponent& ARoot, TZorvaneAssetsManager&) {
             fmx::TDummy* carrier = named(fmx::Create<fmx::TDummy>(&ARoot), "Carrier", &ARoot);
             proxy(&ARoot, "Proxy", named(fmx::Create<fmx::TDummy>(carrier), "Inner", carrier));
         },
         nullptr,
         {},
         {"Carrier.Inner"},
         nullptr},
        {"a model a component of the root owns",
         false,
         false,
         [&](fmx::TComponent& ARoot, TZorvaneAssetsManager& AManager) {
             fmx::TDummy* carrier = named(fmx::Create<fmx::TDummy>(&ARoot), "Carrier", &ARoot);
             TZorvaneModel* carried = model(carrier, "Model", carrier);
             show(carried, &AManager);
             proxy(&ARoot, "Proxy", body(carried));
         },
         nullptr,
         {},
         {"Carrier.Model.Body"},
         nullptr},
        {"a copy the duplicator made of a model shown after another, under a root of its own",
         false,
         true,
         [&](fmx::TComponent& ARoot, TZorvaneAssetsManager& AManager) {
             const fmx::TObjectPtr<zvtest::TAssetTestForm> original(NewForm());
             show(model(original.get(), "First", original.get()), &AManager);
             TZorvaneModel* shown = model(original.get(), "Model", original.get());
             show(shown, &AManager); // builds Body_Copy1
             proxy(original.get(), "Proxy", body(shown));
             const fmx::TObjectPtr<TZorvaneDuplicator> duplicator(fmx::Create<TZorvaneDuplicator>());
             for (const char* copied : {"Model", "Proxy"}) {
                 auto* copy = dynamic_cast<fmx::TFmxObject*>(
                     duplicator->Duplicate(original->FindComponent(copied), &ARoot, TDuplicationFlags{}));
                 ASSERT_NE(copy, nullptr);
                 copy->SetParent(static_cast<fmx::TFmxObject*>(&ARoot));
             }
         },
         nullptr,
         {{"Proxy", "Model", "Body"}},
         {},
         nullptr},
        {"the root a model, a global 3D object named as a node it builds",
         true,
         true,
         [&](fmx::TComponent& ARoot, TZorvaneAssetsManager& AManager) {
             auto* root = static_cast<TZorvaneModel*>(&ARoot);
             show(root, &AManager);
             camera(root, "Cam", sun(root));
             proxy(root, "Proxy", body(root));
         },
         nullptr,
         {{"Cam", "", "Sun"}, {"Proxy", "", "Body"}},
         {},
         globalDummy},
        {"the root a model, a global form named as a node it builds",
         true,
         true,
         [&](fmx::TComponent& ARoot, TZorvaneAssetsManager& AManager) {
             auto* root = static_cast<TZorvaneModel*>(&ARoot);
             show(root, &AManager);
             camera(root, "Cam", sun(root));
         },
         nullptr,
         {{"Cam", "", "Sun"}},
         {},
         globalForm},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        // A global form holding the manager, for a root that cannot (a model showing another
        // model lets go of what it owned) or a copy written without its original's root.
        fmx::TObjectPtr<zvtest::TAssetTestForm> store(NewForm());
        store->SetName("Store");
        fmx::RegisterGlobalComponent(store.get());
        const fmx::TFinally unregister([&] { fmx::UnRegisterGlobalComponent(store.get()); });
        fmx::TObjectPtr<fmx::TComponent> global(row.Global ? row.Global() : nullptr);
        if (global)
            fmx::RegisterGlobalComponent(global.get());
        const fmx::TFinally unregisterGlobal([&] {
            if (global)
                fmx::UnRegisterGlobalComponent(global.get());
        });
        fmx::TObjectPtr<fmx::TComponent> root(
            row.RootIsModel ? static_cast<fmx::TComponent*>(fmx::Create<TZorvaneModel>(nullptr)) : NewForm());
        root->SetName(row.RootIsModel ? "Root" : "Form");
        auto* manager = fmx::Create<TZorvaneAssetsManager>(row.GlobalStore ? store.get() : root.get());
        manager->SetName("Assets");
        ASSERT_NE(FillPackage(manager), nullptr);
        row.Build(*root, *manager);
        if (::testing::Test::HasFatalFailure())
            return;
        const std::string text = fmx::WriteComponentToText(root.get());
        root.reset();
        if (row.After)
            row.After();

        std::vector<fmx::TUnresolvedReference> unresolved;
        fmx::TObjectPtr<fmx::TComponent> read(row.RootIsModel ? nullptr : NewForm());
        const zvtest::TLogCapture log;
        try {
            if (row.RootIsModel)
                read.reset(fmx::ReadComponentFromText(text, nullptr, nullptr, &unresolved));
            else
                fmx::ReadComponentFromText(text, read.get(), nullptr, &unresolved);
        } catch (const fmx::Exception& e) {
            ADD_FAILURE() << e.Message() << " reading\n" << text;
            continue;
        }
        for (const TKept& kept : row.Kept) {
            SCOPED_TRACE(kept.Holder);
            fmx::TComponent* holder = read->FindComponent(kept.Holder);
            ASSERT_NE(holder, nullptr);
            fmx::TComponent* wanted =
                BuiltFrom(*kept.Model ? read->FindComponent(kept.Model) : read.get(), kept.Definition);
            ASSERT_NE(wanted, nullptr) << "the model built no " << kept.Definition;
            EXPECT_EQ(ReferenceOf(holder), wanted) << text;
        }
        std::vector<std::string> stale;
        for (const fmx::TUnresolvedReference& reference : unresolved) {
            stale.push_back(reference.Name);
            const std::size_t at = text.find(" = " + reference.Name + "\n");
            ASSERT_NE(at, std::string::npos) << reference.Name;
            EXPECT_EQ(reference.Line,
                      1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
        }
        EXPECT_EQ(stale, row.Stale) << text;
        for (const fmx::TUnresolvedReference& reference : unresolved)
            EXPECT_TRUE(log.Contains("<WARNING> " + reference.Text())) << "the debug log names it";
        if (row.Logged != nullptr) {
            EXPECT_TRUE(log.Contains(row.Logged)) << row.Logged;
        }
        const std::string again = fmx::WriteComponentToText(read.get());
        if (row.Stale.empty()) {
            EXPECT_EQ(again, text);
        } else {
            fmx::TObjectPtr<zvtest::TAssetTestForm> readAgain(NewForm());
            fmx::ReadComponentFromText(again, readAgain.get(), nullptr, &unresolved);
            EXPECT_TRUE(unresolved.empty());
        }
    }
    EXPECT_TRUE(Messages.empty()) << Messages.front();
}

// A model imported into a model asset's own MODEL group lands there, is read by the loader into
// that very asset, and comes back there from the saved package.
TEST_F(PackageModelsTest, ModelImportedIntoASubGroupLandsThere)
{
    TZorvaneAssetsManager* manager = NewManager();
    TZorvaneModelAsset* parent = FillPackage(manager);
    ASSERT_NE(parent, nullptr);
    TZorvaneAssetsPackage* package = manager->GetPackage("pkg");
    const std::unique_ptr<TModelDef> sample = MakeRobot();
    TZorvaneZ3DExporter::SaveModelDefToFile(sample.get(), Folder / "part.z3d", TZorvaneZ3DFormat::BSONFormat, {});

    auto* part = dynamic_cast<TZorvaneModelAsset*>(parent->GetSubAssetFromFile(0, Folder / "part.z3d"));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->Group(), parent->SubGroup(0));
    ASSERT_NE(part->Model(), nullptr);
    EXPECT_EQ(part->Model()->Asset(), part);
    EXPECT_EQ(parent->SubGroup(0)->Assets().Count(), 1u);
    EXPECT_EQ(package->GetGroup(0)->Assets().Count(), 1u) << "no stray asset in the package's MODEL group";
    EXPECT_EQ(part->GetArchivePath(), parent->GetArchivePath() + "/MODEL/" + fmx::GUIDToString(part->Id()));
    EXPECT_TRUE(package->Archive()->FileExists(part->GetArchivePath() + "/part.z3d"));
    package->SaveToFile(package->Filename());

    fmx::TObjectPtr<TZorvaneAssetsManager> fresh(fmx::Create<TZorvaneAssetsManager>(nullptr));
    TZorvaneAssetsPackage* read = fresh->LoadPackageFromFile(Folder / "robot.pkg");
    auto* readParent = dynamic_cast<TZorvaneModelAsset*>(read->GetGroup(0)->GetAssetFromId(parent->Id()));
    ASSERT_NE(readParent, nullptr);
    EXPECT_EQ(read->GetGroup(0)->Assets().Count(), 1u);
    auto* readPart = dynamic_cast<TZorvaneModelAsset*>(readParent->SubGroup(0)->GetAssetFromId(part->Id()));
    ASSERT_NE(readPart, nullptr);
    ASSERT_NE(readPart->Model(), nullptr);
    EXPECT_NE(readPart->Model(), readParent->Model());
    EXPECT_EQ(readPart->Model()->Package(), read);
}

// A package's user load options replace those its model assets read their files with; the
// asset's file name and extension fill what they leave empty, and package and asset are the
// asset's own. Once unset, an asset's own options serve again.
TEST_F(PackageModelsTest, UserLoadOptionsReadThePackagesModels)
{
    struct TRecordingLoader : TZorvaneLoader {
        TModelDefShare LoadModelDefFromStream(fmx::TStream*, const TZorvaneLoadOptions& AOptions) override
        {
            Seen.push_back(AOptions);
            return TModelDefShare::Adopt(MakeRobot());
        }
        std::vector<TZorvaneLoadOptions> Seen;
    } loader;
    TZorvaneLoader::RegisterLoader(".obj", &loader);
    const fmx::TFinally unregister([] { TZorvaneLoader::UnregisterLoader(".obj"); });
    TZorvaneAssetsPackage* package = NewManager()->AddEmptyPackage("pkg");
    package->SetFilename(Folder / "options.pkg");
    TZorvaneLoadOptions user;
    user.TextureLimits = fmx::TPoint(64, 32);
    user.ImportLights = true;
    user.FileInfo.StrictFilename = true;
    package->SetUserLoadOptions(user);
    EXPECT_TRUE(package->UserLoadOptionsActive());
    const auto import = [&](const std::string& AName) {
        std::ofstream(Folder / AName) << "model bytes";
        return package->AddAssetFromFile(Folder / AName);
    };

    TZorvaneAsset* thing = import("thing.obj");
    ASSERT_NE(thing, nullptr);
    ASSERT_EQ(loader.Seen.size(), 1u);
    const TZorvaneLoadOptions& seen = loader.Seen[0];
    EXPECT_EQ(seen.TextureLimits, fmx::TPoint(64, 32));
    EXPECT_TRUE(seen.ImportLights);
    EXPECT_FALSE(seen.ImportCameras) << "the user's options, not an asset's own";
    EXPECT_TRUE(seen.FileInfo.StrictFilename);
    EXPECT_EQ(std::filesystem::path(seen.FileInfo.PathOrUID).filename(), "thing.obj");
    EXPECT_EQ(seen.FileInfo.Ext, ".obj");
    EXPECT_EQ(seen.Package, static_cast<IZorvaneAssetsPackage*>(package));
    EXPECT_EQ(seen.Asset, static_cast<IZorvaneAsset*>(thing));

    package->UnsetUserLoadOptions();
    EXPECT_FALSE(package->UserLoadOptionsActive());
    EXPECT_EQ(package->UserLoadOptions().TextureLimits, fmx::TPoint(0, 0));
    ASSERT_NE(import("other.obj"), nullptr);
    ASSERT_EQ(loader.Seen.size(), 2u);
    EXPECT_EQ(loader.Seen[1].TextureLimits, fmx::TPoint(0, 0));
    EXPECT_TRUE(loader.Seen[1].ImportCameras);
}

// One duplicator copies, into a second root and in some order, a carrier owning a model shown
// from a package, the model's assets manager, and a proxy of the node "Body" the model built
// (parented to it, or not). Copying the manager gives the model's copy its manager's copy, and
// the model's copy builds its nodes anew (its manager's copy holds no model: it builds none),
// freeing the copies of the nodes it had. The proxy's copy, whenever it is made, shows and has
// as parent the node "Body" the model's copy holds at the end, or none; one parented to a node
// freed goes with it, as the framework frees a parent's children. The sanitizers watch that no
// reference, parent or waiting entry reaches a freed copy.
TEST_F(PackageModelsTest, CopyWhoseReferencesRebuildAModelsNodes)
{
    const struct {
        std::vector<std::string> Order;
        bool ProxyUnderBody;
    } rows[] = {
        {{"Carrier", "ModelAM", "Proxy"}, false}, {{"Carrier", "ModelAM", "Proxy"}, true},
        {{"Carrier", "Proxy", "ModelAM"}, false}, {{"Carrier", "Proxy", "ModelAM"}, true},
        {{"Proxy", "Carrier", "ModelAM"}, false}, {{"Proxy", "Carrier", "ModelAM"}, true},
        {{"ModelAM", "Carrier", "Proxy"}, false}, {{"ModelAM", "Carrier", "Proxy"}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Order[0] + ", " + row.Order[1] + ", " + row.Order[2] +
                     (row.ProxyUnderBody ? ", the proxy under the body" : ""));
        Form.reset(NewForm());
        TZorvaneAssetsManager* manager = NewManager("ModelAM");
        ASSERT_NE(FillPackage(manager), nullptr);
        auto* carrier = fmx::Create<fmx::TDummy>(Form.get());
        carrier->SetName("Carrier");
        carrier->SetParent(Form.get());
        auto* model = fmx::Create<TZorvaneModel>(carrier);
        model->SetName("Model");
        model->SetParent(carrier);
        model->SetAssetsManager(manager);
        model->SetPackageName("pkg");
        model->SetSource("robot.z3d");
        auto* body = dynamic_cast<fmx::TControl3D*>(model->FindComponent("Body"));
        ASSERT_NE(body, nullptr);
        auto* proxy = fmx::Create<fmx::TProxyObject>(Form.get());
        proxy->SetName("Proxy");
        proxy->SetSourceObject(body);
        proxy->SetParent(row.ProxyUnderBody ? static_cast<fmx::TFmxObject*>(body) : Form.get());

        fmx::TObjectPtr<zvtest::TAssetTestForm> second(NewForm());
        fmx::TObjectPtr<TZorvaneDuplicator> duplicator(fmx::Create<TZorvaneDuplicator>());
        for (const std::string& name : row.Order)
            duplicator->Duplicate(Form->FindComponent(name), second.get(), {});
        fmx::TComponent* carrierCopy = second->FindComponent("Carrier");
        ASSERT_NE(carrierCopy, nullptr);
        auto* modelCopy = dynamic_cast<TZorvaneModel*>(carrierCopy->FindComponent("Model"));
        ASSERT_NE(modelCopy, nullptr);
        fmx::TComponent* bodyCopy = modelCopy->FindComponent("Body");
        auto* proxyCopy = dynamic_cast<fmx::TProxyObject*>(second->FindComponent("Proxy"));
        if (!row.ProxyUnderBody || bodyCopy != nullptr) {
            ASSERT_NE(proxyCopy, nullptr);
        }
        if (proxyCopy != nullptr) {
            EXPECT_EQ(proxyCopy->SourceObject(), bodyCopy);
            if (row.ProxyUnderBody) {
                EXPECT_EQ(proxyCopy->Parent(), bodyCopy);
            }
        }
        EXPECT_EQ(duplicator->FindClone(body), bodyCopy);
        // Only the copies the second root holds are the sources' copies.
        std::vector<const fmx::TObject*> copies;
        const std::function<void(fmx::TComponent*)> collect = [&](fmx::TComponent* AOwner) {
            copies.push_back(AOwner);
            for (fmx::TComponent* owned : AOwner->Components())
                collect(owned);
        };
        collect(second.get());
        for (const auto& [source, copy] : duplicator->ObjectMap())
            EXPECT_NE(std::find(copies.begin(), copies.end(), copy), copies.end());
    }
    EXPECT_TRUE(Messages.empty()) << Messages.front();
}

// A copy of a model showing a package's model shares its source's material sources, which the
// source owns: once the source is freed the copy's meshes let go of them (the sanitizers tell a
// stale one), and the copy shows the package's model again with materials of its own.
TEST_F(PackageModelsTest, CopyOutlivesItsSource)
{
    TZorvaneAssetsManager* manager = NewManager();
    ASSERT_NE(FillPackage(manager), nullptr);
    TZorvaneModel* model = ShowModel(manager);
    auto* body = dynamic_cast<TZorvaneMesh*>(model->FindControlByDeepSearch("Body"));
    ASSERT_NE(body, nullptr);
    ASSERT_NE(body->MaterialSource(), nullptr);
    auto* copy = dynamic_cast<TZorvaneModel*>(model->Duplicate(Form.get(), false));
    ASSERT_NE(copy, nullptr);
    auto* copyBody = dynamic_cast<TZorvaneMesh*>(copy->FindControlByDeepSearch("Body"));
    ASSERT_NE(copyBody, nullptr);
    ASSERT_NE(copyBody, body);
    EXPECT_EQ(copyBody->MaterialSource(), body->MaterialSource()) << "material sources are not copied";
    EXPECT_EQ(copy->Package(), manager->GetPackage("pkg"));

    model->Free();
    EXPECT_EQ(copyBody->MaterialSource(), nullptr);
    EXPECT_EQ(copy->Materials()->Count(), 0);
    EXPECT_EQ(BodyVertices(copy), 3);
    copy->SetSource("robot.z3d"); // shown again: rebuilt with its own meshes and materials
    copyBody = dynamic_cast<TZorvaneMesh*>(copy->FindControlByDeepSearch("Body"));
    ASSERT_NE(copyBody, nullptr);
    EXPECT_NE(copyBody->MaterialSource(), nullptr);
    copy->Free();
}

namespace {

// Every entry below the folder, the folder too, by its path: its modification time and, for a
// file, its size and a hash of its bytes.
std::map<std::string, std::string> FolderState(const std::filesystem::path& AFolder)
{
    std::map<std::string, std::string> state;
    const auto note = [&](const std::filesystem::path& APath) {
        std::string text = std::to_string(std::filesystem::last_write_time(APath).time_since_epoch().count());
        if (std::filesystem::is_regular_file(APath)) {
            std::ifstream in(APath, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            text += " " + std::to_string(bytes.size()) + " " + std::to_string(std::hash<std::string>()(bytes));
        }
        state[APath.lexically_relative(AFolder).string()] = std::move(text);
    };
    note(AFolder);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(AFolder))
        note(entry.path());
    return state;
}

// Every entry below the folder, and the folder, dated a day back: a file made in a folder, and
// one made and deleted again, shows in the folder's time, whatever the clock's grain.
void DateBack(const std::filesystem::path& AFolder)
{
    const auto old = std::filesystem::last_write_time(AFolder) - std::chrono::hours(24);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(AFolder))
        std::filesystem::last_write_time(entry.path(), old);
    std::filesystem::last_write_time(AFolder, old);
}

} // namespace

// A form naming package files touches none: whether a name is whole, relative (below the
// program's folder) or begins with a placeholder, whether its file exists, is missing or lies in
// a folder that does not exist, and whether a model of the form brings a model file into the
// package or shows the package's model. Nothing below the folders is made, written or deleted
// (no file made to test the folder either); a package whose file is missing loads empty, or with
// what a model brought into it, and its file is made once the program saves it, or names it when
// its folder has been made.
TEST_F(PackageModelsTest, ReadingAFormTouchesNoFile)
{
    const std::string lib = Folder / "lib/", docs = Folder / "docs/";
    const platform::TSpecialFolderResolver previous =
        platform::SetSpecialFolderResolver([&](platform::TSpecialFolder AFolder) {
            return AFolder == platform::TSpecialFolder::Executable  ? lib
                   : AFolder == platform::TSpecialFolder::Documents ? docs
                                                                    : Folder / "other/";
        });
    const fmx::TFinally restore([&] { platform::SetSpecialFolderResolver(previous); });
    for (const std::string& folder : {lib, docs, Folder / "models", Folder / "here"})
        std::filesystem::create_directories(folder);
    const zvtest::TCurrentFolder here(Folder / "here"); // a name taken as it stands lands here
    const std::string source = Folder / "models/robot.z3d";
    const std::unique_ptr<TModelDef> sample = MakeRobot();
    TZorvaneZ3DExporter::SaveModelDefToFile(sample.get(), source, TZorvaneZ3DFormat::JSONFormat, {});
    {
        fmx::TObjectPtr<TZorvaneAssetsManager> filler(fmx::Create<TZorvaneAssetsManager>(nullptr));
        TZorvaneAssetsPackage* package = filler->AddEmptyPackage("pkg");
        package->SetFilename(lib + "robot.pkg");
        ASSERT_NE(package->AddAssetFromFile(source), nullptr);
        package->SaveToFile(lib + "robot.pkg");
    }

    const struct {
        const char* Name;
        std::string Filename; // as the form names it
        std::string Source;   // the model's; none without a model
        std::string File;     // the package's file
        bool Exists;          // before the form is read
        std::size_t Models;   // model assets of the package once the form is read
        bool Shows;           // the form's model shows a model
    } rows[] = {
        {"a missing file named whole", lib + "new.pkg", "", lib + "new.pkg", false, 0, false},
        {"a missing file below the program's folder", "new.pkg", "", lib + "new.pkg", false, 0, false},
        {"a missing file below a placeholder's folder", "{DOCS}new.pkg", "", docs + "new.pkg", false, 0, false},
        {"a folder that does not exist", "{docs}gone/new.pkg", "", docs + "gone/new.pkg", false, 0, false},
        {"an existing file", "{LIB}robot.pkg", "", lib + "robot.pkg", true, 1, false},
        {"a model brought into a missing file", lib + "new.pkg", source, lib + "new.pkg", false, 1, true},
        {"a model brought into a file whose folder does not exist", "{DOCS}gone/new.pkg", source, docs + "gone/new.pkg",
         false, 1, true},
        {"a model shown from an existing file", "robot.pkg", "robot.z3d", lib + "robot.pkg", true, 1, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        std::string text = "object Form: TAssetTestForm\n  object Assets: TZorvaneAssetsManager\n"
                           "    Packages = <\n      item\n        DisplayName = 'pkg'\n"
                           "        Filename = '" +
                           row.Filename + "'\n      end>\n  end\n";
        if (!row.Source.empty())
            text += "  object Model: TZorvaneModel\n    AssetsManager = Assets\n    PackageName = 'pkg'\n"
                    "    Source = '" +
                    row.Source + "'\n  end\n";
        text += "end\n";
        DateBack(Folder.Path());
        const std::map<std::string, std::string> before = FolderState(Folder.Path());

        fmx::TObjectPtr<fmx::TComponent> read;
        EXPECT_EQ(zvtest::Raised([&] { read.reset(fmx::ReadComponentFromText(text)); }), "(nothing raised)");
        EXPECT_EQ(FolderState(Folder.Path()), before);
        auto* manager = read ? dynamic_cast<TZorvaneAssetsManager*>(read->FindComponent("Assets")) : nullptr;
        if (!manager)
            continue;
        TZorvaneAssetsPackage* package = manager->GetPackage("pkg");
        ASSERT_NE(package, nullptr);
        ASSERT_EQ(package->Groups()->Count(), 10);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(package->GetGroup(i)->Assets().Count(), i == 0 ? row.Models : 0u) << i;
        if (auto* model = dynamic_cast<TZorvaneModel*>(read->FindComponent("Model"))) {
            EXPECT_EQ(BodyVertices(model), row.Shows ? 3 : -1);
        }

        if (!row.Exists) {
            // The program's word: a save where the package holds its archive, else its name once
            // the folder is made.
            const bool attached = package->HasArchive();
            const std::filesystem::path folder = std::filesystem::path(row.File).parent_path();
            const bool made = std::filesystem::create_directories(folder);
            if (attached)
                package->SaveToFile(row.File);
            else
                package->Refresh();
            ASSERT_TRUE(std::filesystem::is_regular_file(row.File));
            fmx::TObjectPtr<TZorvaneAssetsManager> fresh(fmx::Create<TZorvaneAssetsManager>(nullptr));
            TZorvaneAssetsPackage* saved = fresh->LoadPackageFromFile(row.File);
            EXPECT_EQ(saved->GetGroup(0)->Assets().Count(), attached ? row.Models : 0u);
            read.reset();
            std::filesystem::remove_all(made ? folder : std::filesystem::path(row.File));
        }
    }
    EXPECT_TRUE(Messages.empty()) << Messages.front();
}
