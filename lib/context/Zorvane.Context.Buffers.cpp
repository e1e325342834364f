/*
 * Implements the parts of GPU mesh buffers and off-screen frame buffers that need no graphics API,
 * and leaves the GPU calls to derived classes. Base methods that would touch the GPU raise
 * EAbstractError; objects are made through replaceable class pointers, so a backend takes over by
 * repointing them. A mesh buffer object creates component buffers on demand, pushes whole or
 * per-attribute vertex data into them under its monitor, and can share them with another mesh
 * object. A frame buffer owns a texture map that records what is attached where, and detaching
 * goes through that map while the frame buffer is bound.
 */
#include "Zorvane.Context.Buffers.h"

#include "Fmx.ScopeGuard.h"
#include "Zorvane.Context.Compression.h"

#include <algorithm>

namespace zorvane {

namespace {

// Being noreturn lets the stubs that answer a value, such as Bind, end here without a return
// statement.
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

// Read at each creation, so repointing it affects only buffers made afterwards; existing ones keep
// their class.
constinit const TBufferObjectClass* BufferObjectClass = &BaseClass;

TBufferObject::TBufferObject(TBufferUsage AUsage, TBufferBindingTarget ATarget, void* AContext)
    : FContext(AContext), FUsage(AUsage), FTarget(ATarget)
{
}

std::intptr_t TBufferObject::Bind()
{
    Abstract();
}
void TBufferObject::Unbind()
{
    Abstract();
}
void TBufferObject::Push(const void*, std::intptr_t)
{
    Abstract();
}
void* TBufferObject::SynchronizedMap(TBufferAccessMode)
{
    Abstract();
}
void TBufferObject::SynchronizedUnmap()
{
    Abstract();
}
void TBufferObject::Clear()
{
    Abstract();
}
void TBufferObject::LinkWithBindingPoint(std::uint32_t, bool)
{
    Abstract();
}
void TBufferObject::LinkWithShaderProgram(const TShaderProgram*, const std::string&, const void*, std::uint32_t, bool)
{
    Abstract();
}

void TBufferObject::BindAndPush(const void* AData, std::intptr_t ASize)
{
    Bind();
    // Registered only after Bind has succeeded, so a Bind that raises is not followed by an
    // Unbind.
    const fmx::TFinally unbind([this] { Unbind(); });
    Push(AData, ASize);
}

// --- TMeshBufferObject --------------------------------------------------------------------

namespace {

// Clamps an ordinal past the end to the last slot, keeping array access in bounds: 5 stays 5,
// while 200 becomes 17, the Indices slot.
constexpr std::size_t Slot(TMeshBufferComponent AIndex) noexcept
{
    return static_cast<std::size_t>(AIndex) < MeshBufferComponentCount ? static_cast<std::size_t>(AIndex)
                                                                       : MeshBufferComponentCount - 1;
}

} // namespace

TMeshBufferObject::TMeshBufferObject(TMeshBufferObject* AStaticBuffer) : FStaticBuffer(AStaticBuffer) {}

TMeshBufferObject::~TMeshBufferObject()
{
    // Takes the monitor itself. The static buffer is a plain pointer that is not owned, so it is
    // only forgotten here.
    ClearAll();
    FStaticBuffer = nullptr;
    FTempMemStream.reset();
}

// Takes no lock itself; the PushData overloads call it with the monitor held. The answered pointer
// stays owned by the slot, so it must not be kept beyond a ClearAll or a reassignment of the
// components.
TBufferObject* TMeshBufferObject::GetComponent(TMeshBufferComponent AIndex)
{
    auto& slot = FComponents[Slot(AIndex)];
    if (!slot) {
        const auto target =
            AIndex == TMeshBufferComponent::Indices ? TBufferBindingTarget::ElementArray : TBufferBindingTarget::_Array;
        slot = BufferObjectClass->Create(TBufferUsage::StaticDraw, target, nullptr);
    }
    return slot.get();
}

// Looks only at this object's own slot: it creates nothing, unlike GetComponent, and does not
// consult the static buffer.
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
    // The raw overload called below locks the same monitor again, so the monitor has to be
    // re-entrant for the owning thread.
    std::lock_guard lock(FMonitor);
    // A null buffer is ignored before GetComponent runs, so it leaves no empty component behind.
    if (!ABuffer)
        return;
    GetComponent(AIndex);
    switch (AIndex) {
    case TMeshBufferComponent::All:
        PushData(AIndex, ABuffer->Buffer(), static_cast<std::intptr_t>(ABuffer->Size()));
        return;
    case TMeshBufferComponent::Indices: throw fmx::Exception("failed to push index data to mesh buffer object");
    default: break;
    }
    // The scratch stream is rewound, not emptied: the attribute overwrites its bytes, where
    // growing an emptied stream would zero them all first. Only the bytes written are pushed.
    if (!FTempMemStream)
        FTempMemStream = std::make_shared<fmx::TMemoryStream>();
    else
        FTempMemStream->SetPosition(0);
    // The cast relies on Vertex to Tangent sharing ordinals with TVertexFormat, TexCoord0 being 10
    // in both. All and Indices have no such counterpart and have already left the switch.
    const std::int64_t written =
        TFrameCompression::SetSourceStream(static_cast<fmx::TVertexFormat>(AIndex), *ABuffer, *FTempMemStream);
    // The length comes from the bytes written and not from the stream size: after a 1200-byte
    // attribute, a 400-byte one leaves 800 stale bytes behind it in the reused stream.
    PushData(AIndex, FTempMemStream->Memory(), static_cast<std::intptr_t>(written));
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
    // The remembered size belonged to the previous stream; 0 means that nothing has been inflated
    // from the new one yet.
    FInflatedSizes[Slot(AIndex)] = 0;
}

std::unique_ptr<fmx::TMemoryStream> TMeshBufferObject::Decompress(TMeshBufferComponent AIndex)
{
    std::lock_guard lock(FMonitor);
    fmx::TMemoryStream* compressed = FCompressed[Slot(AIndex)].get();
    if (!compressed)
        throw fmx::Exception("failed to decompress mesh buffer component - no compressed data");
    // The stream is kept and read again on each call, so it must be rewound from wherever the last
    // read ended.
    compressed->SetPosition(0);
    // A reference into the array, so the assignment below stores the size for the next call. The
    // first call passes 0, later ones the size of the previous result.
    std::int64_t& inflatedSize = FInflatedSizes[Slot(AIndex)];
    std::unique_ptr<fmx::TMemoryStream> inflated = TFrameCompression::Decompress(*compressed, inflatedSize);
    inflatedSize = inflated->Size();
    return inflated;
}

// Kept out of line so that the inline bind path in the header carries only a call for the failing
// case.
void TMeshBufferObject::RaiseNoStaticBuffer(const char* AMessage)
{
    throw fmx::Exception(AMessage);
}

// Drops this object's references; a buffer shared through AssignBufferObject lives on until its
// other holder lets go. The static buffer pointer and the scratch stream are left as they are.
void TMeshBufferObject::ClearAll()
{
    std::lock_guard lock(FMonitor);
    for (auto& component : FComponents)
        component.reset();
    for (auto& stream : FCompressed)
        stream.reset();
    FInflatedSizes.fill(0);
}

void TMeshBufferObject::AssignBufferObject(TMeshBufferObject* ABuffer)
{
    // Null and self-assignment change nothing; in particular, null does not clear the object.
    if (!ABuffer || ABuffer == this)
        return;
    FKind = ABuffer->FKind;
    FLineWidth = ABuffer->FLineWidth;
    // Copies the shared pointers, releasing whatever this object held before. Only slots filled at
    // this moment are shared: a component that either object creates later stays unknown to the
    // other.
    FComponents = ABuffer->FComponents;
    FCompressed = ABuffer->FCompressed;
    // A static mesh is its own static buffer. Its copy holds the same buffers, so it binds its
    // own: the source may be replaced and freed while the copy still draws.
    FStaticBuffer = ABuffer->FStaticBuffer == ABuffer ? this : ABuffer->FStaticBuffer;
    FTempMemStream = ABuffer->FTempMemStream;
}

// Goes further than ClearAll by also forgetting the static buffer and the scratch stream, so
// static binds raise until a new static buffer is set.
void TMeshBufferObject::ClearAssignedBufferObject() noexcept
{
    for (auto& component : FComponents)
        component.reset();
    for (auto& stream : FCompressed)
        stream.reset();
    FInflatedSizes.fill(0);
    FStaticBuffer = nullptr;
    FTempMemStream.reset();
}

// ---- Frame-buffer objects ------------------------------------------------------------------

namespace {

const TFBOTextureMapClass BaseMapClass;
const TFrameBufferObjectClass BaseFBOClass;

// Unlike the mesh version this does not clamp, so the target must be one of the 18 declared
// ordinals.
std::size_t Slot(TRenderTarget ATarget)
{
    return static_cast<std::size_t>(ATarget);
}

} // namespace

// ---- TFBOTextureMap -----------------------------------------------------------------------

void TFBOTextureMap::AddTexture(fmx::TTexture* ATexture, TRenderTarget ATarget)
{
    // Storing null empties the entry in the map alone, without any GPU detach.
    FTargets[Slot(ATarget)] = ATexture;
}

void TFBOTextureMap::RemoveTexture(TRenderTarget)
{
    Abstract();
}

// Finds the entry by pointer and hands it to the overload by target, which a derived map must
// supply. A texture attached at two targets loses only the lower one per call; an unknown texture
// is ignored.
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
    // Compares pointers only, so a null texture answers true for an empty target.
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

// Counts occupied targets, not distinct textures: one texture attached at two targets counts as 2.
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
    // Samples are stored as a plain number, with 0 for no multisampling.
    switch (AMultisample) {
    case fmx::TMultisample::None: FMSValue = 0; break;
    case fmx::TMultisample::TwoSamples: FMSValue = 2; break;
    case fmx::TMultisample::FourSamples: FMSValue = 4; break;
    }
    // The frame buffer is still under construction here, so a map class may keep the pointer but
    // must not call virtual methods through it expecting the derived versions.
    FTextures = FBOTextureMapClass->Create(this);
}

