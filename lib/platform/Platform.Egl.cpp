/*
 * Opens one EGL display for the whole process and creates, activates and destroys GL contexts on
 * it. A caller takes the display from Shared() and passes it with a request to TEglContext, which
 * binds the API, picks a configuration and creates the context; MakeCurrent then attaches it to
 * the calling thread. Each context shares ownership of the display, so the display is terminated
 * only after its last context is gone. EGL keeps one error per thread and resets it on reading, so
 * each failure code is fetched before another EGL call can replace it.
 */
#include "Platform.Egl.h"
#include "Fmx.LockOrder.h"

#include <epoxy/egl.h>

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <mutex>
#include <sstream>

namespace platform {

namespace {

// Pads to at least four digits, so 0x3001 prints as 0x3001 and 0 as 0x0000. The longest result,
// eight digits with prefix and terminator, takes 11 of the 16 bytes.
std::string HexCode(std::int32_t code)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%04X", static_cast<unsigned>(code));
    return buffer;
}

// Must be called directly after the failing EGL call: any EGL call in between would replace the
// error code that is read here.
[[noreturn]] void RaiseLastEglError(const char* call)
{
    throw EEglError(call, eglGetError());
}

// Looks for a whole word in a list separated by spaces. A plain find would also accept a name that
// is merely the beginning of a longer one. For "ab" in "abc ab" the hit at 0 fails because 'c'
// follows it; the search goes on at 2 and the hit at 4 counts, as it follows a space and ends the
// list.
bool ContainsWord(const std::string& list, const std::string& word)
{
    if (word.empty())
        return false;
    std::size_t pos = 0;
    while ((pos = list.find(word, pos)) != std::string::npos) {
        const bool startOk = pos == 0 || list[pos - 1] == ' ';
        const std::size_t end = pos + word.size();
        const bool endOk = end == list.size() || list[end] == ' ';
        if (startOk && endOk)
            return true;
        // Skipping the whole hit loses nothing: a later match must follow a space, and an
        // extension name contains none.
        pos = end;
    }
    return false;
}

std::string ClientExtensions()
{
    // Without EGL_EXT_client_extensions the query fails with EGL_BAD_DISPLAY; clear that error
    // so it is not blamed on a later call.
    const char* text = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!text) {
        eglGetError();
        return {};
    }
    return text;
}

// Tries to initialise a display handle; answers false (with EGL's error code) when it does
// not come up, so that the caller can try the next platform.
bool TryInitialize(EGLDisplay display, EGLint& major, EGLint& minor, EGLint& error)
{
    // The handle may come straight from a failed display query, whose error is still pending and
    // is picked up here. The error output is written only when the answer is false.
    if (display == EGL_NO_DISPLAY) {
        error = eglGetError();
        return false;
    }
    if (eglInitialize(display, &major, &minor) == EGL_TRUE)
        return true;
    error = eglGetError();
    return false;
}

#if defined(__SANITIZE_ADDRESS__)
// The leak check runs at exit, after the display was terminated and the driver's modules were
// unloaded: the allocations the driver keeps for the process are reported then with a frame
// in no module, which no suppression can name. Under the sanitizer every module loaded so far
// (the driver and what it loaded) stays until the process ends, so the check names them as
// the driver's (tests/lsan.supp).
int KeepModule(dl_phdr_info* info, std::size_t, void*)
{
    // The main program is listed with an empty name and is passed over. RTLD_NOLOAD loads nothing
    // new and only reaches modules already present; RTLD_NODELETE marks them to stay. The returned
    // handle is not needed for that.
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
        dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    // Zero tells dl_iterate_phdr to carry on with the next module.
    return 0;
}

void KeepDriverModulesForTheLeakCheck()
{
    dl_iterate_phdr(KeepModule, nullptr);
}
#else
void KeepDriverModulesForTheLeakCheck() {}
#endif

fmx::TRankedMutex& SharedDisplayLock()
{
    // Created on the first call, so it does not depend on the order in which static objects of
    // different units are initialised.
    static fmx::TRankedMutex lock{fmx::TLockRank::Display};
    return lock;
}

} // namespace

