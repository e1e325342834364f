/*
 * Implements the engine's buffer and frame-buffer interfaces on OpenGL and installs them by
 * pointing global class variables at the instances kept here. A buffer object gets its GL name in
 * its constructor; uploading and mapping then act on whatever is bound to its target, so they
 * belong between Bind and Unbind. A frame buffer gets its name from CreateHandle, its images from
 * AttachTexture, Resize or the render-buffer calls, and its draw-buffer list from Prepare.
 * CheckStatus looks at the frame buffer currently bound, which makes binding a precondition of
 * Prepare and Clear. On an engine context, Bind and Unbind also push and pop the context's
 * frame-buffer stack.
 */
#include "Zorvane.Context.Buffers.OpenGL.h"

#include "Fmx.Format.h"
#include "Fmx.ScopeGuard.h"
#include "Zorvane.Context.Capabilities.OpenGL.h"
#include "Zorvane.Context.DriverAccess.h"
#include "Zorvane.Context.GLState.h"
#include "Zorvane.Context.Shader.h"
#include "Zorvane.Context.Texturing.OpenGL.h"
#include "Zorvane.Context.Types.OpenGL.h"
#include "Zorvane.Context.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <bit>
#include <typeinfo>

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
    // Reached only by a value cast from outside the enumeration. The switch has no default, so a
    // compiler that checks enum switches can report a missing enumerator.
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
    return fmx::Format(SClassErrorCode, ABuffer.ClassName(), static_cast<std::int32_t>(ACode));
}

// With AErrorCheck off the error state is not read at all, and an error stays pending for a later
// check. GL keeps errors until they are read, so one left by an earlier call can surface here
// under AOperation's name.
void CheckLinkError(const TBufferObject& ABuffer, const char* AOperation, bool AErrorCheck)
{
    if (!AErrorCheck)
        return;
    const std::uint32_t code = GLFetchErrors();
    if (code != 0)
        throw fmx::Exception(fmx::Format("TBufferObject.%s failed: %s", AOperation, ErrorText(ABuffer, code)));
}

} // namespace

// FName holds the GL object, while FHandle is a plain copy of its name for the bind and link
// calls.
TOpenGLBufferObject::TOpenGLBufferObject(TBufferUsage AUsage, TBufferBindingTarget ATarget, void* AContext)
    : TBufferObject(AUsage, ATarget, AContext), FName(TGLBuffer::Create())
{
    // Created rather than only generated, so that the object exists before its first bind and
    // Clear can address it by name whatever else is bound to the target.
    FHandle = FName.Name();
}

TOpenGLBufferObject::~TOpenGLBufferObject()
{
    // Tells the driver that the contents are no longer needed before FName is destroyed after this
    // body. The test keeps name 0 away from the call, which GL would answer with GL_INVALID_VALUE.
    if (FName)
        glInvalidateBufferData(FName.Name());
    FHandle = 0;
}

std::intptr_t TOpenGLBufferObject::Bind()
{
    // Binding does not nest: a second Bind without an Unbind throws. The flag tracks this object
    // alone and does not notice another buffer taking over the same target.
    if (FBinded)
        throw fmx::Exception("failed to bind - buffer object already bound");
    glBindBuffer(BufferTargetToGL(FTarget), FHandle);
    FBinded = true;
    // The size of the last Push, or 0 after Clear, so a caller can tell whether the store holds
    // data.
    return FSize;
}

void TOpenGLBufferObject::Unbind()
{
    if (!FBinded)
        throw fmx::Exception("failed to unbind - buffer object not bound");
    FBinded = false;
    // The target is left empty; a buffer that was bound there before Bind is not put back.
    glBindBuffer(BufferTargetToGL(FTarget), 0);
}

// Replaces the whole store of the buffer bound to FTarget, so this object must be bound first. A
// null AData with a positive size reserves uninitialised storage.
void TOpenGLBufferObject::Push(const void* AData, std::intptr_t ASize)
{
    // The clamp stops a negative size from turning into a huge unsigned one: with a 64-bit size_t,
    // -1 would become 18446744073709551615 bytes to read.
    DriverReads(AData, static_cast<std::size_t>(std::max<std::intptr_t>(ASize, 0)));
    {
        const TDriverCall call;
        glBufferData(BufferTargetToGL(FTarget), static_cast<GLsizeiptr>(ASize), AData, BufferUsageToGL(FUsage));
    }
    FSize = ASize;
}

