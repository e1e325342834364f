#include "Zorvane.Context.Memory.OpenGL.h"

#include <epoxy/gl.h>

namespace zorvane {

namespace {

constexpr GLenum GpuMemoryTotalAvailable = 0x9048;
constexpr GLenum GpuMemoryCurrentAvailable = 0x9049;

const TOpenGLMemoryManagerClass OpenGLClass;

std::int64_t QueryMemory(GLenum AName)
{
    // A driver without the query leaves the value alone (so it reads 0) and records
    // GL_INVALID_ENUM, which stays queued for the caller to see.
    GLint value = 0;
    glGetIntegerv(AName, &value);
    return value;
}

} // namespace

std::int64_t TOpenGLMemoryManagerClass::GetPlatformTotalMemory() const
{
    return QueryMemory(GpuMemoryTotalAvailable);
}

std::int64_t TOpenGLMemoryManagerClass::GetPlatformCurrentMemory() const
{
    return QueryMemory(GpuMemoryCurrentAvailable);
}

const TZorvaneMemoryManagerClass* OpenGLMemoryManagerClass() noexcept
{
    return &OpenGLClass;
}

void InitializeMemoryOpenGL() noexcept
{
    MemoryManagerClass = &OpenGLClass;
}

void FinalizeMemoryOpenGL() noexcept
{
    MemoryManagerClass = MemoryManagerBaseClass();
}

} // namespace zorvane
