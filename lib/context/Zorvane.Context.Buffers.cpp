#include "Zorvane.Context.Buffers.h"

#include "Zorvane.DefTypes.Cache.h"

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
    TBufferObject* buffer = GetComponent(AIndex);
    buffer->Bind();
    try {
        buffer->Push(AData, ASize);
    } catch (...) {
        buffer->Unbind();
        throw;
    }
    buffer->Unbind();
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
    TAnimationFrameCompression::SetSourceStream(static_cast<fmx::TVertexFormat>(AIndex), *ABuffer, *FTempMemStream);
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
    return TAnimationFrameCompression::Decompress(*compressed);
}

std::intptr_t TMeshBufferObject::BindStaticVertices()
{
    std::lock_guard lock(FMonitor);
    if (!FStaticBuffer)
        throw fmx::Exception("failed to bind vertices - static buffer not assigned");
    return BindComponent(*FStaticBuffer, TMeshBufferComponent::All);
}

void TMeshBufferObject::UnbindStaticVertices()
{
    std::lock_guard lock(FMonitor);
    if (!FStaticBuffer)
        throw fmx::Exception("failed to unbind vertices - static buffer not assigned");
    UnbindComponent(*FStaticBuffer, TMeshBufferComponent::All);
}

std::intptr_t TMeshBufferObject::BindStaticIndices()
{
    std::lock_guard lock(FMonitor);
    if (!FStaticBuffer)
        throw fmx::Exception("failed to bind indices - static buffer not assigned");
    return BindComponent(*FStaticBuffer, TMeshBufferComponent::Indices);
}

void TMeshBufferObject::UnbindStaticIndices()
{
    std::lock_guard lock(FMonitor);
    if (!FStaticBuffer)
        throw fmx::Exception("failed to unbind indices - static buffer not assigned");
    UnbindComponent(*FStaticBuffer, TMeshBufferComponent::Indices);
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
    FStaticBuffer = ABuffer->FStaticBuffer;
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

} // namespace zorvane
