// The static copy of a mesh definition on the real driver: what the GPU buffers hold after the
// copy is made and after refreshes a worker thread asks for.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Fmx.Threads.h"
#include "GLTestFixture.h"
#include "HangWatch.h"
#include "SourceBytes.h"
#include "Zorvane.Context.Buffers.OpenGL.h"
#include "Zorvane.DefTypes.Mesh.h"

using namespace zorvane;
using zvtest::Bytes;

namespace {

class MeshStaticCopyGLTest : public zvtest::GLTestFixture {
protected:
    void SetUp() override
    {
        GLTestFixture::SetUp();
        InitializeBuffersOpenGL();
    }
    void TearDown() override
    {
        while (fmx::TThread::CheckSynchronize()) {}
        FinalizeBuffersOpenGL();
        GLTestFixture::TearDown();
    }
};

void FillQuad(TMeshDef& mesh)
{
    fmx::TVertexBuffer buffer(DefaultMeshVertexFormat, 4);
    buffer.SetVertices(1, {1, 0, 0});
    buffer.SetVertices(2, {1, 1, 0});
    buffer.SetVertices(3, {0, 1, 0});
    buffer.SetColorF(0, 2, {1, 0.5f, 0.25f, 1});
    mesh.SetVertices(&buffer);
    const std::vector<std::uint32_t> indices{0, 1, 2, 0, 2, 3};
    mesh.AddIndices(indices, 0, 6, 0);
}

} // namespace

TEST_F(MeshStaticCopyGLTest, GpuBuffersHoldTheSources)
{
    TMeshDef mesh(nullptr);
    FillQuad(mesh);
    mesh.SetIsStatic(true);
    TMeshBufferObject* copy = mesh.BufferObject();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(zvtest::BufferStore(copy->GetComponent(TMeshBufferComponent::All)->Handle()),
              Bytes(*mesh.VertexSource()));
    EXPECT_EQ(zvtest::BufferStore(copy->GetComponent(TMeshBufferComponent::Indices)->Handle()),
              Bytes(*mesh.IndexSource()));
    ZV_EXPECT_NO_GL_ERROR();

    mesh.SetIsStatic(false);
    EXPECT_EQ(mesh.BufferObject(), nullptr);
    ZV_EXPECT_NO_GL_ERROR();
}

TEST_F(MeshStaticCopyGLTest, RefreshesAskedForByAWorkerReachTheGpu)
{
    TMeshDef mesh(nullptr);
    FillQuad(mesh);
    mesh.SetIsStatic(true);
    const std::uint32_t vertices = mesh.BufferObject()->GetComponent(TMeshBufferComponent::All)->Handle();

    // The worker changes the vertices and has each change uploaded on this thread (the sources
    // must not change while an upload that reads them is pending); queued refreshes follow.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int step = 1; step <= 20; ++step) {
            mesh.VertexSource()->SetVertices(0, {static_cast<float>(step), 0, 0});
            mesh.RefreshMeshBuffer(false); // waits until the main thread has uploaded
        }
        for (int i = 0; i < 5; ++i)
            mesh.RefreshMeshBuffer(true);
        done = true;
    });
    while (!done)
        fmx::TThread::CheckSynchronize(5);
    worker.join();
    while (fmx::TThread::CheckSynchronize()) {}
    EXPECT_EQ(zvtest::BufferStore(vertices), Bytes(*mesh.VertexSource()));
    EXPECT_EQ(mesh.VertexSource()->Vertices(0), fmx::TPoint3D(20, 0, 0));
    ZV_EXPECT_NO_GL_ERROR();
}

// A loader thread edits a static mesh while this thread runs the uploads it queues: odd rounds
// replace the vertex source whole, even rounds write into it in place under the sources' lock,
// and each round asks for a refresh (every tenth for a new copy). Every round gives all
// positions one X, so a copy that mixes two X values was uploaded from a source another thread
// was replacing or filling (under the address sanitizer, one being freed reports at once).
TEST_F(MeshStaticCopyGLTest, VerticesEditedOnAWorkerNeverReachTheGpuTorn)
{
    constexpr std::int32_t Count = 4096;
    constexpr int Rounds = 300;
    const auto filled = [](float AValue) {
        fmx::TVertexBuffer buffer(DefaultMeshVertexFormat, Count);
        for (std::int32_t i = 0; i < Count; ++i)
            buffer.SetVertices(i, {AValue, static_cast<float>(i), 0});
        return buffer;
    };
    TMeshDef mesh(nullptr);
    const fmx::TVertexBuffer first = filled(0);
    mesh.SetVertices(&first);
    const std::vector<std::uint32_t> indices{0, 1, 2, 0, 2, 3};
    mesh.AddIndices(indices, 0, 6, 0);
    mesh.SetIsStatic(true);
    ASSERT_NE(mesh.BufferObject(), nullptr);

    const zvtest::THangWatch watch("a worker editing a static mesh against the queued uploads", zvtest::AnswerLimit());
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int round = 1; round <= Rounds; ++round) {
            const auto value = static_cast<float>(round);
            if (round % 2 == 1) {
                const fmx::TVertexBuffer replacement = filled(value);
                mesh.SetVertices(&replacement);
            } else {
                const auto sources = mesh.LockSources();
                fmx::TVertexBuffer& source = *mesh.VertexSource();
                for (std::int32_t i = 0; i < Count; ++i)
                    source.SetVertices(i, {value, static_cast<float>(i), 0});
            }
            if (round % 10 == 0)
                mesh.UpdateMeshBuffer();
            else
                mesh.RefreshMeshBuffer(true);
        }
        done = true;
    });

    // The X of every vertex the copy holds; empty while no copy exists.
    const auto uploadedX = [&] {
        std::vector<float> xs;
        // Freed only on this thread: the copy stays valid until the queue runs again.
        TMeshBufferObject* copy = mesh.BufferObject();
        if (!copy)
            return xs;
        const std::vector<std::uint8_t> bytes =
            zvtest::BufferStore(copy->GetComponent(TMeshBufferComponent::All)->Handle());
        const std::size_t stride = bytes.size() / Count;
        for (std::size_t offset = 0; offset + sizeof(float) <= bytes.size(); offset += stride) {
            float x;
            std::memcpy(&x, bytes.data() + offset, sizeof x);
            xs.push_back(x);
        }
        return xs;
    };
    int checked = 0;
    std::string torn;
    while (!done) {
        fmx::TThread::CheckSynchronize(1);
        const std::vector<float> xs = uploadedX();
        if (xs.empty())
            continue;
        ++checked;
        const auto other = std::find_if(xs.begin(), xs.end(), [&](float x) { return x != xs.front(); });
        if (other != xs.end() && torn.empty())
            torn = "vertex 0 has X " + std::to_string(xs.front()) + ", vertex " + std::to_string(other - xs.begin()) +
                   " has X " + std::to_string(*other);
    }
    worker.join();
    while (fmx::TThread::CheckSynchronize()) {}
    EXPECT_EQ(torn, "") << "a torn copy reached the GPU";
    EXPECT_GT(checked, 0);
    ASSERT_NE(mesh.BufferObject(), nullptr);
    EXPECT_EQ(zvtest::BufferStore(mesh.BufferObject()->GetComponent(TMeshBufferComponent::All)->Handle()),
              Bytes(*mesh.VertexSource()));
    EXPECT_EQ(mesh.VertexSource()->Vertices(Count - 1), fmx::TPoint3D(Rounds, Count - 1, 0));
    ZV_EXPECT_NO_GL_ERROR();
}
