#pragma once
// A plain GL frame buffer as a hand-written program would make it, for the baselines of the
// context benchmarks: an RGBA8 colour texture and a depth-stencil render buffer of the format
// the engine's frame buffers use, so that both sides clear and test the same memory. Needs a
// current GL context for its whole life.

#include <epoxy/gl.h>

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

} // namespace zvbench
