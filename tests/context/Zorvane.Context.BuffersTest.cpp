/*
 * Checks GPU buffer objects, the mesh buffer objects built from them and the frame compression
 * whose streams a mesh can hold. Tests on the GL fixture install the GL buffer class for their own
 * duration, create buffers through BufferObjectClass or a TMeshBufferObject, and read the store
 * back by its GL handle, so they compare what GL holds with what was pushed. The plain tests do
 * without that fixture. Binding is strict throughout: a buffer is bound once, used, then unbound,
 * and a static draw does the same under the frame's monitor.
 */
#include "Zorvane.Context.Buffers.OpenGL.h"

#include "GLTestFixture.h"
#include "Zorvane.Context.Compression.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <numeric>
#include <thread>
#include <vector>

using namespace zorvane;
using fmx::TVertexFormat;

namespace {

// Keeps the GL buffer class installed exactly as long as the base fixture is up: the base goes up
// first and comes down last. A test that calls BufferObjectClass->Create inside it therefore gets
// a GL buffer, not the abstract base.
class BufferObjectGLTest : public zvtest::GLTestFixture {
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

// Counts up from 1, so 16 gives 1 to 16. The value is a byte and wraps to 0 only at the 256th
// element; for the sizes used here (16, 64, 192) no byte is zero, and a store left zeroed can't
// pass for the data.
std::vector<std::uint8_t> Sequence(std::size_t ACount)
{
    std::vector<std::uint8_t> bytes(ACount);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
    return bytes;
}

TEST(BufferObjectClassTest, TheBaseClassHasNoGpuOperations)
{
    // Without the fixture nothing sets the class for this test, so it goes back to the base class
    // itself, whatever ran earlier in the process.
    FinalizeBuffersOpenGL();
    auto buffer = BufferObjectClass->Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array, nullptr);
    EXPECT_STREQ(buffer->ClassName(), "TBufferObject");
    EXPECT_THROW(buffer->Bind(), fmx::EAbstractError);
    EXPECT_THROW(buffer->Clear(), fmx::EAbstractError);
}

TEST_F(BufferObjectGLTest, BindReportsTheSizeOfTheLastPush)
{
    auto buffer = BufferObjectClass->Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array, nullptr);
    EXPECT_STREQ(buffer->ClassName(), "TOpenGLBufferObject");
    ASSERT_NE(buffer->Handle(), 0u);
    // Bind returns the store's size in bytes, and nothing has been pushed yet. The handle is
    // already there, because it comes with creation and not with the first push.
    EXPECT_EQ(buffer->Bind(), 0);
    GLint bound = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<std::uint32_t>(bound), buffer->Handle());
    const auto data = Sequence(192);
    buffer->Push(data.data(), 192);
    buffer->Unbind();
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    EXPECT_EQ(buffer->Bind(), 192);
    buffer->Unbind();
    // Read after Unbind: the store is reached through the handle, so the check doesn't depend on
    // what sits on the array target.
    EXPECT_EQ(zvtest::BufferStore(buffer->Handle()), data);
    GLint usage = 0;
    glGetNamedBufferParameteriv(buffer->Handle(), GL_BUFFER_USAGE, &usage);
    EXPECT_EQ(usage, GL_STATIC_DRAW);
}

TEST_F(BufferObjectGLTest, MapsTheBoundStoreForWriting)
{
    auto buffer = BufferObjectClass->Create(TBufferUsage::DynamicDraw, TBufferBindingTarget::CopyWrite, nullptr);
    buffer->Bind();
    const auto zeros = std::vector<std::uint8_t>(16, 0);
    // This push gives the store its 16 bytes; GL can't map a buffer that has none. The zeros
    // differ from the sequence at every byte, so the final comparison passes only if the mapped
    // write arrived.
    buffer->Push(zeros.data(), 16);
    auto* mapped = static_cast<std::uint8_t*>(buffer->SynchronizedMap(TBufferAccessMode::WriteOnly));
    ASSERT_NE(mapped, nullptr);
    const auto data = Sequence(16);
    std::memcpy(mapped, data.data(), 16);
    // Must come before the read back: GL refuses to read a store that is mapped in the ordinary
    // way, and the written bytes count as the buffer's content only once it is unmapped.
    buffer->SynchronizedUnmap();
    buffer->Unbind();
    EXPECT_EQ(zvtest::BufferStore(buffer->Handle()), data);
}

