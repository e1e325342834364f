// What the engine's own writers produce reads back: the shapes that compress best (scenes of
// empty nodes with identity transforms, repeated boxes, meshes whose components are constant),
// in every body form, as a package's model asset and as a form's model component, at sizes a
// budget of the stored bytes alone once refused; a body its reader would not take is refused
// by the writer before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "../definitions/CompressibleModels.h"
#include "AssetTestSupport.h"
#include "Raised.h"

#include "Fmx.Dialogs.h"
#include "Fmx.ScopeGuard.h"
#include "Fmx.Streaming.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.DefTypes.Animations.h"
#include "Zorvane.DefTypes.Assets.h"
#include "Zorvane.DefTypes.Interpolators.h"
#include "Zorvane.DefTypes.Joints.h"
#include "Zorvane.DefTypes.Json.h"
#include "Zorvane.DefTypes.LightCamera.h"
#include "Zorvane.DefTypes.Material.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Meta.h"
#include "Zorvane.DefTypes.ReadBudget.h"
#include "Zorvane.DefTypes.Skins.h"
#include "Zorvane.Model.h"
#include "Zorvane.Z3D.ByteStream.h"
#include "Zorvane.Z3D.Exporter.h"
#include "Zorvane.Z3D.Loader.h"
#include "Zorvane.Z3D.ReadCost.h"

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

// A test's name of a shape's: its letters and digits.
std::string TestNameOf(const char* AName)
{
    std::string name;
    for (const char c : std::string(AName))
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    return name;
}

// The rows of a table, for a test a row.
template <class TTable>
auto RowsOf(const TTable& ATable)
{
    std::vector<const std::remove_cvref_t<decltype(*std::begin(ATable))>*> rows;
    for (const auto& row : ATable)
        rows.push_back(&row);
    return rows;
}

// A test a row is named after its row.
struct TNamedAfterTheRow {
    template <class TRow>
    std::string operator()(const ::testing::TestParamInfo<const TRow*>& AInfo) const
    {
        return TestNameOf(AInfo.param->Name);
    }
};

class WrittenModelsReadBackTest : public ::testing::Test {
protected:
    void SetUp() override { zvtest::RegisterModelLayers(); }
};

// The process's read limit for the time of a scope.
class TProcessLimit {
public:
    explicit TProcessLimit(std::int64_t AValue) : FPrevious(TReadBudget::ProcessLimit())
    {
        TReadBudget::SetProcessLimit(AValue);
    }
    ~TProcessLimit() { TReadBudget::SetProcessLimit(FPrevious); }
    TProcessLimit(const TProcessLimit&) = delete;
    TProcessLimit& operator=(const TProcessLimit&) = delete;

private:
    std::int64_t FPrevious;
};

constexpr std::int64_t MiB = 1 << 20;

// Every body form the writer offers.
struct TForm {
    const char* Name;
    TZorvaneZ3DFormat Format;
    TZorvaneZ3DOptions Options;
};
const TForm EveryForm[] = {
    {"JSON", TZorvaneZ3DFormat::JSONFormat, {TZorvaneZ3DOption::Beautified}},
    {"compact JSON", TZorvaneZ3DFormat::JSONFormat, {}},
    {"BSON", TZorvaneZ3DFormat::BSONFormat, {}},
    {"zipped JSON, fastest",
     TZorvaneZ3DFormat::JSONFormat,
     {TZorvaneZ3DOption::Beautified, TZorvaneZ3DOption::Zipped, TZorvaneZ3DOption::FastestCompression}},
    {"zipped compact JSON", TZorvaneZ3DFormat::JSONFormat, {TZorvaneZ3DOption::Zipped}},
    {"zipped compact JSON, best",
     TZorvaneZ3DFormat::JSONFormat,
     {TZorvaneZ3DOption::Zipped, TZorvaneZ3DOption::MaxCompression}},
    {"zipped BSON, fastest",
     TZorvaneZ3DFormat::BSONFormat,
     {TZorvaneZ3DOption::Zipped, TZorvaneZ3DOption::FastestCompression}},
    {"zipped BSON", TZorvaneZ3DFormat::BSONFormat, {TZorvaneZ3DOption::Zipped}},
    {"zipped BSON, best",
     TZorvaneZ3DFormat::BSONFormat,
     {TZorvaneZ3DOption::Zipped, TZorvaneZ3DOption::MaxCompression}},
};

// The shapes that compress best, at sizes for a process limit of ALimit bytes: reading them
// counts from 0.8 to 2 times the limit by form, while their bodies take from a hundredth of the
// limit (zipped) to about it, which the writer once wrote whatever reading them counted. A
// model component shows all but the plain nodes.
struct TSizedShape {
    std::string Name;
    std::unique_ptr<TModelDef> Model;
    bool Shown;
};
std::vector<TSizedShape> ShapesFor(std::int64_t ALimit)
{
    const auto scaled = [ALimit](std::int64_t APerMiB) { return static_cast<std::int32_t>(APerMiB * ALimit / MiB); };
    std::vector<TSizedShape> shapes;
    shapes.push_back({"group nodes", EmptyNodes(scaled(600), true), true});
    shapes.push_back({"plain nodes", EmptyNodes(scaled(1200), false), false});
    shapes.push_back({"boxes", Boxes(scaled(120)), true});
    shapes.push_back({"constant mesh", zvtest::Mesh(scaled(3000), false, zvtest::TMeshValues::Constant), true});
    shapes.push_back({"zero mesh", zvtest::Mesh(scaled(3000), false, zvtest::TMeshValues::Zero), true});
    return shapes;
}

const std::int64_t Limits[] = {MiB, 4 * MiB};

// A form whose model component "Model" shows AModel, loaded from a file at APath (removed
// after).
fmx::TObjectPtr<zvtest::TAssetTestForm> FormShowing(TModelDef& AModel, const std::string& APath)
{
    TZorvaneZ3DExporter::SaveModelDefToFile(&AModel, APath, TZorvaneZ3DFormat::JSONFormat, {});
    fmx::TObjectPtr<zvtest::TAssetTestForm> form(fmx::Create<zvtest::TAssetTestForm>(nullptr));
    form->SetName("Form");
    auto* shown = fmx::Create<TZorvaneModel>(form.get());
    shown->SetName("Model");
    shown->SetSource(APath);
    std::filesystem::remove(APath);
    return form;
}

TZorvaneModel& ShownIn(zvtest::TAssetTestForm& AForm)
{
    return dynamic_cast<TZorvaneModel&>(*AForm.FindComponent("Model"));
}

