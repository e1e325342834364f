#pragma once
// How much GPU memory there is and how much is free, in kilobytes; 0 when the driver does
// not say. The OpenGL class (Zorvane.Context.Memory.OpenGL) asks the driver.

#include <cstdint>

namespace zorvane {

// The class of a memory manager (what a class reference to TZorvaneMemoryManager designates).
class TZorvaneMemoryManagerClass {
public:
    virtual ~TZorvaneMemoryManagerClass() = default;
    virtual const char* ClassName() const noexcept { return "TZorvaneMemoryManager"; }
    // The base class has no driver to ask: both raise EAbstractError.
    virtual std::int64_t GetPlatformTotalMemory() const;
    virtual std::int64_t GetPlatformCurrentMemory() const;
};

class TZorvaneMemoryManager {
public:
    // Through the class in MemoryManagerClass.
    static std::int64_t GetTotalMemory();
    static std::int64_t GetCurrentMemory();
};

const TZorvaneMemoryManagerClass* MemoryManagerBaseClass() noexcept;
extern const TZorvaneMemoryManagerClass* MemoryManagerClass;

} // namespace zorvane