TEST_F(BufferObjectGLTest, BindingTwiceOrUnbindingUnboundIsAnError)
{
    auto buffer = BufferObjectClass->Create(TBufferUsage::DynamicDraw, TBufferBindingTarget::ElementArray, nullptr);
    try {
        buffer->Unbind();
        FAIL() << "unbind of an unbound buffer";
    } catch (const fmx::Exception& e) {
        EXPECT_STREQ(e.what(), "failed to unbind - buffer object not bound");
    }
    buffer->Bind();
    try {
        buffer->Bind();
        FAIL() << "second bind";
    } catch (const fmx::Exception& e) {
        EXPECT_STREQ(e.what(), "failed to bind - buffer object already bound");
    }
    // The refused second bind leaves the first in force, so one Unbind still balances the pair.
    EXPECT_TRUE(buffer->Binded());
    buffer->Unbind();
}

TEST_F(BufferObjectGLTest, ClearEmptiesOnlyItsOwnStoreAndLeavesNoGlError)
{
    auto buffer = BufferObjectClass->Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array, nullptr);
    auto other = BufferObjectClass->Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array, nullptr);
    const auto data = Sequence(64);
    for (auto* b : {buffer.get(), other.get()}) {
        b->Bind();
        b->Push(data.data(), 64);
        b->Unbind();
    }
    other->Bind(); // another buffer sits on the target while the first one is cleared
    // Clear has to work on its own buffer while the array target belongs to the other. If it
    // emptied whatever is bound, the other buffer would lose its 64 bytes; if it disturbed that
    // binding, the Unbind below would no longer match.
    buffer->Clear();
    other->Unbind();
    ZV_EXPECT_NO_GL_ERROR();
    EXPECT_EQ(buffer->Size(), 0);
    EXPECT_FALSE(buffer->Linked());
    // The handle is still used after Clear: the store, the recorded size and the link are gone,
    // but the buffer object can be asked for its store and gives an empty one.
    EXPECT_TRUE(zvtest::BufferStore(buffer->Handle()).empty());
    EXPECT_EQ(zvtest::BufferStore(other->Handle()), data);
}

TEST_F(BufferObjectGLTest, LinkWithBindingPointUsesTheUniformTargetWhateverTheBufferTarget)
{
    auto buffer = BufferObjectClass->Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array, nullptr);
    buffer->LinkWithBindingPoint(3, true);
    GLint bound = 0;
    // The indexed query looks at uniform binding point 3, although the buffer was created for the
    // array target.
    glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 3, &bound);
    EXPECT_EQ(static_cast<std::uint32_t>(bound), buffer->Handle());
    EXPECT_EQ(buffer->BindingPoint(), 3u);
    // Indexed bindings belong to the GL context and not to the buffer object, so the test takes
    // its buffer off point 3 itself.
    glBindBufferBase(GL_UNIFORM_BUFFER, 3, 0);
}

TEST_F(BufferObjectGLTest, TheDestructorDeletesTheGlBuffer)
{
    std::uint32_t handle = 0;
    {
        auto buffer = BufferObjectClass->Create(TBufferUsage::StreamDraw, TBufferBindingTarget::Uniform, nullptr);
        handle = buffer->Handle();
        // Asks more than a nonzero handle would: a name only reserved by glGenBuffers isn't a
        // buffer to GL until it is first bound.
        EXPECT_TRUE(glIsBuffer(handle));
    }
    EXPECT_FALSE(glIsBuffer(handle));
}

