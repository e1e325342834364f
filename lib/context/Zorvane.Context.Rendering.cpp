#include "Zorvane.Context.Rendering.h"

#include "Fmx.Log.h"
#include "Fmx.ScopeGuard.h"
#include "Zorvane.Context.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace zorvane {

namespace {

constexpr std::string_view SCannotBeginScene = "Cannot begin with rendering scene: %s";
constexpr std::string_view SFailedToEndScene = "Failed to end rendering scene: %s";

// The clear values a pass hands to its controller (unused by the controller base).
constexpr fmx::TAlphaColor PassFillColor = 0xFF0000FFu;

// The passes begun and not ended yet on this thread (passes run on the main thread), innermost
// last.
thread_local std::vector<TRenderPass*> BegunPasses;

} // namespace

// ---- TZorvaneFogSettings ------------------------------------------------------------------

TZorvaneFogSettings TZorvaneFogSettings::Create(bool AEnabled, std::uint8_t AMode, float ADensity, float AFogStart,
                                                float AFogEnd)
{
    TZorvaneFogSettings result;
    result.Enabled = AEnabled;
    result.Mode = AMode;
    result.Density = ADensity;
    result.FogStart = AFogStart;
    result.FogEnd = AFogEnd;
    result.Color = fmx::TAlphaColorF(0.0f, 0.0f, 0.0f, 1.0f);
    return result;
}

// ---- TRenderContext -----------------------------------------------------------------------

TRenderContext TRenderContext::Create(fmx::TContext3D* /*AContext*/, fmx::TFmxObject* AViewport,
                                      TRenderListProc ADefaultProc, TRenderListProc AListProc)
{
    TRenderContext result;
    result.Viewport = AViewport;
    result.DefaultRenderingProc = std::move(ADefaultProc);
    result.ListRenderingProc = std::move(AListProc);
    return result;
}

// ---- TRenderPass --------------------------------------------------------------------------

TRenderPass::TRenderPass(fmx::TContext3D* AContext, IZorvaneRenderPassController* AController)
    : FContext(AContext), FEngineContext(dynamic_cast<TZorvaneContext*>(AContext)), FController(AController)
{
}

TRenderPass::~TRenderPass()
{
    // Freed inside its scene with the context it ran on (a handler freed the viewport): the
    // controller, which ends its passes before it goes itself, is still there.
    AbandonScene();
}

void TRenderPass::EndScenesOf(const IZorvaneRenderPassController* AController) noexcept
{
    std::vector<TRenderPass*> passes;
    for (TRenderPass* pass : BegunPasses)
        if (pass->FController == AController)
            passes.push_back(pass);
    for (auto pass = passes.rbegin(); pass != passes.rend(); ++pass) {
        try {
            (*pass)->EndScene();
        } catch (const std::exception& error) {
            fmx::Log::d("TRenderPass: ending the pass of a controller that goes raised: %s", error.what());
        }
    }
}

bool TRenderPass::Enabled() const
{
    return FController && FController->Enabled();
}

void TRenderPass::SetEnabled(bool AValue)
{
    if (FController)
        FController->SetEnabled(AValue);
}

bool TRenderPass::IsPrimitivesKindSupported(std::uint8_t AKind) const
{
    return !FController || FController->IsPrimitivesKindSupported(AKind);
}

std::int32_t TRenderPass::GetIterations() const
{
    return FController ? FController->Iterations() : 0;
}

fmx::TMaterialSource* TRenderPass::GetControllerShader() const
{
    return FController ? FController->Shader() : nullptr;
}

bool TRenderPass::BeginScene()
{
    if (!FContext)
        RaiseContextError(nullptr, SCannotBeginScene, ClassName());
    TZorvaneContext* context = FEngineContext;
    if (!context || !Enabled())
        return false;

    FController->IncFrameCount();
    if (FController->RenderingSkipped()) {
        FController->ResetSkippedRendering();
        return false;
    }

    context->GetContextSize(FOldViewport);
    FController->BeginRenderPassRendering(context, PassFillColor, 1.0f, 0);
    // From here on a failure must not leave the controller's scene open or the context at
    // the pass's size: the frame would go on rendering into the pass.
    bool sized = false;
    {
        const fmx::TOnFailure undo([&] { UndoBegin(true, sized); });
        const fmx::TPoint size = FController->ComputeRenderingSize(context, context->Width(), context->Height());
        context->SetContextSize(0, 0, size.X, size.Y);
        sized = true;
        if (TZorvaneContext::HasAnyErrors())
            RaiseContextError(context, SCannotBeginScene, ClassName());
    }
    context->BeginRenderPass(this);
    FBegun = true;
    BegunPasses.push_back(this);
    return true;
}

