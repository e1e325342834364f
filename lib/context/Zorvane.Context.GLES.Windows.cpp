/*
 * Makes, hands out and takes down the single EGL-backed GL context that the context objects draw
 * through. Process() keeps the state: a list owns the holder object and Shared points at it.
 * Asking TContextOpenGLWindowsClass whether it is valid runs CreateSharedContext, which builds
 * holder and context on the first call and returns at once on later ones; DoCreateBuffer then sets
 * up its frame buffers on that context. Destroying a context object sets the shutdown flag, after
 * which no shared context is made. FinalizeContextUnits releases programs, context and list in
 * that order.
 */
#include "Zorvane.Context.GLES.Windows.h"
#include "Fmx.LockOrder.h"

#include "Fmx.Format.h"
#include "Fmx.Log.h"
#include "Zorvane.Context.Buffers.OpenGL.h"
#include "Zorvane.Context.Capabilities.OpenGL.h"
#include "Zorvane.Context.Extension.OpenGL.h"
#include "Zorvane.Context.GLObjects.h"
#include "Zorvane.Context.Memory.OpenGL.h"
#include "Zorvane.Context.Shader.OpenGL.h"
#include "Zorvane.Context.Texturing.OpenGL.h"
#include "Zorvane.Context.Types.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace zorvane {

namespace {

constexpr std::string_view SMissingValid = "Missing method: TCustomContextWindows.Valid()";
constexpr std::string_view SInitializeFailed = "Failed to initialize context: %s";
constexpr std::string_view SNoVersionedContexts =
    "Could not get function pointer adress for wglCreateContextAttribsARB - OpenGL 3.x and above not supported!";
constexpr std::string_view SContextRefused = "Could not create the desired OpenGL rendering context!";
constexpr std::string_view SCannotCreateRenderBuffers = "error: cannot create render buffers %s";
constexpr std::string_view SNoMultisampling =
    "%s: %d samples requested, the GPU offers %s; rendering without multisampling";

const TContextOpenGLWindowsClass OpenGLWindowsClass;

// Every holder of a shared context made so far (each is freed when the list is released).
struct TContextList {
    // Guards Items and is held only while entries are moved in or out. Holders are destroyed after
    // it is released, so their destructor does not run under it.
    fmx::TRankedMutex Lock{fmx::TLockRank::ContextList};
    std::vector<std::unique_ptr<TCustomContextWindows>> Items;
};

// Shared does not own: the holder belongs to List. It is set before the GL context exists and
// stays set when creation fails, so a non-null Shared alone does not mean a working context.
// Shutdown goes from false to true and is never put back.
struct TProcessContext {
    TCustomContextWindows* Shared = nullptr;
    fmx::TWindowHandle* WindowHandle = nullptr;
    std::unique_ptr<TContextList> List;
    bool Shutdown = false;
};

TProcessContext& Process()
{
    static TProcessContext process;
    return process;
}

// The accumulation, auxiliary-buffer and layer values are not passed on. The masks wrap larger
// sizes: 24 stays 24, but 256 becomes 0 and 280 (0x118) becomes 24.
platform::TEglContextRequest EglRequest(const TWGLContextRequest& ARequest)
{
    platform::TEglContextRequest request;
    request.Embedded = ARequest.Embedded;
    request.MajorVersion = ARequest.MajorVersion;
    request.MinorVersion = ARequest.MinorVersion;
    request.ForwardCompatible = ARequest.ForwardCompatible;
    // Only the low byte of each size counts.
    request.ColorBits = ARequest.ColorBits & 0xFF;
    request.DepthBits = ARequest.DepthBits & 0xFF;
    request.StencilBits = ARequest.StencilBits & 0xFF;
    return request;
}

// The sample counts the GPU offers for colour render buffers, highest first ("none" without).
std::string OfferedSampleCounts()
{
    // count keeps its 0 if the query fails, and max() turns a negative answer into 0, so the
    // second query runs only when there is something to fetch. Counts of 8, 4 and 2 give "8, 4,
    // 2".
    GLint count = 0;
    glGetInternalformativ(GL_RENDERBUFFER, GL_RGBA8, GL_NUM_SAMPLE_COUNTS, 1, &count);
    std::vector<GLint> samples(static_cast<std::size_t>(std::max(count, 0)));
    if (!samples.empty())
        glGetInternalformativ(GL_RENDERBUFFER, GL_RGBA8, GL_SAMPLES, count, samples.data());
    std::string text;
    for (const GLint value : samples)
        text += (text.empty() ? "" : ", ") + std::to_string(value);
    return text.empty() ? "none" : text;
}

// Contexts of this class never multisample (a renderer's two samples would be four on a GPU
// that offers only four, four times the fill of every target). The first context that asks
// for a sample count says so, once per count and process.
void NoteMultisampleRequest(const char* AClassName, fmx::TMultisample AMultisample)
{
    static fmx::TRankedMutex lock{fmx::TLockRank::Registry};
    static std::uint32_t noted = 0;
    if (AMultisample == fmx::TMultisample::None)
        return;
    const std::uint32_t bit = 1u << static_cast<unsigned>(AMultisample);
    {
        // Test and set happen under one lock, so two threads asking for the same count cannot both
        // go on to log. The GL query and the log call run after it is released.
        std::lock_guard guard(lock);
        if (noted & bit)
            return;
        noted |= bit;
    }
    // Anything but TwoSamples is reported as 4; None has already returned.
    const std::int64_t requested = AMultisample == fmx::TMultisample::TwoSamples ? 2 : 4;
    fmx::Log::d(SNoMultisampling, AClassName, requested, OfferedSampleCounts());
}

} // namespace

