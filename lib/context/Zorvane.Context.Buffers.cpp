#include "Zorvane.Context.Buffers.h"

#include "Zorvane.Context.Compression.h"

#include <algorithm>

namespace zorvane {

namespace {

[[noreturn]] void Abstract()
{
    throw fmx::EAbstractError();
}

} // namespace

const char* TBufferObjectClass::ClassName() const noexcept
{
    return "TBufferObject";
}

std::unique_ptr<TBufferObject> TBufferObjectClass::Create(TBufferUsage AUsage, TBufferBindingTarget ATarget,
                                                          void* AContext) const
{
    return std::make_unique<TBufferObject>(AUsage, ATarget, AContext);
}

namespace {
// Constant-initialised, so the class reference is usable from any static initialiser.
constinit const TBufferObjectClass BaseClass;
} // namespace

const TBufferObjectClass* BufferObjectBaseClass() noexcept
{
    return &BaseClass;
}

constinit const TBufferObjectClass* BufferObjectClass = &BaseClass;

TBufferObject::TBufferObject(TBufferUsage AUsage, TBufferBindingTarget ATarget, void* AContext)
    : FContext(AContext), FUsage(AUsage), FTarget(ATarget)
{
}

std::intptr_t TBufferObject::Bind() { Abstract(); }
void TBufferObject::Unbind() { Abstract(); }
void TBufferObject::Push(const void*, std::intptr_t) { Abstract(); }
void* TBufferObject::SynchronizedMap(TBufferAccessMode) { Abstract(); }
void TBufferObject::SynchronizedUnmap() { Abstract(); }
void TBufferObject::Clear() { Abstract(); }
void TBufferObject::LinkWithBindingPoint(std::uint32_t, bool) { Abstract(); }
void TBufferObject::LinkWithShaderProgram(const TShaderProgram*, const std::string&, const void*, std::uint32_t, bool)
{
    Abstract();
}

void TBufferObject::BindAndPush(const void* AData, std::intptr_t ASize)
{
    Bind();
    try {
        Push(AData, ASize);
    } catch (...) {
        Unbind();
        throw;
    }
    Unbind();
}

// --- TMeshBufferObject --------------------------------------------------------------------

namespace {

constexpr std::size_t Slot(TMeshBufferComponent AIndex) noexcept
{
    return static_cast<std::size_t>(AIndex) < MeshBufferComponentCount ? static_cast<std::size_t>(AIndex)
                                                                         : MeshBufferComponentCount - 1;
}

// Answers the size of a bound static buffer, or -1 when there is no buffer object.
std::intptr_t BindComponent(TMeshBufferObject& AOwner, TMeshBufferComponent AIndex)
{
    TBufferObject* buffer = AOwner.GetComponent(AIndex);
    return buffer ? buffer->Bind() : -1;
}

void UnbindComponent(TMeshBufferObject& AOwner, TMeshBufferComponent AIndex)
{
    if (TBufferObject* buffer = AOwner.GetComponent(AIndex))
        buffer->Unbind();
}

} // namespace

TMeshBufferObject::TMeshBufferObject(TMeshBufferObject* AStaticBuffer) : FStaticBuffer(AStaticBuffer) {}

TMeshBufferObject::~TMeshBufferObject()
{
    ClearAll();
    FStaticBuffer = nullptr;
    FTempMemStream.reset();
}

TBufferObject* TMeshBufferObject::GetComponent(TMeshBufferComponent AIndex)
{
    auto& slot = FComponents[Slot(AIndex)];
    if (!slot) {
        const auto target = AIndex == TMeshBufferComponent::Indices ? TBufferBindingTarget::ElementArray
                                                                     : TBufferBindingTarget::_Array;
        slot = BufferObjectClass->Create(TBufferUsage::StaticDraw, target, nullptr);
    }
    return slot.get();
}

bool TMeshBufferObject::ComponentAvailable(TMeshBufferComponent AIndex) const noexcept
{
    return FComponents[Slot(AIndex)] != nullptr;
}

void TMeshBufferObject::PushData(TMeshBufferComponent AIndex, const void* AData, std::intptr_t ASize)
{
    std::lock_guard lock(FMonitor);
    GetComponent(AIndex)->BindAndPush(AData, ASize);
}

void TMeshBufferObject::PushData(TMeshBufferComponent AIndex, const fmx::TVertexBuffer* ABuffer)
{
    std::lock_guard lock(FMonitor);
    if (!ABuffer)
        return;
    GetComponent(AIndex);
    switch (AIndex) {
    case TMeshBufferComponent::All:
        PushData(AIndex, ABuffer->Buffer(), static_cast<std::intptr_t>(ABuffer->Size()));
        return;
    case TMeshBufferComponent::Indices:
        throw fmx::Exception("failed to push index data to mesh buffer object");
    default:
        break;
    }
    if (!FTempMemStream)
        FTempMemStream = std::make_shared<fmx::TMemoryStream>();
    else
        FTempMemStream->Clear();
    TFrameCompression::SetSourceStream(static_cast<fmx::TVertexFormat>(AIndex), *ABuffer, *FTempMemStream);
    PushData(AIndex, FTempMemStream->Memory(), static_cast<std::intptr_t>(FTempMemStream->Size()));
}

bool TMeshBufferObject::GetIsCompressed(TMeshBufferComponent AIndex) const noexcept
{
    return FCompressed[Slot(AIndex)] != nullptr;
}

fmx::TMemoryStream* TMeshBufferObject::GetCompressed(TMeshBufferComponent AIndex) const noexcept
{
    return FCompressed[Slot(AIndex)].get();
}

void TMeshBufferObject::SetCompressed(TMeshBufferComponent AIndex, std::unique_ptr<fmx::TMemoryStream> AValue)
{
    FCompressed[Slot(AIndex)] = std::move(AValue);
}

std::unique_ptr<fmx::TMemoryStream> TMeshBufferObject::Decompress(TMeshBufferComponent AIndex)
{
    std::lock_guard lock(FMonitor);
    fmx::TMemoryStream* compressed = FCompressed[Slot(AIndex)].get();
    if (!compressed)
        throw fmx::Exception("failed to decompress mesh buffer component - no compressed data");
    compressed->SetPosition(0);
    return TFrameCompression::Decompress(*compressed);
}

namespace {

constexpr const char* SBindVertices = "failed to bind vertices - static buffer not assigned";
constexpr const char* SUnbindVertices = "failed to unbind vertices - static buffer not assigned";
constexpr const char* SBindIndices = "failed to bind indices - static buffer not assigned";
constexpr const char* SUnbindIndices = "failed to unbind indices - static buffer not assigned";

} // namespace

std::intptr_t TMeshBufferObject::BindStatic(TMeshBufferComponent AIndex, const char* AMissing)
{
    if (!FStaticBuffer)
        throw fmx::Exception(AMissing);
    return BindComponent(*FStaticBuffer, AIndex);
}

void TMeshBufferObject::UnbindStatic(TMeshBufferComponent AIndex, const char* AMissing)
{
    if (!FStaticBuffer)
        throw fmx::Exception(AMissing);
    UnbindComponent(*FStaticBuffer, AIndex);
}

std::intptr_t TMeshBufferObject::BindStaticVertices()
{
    std::lock_guard lock(FMonitor);
    return BindStatic(TMeshBufferComponent::All, SBindVertices);
}

void TMeshBufferObject::UnbindStaticVertices()
{
    std::lock_guard lock(FMonitor);
    UnbindStatic(TMeshBufferComponent::All, SUnbindVertices);
}

std::intptr_t TMeshBufferObject::BindStaticIndices()
{
    std::lock_guard lock(FMonitor);
    return BindStatic(TMeshBufferComponent::Indices, SBindIndices);
}

void TMeshBufferObject::UnbindStaticIndices()
{
    std::lock_guard lock(FMonitor);
    UnbindStatic(TMeshBufferComponent::Indices, SUnbindIndices);
}

void TMeshBufferObject::ClearAll()
{
    std::lock_guard lock(FMonitor);
    for (auto& component : FComponents)
        component.reset();
    for (auto& stream : FCompressed)
        stream.reset();
}

void TMeshBufferObject::AssignBufferObject(TMeshBufferObject* ABuffer)
{
    if (!ABuffer || ABuffer == this)
        return;
    FKind = ABuffer->FKind;
    FLineWidth = ABuffer->FLineWidth;
    FComponents = ABuffer->FComponents;
    FCompressed = ABuffer->FCompressed;
    // A static mesh is its own static buffer. Its copy holds the same buffers, so it binds its
    // own: the source may be replaced and freed while the copy still draws.
    FStaticBuffer = ABuffer->FStaticBuffer == ABuffer ? this : ABuffer->FStaticBuffer;
    FTempMemStream = ABuffer->FTempMemStream;
}

void TMeshBufferObject::ClearAssignedBufferObject() noexcept
{
    for (auto& component : FComponents)
        component.reset();
    for (auto& stream : FCompressed)
        stream.reset();
    FStaticBuffer = nullptr;
    FTempMemStream.reset();
}

// --- TMeshStaticBinds ---------------------------------------------------------------------

TMeshStaticBinds::TMeshStaticBinds(TMeshBufferObject* AObject) noexcept : FObject(AObject)
{
    if (FObject)
        FLock = std::unique_lock(FObject->FMonitor, std::defer_lock);
}

TMeshBufferObject& TMeshStaticBinds::Locked()
{
    if (!FLock.owns_lock())
        FLock.lock();
    return *FObject;
}

std::intptr_t TMeshStaticBinds::BindVertices()
{
    return Locked().BindStatic(TMeshBufferComponent::All, SBindVertices);
}

void TMeshStaticBinds::UnbindVertices()
{
    Locked().UnbindStatic(TMeshBufferComponent::All, SUnbindVertices);
}

std::intptr_t TMeshStaticBinds::BindIndices()
{
    return Locked().BindStatic(TMeshBufferComponent::Indices, SBindIndices);
}

void TMeshStaticBinds::UnbindIndices()
{
    Locked().UnbindStatic(TMeshBufferComponent::Indices, SUnbindIndices);
}

// ---- Frame-buffer objects ------------------------------------------------------------------

namespace {

const TFBOTextureMapClass BaseMapClass;
const TFrameBufferObjectClass BaseFBOClass;

std::size_t Slot(TRenderTarget ATarget)
{
    return static_cast<std::size_t>(ATarget);
}

} // namespace

// ---- TFBOTextureMap -----------------------------------------------------------------------

void TFBOTextureMap::AddTexture(fmx::TTexture* ATexture, TRenderTarget ATarget)
{
    FTargets[Slot(ATarget)] = ATexture;
}

void TFBOTextureMap::RemoveTexture(TRenderTarget)
{
    Abstract();
}

void TFBOTextureMap::RemoveTexture(fmx::TTexture* ATexture)
{
    for (int i = 0; i < RenderTargetCount; ++i)
        if (FTargets[static_cast<std::size_t>(i)] == ATexture) {
            RemoveTexture(static_cast<TRenderTarget>(i));
            return;
        }
}

bool TFBOTextureMap::TextureExists(TRenderTarget ATarget, fmx::TTexture* ATexture) const
{
    return FTargets[Slot(ATarget)] == ATexture;
}

fmx::TTexture* TFBOTextureMap::GetTextureByTarget(TRenderTarget ATarget) const
{
    return FTargets[Slot(ATarget)];
}

void TFBOTextureMap::Clear()
{
    for (int i = 0; i < RenderTargetCount; ++i)
        if (FTargets[static_cast<std::size_t>(i)])
            RemoveTexture(static_cast<TRenderTarget>(i));
}

std::int32_t TFBOTextureMap::Count() const
{
    return static_cast<std::int32_t>(
        std::count_if(FTargets.begin(), FTargets.end(), [](fmx::TTexture* t) { return t != nullptr; }));
}

std::unique_ptr<TFBOTextureMap> TFBOTextureMapClass::Create(TFrameBufferObject* AFBO) const
{
    return std::make_unique<TFBOTextureMap>(AFBO);
}

// ---- TFrameBufferObject (abstract) --------------------------------------------------------

TFrameBufferObject::TFrameBufferObject(fmx::TContext3D* AContext, bool AIsMultisampleBuffer,
                                       fmx::TMultisample AMultisample, void* /*AOwnerContext*/)
    : FOwnerContext(AContext), FContext(AContext), FIsMultisampleBuffer(AIsMultisampleBuffer)
{
    switch (AMultisample) {
    case fmx::TMultisample::None:
        FMSValue = 0;
        break;
    case fmx::TMultisample::TwoSamples:
        FMSValue = 2;
        break;
    case fmx::TMultisample::FourSamples:
        FMSValue = 4;
        break;
    }
    FTextures = FBOTextureMapClass->Create(this);
}

std::unique_ptr<TFrameBufferObject> TFrameBufferObjectClass::Create(fmx::TContext3D* AContext,
                                                                    bool AIsMultisampleBuffer,
                                                                    fmx::TMultisample AMultisample,
                                                                    void* AOwnerContext) const
{
    std::unique_ptr<TFrameBufferObject> fbo =
        NewInstance(AContext, AIsMultisampleBuffer, AMultisample, AOwnerContext);
    fbo->CreateHandle();
    return fbo;
}

std::unique_ptr<TFrameBufferObject> TFrameBufferObjectClass::NewInstance(fmx::TContext3D* AContext,
                                                                         bool AIsMultisampleBuffer,
                                                                         fmx::TMultisample AMultisample,
                                                                         void* AOwnerContext) const
{
    return std::unique_ptr<TFrameBufferObject>(
        new TFrameBufferObject(AContext, AIsMultisampleBuffer, AMultisample, AOwnerContext));
}

bool TFrameBufferObject::CheckStatus() { Abstract(); }
void TFrameBufferObject::CreateHandle() { Abstract(); }
void TFrameBufferObject::DestroyHandle() { Abstract(); }
void TFrameBufferObject::Reset() { Abstract(); }
void TFrameBufferObject::CheckMaxAttachments(TRenderTarget) { Abstract(); }
void TFrameBufferObject::AttachTexture(fmx::TContext3D*, fmx::TTexture*, TRenderTarget) { Abstract(); }
void TFrameBufferObject::CreateRenderBuffer(std::int32_t, std::int32_t) { Abstract(); }
void TFrameBufferObject::DestroyRenderBuffer() { Abstract(); }
void TFrameBufferObject::CreateDepthBuffer(std::int32_t, std::int32_t) { Abstract(); }
void TFrameBufferObject::DestroyDepthBuffer() { Abstract(); }
void TFrameBufferObject::AttachDepthBuffer(std::uint32_t, const fmx::TPoint&) { Abstract(); }
void TFrameBufferObject::Bind(fmx::TContext3D*) { Abstract(); }
void TFrameBufferObject::Unbind(fmx::TContext3D*) { Abstract(); }
void TFrameBufferObject::Resize(std::int32_t, std::int32_t) { Abstract(); }
void TFrameBufferObject::Prepare(TRenderTargets) { Abstract(); }
void TFrameBufferObject::Clear(TRenderTargets, const fmx::TAlphaColorF&, float, std::uint32_t, bool)
{
    Abstract();
}

void TFrameBufferObject::DetachTexture(fmx::TTexture* ATexture)
{
    TFrameBufferBinding bound(*this);
    if (ATexture)
        FTextures->RemoveTexture(ATexture);
}

fmx::TTexture* TFrameBufferObject::GetTextureByRenderTarget(TRenderTarget ATarget) const
{
    return FTextures->GetTextureByTarget(ATarget);
}

std::uint32_t TFrameBufferObject::RenderTargetToValue(TRenderTarget ATarget)
{
    switch (ATarget) {
    case TRenderTarget::Color_0:
        return 0x8CE0; // GL_COLOR_ATTACHMENT0
    case TRenderTarget::Depth:
        return 0x8D00; // GL_DEPTH_ATTACHMENT
    case TRenderTarget::Stencil:
        return 0x8D20; // GL_STENCIL_ATTACHMENT
    default:
        // GL_COLOR_ATTACHMENT1 .. GL_COLOR_ATTACHMENT15
        return 0x8CE1 + (static_cast<std::uint32_t>(ATarget) - static_cast<std::uint32_t>(TRenderTarget::Color_1));
    }
}

void TFrameBufferObject::Clear(TRenderTarget ATarget, const fmx::TAlphaColorF& AColor, float ADepth,
                               std::uint32_t AStencil, bool AForceDraw)
{
    Clear(TRenderTargets{ATarget}, AColor, ADepth, AStencil, AForceDraw);
}

const TFrameBufferObjectClass* FrameBufferObjectBaseClass() noexcept { return &BaseFBOClass; }
const TFBOTextureMapClass* FBOTextureMapBaseClass() noexcept { return &BaseMapClass; }
const TFrameBufferObjectClass* FrameBufferObjectClass = &BaseFBOClass;
const TFBOTextureMapClass* FBOTextureMapClass = &BaseMapClass;

} // namespace zorvane