void* TOpenGLBufferObject::SynchronizedMap(TBufferAccessMode AMode)
{
    // Maps the entire store of the buffer bound to FTarget. GL returns null on failure, and the
    // pointer is valid only until SynchronizedUnmap, which needs the same buffer bound again.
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
    // Remembered because LinkWithShaderProgram later points the program's uniform block at this
    // number; block and buffer meet only through it.
    FBindingPoint = ABindingPoint;
    // Besides the indexed point, this call also binds the buffer to the general GL_UNIFORM_BUFFER
    // target. FBinded does not record that.
    glBindBufferBase(GL_UNIFORM_BUFFER, ABindingPoint, FHandle);
    CheckLinkError(*this, "LinkWithBindingPoint", AErrorCheck);
}

// Works in three steps: find the block's index while not linked, point the block at FBindingPoint
// if that is not yet in force, and upload AData if the buffer is bound. LinkWithBindingPoint
// should have set the binding point beforehand, or the value the object already holds is used.
void TOpenGLBufferObject::LinkWithShaderProgram(const TShaderProgram* AProgram, const std::string& ABlockName,
                                                const void* AData, std::uint32_t ASize, bool AErrorCheck)
{
    const GLuint program = AProgram ? static_cast<GLuint>(AProgram->ProgramHandle()) : 0;
    // Taken before FLinked changes below, so that a fresh look-up also forces the block binding to
    // be set.
    const bool lookedUp = !FLinked;
    if (!FLinked) {
        const GLuint index = glGetUniformBlockIndex(program, ABlockName.c_str());
        // GL_INVALID_INDEX means that the program has no active block of that name; a block the
        // shader never uses may have been dropped by the GLSL compiler. The message prints it as
        // -1, its value as a signed 32-bit number.
        if (index == GL_INVALID_INDEX)
            throw fmx::Exception(fmx::Format("TBufferObject.LinkWithShaderProgram failed: invalid uniform block index "
                                             "(program=%d, index=%d, name=%s)",
                                             static_cast<std::int32_t>(program), -1, ABlockName));
        FBlockIndex = index;
        CheckLinkError(*this, "LinkWithShaderProgram", AErrorCheck);
        // Set after the check, so a look-up that throws is repeated by the next call.
        FLinked = true;
    }
    // The block's binding is state of the program: it is set again only when the block was
    // looked up again or the program or the binding point changed, not on every push.
    if (lookedUp || program != FBlockBindingProgram || FBindingPoint != FBlockBindingPoint) {
        // For example, with program 5 and binding point 2 the first call lands here and a second
        // one skips it. After LinkWithBindingPoint(3) the numbers differ, and the block is pointed
        // at 3.
        glUniformBlockBinding(program, FBlockIndex, FBindingPoint);
        CheckLinkError(*this, "LinkWithShaderProgram", AErrorCheck);
        FBlockBindingProgram = program;
        FBlockBindingPoint = FBindingPoint;
    }
    // Outside a Bind/Unbind pair the call only links and AData is ignored. The upload addresses
    // GL_UNIFORM_BUFFER, so it reaches this object when that is the target it was bound to.
    if (FBinded) {
        DriverReads(AData, ASize);
        {
            const TDriverCall call;
            glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(ASize), AData, GL_DYNAMIC_DRAW);
        }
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
    // The class object has no state, so one instance serves all callers. It is built on the first
    // call and lives until the process ends, which keeps the pointer in BufferObjectClass valid.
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

// ---- Frame-buffer objects ------------------------------------------------------------------

std::uint32_t TFrameBufferObject::RenderTargetToValue(TRenderTarget ATarget)
{
    switch (ATarget) {
    case TRenderTarget::Color_0: return GL_COLOR_ATTACHMENT0;
    case TRenderTarget::Depth: return GL_DEPTH_ATTACHMENT;
    case TRenderTarget::Stencil: return GL_STENCIL_ATTACHMENT;
    // The remaining colour targets share the arithmetic below. It needs Color_1 to Color_15 to
    // have consecutive ordinals, as GL's attachment enums do: Color_3 lies 2 after Color_1, giving
    // GL_COLOR_ATTACHMENT1 + 2, which is GL_COLOR_ATTACHMENT3.
    case TRenderTarget::Color_1:
    case TRenderTarget::Color_2:
    case TRenderTarget::Color_3:
    case TRenderTarget::Color_4:
    case TRenderTarget::Color_5:
    case TRenderTarget::Color_6:
    case TRenderTarget::Color_7:
    case TRenderTarget::Color_8:
    case TRenderTarget::Color_9:
    case TRenderTarget::Color_10:
    case TRenderTarget::Color_11:
    case TRenderTarget::Color_12:
    case TRenderTarget::Color_13:
    case TRenderTarget::Color_14:
    case TRenderTarget::Color_15: break;
    }
    return GL_COLOR_ATTACHMENT1 +
           (static_cast<std::uint32_t>(ATarget) - static_cast<std::uint32_t>(TRenderTarget::Color_1));
}

namespace {

// ---- frame-buffer objects ----

// The failed-method text of frame-buffer errors.
constexpr std::string_view SFBOMethodFailed = "Error in context method \"%s\".";
constexpr std::string_view SNotEnoughAttachments = "failed to attach texture to FBO - not enough attachments available";

constexpr std::string_view SIncompleteAttachment =
    "error #%d: failed to use framebuffer-object #%d\r\nNot all framebuffer attachment points are "
    "framebuffer attachment complete. This means that at least one attachment point with a "
    "renderbuffer or texture attached has its attached object no longer in existence or has an "
    "attached image with a width or height of zero, or the color attachment point has a "
    "non-color-renderable image attached, or the depth attachment point has a non-depth-renderable "
    "image attached, or the stencil attachment point has a non-stencil-renderable image attached.";
constexpr std::string_view SMissingAttachment =
    "error #%d: failed to use framebuffer-object #%d\r\nNot all attached images have the same width "
    "and height.";
constexpr std::string_view SUnsupported =
    "error #%d: failed to use framebuffer-object #%d\r\nThe combination of internal formats of the "
    "attached images violates an implementation-dependent set of restrictions.";
constexpr std::string_view SUnexpected = "error #%d: failed to use framebuffer-object #%d\r\nunexpected error";

// Both objects live for the whole process because their addresses are handed out through the
// global class pointers.
const TOpenGLFBOTextureMapClass OpenGLMapClass;
const TOpenGLFrameBufferObjectClass OpenGLFBOClass;

std::size_t Slot(TRenderTarget ATarget)
{
    // Used as an index into the per-target arrays without a range check, so the target must be
    // below RenderTargetCount.
    return static_cast<std::size_t>(ATarget);
}

// The texture's binding target, and the target its level 0 is attached as.
struct TTextureTargets {
    GLenum Bind = GL_TEXTURE_2D;
    GLenum Attach = GL_TEXTURE_2D;
};

TTextureTargets TargetsOf(fmx::TTexture* ATexture)
{
    TTextureTargets targets;
    auto* texture = dynamic_cast<TZorvaneTexture*>(ATexture);
    // Null or a plain framework texture keeps the 2D defaults.
    if (!texture)
        return targets;
    // A cube map is bound as a whole but attached one face at a time, which is why the two targets
    // are kept apart.
    if (texture->Kind() == TZorvaneTextureKind::CubeMap) {
        targets.Bind = GL_TEXTURE_CUBE_MAP;
        targets.Attach = CubeMapFaceToGL(texture->AttachedCubeMapFace());
        return targets;
    }
    std::uint32_t binding = 0;
    std::uint32_t kind = 0;
    texture->GetBindingAndKind(binding, kind);
    targets.Bind = kind;
    targets.Attach = kind;
    return targets;
}

// The OpenGL frame buffer reads GL's error queue itself (the drain the OpenGL context class
// answers HasAnyErrors with), without the look-up of the platform class: a clear reads it after
// every target it clears.
void RaiseIfGLError(const TFrameBufferObject& AFBO, const char* AMethod)
{
    if (DrainErrors([] { return glGetError(); }) != 0)
        RaiseContextError(AFBO.Context(), SFBOMethodFailed, AMethod);
}

} // namespace

// ---- TOpenGLFBOTextureMap -----------------------------------------------------------------

void TOpenGLFBOTextureMap::AddTexture(fmx::TTexture* ATexture, TRenderTarget ATarget)
{
    TFBOTextureMap::AddTexture(ATexture, ATarget);
    // A snapshot of the GL name and attachment target at this moment. AttachedAsIs compares it
    // with the texture's present state, so a texture recreated under a new name is noticed
    // although its pointer is unchanged.
    FNames[Slot(ATarget)] = ATexture ? static_cast<std::uint32_t>(ATexture->Handle()) : 0;
    FAttachTargets[Slot(ATarget)] = ATexture ? TargetsOf(ATexture).Attach : 0;
}

bool TOpenGLFBOTextureMap::AttachedAsIs(TRenderTarget ATarget, fmx::TTexture* ATexture) const
{
    // The null test comes first because the later ones dereference the texture. If a cube map
    // attached by one face is switched to another, pointer and name still match but the attachment
    // target does not, and the result is false.
    return ATexture && FTargets[Slot(ATarget)] == ATexture &&
           FNames[Slot(ATarget)] == static_cast<std::uint32_t>(ATexture->Handle()) &&
           FAttachTargets[Slot(ATarget)] == TargetsOf(ATexture).Attach;
}

void TOpenGLFBOTextureMap::RemoveTexture(TRenderTarget ATarget)
{
    fmx::TTexture* texture = FTargets[Slot(ATarget)];
    // Only colour points are detached in GL here; Reset detaches depth and stencil itself. The
    // texture must still be alive, since TargetsOf examines the object.
    if (texture && IsColorRenderTarget(ATarget)) {
        // Detach from the frame buffer bound by the caller.
        glFramebufferTexture2D(GL_FRAMEBUFFER, TFrameBufferObject::RenderTargetToValue(ATarget),
                               TargetsOf(texture).Attach, 0, 0);
    }
    // The three entries are cleared together, so the slot no longer describes an attachment.
    FTargets[Slot(ATarget)] = nullptr;
    FNames[Slot(ATarget)] = 0;
    FAttachTargets[Slot(ATarget)] = 0;
}

std::unique_ptr<TFBOTextureMap> TOpenGLFBOTextureMapClass::Create(TFrameBufferObject* AFBO) const
{
    return std::make_unique<TOpenGLFBOTextureMap>(AFBO);
}

// ---- TOpenGLFrameBufferObject -------------------------------------------------------------

TZorvaneContext* TOpenGLFrameBufferObject::EngineContext(fmx::TContext3D* AContext)
{
    if (!AContext)
        return nullptr;
    // Dereferencing gives the dynamic type, so the context must be a live object and not just an
    // address seen before.
    const std::type_info* type = &typeid(*AContext);
    if (AContext != FCastContext || type != FCastType) {
        FCastContext = AContext;
        FCastType = type;
        // A failed cast is cached as null too, so a context that is not an engine one also costs a
        // single cast.
        FEngineContext = dynamic_cast<TZorvaneContext*>(AContext);
    }
    return FEngineContext;
}

std::unique_ptr<TFrameBufferObject> TOpenGLFrameBufferObjectClass::NewInstance(fmx::TContext3D* AContext,
                                                                               bool AIsMultisampleBuffer,
                                                                               fmx::TMultisample AMultisample,
                                                                               void* AOwnerContext) const
{
    // Written with new because the constructor is protected: this class is a friend, but
    // std::make_unique is not.
    return std::unique_ptr<TFrameBufferObject>(
        new TOpenGLFrameBufferObject(AContext, AIsMultisampleBuffer, AMultisample, AOwnerContext));
}

TOpenGLFrameBufferObject::~TOpenGLFrameBufferObject()
{
    // The render buffers go before the frame buffer they are attached to.
    DestroyRenderBuffer();
    DestroyDepthBuffer();
    DestroyHandle();
}

// Judges whichever frame buffer is bound to GL_FRAMEBUFFER, so callers bind this one first. It
// returns true when complete, false when attachments are lacking and no texture has been recorded
// yet, and throws in the other cases.
bool TOpenGLFrameBufferObject::CheckStatus()
{
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE)
        return true;
    const bool hasTextures = FTextures->Count() > 0;
    const auto code = static_cast<std::int64_t>(status);
    const auto handle = static_cast<std::int64_t>(FName.Name());
    switch (status) {
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
        // Without textures the frame buffer may still be under construction, so this is no error;
        // Prepare and Clear take the false as a sign to do nothing.
        if (!hasTextures)
            return false;
        throw fmx::Exception(fmx::Format(SIncompleteAttachment, code, handle));
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
        if (!hasTextures)
            return false;
        throw fmx::Exception(fmx::Format(SMissingAttachment, code, handle));
    case GL_FRAMEBUFFER_UNSUPPORTED: throw fmx::Exception(fmx::Format(SUnsupported, code, handle));
    // Also takes status 0, which GL returns when the query itself fails.
    default: throw fmx::Exception(fmx::Format(SUnexpected, code, handle));
    }
}