TEST(BufferEnumTest, EveryMemberHasItsGlValueAndOthersMapToZero)
{
    EXPECT_EQ(BufferUsageToGL(TBufferUsage::StreamDraw), 0x88E0u);
    EXPECT_EQ(BufferUsageToGL(TBufferUsage::DynamicCopy), 0x88EAu);
    EXPECT_EQ(BufferTargetToGL(TBufferBindingTarget::ElementArray), 0x8893u);
    EXPECT_EQ(BufferTargetToGL(TBufferBindingTarget::Uniform), 0x8A11u);
    EXPECT_EQ(BufferAccessToGL(TBufferAccessMode::ReadWrite), 0x88BAu);
    // Values outside the enumerators must reach the default result. Zero is no valid usage, target
    // or access constant, so GL would reject it instead of taking it for another member.
    EXPECT_EQ(BufferUsageToGL(static_cast<TBufferUsage>(9)), 0u);
    EXPECT_EQ(BufferTargetToGL(static_cast<TBufferBindingTarget>(10)), 0u);
    EXPECT_EQ(BufferAccessToGL(static_cast<TBufferAccessMode>(3)), 0u);
}

// --- mesh buffer objects ------------------------------------------------------------------

using MeshBufferObjectGLTest = BufferObjectGLTest;

// 100 vertices of 56 bytes: position, normal, texture coordinate, binormal, tangent.
fmx::TVertexBuffer MakeVertices()
{
    // The 56 bytes are 12 + 12 + 8 + 12 + 12 in the order of the formats, which puts the normal at
    // offset 12 and the next vertex at 56.
    fmx::TVertexBuffer buffer({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                               TVertexFormat::BiNormal, TVertexFormat::Tangent},
                              100);
    for (int i = 0; i < 100; ++i) {
        const float f = static_cast<float>(i);
        // Each vertex gets its own values, vertex 3 being (3, 3.5, -3), so a wrong stride or
        // offset when one attribute is picked out shows up as different bytes.
        buffer.SetVertices(i, {f, f + 0.5f, -f});
        buffer.SetNormals(i, {0, 1, f});
    }
    return buffer;
}

// Gives the positions packed without gaps, 12 bytes per vertex and 1200 for the 100 of
// MakeVertices. It reads them through the buffer's accessor, which makes it a reference
// independent of how a mesh gathers an attribute. The bytes are copied inside the loop because the
// point is a local of each round.
std::vector<std::uint8_t> PositionsOf(const fmx::TVertexBuffer& ABuffer)
{
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < ABuffer.Length(); ++i) {
        const fmx::TPoint3D p = ABuffer.Vertices(i);
        const auto* raw = reinterpret_cast<const std::uint8_t*>(&p);
        bytes.insert(bytes.end(), raw, raw + 12);
    }
    return bytes;
}

TEST_F(MeshBufferObjectGLTest, ANewObjectHasNoBuffersUntilOneIsRequested)
{
    TMeshBufferObject mesh;
    EXPECT_EQ(mesh.Kind(), TZorvanePrimitivesKind::Triangles);
    EXPECT_EQ(mesh.LineWidth(), 1.0f);
    EXPECT_FALSE(mesh.IsStaticBufferAvailable());
    for (int c = 0; c < MeshBufferComponentCount; ++c) {
        EXPECT_FALSE(mesh.ComponentAvailable(static_cast<TMeshBufferComponent>(c)));
        EXPECT_FALSE(mesh.IsCompressed(static_cast<TMeshBufferComponent>(c)));
    }
    // Components creates the buffer when it is first asked for, whereas ComponentAvailable above
    // only looks. Code that wants to know whether a buffer exists must not ask through Components,
    // or it will make one.
    TBufferObject* normals = mesh.Components(TMeshBufferComponent::Normal);
    ASSERT_NE(normals, nullptr);
    EXPECT_EQ(normals->Target(), TBufferBindingTarget::_Array);
    EXPECT_EQ(normals->Usage(), TBufferUsage::StaticDraw);
    EXPECT_TRUE(mesh.ComponentAvailable(TMeshBufferComponent::Normal));
    EXPECT_EQ(mesh.Components(TMeshBufferComponent::Indices)->Target(), TBufferBindingTarget::ElementArray);
    // A static buffer counts as available once one is assigned: the mesh has had no data pushed,
    // and the answer is still true.
    TMeshBufferObject frame(&mesh);
    EXPECT_TRUE(frame.IsStaticBufferAvailable());
}

