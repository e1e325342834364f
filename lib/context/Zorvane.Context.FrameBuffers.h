#pragma once
// Frame-buffer objects: off-screen render targets with textures attached at colour, depth or
// stencil points, or render buffers they create themselves. Binding one pushes it on the
// engine context's frame-buffer stack.
//
// Attachment points:
//   target    ordinal  GL attachment
//   Color_0      0     GL_COLOR_ATTACHMENT0
//   Depth        1     GL_DEPTH_ATTACHMENT
//   Stencil      2     GL_STENCIL_ATTACHMENT
//   Color_n    n + 2   GL_COLOR_ATTACHMENTn   (n = 1 .. 15)

#include "Fmx.Colors.h"
#include "Fmx.Context3D.h"
#include "Fmx.EnumSet.h"
#include "Fmx.Types.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace zorvane {

enum class TRenderTarget : std::uint8_t {
    Color_0, Depth, Stencil, Color_1, Color_2, Color_3, Color_4, Color_5, Color_6, Color_7,
    Color_8, Color_9, Color_10, Color_11, Color_12, Color_13, Color_14, Color_15
};
using TRenderTargets = fmx::TEnumSet<TRenderTarget>;
inline constexpr int RenderTargetCount = 18;

class TFrameBufferObject;
class TFBOTextureMap;

// Which texture is attached at each target of one frame buffer (not owned).
class TFBOTextureMap {
public:
    explicit TFBOTextureMap(TFrameBufferObject* AFBO) : FFBO(AFBO) {}
    virtual ~TFBOTextureMap() = default;
    TFBOTextureMap(const TFBOTextureMap&) = delete;
    TFBOTextureMap& operator=(const TFBOTextureMap&) = delete;

    // Records the texture at the target, replacing any earlier one without detaching it.
    virtual void AddTexture(fmx::TTexture* ATexture, TRenderTarget ATarget);
    // Detaches the target's attachment from the bound frame buffer and empties the entry.
    virtual void RemoveTexture(TRenderTarget ATarget);
    // Removes the first target (in ordinal order) that holds ATexture.
    virtual void RemoveTexture(fmx::TTexture* ATexture);
    virtual bool TextureExists(TRenderTarget ATarget, fmx::TTexture* ATexture) const;
    virtual fmx::TTexture* GetTextureByTarget(TRenderTarget ATarget) const;
    // Removes every target that holds a texture, in ordinal order.
    virtual void Clear();
    virtual std::int32_t Count() const;
    virtual void RemoveAll() { Clear(); }

    TFrameBufferObject* FBO() const { return FFBO; }

protected:
    TFrameBufferObject* FFBO = nullptr;
    std::array<fmx::TTexture*, RenderTargetCount> FTargets{};
};

class TFBOTextureMapClass {
public:
    virtual ~TFBOTextureMapClass() = default;
    virtual const char* ClassName() const noexcept { return "TFBOTextureMap"; }
    virtual std::unique_ptr<TFBOTextureMap> Create(TFrameBufferObject* AFBO) const;
};

class TFrameBufferObjectClass {
public:
    virtual ~TFrameBufferObjectClass() = default;
    virtual const char* ClassName() const noexcept { return "TFrameBufferObject"; }
    // A frame buffer with its GL name. AOwnerContext is not used.
    std::unique_ptr<TFrameBufferObject> Create(fmx::TContext3D* AContext, bool AIsMultisampleBuffer,
                                               fmx::TMultisample AMultisample,
                                               void* AOwnerContext = nullptr) const;

protected:
    virtual std::unique_ptr<TFrameBufferObject> NewInstance(fmx::TContext3D* AContext,
                                                            bool AIsMultisampleBuffer,
                                                            fmx::TMultisample AMultisample,
                                                            void* AOwnerContext) const;
};

class TFrameBufferObject {
public:
    virtual ~TFrameBufferObject() = default;
    TFrameBufferObject(const TFrameBufferObject&) = delete;
    TFrameBufferObject& operator=(const TFrameBufferObject&) = delete;

