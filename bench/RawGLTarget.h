#pragma once
// A plain GL frame buffer and program as a hand-written program would make them, for the
// baselines of the benchmarks. The frame buffer has an RGBA8 colour texture and a
// depth-stencil render buffer of the format the engine's frame buffers use, so that both sides
// clear and test the same memory. Needs a current GL context for its whole life.

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

namespace zvbench {

struct TRawTarget {
    GLuint FrameBuffer = 0;
    GLuint Texture = 0;
    GLuint Depth = 0;

    TRawTarget(GLsizei AWidth, GLsizei AHeight) : Width(AWidth), Height(AHeight)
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

    // Draws into the target from here on, over its whole size, depth-tested (LEQUAL, writing
    // depth), cleared to the grey 0x20 and depth 1. The viewport is kept for End.
    void Begin()
    {
        glGetIntegerv(GL_VIEWPORT, SavedViewport);
        glBindFramebuffer(GL_FRAMEBUFFER, FrameBuffer);
        glViewport(0, 0, Width, Height);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_TRUE);
        glClearColor(0x20 / 255.0f, 0x20 / 255.0f, 0x20 / 255.0f, 1.0f);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // Back to the default frame buffer and the viewport Begin found.
    void End()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(SavedViewport[0], SavedViewport[1], SavedViewport[2], SavedViewport[3]);
    }

private:
    GLsizei Width, Height;
    GLint SavedViewport[4] = {};
};

// A program linked from its stages' texts as a hand-written program would do it, its
// attributes bound to the locations given as (name, location) pairs. A text that does not
// compile or a program that does not link stops the run with the driver's log.
template <typename TAttributes>
GLuint LinkRawStages(std::initializer_list<std::pair<GLenum, const char*>> AStages, const TAttributes& AAttributes)
{
    const auto stop = [](const char* AWhat, const char* ALog) {
        std::fprintf(stderr, "raw GL: %s: %s\n", AWhat, ALog);
        std::exit(1);
    };
    const GLuint program = glCreateProgram();
    std::vector<GLuint> shaders;
    for (const auto& [type, code] : AStages) {
        const GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &code, nullptr);
        glCompileShader(shader);
        GLint compiled = GL_FALSE;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
        if (!compiled) {
            char log[2048] = {};
            glGetShaderInfoLog(shader, sizeof log, nullptr, log);
            stop("a shader does not compile", log);
        }
        glAttachShader(program, shader);
        shaders.push_back(shader);
    }
    for (const auto& [name, location] : AAttributes)
        glBindAttribLocation(program, GLuint(location), name);
    glLinkProgram(program);
    for (GLuint shader : shaders)
        glDeleteShader(shader);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        char log[2048] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        stop("a program does not link", log);
    }
    return program;
}

// A program of a vertex and a pixel stage.
template <typename TAttributes>
GLuint LinkRawProgram(const char* AVertex, const char* APixel, const TAttributes& AAttributes)
{
    return LinkRawStages({{GL_VERTEX_SHADER, AVertex}, {GL_FRAGMENT_SHADER, APixel}}, AAttributes);
}

inline GLuint LinkRawProgram(const char* AVertex, const char* APixel,
                             std::initializer_list<std::pair<const char*, GLuint>> AAttributes)
{
    return LinkRawProgram<std::initializer_list<std::pair<const char*, GLuint>>>(AVertex, APixel, AAttributes);
}

// A frame buffer of the given colour textures, in order, drawing to all of them, and a
// depth-stencil render buffer (0 for none); 0 when it is incomplete.
inline GLuint RawFrameBuffer(std::initializer_list<GLuint> AColors, GLuint ADepth)
{
    GLuint buffer = 0;
    glCreateFramebuffers(1, &buffer);
    std::vector<GLenum> drawBuffers;
    GLenum attachment = GL_COLOR_ATTACHMENT0;
    for (GLuint color : AColors) {
        glNamedFramebufferTexture(buffer, attachment, color, 0);
        drawBuffers.push_back(attachment++);
    }
    if (ADepth)
        glNamedFramebufferRenderbuffer(buffer, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, ADepth);
    glNamedFramebufferDrawBuffers(buffer, static_cast<GLsizei>(drawBuffers.size()), drawBuffers.data());
    if (glCheckNamedFramebufferStatus(buffer, GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        glDeleteFramebuffers(1, &buffer);
        return 0;
    }
    return buffer;
}

// A strip over the whole target (position xyz, texture coordinate uv; 20 bytes a vertex),
// texture coordinate (0, 1) at the top left.
inline constexpr float RawFullScreenStrip[] = {-1, 1, 0, 0, 1, 1, 1, 0, 1, 1, -1, -1, 0, 0, 0, 1, -1, 0, 1, 0};

// Draws RawFullScreenStrip from the buffer AQuad holding it: positions at location 0, texture
// coordinates at location 6, the arrays switched off after.
inline void DrawRawFullScreenStrip(GLuint AQuad)
{
    glBindBuffer(GL_ARRAY_BUFFER, AQuad);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(6);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
    glVertexAttribPointer(6, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(12));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(6);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// The deferred composite program's inputs, bound to texture units 1 to 6 in this order.
inline constexpr const char* RawCompositeSamplers[6] = {"_AlbedoTexture",  "_TranslucentAlbedoTexture",
                                                        "_AlphaTexture",   "_PositionTexture",
                                                        "_NormalsTexture", "_EmissiveTexture"};

inline void BindRawCompositeSamplers(GLuint AProgram)
{
    for (GLint i = 0; i < 6; ++i)
        glProgramUniform1i(AProgram, glGetUniformLocation(AProgram, RawCompositeSamplers[i]), i + 1);
}

// A texture of one level, filtered linearly, with the wrap mode on both axes.
inline GLuint RawTexture(GLsizei AWidth, GLsizei AHeight, GLenum AInternalFormat, GLint AWrap)
{
    GLuint texture = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    glTextureStorage2D(texture, 1, AInternalFormat, AWidth, AHeight);
    glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTextureParameteri(texture, GL_TEXTURE_WRAP_S, AWrap);
    glTextureParameteri(texture, GL_TEXTURE_WRAP_T, AWrap);
    return texture;
}

// The largest difference of a channel between two RGBA8 textures of the size.
inline int RawTextureDifference(GLuint AA, GLuint AB, int AWidth, int AHeight)
{
    std::vector<std::uint8_t> a(std::size_t(AWidth) * std::size_t(AHeight) * 4), b(a.size());
    glGetTextureImage(AA, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(a.size()), a.data());
    glGetTextureImage(AB, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(b.size()), b.data());
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// The engine's programs take _ModelViewProjMatrix; a full-screen pass draws with the identity.
inline void SetRawIdentityMatrix(GLuint AProgram)
{
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    glProgramUniformMatrix4fv(AProgram, glGetUniformLocation(AProgram, "_ModelViewProjMatrix"), 1, GL_FALSE, identity);
}

} // namespace zvbench