// What the form's model component holds once the form is written and read back (empty when it
// holds no model).
std::string ReadBackShown(zvtest::TAssetTestForm& AForm, const TModelDef& AWritten)
{
    const std::string text = fmx::WriteComponentToText(&AForm);
    fmx::TObjectPtr<zvtest::TAssetTestForm> read(fmx::Create<zvtest::TAssetTestForm>(nullptr));
    fmx::ReadComponentFromText(text, read.get());
    TModelDef* def = ShownIn(*read).Def();
    return def ? ContentOf(*def, AWritten) : std::string();
}

// What a refused write leaves in a stream that held bytes before.
const std::vector<std::uint8_t> Before = {'k', 'e', 'p', 't'};

} // namespace

// Under a small process limit and a medium one (a test each), each shape in each body form is
// written and then reads back equal, from memory and from its file, or the writer refuses it
// with nothing written: the stream holds what it held, and no file is left. Both happen at
// these sizes, under either limit.
class UnderAnyLimitTest : public WrittenModelsReadBackTest, public ::testing::WithParamInterface<std::int64_t> {};

TEST_P(UnderAnyLimitTest, WhatIsWrittenReadsBack)
{
    const zvtest::TTempFolder folder;
    int written = 0, refused = 0;
    const std::int64_t limit = GetParam();
    for (const auto& [name, model, showable] : ShapesFor(limit)) {
        const std::string content = ContentOf(*model, *model);
        for (const TForm& form : EveryForm) {
            SCOPED_TRACE(name + ", " + form.Name + ", limit " + std::to_string(limit));
            const TProcessLimit processLimit(limit);
            TZorvaneZ3DExporter writer;
            writer.SetFormat(form.Format);
            writer.SetOptions(form.Options);
            fmx::TMemoryStream stream;
            stream.WriteBuffer(Before.data(), static_cast<std::int64_t>(Before.size()));
            const std::string path = folder / "written.z3d";
            try {
                writer.SaveToStream(model.get(), stream);
            } catch (const EZorvaneZ3DExportError&) {
                ++refused;
                EXPECT_EQ(stream.Bytes(), Before);
                EXPECT_THROW(writer.SaveToFile(model.get(), path), EZorvaneZ3DExportError);
                EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
                continue;
            }
            ++written;
            fmx::TMemoryStream file;
            stream.SetPosition(static_cast<std::int64_t>(Before.size()));
            file.CopyFrom(stream, stream.Size() - static_cast<std::int64_t>(Before.size()));
            {
                TModelDefShare read;
                ASSERT_NO_THROW(read = Read(file));
                EXPECT_EQ(ContentOf(*read, *model), content);
            }
            {
                fmx::TFileStream out(path, fmx::TFileMode::Create);
                out.WriteBuffer(file.Memory(), file.Size());
            }
            TModelDefShare read;
            ASSERT_NO_THROW(read = TZorvaneLoaderZ3D::Instance().LoadModelDefFromFile(nullptr, path));
            EXPECT_EQ(ContentOf(*read, *model), content);
            std::filesystem::remove(path);
        }
    }
    EXPECT_GT(written, 0);
    EXPECT_GT(refused, 0);
}

INSTANTIATE_TEST_SUITE_P(Limits, UnderAnyLimitTest, ::testing::ValuesIn(Limits),
                         [](const ::testing::TestParamInfo<std::int64_t>& AInfo) {
                             return std::to_string(AInfo.param / MiB) + "MiB";
                         });

// The same as a package's model asset: a package saved under the limit either reads its model
// back under it, or its save is refused and the stream keeps what it held.
TEST_F(WrittenModelsReadBackTest, UnderAnyLimitAPackageReadsBackWhatItSaved)
{
    int written = 0, refused = 0;
    for (const std::int64_t limit : Limits)
        for (const auto& [name, model, showable] : ShapesFor(limit)) {
            SCOPED_TRACE(name + ", limit " + std::to_string(limit));
            const std::string content = ContentOf(*model, *model);
            fmx::TObjectPtr<TZorvaneAssetsManager> manager(fmx::Create<TZorvaneAssetsManager>(nullptr));
            TZorvaneAssetsPackage* package = manager->AddEmptyPackage("written");
            {
                fmx::TMemoryStream file;
                Write(*model, TZorvaneZ3DFormat::JSONFormat, {TZorvaneZ3DOption::Zipped}, file);
                ASSERT_NE(package->GetAssetFromStream(0, "model.z3d", &file), nullptr);
            }
            const TProcessLimit processLimit(limit);
            fmx::TMemoryStream packageBytes;
            packageBytes.WriteBuffer(Before.data(), static_cast<std::int64_t>(Before.size()));
            try {
                package->SaveToStream(&packageBytes);
            } catch (const EZorvaneZ3DExportError&) {
                ++refused;
                EXPECT_EQ(packageBytes.Bytes(), Before);
                continue;
            }
            ++written;
            fmx::TMemoryStream saved;
            packageBytes.SetPosition(static_cast<std::int64_t>(Before.size()));
            saved.CopyFrom(packageBytes, packageBytes.Size() - static_cast<std::int64_t>(Before.size()));
            saved.SetPosition(0);
            fmx::TObjectPtr<TZorvaneAssetsManager> readManager(fmx::Create<TZorvaneAssetsManager>(nullptr));
            TZorvaneAssetsPackage* read = readManager->AddEmptyPackage("read");
            ASSERT_NO_THROW(read->LoadFromStream(&saved));
            auto* asset = dynamic_cast<TZorvaneModelAsset*>(read->FindAsset("model.z3d", true));
            ASSERT_NE(asset, nullptr);
            ASSERT_NE(asset->Model(), nullptr);
            EXPECT_EQ(ContentOf(*asset->Model(), *model), content);
        }
    EXPECT_GT(written, 0);
    EXPECT_GT(refused, 0);
}

// The same as a form's model component: under the limit the component either stores bytes its
// form reads back under it, or keeps the bytes it had. Its one form, zipped BSON, counts more
// than the limit for the shapes sized for it; those sized for half of it are stored.
TEST_F(WrittenModelsReadBackTest, UnderAnyLimitAFormReadsBackItsModelComponent)
{
    const zvtest::TTempFolder folder;
    int written = 0, refused = 0;
    for (const std::int64_t limit : Limits)
        for (const std::int64_t sizedFor : {limit / 2, limit})
            for (const auto& [name, model, showable] : ShapesFor(sizedFor)) {
                // Emptying a component of thousands of nodes takes long in the sanitized build:
                // under the medium limit, the one-mesh shapes.
                if (!showable || (limit > Limits[0] && model->Children()->size() > 1))
                    continue;
                SCOPED_TRACE(name + ", sized for " + std::to_string(sizedFor) + ", limit " + std::to_string(limit));
                const std::string content = ContentOf(*model, *model);
                const auto form = FormShowing(*model, folder / "shown.z3d");
                TZorvaneModel& shown = ShownIn(*form);
                ASSERT_NE(shown.BinaryData(), nullptr);
                const std::vector<std::uint8_t> kept = shown.BinaryData()->Bytes();
                const TProcessLimit processLimit(limit);
                try {
                    shown.UpdateBinaryData();
                } catch (const EZorvaneZ3DExportError&) {
                    ++refused;
                    EXPECT_EQ(shown.BinaryData()->Bytes(), kept);
                    continue;
                }
                ++written;
                std::string read;
                ASSERT_NO_THROW(read = ReadBackShown(*form, *model));
                EXPECT_EQ(read, content);
            }
    EXPECT_GT(written, 0);
    EXPECT_GT(refused, 0);
}