void TOpenGLFrameBufferObject::CreateHandle()
{
    // An existing name is kept, together with what is attached to it.
    if (IsValid())
        return;
    FName = TGLFrameBuffer::Create();
}

void TOpenGLFrameBufferObject::DestroyHandle()
{
    FName.Reset();
}

void TOpenGLFrameBufferObject::Bind(fmx::TContext3D* AContext)
{
    // Without a name, binding would select name 0, the default frame buffer, and drawing would
    // land there.
    if (!IsValid())
        return;
    GLState().BindFrameBuffer(FName.Name());
    // The push is what Unbind later pops, so the two calls have to be paired on the same context.
    if (TZorvaneContext* context = EngineContext(AContext))
        context->PushFBO(this);
}

void TOpenGLFrameBufferObject::Unbind(fmx::TContext3D* AContext)
{
    // The popped entry's name is bound: after a Bind/Unbind pair this frame buffer stays
    // bound and the stack is as it was.
    GLuint name = 0;
    if (TZorvaneContext* context = EngineContext(AContext))
        if (TFrameBufferObject* popped = context->PopFBO())
            name = popped->Handle();
    // Name 0, the default frame buffer, is bound when there is no engine context or PopFBO returns
    // null.
    GLState().BindFrameBuffer(name);
}

