#pragma once
// OpenGL buffer objects. InitializeBuffersOpenGL makes TOpenGLBufferObject the class every
// buffer object of the process is created from; FinalizeBuffersOpenGL puts the abstract base
// class back.

#include "Zorvane.Context.Buffers.h"

#include <cstdint>

namespace zorvane {

// The GL enums of the buffer enumerations; a value outside an enumeration maps to 0.
std::uint32_t BufferUsageToGL(TBufferUsage AUsage) noexcept;
std::uint32_t BufferTargetToGL(TBufferBindingTarget ATarget) noexcept;
std::uint32_t BufferAccessToGL(TBufferAccessMode AMode) noexcept;

class TOpenGLBufferObject : public TBufferObject {
public:
    // Creates the GL buffer object at once (a current GL context is required).
    TOpenGLBufferObject(TBufferUsage AUsage, TBufferBindingTarget ATarget, void* AContext);
    ~TOpenGLBufferObject() override;

    const char* ClassName() const noexcept override { return "TOpenGLBufferObject"; }

    std::intptr_t Bind() override;
    void Unbind() override;
    void Push(const void* AData, std::intptr_t ASize) override;
    void* SynchronizedMap(TBufferAccessMode AMode) override;
    void SynchronizedUnmap() override;
    void Clear() override;
    void LinkWithBindingPoint(std::uint32_t ABindingPoint, bool AErrorCheck) override;
    void LinkWithShaderProgram(const TShaderProgram* AProgram, const std::string& ABlockName,
                               const void* AData, std::uint32_t ASize, bool AErrorCheck) override;
};

class TOpenGLBufferObjectClass : public TBufferObjectClass {
public:
    const char* ClassName() const noexcept override { return "TOpenGLBufferObject"; }
    std::unique_ptr<TBufferObject> Create(TBufferUsage AUsage, TBufferBindingTarget ATarget,
                                          void* AContext) const override;
};

const TBufferObjectClass* OpenGLBufferObjectClass() noexcept;

// The unit's start and end: set BufferObjectClass to the OpenGL class, or back to the base.
void InitializeBuffersOpenGL() noexcept;
void FinalizeBuffersOpenGL() noexcept;

} // namespace zorvane
