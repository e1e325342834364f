#include "Zorvane.Context.GLObjects.h"

#include "Fmx.Exceptions.h"
#include "Platform.Egl.h"
#include "Zorvane.Context.GLState.h"
#include "Zorvane.Context.h"

#include <epoxy/gl.h>

#include <string>
#include <string_view>

namespace zorvane {

// Textures are generated, not created: their target is known only at the first bind, which
// the code that makes them does next (a texture view needs a name never bound). Buffers, frame
// buffers and vertex arrays have no target to wait for: they are created, so that they exist
// before any bind and can be addressed by name.

namespace {

constexpr std::string_view SNoGLContext = "cannot make a GL object: no OpenGL context could be made current";

// Every GL object the engine makes starts here, and a scene may be built before any viewport
// drew a frame (right after start-up, on a form not shown yet): nothing else may have made the
// process's GL context by then. Without a current context libepoxy aborts the process on the
// first entry point, so the registered context class makes its shared context (current) now,
// as the other ways into the GPU do when they ask whether a context is there. A context
// current already (a test's own) is left as it is.
void MakeContextCurrent()
{
    if (platform::EglContextIsCurrent())
        return;
    if (!TZorvaneContext::IsContextAvailable() || !platform::EglContextIsCurrent())
        throw fmx::EContext3DException(std::string(SNoGLContext));
}

// One name from a glGen*/glCreate* entry point.
template <typename TMake>
std::uint32_t OneName(TMake AMake)
{
    MakeContextCurrent();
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
    MakeContextCurrent();
    return glCreateProgram();
}

void TGLProgramKind::Delete(std::uint32_t AName) noexcept
{
    GLState().Deleted(TGLObjectKind::Program, AName);
    glDeleteProgram(AName);
}

std::uint32_t TGLShaderKind::Create(std::uint32_t AType)
{
    MakeContextCurrent();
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