void TOpenGLFrameBufferObject::CheckMaxAttachments(TRenderTarget ATarget)
{
    // Color_0, depth and stencil do not draw on the limit for additional colour attachments.
    if (!IsColorRenderTarget(ATarget) || ATarget == TRenderTarget::Color_0)
        return;
    // The ordinal less 2 is the colour number. Ordinal 5 gives number 3, and as attachments count
    // from 0, at least 4 of them must be available.
    const GLint number = static_cast<GLint>(ATarget) - 2;
    if (GLCapabilities().MaxColorAttachments < number + 1)
        throw fmx::Exception(SNotEnoughAttachments);
}

// Makes sure the texture has a GL name, returns if it is attached unchanged, and otherwise
// attaches level 0, records it and checks completeness. A null texture is ignored and does not
// detach anything.
void TOpenGLFrameBufferObject::AttachTexture(fmx::TContext3D* AContext, fmx::TTexture* ATexture, TRenderTarget ATarget)
{
    if (!ATexture)
        return;
    // Checked before anything is touched, so a refused target leaves texture and frame buffer as
    // they were.
    CheckMaxAttachments(ATarget);
    // A GL name is needed first, because attaching name 0 means detaching.
    if (ATexture->Handle() == 0) {
        if (AContext)
            AContext->ClassType().InitializeTexture(ATexture);
        else
            ATexture->Initialize();
    }
    // The same texture with the same GL name and cube face is attached already; a texture
    // whose name or face changed is attached again.
    auto* map = static_cast<TOpenGLFBOTextureMap*>(FTextures.get());
    if (map->AttachedAsIs(ATarget, ATexture))
        return;
    // The first context given is kept for binding from then on; a later call with a different one
    // does not replace it.
    if (!FContext)
        FContext = AContext;

    const TTextureTargets targets = TargetsOf(ATexture);
    TGLStateTracker& state = GLState();
    // The caller's texture binding is saved and put back on every way out, including a throw from
    // CheckStatus.
    const GLuint previous = state.BoundTexture(targets.Bind);
    state.BindTexture(targets.Bind, static_cast<GLuint>(ATexture->Handle()));
    const fmx::TFinally rebind([&] { state.BindTexture(targets.Bind, previous); });
    Bind(FContext);
    // Declared after rebind and therefore run before it: the frame buffer is released first, then
    // the texture binding is restored.
    const fmx::TFinally unbind([this] { Unbind(FContext); });
    glFramebufferTexture2D(GL_FRAMEBUFFER, RenderTargetToValue(ATarget), targets.Attach,
                           static_cast<GLuint>(ATexture->Handle()), 0);
    // Recorded before CheckStatus, which throws for an incomplete attachment only once the map
    // holds a texture. In the other order, a bad first texture would pass with an ignored false.
    map->AddTexture(ATexture, ATarget);
    // The size follows the texture attached last.
    FSize = fmx::TSize(ATexture->Width(), ATexture->Height());
    CheckStatus();
}

