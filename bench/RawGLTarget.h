#pragma once
// A plain GL frame buffer and program as a hand-written program would make them, for the
// baselines of the benchmarks. The frame buffer has an RGBA8 colour texture and a
// depth-stencil render buffer of the format the engine's frame buffers use, so that both sides
// clear and test the same memory. Needs a current GL context for its whole life.

#include <epoxy/gl.h>

#include <initializer_list>
#include <utility>

namespace zvbench {

struct TRawTarget {
    GLuint FrameBuffer = 0;
    GLuint Texture = 0;
    GLuint Depth = 0;

    TRawTarget(GLsizei AWidth, GLsizei AHeight)
    {
        glGenTextures(1, &Texture);
        glBindTexture(GL_TEXTURE_2D, Texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, AWidth, AHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenRenderbuffers(1, &Depth);
        glBindRenderbuffer(GL_RENDERBUFFER, Depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, AWidth, AHeight);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glGenFramebuffers(1, &FrameBuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, FrameBuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Texture, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, Depth);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    ~TRawTarget()
    {
        glDeleteFramebuffers(1, &FrameBuffer);
        glDeleteRenderbuffers(1, &Depth);
        glDeleteTextures(1, &Texture);
    }
    TRawTarget(const TRawTarget&) = delete;
    TRawTarget& operator=(const TRawTarget&) = delete;
};

// A program linked from two texts as a hand-written program would do it, its attributes bound
// to the locations given.
inline GLuint LinkRawProgram(const char* AVertex, const char* APixel,
                             std::initializer_list<std::pair<GLuint, const char*>> AAttributes)
{
    const auto compile = [](GLenum AType, const char* ACode) {
        const GLuint shader = glCreateShader(AType);
        glShaderSource(shader, 1, &ACode, nullptr);
        glCompileShader(shader);
        return shader;
    };
    const GLuint program = glCreateProgram();
    const GLuint vs = compile(GL_VERTEX_SHADER, AVertex), ps = compile(GL_FRAGMENT_SHADER, APixel);
    glAttachShader(program, vs);
    glAttachShader(program, ps);
    for (const auto& [location, name] : AAttributes)
        glBindAttribLocation(program, location, name);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(ps);
    return program;
}

} // namespace zvbench
