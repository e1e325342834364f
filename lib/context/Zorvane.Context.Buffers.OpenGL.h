#pragma once
// OpenGL buffer objects. InitializeBuffersOpenGL makes TOpenGLBufferObject the class every
// buffer object of the process is created from; FinalizeBuffersOpenGL puts the abstract base
// class back.

#include "Zorvane.Context.Buffers.h"
#include "Zorvane.Context.GLObjects.h"

#include <cstdint>
#include <initializer_list>
#include <typeinfo>
#include <vector>

namespace zorvane {

class TZorvaneContext;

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
    void LinkWithShaderProgram(const TShaderProgram* AProgram, const std::string& ABlockName, const void* AData,
                               std::uint32_t ASize, bool AErrorCheck) override;

private:
    TGLBuffer FName;
    // The program and binding point the block binding was last set for.
    std::uint32_t FBlockBindingProgram = 0;
    std::uint32_t FBlockBindingPoint = 0;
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

// ---- OpenGL frame-buffer objects -------------------------------------------------------------

class TOpenGLFBOTextureMap : public TFBOTextureMap {
public:
    using TFBOTextureMap::RemoveTexture;
    using TFBOTextureMap::TFBOTextureMap;
    void AddTexture(fmx::TTexture* ATexture, TRenderTarget ATarget) override;
    void RemoveTexture(TRenderTarget ATarget) override;
    // Whether ATexture is attached at ATarget as it is now (same GL name and cube face).
    bool AttachedAsIs(TRenderTarget ATarget, fmx::TTexture* ATexture) const;

private:
    // GL name and attachment target each texture was attached with.
    std::array<std::uint32_t, RenderTargetCount> FNames{};
    std::array<std::uint32_t, RenderTargetCount> FAttachTargets{};
};

class TOpenGLFrameBufferObject : public TFrameBufferObject {
public:
    ~TOpenGLFrameBufferObject() override;

    bool CheckStatus() override;
    void CreateHandle() override;
    void DestroyHandle() override;
    void Reset() override;
    void CheckMaxAttachments(TRenderTarget ATarget) override;
    void AttachTexture(fmx::TContext3D* AContext, fmx::TTexture* ATexture, TRenderTarget ATarget) override;
    void CreateRenderBuffer(std::int32_t AWidth, std::int32_t AHeight) override;
    void DestroyRenderBuffer() override;
    void CreateDepthBuffer(std::int32_t AWidth, std::int32_t AHeight) override;
    void DestroyDepthBuffer() override;
    void AttachDepthBuffer(std::uint32_t ABufId, const fmx::TPoint& ASize) override;
    void Bind(fmx::TContext3D* AContext) override;
    void Unbind(fmx::TContext3D* AContext) override;
    void Resize(std::int32_t AWidth, std::int32_t AHeight) override;
    void Prepare(TRenderTargets ATargets) override;
    using TFrameBufferObject::Clear;
    void Clear(TRenderTargets ATargets, const fmx::TAlphaColorF& AColor, float ADepth, std::uint32_t AStencil,
               bool AForceDraw) override;

    std::uint32_t Handle() const override { return FName.Name(); }
    std::uint32_t DepthBuf() const override { return FDepthBuffer.Name(); }
    std::uint32_t RenderBuf() const override { return FRenderBuffer.Name(); }

    // The draw-buffer list as this object last set it (a new frame buffer draws into
    // GL_COLOR_ATTACHMENT0).
    const std::vector<std::uint32_t>& DrawBuffers() const { return FDrawBuffers; }

protected:
    using TFrameBufferObject::TFrameBufferObject;
    friend class TOpenGLFrameBufferObjectClass;

private:
    // The engine context behind a framework context, or none. A frame buffer is bound on the
    // same context over and over: the cast is made once per context (keyed by address and
    // dynamic type, since another context may take a freed one's address).
    TZorvaneContext* EngineContext(fmx::TContext3D* AContext);
    void SetDrawBuffers(std::vector<std::uint32_t> ABuffers);
    // A new render buffer of AFormat attached at the points, owned in AOwner.
    void MakeRenderBuffer(TGLRenderBuffer& AOwner, std::uint32_t AFormat, std::int32_t AWidth, std::int32_t AHeight,
                          std::initializer_list<std::uint32_t> APoints);
    // Clears colour attachment AAttachment wherever it sits in the draw-buffer list.
    void ClearColorAttachment(std::uint32_t AAttachment, const fmx::TAlphaColorF& AColor);

    std::vector<std::uint32_t> FDrawBuffers{RenderTargetToValue(TRenderTarget::Color_0)};
    fmx::TContext3D* FCastContext = nullptr;
    const std::type_info* FCastType = nullptr;
    TZorvaneContext* FEngineContext = nullptr;
    // The names the frame buffer made itself (Handle(), RenderBuf() and DepthBuf() answer them).
    TGLFrameBuffer FName;
    TGLRenderBuffer FRenderBuffer;
    TGLRenderBuffer FDepthBuffer;
};

class TOpenGLFBOTextureMapClass : public TFBOTextureMapClass {
public:
    const char* ClassName() const noexcept override { return "TOpenGLFBOTextureMap"; }
    std::unique_ptr<TFBOTextureMap> Create(TFrameBufferObject* AFBO) const override;
};

class TOpenGLFrameBufferObjectClass : public TFrameBufferObjectClass {
public:
    const char* ClassName() const noexcept override { return "TOpenGLFrameBufferObject"; }

protected:
    std::unique_ptr<TFrameBufferObject> NewInstance(fmx::TContext3D* AContext, bool AIsMultisampleBuffer,
                                                    fmx::TMultisample AMultisample, void* AOwnerContext) const override;
};

void InitializeFrameBuffersOpenGL() noexcept;
void FinalizeFrameBuffersOpenGL() noexcept;

} // namespace zorvane
