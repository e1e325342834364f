/*
 * Gives the GL tests one context for the whole process and puts its state back to GL's defaults
 * after each test. SetUp makes a context current, drops old errors and notes the viewport;
 * TearDown deals with the test's errors, resets the state and restores that viewport. The helpers
 * build programs, read buffers back and compare uniform block layouts, and TestFramebuffer offers
 * an offscreen target that restores the framebuffer and viewport it found. Code here that changes
 * GL state behind the engine's back ends by making the engine forget its cached state, which would
 * otherwise no longer match the context.
 */
#include "GLTestFixture.h"

#include "Platform.Egl.h"
#include "Zorvane.Context.GLES.h"

#include <epoxy/gl.h>

#include <cstdio>
#include <memory>
#include <string_view>

namespace zvtest {

namespace {

// Made at the first call, so a process in which the engine's own context is already current does
// not make this one.
platform::TEglContext& ProcessContext()
{
    // Kept for the life of the process: tearing EGL down while Mesa's own exit handlers run
    // gains nothing.
    static platform::TEglContext* context = [] {
        platform::TEglContextRequest request; // 4.3 compatibility, 8/8/8, depth 16
        return new platform::TEglContext(platform::TEglDisplay::Shared(), request);
    }();
    return *context;
}

} // namespace

// Called by SetUp and also by TestFramebuffer, so a framebuffer can be made in a test without the
// fixture.
void EnsureGLContext()
{
    // The GL tests run apart from the others (ctest label "gl") by the name of their suite.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // There is no current test outside a running one, and then the name is not checked. The match
    // is case-sensitive and may fall anywhere, so "EngineGLTest" passes. The failure is not fatal:
    // the context is still made current.
    if (test && std::string_view(test->test_suite_name()).find("GL") == std::string_view::npos)
        ADD_FAILURE() << "a test on the GL context belongs to a suite with \"GL\" in its name, not "
                      << test->test_suite_name();
    // Tests share their process: the engine keeps its own context current once it made it,
    // and switching away from it would leave the engine drawing into the wrong context.
    if (platform::EglContextIsCurrent())
        return;
    ProcessContext().MakeCurrent();
}

// Reads by buffer name, so no binding changes. A buffer without storage gives an empty vector.
std::vector<std::uint8_t> BufferStore(unsigned buffer)
{
    GLint size = 0;
    glGetNamedBufferParameteriv(buffer, GL_BUFFER_SIZE, &size);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (size > 0)
        glGetNamedBufferSubData(buffer, 0, size, bytes.data());
    return bytes;
}

std::vector<unsigned> DrainGLErrors()
{
    std::vector<unsigned> errors;
    // Each glGetError call returns one pending error and clears it. The bound keeps the loop
    // finite where the call goes on answering an error, as it can without a usable context.
    for (int i = 0; i < 16; ++i) {
        const GLenum error = glGetError();
        if (error == GL_NO_ERROR)
            break;
        errors.push_back(error);
    }
    return errors;
}

// A minimal program without uniforms or attributes, for tests that need just a program name; the
// caller deletes it. The overload that takes sources is the one that reports compile and link
// logs.
unsigned LinkedProgram()
{
    const auto shader = [](GLenum AType, const char* ACode) {
        const GLuint name = glCreateShader(AType);
        glShaderSource(name, 1, &ACode, nullptr);
        glCompileShader(name);
        return name;
    };
    const GLuint program = glCreateProgram();
    const GLuint vs = shader(GL_VERTEX_SHADER, "#version 430\nvoid main() { gl_Position = vec4(0.0); }\n");
    const GLuint fs = shader(GL_FRAGMENT_SHADER, "#version 430\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n");
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // Deleting an attached shader only marks it; GL frees it once the program is gone.
    glDeleteShader(vs);
    glDeleteShader(fs);
    return program;
}

// A failed compile is reported as a test failure, but the shader's name is still returned, and the
// caller has to delete it either way.
unsigned CompiledShader(unsigned type, const std::string& source)
{
    const GLuint shader = glCreateShader(type);
    const GLchar* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == GL_FALSE) {
        // Zero-filled, so the message is a valid string even if GL writes no log.
        char log[4096] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        ADD_FAILURE() << log;
    }
    return shader;
}

// A shader that did not compile is attached all the same, so one bad source shows up twice: its
// own log first, then the failed link.
unsigned LinkedProgram(const std::string& vertex, const std::string& fragment)
{
    const GLuint program = glCreateProgram();
    const GLuint vertexShader = CompiledShader(GL_VERTEX_SHADER, vertex);
    const GLuint fragmentShader = CompiledShader(GL_FRAGMENT_SHADER, fragment);
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    glLinkProgram(program);
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status == GL_FALSE) {
        char log[4096] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        ADD_FAILURE() << log;
    }
    return program;
}

