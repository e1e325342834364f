/*
 * Lets engine code run without GL by answering capability queries with constants and writing
 * selected backend calls as text to a TCallLog. Contexts, materials and controllers each hold a
 * plain pointer to a log, so pointing them at the same one gives a single trace in call order,
 * while a null pointer drops the entries. Tests script the fakes through public fields, which the
 * overrides read when the engine calls them. The fixture installs its class object as the default
 * context class, hands out contexts wired to its own log, and undoes the registration in TearDown.
 */
#pragma once
// A GPU-less engine context and scriptable render-pass controllers and materials: the scene
// protocol, the draw hook and pass execution run against them without GL.

#include "Fmx.Classes.h"
#include "Fmx.Materials.h"
#include "Zorvane.Context.Buffers.h"
#include "Zorvane.Context.Rendering.h"
#include "Zorvane.Context.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zvtest {

using TCallLog = std::vector<std::string>;

// The class of the fake context; registered as the default context class while a test runs.
class TFakeContextClass : public zorvane::TZorvaneContextClass {
public:
    const char* ClassName() const noexcept override { return "TFakeContext"; }
    bool Valid() const override { return IsValid; }

    void CreateSharedContext() const override {}
    void DestroySharedContext() const override {}
    // Hands the index back unchanged, so 3 stays 3 and an expectation can use the plain index.
    std::int32_t GetTextureByTextureIndex(std::int32_t AIndex) const override { return AIndex; }
    zorvane::TBlendSetting GetDefaultBlending() const override { return zorvane::TBlendSetting::CreateForFMX(); }
    std::int32_t PlatformDirectStateAccess() const override { return 1; }
    void PlatformSetTextureFiltering(fmx::TTexture*, fmx::TTextureStyles, std::uint32_t, std::uint32_t) const override {}
    void PlatformSetPixelState(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) const override {}
    void PlatformUnsetPixelState() const override {}
    bool PlatformIsContextAvailable() const override { return Available; }
    std::string PlatformGetVendorName() const override { return "fake"; }
    std::string PlatformGetRendererName() const override { return "fake"; }
    std::string PlatformGetVersion() const override { return "0"; }
    std::string PlatformGetExtensionString() const override { return ""; }
    // Answers the scripted error codes in turn (none when the script is empty).
    bool PlatformHasAnyErrors() const override
    {
        // Delegates to the other overload, so asking without wanting the code still uses up one
        // scripted entry.
        std::intptr_t error = 0;
        return PlatformHasAnyErrors(error);
    }
    bool PlatformHasAnyErrors(std::intptr_t& AError) const override
    {
        // With Errors holding 5, 0, 7 the calls answer true with 5, false, true with 7, and false
        // from then on. A scripted 0 therefore places an error-free answer between two errors.
        AError = 0;
        if (!Errors.empty()) {
            AError = Errors.front();
            Errors.pop_front();
        }
        return AError != 0;
    }
    fmx::TContextShaderArch PlatformGetShaderArch() const override { return fmx::TContextShaderArch::GLSL; }
    // These limits are fixed so that whatever the engine derives from them comes out the same on
    // every machine.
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

    mutable bool IsValid = true;
    mutable bool Available = false;
    // Has to be mutable because the const error query pops entries from it.
    mutable std::deque<std::intptr_t> Errors;

protected:
    // Only declared here, as the body needs the complete TFakeContext, which is defined further
    // down.
    fmx::TContext3D* NewInstance() const override;
};

// An engine context that records what the engine asks of its backend.
class TFakeContext : public zorvane::TZorvaneContext {
public:
    TCallLog* Log = nullptr;
    // Plays the part of the viewport state GL would keep: SetContextSize writes it, GetContextSize
    // reads it back and StorePreviousContextSize saves it.
    zorvane::TZorvaneContextSize Viewport{};
    int Batches = 0;
    bool ThrowInBatch = false;

    void Record(const std::string& ACall)
    {
        if (Log)
            Log->push_back(ACall);
    }

    void StorePreviousContextSize() override
    {
        Record("StorePreviousContextSize");
        // Saves the size in force at this moment, so it has to be called before SetContextSize;
        // afterwards it would store the new size as the old one.
        FOldViewport = Viewport;
    }
    void SetContextSize(std::int32_t AX, std::int32_t AY, std::int32_t AWidth, std::int32_t AHeight) override
    {
        // A call with 0, 0, 64, 32 is logged as "SetContextSize 0 0 64 32".
        Record("SetContextSize " + std::to_string(AX) + " " + std::to_string(AY) + " " + std::to_string(AWidth) +
               " " + std::to_string(AHeight));
        Viewport = {AX, AY, AWidth, AHeight};
    }
    void SetContextSize(const zorvane::TZorvaneContextSize& ASize) override
    {
        // Goes through the four-number overload, so either form leaves the same single log entry
        // and updates Viewport.
        SetContextSize(ASize.X, ASize.Y, ASize.Width, ASize.Height);
    }
    void GetContextSize(zorvane::TZorvaneContextSize& ASize) override { ASize = Viewport; }