    // ---- GPU operations (the OpenGL class implements them) ------------------------------
    virtual bool IsValid() const { return FHandle != 0; }
    // True when complete; an incomplete frame buffer with textures raises, without textures
    // it answers false for missing or incomplete attachments.
    virtual bool CheckStatus();
    virtual void CreateHandle();
    virtual void DestroyHandle();
    // Detaches every texture (render buffers stay).
    virtual void Reset();
    virtual void CheckMaxAttachments(TRenderTarget ATarget);
    virtual void AttachTexture(fmx::TContext3D* AContext, fmx::TTexture* ATexture, TRenderTarget ATarget);
    void DetachTexture(fmx::TTexture* ATexture);
    fmx::TTexture* GetTextureByRenderTarget(TRenderTarget ATarget) const;
    virtual void CreateRenderBuffer(std::int32_t AWidth, std::int32_t AHeight);
    virtual void DestroyRenderBuffer();
    virtual void CreateDepthBuffer(std::int32_t AWidth, std::int32_t AHeight);
    virtual void DestroyDepthBuffer();
    // Uses another frame buffer's depth render buffer (re-specified at ASize), not owned.
    virtual void AttachDepthBuffer(std::uint32_t ABufId, const fmx::TPoint& ASize);
    void DetachDepthBuffer() {}
    virtual void Bind(fmx::TContext3D* AContext);
    virtual void Unbind(fmx::TContext3D* AContext);
    static std::uint32_t RenderTargetToValue(TRenderTarget ATarget);
    virtual void Resize(std::int32_t AWidth, std::int32_t AHeight);
    // Makes the colour targets of the set the draw buffers.
    virtual void Prepare(TRenderTargets ATargets);
    void Clear(TRenderTarget ATarget, const fmx::TAlphaColorF& AColor, float ADepth,
               std::uint32_t AStencil, bool AForceDraw);
    virtual void Clear(TRenderTargets ATargets, const fmx::TAlphaColorF& AColor, float ADepth,
                       std::uint32_t AStencil, bool AForceDraw);

    // ---- Properties ----------------------------------------------------------------------
    std::uint32_t Handle() const { return FHandle; }
    fmx::TContext3D* Context() const { return FContext; }
    void SetContext(fmx::TContext3D* AValue) { FContext = AValue; }
    const fmx::TSize& Size() const { return FSize; }
    std::uint32_t DepthBuf() const { return FDepthBuf; }
    std::uint32_t RenderBuf() const { return FRenderBuf; }
    bool IsMultisampleBuffer() const { return FIsMultisampleBuffer; }
    std::int32_t Samples() const { return FMSValue; }
    TFBOTextureMap* Textures() const { return FTextures.get(); }

protected:
    TFrameBufferObject(fmx::TContext3D* AContext, bool AIsMultisampleBuffer,
                       fmx::TMultisample AMultisample, void* AOwnerContext);
    friend class TFrameBufferObjectClass;

    void* FOwnerContext = nullptr;
    std::uint32_t FHandle = 0;
    fmx::TContext3D* FContext = nullptr;
    fmx::TSize FSize;
    std::uint32_t FDepthBuf = 0;
    bool FOwnsDepthBuf = false;
    std::uint32_t FStencilBuf = 0;
    std::uint32_t FRenderBuf = 0;
    bool FOwnsRenderBuf = false;
    bool FIsMultisampleBuffer = false;
    std::int32_t FMSValue = 0;
    std::unique_ptr<TFBOTextureMap> FTextures;
};

// The base classes until the OpenGL unit starts.
const TFrameBufferObjectClass* FrameBufferObjectBaseClass() noexcept;
const TFBOTextureMapClass* FBOTextureMapBaseClass() noexcept;
extern const TFrameBufferObjectClass* FrameBufferObjectClass;
extern const TFBOTextureMapClass* FBOTextureMapClass;

// ---- OpenGL ------------------------------------------------------------------------------

class TOpenGLFBOTextureMap : public TFBOTextureMap {
public:
    using TFBOTextureMap::TFBOTextureMap;
    using TFBOTextureMap::RemoveTexture;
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
    void Clear(TRenderTargets ATargets, const fmx::TAlphaColorF& AColor, float ADepth,
               std::uint32_t AStencil, bool AForceDraw) override;

    // The draw-buffer list as this object last set it (a new frame buffer draws into
    // GL_COLOR_ATTACHMENT0).
    const std::vector<std::uint32_t>& DrawBuffers() const { return FDrawBuffers; }

protected:
    using TFrameBufferObject::TFrameBufferObject;
    friend class TOpenGLFrameBufferObjectClass;

private:
    void SetDrawBuffers(std::vector<std::uint32_t> ABuffers);
    // Clears colour attachment AAttachment wherever it sits in the draw-buffer list.
    void ClearColorAttachment(std::uint32_t AAttachment, const fmx::TAlphaColorF& AColor);

    std::vector<std::uint32_t> FDrawBuffers{0x8CE0};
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
                                                    fmx::TMultisample AMultisample,
                                                    void* AOwnerContext) const override;
};

void InitializeFrameBuffersOpenGL() noexcept;
void FinalizeFrameBuffersOpenGL() noexcept;

} // namespace zorvane
