// What the engine's own writers produce reads back: the shapes that compress best (scenes of
// empty nodes with identity transforms, repeated boxes, meshes whose components are constant),
// in every body form, as a package's model asset and as a form's model component, at sizes a
// budget of the stored bytes alone once refused; a body its reader would not take is refused
// by the writer before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../definitions/CompressibleModels.h"
#include "AssetTestSupport.h"
#include "Raised.h"

#include "Fmx.Streaming.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.DefTypes.Json.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.ReadBudget.h"
#include "Zorvane.Model.h"
#include "Zorvane.Z3D.Exporter.h"
#include "Zorvane.Z3D.Loader.h"

using namespace zorvane;
using zvtest::Boxes;
using zvtest::EmptyNodes;

namespace {

// What a model holds. Each reading names the model it reads, and its nodes name their owner by
// it: the read model takes the written one's name first.
std::string ContentOf(TModelDef& AModel, const TModelDef& AWritten)
{
    AModel.SetId(AWritten.Id());
    const TJSONObject document = AModel.ToJSON();
    return WriteJSON(document.AsValue().Get("Children"));
}

void Write(TModelDef& AModel, TZorvaneZ3DFormat AFormat, TZorvaneZ3DOptions AOptions, fmx::TMemoryStream& AOut)
{
    TZorvaneZ3DExporter writer;
    writer.SetFormat(AFormat);
    writer.SetOptions(AOptions);
    writer.SaveToStream(&AModel, AOut);
    AOut.SetPosition(0);
}

TModelDefShare Read(fmx::TStream& AStream)
{
    AStream.SetPosition(0);
    return TZorvaneLoaderZ3D::Instance().LoadModelDefFromStream(&AStream, nullptr, "written.z3d");
}

struct TShape {
    const char* Name;
    std::unique_ptr<TModelDef> (*Make)();
};

// Each at a size whose zipped forms a budget of 64 times the compressed bytes plus 32 MiB
// refused.
const TShape Shapes[] = {
    {"30,000 empty meshes", [] { return EmptyNodes(30000, true); }},
    {"60,000 empty nodes", [] { return EmptyNodes(60000, false); }},
    {"6,000 boxes", [] { return Boxes(6000); }},
};

class WrittenModelsReadBackTest : public ::testing::Test {
protected:
    void SetUp() override { zvtest::RegisterModelLayers(); }
};

} // namespace

// The zipped body forms, in which a budget of the stored bytes alone refused these shapes:
// indented and compact JSON and BSON, at the fastest, the default (as a form keeps a model) and
// the best level. Their plain forms count against 64 times their bytes and always read
// (bench_formats_readback measures every form). The constant mesh, whose compact JSON counts
// the most for each of its bytes, is read in that form.
TEST_F(WrittenModelsReadBackTest, EveryZippedBodyFormReads)
{
    using enum TZorvaneZ3DOption;
    const struct {
        const char* Name;
        TZorvaneZ3DFormat Format;
        TZorvaneZ3DOptions Options;
    } forms[] = {
        {"zipped JSON", TZorvaneZ3DFormat::JSONFormat, {Beautified, Zipped}},
        {"zipped compact JSON, best", TZorvaneZ3DFormat::JSONFormat, {Zipped, MaxCompression}},
        {"zipped BSON, fastest", TZorvaneZ3DFormat::BSONFormat, {Zipped, FastestCompression}},
        {"zipped BSON, as a form keeps a model", TZorvaneZ3DFormat::BSONFormat, {Zipped}},
    };
    for (const TShape& shape : Shapes) {
        const auto model = shape.Make();
        const std::string content = ContentOf(*model, *model);
        for (const auto& form : forms) {
            SCOPED_TRACE(std::string(shape.Name) + ", " + form.Name);
            fmx::TMemoryStream file;
            Write(*model, form.Format, form.Options, file);
            TModelDefShare read;
            ASSERT_NO_THROW(read = Read(file));
            EXPECT_EQ(ContentOf(*read, *model), content);
        }
    }
    const auto mesh = zvtest::Mesh(600000, false, zvtest::TMeshValues::Constant);
    fmx::TMemoryStream file;
    Write(*mesh, TZorvaneZ3DFormat::JSONFormat, {Zipped, MaxCompression}, file);
    TModelDefShare read;
    ASSERT_NO_THROW(read = Read(file));
    EXPECT_EQ(ContentOf(*read, *mesh), ContentOf(*mesh, *mesh));
}