TEST_F(MeshBufferObjectGLTest, PushesTheWholeBufferOrOneAttribute)
{
    const fmx::TVertexBuffer vertices = MakeVertices();
    ASSERT_EQ(vertices.VertexSize(), 56);
    TMeshBufferObject mesh;
    // The whole buffer goes up interleaved as it lies in memory, 100 * 56 = 5600 bytes; the single
    // attribute below is gathered into a packed run of 1200.
    mesh.PushData(TMeshBufferComponent::All, vertices);
    const auto* raw = static_cast<const std::uint8_t*>(vertices.Buffer());
    EXPECT_EQ(zvtest::BufferStore(mesh.Components(TMeshBufferComponent::All)->Handle()),
              std::vector<std::uint8_t>(raw, raw + 5600));

    mesh.PushData(TMeshBufferComponent::Vertex, vertices);
    const auto positions = PositionsOf(vertices);
    ASSERT_EQ(positions.size(), 1200u);
    EXPECT_EQ(zvtest::BufferStore(mesh.Components(TMeshBufferComponent::Vertex)->Handle()), positions);
    // The scratch stream is reused and emptied: a second, smaller push stores only itself.
    fmx::TVertexBuffer few({TVertexFormat::Vertex, TVertexFormat::Normal}, 2);
    mesh.PushData(TMeshBufferComponent::Vertex, few);
    EXPECT_EQ(zvtest::BufferStore(mesh.Components(TMeshBufferComponent::Vertex)->Handle()).size(), 24u);

    // With positions as the only attribute the vertex is 12 bytes long, so the buffer's memory
    // already has the packed layout. That is why the bytes can be copied in whole, and the push
    // must give the same store as the one gathered from the wide layout.
    fmx::TVertexBuffer onlyPositions({TVertexFormat::Vertex}, 100);
    std::memcpy(onlyPositions.Buffer(), positions.data(), positions.size());
    TMeshBufferObject frame;
    frame.PushData(TMeshBufferComponent::Vertex, onlyPositions);
    EXPECT_EQ(zvtest::BufferStore(frame.Components(TMeshBufferComponent::Vertex)->Handle()), positions);
    EXPECT_FALSE(frame.Components(TMeshBufferComponent::Vertex)->Binded()) << "unbound after the push";
}

TEST_F(MeshBufferObjectGLTest, IndexDataCannotComeFromAVertexBuffer)
{
    TMeshBufferObject mesh;
    try {
        mesh.PushData(TMeshBufferComponent::Indices, MakeVertices());
        FAIL() << "pushed indices from a vertex buffer";
    } catch (const fmx::Exception& e) {
        EXPECT_STREQ(e.what(), "failed to push index data to mesh buffer object");
    }
    // The index buffer object was created before the push failed, so a caller that catches the
    // error finds the component available.
    EXPECT_TRUE(mesh.ComponentAvailable(TMeshBufferComponent::Indices));
    // The cast selects the overload that takes a pointer to a vertex buffer. Unlike the failed
    // index push, this one returns before it creates a component.
    mesh.PushData(TMeshBufferComponent::All, static_cast<const fmx::TVertexBuffer*>(nullptr));
    EXPECT_FALSE(mesh.ComponentAvailable(TMeshBufferComponent::All)) << "no buffer: nothing happens";
}