std::unique_ptr<TFrameBufferObject> TFrameBufferObjectClass::Create(fmx::TContext3D* AContext,
                                                                    bool AIsMultisampleBuffer,
                                                                    fmx::TMultisample AMultisample,
                                                                    void* AOwnerContext) const
{
    std::unique_ptr<TFrameBufferObject> fbo = NewInstance(AContext, AIsMultisampleBuffer, AMultisample, AOwnerContext);
    // Done after construction because a virtual call from the base constructor would not reach the
    // derived CreateHandle. If it raises, the unique_ptr frees the object.
    fbo->CreateHandle();
    return fbo;
}

std::unique_ptr<TFrameBufferObject> TFrameBufferObjectClass::NewInstance(fmx::TContext3D* AContext,
                                                                         bool AIsMultisampleBuffer,
                                                                         fmx::TMultisample AMultisample,
                                                                         void* AOwnerContext) const
{
    // Uses new directly because the constructor is protected: this class is a friend, but
    // make_unique is not.
    return std::unique_ptr<TFrameBufferObject>(
        new TFrameBufferObject(AContext, AIsMultisampleBuffer, AMultisample, AOwnerContext));
}

bool TFrameBufferObject::CheckStatus()
{
    Abstract();
}
void TFrameBufferObject::CreateHandle()
{
    Abstract();
}
void TFrameBufferObject::DestroyHandle()
{
    Abstract();
}
void TFrameBufferObject::Reset()
{
    Abstract();
}
void TFrameBufferObject::CheckMaxAttachments(TRenderTarget)
{
    Abstract();
}
void TFrameBufferObject::AttachTexture(fmx::TContext3D*, fmx::TTexture*, TRenderTarget)
{
    Abstract();
}
void TFrameBufferObject::CreateRenderBuffer(std::int32_t, std::int32_t)
{
    Abstract();
}
void TFrameBufferObject::DestroyRenderBuffer()
{
    Abstract();
}
void TFrameBufferObject::CreateDepthBuffer(std::int32_t, std::int32_t)
{
    Abstract();
}
void TFrameBufferObject::DestroyDepthBuffer()
{
    Abstract();
}
void TFrameBufferObject::AttachDepthBuffer(std::uint32_t, const fmx::TPoint&)
{
    Abstract();
}
void TFrameBufferObject::Bind(fmx::TContext3D*)
{
    Abstract();
}
void TFrameBufferObject::Unbind(fmx::TContext3D*)
{
    Abstract();
}
void TFrameBufferObject::Resize(std::int32_t, std::int32_t)
{
    Abstract();
}
void TFrameBufferObject::Prepare(TRenderTargets)
{
    Abstract();
}
void TFrameBufferObject::Clear(TRenderTargets, const fmx::TAlphaColorF&, float, std::uint32_t, bool)
{
    Abstract();
}

