#include "Zorvane.Context.GLObjects.h"

#include "Zorvane.Context.GLState.h"

#include <epoxy/gl.h>

namespace zorvane {

// Textures are generated, not created: their target is known only at the first bind, which
// the code that makes them does next (a texture view needs a name never bound). Buffers, frame
// buffers and vertex arrays have no target to wait for: they are created, so that they exist
// before any bind and can be addressed by name.

namespace {

// One name from a glGen*/glCreate* entry point.
template <typename TMake>
std::uint32_t OneName(TMake AMake)
{
    GLuint name = 0;
    AMake(1, &name);
    return name;
}

} // namespace

std::uint32_t TGLTextureKind::Create()
{
    return OneName(glGenTextures);
}

void TGLTextureKind::Delete(std::uint32_t AName) noexcept
{
    GLState().Deleted(TGLObjectKind::Texture, AName);
    glDeleteTextures(1, &AName);
}

std::uint32_t TGLBufferKind::Create()
{
    return OneName(glCreateBuffers);
}

void TGLBufferKind::Delete(std::uint32_t AName) noexcept
{
    glDeleteBuffers(1, &AName);
}

std::uint32_t TGLFrameBufferKind::Create()
{
    return OneName(glCreateFramebuffers);
}

void TGLFrameBufferKind::Delete(std::uint32_t AName) noexcept
{
    GLState().Deleted(TGLObjectKind::FrameBuffer, AName);
    glDeleteFramebuffers(1, &AName);
}

std::uint32_t TGLRenderBufferKind::Create()
{
    return OneName(glGenRenderbuffers);
}

void TGLRenderBufferKind::Delete(std::uint32_t AName) noexcept
{
    glDeleteRenderbuffers(1, &AName);
}

std::uint32_t TGLProgramKind::Create()
{
    return glCreateProgram();
}

void TGLProgramKind::Delete(std::uint32_t AName) noexcept
{
    GLState().Deleted(TGLObjectKind::Program, AName);
    glDeleteProgram(AName);
}

std::uint32_t TGLShaderKind::Create(std::uint32_t AType)
{
    return glCreateShader(AType);
}

void TGLShaderKind::Delete(std::uint32_t AName) noexcept
{
    glDeleteShader(AName);
}

std::uint32_t TGLVertexArrayKind::Create()
{
    return OneName(glCreateVertexArrays);
}

void TGLVertexArrayKind::Delete(std::uint32_t AName) noexcept
{
    GLState().Deleted(TGLObjectKind::VertexArray, AName);
    glDeleteVertexArrays(1, &AName);
}

} // namespace zorvane