void TOpenGLFrameBufferObject::Reset()
{
    if (!IsValid() || FTextures->Count() == 0)
        return;
    // Detaching acts on the bound frame buffer, so the binding has to be in place before the map
    // is cleared.
    TFrameBufferBinding bound(*this);
    FTextures->Clear();
    // RemoveTexture leaves these two points alone in GL, so they are emptied here. Name 0 detaches
    // whatever is at the point, be it a texture or a render buffer.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
}

void TOpenGLFrameBufferObject::MakeRenderBuffer(TGLRenderBuffer& AOwner, std::uint32_t AFormat, std::int32_t AWidth,
                                                std::int32_t AHeight, std::initializer_list<std::uint32_t> APoints)
{
    TFrameBufferBinding bound(*this);
    // Assigning a new object replaces the render buffer AOwner held until now.
    AOwner = TGLRenderBuffer::Create();
    glBindRenderbuffer(GL_RENDERBUFFER, AOwner.Name());
    // Samples only in a multisample buffer, as on resizing: a multisampled colour buffer
    // beside a plain depth buffer is never complete.
    if (FIsMultisampleBuffer)
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, FMSValue, AFormat, AWidth, AHeight);
    else
        glRenderbufferStorage(GL_RENDERBUFFER, AFormat, AWidth, AHeight);
    // A packed depth-stencil buffer passes two points and is attached to both under one name.
    for (const std::uint32_t point : APoints)
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, point, GL_RENDERBUFFER, AOwner.Name());
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    FSize = fmx::TSize(AWidth, AHeight);
}