std::unique_ptr<platform::TEglContext> CreateEGLContext(const std::shared_ptr<platform::TEglDisplay>& ADisplay,
                                                        const TWGLContextRequest& ARequest)
{
    const platform::TEglContextRequest request = EglRequest(ARequest);
    // The "pixel format": a configuration failure carries EGL's own error.
    ADisplay->ChooseConfig(request);
    if (!ADisplay->SupportsVersionedContexts())
        throw fmx::Exception(SNoVersionedContexts);
    // Only the construction is guarded, so errors from ChooseConfig pass through unchanged. The
    // EGL message is logged here because the EAbort that replaces it carries just the fixed text.
    try {
        return std::make_unique<platform::TEglContext>(ADisplay, request);
    } catch (const platform::EEglError& error) {
        fmx::Log::d("%s", error.Message());
        throw fmx::EAbort(SContextRefused);
    }
}

// ---- process-wide state --------------------------------------------------------------------

TCustomContextWindows* SharedContext() noexcept
{
    return Process().Shared;
}

bool ContextShutdown() noexcept
{
    return Process().Shutdown;
}

const TContextOpenGLWindowsClass* ContextOpenGLWindowsClass() noexcept
{
    return &OpenGLWindowsClass;
}

// ---- TCustomContextWindows -----------------------------------------------------------------

void TCustomContextWindows::SetWindowHandle(fmx::TWindowHandle* AHandle)
{
    Process().WindowHandle = AHandle;
}

TCustomContextWindows::~TCustomContextWindows()
{
    TProcessContext& process = Process();
    // Set by every object of these classes, holder or not; CreateSharedContext returns early from
    // here on.
    process.Shutdown = true;
    // Only the object Shared points at gives back handles here. The context is released before it
    // is destroyed, because EGL defers destroying a current context, and it goes before the
    // reference to the display it was made on.
    if (process.Shared == this) {
        process.Shared = nullptr;
        if (FContext)
            FContext->ReleaseCurrent();
        FContext.reset();
        FHDC.reset();
    }
}

std::string TCustomContextWindows::CompileShader(std::uint32_t AType, const std::vector<std::uint8_t>& ACode)
{
    // Asking the registered class makes the shared context on first use.
    if (!TZorvaneContext::IsContextAvailable())
        return {};
    const TGLShader owner = TGLShader::Create(AType);
    const GLuint shader = owner.Name();
    const auto* code = reinterpret_cast<const GLchar*>(ACode.data());
    const GLint length = static_cast<GLint>(ACode.size());
    glShaderSource(shader, 1, &code, &length);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    GLint logLength = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    std::string log;
    if (logLength > 0) {
        // GL_INFO_LOG_LENGTH counts the terminating zero and written does not: a 12-character log
        // reports 13, and the second resize trims the string to 12.
        log.resize(static_cast<std::size_t>(logLength));
        GLsizei written = 0;
        glGetShaderInfoLog(shader, logLength, &written, log.data());
        log.resize(static_cast<std::size_t>(std::max(written, 0)));
    }
    // A log alone is no failure: warnings from a shader that compiled go back to the caller. Every
    // type other than GL_VERTEX_SHADER gets the pixel-shader message.
    if (status == GL_FALSE && !log.empty()) {
        fmx::Log::d("%s", log);
        RaiseContextError(nullptr,
                          AType == GL_VERTEX_SHADER ? fmx::SCannotCreateVertexShader : fmx::SCannotCreatePixelShader,
                          OpenGLWindowsClass.ClassName());
    }
    return log;
}