// A static mesh: the 100 vertices (5600 bytes) and six 32-bit indices (24 bytes), its own
// static buffer.
void MakeStatic(TMeshBufferObject& AMesh)
{
    const std::vector<std::uint32_t> indices = {0, 1, 2, 2, 1, 3};
    AMesh.PushData(TMeshBufferComponent::All, MakeVertices());
    AMesh.PushData(TMeshBufferComponent::Indices, indices.data(), 24);
    // Pointing the mesh at itself lets its own static binds work; a frame reaches the same buffers
    // by naming this mesh as its static buffer.
    AMesh.SetStaticBuffer(&AMesh);
}

TEST_F(MeshBufferObjectGLTest, StaticBindsAddressTheStaticBuffer)
{
    TMeshBufferObject mesh;
    MakeStatic(mesh);
    EXPECT_EQ(mesh.BindStaticIndices(), 24);
    // Needed before the frame binds the same index buffer further down, since a second bind of a
    // bound buffer throws.
    mesh.UnbindStaticIndices();

    TMeshBufferObject frame(&mesh);
    EXPECT_EQ(frame.BindStaticVertices(), 5600);
    GLint bound = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<std::uint32_t>(bound), mesh.Components(TMeshBufferComponent::All)->Handle());
    frame.UnbindStaticVertices();
    EXPECT_EQ(frame.BindStaticIndices(), 24);
    frame.UnbindStaticIndices();
    EXPECT_FALSE(frame.ComponentAvailable(TMeshBufferComponent::All)) << "the frame's own buffers stay untouched";
}

// Whether another thread could take the object's monitor now.
bool MonitorFree(TMeshBufferObject& AObject)
{
    bool free = false;
    // The attempt needs a thread of its own, because the caller may already hold the monitor and
    // its own try would not show what others see. The lock ends with the lambda, so the probe
    // leaves the monitor as it was, and the join comes before the read of the plain bool.
    std::thread([&] {
        std::unique_lock lock(AObject.Monitor(), std::try_to_lock);
        free = lock.owns_lock();
    }).join();
    return free;
}

TEST_F(MeshBufferObjectGLTest, OneDrawsStaticBindsHoldTheMonitorOnce)
{
    TMeshBufferObject mesh;
    MakeStatic(mesh);
    TMeshBufferObject frame(&mesh);
    {
        // The first bind takes the monitor of the frame, not of the mesh whose buffers get bound,
        // and the destructor gives it back. The unbinds in between don't release it, so no other
        // thread can step in between the vertices and the indices of one draw.
        TMeshStaticBinds binds(&frame);
        EXPECT_TRUE(MonitorFree(frame)) << "nothing is taken before the first bind";
        EXPECT_EQ(binds.BindVertices(), 5600);
        EXPECT_FALSE(MonitorFree(frame));
        EXPECT_EQ(binds.BindIndices(), 24);
        GLint bound = 0;
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
        EXPECT_EQ(static_cast<std::uint32_t>(bound), mesh.Components(TMeshBufferComponent::Indices)->Handle());
        binds.UnbindIndices();
        binds.UnbindVertices();
        EXPECT_FALSE(MonitorFree(frame)) << "held until the draw ends";
        EXPECT_FALSE(mesh.Components(TMeshBufferComponent::All)->Binded());
    }
    EXPECT_TRUE(MonitorFree(frame));
    {
        TMeshStaticBinds unused(nullptr); // a draw from client memory binds nothing
    }
}

