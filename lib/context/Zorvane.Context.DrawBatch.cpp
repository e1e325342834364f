#include "Zorvane.Context.DrawBatch.h"

#include "Fmx.Exceptions.h"
#include "Fmx.Format.h"
#include "Fmx.Log.h"
#include "Fmx.Materials.h"
#include "Fmx.ScopeGuard.h"
#include "Fmx.Streams.h"
#include "Zorvane.Context.DriverAccess.h"
#include "Zorvane.Context.Shader.h"
#include "Zorvane.Context.h"

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace zorvane {

namespace {

constexpr std::string_view SBatchFailed = "Exception in TZorvaneContextOpenGLES.DoDrawPrimitivesBatch(): ";
constexpr std::string_view SPositionBufferMissing = "uncompressed vertex position framebuffer not available";
constexpr std::string_view SPositionBufferEmpty = "failed to draw buffer - buffer object empty";
constexpr std::string_view SUnbindFailed = "DoDrawPrimitivesBatch: Error = %d";

// What the layers of a layered material draw with: added over what is there.
TBlendSettings LayerBlendings()
{
    TBlendSettings settings;
    settings.fill(TBlendSetting::Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfOne,
                                        TBlendFactor::bfOneMinusSrcColor, TBlendFactor::bfOne,
                                        TBlendFactor::bfOneMinusSrcAlpha));
    return settings;
}

} // namespace

void TZorvaneContext::RunDrawBatch(IDrawCommands& ACommands, fmx::TPrimitivesKind AKind, const void* AVertices,
                                   const void* AIndices, const fmx::TVertexDeclaration& AVertexDeclaration,
                                   std::int32_t AVertexSize, std::int32_t AVertexCount, std::int32_t AIndexSize,
                                   std::int32_t AIndexCount)
{
    // The batch starts as a read of the blend settings does: draw buffer 0 takes the default
    // setting again (through the state tracker: nothing reaches GL when it holds it already).
    // The copy of the settings is needed only to put them back after a layered material.
    SetBlendingByIndex(0, ClassDefaultBlending());
    if (FSkipNextDraw) {
        // What the caller set up for this draw goes with it.
        FSkipNextDraw = false;
        FCurrentCache = nullptr;
        FCurrentLayeredMaterial = nullptr;
        UnsetInstances();
        return;
    }
    if (!ClassType().Valid())
        return;
    // The batch draws with whatever program is current: a default program the last draw
    // asked for becomes current now.
    ShaderProgramClass->ActivatePendingDefault();
    TDrawBatch batch(
        *this, ACommands,
        {AKind, AVertices, AIndices, &AVertexDeclaration, AVertexSize, AVertexCount, AIndexSize, AIndexCount});
    batch.Run();
}

TDrawBatch::TDrawBatch(TZorvaneContext& AContext, IDrawCommands& ACommands, const TDrawBatchCall& ACall) noexcept
    : FContext(AContext), FCommands(ACommands), FCall(ACall), FCache(AContext.FCurrentCache),
      FLayered(AContext.FCurrentLayeredMaterial), FStaticBinds(FCache)
{
}

TDrawBatch::~TDrawBatch()
{
    if (FHoldsContextPlan)
        FContext.FDrawPlanInUse = false;
}

void TDrawBatch::Run()
{
    Plan();
    const TDrawPlan& plan = *FPlan;
    if (!plan.Draws) {
        // Nothing to draw; the layers and instances set for this draw must not pass on to the
        // next.
        FContext.FCurrentLayeredMaterial = nullptr;
        FContext.UnsetInstances();
        return;
    }
    try {
        const fmx::TOnFailure cleanUp([this] { CleanUpAfterFailure(); });
        if (!plan.Failure.empty())
            throw fmx::Exception(plan.Failure);
        FeedVertices();
        DrawPasses();
        Finish();
    } catch (const fmx::Exception& failure) {
        throw fmx::Exception(std::string(SBatchFailed) + failure.Message());
    }
}

void TDrawBatch::Plan()
{
    if (FLayered)
        FSavedBlendings = FContext.FBlendingBuffers;
    TDrawBatchInput input;
    input.Kind = static_cast<std::uint8_t>(FCall.Kind);
    input.HasVertices = FCall.Vertices != nullptr;
    input.Declaration = FCall.Declaration;
    input.VertexSize = FCall.VertexSize;
    input.VertexCount = FCall.VertexCount;
    input.IndexSize = FCall.IndexSize;
    input.IndexCount = FCall.IndexCount;
    input.Cache = CacheStateOf(FCache);
    input.Layers = FLayered ? FLayered->GetMaterialsCount() : -1;
    input.Instances = FContext.FInstanceCount;
    input.AlphaBlendOn = FContext.IsStateActive(fmx::TContextState::csAlphaBlendOn);
    input.DepthTestOn = FContext.IsStateActive(fmx::TContextState::csZTestOn);
    // The context's plan is reused from draw to draw (its lists keep their room); a batch
    // started while one runs plans into one of its own.
    FHoldsContextPlan = !FContext.FDrawPlanInUse;
    FContext.FDrawPlanInUse = true;
    FPlan = FHoldsContextPlan ? &FContext.FDrawPlan : &FOwnPlan;
    PlanDrawBatch(input, *FPlan);
    FInstances = FPlan->Instances;
}

