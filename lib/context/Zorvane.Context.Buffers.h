#pragma once
// GPU buffers: one data store with a fixed usage and binding target (TBufferObject), and the
// per-mesh cache of such buffers with optional compressed CPU copies (TMeshBufferObject).
//
// Every buffer object is made through the class reference BufferObjectClass, which the
// OpenGL unit (Zorvane.Context.Buffers.OpenGL) points at its own class when it starts; the
// base class here answers every GPU operation with EAbstractError.

#include "Fmx.Colors.h"
#include "Fmx.Context3D.h"
#include "Fmx.EnumSet.h"
#include "Fmx.Exceptions.h"
#include "Fmx.MeshData.h"
#include "Fmx.Streams.h"
#include "Fmx.Types.h"
#include "Zorvane.Context.Monitor.h"
#include "Zorvane.Context.Types.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zorvane {

class TShaderProgram;

enum class TBufferUsage : std::uint8_t {
    StreamDraw,
    StreamRead,
    StreamCopy,
    StaticDraw,
    StaticRead,
    StaticCopy,
    DynamicDraw,
    DynamicRead,
    DynamicCopy
};

enum class TBufferBindingTarget : std::uint8_t {
    _Array,
    CopyRead,
    CopyWrite,
    DrawIndirect,
    ElementArray,
    PixelPack,
    PixelUnpack,
    Texture,
    TransformFeedback,
    Uniform
};

enum class TBufferAccessMode : std::uint8_t { ReadOnly, WriteOnly, ReadWrite };

class TBufferObject;

// The class of a buffer object (what a class reference to TBufferObject designates): it
// names the class and makes instances of it.
class TBufferObjectClass {
public:
    virtual ~TBufferObjectClass() = default;
    virtual const char* ClassName() const noexcept;
    virtual std::unique_ptr<TBufferObject> Create(TBufferUsage AUsage, TBufferBindingTarget ATarget,
                                                  void* AContext) const;
};

// Points at the OpenGL class once Zorvane.Context.Buffers.OpenGL has started; at the
// abstract base class before and after.
extern const TBufferObjectClass* BufferObjectClass;
const TBufferObjectClass* BufferObjectBaseClass() noexcept;

class TBufferObject {
public:
    TBufferObject(TBufferUsage AUsage, TBufferBindingTarget ATarget, void* AContext);
    virtual ~TBufferObject() = default;
    TBufferObject(const TBufferObject&) = delete;
    TBufferObject& operator=(const TBufferObject&) = delete;

    virtual const char* ClassName() const noexcept { return "TBufferObject"; }

    // Binds the buffer to its target and answers the size of the last upload.
    virtual std::intptr_t Bind();
    virtual void Unbind();
    // Replaces the whole data store; the caller binds before and unbinds after.
    virtual void Push(const void* AData, std::intptr_t ASize);
    // Bind, Push and Unbind; the unbind also runs when the push raises.
    void BindAndPush(const void* AData, std::intptr_t ASize);
    virtual void* SynchronizedMap(TBufferAccessMode AMode);
    virtual void SynchronizedUnmap();
    // Size 0, unlinked, data store emptied.
    virtual void Clear();
    virtual void LinkWithBindingPoint(std::uint32_t ABindingPoint, bool AErrorCheck);
    virtual void LinkWithShaderProgram(const TShaderProgram* AProgram, const std::string& ABlockName, const void* AData,
                                       std::uint32_t ASize, bool AErrorCheck);
    // The next LinkWithShaderProgram looks the block index up again.
    void Unlink() noexcept { FLinked = false; }

    std::uint32_t Handle() const noexcept { return FHandle; }
    std::intptr_t Size() const noexcept { return FSize; }
    TBufferUsage Usage() const noexcept { return FUsage; }
    TBufferBindingTarget Target() const noexcept { return FTarget; }
    void* Context() const noexcept { return FContext; }
    bool Binded() const noexcept { return FBinded; }
    bool Linked() const noexcept { return FLinked; }
    std::uint32_t BindingPoint() const noexcept { return FBindingPoint; }
    std::uint32_t BlockIndex() const noexcept { return FBlockIndex; }

protected:
    void* FContext;
    std::uint32_t FHandle = 0;
    std::intptr_t FSize = 0;
    TBufferUsage FUsage;
    TBufferBindingTarget FTarget;
    bool FBinded = false;
    std::uint32_t FBindingPoint = 0;
    std::uint32_t FBlockIndex = 0;
    bool FLinked = false;
};