// Builds the whole text from call and code, so callers pass only the name of the call:
// "eglCreateContext" with EGL_BAD_MATCH reads "eglCreateContext failed: EGL_BAD_MATCH (0x3009)".
EEglError::EEglError(const std::string& call, std::int32_t code)
    : fmx::EOSError(code, call + " failed: " + EglErrorName(code) + " (" + HexCode(code) + ")")
{
}

EEglError::EEglError(const std::string& message) : fmx::EOSError(0, message) {}

std::string EglErrorName(std::int32_t code)
{
    switch (code) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
    default: return "EGL_UNKNOWN_ERROR";
    }
}

std::vector<std::int32_t> EglContextAttributes(const TEglContextRequest& request)
{
    // EGL reads the list as name and value pairs up to EGL_NONE, so additions must come in pairs
    // and before the terminator. The default request gives major 4, minor 3, the profile mask with
    // the compatibility bit, and EGL_NONE: seven entries.
    std::vector<std::int32_t> attributes{EGL_CONTEXT_MAJOR_VERSION, request.MajorVersion, EGL_CONTEXT_MINOR_VERSION,
                                         request.MinorVersion};
    if (!request.Embedded) {
        if (request.ForwardCompatible) {
            attributes.push_back(EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE);
            attributes.push_back(EGL_TRUE);
        } else {
            attributes.push_back(EGL_CONTEXT_OPENGL_PROFILE_MASK);
            attributes.push_back(EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT);
        }
    }
    attributes.push_back(EGL_NONE);
    return attributes;
}

// ---- TEglDisplay ------------------------------------------------------------------------

std::shared_ptr<TEglDisplay> TEglDisplay::Shared()
{
    // A weak pointer, so this static does not itself keep the display open. Once the last owner
    // has let go, the next call opens a new one.
    static std::weak_ptr<TEglDisplay> shared;
    // Held until the function returns, so that two threads arriving together on first use cannot
    // both open a display.
    std::lock_guard guard(SharedDisplayLock());
    if (auto display = shared.lock())
        return display;

    // The constructor is private, which rules out make_shared. FDisplay stays null until an
    // attempt has succeeded, so when this function throws the destructor terminates nothing.
    std::shared_ptr<TEglDisplay> display(new TEglDisplay());
    const std::string clientExtensions = ClientExtensions();
    EGLint major = 0, minor = 0, error = EGL_SUCCESS;
    EGLDisplay handle = EGL_NO_DISPLAY;
    bool ready = false;

    // Surfaceless first: it needs neither a GPU node nor an X server.
    if (ContainsWord(clientExtensions, "EGL_MESA_platform_surfaceless") &&
        ContainsWord(clientExtensions, "EGL_EXT_platform_base")) {
        handle = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        ready = TryInitialize(handle, major, minor, error);
        display->FPlatform = TEglPlatform::Surfaceless;
    }
    if (!ready && ContainsWord(clientExtensions, "EGL_EXT_platform_device") &&
        ContainsWord(clientExtensions, "EGL_EXT_device_enumeration")) {
        // Room for a single device: EGL writes at most one, the first it enumerates.
        EGLDeviceEXT device = nullptr;
        EGLint count = 0;
        if (eglQueryDevicesEXT(1, &device, &count) == EGL_TRUE && count > 0) {
            handle = eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
            ready = TryInitialize(handle, major, minor, error);
            display->FPlatform = TEglPlatform::Device;
        } else {
            error = eglGetError();
        }
    }
    if (!ready) {
        // The last resort. Its error replaces those of the earlier attempts, so the exception
        // below reports why the default display failed.
        handle = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        ready = TryInitialize(handle, major, minor, error);
        display->FPlatform = TEglPlatform::Default;
    }
    if (!ready)
        throw EEglError("eglInitialize", error);
    // Comes after a successful initialisation, because only then are the driver's modules loaded
    // and can be found.
    KeepDriverModulesForTheLeakCheck();

    display->FDisplay = handle;
    display->FMajor = major;
    display->FMinor = minor;
    // When the query answers null the list stays empty, and HasExtension then says no to each
    // name.
    if (const char* extensions = eglQueryString(handle, EGL_EXTENSIONS))
        display->FExtensions = extensions;
    // Remembered only once all fields are filled. A failed opening leaves the weak pointer as it
    // was, and the next call tries again.
    shared = display;
    return display;
}