void TOpenGLFrameBufferObject::CreateRenderBuffer(std::int32_t AWidth, std::int32_t AHeight)
{
    MakeRenderBuffer(FRenderBuffer, GL_RGBA, AWidth, AHeight, {GL_COLOR_ATTACHMENT0});
    // Looks at what is bound after MakeRenderBuffer's own binding has ended; see Unbind for what
    // that leaves bound.
    CheckStatus();
}

void TOpenGLFrameBufferObject::DestroyRenderBuffer()
{
    FRenderBuffer.Reset();
}

void TOpenGLFrameBufferObject::CreateDepthBuffer(std::int32_t AWidth, std::int32_t AHeight)
{
    // One packed buffer serves depth and stencil, so the two cannot differ in size or sample
    // count.
    MakeRenderBuffer(FDepthBuffer, GL_DEPTH24_STENCIL8, AWidth, AHeight, {GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT});
    CheckStatus();
}

void TOpenGLFrameBufferObject::DestroyDepthBuffer()
{
    FDepthBuffer.Reset();
}

// ABufId stays the caller's: FDepthBuffer is not changed and DepthBuf() does not report it. The
// call gives the buffer new storage, so its former contents are lost.
void TOpenGLFrameBufferObject::AttachDepthBuffer(std::uint32_t ABufId, const fmx::TPoint& ASize)
{
    TFrameBufferBinding bound(*this);
    glBindRenderbuffer(GL_RENDERBUFFER, ABufId);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, ASize.X, ASize.Y);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, ABufId);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, ABufId);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    CheckStatus();
}

