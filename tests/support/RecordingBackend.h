#pragma once
// The recording backend: every replaceable class of the GPU context (context, buffer objects,
// frame buffers and their texture maps, programs, textures, extensions, memory manager) in a
// version without GPU that writes what it is asked to one call log, answers GL errors from one
// queue of scripted codes and raises where a test scripts a failure. One scope object installs
// them all and puts the previous classes back when it goes.
//
//   zvtest::TRecordingBackend backend;                 // engine contexts (TZorvaneContext)
//   zvtest::TRecordingContext* context = backend.NewContext();
//   backend.Errors = {1282};                           // the next GL error query answers 1282
//   backend.FailAt("Batch", "batch failed");           // the next draw batch raises
//   context->DirectDrawPrimitives(...);
//   EXPECT_EQ(backend.Log, (zvtest::TCallLog{"Batch"}));
//
// Context hooks, materials and pass controllers always write to the log. Resources and the GL
// part of draw batches (the context runs the engine's draw plan) write only when their kind is
// in Recorded (their entries name the kind first: "buffer Push 192", "draw Elements 2 36 size 2
// instances 0"), so that a test reads only the part of the sequence it is about.
//
// Framework-level tests (the framework's own context front ends, below the engine) register
// the framework context class instead: TRecordingBackend backend(TRecordingLevel::Framework).

#include "Fmx.Context3D.h"
#include "Fmx.EnumSet.h"
#include "Fmx.Materials.h"
#include "Zorvane.Context.Buffers.h"
#include "Zorvane.Context.Extension.h"
#include "Zorvane.Context.Memory.h"
#include "Zorvane.Context.Rendering.h"
#include "Zorvane.Context.Shader.h"
#include "Zorvane.Context.Texturing.h"
#include "Zorvane.Context.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace zvtest {

using TCallLog = std::vector<std::string>;

class TRecordingBackend;
class TRecordingProgramClass;

// Resource kinds whose calls the log takes when asked.
enum class TRecorded : std::uint8_t { Buffers, FrameBuffers, Programs, Textures, Draws };
using TRecordedSet = fmx::TEnumSet<TRecorded>;

enum class TRecordingLevel : std::uint8_t { Engine, Framework };

// ---- the engine context -----------------------------------------------------------------------

class TRecordingContextClass : public zorvane::TZorvaneContextClass {
public:
    explicit TRecordingContextClass(TRecordingBackend& ABackend) : FBackend(ABackend) {}
    const char* ClassName() const noexcept override { return "TRecordingContext"; }
    bool Valid() const override;

    void CreateSharedContext() const override {}
    void DestroySharedContext() const override {}
    std::int32_t GetTextureByTextureIndex(std::int32_t AIndex) const override { return AIndex; }
    zorvane::TBlendSetting GetDefaultBlending() const override { return zorvane::TBlendSetting::CreateForFMX(); }
    std::int32_t PlatformDirectStateAccess() const override { return 1; }
    void PlatformSetTextureFiltering(fmx::TTexture*, fmx::TTextureStyles, std::uint32_t, std::uint32_t) const override
    {
    }
    void PlatformSetPixelState(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) const override {}
    void PlatformUnsetPixelState() const override {}
    bool PlatformIsContextAvailable() const override;
    std::string PlatformGetVendorName() const override { return "recording"; }
    std::string PlatformGetRendererName() const override { return "recording"; }
    std::string PlatformGetVersion() const override { return "0"; }
    std::string PlatformGetExtensionString() const override;
    // Answers the scripted error codes in turn (none when the queue is empty).
    bool PlatformHasAnyErrors() const override;
    bool PlatformHasAnyErrors(std::intptr_t& AError) const override;
    fmx::TContextShaderArch PlatformGetShaderArch() const override { return fmx::TContextShaderArch::GLSL; }
    std::int32_t PlatformMaxTextureSize() const override { return 4096; }
    std::int32_t PlatformMaxTexture3DSize() const override { return 256; }
    std::int32_t PlatformTextureUnitCount() const override { return 16; }
    std::int32_t PlatformMaxTextureImageUnits() const override { return 16; }
    std::int32_t PlatformMaxVertexShaderUniformBlocks() const override { return 14; }
    std::int32_t PlatformMaxFragmentShaderUniformBlocks() const override { return 14; }
    std::int32_t PlatformMaxUniformBlockSize() const override { return 16384; }
    std::int32_t PlatformMaxDrawBuffers() const override { return 8; }
    std::int32_t PlatformMaxLightCount() const override { return 32; }
    fmx::TContextStyles PlatformStyle() const override { return {fmx::TContextStyle::Fragile}; }
    bool PlatformTextureCompressionAllowed() const override { return false; }

protected:
    fmx::TContext3D* NewInstance() const override;
    void DoInitializeTexture(fmx::TTexture* ATexture) const override;
    void DoFinalizeTexture(fmx::TTexture* ATexture) const override;
    void DoUpdateTexture(fmx::TTexture* ATexture, const void* ABits, std::int32_t APitch) const override;
    void DoInitializeShader(fmx::TContextShader* AShader) const override;
    void DoFinalizeShader(fmx::TContextShader* AShader) const override;

private:
    TRecordingBackend& FBackend;
};