// The zipped body forms, in which a budget of the stored bytes alone refused these shapes:
// indented and compact JSON and BSON, at the fastest, the default (as a form keeps a model) and
// the best level. Their plain forms count against 64 times their bytes and always read
// (bench_formats_readback measures every form). Each shape is a test of its own in JSON and one
// in BSON, which the test shards share out (all of them took minutes of the sanitized build on
// a busy machine).
namespace {

const TForm ZippedForms[] = {
    {"zipped JSON", TZorvaneZ3DFormat::JSONFormat, {TZorvaneZ3DOption::Beautified, TZorvaneZ3DOption::Zipped}},
    {"zipped compact JSON, best",
     TZorvaneZ3DFormat::JSONFormat,
     {TZorvaneZ3DOption::Zipped, TZorvaneZ3DOption::MaxCompression}},
    {"zipped BSON, fastest",
     TZorvaneZ3DFormat::BSONFormat,
     {TZorvaneZ3DOption::Zipped, TZorvaneZ3DOption::FastestCompression}},
    {"zipped BSON, as a form keeps a model", TZorvaneZ3DFormat::BSONFormat, {TZorvaneZ3DOption::Zipped}},
};

} // namespace

class EveryZippedBodyFormReadsTest
    : public WrittenModelsReadBackTest,
      public ::testing::WithParamInterface<std::tuple<const TShape*, TZorvaneZ3DFormat>> {};

TEST_P(EveryZippedBodyFormReadsTest, OfTheShape)
{
    const auto [shape, format] = GetParam();
    const auto model = shape->Make();
    const std::string content = ContentOf(*model, *model);
    for (const TForm& form : ZippedForms) {
        if (form.Format != format)
            continue;
        SCOPED_TRACE(std::string(shape->Name) + ", " + form.Name);
        fmx::TMemoryStream file;
        Write(*model, form.Format, form.Options, file);
        TModelDefShare read;
        ASSERT_NO_THROW(read = Read(file));
        EXPECT_EQ(ContentOf(*read, *model), content);
    }
}

INSTANTIATE_TEST_SUITE_P(ShapesAndFormats, EveryZippedBodyFormReadsTest,
                         ::testing::Combine(::testing::ValuesIn(RowsOf(Shapes)),
                                            ::testing::Values(TZorvaneZ3DFormat::JSONFormat,
                                                              TZorvaneZ3DFormat::BSONFormat)),
                         [](const ::testing::TestParamInfo<std::tuple<const TShape*, TZorvaneZ3DFormat>>& AInfo) {
                             return TestNameOf(std::get<0>(AInfo.param)->Name) +
                                    (std::get<1>(AInfo.param) == TZorvaneZ3DFormat::BSONFormat ? "_BSON" : "_JSON");
                         });

