// Races the thread-sanitized build (scripts/test --tsan) must report. A worker writes a static
// mesh's vertices in place without the sources' lock while this thread uploads them, on the
// recording backend (the upload's copy is the engine's own code) and on the real driver (the
// driver copies the vertices). A build blind to the worker's stores (fixed-size copies the
// compiler expands inline), or one whose suppressions drop the report because the driver's copy
// is on the other side, makes no report, and the test fails. Each race runs in a process of its
// own, so that its report fails nothing else. Other builds have no report to expect: they skip.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

namespace {

// A static mesh whose vertices a worker writes in place without the sources' lock, and this
// thread then has the copy uploaded.
void WriteWhileUploading()
{
    constexpr std::int32_t Count = 64;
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
    zvtest::AfterAWorkersWrite(
        [&] {
            for (std::int32_t i = 0; i < Count; ++i)
                source.SetVertices(i, {1, static_cast<float>(i), 0});
        },
        [&] { mesh.RefreshMeshBuffer(false); }); // on the main thread: uploads at once
    while (fmx::TThread::CheckSynchronize()) {}
}

// The worker's stores of vertices, and the upload named by AUploadFrame, in one report.
testing::Matcher<const std::string&> VertexRace(const std::string& AUploadFrame)
{
    return AllOf(HasSubstr("fmx::TVertexBuffer::SetVertices"), HasSubstr(AUploadFrame));
}

class RaceReportTest : public testing::Test {
protected:
    zvtest::TRecordingBackend Backend;
};

class RaceReportGLTest : public zvtest::GLTestFixture {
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

} // namespace

// The upload copies the vertices in the recording backend's code: the worker's side is what
// the build has to see.
TEST_F(RaceReportTest, WorkerWritingVerticesBesideAnUploadIsReported)
{
    if (!zvtest::UnderThreadSanitizer)
        GTEST_SKIP() << zvtest::NoRaceReportToExpect;
    zvtest::ExpectRaceReport(WriteWhileUploading, VertexRace("zvtest::TRecordingBuffer::Push"));
}

// The driver copies the vertices: the upload's side is the engine's telling of that read.
TEST_F(RaceReportGLTest, WorkerWritingVerticesBesideADriverUploadIsReported)
{
    if (!zvtest::UnderThreadSanitizer)
        GTEST_SKIP() << zvtest::NoRaceReportToExpect;
    zvtest::ExpectRaceReport(WriteWhileUploading, VertexRace("zorvane::TOpenGLBufferObject::Push"));
}
