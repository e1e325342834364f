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

#include "AssetTestSupport.h"
#include "Raised.h"

#include "Fmx.Streaming.h"
#include "Zorvane.Assets.Startup.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.DefTypes.Json.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.ReadBudget.h"
#include "Zorvane.Formats.Startup.h"
#include "Zorvane.Materials.Startup.h"
#include "Zorvane.Model.h"
#include "Zorvane.Scene.Startup.h"
#include "Zorvane.Z3D.Exporter.h"
#include "Zorvane.Z3D.Loader.h"

using namespace zorvane;

namespace {

class TWrittenModelsForm : public fmx::TFmxObject {
    FMX_CLASS(TWrittenModelsForm, fmx::TFmxObject)
public:
    using TFmxObject::TFmxObject;
};

FMX_IMPLEMENT_CLASS(TWrittenModelsForm, "WrittenModelsReadBackTest") {}

// ACount empty mesh definitions (the group nodes a model component shows) or plain nodes, all
// with identity transforms.
std::unique_ptr<TModelDef> EmptyNodes(std::int32_t ACount, bool AMeshes)
{
    auto model = std::make_unique<TModelDef>();
    model->SetId("Nodes");
    for (std::int32_t i = 0; i < ACount; ++i) {
        TTransformDef* node = AMeshes ? new TMeshDef(model.get()) : new TTransformDef(model.get());
        node->SetId("Node" + std::to_string(i));
        model->AddChild(node);
    }
    return model;
}

// ACount copies of one textured box (24 vertices, 36 indices), each moved along x.
std::unique_ptr<TModelDef> Boxes(std::int32_t ACount)
{
    auto model = std::make_unique<TModelDef>();
    model->SetId("Boxes");
    fmx::TVertexBuffer box(
        fmx::TVertexFormats{fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Normal, fmx::TVertexFormat::TexCoord0}, 24);
    std::vector<std::uint32_t> indices;
    for (int face = 0; face < 6; ++face) {
        const int axis = face / 2;
        const float side = face % 2 ? 1.0f : -1.0f;
        for (int corner = 0; corner < 4; ++corner) {
            const float u = corner & 1 ? 1.0f : -1.0f, v = corner & 2 ? 1.0f : -1.0f;
            float p[3];
            p[axis] = side;
            p[(axis + 1) % 3] = u;
            p[(axis + 2) % 3] = v;
            float n[3] = {0, 0, 0};
            n[axis] = side;
            box.SetVertices(face * 4 + corner, {p[0], p[1], p[2]});
            box.SetNormals(face * 4 + corner, {n[0], n[1], n[2]});
            box.SetTexCoord0(face * 4 + corner, {(u + 1) / 2, (v + 1) / 2});
        }
        const auto b = static_cast<std::uint32_t>(face * 4);
        for (std::uint32_t index : {b, b + 1, b + 2, b + 2, b + 1, b + 3})
            indices.push_back(index);
    }
    for (std::int32_t i = 0; i < ACount; ++i) {
        auto* mesh = new TMeshDef(model.get());
        mesh->SetId("Box" + std::to_string(i));
        mesh->SetVertexFormat(box.Format());
        mesh->SetVertices(&box);
        mesh->AddIndices(indices, 0, static_cast<std::int32_t>(indices.size()), 0);
        mesh->SetTransform(fmx::TMatrix3D::CreateTranslation({3.0f * static_cast<float>(i), 0, 0}));
        model->AddMesh(mesh);
    }
    return model;
}

// A mesh made in code: a strip of AVertices in the default vertex format, positions along a
// line, white colours, zero binormals and tangents, one normal; texture coordinates only when
// asked for.
std::unique_ptr<TModelDef> ConstantMesh(std::int32_t AVertices, bool ATexCoords)
{
    auto model = std::make_unique<TModelDef>();
    model->SetId("Strip");
    fmx::TVertexFormats format = DefaultMeshVertexFormat;
    if (!ATexCoords)
        format.Exclude(fmx::TVertexFormat::TexCoord0);
    fmx::TVertexBuffer buffer(format, AVertices);
    for (std::int32_t i = 0; i < AVertices; ++i) {
        buffer.SetVertices(i, {static_cast<float>(i % 1000), static_cast<float>(i / 1000), 0});
        buffer.SetNormals(i, {0, 0, 1});
        if (ATexCoords)
            buffer.SetTexCoord0(i, {static_cast<float>(i % 2), 0});
        buffer.SetColorF(0, i, {1, 1, 1, 1});
    }
    auto* mesh = new TMeshDef(model.get());
    mesh->SetId("Strip");
    mesh->SetVertexFormat(format);
    mesh->SetVertices(&buffer);
    std::vector<std::uint32_t> indices;
    for (std::uint32_t i = 0; i + 2 < static_cast<std::uint32_t>(AVertices); i += 3)
        for (std::uint32_t index : {i, i + 1, i + 2})
            indices.push_back(index);
    mesh->AddIndices(indices, 0, static_cast<std::int32_t>(indices.size()), 0);
    model->AddMesh(mesh);
    return model;
}

// What a model holds, without the id each reading gives it.
std::string ContentOf(const TModelDef& AModel)
{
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
    void SetUp() override
    {
        RegisterSceneLayer();
        RegisterMaterialsLayer();
        RegisterFormatsLayer();
        RegisterAssetsLayer();
    }
};

} // namespace

