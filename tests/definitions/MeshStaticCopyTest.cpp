#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "Fmx.LockOrder.h"
#include "Fmx.Threads.h"
#include "HangWatch.h"
#include "RecordingBackend.h"
#include "SourceBytes.h"
#include "Zorvane.DefTypes.Mesh.h"

using namespace zorvane;
using fmx::TVertexFormat;
using zvtest::Bytes;
using zvtest::TRecordingBackend;

namespace {

// A triangle in the default format.
void FillTriangle(TCustomMeshDef& mesh, float x = 0)
{
    fmx::TVertexBuffer buffer(DefaultMeshVertexFormat, 3);
    buffer.SetVertices(0, {x, 0, 0});
    buffer.SetVertices(1, {1, 0, 0});
    buffer.SetVertices(2, {0, 1, 0});
    mesh.SetVertices(&buffer);
    const std::vector<std::uint32_t> indices{0, 1, 2};
    mesh.AddIndices(indices, 0, 3, 0);
}

void RunOnWorker(const std::function<void()>& work)
{
    std::thread worker(work);
    worker.join();
}

// Runs the calls queued for the main thread, also those the calls queue in turn.
void RunQueuedCalls()
{
    while (fmx::TThread::CheckSynchronize()) {}
}

class MeshStaticCopyTest : public testing::Test {
protected:
    void TearDown() override
    {
        RunQueuedCalls();
        EXPECT_FALSE(Backend.BufferWorkOffMainThread);
    }
    TRecordingBackend Backend;
};

} // namespace

TEST_F(MeshStaticCopyTest, BecomesStaticOnlyWithDataAndUploadsBothSources)
{
    TMeshDef mesh(nullptr);
    mesh.SetIsStatic(true);
    EXPECT_FALSE(mesh.IsStatic());
    EXPECT_EQ(mesh.BufferObject(), nullptr);
    mesh.CreateVertexSource(DefaultMeshVertexFormat);
    mesh.CreateIndexSource(fmx::TIndexFormat::UInt32);
    mesh.SetIsStatic(true); // sources with no entries are no data either
    EXPECT_FALSE(mesh.IsStatic());

    FillTriangle(mesh);
    mesh.SetIsStatic(true);
    ASSERT_TRUE(mesh.IsStatic());
    TMeshBufferObject* copy = mesh.BufferObject();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Kind(), TZorvanePrimitivesKind::Triangles);
    EXPECT_EQ(copy->StaticBuffer(), copy);
    EXPECT_EQ(TRecordingBackend::Data(*copy, TMeshBufferComponent::All), Bytes(*mesh.VertexSource()));
    EXPECT_EQ(TRecordingBackend::Data(*copy, TMeshBufferComponent::Indices), Bytes(*mesh.IndexSource()));

    mesh.SetIsStatic(true);
    EXPECT_EQ(mesh.BufferObject(), copy);

    // A refresh uploads into the same copy; a renewal keeps the primitive kind.
    mesh.VertexSource()->SetVertices(0, {9, 9, 9});
    mesh.RefreshMeshBuffer(false);
    EXPECT_EQ(TRecordingBackend::Data(*copy, TMeshBufferComponent::All), Bytes(*mesh.VertexSource()));
    copy->SetKind(TZorvanePrimitivesKind::Lines);
    mesh.UpdateMeshBuffer();
    ASSERT_NE(mesh.BufferObject(), nullptr);
    EXPECT_EQ(mesh.BufferObject()->Kind(), TZorvanePrimitivesKind::Lines);
    EXPECT_EQ(Backend.LiveBuffers, 2);

    mesh.SetIsStatic(false);
    EXPECT_FALSE(mesh.IsStatic());
    EXPECT_EQ(mesh.BufferObject(), nullptr);
    EXPECT_EQ(Backend.LiveBuffers, 0);
}

TEST_F(MeshStaticCopyTest, StaticFlagReachesSubMeshesOnly)
{
    TMeshDef root(nullptr);
    FillTriangle(root);
    auto* child = new TMeshDef(&root);
    FillTriangle(*child);
    root.AddMesh(child);
    auto* pivot = new TTransformDef(&root);
    root.AddChild(pivot);
    auto* hidden = new TMeshDef(pivot);
    FillTriangle(*hidden);
    pivot->AddChild(hidden);
    auto* group = new TVertexGroupDef(&root);
    const std::vector<std::uint32_t> indices{0, 1, 2};
    group->AddIndices(indices, 0, 3, 0);
    root.AddMesh(group);

    root.SetIsStatic(true);
    EXPECT_TRUE(root.IsStatic());
    EXPECT_TRUE(child->IsStatic());
    EXPECT_FALSE(hidden->IsStatic()); // below a plain transform
    EXPECT_FALSE(group->IsStatic());  // draws with its parent's vertices: never data of its own
}