// An engine context that writes what the engine asks of its backend.
class TRecordingContext : public zorvane::TZorvaneContext {
public:
    zorvane::TZorvaneContextSize Viewport{};
    // The last matrix a program was given, taken as the driver takes it.
    fmx::TMatrix3D LastMatrix{};
    int Batches = 0;

    TRecordingBackend& Backend() const { return *FBackend; }
    void SetDefaultFrameBuf(std::unique_ptr<zorvane::TFrameBufferObject> AFrameBuffer)
    {
        FDefaultFrameBuf = std::move(AFrameBuffer);
    }

    void StorePreviousContextSize() override;
    void SetContextSize(std::int32_t AX, std::int32_t AY, std::int32_t AWidth, std::int32_t AHeight) override;
    void SetContextSize(const zorvane::TZorvaneContextSize& ASize) override
    {
        SetContextSize(ASize.X, ASize.Y, ASize.Width, ASize.Height);
    }
    void GetContextSize(zorvane::TZorvaneContextSize& ASize) override { ASize = Viewport; }

    void SetGlobalBlending(const zorvane::TBlendSetting& AValue) override { FBlendingBuffers[0] = AValue; }
    void SetBlendingByIndex(std::uint32_t AIndex, const zorvane::TBlendSetting& AValue) override;
    void EnableBlendingBuffers() override {}
    void DisableBlendingBuffers() override {}
    void SetMemoryBarrierBits(zorvane::TMemoryBarrierFlags) override {}
    void SetMemoryBarrierBit(zorvane::TMemoryBarrierFlag) override {}
    void FetchMemoryBarrierBit() override {}
    std::uint32_t MemoryBarrierFlagToValue(zorvane::TMemoryBarrierFlag AFlag) override
    {
        return 1u << static_cast<unsigned>(AFlag);
    }
    void SetFlatShading() override {}
    void SetSmoothShading() override {}
    using zorvane::TZorvaneContext::DrawScreenRectangle;
    void DrawScreenRectangle(const fmx::TAlphaColorF&) override {}
    void BeginOrtho(float, float, float, float, float, float) override {}
    void BeginOrtho(const zorvane::TOrthographicData&) override {}
    void EndOrtho() override {}

    using zorvane::TZorvaneContext::FBlendingBuffers;
    using zorvane::TZorvaneContext::FMultipleSetContextState;

protected:
    friend class TRecordingContextClass;
    TRecordingContext() = default;

