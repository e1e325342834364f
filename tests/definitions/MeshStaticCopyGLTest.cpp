// The static copy of a mesh definition on the real driver: what the GPU buffers hold after the
// copy is made and after refreshes a worker thread asks for.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Fmx.Threads.h"
#include "GLTestFixture.h"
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