// Compares the layout GL reports for a block with the sizes and offsets the caller expects,
// usually those of a C++ struct. The ASSERT lines leave only this function, so the calling test
// goes on after a missing block or member.
void ExpectBlockLayout(unsigned program, const char* block, std::size_t size,
                       const std::vector<std::pair<const char*, std::size_t>>& members)
{
    const GLuint index = glGetUniformBlockIndex(program, block);
    ASSERT_NE(index, GL_INVALID_INDEX) << block;
    GLint glSize = 0;
    glGetActiveUniformBlockiv(program, index, GL_UNIFORM_BLOCK_DATA_SIZE, &glSize);
    EXPECT_EQ(glSize, static_cast<GLint>(size)) << block;
    for (const auto& [member, offset] : members) {
        // GL answers GL_INVALID_INDEX for a name that is no active uniform. For a block declared
        // with an instance name, the members are looked up as "Block.member", with the block's
        // name.
        GLuint memberIndex = GL_INVALID_INDEX;
        glGetUniformIndices(program, 1, &member, &memberIndex);
        ASSERT_NE(memberIndex, GL_INVALID_INDEX) << member;
        // No member of a block has offset -1, so a query that writes nothing shows as a mismatch.
        GLint glOffset = -1;
        glGetActiveUniformsiv(program, 1, &memberIndex, GL_UNIFORM_OFFSET, &glOffset);
        EXPECT_EQ(glOffset, static_cast<GLint>(offset)) << member;
    }
}

std::string ColorText(std::uint32_t argb)
{
    // Padded to eight digits, so 0xFF becomes "0x000000FF": ten characters and the terminator.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", argb);
    return buffer;
}

::testing::AssertionResult NoGLError()
{
    // Asking also clears the errors, so each is reported by one check only.
    const std::vector<unsigned> errors = DrainGLErrors();
    if (errors.empty())
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "GL error(s) pending:";
    for (unsigned error : errors) {
        char buffer[16];
        // GL_INVALID_ENUM, for instance, is added as " 0x0500".
        std::snprintf(buffer, sizeof buffer, " 0x%04X", error);
        failure << buffer;
    }
    return failure;
}

// Sets GL's initial values, not those from before the test. The viewport is left out, because its
// initial value depends on the window; TearDown restores it.
void ResetGLState()
{
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    // Goes before the buffers: the element array binding belongs to the bound vertex array, and
    // clearing it first would alter the test's own object.
    glBindVertexArray(0);
    for (GLenum target : {GL_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER, GL_PIXEL_PACK_BUFFER, GL_PIXEL_UNPACK_BUFFER,
                          GL_UNIFORM_BUFFER, GL_SHADER_STORAGE_BUFFER})
        glBindBuffer(target, 0);
    // The units the engine binds textures on (its state tracker keeps 32).
    for (GLenum unit = 0; unit < 32; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        for (GLenum target : {GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_2D_ARRAY})
            glBindTexture(target, 0);
    }
    // Leaves unit 0 active, which the texture disables below depend on, as they act on the active
    // unit alone.
    glActiveTexture(GL_TEXTURE0);

    GLint drawBuffers = 0;
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &drawBuffers);
    // Blending is enabled per draw buffer, so one switched on with glEnablei is covered too.
    for (GLint i = 0; i < drawBuffers; ++i)
        glDisablei(GL_BLEND, static_cast<GLuint>(i));
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ZERO);
    // Several of these, such as GL_POINT_SPRITE and the texture targets, exist only in a
    // compatibility context; a core one would raise GL errors, which TearDown checks for after the
    // reset.
    for (GLenum cap : {GL_DEPTH_TEST, GL_STENCIL_TEST, GL_SCISSOR_TEST, GL_CULL_FACE, GL_POLYGON_OFFSET_FILL,
                       GL_POINT_SMOOTH, GL_LINE_SMOOTH, GL_POLYGON_SMOOTH, GL_POINT_SPRITE, GL_PROGRAM_POINT_SIZE,
                       GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP})
        glDisable(cap);
    // Without the extension these names are invalid and would raise errors of their own.
    if (epoxy_has_gl_extension("GL_EXT_stencil_two_side")) {
        glDisable(GL_STENCIL_TEST_TWO_SIDE_EXT);
        glActiveStencilFaceEXT(GL_FRONT);
    }
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilFunc(GL_ALWAYS, 0, ~0u);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glStencilMask(~0u);
    glFrontFace(GL_CCW);
    glCullFace(GL_BACK);
    glPolygonOffset(0.0f, 0.0f);
    glLineWidth(1.0f);
    glShadeModel(GL_SMOOTH);
    // 16 is the smallest number of attributes GL guarantees. The calls act on the bound vertex
    // array, which is now the default one.
    for (GLuint location = 0; location < 16; ++location) {
        glDisableVertexAttribArray(location);
        glVertexAttribDivisor(location, 0);
    }
    for (GLenum name : {GL_PACK_ALIGNMENT, GL_UNPACK_ALIGNMENT})
        glPixelStorei(name, 4);
    // 0 means that rows are as long as the image is wide.
    for (GLenum name : {GL_PACK_ROW_LENGTH, GL_UNPACK_ROW_LENGTH})
        glPixelStorei(name, 0);
    zorvane::ForgetGLStateCache();
}