    void DoCreateBuffer() override;
    void SetContextStatesCombined(fmx::TContextStates) override;
    void DoClearEx(fmx::TClearTargets, fmx::TAlphaColor, double, std::uint32_t) override {}
    void DoClearBufferFloat(std::int32_t, const float*) override {}
    void DoSetTwoSidedRendering(zorvane::TStencilOpEx, zorvane::TStencilOpEx, zorvane::TStencilOpEx,
                                zorvane::TStencilOpEx, zorvane::TStencilOpEx, zorvane::TStencilOpEx, std::uint32_t,
                                std::uint32_t) override
    {
    }
    void DoSetPolygonOffsetFill(zorvane::TPolygonOffsetFill, float, float) override {}
    void DoSetSmoothMode(const zorvane::TSmoothSetting&) override {}
    void DoSetPointSprites(bool) override {}
    void DoSetPointSpriteTextureMode() override {}
    void DoSetShaderVariableMat4(const std::string& AName, const fmx::TMatrix3D&) override;
    void DoSetShaderVariableInt(const std::string& AName, std::span<const std::int32_t> AValues) override;
    void DoSetShaderVariable(const std::string& AName, std::span<const fmx::TVector3D> AData) override;
    using zorvane::TZorvaneContext::DoSetShaderVariable;
    void DoSetContextState(fmx::TContextState AState) override;
    void DoCopyToBits(void* ABits, std::int32_t APitch, const fmx::TRect& ARect) override;
    void DoDrawPrimitivesBatch(fmx::TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                               const fmx::TVertexDeclaration& ADeclaration, std::int32_t AVertexSize,
                               std::int32_t AVertexCount, std::int32_t AIndexSize, std::int32_t AIndexCount) override;

private:
    void Record(std::string ACall);
    TRecordingBackend* FBackend = nullptr;
};

// ---- the framework context --------------------------------------------------------------------

class TRecordingFrameworkContextClass : public fmx::TContextClass {
public:
    explicit TRecordingFrameworkContextClass(TRecordingBackend& ABackend) : FBackend(ABackend) {}
    const char* ClassName() const noexcept override { return "TRecordingContext"; }
    bool Valid() const override { return true; }

protected:
    fmx::TContext3D* NewInstance() const override;
    void DoInitializeTexture(fmx::TTexture* ATexture) const override;
    void DoFinalizeTexture(fmx::TTexture* ATexture) const override;
    void DoUpdateTexture(fmx::TTexture* ATexture, const void* ABits, std::int32_t APitch) const override;
    void DoInitializeShader(fmx::TContextShader* AShader) const override;
    void DoFinalizeShader(fmx::TContextShader* AShader) const override;

private:
    TRecordingBackend& FBackend;
};

// A framework context (no engine above it) that writes which of its hooks the front ends reach.
class TRecordingFrameworkContext : public fmx::TContext3D {
public:
    ~TRecordingFrameworkContext() override;

    // What the last draw batch was handed.
    struct TDrawArgs {
        fmx::TPrimitivesKind Kind;
        const void* Vertices;
        const void* Indices;
        std::size_t DeclarationSize;
        std::int32_t VertexSize, VertexCount, IndexSize, IndexCount;
        float Opacity;
    } LastDraw{};
    std::vector<fmx::TVector3D> LastVectors;
    void* LastBits = nullptr;
    std::int32_t LastPitch = 0;
    fmx::TRect LastRect;

    using fmx::TContext3D::FStateStack;

protected:
    friend class TRecordingFrameworkContextClass;
    TRecordingFrameworkContext() = default;

    void CreateFromTexture(fmx::TTexture* ATexture, fmx::TMultisample AMultisample, bool ADepthStencil) override;
    void InitContext() override;
    void DoCreateBuffer() override;
    void DoFreeBuffer() override;
    void DoResize() override;
    bool DoBeginScene() override;
    void DoEndScene() override;
    void DoSetContextState(fmx::TContextState AState) override;
    void DoClear(fmx::TClearTargets ATargets, fmx::TAlphaColor AColor, float ADepth, std::uint32_t AStencil) override;
    void DoDrawPrimitivesBatch(fmx::TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                               const fmx::TVertexDeclaration& ADeclaration, std::int32_t AVertexSize,
                               std::int32_t AVertexCount, std::int32_t AIndexSize, std::int32_t AIndexCount) override;
    void DoCopyToBits(void* ABits, std::int32_t APitch, const fmx::TRect& ARect) override;
    void DoSetShaders(fmx::TContextShader*, fmx::TContextShader*) override;
    void DoSetShaderVariable(const std::string& AName, std::span<const fmx::TVector3D> AData) override;
    using fmx::TContext3D::DoSetShaderVariable;

private:
    void Record(std::string ACall);
    TRecordingBackend* FBackend = nullptr;
};