// The constant mesh, whose compact JSON counts the most for each of its bytes, read in that form
// zipped at the best level.
TEST_F(WrittenModelsReadBackTest, AConstantMeshReadsFromItsBestZippedCompactJSON)
{
    using enum TZorvaneZ3DOption;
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
// a form's model once refused (a test a shape).
namespace {

const TShape KeptShapes[] = {
    {"20,000 empty meshes", [] { return EmptyNodes(20000, true); }},
    {"5,000 boxes", [] { return Boxes(5000); }},
};

} // namespace

class AFormKeepsItsModelComponentTest : public WrittenModelsReadBackTest,
                                        public ::testing::WithParamInterface<const TShape*> {};

TEST_P(AFormKeepsItsModelComponentTest, OfTheShape)
{
    const zvtest::TTempFolder folder;
    const auto def = GetParam()->Make();
    const auto form = FormShowing(*def, folder / "shown.z3d");
    ASSERT_NE(ShownIn(*form).Def(), nullptr);
    std::string read;
    ASSERT_NO_THROW(read = ReadBackShown(*form, *def));
    EXPECT_EQ(read, ContentOf(*def, *def));
}

INSTANTIATE_TEST_SUITE_P(Shapes, AFormKeepsItsModelComponentTest, ::testing::ValuesIn(RowsOf(KeptShapes)),
                         TNamedAfterTheRow());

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
    EXPECT_EQ(error, "cannot write the model: its reader would refuse it: inflate failed: more than 1000 bytes");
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

// Reading what the engine writes counts at most the writer's bound: MostCountedPerBodyByte for
// each byte of the body (before it is zipped) beyond MostCountedBesides, for the shapes that
// cost the most for each byte and compress best, from one node to thousands, in every body
// form, read as a file's reader reads it (copying the body) and in place (as a model
// component's bytes are). The writer skips its read-back where twice that bound has room. Each
// shape is a test of its own, which the test shards share out.
namespace {

struct TBoundShape {
    const char* Name;
    std::unique_ptr<TModelDef> (*Make)();
};

const TBoundShape BoundShapes[] = {
    {"empty model", [] { return std::make_unique<TModelDef>(); }},
    {"one group node", [] { return EmptyNodes(1, true); }},
    {"group nodes", [] { return EmptyNodes(3000, true); }},
    {"plain nodes", [] { return EmptyNodes(6000, false); }},
    {"one box", [] { return Boxes(1); }},
    {"boxes", [] { return Boxes(300); }},
    {"constant mesh", [] { return zvtest::Mesh(15000, false, zvtest::TMeshValues::Constant); }},
    {"zero mesh", [] { return zvtest::Mesh(15000, false, zvtest::TMeshValues::Zero); }},
    {"zero mesh with texture coordinates", [] { return zvtest::Mesh(15000, true, zvtest::TMeshValues::Zero); }},
    {"noisy mesh", [] { return zvtest::Mesh(15000, true, zvtest::TMeshValues::Noisy); }},
    {"mesh of nothing but zeros", [] { return zvtest::Mesh(15000, true, zvtest::TMeshValues::Nothing); }},
};

} // namespace

class ReadingWhatIsWrittenTest : public WrittenModelsReadBackTest,
                                 public ::testing::WithParamInterface<const TBoundShape*> {};

TEST_P(ReadingWhatIsWrittenTest, CountsWithinTheWritersBound)
{
    const TBoundShape& shape = *GetParam();
    const auto model = shape.Make();
    const TProcessLimit none(INT64_MAX);
    double most = 0;
    for (const TForm& form : EveryForm) {
        SCOPED_TRACE(std::string(shape.Name) + ", " + form.Name);
        fmx::TMemoryStream file, plain;
        Write(*model, form.Format, form.Options, file);
        TZorvaneZ3DOptions unzipped = form.Options;
        unzipped.Exclude(TZorvaneZ3DOption::Zipped);
        Write(*model, form.Format, unzipped, plain);
        const std::int64_t body = plain.Size() - TZorvaneZ3DHeader::Size;
        for (const bool inPlace : {false, true}) {
            const TReadBudget around(INT64_MAX / 2);
            file.SetPosition(0);
            if (inPlace) {
                TZorvaneLoaderZ3D::Instance().CheckReadable(file);
            } else {
                TZorvaneByteStream copied(file.Memory(), file.Size());
                TZorvaneLoaderZ3D::Instance().CheckReadable(copied);
            }
            EXPECT_LE(around.Peak(),
                      TZorvaneZ3DExporter::MostCountedPerBodyByte * body + TZorvaneZ3DExporter::MostCountedBesides)
                << (inPlace ? "in place" : "as a file's") << ", body " << body;
            if (body > 500000)
                most = std::max(most, static_cast<double>(around.Peak()) / static_cast<double>(body));
        }
    }
    // The large bodies' most for each byte (the compact JSON of a mesh of nothing but zeros,
    // some 9.9); the shapes that cost the most for each byte are EveryKindOfTokenTest's.
    if (most > 0)
        RecordProperty("most_counted_per_body_byte", std::to_string(most));
}

INSTANTIATE_TEST_SUITE_P(Shapes, ReadingWhatIsWrittenTest, ::testing::ValuesIn(RowsOf(BoundShapes)),
                         TNamedAfterTheRow());

namespace {

// What reading AFile from its start counts at its peak, under no limit, AFile read as a file's
// reader reads it (its body copied) or in place.
std::int64_t CountedReading(fmx::TMemoryStream& AFile, bool AInPlace);

// The derived cost of the kind of token named AKind, for each byte of its text.
double DerivedCostOf(std::string_view AKind)
{
    for (const TReadCostOfKind& kind : ReadCosts)
        if (kind.Kind == AKind)
            return static_cast<double>(ScaledCount(kind)) / static_cast<double>(kind.TextBytes * ReadCost::TreeBase);
    ADD_FAILURE() << "no kind of token " << AKind;
    return 0;
}

// Every kind of definition a model holds, at its defaults (the shortest text its class writes),
// ACopies times: plain, group and empty mesh nodes, a mesh with a material and an instance, a
// material with a texture, a shader, an extension and a behaviour it refers to, a light, a
// camera, an armature of two joints with a skinned controller, an animation with a stage and an
// interpolator.
std::unique_ptr<TModelDef> EveryKindOfDefinition(std::int32_t ACopies)
{
    auto model = std::make_unique<TModelDef>();
    for (std::int32_t i = 0; i < ACopies; ++i) {
        const std::string n = std::to_string(i);
        TMaterialBehaviourDef* behaviour = model->AddNewMaterialBehaviour();
        auto* material = new TMaterialDef(model.get(), "S" + n);
        material->AddMaterialBehaviourRef("b", behaviour);
        material->AddTexture(TColorChannelDef::Diffuse, nullptr, false);
        material->AddShader("h" + n, TContextShaderKindEx::VertexShader, "");
        material->AddExtension("e" + n);
        auto* mesh = new TMeshDef(model.get());
        mesh->SetId("M" + n);
        mesh->SetMaterialReference(material);
        mesh->Instances().push_back(std::make_unique<TMeshInstanceDef>(mesh));
        model->AddMesh(mesh);
        auto* node = new TTransformDef(model.get());
        node->SetId("T" + n);
        model->AddChild(node);
        auto* group = new TGroupDef(model.get());
        group->SetId("G" + n);
        model->AddChild(group);
        auto* empty = new TMeshDef(model.get());
        empty->SetId("E" + n);
        model->AddMesh(empty);
        (new TLightDef(model.get()))->SetId("L" + n);
        (new TCameraDef(node))->SetId("C" + n);

        auto* armature = new TArmatureDef(model.get());
        armature->SetId("A" + n);
        auto hip = std::make_unique<TJointDef>(armature);
        hip->SetId("H" + n);
        TJointDef* hipJoint = hip.get();
        armature->SetRoot(std::move(hip));
        auto knee = std::make_unique<TJointDef>(armature);
        knee->SetId("K" + n);
        knee->SetParent(hipJoint);
        TJointDef* kneeJoint = hipJoint->AddJoint(std::move(knee));
        model->AddArmature(armature);
        auto controller = std::make_unique<TControllerDef>(mesh);
        controller->SetId("R" + n);
        controller->SetSkin(std::make_unique<TSkinDef>(controller.get()));
        controller->Skin()->SetId("N" + n);
        controller->Skin()->LinkJoint(kneeJoint);
        armature->AddController(model->AddController(std::move(controller)));

        TAnimationDef* animation = model->AddEmptyAnimation("W" + n);
        auto stage = std::make_unique<TAnimationStageDef>(animation);
        stage->SetId("P" + n);
        stage->SetReference(kneeJoint);
        auto interpolator = std::make_unique<TPoint3DInterpolatorDef>(stage.get());
        interpolator->SetId("I" + n);
        stage->AddInterpolator(std::move(interpolator));
        animation->AddStage(std::move(stage));
    }
    return model;
}

} // namespace

// Reading counts for each kind of token the writer writes at most what the reader's charges
// give its costliest shape (ReadCosts): every kind is written at that shape, in bulk, in
// compact JSON and in BSON, read as a file's reader reads it and in place, and counts within its
// derived cost for each byte of the body; the costliest, a vertex-index map of empty lists,
// comes within a third of the bound, which every kind of definition stays far below. Each shape
// is a test of its own, which the test shards share out.
namespace {

struct TTokenShape {
    const char* Name;
    std::unique_ptr<TModelDef> (*Make)();
    TZorvaneZ3DFormat Format;
    std::vector<std::string_view> Kinds;
    // The shape that costs the most for each byte: it comes within a third of the bound.
    bool Costliest = false;
};

const std::vector<TTokenShape>& TokenShapes()
{
    using J = TZorvaneZ3DFormat;
    static const std::vector<TTokenShape> shapes{
        {"a mesh of nothing but zeros",
         [] { return zvtest::Mesh(100000, true, zvtest::TMeshValues::Nothing); },
         J::JSONFormat,
         {"a value, parsed", "a number of a vertex array"}},
        {"a mesh of nothing but zeros",
         [] { return zvtest::Mesh(100000, true, zvtest::TMeshValues::Nothing); },
         J::BSONFormat,
         {"a value, parsed (BSON)", "a number of a vertex array (BSON)"}},
        {"vertex-index maps of empty lists",
         [] { return zvtest::VertexMapMeshes(100, 1000, 0); },
         J::JSONFormat,
         {"an empty array or object as a value, parsed", "an entry of a vertex-index map"},
         true},
        {"vertex-index maps of empty lists",
         [] { return zvtest::VertexMapMeshes(100, 1000, 0); },
         J::BSONFormat,
         {"an entry of a vertex-index map (BSON)"}},
        {"vertex-index maps of one index",
         [] { return zvtest::VertexMapMeshes(100, 1000, 1); },
         J::JSONFormat,
         {"an entry of a vertex-index map with an index"}},
        {"vertex-index maps of one index",
         [] { return zvtest::VertexMapMeshes(100, 1000, 1); },
         J::BSONFormat,
         {"an entry of a vertex-index map with an index (BSON)"}},
        {"properties of the number 0",
         [] { return zvtest::PropertyNodes(400, 62, fmx::TValue::From(std::int32_t(0))); },
         J::JSONFormat,
         {"a pair whose name is a string", "a property"}},
        {"properties of empty text",
         [] { return zvtest::PropertyNodes(400, 62, fmx::TValue::From(std::string())); },
         J::JSONFormat,
         {"a string, parsed", "a property"}},
        {"properties of true",
         [] { return zvtest::PropertyNodes(400, 62, fmx::TValue::From(true)); },
         J::BSONFormat,
         {"a property (BSON)"}},
    };
    return shapes;
}

} // namespace

class EveryKindOfTokenTest : public WrittenModelsReadBackTest,
                             public ::testing::WithParamInterface<const TTokenShape*> {};

TEST_P(EveryKindOfTokenTest, CountsWithinItsDerivedCost)
{
    const TTokenShape& shape = *GetParam();
    const TProcessLimit none(INT64_MAX);
    double derived = 0;
    for (const std::string_view kind : shape.Kinds)
        derived = std::max(derived, DerivedCostOf(kind));
    fmx::TMemoryStream file;
    Write(*shape.Make(), shape.Format, {}, file);
    const std::int64_t body = file.Size() - TZorvaneZ3DHeader::Size;
    double costliest = 0;
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(std::string(shape.Name) +
                     (shape.Format == TZorvaneZ3DFormat::BSONFormat ? ", BSON" : ", compact JSON") +
                     (inPlace ? ", in place" : ", as a file's"));
        const std::int64_t counted = CountedReading(file, inPlace);
        EXPECT_LE(static_cast<double>(counted),
                  derived * static_cast<double>(body) + TZorvaneZ3DExporter::MostCountedBesides)
            << "body " << body << ", counted " << counted;
        costliest = std::max(costliest, static_cast<double>(counted) / static_cast<double>(body));
    }
    if (shape.Costliest) {
        EXPECT_LE(TZorvaneZ3DExporter::MostCountedPerBodyByte, 1.5 * costliest) << costliest;
    }
    RecordProperty("counted_per_body_byte", std::to_string(costliest));
}