TEST_F(MeshStaticCopyTest, WorkerRequestsRunOnTheMainThreadInOrder)
{
    TMeshDef mesh(nullptr);
    FillTriangle(mesh);
    RunOnWorker([&] {
        mesh.SetIsStatic(true);
        mesh.UpdateMeshBuffer(); // a second request before the first ran
    });
    EXPECT_TRUE(mesh.IsStatic());
    EXPECT_EQ(mesh.BufferObject(), nullptr);
    EXPECT_EQ(Backend.BuffersMade, 0);
    RunQueuedCalls();
    ASSERT_NE(mesh.BufferObject(), nullptr);
    EXPECT_EQ(Backend.LiveBuffers, 2); // one copy: its vertex and index buffers

    // A step reads the sources as they are when it runs.
    RunOnWorker([&] {
        mesh.VertexSource()->SetVertices(0, {5, 5, 5});
        mesh.RefreshMeshBuffer(true);
    });
    RunQueuedCalls();
    EXPECT_EQ(TRecordingBackend::Data(*mesh.BufferObject(), TMeshBufferComponent::All), Bytes(*mesh.VertexSource()));

    // Leaving the static state off the main thread detaches the copy at once and frees it there.
    RunOnWorker([&] { mesh.SetIsStatic(false); });
    EXPECT_EQ(mesh.BufferObject(), nullptr);
    EXPECT_EQ(Backend.LiveBuffers, 2);
    RunQueuedCalls();
    EXPECT_EQ(Backend.LiveBuffers, 0);
}

TEST_F(MeshStaticCopyTest, SynchronousRefreshFromAWorkerWaitsForTheMainThread)
{
    TMeshDef mesh(nullptr);
    FillTriangle(mesh);
    mesh.SetIsStatic(true);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        mesh.VertexSource()->SetVertices(1, {7, 7, 7});
        mesh.RefreshMeshBuffer(false);
        done = true;
    });
    while (!done)
        fmx::TThread::CheckSynchronize(5);
    worker.join();
    EXPECT_EQ(TRecordingBackend::Data(*mesh.BufferObject(), TMeshBufferComponent::All), Bytes(*mesh.VertexSource()));
}

TEST_F(MeshStaticCopyTest, StepsOfAFreedDefinitionDoNothing)
{
    auto mesh = std::make_unique<TMeshDef>(nullptr);
    FillTriangle(*mesh);
    RunOnWorker([&] { mesh->SetIsStatic(true); });
    mesh.reset();
    RunQueuedCalls();
    EXPECT_EQ(Backend.BuffersMade, 0);

    // A definition freed on a worker hands its copy to the main thread.
    mesh = std::make_unique<TMeshDef>(nullptr);
    FillTriangle(*mesh);
    mesh->SetIsStatic(true);
    RunOnWorker([&] { mesh.reset(); });
    EXPECT_EQ(Backend.LiveBuffers, 2);
    RunQueuedCalls();
    EXPECT_EQ(Backend.LiveBuffers, 0);
}

TEST_F(MeshStaticCopyTest, LinkedDefinitionsLeaveTheSharedDataAlone)
{
    TMeshDef source(nullptr);
    FillTriangle(source, 0.5f);
    source.SetIsStatic(true);
    const std::vector<std::uint8_t> uploaded =
        TRecordingBackend::Data(*source.BufferObject(), TMeshBufferComponent::All);

    {
        TMeshDef linked(nullptr);
        FillTriangle(linked);
        linked.LinkMeshBuffer(source.BufferObject(), source.VertexSource(), source.IndexSource());
        EXPECT_TRUE(linked.IsStatic());
        EXPECT_TRUE(linked.BuffersLinked());
        EXPECT_EQ(linked.VertexSource(), source.VertexSource());
        EXPECT_EQ(TRecordingBackend::Data(*linked.BufferObject(), TMeshBufferComponent::All), uploaded);
        linked.SetIsStatic(false);
        // New sources of its own end the link; the shared ones stay with their owner.
        FillTriangle(linked, 2);
        EXPECT_FALSE(linked.BuffersLinked());
        EXPECT_NE(linked.VertexSource(), source.VertexSource());
        linked.LinkMeshBuffer(source.BufferObject(), source.VertexSource(), source.IndexSource());
    }
    EXPECT_EQ(source.VertexSource()->Vertices(0), fmx::TPoint3D(0.5f, 0, 0));
    EXPECT_EQ(TRecordingBackend::Data(*source.BufferObject(), TMeshBufferComponent::All), uploaded);
    EXPECT_EQ(Backend.LiveBuffers, 2);

    // A link made on a worker while a copy of the definition's own is still queued keeps the
    // shared buffers: the queued copy is not made.
    TMeshDef late(nullptr);
    FillTriangle(late);
    RunOnWorker([&] {
        late.SetIsStatic(true);
        late.LinkMeshBuffer(source.BufferObject(), source.VertexSource(), source.IndexSource());
    });
    RunQueuedCalls();
    EXPECT_EQ(late.BufferObject()->GetComponent(TMeshBufferComponent::All),
              source.BufferObject()->GetComponent(TMeshBufferComponent::All));
    EXPECT_EQ(Backend.LiveBuffers, 2);
}