// ---- resources --------------------------------------------------------------------------------

// A buffer object that keeps its uploads in memory.
class TRecordingBuffer : public zorvane::TBufferObject {
public:
    TRecordingBuffer(TRecordingBackend& ABackend, zorvane::TBufferUsage AUsage, zorvane::TBufferBindingTarget ATarget,
                     void* AContext);
    ~TRecordingBuffer() override;
    std::intptr_t Bind() override;
    void Unbind() override;
    void Push(const void* AData, std::intptr_t ASize) override;
    void Clear() override;

    std::vector<std::uint8_t> Data;

private:
    TRecordingBackend& FBackend;
};

// A frame buffer that keeps the engine context's frame-buffer stack as the GL one does.
class TRecordingFrameBuffer : public zorvane::TFrameBufferObject {
public:
    TRecordingFrameBuffer(TRecordingBackend& ABackend, fmx::TContext3D* AContext, bool AMultisample,
                          fmx::TMultisample ASamples);
    bool CheckStatus() override { return true; }
    void CreateHandle() override;
    void DestroyHandle() override;
    void Reset() override;
    void CheckMaxAttachments(zorvane::TRenderTarget) override {}
    void AttachTexture(fmx::TContext3D* AContext, fmx::TTexture* ATexture, zorvane::TRenderTarget ATarget) override;
    void CreateRenderBuffer(std::int32_t AWidth, std::int32_t AHeight) override;
    void DestroyRenderBuffer() override;
    void CreateDepthBuffer(std::int32_t AWidth, std::int32_t AHeight) override;
    void DestroyDepthBuffer() override;
    void AttachDepthBuffer(std::uint32_t ABufId, const fmx::TPoint& ASize) override;
    void Bind(fmx::TContext3D* AContext) override;
    void Unbind(fmx::TContext3D* AContext) override;
    void Resize(std::int32_t AWidth, std::int32_t AHeight) override;
    void Prepare(zorvane::TRenderTargets ATargets) override;
    // The targets the last Prepare drew into (GL's default: the first colour target).
    zorvane::TRenderTargets DrawTargets{zorvane::TRenderTarget::Color_0};
    using zorvane::TFrameBufferObject::Clear;
    void Clear(zorvane::TRenderTargets ATargets, const fmx::TAlphaColorF& AColor, float ADepth, std::uint32_t AStencil,
               bool AForceDraw) override;
    std::uint32_t Handle() const override { return FHandle; }
    std::uint32_t DepthBuf() const override { return FDepthBuf; }
    std::uint32_t RenderBuf() const override { return FRenderBuf; }

private:
    void Record(std::string ACall);
    TRecordingBackend& FBackend;
    // Made-up names: nothing here reaches GL.
    std::uint32_t FHandle = 0;
    std::uint32_t FDepthBuf = 0;
    std::uint32_t FRenderBuf = 0;
};

// The texture map of a recording frame buffer: taking a texture off only empties its entry.
class TRecordingTextureMap : public zorvane::TFBOTextureMap {
public:
    using zorvane::TFBOTextureMap::RemoveTexture;
    using zorvane::TFBOTextureMap::TFBOTextureMap;
    void RemoveTexture(zorvane::TRenderTarget ATarget) override
    {
        FTargets[static_cast<std::size_t>(ATarget)] = nullptr;
    }
};

// A program that links whatever it is given, with the handles of its shaders.
class TRecordingProgram : public zorvane::TShaderProgram {
public:
    TRecordingProgram(TRecordingBackend& ABackend, const TRecordingProgramClass& AClass,
                      const fmx::TContextClass* AContextClass);
    using zorvane::TShaderProgram::CreateProgram;
    void CreateProgram(fmx::TContextShader* VS, fmx::TContextShader* GS, fmx::TContextShader* TSE,
                       fmx::TContextShader* TSC, fmx::TContextShader* PS) override;
    bool Available() const override { return FProg != 0; }
    void Use() override;

protected:
    void ReleaseUniformBuffer(zorvane::TUniformBufferStruct& AEntry) override { AEntry.Buffer.reset(); }

private:
    TRecordingBackend& FBackend;
    const TRecordingProgramClass& FClass;
};