// ---- TContextOpenGLWindows -----------------------------------------------------------------

void TContextOpenGLWindows::CreateFromWindow(fmx::TWindowHandle* AParent, std::int32_t AWidth, std::int32_t AHeight,
                                             fmx::TMultisample AMultisample, bool ADepthStencil)
{
    FSupportMS = false;
    // Recorded before the shared context can be made from here, as CreateSharedContext copies it
    // into the holder's FHWND. A later window changes this record but not an existing holder.
    Process().WindowHandle = AParent;
    TZorvaneContextOpenGLES::CreateFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
    if (const auto* contextClass = dynamic_cast<const TZorvaneContextClass*>(&ClassType()))
        contextClass->CreateSharedContext();
}

void TContextOpenGLWindows::CreateFromTexture(fmx::TTexture* ATexture, fmx::TMultisample AMultisample,
                                              bool ADepthStencil)
{
    FSupportMS = false;
    TZorvaneContextOpenGLES::CreateFromTexture(ATexture, AMultisample, ADepthStencil);
}

// Valid() is asked before FTexture is looked at, so the shared context is made even for an object
// without a texture.
void TContextOpenGLWindows::DoCreateBuffer()
{
    // The class answers whether the shared GL context is there (and made it on first use).
    if (!ClassType().Valid() || !FTexture)
        return;
    NoteMultisampleRequest(ClassName(), FMultisample);
    // One GL context serves every context object: it stays current, nothing to switch.
    FDefaultFrameBuf = FrameBufferObjectClass->Create(this, false, fmx::TMultisample::None, nullptr);
    FDefaultFrameBuf->AttachTexture(this, FTexture, TRenderTarget::Color_0);
    if (FDepthStencil)
        FDefaultFrameBuf->CreateDepthBuffer(FWidth, FHeight);
    FTranslucentBuf = FrameBufferObjectClass->Create(this, false, fmx::TMultisample::None, nullptr);
    // Errors are looked at once, after both frame buffers and the optional depth buffer.
    if (TZorvaneContext::HasAnyErrors())
        throw fmx::EContext3DException(fmx::Format(SCannotCreateRenderBuffers, ClassName()));
}

// ---- the classes ---------------------------------------------------------------------------

bool TCustomContextWindowsClass::Valid() const
{
    throw fmx::Exception(SMissingValid);
}

fmx::TContext3D* TCustomContextWindowsClass::NewInstance() const
{
    return new TCustomContextWindows();
}

void TCustomContextWindowsClass::CreateSharedContext() const
{
    TProcessContext& process = Process();
    // Tests Shared and not its context, so after a failed attempt the next call also ends here.
    if (process.Shutdown || process.Shared)
        return;
    try {
        if (!process.List)
            process.List = std::make_unique<TContextList>();
        // The holder is a bare object: no framework context is constructed for it.
        auto holder = std::unique_ptr<TCustomContextWindows>(new TCustomContextWindows());
        TCustomContextWindows* shared = holder.get();
        {
            std::lock_guard guard(process.List->Lock);
            process.List->Items.push_back(std::move(holder));
        }
        // Set ahead of the steps that can fail: a nested call made while the context is being
        // built returns at the top, and a failure leaves it set.
        process.Shared = shared;
        shared->FHWND = process.WindowHandle;
        shared->FHDC = platform::TEglDisplay::Shared();
        // The holder gets its GL context only once it is current: a holder with a context
        // counts as a working one.
        std::unique_ptr<platform::TEglContext> context = CreateEGLContext(shared->FHDC, SharedContextRequest);
        // If this throws, the local owner frees the context and FContext stays empty, so
        // PlatformIsContextAvailable answers false.
        context->MakeCurrent();
        shared->FContext = std::move(context);
        ForgetGLStateCache();

        fmx::Log::d(PlatformGetVendorName());
        fmx::Log::d(PlatformGetRendererName());
        fmx::Log::d(PlatformGetVersion());
        fmx::Log::d(PlatformGetExtensionString());
        // Entry points beyond OpenGL 1.1 are resolved by the loader on first use; limits and
        // quirks are read once, now.
        CaptureGLCapabilities();
    } catch (const fmx::Exception& error) {
        // A failed context is not made again; the holder keeps what was obtained.
        RaiseInitializationError(nullptr, SInitializeFailed, error.Message());
    }
}

