/*
 * Replaces the engine's GL layer with classes that write their calls as lines of text to one log
 * and touch no driver. The constructor of TRecordingBackend points the engine's class references
 * at the recording classes and registers a context class; the destructor puts the former ones
 * back. Objects created in between hold a reference or pointer to the backend, so it must outlive
 * them. Their calls end in TRecordingBackend::Record, which keeps the line and raises a failure
 * scripted for it with FailAt. Calls that carry a TRecorded kind pass a filter first, and the
 * backend's fields supply the answers a driver would give.
 */
#include "RecordingBackend.h"

#include "Fmx.Format.h"
#include "Fmx.Threads.h"
#include "Zorvane.Context.Texturing.OpenGL.h"

#include <algorithm>
#include <atomic>

namespace zvtest {

namespace {

std::string Number(std::int64_t AValue)
{
    return std::to_string(AValue);
}

} // namespace

// ---- the other classes of the backend ---------------------------------------------------------

class TRecordingBufferClass : public zorvane::TBufferObjectClass {
public:
    explicit TRecordingBufferClass(TRecordingBackend& ABackend) : FBackend(ABackend) {}
    const char* ClassName() const noexcept override { return "TRecordingBuffer"; }
    std::unique_ptr<zorvane::TBufferObject> Create(zorvane::TBufferUsage AUsage, zorvane::TBufferBindingTarget ATarget,
                                                   void* AContext) const override
    {
        return std::make_unique<TRecordingBuffer>(FBackend, AUsage, ATarget, AContext);
    }

private:
    // The backend owns this class object through FClasses, so the reference holds as long as the
    // object does.
    TRecordingBackend& FBackend;
};

class TRecordingFrameBufferClass : public zorvane::TFrameBufferObjectClass {
public:
    explicit TRecordingFrameBufferClass(TRecordingBackend& ABackend) : FBackend(ABackend) {}
    const char* ClassName() const noexcept override { return "TRecordingFrameBuffer"; }

protected:
    // The unnamed last argument is dropped; TRecordingFrameBuffer hands its base a null pointer in
    // that place.
    std::unique_ptr<zorvane::TFrameBufferObject> NewInstance(fmx::TContext3D* AContext, bool AMultisample,
                                                             fmx::TMultisample ASamples, void*) const override
    {
        return std::make_unique<TRecordingFrameBuffer>(FBackend, AContext, AMultisample, ASamples);
    }

private:
    TRecordingBackend& FBackend;
};

// Needs no backend, unlike its neighbours: a map is made from its frame buffer alone.
class TRecordingTextureMapClass : public zorvane::TFBOTextureMapClass {
public:
    const char* ClassName() const noexcept override { return "TRecordingTextureMap"; }
    std::unique_ptr<zorvane::TFBOTextureMap> Create(zorvane::TFrameBufferObject* AFBO) const override
    {
        return std::make_unique<TRecordingTextureMap>(AFBO);
    }
};

// Program 0 and the deferred switch to it, as the OpenGL class keeps them.
class TRecordingProgramClass : public zorvane::TShaderProgramClass {
public:
    explicit TRecordingProgramClass(TRecordingBackend& ABackend) : FBackend(ABackend) {}
    const char* ClassName() const noexcept override { return "TRecordingProgram"; }
    // Compiles nothing: the source and the flag are ignored, and the result is the backend's
    // ShaderHandle whatever the type. A type of 7 logs "program Compile 7".
    std::int32_t BuildShader(std::int32_t AType, const std::vector<std::uint8_t>&, bool) const override
    {
        FBackend.Record(TRecorded::Programs, "program Compile " + Number(AType));
        return static_cast<std::int32_t>(FBackend.ShaderHandle);
    }
    // The flag is cleared before the call is recorded, so a scripted failure leaves no deferred
    // switch behind.
    void ActivateDefault() const override
    {
        FPending = false;
        FBackend.Record(TRecorded::Programs, "program Use 0");
    }
    // Logs nothing yet. Several deferrals in a row still lead to a single "program Use 0", because
    // they set one flag.
    void DeferActivateDefault() const override { FPending = true; }
    // Carries out a deferred switch, if one is still due. Deferring, then using program 3, then
    // calling this logs "program Use 3" and no "program Use 0", as the use cleared the flag.
    void ActivatePendingDefault() const noexcept override
    {
        if (!FPending)
            return;
        // Cleared before recording, so that a scripted failure, swallowed below, does not make the
        // switch run a second time.
        FPending = false;
        try {
            FBackend.Record(TRecorded::Programs, "program Use 0");
        } catch (...) {
            // A failure scripted here has nowhere to go.
        }
    }
    // A use of a program cancels the deferred switch.
    void Used() const noexcept { FPending = false; }

protected:
    std::unique_ptr<zorvane::TShaderProgram> NewInstance(const fmx::TContextClass* AContextClass) const override
    {
        return std::make_unique<TRecordingProgram>(FBackend, *this, AContextClass);
    }

private:
    TRecordingBackend& FBackend;
    // Mutable because the engine reaches this class through a pointer to const, so the methods
    // that change the flag are const.
    mutable bool FPending = false;
};

class TRecordingTextureClass : public zorvane::TZorvaneTextureClass {
public:
    explicit TRecordingTextureClass(TRecordingBackend& ABackend) : FBackend(ABackend) {}
    const char* ClassName() const noexcept override { return "TRecordingTexture"; }
    std::unique_ptr<zorvane::TZorvaneTexture> CreateInstance() const override
    {
        return std::make_unique<TRecordingTexture>(FBackend);
    }

private:
    TRecordingBackend& FBackend;
};

// Names only once a GL context is said to be there.
class TRecordingExtensions : public zorvane::TExtensions {
public:
    explicit TRecordingExtensions(TRecordingBackend& ABackend) : FBackend(ABackend) {}
    // Counts the read even when no context is available, so a test can tell a read that found
    // nothing from no read at all.
    void FillExtensions() override
    {
        ++FBackend.ExtensionReads;
        if (FBackend.Available)
            AddExtensionNames(FBackend.ExtensionNames);
    }

private:
    TRecordingBackend& FBackend;
};

class TRecordingExtensionsClass : public zorvane::TExtensionsClass {
public:
    explicit TRecordingExtensionsClass(TRecordingBackend& ABackend) : FBackend(ABackend) {}
    const char* ClassName() const noexcept override { return "TRecordingExtensions"; }

protected:
    std::unique_ptr<zorvane::TExtensions> NewInstance() const override
    {
        return std::make_unique<TRecordingExtensions>(FBackend);
    }

private:
    TRecordingBackend& FBackend;
};

// Reads the backend's fields at the time of the call, so a test may change the memory figures
// while the backend is in use.
class TRecordingMemoryManagerClass : public zorvane::TZorvaneMemoryManagerClass {
public:
    explicit TRecordingMemoryManagerClass(TRecordingBackend& ABackend) : FBackend(ABackend) {}
    const char* ClassName() const noexcept override { return "TRecordingMemoryManager"; }
    std::int64_t GetPlatformTotalMemory() const override { return FBackend.TotalMemory; }
    std::int64_t GetPlatformCurrentMemory() const override { return FBackend.CurrentMemory; }

private:
    TRecordingBackend& FBackend;
};

// The backend's classes and the class references they replace.
struct TRecordingBackend::TClasses {
    // Runs while the backend itself is still being constructed, so the members may store the
    // reference but must not use the backend yet.
    explicit TClasses(TRecordingBackend& ABackend)
        : Buffers(ABackend), FrameBuffers(ABackend), Programs(ABackend), Textures(ABackend), Extensions(ABackend),
          Memory(ABackend)
    {
    }