// A linked copy can hold the last reference to the GPU buffers (its source let go of them, or
// the copy was renewed as its own); letting go of it off the main thread must still free them
// on the main thread (TearDown checks the thread of every free).
TEST_F(MeshStaticCopyTest, LinkedCopiesReleasedOnAWorkerFreeTheirBuffersOnTheMainThread)
{
    auto source = std::make_unique<TMeshDef>(nullptr);
    FillTriangle(*source);
    source->SetIsStatic(true);
    auto linked = std::make_unique<TMeshDef>(nullptr);
    linked->LinkMeshBuffer(source->BufferObject(), source->VertexSource(), source->IndexSource());
    source->SetIsStatic(false);
    EXPECT_EQ(Backend.LiveBuffers, 2); // still drawn by the linked copy
    RunOnWorker([&] { linked->SetIsStatic(false); });
    EXPECT_EQ(Backend.LiveBuffers, 2);
    RunQueuedCalls();
    EXPECT_EQ(Backend.LiveBuffers, 0);

    // Renewed while linked, the copy is the definition's own; freeing the definition on a worker
    // hands it to the main thread too.
    source->SetIsStatic(true);
    linked->LinkMeshBuffer(source->BufferObject(), source->VertexSource(), source->IndexSource());
    linked->UpdateMeshBuffer();
    EXPECT_EQ(Backend.LiveBuffers, 4);
    RunOnWorker([&] { linked.reset(); });
    EXPECT_EQ(Backend.LiveBuffers, 4);
    RunQueuedCalls();
    EXPECT_EQ(Backend.LiveBuffers, 2);
}

// A worker that holds a definition's sources and waits for the main thread, which takes them to
// run the call, would freeze both: checked builds end the program at the wait, naming both, before
// anything blocks. Both ways a worker waits for the main thread: a synchronous refresh of the
// GPU copy and a synchronised call of its own.
TEST_F(MeshStaticCopyTest, AWorkerHoldingTheSourcesFailsAtOnceWhenItWaitsForTheMainThread)
{
    if (!fmx::lockorder::Checked)
        GTEST_SKIP() << "this build does not check the lock order";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct TCase {
        const char* Name;
        std::function<void(TMeshDef&)> Waits;
    };
    const std::vector<TCase> cases = {
        {"a synchronous refresh", [](TMeshDef& AMesh) { AMesh.RefreshMeshBuffer(false); }},
        {"a synchronised call taking the sources",
         [](TMeshDef& AMesh) { fmx::TThread::Synchronize(nullptr, [&] { (void)AMesh.LockSources(); }); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_DEATH(
            {
                // A freeze is named, not waited out.
                std::thread([name = c.Name] {
                    std::this_thread::sleep_for(zvtest::AnswerLimit());
                    std::fprintf(stderr, "froze: %s under a mesh definition's sources\n", name);
                    std::fflush(stderr);
                    std::_Exit(3);
                }).detach();
                TMeshDef mesh(nullptr);
                FillTriangle(mesh);
                mesh.SetIsStatic(true);
                std::atomic<bool> done{false};
                std::thread worker([&] {
                    const auto sources = mesh.LockSources();
                    c.Waits(mesh);
                    done = true;
                });
                while (!done)
                    fmx::TThread::CheckSynchronize(5);
                worker.join();
            },
            "Lock order: waiting in .TThread.Synchronize. while holding .MeshSources.");
    }
}