// Engine textures whose GPU operations are written to the log.
class TRecordingTexture : public zorvane::TZorvaneTexture {
public:
    explicit TRecordingTexture(TRecordingBackend& ABackend) : FBackend(ABackend) {}
    void GetBindingAndKind(std::uint32_t& ABinding, std::uint32_t& AKind) const override;
    void Clear() override;
    void GenerateMipMap() override;
    bool RequestTextureData(std::vector<std::uint8_t>& ABytes, std::int64_t& ASize, std::int32_t ALevel) override;

private:
    TRecordingBackend& FBackend;
};

// ---- materials and render passes --------------------------------------------------------------

// A material whose apply and reset are written to the log.
class TRecordingMaterial : public fmx::TMaterial {
public:
    TCallLog* Log = nullptr;
    std::string Name;

protected:
    void DoApply(fmx::TContext3D&) override
    {
        if (Log)
            Log->push_back("Apply " + Name);
    }
    void DoReset(fmx::TContext3D&) override
    {
        if (Log)
            Log->push_back("Reset " + Name);
    }
};

class TRecordingMaterialSource : public fmx::TMaterialSource {
public:
    explicit TRecordingMaterialSource(fmx::TComponent* AOwner) : fmx::TMaterialSource(AOwner) {}
    TRecordingMaterial* RecordingMaterial() const { return static_cast<TRecordingMaterial*>(Material()); }

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override { return fmx::TMaterial::Create<TRecordingMaterial>(); }
};

// A scriptable render-pass controller.
class TRecordingController : public zorvane::IZorvaneRenderPassController {
public:
    TCallLog* Log = nullptr;
    bool IsEnabled = true;
    std::string PassId = "pass";
    zorvane::TRenderPassType Type = zorvane::TRenderPassType::Pre;
    zorvane::TRenderPassMethod PassMethod = zorvane::TRenderPassMethod::RenderListToFBO;
    zorvane::TRenderPassRenderingProc Proc = zorvane::TRenderPassRenderingProc::DefaultRendering;
    std::int32_t PassIterations = 1;
    fmx::TMaterialSource* Source = nullptr;
    std::set<std::uint8_t> Unsupported;
    std::uint64_t FrameCount = 0;
    bool Skip = false;
    fmx::TPoint Size{64, 32};

    bool Enabled() const override { return IsEnabled; }
    void SetEnabled(bool AValue) override { IsEnabled = AValue; }
    std::string Id() const override { return PassId; }
    zorvane::TRenderPassType _Type() const override { return Type; }
    zorvane::TRenderPassMethod Method() const override { return PassMethod; }
    zorvane::TRenderPassRenderingProc RenderProc() const override { return Proc; }
    std::int32_t Iterations() const override { return PassIterations; }
    fmx::TMaterialSource* Shader() const override { return Source; }
    bool IsPrimitivesKindSupported(std::uint8_t AKind) override { return Unsupported.count(AKind) == 0; }
    void IncFrameCount() override { ++FrameCount; }
    void SkipRendering() override { Skip = true; }
    bool RenderingSkipped() const override { return Skip; }
    void ResetSkippedRendering() override { Skip = false; }
    void BeginRenderPassRendering(fmx::TContext3D*, fmx::TAlphaColor AFill, float ADepth,
                                  std::uint32_t AStencil) override;
    fmx::TPoint ComputeRenderingSize(fmx::TContext3D*, std::int32_t, std::int32_t) override { return Size; }
    void EndRenderPassRendering(fmx::TContext3D*) override { Record("End " + PassId); }
    fmx::TTexture* GetOutputTexture() override { return nullptr; }
    void RenderToContext(fmx::TContext3D*, fmx::TTexture*, const fmx::TRect& ARect, const fmx::TPoint&) override;

private:
    void Record(const std::string& ACall)
    {
        if (Log)
            Log->push_back(ACall);
    }
};

