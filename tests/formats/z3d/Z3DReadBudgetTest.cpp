// The memory a Z3D read takes is bounded by the bytes the file stores: zipped bodies that
// inflate into documents of empty children are refused, at the peak of the process, well below
// what they would take, with the budget's own error; no std::bad_alloc leaves the loader; large
// meshes in every body form read well within their budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <ostream>
#include <string>

#include <unistd.h>

#include "ChildProcess.h"
#include "FormatsTestSupport.h"
#include "HostileDocuments.h"
#include "ProcessPeak.h"
#include "Raised.h"
#include "SampleModel.h"
#include "ScopedState.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.ReadBudget.h"
#include "Zorvane.Formats.Startup.h"
#include "Zorvane.Z3D.ByteStream.h"
#include "Zorvane.Z3D.Exporter.h"
#include "Zorvane.Z3D.Loader.h"

using namespace zorvane;

namespace {

TModelDefShare Read(const std::string& AFile)
{
    fmx::TMemoryStream stream;
    stream.WriteBuffer(AFile.data(), static_cast<std::int64_t>(AFile.size()));
    stream.SetPosition(0);
    return TZorvaneLoaderZ3D::Instance().LoadModelDefFromStream(&stream, nullptr, "hostile.z3d");
}

constexpr std::int64_t MiB = 1 << 20;

// A grid of AxA vertices in the default format with a little noise, two triangles a cell, as
// big meshes come.
std::unique_ptr<TModelDef> GridModel(std::int32_t ASide)
{
    auto model = std::make_unique<TModelDef>();
    auto* mesh = new TMeshDef(model.get());
    model->AddMesh(mesh);
    fmx::TVertexBuffer buffer(DefaultMeshVertexFormat, ASide * ASide);
    std::uint32_t seed = 7;
    const auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f * 0.02f - 0.01f;
    };
    for (std::int32_t y = 0; y < ASide; ++y)
        for (std::int32_t x = 0; x < ASide; ++x) {
            const std::int32_t i = y * ASide + x;
            const float u = static_cast<float>(x) / static_cast<float>(ASide - 1);
            const float v = static_cast<float>(y) / static_cast<float>(ASide - 1);
            buffer.SetVertices(i, {u * 10 - 5, noise(), v * 10 - 5});
            buffer.SetNormals(i, fmx::TPoint3D(noise(), 1, noise()).Normalize());
            buffer.SetTexCoord0(i, {u, v});
            buffer.SetColorF(0, i, {u, v, 0.5f, 1});
        }
    mesh->SetVertices(&buffer);
    std::vector<std::uint32_t> indices;
    for (std::int32_t y = 0; y + 1 < ASide; ++y)
        for (std::int32_t x = 0; x + 1 < ASide; ++x) {
            const auto i = static_cast<std::uint32_t>(y * ASide + x), s = static_cast<std::uint32_t>(ASide);
            for (std::uint32_t index : {i, i + 1, i + s, i + 1, i + s + 1, i + s})
                indices.push_back(index);
        }
    mesh->AddIndices(indices, 0, static_cast<std::int32_t>(indices.size()), 0);
    return model;
}

// A body form a writer is set to.
struct TBodyForm {
    const char* Name;
    TZorvaneZ3DFormat Format;
    TZorvaneZ3DOptions Options;
};

std::string Written(TModelDef& AModel, TZorvaneZ3DFormat AFormat, TZorvaneZ3DOptions AOptions)
{
    TZorvaneZ3DExporter writer;
    writer.SetFormat(AFormat);
    writer.SetOptions(AOptions);
    fmx::TMemoryStream stream;
    writer.SaveToStream(&AModel, stream);
    return {reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size())};
}

} // namespace