// A package written with the shapes as model assets reads them back.
TEST_F(WrittenModelsReadBackTest, APackageKeepsItsModels)
{
    const std::unique_ptr<TModelDef> models[] = {EmptyNodes(20000, true), Boxes(10000)};
    fmx::TMemoryStream packageBytes;
    {
        fmx::TObjectPtr<TZorvaneAssetsManager> manager(fmx::Create<TZorvaneAssetsManager>(nullptr));
        TZorvaneAssetsPackage* package = manager->AddEmptyPackage("written");
        for (std::size_t i = 0; i < std::size(models); ++i) {
            fmx::TMemoryStream file;
            Write(*models[i], TZorvaneZ3DFormat::JSONFormat, {TZorvaneZ3DOption::Zipped}, file);
            ASSERT_NE(package->GetAssetFromStream(0, "model" + std::to_string(i) + ".z3d", &file), nullptr);
        }
        package->SaveToStream(&packageBytes);
    }
    packageBytes.SetPosition(0);
    fmx::TObjectPtr<TZorvaneAssetsManager> manager(fmx::Create<TZorvaneAssetsManager>(nullptr));
    TZorvaneAssetsPackage* package = manager->AddEmptyPackage("read");
    package->LoadFromStream(&packageBytes);
    for (std::size_t i = 0; i < std::size(models); ++i) {
        auto* asset = dynamic_cast<TZorvaneModelAsset*>(package->FindAsset("model" + std::to_string(i) + ".z3d", true));
        ASSERT_NE(asset, nullptr) << i;
        ASSERT_NE(asset->Model(), nullptr) << i;
        EXPECT_EQ(ContentOf(*asset->Model(), *models[i]), ContentOf(*models[i], *models[i])) << i;
    }
}

// A form's model component keeps its model as zipped BSON, which reading the form reads back
// through the same loader as a file's: the shapes above in that form, at the sizes the read of
// a form's model once refused.
TEST_F(WrittenModelsReadBackTest, AFormKeepsItsModelComponent)
{
    const zvtest::TTempFolder folder;
    const std::unique_ptr<TModelDef> models[] = {EmptyNodes(20000, true), Boxes(5000)};
    for (const auto& def : models) {
        const std::string path = folder / "shown.z3d";
        TZorvaneZ3DExporter::SaveModelDefToFile(def.get(), path, TZorvaneZ3DFormat::JSONFormat, {});
        fmx::TObjectPtr<zvtest::TAssetTestForm> form(fmx::Create<zvtest::TAssetTestForm>(nullptr));
        form->SetName("Form");
        auto* model = fmx::Create<TZorvaneModel>(form.get());
        model->SetName("Model");
        model->SetSource(path);
        ASSERT_NE(model->Def(), nullptr) << def->Id();
        const std::string text = fmx::WriteComponentToText(form.get());
        std::filesystem::remove(path);
        fmx::TObjectPtr<zvtest::TAssetTestForm> read(fmx::Create<zvtest::TAssetTestForm>(nullptr));
        ASSERT_NO_THROW(fmx::ReadComponentFromText(text, read.get())) << def->Id();
        auto* restored = dynamic_cast<TZorvaneModel*>(read->FindComponent("Model"));
        ASSERT_NE(restored, nullptr) << def->Id();
        ASSERT_NE(restored->Def(), nullptr) << def->Id();
        EXPECT_EQ(ContentOf(*restored->Def(), *def), ContentOf(*def, *def)) << def->Id();
    }
}

// A body larger than its reader takes (past the loader's inflate limit when zipped, past the
// process's read limit in any form) is refused before a byte is written, and a model component
// that cannot write its model keeps the bytes it had.
TEST_F(WrittenModelsReadBackTest, TheWriterRefusesABodyItsReaderWouldNot)
{
    const auto model = EmptyNodes(100, true);
    TZorvaneZ3DExporter writer;
    writer.SetFormat(TZorvaneZ3DFormat::BSONFormat);
    writer.SetOptions({TZorvaneZ3DOption::Zipped});
    TZorvaneLoaderZ3D& loader = TZorvaneLoaderZ3D::Instance();
    loader.SetInflateLimit(1000);
    fmx::TMemoryStream refused;
    const std::string error =
        zvtest::Raised<EZorvaneZ3DExportError>([&] { writer.SaveToStream(model.get(), refused); });
    EXPECT_EQ(error.rfind("cannot write the model: its body of ", 0), 0u) << error;
    EXPECT_NE(error.find("more than the 1000 bytes a read may take"), std::string::npos) << error;
    EXPECT_EQ(refused.Size(), 0);
    // Unzipped, the inflate limit does not apply.
    writer.SetZipped(false);
    EXPECT_NO_THROW(writer.SaveToStream(model.get(), refused));
    loader.SetInflateLimit(TZorvaneLoaderZ3D::DefaultInflateLimit);

    const zvtest::TTempFolder folder;
    const std::string path = folder / "shown.z3d";
    TZorvaneZ3DExporter::SaveModelDefToFile(model.get(), path, TZorvaneZ3DFormat::JSONFormat, {});
    fmx::TObjectPtr<zvtest::TAssetTestForm> form(fmx::Create<zvtest::TAssetTestForm>(nullptr));
    auto* shown = fmx::Create<TZorvaneModel>(form.get());
    shown->SetSource(path);
    ASSERT_NE(shown->BinaryData(), nullptr);
    const std::vector<std::uint8_t> kept = shown->BinaryData()->Bytes();
    const std::int64_t cap = TReadBudget::ProcessLimit();
    TReadBudget::SetProcessLimit(1000);
    fmx::TMemoryStream plain;
    EXPECT_THROW(writer.SaveToStream(model.get(), plain), EZorvaneZ3DExportError);
    EXPECT_EQ(plain.Size(), 0);
    EXPECT_THROW(shown->UpdateBinaryData(), EZorvaneZ3DExportError);
    TReadBudget::SetProcessLimit(cap);
    ASSERT_NE(shown->BinaryData(), nullptr);
    EXPECT_EQ(shown->BinaryData()->Bytes(), kept);
}
