// Races the thread-sanitized build (scripts/test --tsan) must report on the recording backend,
// which stands in for the driver and reads what a driver reads (a buffer's data, a uniform's
// values, a texture's rows, as far apart as the caller's pitch puts them) in code the sanitizer
// sees: a worker's write of that memory before the hand-over and after it, with nothing that
// orders the two, each in a process of its own. The same hand-overs on the real driver are
// GLESDriverAccessTest's. Other builds have no report to expect: they skip.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "RaceReport.h"
#include "RecordingBackend.h"
#include "UnderTsan.h"

using namespace zorvane;
using zvtest::TRaceOrder;

namespace {

// A hand-over to the backend of memory a worker writes, and the backend's frame that reads it.
struct TRecordingRace {
    const char* Name;
    const char* Frame;
    // Runs the race in the order given, on a backend made for it.
    void (*Race)(TRaceOrder AOrder);
};

void BufferUpload(TRaceOrder AOrder)
{
    zvtest::TRecordingBackend backend;
    auto buffer = BufferObjectClass->Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array, nullptr);
    std::vector<float> vertices(12);
    zvtest::Race(
        AOrder, [&] { vertices.assign(12, 2.0f); },
        [&] { buffer->BindAndPush(vertices.data(), static_cast<std::intptr_t>(vertices.size() * sizeof(float))); });
}

void UniformVectors(TRaceOrder AOrder)
{
    zvtest::TRecordingBackend backend;
    zvtest::TRecordingContext* context = backend.NewContext();
    std::vector<fmx::TVector3D> vectors(2);
    zvtest::Race(
        AOrder,
        [&] {
            vectors.assign(2, fmx::TVector3D{1, 2, 3, 4});
        },
        [&] { context->SetShaderVariable("V", vectors); });
}

void UniformMatrix(TRaceOrder AOrder)
{
    zvtest::TRecordingBackend backend;
    zvtest::TRecordingContext* context = backend.NewContext();
    fmx::TMatrix3D matrix = fmx::TMatrix3D::Identity;
    zvtest::Race(
        AOrder, [&] { matrix.m41 = 7; }, [&] { context->SetShaderVariable("M", matrix, true); });
}

void UniformIntegers(TRaceOrder AOrder)
{
    zvtest::TRecordingBackend backend;
    zvtest::TRecordingContext* context = backend.NewContext();
    std::vector<std::int32_t> integers(2);
    zvtest::Race(
        AOrder, [&] { integers[1] = 5; }, [&] { context->SetShaderVariableInt("IA", integers); });
}

// A 2 x 2 texture's rows of 8 bytes, APitch bytes apart: the worker writes the second row.
void TextureRows(TRaceOrder AOrder, std::int32_t APitch)
{
    zvtest::TRecordingBackend backend;
    fmx::TTexture texture;
    texture.SetSize(2, 2);
    texture.Initialize();
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(2 * APitch));
    zvtest::Race(
        AOrder,
        [&] {
            for (std::size_t i = 0; i < 8; ++i)
                rows[static_cast<std::size_t>(APitch) + i] = 0xFF;
        },
        [&] { texture.UpdateTexture(rows.data(), APitch); });
    texture.Finalize();
}

void TextureUpload(TRaceOrder AOrder)
{
    TextureRows(AOrder, 8);
}

void PitchedTextureUpload(TRaceOrder AOrder)
{
    TextureRows(AOrder, 16);
}

const TRecordingRace Races[] = {
    {"BufferUpload", "zvtest::TRecordingBuffer::Push", &BufferUpload},
    {"UniformVectors", "zvtest::TRecordingContext::DoSetShaderVariable", &UniformVectors},
    {"UniformMatrix", "zvtest::TRecordingContext::DoSetShaderVariableMat4", &UniformMatrix},
    {"UniformIntegers", "zvtest::TRecordingContext::DoSetShaderVariableInt", &UniformIntegers},
    {"TextureUpload", "UploadTexture", &TextureUpload},
    {"PitchedTextureUpload", "UploadTexture", &PitchedTextureUpload},
};

using TParam = std::tuple<TRecordingRace, TRaceOrder>;

class RecordingBackendRaceTest : public testing::TestWithParam<TParam> {};

void PrintTo(const TParam& AParam, std::ostream* AOut)
{
    *AOut << std::get<0>(AParam).Name << ", " << zvtest::RaceOrderName(std::get<1>(AParam));
}

} // namespace

TEST_P(RecordingBackendRaceTest, RaceWithAWorkersWriteIsReported)
{
    if (!zvtest::UnderThreadSanitizer)
        GTEST_SKIP() << zvtest::NoRaceReportToExpect;
    const auto& [race, order] = GetParam();
    zvtest::ExpectRaceReport([&] { race.Race(order); }, testing::HasSubstr(race.Frame));
}

INSTANTIATE_TEST_SUITE_P(Handovers, RecordingBackendRaceTest,
                         testing::Combine(testing::ValuesIn(Races),
                                          testing::Values(TRaceOrder::WriteFirst, TRaceOrder::UseFirst)),
                         [](const auto& AInfo) {
                             return std::string(std::get<0>(AInfo.param).Name) +
                                    zvtest::RaceOrderName(std::get<1>(AInfo.param));
                         });