// Components of a mesh's GPU cache. The first sixteen share the ordinals of fmx::TVertexFormat;
// All is the whole interleaved vertex buffer, Indices the whole index buffer.
enum class TMeshBufferComponent : std::uint8_t {
    Vertex,
    Normal,
    Color0,
    Color1,
    Color2,
    Color3,
    ColorF0,
    ColorF1,
    ColorF2,
    ColorF3,
    TexCoord0,
    TexCoord1,
    TexCoord2,
    TexCoord3,
    BiNormal,
    Tangent,
    All,
    Indices
};
inline constexpr int MeshBufferComponentCount = 18;

// The GPU-side cache of one mesh: a buffer object per component, created on demand, plus
// optional zlib-compressed CPU copies. A static mesh keeps one with itself as StaticBuffer;
// each cached animation frame is another that holds only the frame's vertex data and points
// at the mesh's object as StaticBuffer for everything else.
//
// Buffers and streams are held shared: AssignBufferObject lets a second object draw from the
// same GPU data, and whichever of the two lets go last frees it, so forgetting
// ClearAssignedBufferObject before freeing the copy can never free the source's buffers
// twice or under it.
class TMeshBufferObject {
public:
    explicit TMeshBufferObject(TMeshBufferObject* AStaticBuffer = nullptr);
    ~TMeshBufferObject();
    TMeshBufferObject(const TMeshBufferObject&) = delete;
    TMeshBufferObject& operator=(const TMeshBufferObject&) = delete;

    // The component's buffer object, created (StaticDraw; ElementArray for Indices, _Array for
    // the others) when missing.
    TBufferObject* GetComponent(TMeshBufferComponent AIndex);
    TBufferObject* Components(TMeshBufferComponent AIndex) { return GetComponent(AIndex); }
    bool ComponentAvailable(TMeshBufferComponent AIndex) const noexcept;

    void PushData(TMeshBufferComponent AIndex, const void* AData, std::intptr_t ASize);
    // All pushes the buffer unchanged, Vertex..Tangent that one attribute tightly packed;
    // Indices raises (index data goes through the raw overload).
    void PushData(TMeshBufferComponent AIndex, const fmx::TVertexBuffer* ABuffer);
    void PushData(TMeshBufferComponent AIndex, const fmx::TVertexBuffer& ABuffer) { PushData(AIndex, &ABuffer); }

    bool GetIsCompressed(TMeshBufferComponent AIndex) const noexcept;
    bool IsCompressed(TMeshBufferComponent AIndex) const noexcept { return GetIsCompressed(AIndex); }
    fmx::TMemoryStream* GetCompressed(TMeshBufferComponent AIndex) const noexcept;
    fmx::TMemoryStream* Compressed(TMeshBufferComponent AIndex) const noexcept { return GetCompressed(AIndex); }
    // Takes ownership of AValue and frees the component's previous stream.
    void SetCompressed(TMeshBufferComponent AIndex, std::unique_ptr<fmx::TMemoryStream> AValue);
    // The inflated copy of the component's compressed stream, positioned at 0; the stream
    // must exist (test IsCompressed first), else the call raises.
    std::unique_ptr<fmx::TMemoryStream> Decompress(TMeshBufferComponent AIndex);

    // The static binds address the All and Indices buffers of StaticBuffer and answer their
    // size in bytes (0 when never pushed).
    std::intptr_t BindStaticVertices()
    {
        std::lock_guard lock(FMonitor);
        return BindStatic(TMeshBufferComponent::All, SBindVertices);
    }
    void UnbindStaticVertices()
    {
        std::lock_guard lock(FMonitor);
        UnbindStatic(TMeshBufferComponent::All, SUnbindVertices);
    }
    std::intptr_t BindStaticIndices()
    {
        std::lock_guard lock(FMonitor);
        return BindStatic(TMeshBufferComponent::Indices, SBindIndices);
    }
    void UnbindStaticIndices()
    {
        std::lock_guard lock(FMonitor);
        UnbindStatic(TMeshBufferComponent::Indices, SUnbindIndices);
    }
    bool IsStaticBufferAvailable() const noexcept { return FStaticBuffer != nullptr; }

    // Frees every buffer object and compressed stream this object owns.
    void ClearAll();
    // Shallow copy: this object draws from ABuffer's buffers and streams, which ABuffer keeps
    // owning. The copy of a static mesh (its own static buffer) is its own static buffer too.
    void AssignBufferObject(TMeshBufferObject* ABuffer);
    // Forgets every borrowed reference without freeing anything.
    void ClearAssignedBufferObject() noexcept;

    TZorvanePrimitivesKind Kind() const noexcept { return FKind; }
    void SetKind(TZorvanePrimitivesKind AValue) noexcept { FKind = AValue; }
    float LineWidth() const noexcept { return FLineWidth; }
    void SetLineWidth(float AValue) noexcept { FLineWidth = AValue; }
    TMeshBufferObject* StaticBuffer() const noexcept { return FStaticBuffer; }
    void SetStaticBuffer(TMeshBufferObject* AValue) noexcept { FStaticBuffer = AValue; }
    TObjectMonitor& Monitor() noexcept { return FMonitor; }

private:
    friend class TMeshStaticBinds;