    // Changes slot 0 alone; the other blending slots keep their values, and nothing is logged.
    void SetGlobalBlending(const zorvane::TBlendSetting& AValue) override { FBlendingBuffers[0] = AValue; }
    void SetBlendingByIndex(std::uint32_t AIndex, const zorvane::TBlendSetting& AValue) override
    {
        // An index past the last slot is ignored without an error or a log entry.
        if (AIndex < FBlendingBuffers.size())
            FBlendingBuffers[AIndex] = AValue;
    }
    void EnableBlendingBuffers() override {}
    void DisableBlendingBuffers() override {}
    void SetMemoryBarrierBits(zorvane::TMemoryBarrierFlags) override {}
    void SetMemoryBarrierBit(zorvane::TMemoryBarrierFlag) override {}
    void FetchMemoryBarrierBit() override {}
    std::uint32_t MemoryBarrierFlagToValue(zorvane::TMemoryBarrierFlag AFlag) override
    {
        // The flag's ordinal becomes a bit position: ordinal 3 gives 1 << 3 = 8. The ordinal has
        // to stay below 32 for the shift to be defined.
        return 1u << static_cast<unsigned>(AFlag);
    }
    void SetFlatShading() override {}
    void SetSmoothShading() override {}
    using zorvane::TZorvaneContext::DrawScreenRectangle;
    // Overriding one overload hides the inherited ones of the same name, which is why the
    // using-declaration above brings them back.
    void DrawScreenRectangle(const fmx::TAlphaColorF&) override {}
    void BeginOrtho(float, float, float, float, float, float) override {}
    void BeginOrtho(const zorvane::TOrthographicData&) override {}
    void EndOrtho() override {}

    // The context takes ownership of the buffer, so the test must not keep using its own pointer
    // beyond the life of the context.
    void SetDefaultFrameBuf(std::unique_ptr<zorvane::TFrameBufferObject> AFrameBuffer)
    {
        FDefaultFrameBuf = std::move(AFrameBuffer);
    }

    using zorvane::TZorvaneContext::FBlendingBuffers;
    using zorvane::TZorvaneContext::FMultipleSetContextState;

protected:
    // The constructor is protected, so test code gets its contexts through the class object, whose
    // NewInstance needs this friendship.
    friend class TFakeContextClass;
    TFakeContext() = default;

    // Logs that a combined change took place but not which states it held.
    void SetContextStatesCombined(fmx::TContextStates) override { Record("SetContextStatesCombined"); }
    // Clears leave no trace in the log, so a test can't tell from it whether one happened.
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
    // Only the name is logged; a test that cares about the matrix values won't find them here.
    void DoSetShaderVariableMat4(const std::string& AName, const fmx::TMatrix3D&) override { Record("mat4 " + AName); }
    void DoSetShaderVariableInt(const std::string& AName, std::span<const std::int32_t> AValues) override
    {
        // Values 0 and 1 for "Units" give "int Units 0 1"; an empty span leaves just "int Units".
        std::string text = "int " + AName;
        for (std::int32_t value : AValues)
            text += " " + std::to_string(value);
        Record(text);
    }
    void DoSetShaderVariable(const std::string& AName, std::span<const fmx::TVector3D> AData) override
    {
        std::string text = "vec " + AName;
        // Each vector becomes one bracketed group, so (1, 0.5, 0, 1) for "Color" gives "vec Color
        // (1,0.5,0,1)".
        for (const fmx::TVector3D& v : AData)
            text += " (" + fmx::Format("%g,%g,%g,%g", v.X, v.Y, v.Z, v.W) + ")";
        Record(text);
    }
    using zorvane::TZorvaneContext::DoSetShaderVariable;
    void DoSetContextState(fmx::TContextState AState) override
    {
        // Single states are logged only while the inherited counter is zero. The state with
        // ordinal 4 then gives "state 4"; with the counter above zero it leaves no entry.
        if (FMultipleSetContextState.load() == 0)
            Record("state " + std::to_string(static_cast<int>(AState)));
    }
    void DoDrawPrimitivesBatch(fmx::TPrimitivesKind, const void*, const void*, const fmx::TVertexDeclaration&,
                               std::int32_t, std::int32_t, std::int32_t, std::int32_t) override
    {
        // Counted and logged before the throw, so a batch that fails still shows in both. Batches
        // also counts when there is no log.
        ++Batches;
        Record("Batch");
        if (ThrowInBatch)
            throw fmx::Exception("batch failed");
    }
};

inline fmx::TContext3D* TFakeContextClass::NewInstance() const
{
    // The new object is handed over as a raw pointer, so the caller has to take ownership.
    return new TFakeContext();
}

// A material whose apply and reset are written to a call log.
class TFakeMaterial : public fmx::TMaterial {
public:
    TCallLog* Log = nullptr;
    std::string Name;

protected:
    void DoApply(fmx::TContext3D&) override
    {
        // With a log shared with the context, this entry falls among the context's own, which lets
        // a test check that a material is applied before its batch and reset after it.
        if (Log)
            Log->push_back("Apply " + Name);
    }
    void DoReset(fmx::TContext3D&) override
    {
        if (Log)
            Log->push_back("Reset " + Name);
    }
};