// Gives existing render buffers new storage and creates missing ones where no texture takes their
// place. Attached textures keep their own size.
void TOpenGLFrameBufferObject::Resize(std::int32_t AWidth, std::int32_t AHeight)
{
    FSize = fmx::TSize(AWidth, AHeight);
    TFrameBufferBinding bound(*this);
    // A render buffer is only made for a point that has no texture attached: a colour render
    // buffer would silently replace the texture the context renders into.
    const bool colorTexture = FTextures->GetTextureByTarget(TRenderTarget::Color_0) != nullptr;
    const bool depthTexture = FTextures->GetTextureByTarget(TRenderTarget::Depth) != nullptr;
    if (FIsMultisampleBuffer) {
        // In a multisample buffer a colour render buffer is only resized, never created here; a
        // missing depth buffer is created.
        if (FRenderBuffer) {
            glBindRenderbuffer(GL_RENDERBUFFER, FRenderBuffer.Name());
            // New storage under the same name keeps the attachment, so nothing has to be attached
            // again. The old contents are lost.
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, FMSValue, GL_RGBA, AWidth, AHeight);
        }
        if (FDepthBuffer) {
            glBindRenderbuffer(GL_RENDERBUFFER, FDepthBuffer.Name());
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, FMSValue, GL_DEPTH24_STENCIL8, AWidth, AHeight);
        } else if (!depthTexture) {
            CreateDepthBuffer(AWidth, AHeight);
        }
    } else {
        // For example, with a colour texture attached and no render buffers yet, Resize(800, 600)
        // creates only an 800 by 600 depth buffer.
        if (FRenderBuffer) {
            glBindRenderbuffer(GL_RENDERBUFFER, FRenderBuffer.Name());
            glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA, AWidth, AHeight);
        } else if (!colorTexture) {
            CreateRenderBuffer(AWidth, AHeight);
        }
        if (FDepthBuffer) {
            glBindRenderbuffer(GL_RENDERBUFFER, FDepthBuffer.Name());
            glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, AWidth, AHeight);
        } else if (!depthTexture) {
            CreateDepthBuffer(AWidth, AHeight);
        }
    }
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    FSize = fmx::TSize(AWidth, AHeight);
    CheckStatus();
}

void TOpenGLFrameBufferObject::SetDrawBuffers(std::vector<std::uint32_t> ABuffers)
{
    // The list is state of the bound frame buffer. GL reads the vector first, since the move below
    // empties it, and FDrawBuffers must keep matching GL because ClearColorAttachment takes its
    // indexes from it.
    glDrawBuffers(static_cast<GLsizei>(ABuffers.size()), ABuffers.data());
    FDrawBuffers = std::move(ABuffers);
}

// Makes the colour targets in the set the draw-buffer list. Depth and stencil have no place in
// that list, and a set without colours leaves the previous one in force.
void TOpenGLFrameBufferObject::Prepare(TRenderTargets ATargets)
{
    if (!CheckStatus())
        return;
    std::vector<std::uint32_t> buffers;
    // A set of Color_0, Depth and Color_2 gives attachments 0 and 2, so fragment output 1 is
    // written to Color_2.
    for (int i = 0; i < RenderTargetCount; ++i) {
        const auto target = static_cast<TRenderTarget>(i);
        if (IsColorRenderTarget(target) && ATargets.Contains(target))
            buffers.push_back(RenderTargetToValue(target));
    }
    // Ordinal order puts Color_0 first, then Color_1 .. Color_15, as GL expects them.
    if (!buffers.empty())
        SetDrawBuffers(std::move(buffers));
    RaiseIfGLError(*this, "TFrameBufferObject.Prepare()");
}