TEST_F(MeshBufferObjectGLTest, StaticBindsWithoutStaticBufferAreErrors)
{
    TMeshBufferObject frame;
    struct Case {
        std::function<void()> Call;
        const char* Message;
    };
    // Four direct calls and the same four through TMeshStaticBinds, which must fail with the same
    // messages. There the object is a temporary that is destroyed as the exception leaves the
    // call, so a monitor taken for the failed bind is released before the catch runs.
    const Case cases[] = {
        {[&] { frame.BindStaticVertices(); }, "failed to bind vertices - static buffer not assigned"},
        {[&] { frame.UnbindStaticVertices(); }, "failed to unbind vertices - static buffer not assigned"},
        {[&] { frame.BindStaticIndices(); }, "failed to bind indices - static buffer not assigned"},
        {[&] { frame.UnbindStaticIndices(); }, "failed to unbind indices - static buffer not assigned"},
        {[&] { TMeshStaticBinds(&frame).BindVertices(); }, "failed to bind vertices - static buffer not assigned"},
        {[&] { TMeshStaticBinds(&frame).UnbindVertices(); }, "failed to unbind vertices - static buffer not assigned"},
        {[&] { TMeshStaticBinds(&frame).BindIndices(); }, "failed to bind indices - static buffer not assigned"},
        {[&] { TMeshStaticBinds(&frame).UnbindIndices(); }, "failed to unbind indices - static buffer not assigned"},
    };
    for (const Case& c : cases) {
        try {
            c.Call();
            // Records the failure and goes on, where FAIL would return and skip the remaining
            // cases.
            ADD_FAILURE() << "no error: " << c.Message;
        } catch (const fmx::Exception& e) {
            EXPECT_STREQ(e.what(), c.Message);
        }
    }
    EXPECT_TRUE(MonitorFree(frame)) << "the monitor is free again after each error";
}

TEST_F(MeshBufferObjectGLTest, CompressedComponentsInflateToTheirBytesEveryTime)
{
    const fmx::TVertexBuffer vertices = MakeVertices();
    TMeshBufferObject frame;
    frame.SetCompressed(TMeshBufferComponent::Vertex, TFrameCompression::Compress(TVertexFormat::Vertex, vertices));
    // Sets a stream for a component that already has one: the result below is still one set of
    // positions, 1200 bytes, and not two.
    frame.SetCompressed(TMeshBufferComponent::Vertex, TFrameCompression::Compress(TVertexFormat::Vertex, vertices));
    ASSERT_TRUE(frame.IsCompressed(TMeshBufferComponent::Vertex));
    const auto positions = PositionsOf(vertices);
    // Inflating reads the compressed stream to its end, so the second round succeeds only if
    // Decompress rewinds it first.
    for (int i = 0; i < 2; ++i) {
        auto inflated = frame.Decompress(TMeshBufferComponent::Vertex);
        EXPECT_EQ(inflated->Position(), 0);
        EXPECT_EQ(inflated->Bytes(), positions);
    }
    EXPECT_TRUE(frame.IsCompressed(TMeshBufferComponent::Vertex)) << "the compressed stream stays";
    // No compressed stream was set for this component, and that is an error, not an empty result.
    EXPECT_THROW(frame.Decompress(TMeshBufferComponent::All), fmx::Exception);
}