void TCustomContextWindowsClass::DestroySharedContext() const
{
    TProcessContext& process = Process();
    TCustomContextWindows* shared = process.Shared;
    if (!shared)
        return;
    // The holder is moved out under the lock and destroyed after it. Shared has to point at it
    // until then, because the destructor compares it with this to decide whether to release the GL
    // context. The emptied slot stays in Items as a null pointer.
    std::unique_ptr<TCustomContextWindows> holder;
    if (process.List) {
        std::lock_guard guard(process.List->Lock);
        for (auto& item : process.List->Items)
            if (item.get() == shared)
                holder = std::move(item);
    }
    holder.reset();
    process.Shared = nullptr;
}

void TCustomContextWindowsClass::PlatformSetPixelState(std::int32_t AWidth, std::int32_t AHeight, std::int32_t ADepth,
                                                       std::int32_t ABytesPerPixel, std::int32_t APitch) const
{
    PushPixelStoreState(AWidth, AHeight, ADepth, ABytesPerPixel, APitch,
                        PlatformDirectStateAccess() == DirectStateAccessEXT);
}

// The first call may raise out of CreateSharedContext; later calls find Shared set and answer
// false for a holder without a context.
bool TCustomContextWindowsClass::PlatformIsContextAvailable() const
{
    CreateSharedContext();
    // A holder whose creation failed has no GL context: that is no valid context.
    const TCustomContextWindows* shared = Process().Shared;
    return shared && shared->FContext;
}

fmx::TContextStyles TCustomContextWindowsClass::PlatformStyle() const
{
    return fmx::TContextStyles{fmx::TContextStyle::RenderTargetFlipped};
}

bool TCustomContextWindowsClass::PlatformTextureCompressionAllowed() const
{
    return ExtensionRegistry()->GetExtension("GL_ARB_texture_compression");
}

bool TContextOpenGLWindowsClass::Valid() const
{
    return PlatformIsContextAvailable();
}

fmx::TContext3D* TContextOpenGLWindowsClass::NewInstance() const
{
    return new TContextOpenGLWindows();
}

// ---- registration --------------------------------------------------------------------------

void RegisterZorvaneContext()
{
    fmx::Log::d("Registering Zorvane3D TContextOpenGLWindows context ...");
    fmx::TContextManager::RegisterContextClass(&OpenGLWindowsClass, true);
    fmx::Log::d("Zorvane3D TContextOpenGLWindows context registered");
}

void UnregisterZorvaneContext()
{
    fmx::Log::d("Unregistering Zorvane3D TContextOpenGLWindows context...");
    // When there is a holder, its destructor also sets the shutdown flag, so registering again
    // does not bring the shared context back.
    OpenGLWindowsClass.DestroySharedContext();
    fmx::Log::d("Zorvane3D TContextOpenGLWindows context unregistered");
}

void FinalizeContextUnits()
{
    // Programs and the registry go while the GL context still exists.
    TZorvaneContext::FreeProgramList();
    FreeExtensionRegistry();
    UnregisterZorvaneContext();
    TProcessContext& process = Process();
    // Under the lock the entries only change hands. Destroying them and the list comes after,
    // since the mutex is a member of the list and must be unlocked before the list goes.
    if (process.List) {
        std::vector<std::unique_ptr<TCustomContextWindows>> items;
        {
            std::lock_guard guard(process.List->Lock);
            items = std::move(process.List->Items);
        }
        items.clear();
        process.List.reset();
    }
    // These run with the shared context already gone, so code added to them must not call GL.
    FinalizeMemoryOpenGL();
    FinalizeExtensionOpenGL();
    FinalizeTexturingOpenGL();
    FinalizeShaderOpenGL();
    FinalizeFrameBuffersOpenGL();
    FinalizeBuffersOpenGL();
}

} // namespace zorvane