    TRecordingBufferClass Buffers;
    TRecordingFrameBufferClass FrameBuffers;
    TRecordingTextureMapClass TextureMaps;
    TRecordingProgramClass Programs;
    TRecordingTextureClass Textures;
    TRecordingExtensionsClass Extensions;
    TRecordingMemoryManagerClass Memory;

    // These initialisers run when TClasses is made, in the backend's initialiser list, before the
    // constructor's body overwrites the references. Setting a reference earlier would save the
    // recording class as its own predecessor.
    const zorvane::TBufferObjectClass* PreviousBuffers = zorvane::BufferObjectClass;
    const zorvane::TFrameBufferObjectClass* PreviousFrameBuffers = zorvane::FrameBufferObjectClass;
    const zorvane::TFBOTextureMapClass* PreviousTextureMaps = zorvane::FBOTextureMapClass;
    const zorvane::TShaderProgramClass* PreviousPrograms = zorvane::ShaderProgramClass;
    const zorvane::TZorvaneTextureClass* PreviousTextures = zorvane::ZorvaneTextureClass;
    const zorvane::TExtensionsClass* PreviousExtensions = zorvane::ExtensionsClass;
    const zorvane::TZorvaneMemoryManagerClass* PreviousMemory = zorvane::MemoryManagerClass;
};

// ---- the scope --------------------------------------------------------------------------------

TRecordingBackend::TRecordingBackend(TRecordingLevel ALevel)
    : FContextClass(*this), FFrameworkClass(*this), FClasses(std::make_unique<TClasses>(*this))
{
    // From here on, objects the engine makes through these references are recording ones. A class
    // added to TClasses needs three parts: its saved predecessor, its line here and its line in
    // the destructor.
    zorvane::BufferObjectClass = &FClasses->Buffers;
    zorvane::FrameBufferObjectClass = &FClasses->FrameBuffers;
    zorvane::FBOTextureMapClass = &FClasses->TextureMaps;
    zorvane::ShaderProgramClass = &FClasses->Programs;
    zorvane::ZorvaneTextureClass = &FClasses->Textures;
    zorvane::ExtensionsClass = &FClasses->Extensions;
    zorvane::MemoryManagerClass = &FClasses->Memory;
    // The process's registry was made by the classes before; one of this backend is made anew.
    zorvane::FreeExtensionRegistry();
    // Looked up before the registration below; afterwards the search could find this backend's own
    // class.
    FPreviousDefault = fmx::TContextManager::FindDefaultContextClass();
    // The cast gives both branches one type: the two classes are unrelated but for their base.
    // FRegistered remembers the choice, so that the destructor unregisters the same class.
    FRegistered =
        ALevel == TRecordingLevel::Engine ? static_cast<const fmx::TContextClass*>(&FContextClass) : &FFrameworkClass;
    fmx::TContextManager::RegisterContextClass(FRegistered, true);
}

// Undoes the constructor. Backends that overlap must end in the reverse order of their making,
// because each puts back the references it found: an outer one ended first would leave the inner
// one to restore pointers to classes that are gone.
TRecordingBackend::~TRecordingBackend()
{
    // The contexts go first, while the log and the recording classes still exist: they point to
    // the backend, and so do the frame buffers they hold.
    FContexts.clear();
    // Dropped again so that a registry made from this backend's names does not stay behind for
    // later code.
    zorvane::FreeExtensionRegistry();
    fmx::TContextManager::UnregisterContextClass(FRegistered);
    // Null when there was no default class before; then none is registered again.
    if (FPreviousDefault)
        fmx::TContextManager::RegisterContextClass(FPreviousDefault, true);
    zorvane::BufferObjectClass = FClasses->PreviousBuffers;
    zorvane::FrameBufferObjectClass = FClasses->PreviousFrameBuffers;
    zorvane::FBOTextureMapClass = FClasses->PreviousTextureMaps;
    zorvane::ShaderProgramClass = FClasses->PreviousPrograms;
    zorvane::ZorvaneTextureClass = FClasses->PreviousTextures;
    zorvane::ExtensionsClass = FClasses->PreviousExtensions;
    zorvane::MemoryManagerClass = FClasses->PreviousMemory;
    // Ends as false whatever it was when the backend was made.
    zorvane::DesignTimeMode = false;
}

// Scripts one failure: the next Record of exactly this text raises AMessage. Two entries for the
// same call fail its next two occurrences, in the order given. AMessage must not be empty, since
// Record takes an empty text to mean no failure.
void TRecordingBackend::FailAt(std::string ACall, std::string AMessage)
{
    std::lock_guard guard(FLock);
    FFailures.emplace_back(std::move(ACall), std::move(AMessage));
}

// Logs the call, failing or not, and then raises the failure scripted for it, if there is one.
// After FailAt("DoUpdateTexture", "lost"), the first texture update is logged and throws
// EContext3DException with "lost"; the second is just logged.
void TRecordingBackend::Record(std::string ACall)
{
    std::string failure;
    {
        std::lock_guard guard(FLock);
        // Compares the whole text, numbers included: an entry for "buffer Push 4" does not match
        // "buffer Push 4 96".
        const auto found =
            std::find_if(FFailures.begin(), FFailures.end(), [&](const auto& AEntry) { return AEntry.first == ACall; });
        if (found != FFailures.end()) {
            // Copied out before the erase, which destroys the entry, and removed so that it works
            // once.
            failure = found->second;
            FFailures.erase(found);
        }
        // The search above has to come first, because the move empties ACall.
        Log.push_back(std::move(ACall));
    }
    // Thrown outside the locked block, so the lock is free again by the time a handler reads the
    // log or records more.
    if (!failure.empty())
        throw fmx::EContext3DException(failure);
}

// A call of a kind that is not being recorded is dropped before the failures are searched. Its
// scripted failure then stays queued and does not fire, so a test must record the kind whose call
// it wants to fail.
void TRecordingBackend::Record(TRecorded AKind, std::string ACall)
{
    if (Records(AKind))
        Record(std::move(ACall));
}

// Hands out the queued errors one per call, oldest first, then 0, much as glGetError gives up one
// error per call. Asking therefore changes the state.
std::intptr_t TRecordingBackend::NextError()
{
    if (Errors.empty())
        return 0;
    const std::intptr_t error = Errors.front();
    Errors.pop_front();
    return error;
}

// The bookkeeping of TRecordingBuffer: the constructor reports 1 live buffer more, the destructor
// 1 fewer, and Push no change. Work on another thread is expected here, hence the lock. Once set,
// BufferWorkOffMainThread is not cleared by this code.
void TRecordingBackend::NoteBufferWork(int ALiveChange, bool AMade)
{
    std::lock_guard guard(FLock);
    if (!fmx::TThread::IsMainThread())
        BufferWorkOffMainThread = true;
    LiveBuffers += ALiveChange;
    if (AMade)
        ++BuffersMade;
}

// Makes an engine context, even when the backend registered the framework class. The backend keeps
// it, so the returned pointer is valid until the backend ends and the caller must not delete it.
TRecordingContext* TRecordingBackend::NewContext(fmx::TTexture* ATexture)
{
    // Calls without a texture share one of 640 by 480, made at the first such call and kept by the
    // backend.
    if (!ATexture) {
        if (!FTexture) {
            FTexture = std::make_unique<fmx::TTexture>();
            FTexture->SetSize(640, 480);
        }
        ATexture = FTexture.get();
    }
    fmx::TContext3DPtr context = FContextClass.CreateFromTexture(ATexture, fmx::TMultisample::None, false);
    // The downcast relies on TRecordingContextClass::NewInstance, which makes a TRecordingContext.
    // The pointer is taken before the move into FContexts.
    auto* recording = static_cast<TRecordingContext*>(context.get());
    FContexts.push_back(std::move(context));
    return recording;
}

// Gives the buffer's own bytes, not a copy: the next Push or Clear changes them, and the reference
// ends with the buffer. The component must exist and have been made while the recording classes
// were installed, as the cast is unchecked.
const std::vector<std::uint8_t>& TRecordingBackend::Data(zorvane::TMeshBufferObject& AObject,
                                                         zorvane::TMeshBufferComponent AComponent)
{
    return static_cast<TRecordingBuffer*>(AObject.GetComponent(AComponent))->Data;
}

// ---- the engine context class -----------------------------------------------------------------

bool TRecordingContextClass::Valid() const
{
    return FBackend.Valid;
}

bool TRecordingContextClass::PlatformIsContextAvailable() const
{
    return FBackend.Available;
}

std::string TRecordingContextClass::PlatformGetExtensionString() const
{
    return FBackend.ExtensionNames;
}

// Takes an error off the queue like the overload below. With one error queued, the first question
// gives true and the second false.
bool TRecordingContextClass::PlatformHasAnyErrors() const
{
    return FBackend.NextError() != 0;
}

// AError is written in either case, with 0 when the queue is empty.
bool TRecordingContextClass::PlatformHasAnyErrors(std::intptr_t& AError) const
{
    AError = FBackend.NextError();
    return AError != 0;
}

// The backend is set after construction, so nothing that runs inside the context's constructor can
// record. The caller receives the raw pointer.
fmx::TContext3D* TRecordingContextClass::NewInstance() const
{
    auto* context = new TRecordingContext();
    context->FBackend = &FBackend;
    return context;
}

namespace {

// The texture and shader life cycle that both context classes of the backend share.
void MakeTexture(TRecordingBackend& ABackend, fmx::TTexture* ATexture)
{
    // Recorded before the handle is given, so a scripted failure leaves the texture without a new
    // one. Handles count up from NextTextureHandle, which moves on just for textures that offer
    // ITextureAccess.
    ABackend.Record("DoInitializeTexture");
    if (auto* access = dynamic_cast<fmx::ITextureAccess*>(ATexture))
        access->SetHandle(ABackend.NextTextureHandle++);
}

void FreeTexture(TRecordingBackend& ABackend, fmx::TTexture* ATexture)
{
    // When a failure is scripted here, the handle stays as it was, because the reset comes after.
    ABackend.Record("DoFinalizeTexture");
    if (auto* access = dynamic_cast<fmx::ITextureAccess*>(ATexture))
        access->SetHandle(0);
}

// Keeps the pixels as a driver reads them: each row of the texture's width, APitch bytes after
// the one before (a caller's rows hold APitch bytes each; none read without a pitch).
void UploadTexture(TRecordingBackend& ABackend, fmx::TTexture* ATexture, const void* ABits, std::int32_t APitch)
{
    // A scripted failure leaves the fields of the previous upload untouched, as they are set after
    // this line.
    ABackend.Record("DoUpdateTexture");
    ABackend.LastUploadBits = ABits;
    ABackend.LastUploadPitch = APitch;
    // Emptied before the early return, so an upload without pixels does not show those of an
    // earlier one.
    ABackend.LastUploadPixels.clear();
    if (!ABits || !ATexture || APitch <= 0)
        return;
    // The smaller of the row's pixels and the pitch. A width of 3 at 4 bytes a pixel with a pitch
    // of 16 keeps 12 bytes a row and skips 4; a pitch of 8 keeps 8. A negative width counts as 0,
    // since the cast to size_t would make it huge.
    const auto rowBytes = std::min<std::size_t>(static_cast<std::size_t>(std::max(ATexture->Width(), 0)) *
                                                    static_cast<std::size_t>(zorvane::ClientPixelBytesOf(ATexture)),
                                                static_cast<std::size_t>(APitch));
    const auto* bytes = static_cast<const std::uint8_t*>(ABits);
    for (std::int32_t row = 0; row < ATexture->Height(); ++row, bytes += APitch)
        ABackend.LastUploadPixels.insert(ABackend.LastUploadPixels.end(), bytes, bytes + rowBytes);
}

void MakeShader(TRecordingBackend& ABackend, fmx::TContextShader* AShader)
{
    ABackend.Record("DoInitializeShader");
    // Shaders share the one ShaderHandle, unlike textures, so a handle does not tell two shaders
    // apart.
    AShader->SetHandle(ABackend.ShaderHandle);
}

void FreeShader(TRecordingBackend& ABackend, fmx::TContextShader* AShader)
{
    ABackend.Record("DoFinalizeShader");
    AShader->SetHandle(0);
}

} // namespace

void TRecordingContextClass::DoInitializeTexture(fmx::TTexture* ATexture) const
{
    MakeTexture(FBackend, ATexture);
}

void TRecordingContextClass::DoFinalizeTexture(fmx::TTexture* ATexture) const
{
    FreeTexture(FBackend, ATexture);
}

void TRecordingContextClass::DoUpdateTexture(fmx::TTexture* ATexture, const void* ABits, std::int32_t APitch) const
{
    UploadTexture(FBackend, ATexture, ABits, APitch);
}

void TRecordingContextClass::DoInitializeShader(fmx::TContextShader* AShader) const
{
    MakeShader(FBackend, AShader);
}

void TRecordingContextClass::DoFinalizeShader(fmx::TContextShader* AShader) const
{
    FreeShader(FBackend, AShader);
}

// ---- the engine context -----------------------------------------------------------------------

void TRecordingContext::Record(std::string ACall)
{
    FBackend->Record(std::move(ACall));
}

// Saves the viewport as it stands, so it must be called before SetContextSize replaces it.
void TRecordingContext::StorePreviousContextSize()
{
    Record("StorePreviousContextSize");
    FOldViewport = Viewport;
}

void TRecordingContext::SetContextSize(std::int32_t AX, std::int32_t AY, std::int32_t AWidth, std::int32_t AHeight)
{
    Record("SetContextSize " + Number(AX) + " " + Number(AY) + " " + Number(AWidth) + " " + Number(AHeight));
    // Set after recording: a failure scripted for the call leaves the old viewport in place.
    Viewport = {AX, AY, AWidth, AHeight};
}

// An index past the end is ignored, and neither case is logged.
void TRecordingContext::SetBlendingByIndex(std::uint32_t AIndex, const zorvane::TBlendSetting& AValue)
{
    if (AIndex < FBlendingBuffers.size())
        FBlendingBuffers[AIndex] = AValue;
}

// Makes the context's frame buffers through the class reference, hence recording ones while this
// backend is installed. Without ContextFrameBuffers or a target texture it makes none, so the
// frame buffer members must be expected to be null.
void TRecordingContext::DoCreateBuffer()
{
    if (!FBackend->ContextFrameBuffers || !FTexture)
        return;
    FDefaultFrameBuf = zorvane::FrameBufferObjectClass->Create(this, false, fmx::TMultisample::None, nullptr);
    FDefaultFrameBuf->AttachTexture(this, FTexture, zorvane::TRenderTarget::Color_0);
    if (FDepthStencil)
        FDefaultFrameBuf->CreateDepthBuffer(FWidth, FHeight);
    // Made bare: no texture or depth buffer is attached to it here.
    FTranslucentBuf = zorvane::FrameBufferObjectClass->Create(this, false, fmx::TMultisample::None, nullptr);
}

// The log says that the states were set together, not which ones.
void TRecordingContext::SetContextStatesCombined(fmx::TContextStates)
{
    Record("SetContextStatesCombined");
}

void TRecordingContext::DoSetShaderVariableMat4(const std::string& AName, const fmx::TMatrix3D& AMatrix)
{
    Record("mat4 " + AName);
    // As the driver takes the matrix's values.
    LastMatrix = AMatrix;
}

// The values follow the name, split by spaces: 1 and 0 for "Flags" give "int Flags 1 0". With no
// values the line ends after the name.
void TRecordingContext::DoSetShaderVariableInt(const std::string& AName, std::span<const std::int32_t> AValues)
{
    std::string text = "int " + AName;
    for (const std::int32_t value : AValues)
        text += " " + Number(value);
    Record(text);
}

// One bracket per vector; %g drops trailing zeros, so (1, 0, 0.5, 1) for "Color" gives "vec Color
// (1,0,0.5,1)". It also rounds to six digits, so closer values read the same.
void TRecordingContext::DoSetShaderVariable(const std::string& AName, std::span<const fmx::TVector3D> AData)
{
    std::string text = "vec " + AName;
    for (const fmx::TVector3D& v : AData)
        text += " (" + fmx::Format("%g,%g,%g,%g", v.X, v.Y, v.Z, v.W) + ")";
    Record(text);
}

void TRecordingContext::DoSetContextState(fmx::TContextState AState)
{
    // While the counter is above zero, single states are left out of the log.
    if (FMultipleSetContextState.load() == 0)
        Record("state " + Number(static_cast<int>(AState)));
}

// Leaves the caller's memory unwritten. The hook runs after the call is logged and may be empty,
// which is why it is tested first.
void TRecordingContext::DoCopyToBits(void*, std::int32_t, const fmx::TRect&)
{
    Record("CopyToBits");
    if (FBackend->OnContextWork)
        FBackend->OnContextWork("CopyToBits", *this);
}

namespace {

// The GL part of a draw batch, written to the log ("draw ...") when draws are recorded.
class TRecordingDrawCommands final : public zorvane::IDrawCommands {
public:
    explicit TRecordingDrawCommands(TRecordingBackend& ABackend) : FBackend(ABackend) {}

