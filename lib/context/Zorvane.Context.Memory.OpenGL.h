#pragma once
// GPU memory on OpenGL, through the driver's memory-information queries (0x9048 total,
// 0x9049 currently available, kilobytes). InitializeMemoryOpenGL makes this the class of
// TZorvaneMemoryManager; FinalizeMemoryOpenGL puts the base class back.

#include "Zorvane.Context.Memory.h"

namespace zorvane {

class TOpenGLMemoryManagerClass : public TZorvaneMemoryManagerClass {
public:
    const char* ClassName() const noexcept override { return "TOpenGLMemoryManager"; }
    std::int64_t GetPlatformTotalMemory() const override;
    std::int64_t GetPlatformCurrentMemory() const override;
};

const TZorvaneMemoryManagerClass* OpenGLMemoryManagerClass() noexcept;
void InitializeMemoryOpenGL() noexcept;
void FinalizeMemoryOpenGL() noexcept;

} // namespace zorvane