TEglDisplay::~TEglDisplay()
{
    if (FDisplay) {
        eglTerminate(FDisplay);
        // Also drops the state EGL keeps for the calling thread, such as its bound API and last
        // error.
        eglReleaseThread();
    }
}

bool TEglDisplay::HasExtension(const std::string& name) const
{
    return ContainsWord(FExtensions, name);
}

bool TEglDisplay::SupportsVersionedContexts() const
{
    // Version 1.4 passes only with the extension, 1.5 by its minor number, and 2.0 by its major
    // number alone.
    return FMajor > 1 || (FMajor == 1 && FMinor >= 5) || HasExtension("EGL_KHR_create_context");
}

bool TEglDisplay::SupportsSurfacelessContexts() const
{
    return HasExtension("EGL_KHR_surfaceless_context");
}

EglHandle TEglDisplay::ChooseConfig(const TEglContextRequest& request) const
{
    // Only the low byte of each bit count is used. 24 colour bits give 8 per channel and 30 give
    // 10.
    const EGLint channel = (request.ColorBits & 0xFF) / 3;
    const EGLint attributes[] = {EGL_RED_SIZE,
                                 channel,
                                 EGL_GREEN_SIZE,
                                 channel,
                                 EGL_BLUE_SIZE,
                                 channel,
                                 EGL_DEPTH_SIZE,
                                 request.DepthBits & 0xFF,
                                 EGL_STENCIL_SIZE,
                                 request.StencilBits & 0xFF,
                                 EGL_RENDERABLE_TYPE,
                                 request.Embedded ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_BIT,
                                 EGL_SURFACE_TYPE,
                                 EGL_PBUFFER_BIT,
                                 EGL_NONE};
    EGLint count = 0;
    // The first call only counts the matches, the second fetches them. No match is not an error
    // for EGL: the count is then 0, the loop below finds nothing and the final exception is
    // raised.
    if (eglChooseConfig(FDisplay, attributes, nullptr, 0, &count) != EGL_TRUE)
        RaiseLastEglError("eglChooseConfig");
    std::vector<EGLConfig> configs(static_cast<std::size_t>(count > 0 ? count : 0));
    if (count > 0 && eglChooseConfig(FDisplay, attributes, configs.data(), count, &count) != EGL_TRUE)
        RaiseLastEglError("eglChooseConfig");
    // The second call may deliver fewer entries than were counted; cutting the vector keeps the
    // loop away from unfilled ones.
    configs.resize(static_cast<std::size_t>(count > 0 ? count : 0));

    // EGL sorts deeper colour first (10-bit configs come before 8-bit ones); the request is
    // for an exact colour depth, so walk the list.
    for (EGLConfig config : configs) {
        EGLint red = 0, green = 0, blue = 0;
        eglGetConfigAttrib(FDisplay, config, EGL_RED_SIZE, &red);
        eglGetConfigAttrib(FDisplay, config, EGL_GREEN_SIZE, &green);
        eglGetConfigAttrib(FDisplay, config, EGL_BLUE_SIZE, &blue);
        // The sizes in the attribute list are minimums, so for 24 colour bits a configuration with
        // 10 bits per channel can come first. It is passed over, and the first one with exactly 8,
        // 8 and 8 is taken.
        if (red == channel && green == channel && blue == channel)
            return config;
    }
    throw EEglError("eglChooseConfig found no configuration with " + std::to_string(channel) +
                    " bits per colour channel and depth " + std::to_string(request.DepthBits & 0xFF));
}