void GLTestFixture::SetUp()
{
    EnsureGLContext();
    // Errors left by earlier code are not charged to this test.
    DrainGLErrors();
    glGetIntegerv(GL_VIEWPORT, FViewport);
    // Tests change GL state with their own calls: the engine's state tracker starts afresh.
    zorvane::ForgetGLStateCache();
}

void GLTestFixture::TearDown()
{
    // Comes before the reset, so the test's errors are not mixed with those the reset itself may
    // cause.
    if (FCheckGLErrorsOnTearDown) {
        ZV_EXPECT_NO_GL_ERROR();
    } else {
        DrainGLErrors();
    }
    ResetGLState();
    glViewport(FViewport[0], FViewport[1], FViewport[2], FViewport[3]);
    EXPECT_TRUE(NoGLError()) << "putting the GL state back";
}

// ---- TestFramebuffer --------------------------------------------------------------------

TestFramebuffer::TestFramebuffer(int width, int height, bool withDepth) : FWidth(width), FHeight(height)
{
    EnsureGLContext();
    // Each framebuffer restores what it found here, so nested ones must go in the reverse order of
    // their making.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &FPreviousFramebuffer);
    glGetIntegerv(GL_VIEWPORT, FPreviousViewport);

    GLint previousTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    FTexture = texture;
    glBindTexture(GL_TEXTURE_2D, FTexture);
    // Storage only: the contents are undefined until the test clears or draws.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    // The default minifying filter needs mipmaps; with level 0 alone the texture would be
    // incomplete and could not be sampled properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));

    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    FFramebuffer = framebuffer;
    glBindFramebuffer(GL_FRAMEBUFFER, FFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FTexture, 0);
    if (withDepth) {
        GLuint depth = 0;
        glGenRenderbuffers(1, &depth);
        FDepth = depth;
        glBindRenderbuffer(GL_RENDERBUFFER, FDepth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, FDepth);
    }
    // An EXPECT, because the fatal ASSERT macros return from a void function and cannot be used in
    // a constructor.
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    // The framebuffer stays bound with the viewport covering it, so the test can draw at once.
    glViewport(0, 0, width, height);
    zorvane::ForgetGLStateCache();
}

TestFramebuffer::~TestFramebuffer()
{
    // Binds the earlier framebuffer before the deletion, since deleting the bound one would switch
    // to framebuffer 0. The context must still be current.
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(FPreviousFramebuffer));
    glViewport(FPreviousViewport[0], FPreviousViewport[1], FPreviousViewport[2], FPreviousViewport[3]);
    GLuint framebuffer = FFramebuffer, texture = FTexture, depth = FDepth;
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    if (depth)
        glDeleteRenderbuffers(1, &depth);
    zorvane::ForgetGLStateCache();
}

// Rows run from the bottom up, as GL stores them. Only the read binding is switched, so drawing
// goes on to whatever target was bound.
std::vector<std::uint32_t> TestFramebuffer::ReadPixels() const
{
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(FWidth) * FHeight);
    GLint previousRead = 0, previousPack = 0, previousAlignment = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &previousPack);
    glGetIntegerv(GL_PACK_ALIGNMENT, &previousAlignment);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, FFramebuffer);
    // With a pack buffer bound, GL would take the pointer for an offset into that buffer.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // Four-byte pixels make every row a multiple of 4, so nothing is padded. At alignment 8, a row
    // of 3 pixels would take 16 bytes instead of 12 and overrun the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // The read buffer is part of the framebuffer object's own state, so there is nothing to
    // restore afterwards.
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    // BGRA bytes on a little-endian machine are 0xAARRGGBB words.
    glReadPixels(0, 0, FWidth, FHeight, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, previousAlignment);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(previousPack));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
    return pixels;
}

// Row 0 is the bottom one: at width 4, pixel (1, 2) is element 9. The position must lie inside the
// framebuffer. Each call reads the whole image, so for many pixels take ReadPixels once.
std::uint32_t TestFramebuffer::Pixel(int x, int y) const
{
    return ReadPixels()[static_cast<std::size_t>(y) * FWidth + x];
}

} // namespace zvtest