class TFakeMaterialSource : public fmx::TMaterialSource {
public:
    explicit TFakeMaterialSource(fmx::TComponent* AOwner) : fmx::TMaterialSource(AOwner) {}
    // The unchecked cast holds because CreateMaterial below makes nothing but TFakeMaterial; a
    // subclass that creates another type would break it.
    TFakeMaterial* FakeMaterial() const { return static_cast<TFakeMaterial*>(Material()); }

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override { return fmx::TMaterial::Create<TFakeMaterial>(); }
};

// A scriptable render-pass controller.
class TFakeController : public zorvane::IZorvaneRenderPassController {
public:
    TCallLog* Log = nullptr;
    bool IsEnabled = true;
    std::string PassId = "pass";
    zorvane::TRenderPassType Type = zorvane::TRenderPassType::Pre;
    zorvane::TRenderPassMethod PassMethod = zorvane::TRenderPassMethod::RenderListToFBO;
    zorvane::TRenderPassRenderingProc Proc = zorvane::TRenderPassRenderingProc::DefaultRendering;
    std::int32_t PassIterations = 1;
    fmx::TMaterialSource* Source = nullptr;
    // Holds the refused primitive kinds: empty means each kind is supported, and with 2 in it only
    // kind 2 is turned down.
    std::set<std::uint8_t> Unsupported;
    std::uint64_t FrameCount = 0;
    // Stays set from SkipRendering until ResetSkippedRendering, and a test can also set it
    // directly.
    bool Skip = false;
    fmx::TPoint Size{64, 32};

    void Record(const std::string& ACall)
    {
        if (Log)
            Log->push_back(ACall);
    }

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
    void BeginRenderPassRendering(fmx::TContext3D*, fmx::TAlphaColor AFill, float ADepth, std::uint32_t AStencil) override
    {
        // The fill is written in hexadecimal: pass "pass" with fill 0xFF000000, depth 1 and
        // stencil 0 gives "Begin pass ff000000 1 0".
        Record(fmx::Format("Begin %s %x %g %d", PassId, AFill, ADepth, AStencil));
    }
    // Ignores the dimensions passed in, so the pass size is 64 by 32 unless the test sets Size.
    fmx::TPoint ComputeRenderingSize(fmx::TContext3D*, std::int32_t, std::int32_t) override { return Size; }
    void EndRenderPassRendering(fmx::TContext3D*) override { Record("End " + PassId); }
    // Null because the fake never renders into a texture; code that uses the result has to cope
    // with that.
    fmx::TTexture* GetOutputTexture() override { return nullptr; }
    void RenderToContext(fmx::TContext3D*, fmx::TTexture*, const fmx::TRect& ARect, const fmx::TPoint&) override
    {
        // Logs the edges of the rectangle and not its width and height: left 10, top 10, right 74,
        // bottom 42 gives "Rect 10 10 74 42".
        Record(fmx::Format("Rect %d %d %d %d", ARect.Left, ARect.Top, ARect.Right, ARect.Bottom));
    }
};

// Registers the fake class as the default context class for the life of the fixture and makes
// fake contexts from textures.
class FakeContextTest : public ::testing::Test {
protected:
    // A derived fixture with its own SetUp has to call this one before NewContext, which falls
    // back on the texture made here.
    void SetUp() override
    {
        // Must be read before the registration below, which makes the fake the default; afterwards
        // the lookup would no longer find the earlier class.
        FPrevious = fmx::TContextManager::FindDefaultContextClass();
        fmx::TContextManager::RegisterContextClass(&FClass, true);
        FTexture = std::make_unique<fmx::TTexture>();
        FTexture->SetSize(640, 480);
    }
    void TearDown() override
    {
        // Contexts go first, while the class, the texture and the log they point to still exist.
        // Left to the destructor, they would outlive FLog, since members are destroyed in reverse
        // order of declaration.
        FContexts.clear();
        if (FPrevious)
            fmx::TContextManager::RegisterContextClass(FPrevious, true);
        else
            fmx::TContextManager::UnregisterContextClasses();
        // This flag is global, so a test that turns it on would otherwise change the tests after
        // it.
        zorvane::DesignTimeMode = false;
    }

    // Without a texture the context uses the fixture's 640 by 480 one. The returned pointer is
    // borrowed: FContexts owns the object, and TearDown ends it.
    TFakeContext* NewContext(fmx::TTexture* ATexture = nullptr)
    {
        fmx::TContext3DPtr context = FClass.CreateFromTexture(ATexture ? ATexture : FTexture.get(),
                                                              fmx::TMultisample::None, false);
        auto* fake = static_cast<TFakeContext*>(context.get());
        // Attached only after creation, so whatever the context does while it is being made isn't
        // in the log.
        fake->Log = &FLog;
        FContexts.push_back(std::move(context));
        return fake;
    }

    TFakeContextClass FClass;
    const fmx::TContextClass* FPrevious = nullptr;
    std::unique_ptr<fmx::TTexture> FTexture;
    std::vector<fmx::TContext3DPtr> FContexts;
    TCallLog FLog;
};

} // namespace zvtest