void TRenderPass::UndoBegin(bool AControllerBegun, bool AContextSizeChanged)
{
    TZorvaneContext* context = FEngineContext;
    try {
        if (AControllerBegun)
            FController->EndRenderPassRendering(context);
    } catch (const std::exception& error) {
        fmx::Log::d("TRenderPass: ending the pass after a failed start raised: %s", error.what());
    }
    try {
        if (AContextSizeChanged)
            context->SetContextSize(FOldViewport);
    } catch (const std::exception& error) {
        fmx::Log::d("TRenderPass: restoring the viewport after a failed start raised: %s", error.what());
    }
}

void TRenderPass::AbandonScene() noexcept
{
    if (!FBegun)
        return;
    FBegun = false;
    std::erase(BegunPasses, this);
    if (FController)
        FController->AbandonRenderPassRendering();
}

void TRenderPass::EndScene()
{
    // Only what BeginScene set up is undone, whatever Enabled says now: a pass that disables
    // itself while it renders (a one-shot environment map) is still ended properly.
    if (!FBegun)
        return;
    FBegun = false;
    std::erase(BegunPasses, this);
    TZorvaneContext* context = FEngineContext;

    // A GL error found here is reported after the pass is taken down completely.
    const bool glError = TZorvaneContext::HasAnyErrors();
    std::exception_ptr failure;
    try {
        FController->EndRenderPassRendering(context);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        context->SetContextSize(FOldViewport);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    context->EndRenderPass();

    if (glError)
        RaiseContextError(context, SFailedToEndScene, ClassName());
    if (failure)
        std::rethrow_exception(failure);
}

// ---- TRenderPasses ------------------------------------------------------------------------

TRenderPasses::TRenderPasses(fmx::TContext3D* AContext) : FContext(AContext)
{
    FItems.OnValueNotify = [this](TRenderPass* const& APass, fmx::TCollectionNotification AAction) {
        if (AAction == fmx::TCollectionNotification::cnRemoved)
            PassValueNotify(APass);
    };
}

TRenderPasses::~TRenderPasses()
{
    try {
        Clear();
    } catch (const std::exception& error) {
        fmx::Log::d("TRenderPasses: releasing the passes raised: %s", error.what());
    }
    FItems.OnValueNotify = nullptr;
}

void TRenderPasses::PassValueNotify(TRenderPass* APass)
{
    if (!APass)
        return;
    // The owning context must not keep the pass in its intermediate list, its pass stack or
    // as its current pass once it is gone.
    if (auto* context = dynamic_cast<TZorvaneContext*>(FContext))
        context->ForgetRenderPass(APass);
    // A pass without id is only let go; whoever made it keeps it.
    if (!APass->Id().empty())
        delete APass;
}

bool TRenderPasses::TryGetValue(const std::string& AId, TRenderPass*& APass) const
{
    return FItems.TryGetValue(AId, APass);
}

bool TRenderPasses::ContainsKey(const std::string& AId) const
{
    return FItems.ContainsKey(AId);
}

void TRenderPasses::AddOrSetValue(const std::string& AId, TRenderPass* APass)
{
    // Storing the pass that is already there must not free it.
    if (TRenderPass* const* present = FItems.Find(AId); present && *present == APass)
        return;
    FItems.AddOrSetValue(AId, APass);
}

void TRenderPasses::Remove(const std::string& AId)
{
    FItems.Remove(AId);
}

void TRenderPasses::Clear()
{
    FItems.Clear();
}

std::vector<TRenderPass*> TRenderPasses::PassesOfType(TRenderPassType AType) const
{
    std::vector<TRenderPass*> result;
    for (const auto& item : FItems) {
        TRenderPass* pass = item.second;
        if (pass && pass->Enabled() && pass->_Type() == AType)
            result.push_back(pass);
    }
    return result;
}

std::vector<TRenderPass*> TRenderPasses::GetPreProcessingPasses() const
{
    return PassesOfType(TRenderPassType::Pre);
}

std::vector<TRenderPass*> TRenderPasses::GetPostProcessingPasses() const
{
    return PassesOfType(TRenderPassType::Post);
}

} // namespace zorvane