INSTANTIATE_TEST_SUITE_P(Shapes, EveryKindOfTokenTest, ::testing::ValuesIn(RowsOf(TokenShapes())),
                         [](const ::testing::TestParamInfo<const TTokenShape*>& AInfo) {
                             return TestNameOf(AInfo.param->Name) +
                                    (AInfo.param->Format == TZorvaneZ3DFormat::BSONFormat ? "BSON" : "JSON");
                         });

// Each kind of token the reader charges for is written by one of the shapes above.
TEST_F(WrittenModelsReadBackTest, EveryKindOfTokenIsWrittenByAShape)
{
    std::set<std::string_view> written;
    for (const TTokenShape& shape : TokenShapes())
        written.insert(shape.Kinds.begin(), shape.Kinds.end());
    for (const TReadCostOfKind& kind : ReadCosts)
        EXPECT_TRUE(written.contains(kind.Kind)) << "no shape writes " << kind.Kind;
}

// Every kind of definition, in every body form, counts far below the costliest kind of token: a
// test for the plain forms, one for the zipped JSON forms and one for the zipped BSON forms (the
// model of every definition is made once a test).
namespace {

struct TFormGroup {
    const char* Name;
    bool Zipped;
    TZorvaneZ3DFormat Format;
};

} // namespace

class EveryKindOfDefinitionTest : public WrittenModelsReadBackTest, public ::testing::WithParamInterface<TFormGroup> {};

TEST_P(EveryKindOfDefinitionTest, CountsFarBelowTheCostliestToken)
{
    const TFormGroup& group = GetParam();
    const TProcessLimit none(INT64_MAX);
    const auto definitions = EveryKindOfDefinition(2000);
    int forms = 0;
    for (const TForm& form : EveryForm) {
        const bool zipped = form.Options.Contains(TZorvaneZ3DOption::Zipped);
        if (zipped != group.Zipped || (zipped && form.Format != group.Format))
            continue;
        ++forms;
        SCOPED_TRACE(std::string("every kind of definition, ") + form.Name);
        fmx::TMemoryStream file, plain;
        Write(*definitions, form.Format, form.Options, file);
        TZorvaneZ3DOptions unzipped = form.Options;
        unzipped.Exclude(TZorvaneZ3DOption::Zipped);
        Write(*definitions, form.Format, unzipped, plain);
        const std::int64_t body = plain.Size() - TZorvaneZ3DHeader::Size;
        const std::int64_t counted = CountedReading(file, false);
        EXPECT_LE(counted, TZorvaneZ3DExporter::MostCountedPerBodyByte / 4 * body) << "body " << body;
    }
    EXPECT_EQ(forms, 3);
}

INSTANTIATE_TEST_SUITE_P(Forms, EveryKindOfDefinitionTest,
                         ::testing::Values(TFormGroup{"Plain", false, TZorvaneZ3DFormat::JSONFormat},
                                           TFormGroup{"ZippedJSON", true, TZorvaneZ3DFormat::JSONFormat},
                                           TFormGroup{"ZippedBSON", true, TZorvaneZ3DFormat::BSONFormat}),
                         [](const ::testing::TestParamInfo<TFormGroup>& AInfo) { return AInfo.param.Name; });