    static constexpr const char* SBindVertices = "failed to bind vertices - static buffer not assigned";
    static constexpr const char* SUnbindVertices = "failed to unbind vertices - static buffer not assigned";
    static constexpr const char* SBindIndices = "failed to bind indices - static buffer not assigned";
    static constexpr const char* SUnbindIndices = "failed to unbind indices - static buffer not assigned";

    // The static binds without the monitor (the caller holds it). A draw makes four of them,
    // so the way to a component that exists is short and inline.
    std::intptr_t BindStatic(TMeshBufferComponent AIndex, const char* AMissing)
    {
        TBufferObject* buffer = StaticComponent(AIndex, AMissing);
        return buffer ? buffer->Bind() : -1;
    }
    void UnbindStatic(TMeshBufferComponent AIndex, const char* AMissing)
    {
        if (TBufferObject* buffer = StaticComponent(AIndex, AMissing))
            buffer->Unbind();
    }
    // The static buffer's component, made when missing; raises AMissing without static buffer.
    TBufferObject* StaticComponent(TMeshBufferComponent AIndex, const char* AMissing)
    {
        if (!FStaticBuffer) [[unlikely]]
            RaiseNoStaticBuffer(AMissing);
        if (TBufferObject* buffer = FStaticBuffer->FComponents[static_cast<std::size_t>(AIndex)].get()) [[likely]]
            return buffer;
        return FStaticBuffer->GetComponent(AIndex);
    }
    [[noreturn]] static void RaiseNoStaticBuffer(const char* AMessage);

    TZorvanePrimitivesKind FKind = TZorvanePrimitivesKind::Triangles;
    float FLineWidth = 1.0f;
    std::array<std::shared_ptr<TBufferObject>, MeshBufferComponentCount> FComponents{};
    std::array<std::shared_ptr<fmx::TMemoryStream>, MeshBufferComponentCount> FCompressed{};
    // What each compressed stream inflated to last time: a frame is inflated at every draw,
    // and its result is then sized once.
    std::array<std::int64_t, MeshBufferComponentCount> FInflatedSizes{};
    TMeshBufferObject* FStaticBuffer;
    std::shared_ptr<fmx::TMemoryStream> FTempMemStream;
    mutable TObjectMonitor FMonitor{fmx::TLockRank::MeshBufferObject};
};

// The static binds of one draw under a single hold of the mesh buffer object's monitor: a
// draw binds the static vertices and indices and unbinds them again, and taking the monitor
// for each of the four costs more than the binds themselves. The first call takes the
// monitor; it is held until the scope ends. Results and errors are those of the object's own
// BindStaticVertices, UnbindStaticVertices, BindStaticIndices and UnbindStaticIndices.
class TMeshStaticBinds {
public:
    // AObject may be none as long as nothing is bound through the scope.
    explicit TMeshStaticBinds(TMeshBufferObject* AObject) noexcept : FObject(AObject) {}
    ~TMeshStaticBinds()
    {
        if (FHeld)
            FObject->FMonitor.unlock();
    }
    TMeshStaticBinds(const TMeshStaticBinds&) = delete;
    TMeshStaticBinds& operator=(const TMeshStaticBinds&) = delete;

    std::intptr_t BindVertices()
    {
        return Held().BindStatic(TMeshBufferComponent::All, TMeshBufferObject::SBindVertices);
    }
    void UnbindVertices() { Held().UnbindStatic(TMeshBufferComponent::All, TMeshBufferObject::SUnbindVertices); }
    std::intptr_t BindIndices()
    {
        return Held().BindStatic(TMeshBufferComponent::Indices, TMeshBufferObject::SBindIndices);
    }
    void UnbindIndices() { Held().UnbindStatic(TMeshBufferComponent::Indices, TMeshBufferObject::SUnbindIndices); }

private:
    TMeshBufferObject& Held()
    {
        if (!FHeld) {
            FObject->FMonitor.lock();
            FHeld = true;
        }
        return *FObject;
    }

    TMeshBufferObject* FObject;
    bool FHeld = false;
};

// ---- Frame-buffer objects ------------------------------------------------------------------
//
// Off-screen render targets: textures attached at colour, depth or stencil points, or render
// buffers the frame buffer makes itself. Binding one pushes it on the engine context's
// frame-buffer stack.
//
// Attachment points:
//   target    ordinal  GL attachment
//   Color_0      0     GL_COLOR_ATTACHMENT0
//   Depth        1     GL_DEPTH_ATTACHMENT
//   Stencil      2     GL_STENCIL_ATTACHMENT
//   Color_n    n + 2   GL_COLOR_ATTACHMENTn   (n = 1 .. 15)