    void UnbindArrayBuffer() override { Record("UnbindArrayBuffer"); }
    void UnbindElementBuffer() override { Record("UnbindElementBuffer"); }
    // The mask is written in hexadecimal: attributes 1, 3 and 4 give "KeepAttributes 1a".
    void KeepAttributes(std::uint32_t AFed) override { Record(fmx::Format("KeepAttributes %x", AFed)); }
    // The data pointer is left out, as an address differs from run to run and could not be
    // compared with an expected line.
    void FeedAttribute(const zorvane::TAttributeFeed& AFeed, const void*) override
    {
        // Indexed by the value of AFeed.Base, so the names must keep the order of that
        // enumeration, and a base added there needs a name here.
        static constexpr const char* Bases[] = {"client", "inflated", "buffer"};
        Record(fmx::Format("Feed %d %s stride %d offset %d", zorvane::AttributeLocation(AFeed.Format),
                           Bases[static_cast<int>(AFeed.Base)], AFeed.Stride, AFeed.Offset));
    }
    void FeedInstanceMatrices() override { Record("FeedInstanceMatrices"); }
    void SetInstanceMatrix(const float* AMatrix) override
    {
        // Elements 12 to 14 hold the translation in GL's column-major layout. Two matrices that
        // differ just in rotation or scale give the same line.
        Record(fmx::Format("InstanceMatrix %g %g %g", AMatrix[12], AMatrix[13], AMatrix[14]));
    }
    void SetLineWidth(float AWidth) override { Record(fmx::Format("LineWidth %g", AWidth)); }
    void DrawArrays(std::uint8_t AKind, std::int32_t ACount) override
    {
        Record(fmx::Format("Arrays %d %d", AKind, ACount));
    }
    // The index pointer is not logged; the size and the count describe the call.
    void DrawElements(std::uint8_t AKind, std::int32_t ACount, std::int32_t AIndexSize, const void*,
                      std::int32_t AInstances) override
    {
        Record(fmx::Format("Elements %d %d size %d instances %d", AKind, ACount, AIndexSize, AInstances));
    }
    void EndBatch(bool AKeepArrays) override { Record(AKeepArrays ? "EndBatch keep" : "EndBatch off"); }

private:
    // Puts "draw " before the text, so a failure scripted with FailAt needs the prefix too, as in
    // "draw FeedInstanceMatrices".
    void Record(const std::string& ACall) { FBackend.Record(TRecorded::Draws, "draw " + ACall); }
    TRecordingBackend& FBackend;
};

} // namespace

void TRecordingContext::DoDrawPrimitivesBatch(fmx::TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                              const fmx::TVertexDeclaration& ADeclaration, std::int32_t AVertexSize,
                                              std::int32_t AVertexCount, std::int32_t AIndexSize,
                                              std::int32_t AIndexCount)
{
    // Counted before the log line and the hook, so the hook sees this batch included, and a
    // failure scripted for "Batch" still counts.
    ++Batches;
    Record("Batch");
    if (FBackend->OnContextWork)
        FBackend->OnContextWork("Batch", *this);
    // Stands where the commands to GL would go: RunDrawBatch receives it with the batch's data.
    // "Batch" is logged in any case, the "draw" lines just when draws are recorded.
    TRecordingDrawCommands commands(*FBackend);
    RunDrawBatch(commands, AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize,
                 AIndexCount);
}

// ---- the framework context --------------------------------------------------------------------

fmx::TContext3D* TRecordingFrameworkContextClass::NewInstance() const
{
    // As in the engine class, the backend is set after construction, so the context's constructor
    // cannot record.
    auto* context = new TRecordingFrameworkContext();
    context->FBackend = &FBackend;
    return context;
}

void TRecordingFrameworkContextClass::DoInitializeTexture(fmx::TTexture* ATexture) const
{
    MakeTexture(FBackend, ATexture);
}

void TRecordingFrameworkContextClass::DoFinalizeTexture(fmx::TTexture* ATexture) const
{
    FreeTexture(FBackend, ATexture);
}

void TRecordingFrameworkContextClass::DoUpdateTexture(fmx::TTexture* ATexture, const void* ABits,
                                                      std::int32_t APitch) const
{
    UploadTexture(FBackend, ATexture, ABits, APitch);
}

void TRecordingFrameworkContextClass::DoInitializeShader(fmx::TContextShader* AShader) const
{
    MakeShader(FBackend, AShader);
}

void TRecordingFrameworkContextClass::DoFinalizeShader(fmx::TContextShader* AShader) const
{
    FreeShader(FBackend, AShader);
}

TRecordingFrameworkContext::~TRecordingFrameworkContext()
{
    // Lets a test check that contexts were freed. It writes to the backend, so a context of this
    // class must be gone before the backend is.
    ++FBackend->ContextsDestroyed;
}

void TRecordingFrameworkContext::Record(std::string ACall)
{
    FBackend->Record(std::move(ACall));
}

void TRecordingFrameworkContext::CreateFromTexture(fmx::TTexture* ATexture, fmx::TMultisample AMultisample,
                                                   bool ADepthStencil)
{
    // The base sets the context up before anything is logged. The entry comes before CreateBuffer,
    // so whatever that logs stands after "CreateFromTexture".
    TContext3D::CreateFromTexture(ATexture, AMultisample, ADepthStencil);
    Record("CreateFromTexture");
    CreateBuffer();
}

void TRecordingFrameworkContext::InitContext()
{
    // The base runs first, so its own entries, if it makes some, precede "InitContext" in the log.
    TContext3D::InitContext();
    Record("InitContext");
}

void TRecordingFrameworkContext::DoCreateBuffer()
{
    Record("DoCreateBuffer");
}

void TRecordingFrameworkContext::DoFreeBuffer()
{
    Record("DoFreeBuffer");
}

void TRecordingFrameworkContext::DoResize()
{
    Record("DoResize");
}

bool TRecordingFrameworkContext::DoBeginScene()
{
    Record("DoBeginScene");
    // A test sets BeginResult to false to see how its caller handles a scene that cannot begin.
    return FBackend->BeginResult;
}

void TRecordingFrameworkContext::DoEndScene()
{
    // Logged before the base's work, the reverse of InitContext; a scripted failure therefore
    // skips the base call.
    Record("DoEndScene");
    TContext3D::DoEndScene();
}

void TRecordingFrameworkContext::DoSetContextState(fmx::TContextState AState)
{
    Record("DoSetContextState " + Number(static_cast<int>(AState)));
}

void TRecordingFrameworkContext::DoClear(fmx::TClearTargets ATargets, fmx::TAlphaColor AColor, float, std::uint32_t)
{
    // The targets are logged as the number of their bit set: bits 0 and 2 give 5. The colour
    // follows in decimal, while depth and stencil are left out.
    Record("DoClear " + Number(static_cast<std::int64_t>(ATargets.Bits())) + " " + Number(AColor));
}

void TRecordingFrameworkContext::DoDrawPrimitivesBatch(fmx::TPrimitivesKind AKind, const void* AVertices,
                                                       const void* AIndices,
                                                       const fmx::TVertexDeclaration& ADeclaration,
                                                       std::int32_t AVertexSize, std::int32_t AVertexCount,
                                                       std::int32_t AIndexSize, std::int32_t AIndexCount)
{
    // Keeps the vertex and index pointers, not what they point to: compare them, but do not read
    // through them once the caller's arrays may be gone. Of the declaration only the number of
    // elements is kept. It is filled before recording, so it is there even when the call is
    // scripted to fail.
    LastDraw = {AKind,        AVertices,  AIndices,    ADeclaration.size(), AVertexSize,
                AVertexCount, AIndexSize, AIndexCount, CurrentOpacity()};
    Record("DoDrawPrimitivesBatch");
}

void TRecordingFrameworkContext::DoCopyToBits(void* ABits, std::int32_t APitch, const fmx::TRect& ARect)
{
    // Nothing is written to ABits. The arguments are kept after recording, so a scripted failure
    // leaves those of the previous copy.
    Record("DoCopyToBits");
    LastBits = ABits;
    LastPitch = APitch;
    LastRect = ARect;
}

void TRecordingFrameworkContext::DoSetShaders(fmx::TContextShader*, fmx::TContextShader*)
{
    Record("DoSetShaders");
}

void TRecordingFrameworkContext::DoSetShaderVariable(const std::string& AName, std::span<const fmx::TVector3D> AData)
{
    Record("DoSetShaderVariable " + AName);
    // Copied, because a span does not own its values and they may be gone after the call. The log
    // line carries just the name.
    LastVectors.assign(AData.begin(), AData.end());
}

// ---- buffers ----------------------------------------------------------------------------------

TRecordingBuffer::TRecordingBuffer(TRecordingBackend& ABackend, zorvane::TBufferUsage AUsage,
                                   zorvane::TBufferBindingTarget ATarget, void* AContext)
    : TBufferObject(AUsage, ATarget, AContext), FBackend(ABackend)
{
    // Atomic because buffers may be made on several threads. The count runs through the whole
    // process and across backends, so a test should take the name from the buffer and not expect
    // it to start at 1.
    static std::atomic<std::uint32_t> names = 0;
    FHandle = ++names;
    FBackend.NoteBufferWork(1, true);
}

TRecordingBuffer::~TRecordingBuffer()
{
    FBackend.NoteBufferWork(-1);
}

std::intptr_t TRecordingBuffer::Bind()
{
    FBackend.Record(TRecorded::Buffers, "buffer Bind " + Number(FHandle));
    // Set after recording, so a Bind scripted to fail leaves the buffer marked as it was.
    FBinded = true;
    return FSize;
}

void TRecordingBuffer::Unbind()
{
    FBackend.Record(TRecorded::Buffers, "buffer Unbind " + Number(FHandle));
    FBinded = false;
}

void TRecordingBuffer::Push(const void* AData, std::intptr_t ASize)
{
    // Noted before the call is recorded, so work off the main thread shows even if this Push is
    // scripted to fail or buffers are not recorded.
    FBackend.NoteBufferWork();
    FBackend.Record(TRecorded::Buffers, "buffer Push " + Number(FHandle) + " " + Number(ASize));
    // Bytes are copied into Data, so the caller may free its own afterwards. Without a pointer the
    // buffer is filled with ASize zeros, and a negative size counts as 0. With a pointer ASize
    // must not be negative, as it is the end of the range read.
    const auto* bytes = static_cast<const std::uint8_t*>(AData);
    if (bytes)
        Data.assign(bytes, bytes + ASize);
    else
        Data.assign(static_cast<std::size_t>(std::max<std::intptr_t>(ASize, 0)), 0);
    FSize = ASize;
}

// Leaves no log line, unlike Push, so a test sees its effect in Data and not in the log.
void TRecordingBuffer::Clear()
{
    Data.clear();
    FSize = 0;
    Unlink();
}

// ---- frame buffers ----------------------------------------------------------------------------

TRecordingFrameBuffer::TRecordingFrameBuffer(TRecordingBackend& ABackend, fmx::TContext3D* AContext, bool AMultisample,
                                             fmx::TMultisample ASamples)
    : TFrameBufferObject(AContext, AMultisample, ASamples, nullptr), FBackend(ABackend)
{
}

// The handle goes last: for frame buffer 3, "Attach 0" becomes "fbo Attach 0 3". A failure
// scripted with FailAt must name the whole line.
void TRecordingFrameBuffer::Record(std::string ACall)
{
    FBackend.Record(TRecorded::FrameBuffers, "fbo " + std::move(ACall) + " " + Number(FHandle));
}

void TRecordingFrameBuffer::CreateHandle()
{
    // A plain counter, unlike that of the buffers: two threads must not create frame buffer
    // handles at once. A frame buffer that has a handle keeps it.
    static std::uint32_t names = 0;
    if (FHandle == 0)
        FHandle = ++names;
}

void TRecordingFrameBuffer::DestroyHandle()
{
    // The number is not given out again, because the counter just rises; a later CreateHandle gets
    // a new one.
    FHandle = 0;
}

void TRecordingFrameBuffer::Reset()
{
    FTextures->Clear();
}

// A null texture is ignored without a log line. The frame buffer takes the size of the texture
// attached last, with no check against those attached before.
void TRecordingFrameBuffer::AttachTexture(fmx::TContext3D*, fmx::TTexture* ATexture, zorvane::TRenderTarget ATarget)
{
    if (!ATexture)
        return;
    Record("Attach " + Number(static_cast<int>(ATarget)));
    FTextures->AddTexture(ATexture, ATarget);
    FSize = fmx::TSize(ATexture->Width(), ATexture->Height());
}

void TRecordingFrameBuffer::CreateRenderBuffer(std::int32_t AWidth, std::int32_t AHeight)
{
    // 1 stands for "there is one": no object is created and nothing is logged. The same holds for
    // the depth buffer below.
    FRenderBuf = 1;
    FSize = fmx::TSize(AWidth, AHeight);
}

void TRecordingFrameBuffer::DestroyRenderBuffer()
{
    FRenderBuf = 0;
}

void TRecordingFrameBuffer::CreateDepthBuffer(std::int32_t AWidth, std::int32_t AHeight)
{
    FDepthBuf = 1;
    FSize = fmx::TSize(AWidth, AHeight);
}

void TRecordingFrameBuffer::DestroyDepthBuffer()
{
    FDepthBuf = 0;
}

void TRecordingFrameBuffer::AttachDepthBuffer(std::uint32_t ABufId, const fmx::TPoint&)
{
    Record("AttachDepth " + Number(ABufId));
}

// Logs the call and puts this frame buffer on the stack of an engine context. With another context
// class, or none, it is just logged. Unbind pops whatever is on top, so the two must be paired and
// nested.
void TRecordingFrameBuffer::Bind(fmx::TContext3D* AContext)
{
    Record("Bind");
    if (auto* context = dynamic_cast<zorvane::TZorvaneContext*>(AContext))
        context->PushFBO(this);
}

void TRecordingFrameBuffer::Unbind(fmx::TContext3D* AContext)
{
    Record("Unbind");
    if (auto* context = dynamic_cast<zorvane::TZorvaneContext*>(AContext))
        context->PopFBO();
}

// Changes the noted size alone; attached textures keep theirs.
void TRecordingFrameBuffer::Resize(std::int32_t AWidth, std::int32_t AHeight)
{
    FSize = fmx::TSize(AWidth, AHeight);
}

void TRecordingFrameBuffer::Prepare(zorvane::TRenderTargets ATargets)
{
    Record("Prepare " + Number(static_cast<std::int64_t>(ATargets.Bits())));
    // Kept beside the log line so that a test can compare the set itself.
    DrawTargets = ATargets;
}

void TRecordingFrameBuffer::Clear(zorvane::TRenderTargets ATargets, const fmx::TAlphaColorF&, float, std::uint32_t,
                                  bool)
{
    // The colour, depth, stencil and last flag are not logged, so clears that differ only in them
    // look alike.
    Record("Clear " + Number(static_cast<std::int64_t>(ATargets.Bits())));
}

// ---- programs ---------------------------------------------------------------------------------

TRecordingProgram::TRecordingProgram(TRecordingBackend& ABackend, const TRecordingProgramClass& AClass,
                                     const fmx::TContextClass* AContextClass)
    : TShaderProgram(AContextClass), FBackend(ABackend), FClass(AClass)
{
}

void TRecordingProgram::CreateProgram(fmx::TContextShader* VS, fmx::TContextShader* GS, fmx::TContextShader* TSE,
                                      fmx::TContextShader* TSC, fmx::TContextShader* PS)
{
    // Counts on through the process and across backends. Linking the same object again gives it a
    // new number.
    static std::uintptr_t names = 0;
    // A stage that is absent counts as handle 0.
    const auto handle = [](const fmx::TContextShader* AShader) { return AShader ? AShader->Handle() : 0; };
    FProg = ++names;
    FVS = handle(VS);
    FGS = handle(GS);
    FTSE = handle(TSE);
    FTSC = handle(TSC);
    FPS = handle(PS);
    FVSObject = VS;
    FGSObject = GS;
    FTSEObject = TSE;
    FTSCObject = TSC;
    FPSObject = PS;
    // Gathers the GLSL variables of the vertex and pixel stages; those of the other stages are not
    // taken. When both declare the same name, the pixel shader's entry wins, as it comes second.
    for (const fmx::TContextShader* shader : {VS, PS})
        if (shader)
            for (const fmx::TContextShaderVariable& variable :
                 shader->GetSourceByArch(fmx::TContextShaderArch::GLSL).Variables)
                FVariables.insert_or_assign(variable.Name, variable);
    // Recorded last, so a link scripted to fail throws with the program's fields already filled
    // in.
    FBackend.Record(TRecorded::Programs, "program Link " + Number(static_cast<std::int64_t>(FProg)));
}

void TRecordingProgram::Use()
{
    // Comes before the recording and does not depend on it: the deferred switch to program 0 is
    // cancelled even when programs are not recorded or this use is scripted to fail. Otherwise a
    // later ActivatePendingDefault would log a switch away from the program in use.
    FClass.Used();
    FBackend.Record(TRecorded::Programs, "program Use " + Number(static_cast<std::int64_t>(FProg)));
}

// ---- textures ---------------------------------------------------------------------------------

void TRecordingTexture::GetBindingAndKind(std::uint32_t& ABinding, std::uint32_t& AKind) const
{
    // Both results are the number of the texture's kind, not GL constants, so they serve to tell
    // kinds apart.
    AKind = static_cast<std::uint32_t>(Kind());
    ABinding = AKind;
}

void TRecordingTexture::Clear()
{
    // Just logged: the handle and the texture's data stay as they were.
    FBackend.Record(TRecorded::Textures, "texture Clear " + Number(static_cast<std::int64_t>(Handle())));
}

void TRecordingTexture::GenerateMipMap()
{
    FBackend.Record(TRecorded::Textures, "texture GenerateMipMap " + Number(static_cast<std::int64_t>(Handle())));
}

// Reading back is refused: the outputs are emptied and the result is false, whatever the level.
// Code that needs the pixels of an upload finds them in LastUploadPixels of the backend.
bool TRecordingTexture::RequestTextureData(std::vector<std::uint8_t>& ABytes, std::int64_t& ASize, std::int32_t ALevel)
{
    FBackend.Record(TRecorded::Textures,
                    "texture Read " + Number(static_cast<std::int64_t>(Handle())) + " " + Number(ALevel));
    ABytes.clear();
    ASize = 0;
    return false;
}

// ---- render passes ----------------------------------------------------------------------------

void TRecordingController::BeginRenderPassRendering(fmx::TContext3D*, fmx::TAlphaColor AFill, float ADepth,
                                                    std::uint32_t AStencil)
{
    // The fill colour is in hexadecimal, the depth in its shortest form and the stencil in
    // decimal; PassId tells the passes of several controllers apart in one log.
    Record(fmx::Format("Begin %s %x %g %d", PassId, AFill, ADepth, AStencil));
}

void TRecordingController::RenderToContext(fmx::TContext3D*, fmx::TTexture*, const fmx::TRect& ARect,
                                           const fmx::TPoint&)
{
    // Logs the edges, not the size: a rectangle from (10, 20) to (30, 60) gives "Rect 10 20 30
    // 60". The texture and the point are left out, and nothing is drawn.
    Record(fmx::Format("Rect %d %d %d %d", ARect.Left, ARect.Top, ARect.Right, ARect.Bottom));
}

} // namespace zvtest
