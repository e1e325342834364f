#pragma once
// The OS side of OpenGL: an EGL display on Mesa's surfaceless platform, the choice of a
// frame-buffer configuration, versioned context creation and making a context current
// without any window surface. Nothing here knows about the engine; the engine's GL context
// unit and the test fixture build on these pieces.
//
// EGL handles are kept as opaque pointers so that only lib/platform sees the EGL headers.

#include "Fmx.Exceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

using EglHandle = void*;

// An EGL call failed. The message names the call and the EGL error code by name, for example
// "eglInitialize failed: EGL_NOT_INITIALIZED (0x3001)".
class EEglError : public fmx::EOSError {
public:
    EEglError(const std::string& call, std::int32_t code);
    explicit EEglError(const std::string& message);

    const char* ClassName() const noexcept override { return "EEglError"; }
    // The EGL error code (ErrorCode() answers the same); 0 when no EGL call reported one.
    std::int32_t EglCode() const noexcept { return ErrorCode(); }
};

// The symbolic name of an EGL error code ("EGL_BAD_MATCH"); "EGL_UNKNOWN_ERROR" for codes
// EGL does not define.
std::string EglErrorName(std::int32_t code);

// What a GL context is asked to be. Colour bits are split evenly over red, green and blue and
// matched exactly; depth and stencil bits are minimums (EGL semantics).
struct TEglContextRequest {
    bool Embedded = false; // OpenGL ES instead of desktop OpenGL
    std::int32_t MajorVersion = 4;
    std::int32_t MinorVersion = 3;
    bool ForwardCompatible = false; // forward-compatible instead of the compatibility profile
    std::int32_t ColorBits = 24;
    std::int32_t DepthBits = 16;
    std::int32_t StencilBits = 0;
};

// The attribute list handed to eglCreateContext for a request, ending in EGL_NONE. Desktop:
// major, minor, then either forward-compatible or the compatibility profile mask. Embedded:
// major and minor only.
std::vector<std::int32_t> EglContextAttributes(const TEglContextRequest& request);

// The sizes a configuration offers, in bits.
struct TEglConfigInfo {
    std::int32_t RedBits = 0, GreenBits = 0, BlueBits = 0, AlphaBits = 0;
    std::int32_t DepthBits = 0, StencilBits = 0;
};

// Which native platform a display was opened on.
enum class TEglPlatform { Surfaceless, Device, Default };

// An initialised EGL display. Displays are process-wide in EGL (eglInitialize on the same
// native display answers the same handle and eglTerminate kills every context on it), so the
// display is shared: Shared() opens it on first use and it is terminated when the last owner
// lets go.
class TEglDisplay {
public:
    // Opens the surfaceless display (falling back to the first EGL device, then the default
    // display). Raises EEglError when none initialises.
    static std::shared_ptr<TEglDisplay> Shared();

    ~TEglDisplay();
    TEglDisplay(const TEglDisplay&) = delete;
    TEglDisplay& operator=(const TEglDisplay&) = delete;

    EglHandle Handle() const noexcept { return FDisplay; }
    TEglPlatform Platform() const noexcept { return FPlatform; }
    std::int32_t MajorVersion() const noexcept { return FMajor; }
    std::int32_t MinorVersion() const noexcept { return FMinor; }
    const std::string& Extensions() const noexcept { return FExtensions; }
    bool HasExtension(const std::string& name) const;
    // EGL 1.5 or EGL_KHR_create_context: contexts can be asked for a version and a profile.
    bool SupportsVersionedContexts() const;
    bool SupportsSurfacelessContexts() const;

    // The first configuration whose red, green and blue sizes are exactly ColorBits / 3 and
    // that renders with the requested API into pbuffers. Raises EEglError when none fits.
    EglHandle ChooseConfig(const TEglContextRequest& request) const;
    TEglConfigInfo DescribeConfig(EglHandle config) const;

private:
    TEglDisplay() = default;

    EglHandle FDisplay = nullptr;
    TEglPlatform FPlatform = TEglPlatform::Surfaceless;
    std::int32_t FMajor = 0;
    std::int32_t FMinor = 0;
    std::string FExtensions;
};

// A GL context on a shared display. Created not current.
class TEglContext {
public:
    // Binds the API, chooses the configuration and creates the context from the request's
    // attributes. Raises EEglError (with EGL's code, e.g. EGL_BAD_MATCH for a version the
    // driver does not offer) when the context cannot be made.
    TEglContext(std::shared_ptr<TEglDisplay> display, const TEglContextRequest& request);
    ~TEglContext();
    TEglContext(const TEglContext&) = delete;
    TEglContext& operator=(const TEglContext&) = delete;

    // Makes the context current on the calling thread without a surface, or with a 1x1
    // pbuffer when the display cannot do surfaceless contexts (or surfaceless is not wanted).
    // Raises EEglError on failure.
    void MakeCurrent(bool allowSurfaceless = true);
    // Leaves the calling thread without a current context.
    void ReleaseCurrent() noexcept;
    bool IsCurrent() const noexcept;
    // True when making the context current needed the pbuffer fallback.
    bool UsesPbuffer() const noexcept { return FSurface != nullptr; }

    EglHandle Handle() const noexcept { return FContext; }
    EglHandle Config() const noexcept { return FConfig; }
    const std::shared_ptr<TEglDisplay>& Display() const noexcept { return FDisplay; }

private:
    std::shared_ptr<TEglDisplay> FDisplay;
    EglHandle FConfig = nullptr;
    EglHandle FContext = nullptr;
    EglHandle FSurface = nullptr;
};

// Whether the calling thread has any EGL context current (made by whoever).
bool EglContextIsCurrent() noexcept;

// The address of a GL or EGL entry point, or null.
void* EglProcAddress(const char* name);

} // namespace platform
