#include "Zorvane.Context.Buffers.OpenGL.h"

#include "Fmx.Format.h"
#include "Zorvane.Context.Shader.h"
#include "Zorvane.Context.Types.OpenGL.h"

#include <epoxy/gl.h>

namespace zorvane {

std::uint32_t BufferUsageToGL(TBufferUsage AUsage) noexcept
{
    switch (AUsage) {
    case TBufferUsage::StreamDraw: return GL_STREAM_DRAW;
    case TBufferUsage::StreamRead: return GL_STREAM_READ;
    case TBufferUsage::StreamCopy: return GL_STREAM_COPY;
    case TBufferUsage::StaticDraw: return GL_STATIC_DRAW;
    case TBufferUsage::StaticRead: return GL_STATIC_READ;
    case TBufferUsage::StaticCopy: return GL_STATIC_COPY;
    case TBufferUsage::DynamicDraw: return GL_DYNAMIC_DRAW;
    case TBufferUsage::DynamicRead: return GL_DYNAMIC_READ;
    case TBufferUsage::DynamicCopy: return GL_DYNAMIC_COPY;
    }
    return 0;
}

std::uint32_t BufferTargetToGL(TBufferBindingTarget ATarget) noexcept
{
    switch (ATarget) {
    case TBufferBindingTarget::_Array: return GL_ARRAY_BUFFER;
    case TBufferBindingTarget::CopyRead: return GL_COPY_READ_BUFFER;
    case TBufferBindingTarget::CopyWrite: return GL_COPY_WRITE_BUFFER;
    case TBufferBindingTarget::DrawIndirect: return GL_DRAW_INDIRECT_BUFFER;
    case TBufferBindingTarget::ElementArray: return GL_ELEMENT_ARRAY_BUFFER;
    case TBufferBindingTarget::PixelPack: return GL_PIXEL_PACK_BUFFER;
    case TBufferBindingTarget::PixelUnpack: return GL_PIXEL_UNPACK_BUFFER;
    case TBufferBindingTarget::Texture: return GL_TEXTURE_BUFFER;
    case TBufferBindingTarget::TransformFeedback: return GL_TRANSFORM_FEEDBACK_BUFFER;
    case TBufferBindingTarget::Uniform: return GL_UNIFORM_BUFFER;
    }
    return 0;
}

std::uint32_t BufferAccessToGL(TBufferAccessMode AMode) noexcept
{
    switch (AMode) {
    case TBufferAccessMode::ReadOnly: return GL_READ_ONLY;
    case TBufferAccessMode::WriteOnly: return GL_WRITE_ONLY;
    case TBufferAccessMode::ReadWrite: return GL_READ_WRITE;
    }
    return 0;
}

namespace {

std::string ErrorText(const TBufferObject& ABuffer, std::uint32_t ACode)
{
    return fmx::Format("%s (Error = %d)", ABuffer.ClassName(), static_cast<std::int32_t>(ACode));
}

void CheckLinkError(const TBufferObject& ABuffer, const char* AOperation, bool AErrorCheck)
{
    if (!AErrorCheck)
        return;
    const std::uint32_t code = GLFetchErrors();
    if (code != 0)
        throw fmx::Exception(fmx::Format("TBufferObject.%s failed: %s", AOperation, ErrorText(ABuffer, code)));
}

} // namespace

TOpenGLBufferObject::TOpenGLBufferObject(TBufferUsage AUsage, TBufferBindingTarget ATarget, void* AContext)
    : TBufferObject(AUsage, ATarget, AContext)
{
    // Created rather than only generated, so that the object exists before its first bind and
    // Clear can address it by name whatever else is bound to the target.
    GLuint handle = 0;
    glCreateBuffers(1, &handle);
    FHandle = handle;
}

TOpenGLBufferObject::~TOpenGLBufferObject()
{
    if (FHandle == 0)
        return;
    GLuint handle = FHandle;
    glInvalidateBufferData(handle);
    glDeleteBuffers(1, &handle);
    FHandle = 0;
}

std::intptr_t TOpenGLBufferObject::Bind()
{
    if (FBinded)
        throw fmx::Exception("failed to bind - buffer object already bound");
    glBindBuffer(BufferTargetToGL(FTarget), FHandle);
    FBinded = true;
    return FSize;
}

void TOpenGLBufferObject::Unbind()
{
    if (!FBinded)
        throw fmx::Exception("failed to unbind - buffer object not bound");
    FBinded = false;
    glBindBuffer(BufferTargetToGL(FTarget), 0);
}

void TOpenGLBufferObject::Push(const void* AData, std::intptr_t ASize)
{
    glBufferData(BufferTargetToGL(FTarget), static_cast<GLsizeiptr>(ASize), AData, BufferUsageToGL(FUsage));
    FSize = ASize;
}

void* TOpenGLBufferObject::SynchronizedMap(TBufferAccessMode AMode)
{
    return glMapBuffer(BufferTargetToGL(FTarget), BufferAccessToGL(AMode));
}

void TOpenGLBufferObject::SynchronizedUnmap()
{
    glUnmapBuffer(BufferTargetToGL(FTarget));
}

void TOpenGLBufferObject::Clear()
{
    FSize = 0;
    Unlink();
    // Empties this buffer's own store. A clear through the bound target with zero enums would
    // address whatever buffer happens to be bound and leave GL_INVALID_ENUM behind.
    glNamedBufferData(FHandle, 0, nullptr, BufferUsageToGL(FUsage));
}

void TOpenGLBufferObject::LinkWithBindingPoint(std::uint32_t ABindingPoint, bool AErrorCheck)
{
    FBindingPoint = ABindingPoint;
    glBindBufferBase(GL_UNIFORM_BUFFER, ABindingPoint, FHandle);
    CheckLinkError(*this, "LinkWithBindingPoint", AErrorCheck);
}

void TOpenGLBufferObject::LinkWithShaderProgram(const TShaderProgram* AProgram, const std::string& ABlockName,
                                                const void* AData, std::uint32_t ASize, bool AErrorCheck)
{
    const GLuint program = AProgram ? static_cast<GLuint>(AProgram->ProgramHandle()) : 0;
    if (!FLinked) {
        const GLuint index = glGetUniformBlockIndex(program, ABlockName.c_str());
        if (index == GL_INVALID_INDEX)
            throw fmx::Exception(fmx::Format(
                "TBufferObject.LinkWithShaderProgram failed: invalid uniform block index (program=%d, index=%d, name=%s)",
                static_cast<std::int32_t>(program), -1, ABlockName));
        FBlockIndex = index;
        CheckLinkError(*this, "LinkWithShaderProgram", AErrorCheck);
        FLinked = true;
    }
    glUniformBlockBinding(program, FBlockIndex, FBindingPoint);
    CheckLinkError(*this, "LinkWithShaderProgram", AErrorCheck);
    if (FBinded) {
        glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(ASize), AData, GL_DYNAMIC_DRAW);
        CheckLinkError(*this, "LinkWithShaderProgram", AErrorCheck);
    }
}

std::unique_ptr<TBufferObject> TOpenGLBufferObjectClass::Create(TBufferUsage AUsage, TBufferBindingTarget ATarget,
                                                                void* AContext) const
{
    return std::make_unique<TOpenGLBufferObject>(AUsage, ATarget, AContext);
}

const TBufferObjectClass* OpenGLBufferObjectClass() noexcept
{
    static const TOpenGLBufferObjectClass instance;
    return &instance;
}

void InitializeBuffersOpenGL() noexcept
{
    BufferObjectClass = OpenGLBufferObjectClass();
}

void FinalizeBuffersOpenGL() noexcept
{
    BufferObjectClass = BufferObjectBaseClass();
}

} // namespace zorvane