// Every body form the writer has: JSON indented and compact, BSON, zipped at the fastest, the
// default and the best level. The constant mesh, whose compact JSON counts the most for each
// of its bytes, is read in that form.
TEST_F(WrittenModelsReadBackTest, EveryBodyFormReads)
{
    using enum TZorvaneZ3DOption;
    const struct {
        const char* Name;
        TZorvaneZ3DFormat Format;
        TZorvaneZ3DOptions Options;
    } forms[] = {
        {"JSON", TZorvaneZ3DFormat::JSONFormat, {Beautified}},
        {"compact JSON", TZorvaneZ3DFormat::JSONFormat, {}},
        {"BSON", TZorvaneZ3DFormat::BSONFormat, {}},
        {"zipped JSON", TZorvaneZ3DFormat::JSONFormat, {Beautified, Zipped}},
        {"zipped compact JSON, fastest", TZorvaneZ3DFormat::JSONFormat, {Zipped, FastestCompression}},
        {"zipped compact JSON, best", TZorvaneZ3DFormat::JSONFormat, {Zipped, MaxCompression}},
        {"zipped BSON, fastest", TZorvaneZ3DFormat::BSONFormat, {Zipped, FastestCompression}},
        {"zipped BSON, as a form keeps a model", TZorvaneZ3DFormat::BSONFormat, {Zipped}},
        {"zipped BSON, best", TZorvaneZ3DFormat::BSONFormat, {Zipped, MaxCompression}},
    };
    for (const TShape& shape : Shapes) {
        const auto model = shape.Make();
        const std::string content = ContentOf(*model);
        for (const auto& form : forms) {
            SCOPED_TRACE(std::string(shape.Name) + ", " + form.Name);
            fmx::TMemoryStream file;
            Write(*model, form.Format, form.Options, file);
            TModelDefShare read;
            ASSERT_NO_THROW(read = Read(file));
            EXPECT_EQ(ContentOf(*read), content);
        }
    }
    const auto mesh = ConstantMesh(600000, false);
    fmx::TMemoryStream file;
    Write(*mesh, TZorvaneZ3DFormat::JSONFormat, {Zipped, MaxCompression}, file);
    TModelDefShare read;
    ASSERT_NO_THROW(read = Read(file));
    EXPECT_EQ(ContentOf(*read), ContentOf(*mesh));
}

// A package written with the shapes as model assets reads them back.
TEST_F(WrittenModelsReadBackTest, APackageKeepsItsModels)
{
    const std::unique_ptr<TModelDef> models[] = {EmptyNodes(30000, true), Boxes(10000)};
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
        EXPECT_EQ(ContentOf(*asset->Model()), ContentOf(*models[i])) << i;
    }
}

// A form's model component keeps its model as zipped BSON, which reading the form reads back
// through the same loader as a file's (the shapes above in that form are past what the read
// of a form's model once refused). Building a model component's children takes time that
// grows with the square of their count, so the form here holds fewer of them.
TEST_F(WrittenModelsReadBackTest, AFormKeepsItsModelComponent)
{
    const zvtest::TTempFolder folder;
    const std::unique_ptr<TModelDef> models[] = {EmptyNodes(1500, true), Boxes(300)};
    for (const auto& def : models) {
        const std::string path = folder / "shown.z3d";
        TZorvaneZ3DExporter::SaveModelDefToFile(def.get(), path, TZorvaneZ3DFormat::JSONFormat, {});
        fmx::TObjectPtr<TWrittenModelsForm> form(fmx::Create<TWrittenModelsForm>(nullptr));
        form->SetName("Form");
        auto* model = fmx::Create<TZorvaneModel>(form.get());
        model->SetName("Model");
        model->SetSource(path);
        ASSERT_NE(model->Def(), nullptr) << def->Id();
        const std::string text = fmx::WriteComponentToText(form.get());
        std::filesystem::remove(path);
        fmx::TObjectPtr<TWrittenModelsForm> read(fmx::Create<TWrittenModelsForm>(nullptr));
        ASSERT_NO_THROW(fmx::ReadComponentFromText(text, read.get())) << def->Id();
        auto* restored = dynamic_cast<TZorvaneModel*>(read->FindComponent("Model"));
        ASSERT_NE(restored, nullptr) << def->Id();
        ASSERT_NE(restored->Def(), nullptr) << def->Id();
        EXPECT_EQ(ContentOf(*restored->Def()), ContentOf(*def)) << def->Id();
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
    fmx::TObjectPtr<TWrittenModelsForm> form(fmx::Create<TWrittenModelsForm>(nullptr));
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