void TDrawBatch::FeedVertices()
{
    const TDrawPlan& plan = *FPlan;
    // Arrays an earlier batch of the scene left on that this one does not feed go off.
    FCommands.KeepAttributes(plan.Attributes);
    if (plan.Inflate == TInflatedComponent::Vertex)
        FInflated = FCache->Decompress(TMeshBufferComponent::Vertex);
    else if (plan.Inflate == TInflatedComponent::All)
        FInflated = FCache->Decompress(TMeshBufferComponent::All);
    const auto* client = static_cast<const std::uint8_t*>(FCall.Vertices);
    for (const TVertexStep& step : plan.VertexSteps) {
        switch (step.Kind) {
        case TVertexStepKind::UnbindArrayBuffer: FCommands.UnbindArrayBuffer(); break;
        case TVertexStepKind::UnbindElementBuffer: FCommands.UnbindElementBuffer(); break;
        case TVertexStepKind::BindPositions: BindPositions(); break;
        case TVertexStepKind::BindStaticVertices:
            FStaticBinds.BindVertices();
            FStaticVerticesBound = true;
            break;
        case TVertexStepKind::Feed: {
            const std::uint8_t* base = nullptr;
            if (step.Feed.Base == TAttributeBase::Client)
                base = client;
            else if (step.Feed.Base == TAttributeBase::Inflated)
                base = static_cast<const std::uint8_t*>(FInflated->Memory());
            // Without a base the offset addresses the bound array buffer.
            const void* data = base ? static_cast<const void*>(base + step.Feed.Offset)
                                    : reinterpret_cast<const void*>(static_cast<std::uintptr_t>(step.Feed.Offset));
            FCommands.FeedAttribute(step.Feed, data);
            break;
        }
        }
    }
    if (plan.SetLineWidth)
        FCommands.SetLineWidth(plan.LineWidth);
}

void TDrawBatch::BindPositions()
{
    FPositionBuffer = FCache->GetComponent(TMeshBufferComponent::Vertex);
    if (!FPositionBuffer)
        throw fmx::Exception(SPositionBufferMissing);
    if (FPositionBuffer->Bind() < 1)
        throw fmx::Exception(SPositionBufferEmpty);
}

void TDrawBatch::DrawPasses()
{
    FLayeredSetUp = FPlan->Restore.Blendings;
    for (const TDrawPass& pass : FPlan->Passes)
        DrawPass(pass);
}

void TDrawBatch::DrawPass(const TDrawPass& APass)
{
    if (APass.AlphaBlendOff)
        FContext.SetContextState(fmx::TContextState::csAlphaBlendOff);
    if (APass.AlphaBlendOn)
        FContext.SetContextState(fmx::TContextState::csAlphaBlendOn);
    if (APass.DepthTestOff) {
        FDepthSwitchedOff = true;
        FContext.SetContextState(fmx::TContextState::csZTestOff);
    }
    switch (APass.Blendings) {
    case TPassBlendings::Keep: break;
    case TPassBlendings::Zero: FContext.SetBlendings(ZeroBlendSettings()); break;
    case TPassBlendings::Layers: FContext.SetBlendings(LayerBlendings()); break;
    }
    fmx::TMaterial* layerMaterial = nullptr;
    if (APass.Layer >= 0) {
        IZorvaneLayeredMaterialItem* item = FLayered->GetMaterialItem(&FContext, APass.Layer);
        if (!item || !item->Material())
            return;
        layerMaterial = fmx::TMaterialSource::ValidMaterial(item->Material());
        FContext.ApplyMaterial(layerMaterial);
    }
    const fmx::TFinally reset([&] { FContext.ResetMaterial(layerMaterial); });
    if (FPlan->StaticIndices)
        DrawStaticIndices();
    else
        Draw(FPlan->IndexCount, FCall.Indices);
}

void TDrawBatch::DrawStaticIndices()
{
    const std::intptr_t size = FStaticBinds.BindIndices();
    const fmx::TFinally unbind([this] { FStaticBinds.UnbindIndices(); });
    const std::int32_t indexSize = FPlan->IndexSize;
    if (size > 0)
        Draw(indexSize > 0 ? static_cast<std::int32_t>(size / indexSize) : 0, nullptr);
}