void TFrameBufferObject::DetachTexture(fmx::TTexture* ATexture)
{
    // The map detaches from whichever frame buffer is bound, so this one must be bound first; the
    // scope unbinds it again even if the removal raises.
    TFrameBufferBinding bound(*this);
    // A null must not reach the map, where it would match the first empty target.
    if (ATexture)
        FTextures->RemoveTexture(ATexture);
}

void TFrameBufferObject::AttachTextureKeepingSize(fmx::TContext3D* AContext, fmx::TTexture* ATexture,
                                                  TRenderTarget ATarget)
{
    const fmx::TSize size = FSize;
    // Restores the size on every way out, including when AttachTexture raises after changing it.
    const fmx::TFinally keep([&] { FSize = size; });
    AttachTexture(AContext, ATexture, ATarget);
}

fmx::TTexture* TFrameBufferObject::GetTextureByRenderTarget(TRenderTarget ATarget) const
{
    return FTextures->GetTextureByTarget(ATarget);
}

void TFrameBufferObject::Clear(TRenderTarget ATarget, const fmx::TAlphaColorF& AColor, float ADepth,
                               std::uint32_t AStencil, bool AForceDraw)
{
    // Wraps the target in a one-element set, so a derived class needs to override only the set
    // version.
    Clear(TRenderTargets{ATarget}, AColor, ADepth, AStencil, AForceDraw);
}

const TFrameBufferObjectClass* FrameBufferObjectBaseClass() noexcept
{
    return &BaseFBOClass;
}
const TFBOTextureMapClass* FBOTextureMapBaseClass() noexcept
{
    return &BaseMapClass;
}
const TFrameBufferObjectClass* FrameBufferObjectClass = &BaseFBOClass;
// Consulted in the frame buffer constructor, so it must point at the wanted map class before a
// frame buffer is created.
const TFBOTextureMapClass* FBOTextureMapClass = &BaseMapClass;

} // namespace zorvane