// A mesh of 10,000 vertices in every body form reads, counting less than half of what its
// stored bytes allow beside the constant part (zipped JSON, its most compressed form, counts
// some 19 bytes a stored byte; zipped BSON, as forms keep models, some 10).
TEST(Z3DReadBudgetTest, BigMeshesReadWithRoomToSpare)
{
    RegisterFormatsLayer();
    const auto model = GridModel(100);
    using enum TZorvaneZ3DOption;
    const TBodyForm rows[] = {
        {"JSON", TZorvaneZ3DFormat::JSONFormat, {}},
        {"zipped JSON", TZorvaneZ3DFormat::JSONFormat, {Zipped}},
        {"BSON", TZorvaneZ3DFormat::BSONFormat, {}},
        {"zipped BSON", TZorvaneZ3DFormat::BSONFormat, {Zipped, MaxCompression}},
    };
    for (const auto& row : rows) {
        const std::string file = Written(*model, row.Format, row.Options);
        // A budget around the read's own counts what the read counts.
        const TReadBudget around(static_cast<std::int64_t>(file.size()));
        const TModelDefShare read = Read(file);
        ASSERT_TRUE(read) << row.Name;
        const auto* mesh = dynamic_cast<const TMeshDef*>(read->Children()->front().get());
        ASSERT_NE(mesh, nullptr) << row.Name;
        EXPECT_EQ(mesh->GetVertexSource()->Length(), 10000) << row.Name;
        EXPECT_LT(around.Peak(), TReadBudget::BytesPerStoredByte / 2 * static_cast<std::int64_t>(file.size()))
            << row.Name << ": " << around.Peak() << " bytes counted for " << file.size() << " stored";
    }
}

// A JSON body counts once however it comes: copied from a file or inflated, the loader's own
// bytes are parsed where they lie, so the read counts what the same text counts read from memory
// (the caller's bytes, which the parser copies once). A second copy of a large model's text
// would otherwise bring its read past the process's limit.
TEST(Z3DReadBudgetTest, AJSONBodyCountsOnceFromAnySource)
{
    RegisterFormatsLayer();
    const auto model = GridModel(100);
    const std::string plain = Written(*model, TZorvaneZ3DFormat::JSONFormat, {TZorvaneZ3DOption::Beautified});
    const std::string zipped =
        Written(*model, TZorvaneZ3DFormat::JSONFormat, {TZorvaneZ3DOption::Beautified, TZorvaneZ3DOption::Zipped});
    const auto folder = std::filesystem::temp_directory_path() / ("zv-budget-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto peakOf = [&](const std::string& AFile, bool AFromFile) {
        std::unique_ptr<fmx::TStream> stream;
        if (AFromFile) {
            const std::string path = (folder / "counted.z3d").string();
            std::ofstream(path, std::ios::binary).write(AFile.data(), static_cast<std::streamsize>(AFile.size()));
            stream = std::make_unique<fmx::TFileStream>(path, fmx::TFileMode::OpenRead);
        } else {
            auto memory = std::make_unique<fmx::TMemoryStream>();
            memory->WriteBuffer(AFile.data(), static_cast<std::int64_t>(AFile.size()));
            memory->SetPosition(0);
            stream = std::move(memory);
        }
        const TReadBudget around(std::int64_t(1) << 40);
        EXPECT_TRUE(TZorvaneLoaderZ3D::Instance().LoadModelDefFromStream(stream.get(), nullptr, "counted.z3d"));
        return around.Peak();
    };
    const std::int64_t fromMemory = peakOf(plain, false);
    const struct {
        const char* Name;
        const std::string& File;
        bool FromFile;
    } rows[] = {
        {"from a file", plain, true}, {"zipped, from memory", zipped, false}, {"zipped, from a file", zipped, true}};
    for (const auto& row : rows)
        EXPECT_EQ(peakOf(row.File, row.FromFile), fromMemory)
            << row.Name << ": the text of " << plain.size() << " bytes counts once";
    std::filesystem::remove_all(folder);
}

// Zipped documents of "{}" children: 1,095 bytes once took 279 MB, 16 KB 4.4 GB, 48 KB ended in
// std::bad_alloc, 1 MB would ask for 280 GB. Each is refused with the budget's error, and the
// process's peak grows by less than what a read of its size may take and half as much again.
// What a read may take is its budget: 64 bytes a stored byte and 25 an inflated one, plus
// 32 MiB, at most the process's limit (which the megabyte's size lowers, to take its measure);
// without the sanitizer a read's peak is its budget within 2 MB. The half is the sanitizer's:
// its shadow, an eighth of every byte, and a redzone around each allocation (a definition's 384
// bytes take 448).
// Each size is read in a process of its own, whose sanitizer keeps no freed block in quarantine:
// a process that read before reuses what it freed then, and its peak hides part of what the read
// takes (the 48 KB size after the 16 KB one rose by 1,067 MiB, on its own by 1,389); the
// quarantine keeps up to 256 MiB of what the read itself frees from reuse, as no other build does.
namespace {

struct TZippedChildren {
    const char* Name;
    std::size_t Stored;
    std::int64_t ProcessLimit;
};

void PrintTo(const TZippedChildren& ARow, std::ostream* AOut)
{
    *AOut << ARow.Name;
}

class Z3DZippedChildrenTest : public testing::TestWithParam<TZippedChildren> {};

} // namespace