void TOpenGLFrameBufferObject::ClearColorAttachment(std::uint32_t AAttachment, const fmx::TAlphaColorF& AColor)
{
    const float color[4] = {AColor.R, AColor.G, AColor.B, AColor.A};
    // A draw buffer masked for the program that drew last is cleared whole.
    GLState().UnmaskOutputs();
    // glClearBufferfv addresses a draw buffer by its index in the draw-buffer list, so the
    // attachment is looked up there; one that is not drawn to is cleared through a list
    // holding it alone, which is then put back.
    const auto found = std::find(FDrawBuffers.begin(), FDrawBuffers.end(), AAttachment);
    if (found != FDrawBuffers.end()) {
        // With attachments 0 and 2 in the list, clearing attachment 2 uses index 1, not 2.
        glClearBufferfv(GL_COLOR, static_cast<GLint>(found - FDrawBuffers.begin()), color);
        return;
    }
    const GLenum single = AAttachment;
    // Calls GL directly instead of SetDrawBuffers, so that FDrawBuffers still holds the list to
    // put back.
    glDrawBuffers(1, &single);
    glClearBufferfv(GL_COLOR, 0, color);
    glDrawBuffers(static_cast<GLsizei>(FDrawBuffers.size()), FDrawBuffers.data());
}

void TOpenGLFrameBufferObject::Clear(TRenderTargets ATargets, const fmx::TAlphaColorF& AColor, float ADepth,
                                     std::uint32_t AStencil, bool AForceDraw)
{
    // Nothing is cleared while the frame buffer is incomplete and has no textures.
    if (!CheckStatus())
        return;
    // The targets in ordinal order, visiting only those in the set.
    for (std::uint64_t left = ATargets.Bits(); left != 0; left &= left - 1) {
        // The lowest set bit is the next ordinal, and the loop step removes it: bits 1010 give
        // ordinal 1, then 1000 gives ordinal 3, then 0 ends the loop.
        const auto target = static_cast<TRenderTarget>(std::countr_zero(left));
        // Ordinals only rise, so the first one out of range ends the walk.
        if (static_cast<int>(target) >= RenderTargetCount)
            break;
        switch (target) {
        case TRenderTarget::Depth:
            // GL requires draw buffer 0 for depth and stencil clears. The depth write mask applies
            // here as well, so it must be on for the clear to take effect.
            glClearBufferfv(GL_DEPTH, 0, &ADepth);
            RaiseIfGLError(*this, "TFrameBufferObject.Clear() - clearing depth");
            continue;
        case TRenderTarget::Stencil: {
            const GLint stencil = static_cast<GLint>(AStencil);
            glClearBufferiv(GL_STENCIL, 0, &stencil);
            RaiseIfGLError(*this, "TFrameBufferObject.Clear() - clearing stencil");
            continue;
        }
        default: break;
        }
        const std::uint32_t attachment = RenderTargetToValue(target);
        // The one-entry list stays in force after the clear. Forcing Color_0 and then Color_2
        // leaves only attachment 2, and Prepare has to run before drawing into both again.
        if (AForceDraw)
            SetDrawBuffers({attachment});
        ClearColorAttachment(attachment, AColor);
        // Errors are read after each target, so the message names the step that failed.
        RaiseIfGLError(*this, "TFrameBufferObject.Clear() - activating render target");
    }
}

void InitializeFrameBuffersOpenGL() noexcept
{
    // Both pointers are set together because AttachTexture casts the frame buffer's map to
    // TOpenGLFBOTextureMap without a check.
    FrameBufferObjectClass = &OpenGLFBOClass;
    FBOTextureMapClass = &OpenGLMapClass;
}

void FinalizeFrameBuffersOpenGL() noexcept
{
    // Both go back together too, so that an OpenGL frame buffer is not paired with a base map.
    FrameBufferObjectClass = FrameBufferObjectBaseClass();
    FBOTextureMapClass = FBOTextureMapBaseClass();
}

} // namespace zorvane
