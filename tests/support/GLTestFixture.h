#pragma once
// The headless GL context of a test process, and small helpers for GL tests.
//
// Tests share their process, so every GL test of a process uses one context. It is made on
// first use (a surfaceless Mesa context asking for 4.3 compatibility), made current on the
// calling thread (the test's main thread) and kept for the life of the process; a context that
// is current already (the engine's shared one) is used instead.
//
//   class MyGLTest : public zvtest::GLTestFixture {};
//   TEST_F(MyGLTest, Clears) { ...; }          // TearDown checks that no GL error is pending
//
// Tests that must end with a GL error pending (error-path tests) call ExpectGLErrorPending()
// or drain the queue with DrainGLErrors() before they end.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zvtest {

// Makes sure a GL context is current on this thread: the one already current (the engine's
// shared context, once a test made it, stays so) or else the process test context, made on
// first use. Fails the calling test (through an exception gtest reports) when none can be made.
void EnsureGLContext();

// Reads every pending GL error (at most 16, Mesa keeps one) and answers them in order.
std::vector<unsigned> DrainGLErrors();

// Success when glGetError reports nothing; otherwise the failure names the pending codes.
// The queue is drained either way.
::testing::AssertionResult NoGLError();

#define ZV_EXPECT_NO_GL_ERROR() EXPECT_TRUE(::zvtest::NoGLError())
#define ZV_ASSERT_NO_GL_ERROR() ASSERT_TRUE(::zvtest::NoGLError())

// Puts back GL's defaults for the state the engine and the tests change (bindings of
// programs, frame buffers, vertex arrays, buffers and the textures of the units the engine
// uses; switches, blending, depth, stencil, colour mask, faces, line width, attribute arrays and
// their divisors, pixel storage) and has the engine's GL state tracker learn the state anew.
// Objects stay; deleting what a test made is the test's.
void ResetGLState();

// Base fixture for GL tests: the context is current in SetUp (stale errors drained, the
// engine's GL state tracker reset), and TearDown expects that the test left no GL error behind
// and then puts the GL state back (ResetGLState, and the viewport SetUp found) for the next
// test of the process. A test that changes GL state with its own calls between engine calls
// resets the tracker (zorvane::ForgetGLStateCache) before the engine goes on.
class GLTestFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Set to false by a test that deliberately leaves an error pending.
    bool FCheckGLErrorsOnTearDown = true;

private:
    int FViewport[4] = {0, 0, 0, 0};
};

// A frame buffer with one RGBA8 colour texture (and optionally a 24-bit depth buffer),
// bound as GL_FRAMEBUFFER with the viewport covering it while the object lives; the previous
// binding and viewport come back when it goes (the engine's state tracker is told both times).
class TestFramebuffer {
public:
    TestFramebuffer(int width, int height, bool withDepth = false);
    ~TestFramebuffer();
    TestFramebuffer(const TestFramebuffer&) = delete;
    TestFramebuffer& operator=(const TestFramebuffer&) = delete;

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    unsigned Framebuffer() const { return FFramebuffer; }
    unsigned ColorTexture() const { return FTexture; }

    // The colour attachment's pixels as 0xAARRGGBB values, row 0 = GL's bottom row.
    std::vector<std::uint32_t> ReadPixels() const;
    // One pixel as 0xAARRGGBB (x, y in GL's bottom-up window coordinates).
    std::uint32_t Pixel(int x, int y) const;

private:
    int FWidth;
    int FHeight;
    unsigned FFramebuffer = 0;
    unsigned FTexture = 0;
    unsigned FDepth = 0;
    int FPreviousFramebuffer = 0;
    int FPreviousViewport[4] = {0, 0, 0, 0};
};

// The whole data store of a GL buffer object, read back.
std::vector<std::uint8_t> BufferStore(unsigned buffer);

// A linked program of the smallest vertex and fragment stages (only a linked program can be
// made current); the caller deletes it.
unsigned LinkedProgram();

// A shader of the GL type compiled from the text; a text that does not compile fails the
// calling test with the driver's log. The caller deletes it.
unsigned CompiledShader(unsigned type, const std::string& source);

// A program linked from a vertex and a fragment text (compiled as CompiledShader does); a
// program that does not link fails the calling test with the driver's log. The caller deletes it.
unsigned LinkedProgram(const std::string& vertex, const std::string& fragment);

// Expects the uniform block of the program to be size bytes with each named member at its
// offset, as GL lays the block out.
void ExpectBlockLayout(unsigned program, const char* block, std::size_t size,
                       const std::vector<std::pair<const char*, std::size_t>>& members);

// "0xAARRGGBB" text for readable failure messages.
std::string ColorText(std::uint32_t argb);

} // namespace zvtest