TEST_P(Z3DZippedChildrenTest, AreRefusedBelowTheirPeak)
{
    const TZippedChildren& row = GetParam();
    if (const std::string reason = zvtest::TProcessPeak().Unmeasurable(); !reason.empty())
        GTEST_SKIP() << reason;
    // The child hands its figures back through a file named after the parent.
    const auto figures = [&row](pid_t AParent) {
        return std::filesystem::temp_directory_path() /
               ("zv-zipped-children-" + std::to_string(AParent) + "-" + row.Name + ".txt");
    };
    const zvtest::TScopedEnvironment noQuarantine("ASAN_OPTIONS", zvtest::WithSanitizerOption("quarantine_size_mb=0"));
    zvtest::RunInOwnProcess([&] {
        RegisterFormatsLayer();
        std::size_t inflated = 0;
        const std::string file = zvtest::HostileZippedZ3D(row.Stored, &inflated);
        ASSERT_GT(inflated, 500 * file.size());
        if (row.ProcessLimit > 0)
            TReadBudget::SetProcessLimit(row.ProcessLimit);
        const std::int64_t budget =
            TReadBudget::LimitFor(static_cast<std::int64_t>(file.size()), static_cast<std::int64_t>(inflated));
        const zvtest::TProcessPeak peak;
        const std::string refused = zvtest::Raised<EReadBudgetExceeded>([&] { Read(file); });
        const std::int64_t growth = peak.Growth();
        EXPECT_EQ(refused.rfind("damaged model data: reading it takes more than ", 0), 0u) << refused;
        ASSERT_GE(growth, 0) << "cannot measure: VmHWM unreadable";
        EXPECT_LT(growth, budget + budget / 2)
            << file.size() << " bytes inflating to " << inflated << ", a budget of " << budget;
        // Nothing is held after the refusal: the record of the loader at work is cleared.
        EXPECT_EQ(TZorvaneLoader::GetCurrentLoaderThreadInfo().Loader, nullptr);
        std::ofstream(figures(getppid())) << file.size() << ' ' << budget << ' ' << growth;
    });
    std::int64_t stored = 0, budget = 0, growth = 0;
    if (std::ifstream(figures(getpid())) >> stored >> budget >> growth) {
        RecordProperty("budget_" + std::to_string(stored), std::to_string(budget));
        RecordProperty("peak_growth_" + std::to_string(stored), std::to_string(growth));
    }
    std::filesystem::remove(figures(getpid()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Z3DZippedChildrenTest,
                         testing::Values(TZippedChildren{"5KB", std::size_t(5) << 10, 0},
                                         TZippedChildren{"16KB", std::size_t(16) << 10, 0},
                                         TZippedChildren{"48KB", std::size_t(48) << 10, 0},
                                         TZippedChildren{"1MB", std::size_t(1) << 20, 192 * MiB}),
                         [](const testing::TestParamInfo<TZippedChildren>& AInfo) { return AInfo.param.Name; });

// The process's limit caps every read's budget, whatever the file's size: under a small one a
// model that reads at the default is refused with the budget's error, never std::bad_alloc.
// An allocation that fails inside the loader all the same comes out as the loader's error.
TEST(Z3DReadBudgetTest, NoStdBadAllocLeavesTheLoader)
{
    RegisterFormatsLayer();
    const auto model = zvtest::MakeSampleModel();
    TZorvaneZ3DExporter writer;
    writer.SetFormat(TZorvaneZ3DFormat::BSONFormat);
    writer.SetOptions(TZorvaneZ3DOptions{TZorvaneZ3DOption::Zipped});
    fmx::TMemoryStream written;
    writer.SaveToStream(model.get(), written);
    const std::string file(reinterpret_cast<const char*>(written.Memory()), static_cast<std::size_t>(written.Size()));
    ASSERT_TRUE(Read(file));

    const std::int64_t limit = TReadBudget::ProcessLimit();
    TReadBudget::SetProcessLimit(4096);
    const std::string refused = zvtest::Raised<EReadBudgetExceeded>([&] { Read(file); });
    TReadBudget::SetProcessLimit(limit);
    EXPECT_EQ(refused, fmx::Format("damaged model data: reading it takes more than 4096 bytes of memory, the most a "
                                   "file of %d stored bytes may take",
                                   file.size()));

    // A stream (no memory stream: the body is read through it) whose reading runs out of
    // memory halfway through the body.
    class TExhaustedStream : public TZorvaneByteStream {
    public:
        explicit TExhaustedStream(const std::string& ABytes)
            : TZorvaneByteStream(reinterpret_cast<const std::uint8_t*>(ABytes.data()),
                                 static_cast<std::int64_t>(ABytes.size()))
        {
        }
        std::int64_t Read(void* ABuffer, std::int64_t ACount) override
        {
            const std::int64_t position = Seek(0, fmx::TSeekOrigin::Current);
            if (position >= 32)
                throw std::bad_alloc();
            return TZorvaneByteStream::Read(ABuffer, std::min<std::int64_t>(ACount, 32 - position));
        }
    };
    TExhaustedStream exhausted(file);
    EXPECT_EQ(zvtest::Raised<EZorvaneLoaderException>(
                  [&] { TZorvaneLoaderZ3D::Instance().LoadModelDefFromStream(&exhausted, nullptr, "a.z3d"); }),
              "not enough memory to read the model");
    EXPECT_EQ(TZorvaneLoader::GetCurrentLoaderThreadInfo().Loader, nullptr);
}

// The process's limit at its extremes, in every body form: with none (INT64_MAX) a model is
// written and reads back, however its budget's terms add up (zipped ones too, whose inflating
// is bounded by what the limit leaves); at 0 (or less) and 1 the writer refuses it, leaving
// the stream as it was, and the reader refuses the file written before.
TEST(Z3DReadBudgetTest, TheProcessLimitAtItsExtremes)
{
    RegisterFormatsLayer();
    const auto model = GridModel(10);
    using enum TZorvaneZ3DOption;
    const TBodyForm rows[] = {
        {"JSON", TZorvaneZ3DFormat::JSONFormat, {Beautified}},
        {"compact JSON", TZorvaneZ3DFormat::JSONFormat, {}},
        {"zipped JSON", TZorvaneZ3DFormat::JSONFormat, {Zipped}},
        {"BSON", TZorvaneZ3DFormat::BSONFormat, {}},
        {"zipped BSON", TZorvaneZ3DFormat::BSONFormat, {Zipped, FastestCompression}},
    };
    const std::int64_t previous = TReadBudget::ProcessLimit();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TReadBudget::SetProcessLimit(INT64_MAX);
        const std::string file = Written(*model, row.Format, row.Options);
        TModelDefShare read;
        ASSERT_NO_THROW(read = Read(file));
        const auto* mesh = dynamic_cast<const TMeshDef*>(read->Children()->front().get());
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->GetVertexSource()->Length(), 100);
        for (const std::int64_t limit : {INT64_MIN, std::int64_t(-1), std::int64_t(0), std::int64_t(1)}) {
            SCOPED_TRACE(limit);
            TReadBudget::SetProcessLimit(limit);
            EXPECT_EQ(TReadBudget::ProcessLimit(), std::max<std::int64_t>(limit, 0));
            TZorvaneZ3DExporter writer;
            writer.SetFormat(row.Format);
            writer.SetOptions(row.Options);
            fmx::TMemoryStream stream;
            stream.WriteBuffer("kept", 4);
            const std::string error =
                zvtest::Raised<EZorvaneZ3DExportError>([&] { writer.SaveToStream(model.get(), stream); });
            EXPECT_EQ(error.rfind("cannot write the model: its reader would refuse it: damaged model data: ", 0), 0u)
                << error;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 4), "kept");
            EXPECT_EQ(stream.Size(), 4);
            EXPECT_THROW(Read(file), EReadBudgetExceeded);
        }
    }
    TReadBudget::SetProcessLimit(previous);
}
