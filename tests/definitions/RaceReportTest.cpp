// Races the thread-sanitized build (scripts/test --tsan) must report. A worker writes a static
// mesh's vertices in place without the sources' lock, before this thread uploads them or after,
// on the recording backend (the upload's copy is the engine's own code) and on the real driver
// (the driver copies the vertices). The worker writes each vertex as the engine does, and as a
// plain copy of a fixed size through the standard library (std::copy_n of three floats, a
// __builtin_memmove of 12 bytes) or the compiler's own __builtin_memcpy. A build blind to the
// worker's stores (fixed-size copies the compiler expands inline), or one whose suppressions
// drop the report because the driver's copy is on the other side, makes no report, and the
// test fails. Each race runs in a process of its own, so that its report fails nothing else.
// Other builds have no report to expect: they skip.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "Fmx.Threads.h"
#include "GLTestFixture.h"
#include "RaceReport.h"
#include "RecordingBackend.h"
#include "UnderTsan.h"
#include "Zorvane.Context.Buffers.OpenGL.h"
#include "Zorvane.DefTypes.Mesh.h"

using namespace zorvane;
using testing::AllOf;
using testing::HasSubstr;
using zvtest::TRaceOrder;

namespace {

constexpr std::int32_t Count = 64;

// How the worker writes vertex AIndex's position into the buffer, and the frame of its write.
struct TVertexWrite {
    const char* Name;
    const char* Frame;
    void (*Write)(fmx::TVertexBuffer& ASource, std::int32_t AIndex);
};

// Each from a position of its own: the compiler knows the copy's two sides apart.
__attribute__((noinline)) void SetPosition(fmx::TVertexBuffer& ASource, std::int32_t AIndex)
{
    ASource.SetVertices(AIndex, {1, static_cast<float>(AIndex), 0});
}
__attribute__((noinline)) void CopyPosition(fmx::TVertexBuffer& ASource, std::int32_t AIndex)
{
    const fmx::TPoint3D position{1, static_cast<float>(AIndex), 0};
    std::copy_n(&position.X, 3, static_cast<float*>(ASource.Buffer()) + AIndex * ASource.VertexSize() / 4);
}
__attribute__((noinline)) void BuiltinCopyPosition(fmx::TVertexBuffer& ASource, std::int32_t AIndex)
{
    const fmx::TPoint3D position{1, static_cast<float>(AIndex), 0};
    __builtin_memcpy(static_cast<std::uint8_t*>(ASource.Buffer()) + AIndex * ASource.VertexSize(), &position,
                     sizeof position);
}
__attribute__((noinline)) void BuiltinMovePosition(fmx::TVertexBuffer& ASource, std::int32_t AIndex)
{
    const fmx::TPoint3D position{1, static_cast<float>(AIndex), 0};
    __builtin_memmove(static_cast<std::uint8_t*>(ASource.Buffer()) + AIndex * ASource.VertexSize(), &position,
                      sizeof position);
}

const TVertexWrite Writes[] = {
    {"SetVertices", "fmx::TVertexBuffer::SetVertices", &SetPosition},
    {"CopyN", "CopyPosition", &CopyPosition},
    {"BuiltinMemcpy", "BuiltinCopyPosition", &BuiltinCopyPosition},
    {"BuiltinMemmove", "BuiltinMovePosition", &BuiltinMovePosition},
};

// A static mesh whose vertices a worker writes in place without the sources' lock, and this
// thread has the copy uploaded, in the order given.
void WriteWhileUploading(const TVertexWrite& AWrite, TRaceOrder AOrder)
{
    TMeshDef mesh(nullptr);
    fmx::TVertexBuffer vertices(DefaultMeshVertexFormat, Count);
    mesh.SetVertices(&vertices);
    const std::vector<std::uint32_t> indices{0, 1, 2};
    mesh.AddIndices(indices, 0, 3, 0);
    mesh.SetIsStatic(true);
    if (!mesh.BufferObject()) {
        std::fputs("no static copy was made\n", stderr);
        std::exit(1);
    }
    fmx::TVertexBuffer& source = *mesh.VertexSource();
    zvtest::Race(
        AOrder,
        [&] {
            for (std::int32_t i = 0; i < Count; ++i)
                AWrite.Write(source, i);
        },
        [&] { mesh.RefreshMeshBuffer(false); }); // on the main thread: uploads at once
    while (fmx::TThread::CheckSynchronize()) {}
}

using TParam = std::tuple<TVertexWrite, TRaceOrder>;

void PrintTo(const TParam& AParam, std::ostream* AOut)
{
    *AOut << std::get<0>(AParam).Name << ", " << zvtest::RaceOrderName(std::get<1>(AParam));
}

std::string ParamName(const testing::TestParamInfo<TParam>& AInfo)
{
    return std::string(std::get<0>(AInfo.param).Name) + zvtest::RaceOrderName(std::get<1>(AInfo.param));
}

class RaceReportTest : public testing::TestWithParam<TParam> {
protected:
    zvtest::TRecordingBackend Backend;
};

class RaceReportGLTest : public zvtest::GLTestFixture, public testing::WithParamInterface<TParam> {
protected:
    void SetUp() override
    {
        GLTestFixture::SetUp();
        InitializeBuffersOpenGL();
    }
    void TearDown() override
    {
        FinalizeBuffersOpenGL();
        GLTestFixture::TearDown();
    }
};

const auto Params =
    testing::Combine(testing::ValuesIn(Writes), testing::Values(TRaceOrder::WriteFirst, TRaceOrder::UseFirst));

} // namespace

// The upload copies the vertices in the recording backend's code: the worker's side is what
// the build has to see.
TEST_P(RaceReportTest, WorkerWritingVerticesBesideAnUploadIsReported)
{
    if (!zvtest::UnderThreadSanitizer)
        GTEST_SKIP() << zvtest::NoRaceReportToExpect;
    const auto& [write, order] = GetParam();
    zvtest::ExpectRaceReport([&] { WriteWhileUploading(write, order); },
                             AllOf(HasSubstr(write.Frame), HasSubstr("zvtest::TRecordingBuffer::Push")));
}

// The driver copies the vertices: the upload's side is the engine's telling of that read.
TEST_P(RaceReportGLTest, WorkerWritingVerticesBesideADriverUploadIsReported)
{
    if (!zvtest::UnderThreadSanitizer)
        GTEST_SKIP() << zvtest::NoRaceReportToExpect;
    const auto& [write, order] = GetParam();
    zvtest::ExpectRaceReport([&] { WriteWhileUploading(write, order); },
                             AllOf(HasSubstr(write.Frame), HasSubstr("zorvane::TOpenGLBufferObject::Push")));
}

INSTANTIATE_TEST_SUITE_P(Writes, RaceReportTest, Params, ParamName);
INSTANTIATE_TEST_SUITE_P(Writes, RaceReportGLTest, Params, ParamName);