// The writer reads back what it writes only near the limit: where twice its bound for the body
// does not fit in the process's limit (one byte short), it reads back and the read passes (or,
// far short, refuses as its reader would); where it fits (and under the default limit), it
// writes without reading back, and what it wrote reads back under that limit.
TEST_F(WrittenModelsReadBackTest, TheWriterReadsBackOnlyNearTheLimit)
{
    const auto model = Boxes(40);
    const std::string content = ContentOf(*model, *model);
    for (const TForm& form : EveryForm) {
        SCOPED_TRACE(form.Name);
        TZorvaneZ3DOptions unzipped = form.Options;
        unzipped.Exclude(TZorvaneZ3DOption::Zipped);
        fmx::TMemoryStream plain;
        Write(*model, form.Format, unzipped, plain);
        const std::int64_t bound =
            TZorvaneZ3DExporter::MostCountedPerBodyByte * (plain.Size() - TZorvaneZ3DHeader::Size) +
            TZorvaneZ3DExporter::MostCountedBesides;
        const struct {
            std::int64_t Limit;
            bool ReadBack;
            bool Refused;
        } cases[] = {
            {TReadBudget::DefaultProcessLimit(), false, false},
            {2 * bound, false, false},
            {2 * bound - 1, true, false},
            {bound / 4, true, false},
            {100000, true, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE("limit " + std::to_string(c.Limit));
            const TProcessLimit limit(c.Limit);
            TZorvaneZ3DExporter writer;
            writer.SetFormat(form.Format);
            writer.SetOptions(form.Options);
            fmx::TMemoryStream file;
            if (c.Refused) {
                EXPECT_THROW(writer.SaveToStream(model.get(), file), EZorvaneZ3DExportError);
                EXPECT_EQ(file.Size(), 0);
            } else {
                ASSERT_NO_THROW(writer.SaveToStream(model.get(), file));
                TModelDefShare read;
                ASSERT_NO_THROW(read = Read(file));
                EXPECT_EQ(ContentOf(*read, *model), content);
            }
            EXPECT_EQ(writer.LastSaveReadBack(), c.ReadBack);
        }
    }
}

namespace {

// What reading AFile from its start counts at its peak, under no limit, AFile read as a file's
// reader reads it (its body copied) or in place.
std::int64_t CountedReading(fmx::TMemoryStream& AFile, bool AInPlace)
{
    const TProcessLimit none(INT64_MAX);
    const TReadBudget around(INT64_MAX / 2);
    AFile.SetPosition(0);
    if (AInPlace) {
        TZorvaneLoaderZ3D::Instance().CheckReadable(AFile);
    } else {
        TZorvaneByteStream copied(AFile.Memory(), AFile.Size());
        TZorvaneLoaderZ3D::Instance().CheckReadable(copied);
    }
    return around.Peak();
}

// Writes AModel to APath as indented JSON text, which a package reads, and answers a process
// limit under which the package reads it but does not keep it (as compact JSON, whose read
// counts more, with the entry's bytes besides).
std::int64_t WriteModelAPackageRefuses(TModelDef& AModel, const std::string& APath)
{
    TZorvaneZ3DExporter::SaveModelDefToFile(&AModel, APath, TZorvaneZ3DFormat::JSONFormat,
                                            {TZorvaneZ3DOption::Beautified});
    fmx::TMemoryStream indented, compact;
    Write(AModel, TZorvaneZ3DFormat::JSONFormat, {TZorvaneZ3DOption::Beautified}, indented);
    Write(AModel, TZorvaneZ3DFormat::JSONFormat, {}, compact);
    const std::int64_t importing = CountedReading(indented, false);
    const std::int64_t keeping = CountedReading(compact, true) + compact.Size();
    EXPECT_GT(keeping, importing + importing / 10);
    return (importing + keeping) / 2;
}

std::vector<std::uint8_t> FileBytes(const std::string& APath)
{
    fmx::TFileStream file(APath, fmx::TFileMode::OpenRead);
    fmx::TMemoryStream bytes;
    bytes.CopyFrom(file, file.Size());
    return bytes.Bytes();
}

// The groups of a package and the assets in them, by name.
std::vector<std::string> Listing(TZorvaneAssetsPackage& APackage)
{
    std::vector<std::string> listing;
    for (int i = 0; i < APackage.Groups()->Count(); ++i) {
        TZorvaneAssetsGroup* group = APackage.Groups()->Groups(i);
        listing.push_back(group->DisplayName());
        for (const auto& [id, asset] : group->Assets())
            listing.push_back("  " + asset->Filename());
    }
    return listing;
}

} // namespace

// A package on a file takes a model file its reader reads and its writer refuses (the package
// keeps the model as compact JSON, which counts more than the indented text it was read from):
// the refusal leaves the package as it was, on disk and in memory, whether it was new or held
// a model already, and read from its file it lists what it listed.
TEST_F(WrittenModelsReadBackTest, AModelTheWriterRefusesLeavesThePackageAsItWas)
{
    const zvtest::TTempFolder folder;
    const auto refused = EmptyNodes(3000, true);
    const std::string source = folder / "refused.z3d";
    const std::int64_t between = WriteModelAPackageRefuses(*refused, source);
    ASSERT_FALSE(HasFailure());

    for (const bool holding : {false, true}) {
        SCOPED_TRACE(holding ? "a package holding a model" : "a new package");
        const std::string path = folder / (holding ? "holding.pkg" : "new.pkg");
        fmx::TObjectPtr<TZorvaneAssetsManager> manager(fmx::Create<TZorvaneAssetsManager>(nullptr));
        TZorvaneAssetsPackage* package = manager->AddEmptyPackage("pkg");
        package->SetFilename(path);
        if (holding) {
            const auto kept = Boxes(2);
            TZorvaneZ3DExporter::SaveModelDefToFile(kept.get(), folder / "kept.z3d", TZorvaneZ3DFormat::JSONFormat, {});
            ASSERT_NE(package->AddAssetFromFile(folder / "kept.z3d"), nullptr);
            package->SaveToFile(package->Filename());
        }
        ASSERT_TRUE(std::filesystem::exists(path));
        const std::vector<std::uint8_t> bytes = FileBytes(path);
        const std::vector<std::string> listing = Listing(*package);
        {
            const TProcessLimit limit(between);
            const std::string error =
                zvtest::Raised<EZorvaneZ3DExportError>([&] { package->AddAssetFromFile(source); });
            EXPECT_TRUE(error.starts_with("cannot write the model: its reader would refuse it: ")) << error;
        }
        EXPECT_EQ(Listing(*package), listing);
        EXPECT_EQ(package->FindAsset("refused.z3d", false), nullptr);
        EXPECT_EQ(FileBytes(path), bytes);
        fmx::TObjectPtr<TZorvaneAssetsManager> readManager(fmx::Create<TZorvaneAssetsManager>(nullptr));
        TZorvaneAssetsPackage* read = readManager->AddEmptyPackage("pkg");
        read->LoadFromFile(path);
        EXPECT_EQ(Listing(*read), listing);
        if (holding) {
            auto* kept = dynamic_cast<TZorvaneModelAsset*>(read->FindAsset("kept.z3d", false));
            ASSERT_NE(kept, nullptr);
            EXPECT_NE(kept->Model(), nullptr);
        }
    }
}

namespace {

// A model that is itself a mesh of one vertex and ACount indices, all 0: in BSON each index is
// a double of 8 bytes named by its position, more than the indented text gives it.
std::unique_ptr<TModelDef> ZeroIndexModel(std::int32_t ACount)
{
    auto model = std::make_unique<TModelDef>();
    fmx::TVertexBuffer vertex(fmx::TVertexFormats{fmx::TVertexFormat::Vertex}, 1);
    model->SetVertexFormat(vertex.Format());
    model->SetVertices(&vertex);
    const std::vector<std::uint32_t> indices(static_cast<std::size_t>(ACount), 0);
    model->AddIndices(indices, 0, ACount, 0);
    return model;
}

} // namespace

// A model component shows a model read from its source whose bytes its writer refuses (it
// keeps them as zipped BSON, which counts more than the indented text it was read from): it
// keeps no bytes, says why, and its form is not written without the model: writing it raises
// what the log says.
TEST_F(WrittenModelsReadBackTest, AFormWhoseModelComponentCouldNotStoreItsModelIsNotWritten)
{
    const zvtest::TTempFolder folder;
    const auto model = ZeroIndexModel(300000);
    const std::string source = folder / "shown.z3d";
    TZorvaneZ3DExporter::SaveModelDefToFile(model.get(), source, TZorvaneZ3DFormat::JSONFormat,
                                            {TZorvaneZ3DOption::Beautified});
    fmx::TMemoryStream indented, kept;
    Write(*model, TZorvaneZ3DFormat::JSONFormat, {TZorvaneZ3DOption::Beautified}, indented);
    Write(*model, TZorvaneZ3DFormat::BSONFormat, {TZorvaneZ3DOption::Zipped}, kept);
    const std::int64_t loading = CountedReading(indented, false);
    const std::int64_t keeping = CountedReading(kept, true);
    ASSERT_GT(keeping, loading + loading / 10);

    std::vector<std::string> messages;
    auto previous = fmx::SetMessageBoxHandler([&](const std::string& AText) { messages.push_back(AText); });
    const fmx::TFinally restore([&] { fmx::SetMessageBoxHandler(std::move(previous)); });
    fmx::TObjectPtr<zvtest::TAssetTestForm> form(fmx::Create<zvtest::TAssetTestForm>(nullptr));
    form->SetName("Form");
    auto* shown = fmx::Create<TZorvaneModel>(form.get());
    shown->SetName("Model");
    {
        const TProcessLimit limit((loading + keeping) / 2);
        shown->SetSource(source);
    }
    ASSERT_NE(shown->Def(), nullptr);
    EXPECT_TRUE(shown->BinaryData() == nullptr || shown->BinaryData()->Size() == 0);
    EXPECT_TRUE(shown->StoreError().starts_with("cannot write the model: its reader would refuse it: "))
        << shown->StoreError();
    ASSERT_EQ(messages.size(), 1u);
    const std::string error = zvtest::Raised<fmx::Exception>([&] { fmx::WriteComponentToText(form.get()); });
    EXPECT_EQ(error, messages[0]);
    EXPECT_EQ(error, "Failed to store model data in binary storage: " + shown->StoreError());
    // Stored once the limit lets it, the form is written with its model.
    shown->UpdateBinaryData();
    EXPECT_TRUE(shown->StoreError().empty());
    std::string read;
    ASSERT_NO_THROW(read = ReadBackShown(*form, *model));
    EXPECT_EQ(read, ContentOf(*model, *model));
}

namespace {

// Where a package keeps its bytes: a new file (empty, as naming it leaves it), a file holding
// a small model, that file removed behind the package's back, or memory holding the model.
enum class TPlace { NewFile, File, RemovedFile, Memory };

// A package at its place, and what a write its writer refuses finds there: a model file whose
// model (with a texture of a picture beside it) the package reads but does not keep under
// Limit, a picture file that cannot be decoded, and on a package holding one, the small model
// "kept.z3d".
class TRefusingPackage {
public:
    TRefusingPackage(const zvtest::TTempFolder& AFolder, TPlace APlace)
        : Folder(AFolder), Manager(fmx::Create<TZorvaneAssetsManager>(nullptr))
    {
        Package = Manager->AddEmptyPackage("pkg");
        if (APlace != TPlace::Memory) {
            Path = Folder / "pkg.pkg";
            std::filesystem::remove(Path);
            Package->SetFilename(Path);
        }
        if (APlace != TPlace::NewFile) {
            const auto kept = Boxes(2);
            TZorvaneZ3DExporter::SaveModelDefToFile(kept.get(), Folder / "kept.z3d", TZorvaneZ3DFormat::JSONFormat, {});
            Kept = dynamic_cast<TZorvaneModelAsset*>(Package->AddAssetFromFile(Folder / "kept.z3d"));
            EXPECT_NE(Kept, nullptr);
        }
        if (APlace == TPlace::RemovedFile)
            std::filesystem::remove(Path);
        zvtest::WritePicture(Folder / "wood.png");
        const std::string garbage = "no picture at all";
        fmx::TFileStream broken(Folder / "broken.png", fmx::TFileMode::Create);
        broken.WriteBuffer(garbage.data(), static_cast<std::int64_t>(garbage.size()));
    }

    // The model of "refused.z3d", written as indented text.
    static std::unique_ptr<TModelDef> Refused(const zvtest::TTempFolder& AFolder)
    {
        auto model = EmptyNodes(3000, true);
        auto* skin = new TMaterialDef(model.get(), "Skin");
        static_cast<TMeshDef*>(model->Children()->at(0).get())->SetMaterialReference(skin);
        TAssetPtr<IZorvaneTextureAsset> texture = CreateTextureAsset();
        texture->ImportFromFile(zvtest::WritePicture(AFolder / "wood.png"), {});
        texture->SetIsStandalone(true);
        skin->AddTexture(TColorChannelDef::Diffuse, texture.release(), true);
        return model;
    }

    // The package's bytes: its file's (none without a file) or its archive's.
    std::optional<std::vector<std::uint8_t>> Bytes() const
    {
        if (!Path.empty())
            return std::filesystem::exists(Path) ? std::optional(FileBytes(Path)) : std::nullopt;
        const auto* memory = dynamic_cast<fmx::TMemoryStream*>(Package->Archive()->Stream());
        return memory ? memory->Bytes() : std::vector<std::uint8_t>{};
    }

    // Its groups and assets, and the model each model asset holds.
    std::vector<std::string> State() const
    {
        std::vector<std::string> state = Listing(*Package);
        const std::function<void(TZorvaneAssetsGroupCollection*)> models = [&](TZorvaneAssetsGroupCollection* AGroups) {
            for (int i = 0; i < AGroups->Count(); ++i)
                for (const auto& [id, asset] : AGroups->Groups(i)->Assets()) {
                    if (auto* model = dynamic_cast<TZorvaneModelAsset*>(asset))
                        state.push_back(asset->Filename() + " holds " +
                                        std::to_string(reinterpret_cast<std::uintptr_t>(model->Model())) +
                                        (model->Model() && model->Model()->Asset() == model ? " as its asset" : ""));
                    models(asset->SubGroups());
                }
        };
        models(Package->Groups());
        return state;
    }

    // What a package read from the bytes lists.
    std::vector<std::string> ReadBack(const std::vector<std::uint8_t>& ABytes) const
    {
        fmx::TObjectPtr<TZorvaneAssetsManager> manager(fmx::Create<TZorvaneAssetsManager>(nullptr));
        TZorvaneAssetsPackage* read = manager->AddEmptyPackage("read");
        fmx::TMemoryStream stream;
        stream.WriteBuffer(ABytes.data(), static_cast<std::int64_t>(ABytes.size()));
        stream.SetPosition(0);
        read->LoadFromStream(&stream);
        return Listing(*read);
    }

    const zvtest::TTempFolder& Folder;
    fmx::TObjectPtr<TZorvaneAssetsManager> Manager;
    TZorvaneAssetsPackage* Package = nullptr;
    TZorvaneModelAsset* Kept = nullptr;
    std::string Path;
};

// The kept model grown in memory, as an editor grows it, past what the writer takes under the
// limit.
void Grow(TZorvaneModelAsset& AAsset)
{
    for (std::int32_t i = 0; i < 3000; ++i) {
        auto node = std::make_unique<TMeshDef>(AAsset.Model());
        node->SetId("Grown" + std::to_string(i));
        AAsset.Model()->AppendNewChild(std::move(node));
    }
}

struct TRefusedWrite {
    const char* Name;
    std::vector<TPlace> Places;
    // Run under the limit; raises.
    void (*Write)(TRefusingPackage&);
};

const TRefusedWrite RefusedWrites[] = {
    {"adding a model whose texture it adds first",
     {TPlace::NewFile, TPlace::File, TPlace::RemovedFile, TPlace::Memory},
     [](TRefusingPackage& P) { P.Package->AddAssetFromFile(P.Folder / "refused.z3d"); }},
    {"adding a picture that cannot be decoded",
     {TPlace::NewFile, TPlace::File, TPlace::RemovedFile, TPlace::Memory},
     [](TRefusingPackage& P) { P.Package->AddAssetFromFile(P.Folder / "broken.png"); }},
    {"adding a picture that cannot be decoded below a model",
     {TPlace::File, TPlace::RemovedFile, TPlace::Memory},
     [](TRefusingPackage& P) { P.Kept->AddSubAssetFromFile(P.Folder / "broken.png"); }},
    {"showing a model through the package",
     {TPlace::NewFile, TPlace::File, TPlace::RemovedFile, TPlace::Memory},
     [](TRefusingPackage& P) {
         fmx::TObjectPtr<zvtest::TAssetTestForm> form(fmx::Create<zvtest::TAssetTestForm>(nullptr));
         auto* shown = fmx::Create<TZorvaneModel>(form.get());
         shown->SetAssetsManager(P.Manager.get());
         shown->SetPackageName("pkg");
         shown->SetSource(P.Folder / "refused.z3d");
     }},
    {"setting a model",
     {TPlace::File, TPlace::RemovedFile, TPlace::Memory},
     [](TRefusingPackage& P) {
         auto refused = TRefusingPackage::Refused(P.Folder);
         P.Kept->SetModel(TModelDefShare::Adopt(std::move(refused)));
     }},
    {"writing a grown model again",
     {TPlace::File, TPlace::RemovedFile, TPlace::Memory},
     [](TRefusingPackage& P) { P.Kept->UpdateInArchive(); }},
    {"saving the package with a grown model",
     {TPlace::File, TPlace::RemovedFile},
     [](TRefusingPackage& P) { P.Package->SaveToFile(P.Package->Filename()); }},
    {"saving the package with a grown model to another file",
     {TPlace::File, TPlace::RemovedFile, TPlace::Memory},
     [](TRefusingPackage& P) { P.Package->SaveToFile(P.Folder / "other.pkg"); }},
    {"saving the package with a grown model to a stream",
     {TPlace::File, TPlace::RemovedFile, TPlace::Memory},
     [](TRefusingPackage& P) {
         fmx::TMemoryStream stream;
         stream.WriteBuffer(Before.data(), static_cast<std::int64_t>(Before.size()));
         const fmx::TFinally kept([&] { EXPECT_EQ(stream.Bytes(), Before); });
         P.Package->SaveToStream(&stream);
     }},
};

} // namespace

// Every write into a package that its writer refuses (a model it does not keep, a picture it
// cannot decode), by every route, leaves the package as it was: its file (a new, empty one too)
// or its archive in memory byte for byte, its groups and assets, the model each asset holds,
// and what it reads back as; nothing is written anywhere else.
TEST_F(WrittenModelsReadBackTest, EveryWriteAPackageRefusesLeavesItAsItWas)
{
    const zvtest::TTempFolder folder;
    const auto refused = TRefusingPackage::Refused(folder);
    const std::int64_t between = WriteModelAPackageRefuses(*refused, folder / "refused.z3d");
    ASSERT_FALSE(HasFailure());

    for (const TRefusedWrite& write : RefusedWrites)
        for (const TPlace place : write.Places) {
            static const char* const Places[] = {", a new package file", ", a package file", ", a package file removed",
                                                 ", a package in memory"};
            SCOPED_TRACE(std::string(write.Name) + Places[static_cast<int>(place)]);
            TRefusingPackage package(folder, place);
            if (package.Kept && std::string(write.Name).find("grown") != std::string::npos)
                Grow(*package.Kept);
            const std::optional<std::vector<std::uint8_t>> bytes = package.Bytes();
            const std::vector<std::string> state = package.State();
            ASSERT_EQ(bytes.has_value(), place != TPlace::RemovedFile);
            ASSERT_EQ(bytes && bytes->empty(), place == TPlace::NewFile);
            {
                const TProcessLimit limit(between);
                EXPECT_NE(zvtest::Raised([&] { write.Write(package); }), "(nothing raised)");
            }
            EXPECT_EQ(package.Bytes(), bytes);
            EXPECT_EQ(package.State(), state);
            if (bytes && !bytes->empty()) {
                EXPECT_EQ(package.ReadBack(*bytes), Listing(*package.Package));
            }
            EXPECT_FALSE(std::filesystem::exists(folder / "other.pkg"));
        }
}