// Inflating rewinds and reads the frame's compressed stream: threads that inflate one frame
// together must take turns through its monitor, or they read each other's positions.
TEST(MeshBufferObjectTest, ThreadsInflatingOneFrameTakeTurns)
{
    const fmx::TVertexBuffer vertices = MakeVertices();
    const auto positions = PositionsOf(vertices);
    TMeshBufferObject frame;
    frame.SetCompressed(TMeshBufferComponent::Vertex, TFrameCompression::Compress(TVertexFormat::Vertex, vertices));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // Errors are caught inside the thread, as an exception that leaves a thread's
                // function ends the process. Both a throw and wrong bytes add to the atomic
                // counter, which is checked once after all 4 * 200 inflations are joined.
                try {
                    if (frame.Decompress(TMeshBufferComponent::Vertex)->Bytes() != positions)
                        ++wrong;
                } catch (const std::exception&) {
                    ++wrong;
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The result is sized from the expected length and grown or cut to the real one.
TEST(FrameInflateTest, GivesTheBytesWhateverLengthItExpects)
{
    std::vector<std::uint8_t> data(300000);
    // Runs of three equal bytes give the compressor something to shorten, and every seventh byte
    // also shifts with its position. For i = 2100, i / 3 is 700, 700 % 251 is 198, and 2100 >> 10
    // adds 2, which makes 200. Sums above 255 wrap in the cast.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>((i / 3) % 251 + (i % 7 == 0 ? i >> 10 : 0));
    const auto compressed = TFrameCompression::Compress(data.data(), static_cast<std::int64_t>(data.size()));
    const std::int64_t size = static_cast<std::int64_t>(data.size());
    // The expected length is only a hint. These values cover none, far too short, one byte short,
    // exact, one byte over and four times too long.
    for (const std::int64_t expected : {std::int64_t{0}, std::int64_t{1}, size - 1, size, size + 1, 4 * size}) {
        // This Decompress starts at the stream's current position and leaves it at the end, so
        // each round has to rewind; the frame's own Decompress does that for its caller.
        compressed->SetPosition(0);
        const auto inflated = TFrameCompression::Decompress(*compressed, expected);
        EXPECT_EQ(inflated->Bytes(), data) << "expected " << expected;
        EXPECT_EQ(inflated->Position(), 0);
        EXPECT_EQ(compressed->Position(), compressed->Size());
    }
}

TEST_F(MeshBufferObjectGLTest, AShallowCopyNeverFreesTheSourcesBuffers)
{
    auto source = std::make_unique<TMeshBufferObject>();
    source->SetKind(TZorvanePrimitivesKind::Lines);
    source->PushData(TMeshBufferComponent::All, MakeVertices());
    source->SetStaticBuffer(source.get());
    const std::uint32_t handle = source->Components(TMeshBufferComponent::All)->Handle();

    {
        TMeshBufferObject linked;
        linked.AssignBufferObject(source.get());
        EXPECT_EQ(linked.Kind(), TZorvanePrimitivesKind::Lines);
        EXPECT_EQ(linked.BindStaticVertices(), 5600);
        linked.UnbindStaticVertices();
        // One copy gives up the shared buffers explicitly and the next simply by being destroyed.
        // Neither may delete the GL buffer while the source still holds it.
        linked.ClearAssignedBufferObject();
        EXPECT_FALSE(linked.ComponentAvailable(TMeshBufferComponent::All));
    }
    {
        TMeshBufferObject forgotten; // freed without ClearAssignedBufferObject
        forgotten.AssignBufferObject(source.get());
    }
    EXPECT_TRUE(glIsBuffer(handle));
    EXPECT_EQ(zvtest::BufferStore(handle).size(), 5600u);
    // The source is now the last holder, so the GL buffer goes with it. The handle was saved
    // beforehand for this check.
    source.reset();
    EXPECT_FALSE(glIsBuffer(handle));
}

TEST_F(MeshBufferObjectGLTest, AShallowCopyStillDrawsWhenItsSourceIsGone)
{
    // A definition linked to another one's GPU data keeps its copy while the other replaces
    // (and frees) its own object: the copy's static binds must not reach the freed source.
    auto source = std::make_unique<TMeshBufferObject>();
    // The source is its own static buffer, so a copy that took over that pointer unchanged would
    // be left with a dangling one after the reset below.
    MakeStatic(*source);
    const std::uint32_t vertices = source->Components(TMeshBufferComponent::All)->Handle();

    TMeshBufferObject linked;
    linked.AssignBufferObject(source.get());
    source.reset();
    ASSERT_TRUE(linked.IsStaticBufferAvailable());
    EXPECT_EQ(linked.BindStaticVertices(), 5600);
    GLint bound = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<std::uint32_t>(bound), vertices) << "the source's buffer, still alive";
    linked.UnbindStaticVertices();
    EXPECT_EQ(linked.BindStaticIndices(), 24);
    linked.UnbindStaticIndices();

    // A copy of a frame keeps pointing at the mesh the frame draws from.
    TMeshBufferObject mesh;
    TMeshBufferObject frame(&mesh);
    TMeshBufferObject frameCopy;
    frameCopy.AssignBufferObject(&frame);
    // Here the static buffer is a separate object, so the copy keeps the pointer as it is. The
    // mesh has to outlive both frames, which holds because locals are destroyed in reverse order.
    EXPECT_EQ(frameCopy.StaticBuffer(), &mesh);
}

} // namespace
