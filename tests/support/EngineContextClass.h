#pragma once
// The engine's GL context class on the test process's own GL context (the fixture's), so GPU
// tests run through the real backend without the process-wide shared context; its contexts
// are TContextOpenGLWindows objects. The
// uniform-block limits can be lowered to exercise the registry's checks.

#include "Zorvane.Context.Buffers.OpenGL.h"
#include "Zorvane.Context.Capabilities.OpenGL.h"
#include "Zorvane.Context.Extension.OpenGL.h"
#include "Zorvane.Context.GLES.Windows.h"
#include "Zorvane.Context.Memory.OpenGL.h"
#include "Zorvane.Context.Shader.OpenGL.h"
#include "Zorvane.Context.Texturing.OpenGL.h"

#include <epoxy/gl.h>

namespace zvtest {

class EngineContextClass : public zorvane::TContextOpenGLWindowsClass {
public:
    // 0 answers the driver's value.
    std::int32_t VertexBlocks = 0;
    std::int32_t FragmentBlocks = 0;
    std::int32_t BlockSize = 0;
    // False: the class answers as if no GL context existed (the fixture's stays current).
    bool ContextAvailable = true;

    bool Valid() const override { return ContextAvailable; }
    // The fixture's context stands in for the shared one, which is never made here.
    void CreateSharedContext() const override {}
    bool PlatformIsContextAvailable() const override { return ContextAvailable; }
    std::int32_t PlatformMaxVertexShaderUniformBlocks() const override
    {
        return VertexBlocks ? VertexBlocks : TContextOpenGLWindowsClass::PlatformMaxVertexShaderUniformBlocks();
    }
    std::int32_t PlatformMaxFragmentShaderUniformBlocks() const override
    {
        return FragmentBlocks ? FragmentBlocks : TContextOpenGLWindowsClass::PlatformMaxFragmentShaderUniformBlocks();
    }
    std::int32_t PlatformMaxUniformBlockSize() const override
    {
        return BlockSize ? BlockSize : TContextOpenGLWindowsClass::PlatformMaxUniformBlockSize();
    }
};

// Starts the OpenGL resource units and registers the class as the default for one test; the
// end of the scope undoes both.
class ScopedEngineContextClass {
public:
    ScopedEngineContextClass()
    {
        zorvane::InitializeBuffersOpenGL();
        zorvane::InitializeFrameBuffersOpenGL();
        zorvane::InitializeShaderOpenGL();
        zorvane::InitializeTexturingOpenGL();
        zorvane::InitializeExtensionOpenGL();
        zorvane::InitializeMemoryOpenGL();
        fmx::TContextManager::RegisterContextClass(&Class);
        // What making the shared context does: the capabilities are read (once in the process:
        // the fixture's context serves every test), and the backend forgets the GL state it
        // remembers (tests change GL state with their own calls).
        FSavedMaxDrawBuffers = zorvane::MaxDrawBufferCount;
        zorvane::CaptureGLCapabilities();
        zorvane::ForgetGLStateCache();
    }
    ~ScopedEngineContextClass()
    {
        zorvane::TZorvaneContext::FreeProgramList();
        zorvane::FreeExtensionRegistry();
        fmx::TContextManager::UnregisterContextClasses();
        zorvane::FinalizeMemoryOpenGL();
        zorvane::FinalizeExtensionOpenGL();
        zorvane::FinalizeTexturingOpenGL();
        zorvane::FinalizeShaderOpenGL();
        zorvane::FinalizeFrameBuffersOpenGL();
        zorvane::FinalizeBuffersOpenGL();
        zorvane::MaxDrawBufferCount = FSavedMaxDrawBuffers;
        zorvane::ForgetGLStateCache();
    }
    ScopedEngineContextClass(const ScopedEngineContextClass&) = delete;
    ScopedEngineContextClass& operator=(const ScopedEngineContextClass&) = delete;
    EngineContextClass Class;

private:
    std::int32_t FSavedMaxDrawBuffers = 0;
};

} // namespace zvtest
