#pragma once
// The one GL context of the process and the registration of the engine's context class.
//
// TCustomContextWindows holds the GL context: an OpenGL 4.3 compatibility-profile context on
// an EGL display without any surface (frames reach the screen through read-back, never
// through a buffer swap). TContextOpenGLWindows is the context class registered with the
// framework's context manager: every framework context the engine makes is one, and all of
// them draw into their own frame-buffer objects on the shared GL context.

#include "Platform.Egl.h"
#include "Zorvane.Context.GLES.h"

#include <memory>
#include <string>

namespace zorvane {

class TCustomContextWindowsClass;
class TContextOpenGLWindowsClass;

// What the GL context is asked to be. Accumulation, auxiliary buffers and layers have no
// meaning without a window surface and are kept only as requested values.
struct TWGLContextRequest {
    bool Embedded = false;
    std::int32_t MajorVersion = 4;
    std::int32_t MinorVersion = 3;
    bool ForwardCompatible = false;
    std::int32_t ColorBits = 24;
    std::int32_t DepthBits = 16;
    std::int32_t StencilBits = 0;
    std::int32_t AccumBits = 0;
    std::int32_t AuxBuffers = 0;
    std::int32_t Layer = 0;
};

inline constexpr TWGLContextRequest DefaultContextRequest{};

// What CreateSharedContext asks for: DefaultContextRequest. Tests change it (before the shared
// context is made) to see a refused request fail the way a driver without 4.3 would.
inline TWGLContextRequest SharedContextRequest = DefaultContextRequest;

// The GL context for a request on a display, not current. Raises EAbort with "Could not
// create the desired OpenGL rendering context!" when the driver refuses the request (EGL's
// own error goes to the debug log), and the base exception when the display cannot make
// versioned contexts at all.
std::unique_ptr<platform::TEglContext> CreateEGLContext(const std::shared_ptr<platform::TEglDisplay>& ADisplay,
                                                        const TWGLContextRequest& ARequest);

class TCustomContextWindows : public TZorvaneContextOpenGLES {
public:
    ~TCustomContextWindows() override;

    // The window the GL context is made for (recorded only: no surface is made on it).
    static void SetWindowHandle(fmx::TWindowHandle* AHandle);
    // Compiles one shader object and answers its info log ("" when it compiled cleanly).
    static std::string CompileShader(std::uint32_t AType, const std::vector<std::uint8_t>& ACode);

    // The holder's handles: the window, the EGL display and the GL context.
    fmx::TWindowHandle* WindowHandle() const { return FHWND; }
    platform::TEglDisplay* Display() const { return FHDC.get(); }
    platform::TEglContext* GLContext() const { return FContext.get(); }

protected:
    TCustomContextWindows() = default;
    friend class TCustomContextWindowsClass;
    friend class TContextOpenGLWindowsClass;

    void DoCreateBuffer() override {}
    void DoSetScissorRect(const fmx::TRect&) override {}

    fmx::TWindowHandle* FHWND = nullptr;
    std::shared_ptr<platform::TEglDisplay> FHDC;
    std::unique_ptr<platform::TEglContext> FContext;
};

class TContextOpenGLWindows : public TCustomContextWindows {
protected:
    TContextOpenGLWindows() = default;
    friend class TContextOpenGLWindowsClass;

    void CreateFromWindow(fmx::TWindowHandle* AParent, std::int32_t AWidth, std::int32_t AHeight,
                          fmx::TMultisample AMultisample, bool ADepthStencil) override;
    void CreateFromTexture(fmx::TTexture* ATexture, fmx::TMultisample AMultisample, bool ADepthStencil) override;
    void DoCreateBuffer() override;
};

class TCustomContextWindowsClass : public TZorvaneContextOpenGLESClass {
public:
    const char* ClassName() const noexcept override { return "TCustomContextWindows"; }
    // Raises: only TContextOpenGLWindows answers it.
    bool Valid() const override;

    // Makes the shared GL context once (nothing after shutdown or once it exists); a failure
    // is raised as an initialisation error and not retried.
    void CreateSharedContext() const override;
    void DestroySharedContext() const override;
    void PlatformSetPixelState(std::int32_t AWidth, std::int32_t AHeight, std::int32_t ADepth,
                               std::int32_t ABytesPerPixel, std::int32_t APitch) const override;
    bool PlatformIsContextAvailable() const override;
    fmx::TContextShaderArch PlatformGetShaderArch() const override { return fmx::TContextShaderArch::GLSL; }
    std::int32_t PlatformMaxLightCount() const override { return 32; }
    fmx::TContextStyles PlatformStyle() const override;
    bool PlatformTextureCompressionAllowed() const override;

protected:
    fmx::TContext3D* NewInstance() const override;
};

class TContextOpenGLWindowsClass : public TCustomContextWindowsClass {
public:
    const char* ClassName() const noexcept override { return "TContextOpenGLWindows"; }
    // Makes the shared GL context on first use; true when there is one.
    bool Valid() const override;

protected:
    fmx::TContext3D* NewInstance() const override;
};

const TContextOpenGLWindowsClass* ContextOpenGLWindowsClass() noexcept;

// The object holding the shared GL context, or none.
TCustomContextWindows* SharedContext() noexcept;
// Once set (by destroying any context of these classes), no shared context is made again.
bool ContextShutdown() noexcept;

// Registers TContextOpenGLWindows as the framework's default context class (writing its two
// log lines each time); UnregisterZorvaneContext destroys the shared context.
void RegisterZorvaneContext();
void UnregisterZorvaneContext();

// Shut-down of the GPU context units, the reverse of the context layer's start-up
// (RegisterContextLayer): frees what the units keep process-wide (programs, extension
// registry, the shared context) and puts the platform-neutral resource classes back.
void FinalizeContextUnits();

} // namespace zorvane