enum class TRenderTarget : std::uint8_t {
    Color_0,
    Depth,
    Stencil,
    Color_1,
    Color_2,
    Color_3,
    Color_4,
    Color_5,
    Color_6,
    Color_7,
    Color_8,
    Color_9,
    Color_10,
    Color_11,
    Color_12,
    Color_13,
    Color_14,
    Color_15
};
using TRenderTargets = fmx::TEnumSet<TRenderTarget>;
inline constexpr int RenderTargetCount = 18;

// Colour targets are every target but Depth and Stencil.
inline bool IsColorRenderTarget(TRenderTarget ATarget)
{
    return ATarget != TRenderTarget::Depth && ATarget != TRenderTarget::Stencil;
}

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
                                               fmx::TMultisample AMultisample, void* AOwnerContext = nullptr) const;

protected:
    virtual std::unique_ptr<TFrameBufferObject> NewInstance(fmx::TContext3D* AContext, bool AIsMultisampleBuffer,
                                                            fmx::TMultisample AMultisample, void* AOwnerContext) const;
};

class TFrameBufferObject {
public:
    virtual ~TFrameBufferObject() = default;
    TFrameBufferObject(const TFrameBufferObject&) = delete;
    TFrameBufferObject& operator=(const TFrameBufferObject&) = delete;

    // ---- GPU operations (the OpenGL class implements them) ------------------------------
    virtual bool IsValid() const { return Handle() != 0; }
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
    // Attaches a texture for a while (DetachTexture lets it go) without taking its size as
    // the frame buffer's.
    void AttachTextureKeepingSize(fmx::TContext3D* AContext, fmx::TTexture* ATexture, TRenderTarget ATarget);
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
    // The GL attachment point of the target (the OpenGL unit translates).
    static std::uint32_t RenderTargetToValue(TRenderTarget ATarget);
    virtual void Resize(std::int32_t AWidth, std::int32_t AHeight);
    // Makes the colour targets of the set the draw buffers.
    virtual void Prepare(TRenderTargets ATargets);
    void Clear(TRenderTarget ATarget, const fmx::TAlphaColorF& AColor, float ADepth, std::uint32_t AStencil,
               bool AForceDraw);
    virtual void Clear(TRenderTargets ATargets, const fmx::TAlphaColorF& AColor, float ADepth, std::uint32_t AStencil,
                       bool AForceDraw);

    // ---- Properties ----------------------------------------------------------------------
    // The GL names of the frame buffer and of the render buffers it made (0: none); the class
    // that makes them keeps them.
    virtual std::uint32_t Handle() const { return 0; }
    fmx::TContext3D* Context() const { return FContext; }
    void SetContext(fmx::TContext3D* AValue) { FContext = AValue; }
    const fmx::TSize& Size() const { return FSize; }
    virtual std::uint32_t DepthBuf() const { return 0; }
    virtual std::uint32_t RenderBuf() const { return 0; }
    bool IsMultisampleBuffer() const { return FIsMultisampleBuffer; }
    std::int32_t Samples() const { return FMSValue; }
    TFBOTextureMap* Textures() const { return FTextures.get(); }

protected:
    TFrameBufferObject(fmx::TContext3D* AContext, bool AIsMultisampleBuffer, fmx::TMultisample AMultisample,
                       void* AOwnerContext);
    friend class TFrameBufferObjectClass;

    void* FOwnerContext = nullptr;
    fmx::TContext3D* FContext = nullptr;
    fmx::TSize FSize;
    bool FIsMultisampleBuffer = false;
    std::int32_t FMSValue = 0;
    std::unique_ptr<TFBOTextureMap> FTextures;
};

// Binds a frame buffer on its context for the lifetime of the object.
class TFrameBufferBinding {
public:
    explicit TFrameBufferBinding(TFrameBufferObject& AFBO) : FFBO(AFBO) { FFBO.Bind(FFBO.Context()); }
    ~TFrameBufferBinding() { FFBO.Unbind(FFBO.Context()); }
    TFrameBufferBinding(const TFrameBufferBinding&) = delete;
    TFrameBufferBinding& operator=(const TFrameBufferBinding&) = delete;

private:
    TFrameBufferObject& FFBO;
};

// The base classes until the OpenGL unit starts.
const TFrameBufferObjectClass* FrameBufferObjectBaseClass() noexcept;
const TFBOTextureMapClass* FBOTextureMapBaseClass() noexcept;
extern const TFrameBufferObjectClass* FrameBufferObjectClass;
extern const TFBOTextureMapClass* FBOTextureMapClass;

} // namespace zorvane