TEglConfigInfo TEglDisplay::DescribeConfig(EglHandle config) const
{
    // The sizes start at 0, and a query that fails leaves its field at that.
    TEglConfigInfo info;
    eglGetConfigAttrib(FDisplay, config, EGL_RED_SIZE, &info.RedBits);
    eglGetConfigAttrib(FDisplay, config, EGL_GREEN_SIZE, &info.GreenBits);
    eglGetConfigAttrib(FDisplay, config, EGL_BLUE_SIZE, &info.BlueBits);
    eglGetConfigAttrib(FDisplay, config, EGL_ALPHA_SIZE, &info.AlphaBits);
    eglGetConfigAttrib(FDisplay, config, EGL_DEPTH_SIZE, &info.DepthBits);
    eglGetConfigAttrib(FDisplay, config, EGL_STENCIL_SIZE, &info.StencilBits);
    return info;
}

// ---- TEglContext ------------------------------------------------------------------------

TEglContext::TEglContext(std::shared_ptr<TEglDisplay> display, const TEglContextRequest& request)
    : FDisplay(std::move(display))
{
    if (!FDisplay)
        throw EEglError("TEglContext needs a display");
    // The bound API is a state of the calling thread, and eglCreateContext makes a context for
    // whichever API is bound. It therefore has to precede the creation and happen on the same
    // thread.
    if (eglBindAPI(request.Embedded ? EGL_OPENGL_ES_API : EGL_OPENGL_API) != EGL_TRUE)
        RaiseLastEglError("eglBindAPI");
    FConfig = FDisplay->ChooseConfig(request);
    const std::vector<std::int32_t> attributes = EglContextAttributes(request);
    FContext = eglCreateContext(FDisplay->Handle(), FConfig, EGL_NO_CONTEXT, attributes.data());
    if (FContext == EGL_NO_CONTEXT) {
        // The destructor does not run for an object whose constructor throws. Nothing is left to
        // release at this point, as creating the context is the last step that acquires anything.
        FContext = nullptr;
        RaiseLastEglError("eglCreateContext");
    }
}

TEglContext::~TEglContext()
{
    // EGL puts off destroying a context or surface while it is current, so it is detached from
    // this thread first. The display pointer is a member and is let go after this body, which
    // keeps the display valid for the calls here.
    if (IsCurrent())
        ReleaseCurrent();
    if (FSurface)
        eglDestroySurface(FDisplay->Handle(), FSurface);
    if (FContext)
        eglDestroyContext(FDisplay->Handle(), FContext);
}

void TEglContext::MakeCurrent(bool allowSurfaceless)
{
    EGLDisplay display = FDisplay->Handle();
    // Once a pbuffer exists this path is no longer tried, and later calls go on using the pbuffer.
    if (!FSurface && allowSurfaceless && FDisplay->SupportsSurfacelessContexts()) {
        if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, FContext) == EGL_TRUE)
            return;
        eglGetError(); // try the pbuffer below instead
    }
    if (!FSurface) {
        // The smallest surface will do: it is there only because EGL wants one. It is created
        // once, kept for later calls and destroyed with the context.
        const EGLint attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        FSurface = eglCreatePbufferSurface(display, FConfig, attributes);
        if (FSurface == EGL_NO_SURFACE) {
            FSurface = nullptr;
            RaiseLastEglError("eglCreatePbufferSurface");
        }
    }
    if (eglMakeCurrent(display, FSurface, FSurface, FContext) != EGL_TRUE)
        RaiseLastEglError("eglMakeCurrent");
}

void TEglContext::ReleaseCurrent() noexcept
{
    // The result is ignored, as the destructor uses this method and must not throw.
    eglMakeCurrent(FDisplay->Handle(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool TEglContext::IsCurrent() const noexcept
{
    // The null test matters: a thread without a context gets EGL_NO_CONTEXT, which would compare
    // equal to a null handle. The answer holds for the calling thread only; a context current on
    // another thread gives false.
    return FContext && eglGetCurrentContext() == FContext;
}

bool EglContextIsCurrent() noexcept
{
    return eglGetCurrentContext() != EGL_NO_CONTEXT;
}

void* EglProcAddress(const char* name)
{
    // A non-null address does not prove that the driver supports the function, since EGL may
    // answer one for names it does not implement. Check the version or the extension as well.
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}

} // namespace platform