// ---- the scope --------------------------------------------------------------------------------

class TRecordingBackend {
public:
    explicit TRecordingBackend(TRecordingLevel ALevel = TRecordingLevel::Engine);
    ~TRecordingBackend();
    TRecordingBackend(const TRecordingBackend&) = delete;
    TRecordingBackend& operator=(const TRecordingBackend&) = delete;

    // What the classes were asked, in order (see the header comment for what is written).
    TCallLog Log;
    TRecordedSet Recorded;
    // The GL error codes the error queries answer in turn; 0 or an empty queue is no error.
    std::deque<std::intptr_t> Errors;
    // The context class's Valid(), and whether a GL context is there.
    bool Valid = true;
    bool Available = false;
    // What a framework context's scene begin answers.
    bool BeginResult = true;
    // The names the extension registry reads once a GL context is there, and how often it read.
    std::string ExtensionNames;
    int ExtensionReads = 0;
    // Handles handed out: textures count up, every shader gets the same one.
    fmx::TTextureHandle NextTextureHandle = 1;
    std::uint32_t ShaderHandle = 7;
    // The last texture upload, and the pixels it read (its rows, without what lies between).
    const void* LastUploadBits = nullptr;
    std::int32_t LastUploadPitch = 0;
    std::vector<std::uint8_t> LastUploadPixels;
    // What the memory manager reports, in kilobytes.
    std::int64_t TotalMemory = 0;
    std::int64_t CurrentMemory = 0;
    // Framework contexts destroyed so far.
    int ContextsDestroyed = 0;
    // Engine contexts made while set get a default frame buffer (the target texture at
    // Color_0, a depth buffer when asked for) and a translucent one, as the GL backend's do.
    bool ContextFrameBuffers = false;
    // Told of every draw batch ("Batch") and read-back ("CopyToBits") of an engine context,
    // after its log entry, with the context: a test follows where a frame's work goes.
    std::function<void(const std::string& ACall, TRecordingContext& AContext)> OnContextWork;
    // Buffer objects alive and made, and whether one was made, filled or freed off the main
    // thread (GPU work belongs to the main thread).
    int LiveBuffers = 0;
    int BuffersMade = 0;
    bool BufferWorkOffMainThread = false;

    // The next time ACall is written to the log, it raises fmx::EContext3DException(AMessage).
    void FailAt(std::string ACall, std::string AMessage);

    // Writes ACall (thread-safe) and raises when a failure was scripted for it.
    void Record(std::string ACall);
    void Record(TRecorded AKind, std::string ACall);
    bool Records(TRecorded AKind) const { return Recorded.Contains(AKind); }
    // Pops the next scripted error code (0 when none is left).
    std::intptr_t NextError();
    // Notes buffer work of the calling thread: a change in the live count, one more made.
    void NoteBufferWork(int ALiveChange = 0, bool AMade = false);

    // An engine context of the recording class rendering into ATexture (a 640 x 480 texture of
    // the backend's own when none is given), kept until the backend goes.
    TRecordingContext* NewContext(fmx::TTexture* ATexture = nullptr);

    const TRecordingContextClass& ContextClass() const { return FContextClass; }
    const TRecordingFrameworkContextClass& FrameworkClass() const { return FFrameworkClass; }

    // The bytes last pushed into a component of a mesh buffer object.
    static const std::vector<std::uint8_t>& Data(zorvane::TMeshBufferObject& AObject,
                                                 zorvane::TMeshBufferComponent AComponent);

private:
    struct TClasses;

    std::mutex FLock;
    std::vector<std::pair<std::string, std::string>> FFailures;
    TRecordingContextClass FContextClass;
    TRecordingFrameworkContextClass FFrameworkClass;
    std::unique_ptr<TClasses> FClasses;
    const fmx::TContextClass* FPreviousDefault = nullptr;
    const fmx::TContextClass* FRegistered = nullptr;
    std::unique_ptr<fmx::TTexture> FTexture;
    std::vector<fmx::TContext3DPtr> FContexts;
};

} // namespace zvtest