void TDrawBatch::Draw(std::int32_t AIndexCount, const void* AIndices)
{
    const TDrawPlan& plan = *FPlan;
    const std::int64_t copies = FInstances > 0 ? FInstances : 1;
    DrawCallCount.fetch_add(1);
    DrawVertexCount.fetch_add(static_cast<std::int64_t>(FCall.VertexCount) * copies);
    DrawIndexCount.fetch_add(static_cast<std::int64_t>(AIndexCount) * copies);
    DrawInstanceCount.fetch_add(copies);
    const TDrawCallKind call = DrawCallFor(plan.IndexSize, AIndexCount, FInstances > 0);
    // Client arrays are read by the driver during the draw: the records fed from the caller's
    // vertices and the caller's indices.
    for (const TVertexStep& step : plan.VertexSteps)
        if (step.Kind == TVertexStepKind::Feed && step.Feed.Base == TAttributeBase::Client) {
            DriverReads(FCall.Vertices, static_cast<std::size_t>(std::max(FCall.VertexSize, 0)) *
                                            static_cast<std::size_t>(std::max(FCall.VertexCount, 0)));
            break;
        }
    if (call != TDrawCallKind::Arrays && AIndices && plan.IndexSize > 0)
        DriverReads(AIndices,
                    static_cast<std::size_t>(plan.IndexSize) * static_cast<std::size_t>(std::max(AIndexCount, 0)));
    if (FInstances > 0) {
        DrawInstanced(call, AIndexCount, AIndices);
        return;
    }
    switch (call) {
    case TDrawCallKind::Arrays: FCommands.DrawArrays(plan.Kind, FCall.VertexCount); return;
    case TDrawCallKind::Elements: FCommands.DrawElements(plan.Kind, AIndexCount, plan.IndexSize, AIndices, 0); return;
    case TDrawCallKind::Invalid: break;
    }
    throw fmx::Exception(std::string(InvalidIndexSize(false)));
}

void TDrawBatch::DrawInstanced(TDrawCallKind ACall, std::int32_t AIndexCount, const void* AIndices)
{
    if (FInstances == 1) {
        const fmx::TFinally consume([&] {
            FInstances = 0;
            FContext.UnsetInstances();
        });
        FCommands.SetInstanceMatrix(FContext.FInstanceMatrix.data());
        if (ACall == TDrawCallKind::Invalid)
            throw fmx::Exception(std::string(InvalidIndexSize(true)));
        FCommands.DrawElements(FPlan->Kind, AIndexCount, FPlan->IndexSize, AIndices, 0);
        return;
    }
    if (!FContext.FInstanceVAO)
        FContext.CreateInstanceBuffer();
    TBufferObject& buffer = *FContext.FInstanceVAO;
    buffer.Bind();
    // The instances are drawn once, whether the draw succeeds or not.
    const fmx::TFinally consume([&] {
        buffer.Unbind();
        FInstances = 0;
        FContext.UnsetInstances();
    });
    FCommands.FeedInstanceMatrices();
    if (ACall == TDrawCallKind::Invalid)
        throw fmx::Exception(std::string(InvalidIndexSize(true)));
    FCommands.DrawElements(FPlan->Kind, AIndexCount, FPlan->IndexSize, AIndices, FInstances);
}

void TDrawBatch::Finish()
{
    RestoreLayered();
    if (FPlan->ResetLineWidth)
        FCommands.SetLineWidth(1.0f);
    // Inside a scene the arrays stay on for the next batch, which switches off only those it
    // does not feed; the end of the scene switches them off at the latest.
    FCommands.EndBatch(FContext.ProcessSceneCount() > 0);
    if (FCache) {
        FInflated.reset();
        if (FStaticVerticesBound) {
            FStaticVerticesBound = false;
            FStaticBinds.UnbindVertices();
            CheckUnbound();
        }
        if (FPositionBuffer) {
            std::exchange(FPositionBuffer, nullptr)->Unbind();
            CheckUnbound();
        }
        FContext.FCurrentCache = nullptr;
    }
    // Instances a batch did not draw (a mesh without indices) do not pass on either.
    FContext.UnsetInstances();
}

void TDrawBatch::RestoreLayered()
{
    if (!FLayeredSetUp)
        return;
    FLayeredSetUp = false;
    const TDrawRestore& restore = FPlan->Restore;
    if (restore.AlphaBlendOff)
        FContext.SetContextState(fmx::TContextState::csAlphaBlendOff);
    if (restore.Blendings)
        FContext.SetBlendings(FSavedBlendings);
    if (FDepthSwitchedOff && restore.DepthTestOn)
        FContext.SetContextState(fmx::TContextState::csZTestOn);
    FContext.FCurrentLayeredMaterial = nullptr;
}

void TDrawBatch::CheckUnbound()
{
    std::intptr_t error = 0;
    if (FContext.HasAnyErrors(error))
        RaiseContextError(&FContext, fmx::SContextFailed, fmx::Format(SUnbindFailed, static_cast<std::int64_t>(error)));
}

// A failed batch leaves nothing behind for the next draw: no bound buffers, no enabled arrays,
// no layered state, no instances and no cache that another mesh would draw with.
void TDrawBatch::CleanUpAfterFailure()
{
    try {
        RestoreLayered();
        FCommands.EndBatch(false);
        if (FStaticVerticesBound)
            FStaticBinds.UnbindVertices();
        if (FPositionBuffer)
            FPositionBuffer->Unbind();
    } catch (const std::exception& error) {
        fmx::Log::d("TZorvaneContextOpenGLES.DoDrawPrimitivesBatch: cleaning up raised: %s", error.what());
    }
    FContext.FCurrentLayeredMaterial = nullptr;
    FContext.FCurrentCache = nullptr;
    FContext.UnsetInstances();
}

} // namespace zorvane
