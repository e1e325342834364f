#include "Zorvane.Viewport.h"

#include "Fmx.Format.h"
#include "Fmx.Forms.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.Log.h"
#include "Fmx.ScopeGuard.h"
#include "Fmx.Threads.h"
#include "Platform.Window.h"
#include "Zorvane.Context.GLES.Windows.h"
#include "Zorvane.Context.h"
#include "Zorvane.Controller.h"
#include "Zorvane.Control.h"
#include "Zorvane.Rendering.SceneNodes.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace zorvane {

namespace {

constexpr std::intptr_t DesignTag = 65534;

std::int32_t RoundToInt(double AValue)
{
    return fmx::SaturateToInt32(std::round(AValue));
}

bool IsNeverCulled(const fmx::TControl3D* ACtrl)
{
    return scenenodes::IsOfClass(ACtrl, fmx::TLight::StaticClass()) ||
           scenenodes::IsOfClass(ACtrl, fmx::TDummy::StaticClass()) ||
           scenenodes::IsOfClass(ACtrl, fmx::TCamera::StaticClass()) || scenenodes::IsSkyBox(ACtrl);
}

// Unions AB into AA, where an empty AA takes AB.
void UnionInto(fmx::TBoundingBox& AA, const fmx::TBoundingBox& AB)
{
    AA = AA.IsEmpty() ? AB : AA.Union(AB);
}

} // namespace

// ---- TRenderingDiagnostics -----------------------------------------------------------------

namespace {

// A watch's time added to its running totals and to the sums since the last average.
void AddWatchTime(const fmx::TStopwatch& AWatch, std::int64_t& ATotalMS, std::int64_t& ATotalTicks,
                  std::int64_t& AMeasureMS, std::int64_t& AMeasureTicks)
{
    const std::int64_t ms = AWatch.ElapsedMilliseconds();
    const std::int64_t ticks = AWatch.ElapsedTicks();
    ATotalMS += ms;
    ATotalTicks += ticks;
    AMeasureMS += ms;
    AMeasureTicks += ticks;
}

} // namespace

TRenderingDiagnostics TRenderingDiagnostics::Create(bool AEnabled)
{
    TRenderingDiagnostics result;
    result.Enabled = AEnabled;
    result.AverageFrameTimeClip = 30;
    result.AverageDrawCycleClip = 1000;
    return result;
}

// ---- TZorvaneRenderingHelper ---------------------------------------------------------------

bool TZorvaneRenderingHelper::Renderable(const fmx::TControl3D* ACtrl, const TZorvaneFrustum& AFrustum,
                                         fmx::TComponentState AComponentState, fmx::TBoundingBox& ASceneBounds,
                                         bool AFrustumCulling, bool ACheckVisibility)
{
    if (!ACtrl)
        return false;
    const bool designing = AComponentState.Contains(fmx::TComponentStateFlag::Designing);
    if (ACheckVisibility && !ACtrl->Visible() && !(designing && !ACtrl->Locked()))
        return false;
    if (IsNeverCulled(ACtrl))
        return true;
    fmx::TBoundingBox box;
    bool cullingCheck = true;
    if (scenenodes::EngineNodeBounds(ACtrl, box, cullingCheck)) {
        if (designing || !AFrustumCulling || !cullingCheck) {
            UnionInto(ASceneBounds, box);
            return true;
        }
    } else {
        box = ACtrl->GlobalBounds();
    }
    if (!AFrustum.IsAABBInFrustum(box))
        return false;
    UnionInto(ASceneBounds, box);
    return true;
}

void TZorvaneRenderingHelper::UpdateSceneBounds(const fmx::TControl3D* ACtrl, fmx::TComponentState AComponentState,
                                                fmx::TBoundingBox& ASceneBounds)
{
    if (!ACtrl)
        return;
    const bool designing = AComponentState.Contains(fmx::TComponentStateFlag::Designing);
    if (!ACtrl->Visible() && !(designing && !ACtrl->Locked()))
        return;
    if (IsNeverCulled(ACtrl))
        return;
    fmx::TBoundingBox box;
    bool cullingCheck = true;
    if (!scenenodes::EngineNodeBounds(ACtrl, box, cullingCheck))
        box = ACtrl->GlobalBounds();
    UnionInto(ASceneBounds, box);
}

// ---- the class -----------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvaneViewport, "Zorvane.Viewport")
{
    using V = TZorvaneViewport;
    b.Property("DesignPosition", &V::DesignPosition);
    b.Property("DesignRotationAngle", &V::DesignRotationAngle);
    // Always stored; a viewport being read takes it at its first paint (see SetRendererType).
    b.Property("RendererType", &V::RendererType, &V::SetRendererType).NoDefault();
    b.Property("ManualRendering", &V::ManualRendering, &V::SetManualRendering);
    b.Property("UseFixedFrameRate", &V::UseFixedFrameRate, &V::SetUseFixedFrameRate).Default(true);
    b.Property("FixedFrameRate", &V::FixedFrameRate, &V::SetFixedFrameRate).Default(60);
    b.Property("FrustumCulling", &V::FrustumCulling, &V::SetFrustumCulling).Default(true);
    b.Property("HighRes", &V::HighRes, &V::SetHighRes);
    b.Property("VSync", &V::VSync, &V::SetVSync);
    b.Property("NearPlane", &V::NearPlane, &V::SetNearPlane).Default(0.1f);
    b.Property("FarPlane", &V::FarPlane, &V::SetFarPlane).Default(10000.0f);
    b.Property("Fog", &V::Fog, &V::SetFog);
    b.Property("FogDensity", &V::FogDensity, &V::SetFogDensity).Default(0.001f);
    b.Property("FogStart", &V::FogStart, &V::SetFogStart).Default(100.0f);
    b.Property("FogEnd", &V::FogEnd, &V::SetFogEnd).Default(500.0f);
    b.Property("FogColorF", &V::FogColorF, &V::SetFogColorF).Default(fmx::TAlphaColorF(0, 0, 0, 0));
    b.Property("FogColor", &V::FogColor, &V::SetFogColor).Type(fmx::AlphaColorTypeInfo());
    b.Property("OpaqueSaturation", &V::OpaqueSaturation, &V::SetOpaqueSaturation);
    b.Property("TranslucentSaturation", &V::TranslucentSaturation, &V::SetTranslucentSaturation).Default(1.5f);
    b.Property("CompositeSaturation", &V::CompositeSaturation, &V::SetCompositeSaturation);
    b.Property("EmissiveBlur", &V::EmissiveBlur, &V::SetEmissiveBlur);
    b.Property("GlobalIllumDetail", &V::GlobalIllumDetail, &V::SetGlobalIllumDetail);
    b.Property("GlobalIllumSoftness", &V::GlobalIllumSoftness, &V::SetGlobalIllumSoftness).Default(1.0f);
    b.Property("ShadowStrength", &V::ShadowStrength, &V::SetShadowStrength).Default(0.4f);
    b.Property("ReflectionStrength", &V::ReflectionStrength, &V::SetReflectionStrength);
    b.Property("FXAA", &V::FXAA, &V::SetFXAA).Default(1);
    b.Property("DiagnosticsActive", &V::DiagnosticsActive, &V::SetDiagnosticsActive);
    b.Property("Camera", &V::Camera, [](V& AViewport, fmx::TCamera* AValue) { AViewport.SetCamera(AValue); });
    // Their streaming defaults (white, four samples) are not the constructor's: always stored.
    b.Property("Color", &V::Color, &V::SetColor).NoDefault().Type(fmx::AlphaColorTypeInfo());
    b.Property("Multisample", &V::Multisample, &V::SetMultisample).NoDefault();
    b.Property("UsingDesignCamera", &V::UsingDesignCamera, &V::SetUsingDesignCamera).Default(true);
    // A viewport fills its parent's client area. Its size as made depends on that parent (a
    // form's client area, else 100 x 100): always stored.
    b.Default("Align", fmx::TAlignLayout::Client);
    b.Property("Width", &V::Width, &V::SetWidth).NoDefault();
    b.Property("Height", &V::Height, &V::SetHeight).NoDefault();
}

// ---- construction --------------------------------------------------------------------------

TZorvaneViewport::TZorvaneViewport(fmx::TComponent* AOwner) : fmx::TControl(AOwner)
{
    // A failure below frees what was made while the viewport is still whole: left to the base
    // destructors, the design camera would go after this class has, and its last repaint
    // would reach a viewport that no longer exists.
    const fmx::TOnFailure undo([this] {
        TZorvaneViewport::BeforeDestruction();
        TZorvaneViewport::Teardown();
    });
    RegisterZorvaneContext();
    if (!AOwner)
        throw fmx::Exception(SOwnerComponentNotSet);
    // The form up the owner chain hands its window to the context. Without one the viewport
    // goes on: the process's GL context needs no window (EGL without a surface).
    for (fmx::TComponent* owner = AOwner; owner; owner = owner->Owner())
        if (auto* form = dynamic_cast<fmx::TForm*>(owner)) {
            TCustomContextWindows::SetWindowHandle(form->Handle());
            break;
        }
    DesignTimeMode = IsDesigning();
    FDiagnostics = TRenderingDiagnostics::Create(false);
    FMultisample = fmx::TMultisample::TwoSamples;
    FFill = 0xFF000000u;
    FFog = TZorvaneFogSettings::Create(false, 2, 0.001f, 100.0f, 500.0f);
    // The fog colour starts transparent black (FogColor 0), not the record's opaque black.
    FFog.Color = fmx::TAlphaColorF(0, 0, 0, 0);
    FSaturation = fmx::TPoint3D(0.0f, 1.5f, 0.0f);
    FSceneBounds = fmx::TBoundingBox(fmx::TPoint3D(0, 0, 0), fmx::TPoint3D(128, 128, 128));
    FUsingDesignCamera = true;
    FFrustumCulling = true;
    FNearPlane = DefaultNearPlane;
    FFarPlane = DefaultFarPlane;
    // The camera controller's drags go on outside the viewport.
    SetAutoCapture(true);
    SetShowHint(true);
    SetSize(100, 100);
    FRenderContext = TRenderContext::Create(
        nullptr, this, [this](PRenderContext AContext) { RenderLists(AContext); },
        [this](PRenderContext AContext) { RenderRenderList(AContext); });
    FRenderContext.Abandoned = [this] { return FrameAbandoned(); };

    FDesignPosition = fmx::MakeObject<fmx::TPosition3D>();
    FDesignPosition->SetOnChange(fmx::TNotifyEvent(this, &TZorvaneViewport::DesignPositionChanged));
    FDesignRotationAngle = fmx::MakeObject<fmx::TPosition3D>();
    FDesignRotationAngle->SetOnChange(fmx::TNotifyEvent(this, &TZorvaneViewport::DesignRotationChanged));
    FDesignRotationAngle->SetOnChangeX(fmx::TNotifyEvent(this, &TZorvaneViewport::DesignRotationXChanged));
    FDesignRotationAngle->SetOnChangeY(fmx::TNotifyEvent(this, &TZorvaneViewport::DesignRotationYChanged));
    FDesignRotationAngle->SetOnChangeZ(fmx::TNotifyEvent(this, &TZorvaneViewport::DesignRotationZChanged));

    // The design camera on the controller that carries it.
    MakeDesignCamera();

    if (IsDesigning()) {
        FDesignTimer.reset(fmx::Create<fmx::TTimer>(this));
        FDesignTimer->SetStored(false);
        FDesignTimer->SetInterval(250);
        FDesignTimer->SetOnTimer(fmx::TNotifyEvent(this, &TZorvaneViewport::DesignTimerTick));
        FDesignTimer->SetEnabled(true);
    }

    FScaleChangedId = fmx::TMessageManager::DefaultManager().SubscribeToMessage<fmx::TScaleChangedMessage>(
        [this](const fmx::TObject* ASender, const fmx::TMessageBase& AMessage) { ScaleChanged(ASender, AMessage); });
    FDisplayChangeId = fmx::TMessageManager::DefaultManager().SubscribeToMessage<fmx::TDisplayChangeMessage>(
        [this](const fmx::TObject* ASender, const fmx::TMessageBase& AMessage) { WMDisplayChange(ASender, AMessage); });

    SetAlign(fmx::TAlignLayout::Client);
    SetParent(dynamic_cast<fmx::TFmxObject*>(AOwner));
    SetColor(0xFF000000u);
    FUseFixedFrameRate = true;
    FFixedInterval = std::make_unique<zorvane::TZorvaneTimer>();
    FFixedInterval->SetOnTimer(zorvane::TOnTimerEvent(this, &TZorvaneViewport::DoOnFixedInterval));
    SetFixedFrameRate(60);
    UpdateDisplayRefreshRate();
    FTimerService = fmx::TPlatformServices::TimerService();
    // The hit tests run while the forms hand on a pointer event: its modifiers tell.
    FLeftAltDown = [] { return (fmx::TFormInput::EventModifiers() & platform::wmLeftAlt) != 0; };
    Invalidate();
}

void TZorvaneViewport::AfterConstruction()
{
    fmx::TControl::AfterConstruction();
    FConstructed = true;
    LinkDesignCameraController();
}

void TZorvaneViewport::LinkDesignCameraController()
{
    if (TZorvaneSmoothCameraController* controller = GetDesignCameraController()) {
        controller->SetViewport(FUsingDesignCamera ? this : nullptr);
        controller->SetEnabled(true);
    }
}

void TZorvaneViewport::MakeDesignCamera()
{
    // Nothing is made while the viewport goes, nor for a controller on its way out (its camera
    // goes first): the next request makes both.
    if (IsFreeing() || IsDestroying() || (FDesignCameraX && FDesignCameraX->IsFreeing()))
        return;
    // A name another component of the owner took since stays that one's.
    const auto name = [](fmx::TComponent& AComponent, const char* AName) {
        if (!AComponent.Owner() || !AComponent.Owner()->FindComponent(AName))
            AComponent.SetName(AName);
    };
    if (!FDesignCameraX) {
        auto* controller = fmx::Create<TZorvaneSmoothCameraController>(this);
        FDesignCameraX = controller;
        name(*controller, "DesignCameraTarget");
        controller->SetTag(DesignTag);
        controller->SetStored(false);
        controller->SetParent(this);
        controller->Position()->SetPoint(FDesignPosition->Point());
        controller->RotationAngle()->SetPoint(FDesignRotationAngle->Point());
        controller->SetEnabled(false);
    }
    if (!FDesignCamera) {
        auto* camera = fmx::Create<fmx::TCamera>(FDesignCameraX.get());
        FDesignCamera = camera;
        name(*camera, "DesignCamera");
        camera->SetTag(DesignTag);
        camera->SetStored(false);
        camera->SetParent(FDesignCameraX.get());
        camera->SetTarget(FDesignCameraX.get());
    }
    FDesignCameraX->SetCamera(FDesignCamera.get());
    FDesignCamera->SetLocked(!FEditMode);
    FDesignCameraX->SetLocked(!FEditMode);
    // Made anew after construction: linked as AfterConstruction links the first.
    if (FConstructed)
        LinkDesignCameraController();
}

fmx::TCamera* TZorvaneViewport::GetDesignCamera()
{
    if (!FDesignCamera || !FDesignCameraX)
        MakeDesignCamera();
    return FDesignCamera.get();
}

TZorvaneSmoothCameraController* TZorvaneViewport::GetDesignCameraController()
{
    if (!FDesignCamera || !FDesignCameraX)
        MakeDesignCamera();
    return FDesignCameraX.get();
}

TZorvaneViewport::~TZorvaneViewport() = default;

void TZorvaneViewport::Teardown()
{
    // The timer first: no tick may reach a viewport on its way out.
    FFixedInterval.reset();
    fmx::TMessageManager::DefaultManager().Unsubscribe<fmx::TScaleChangedMessage>(FScaleChangedId);
    fmx::TMessageManager::DefaultManager().Unsubscribe<fmx::TDisplayChangeMessage>(FDisplayChangeId);
    {
        std::lock_guard guard(FLock);
        FRenderPasses.clear();
    }
    // The renderer goes while the components it embedded passes for still stand.
    FCurrentRenderer = nullptr;
    FRenderer.reset();
    FBitmap.reset();
    fmx::TControl::Teardown();
    FLights.clear();
    FRenderingList.clear();
}

void TZorvaneViewport::Notification(fmx::TComponent* AComponent, fmx::TOperation Operation)
{
    fmx::TControl::Notification(AComponent, Operation);
    // A pass that went without leaving the list (freed on its own): the camera clears itself.
    if (Operation != fmx::TOperation::opRemove)
        return;
    if (dynamic_cast<TZorvaneRenderPassController*>(AComponent))
        CleanupRenderPasses(AComponent);
}

// ---- renderer ------------------------------------------------------------------------------

void TZorvaneViewport::SetRendererType(TRendererType AValue)
{
    FRendererType = AValue;
    // Making a renderer makes GPU objects, which reading a form must not: a viewport being read
    // keeps the type, and its first paint (or resize) makes the renderer, anew when it had one.
    if (IsLoading()) {
        FRendererTypePending = FRenderer != nullptr;
        return;
    }
    RecreateRenderer();
}

void TZorvaneViewport::RecreateRenderer()
{
    // Nothing may reach the old renderer once it is freed, also when making the new one fails.
    FRendererTypePending = false;
    std::unique_ptr<TRenderer> old = std::move(FRenderer);
    ForgetRenderer(old.get());
    old.reset();
    const std::string id =
        fmx::Format("Viewport@%d", static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(this)));
    switch (FRendererType) {
    case TRendererType::ForwardRenderer: FRenderer = TRenderer::Create<TForwardRenderer>(id, this, {}, {}); break;
    case TRendererType::LegacyRenderer: FRenderer = TRenderer::Create<TLegacyRenderer>(id, this, {}, {}); break;
    default: throw fmx::Exception(SUnsupportedRendererType);
    }
    FRenderer->SetColor(fmx::TAlphaColorF::Create(FFill));
    ApplyRenderSettingsToRenderer();
    ApplyLightSettingsToRenderer();
    if (auto* composite = dynamic_cast<TCompositeRenderer*>(FRenderer.get())) {
        composite->SetSaturation(FSaturation);
        composite->SetEmissiveBlur(FEmissiveBlur);
        composite->SetGlobalIllumDetail(FGlobalIllumDetail);
        composite->SetShadowStrength(FShadowStrength);
        composite->SetReflectionStrength(FReflectionStrength);
        composite->SetFXAA(FXAASteps);
    }
    SetCurrentRenderer(FRenderer.get());
}

void TZorvaneViewport::ForgetRenderer(const TRenderer* ARenderer) noexcept
{
    if (!ARenderer)
        return;
    if (FCurrentRenderer == ARenderer)
        FCurrentRenderer = nullptr;
    if (FRenderer && FRenderer->AttachedRenderer() == ARenderer)
        FRenderer->SetAttachedRenderer(nullptr);
}

TRenderer* TZorvaneViewport::CurrentRenderer()
{
    if (!FCurrentRenderer)
        FCurrentRenderer = FRenderer.get();
    return FCurrentRenderer;
}

void TZorvaneViewport::SetCurrentRenderer(TRenderer* AValue)
{
    if (AValue == FCurrentRenderer)
        return;
    FCurrentRenderer = AValue;
    if (!AValue)
        return;
    if (AValue == FRenderer.get()) {
        ApplyLightSettingsToRenderer();
    } else if (FRenderer && AValue->SharedContext() && FRenderer->SharedContext() &&
               AValue->SharedContext() != FRenderer->SharedContext()) {
        AValue->SharedContext()->SetStateFromContext(*FRenderer->SharedContext());
    }
    ApplyRenderSettingsToContexts();
}

fmx::TContext3D* TZorvaneViewport::Context()
{
    TRenderer* renderer = CurrentRenderer();
    return renderer ? renderer->SharedContext() : nullptr;
}

// ---- settings ------------------------------------------------------------------------------

void TZorvaneViewport::SetColor(fmx::TAlphaColor AValue)
{
    FFill = AValue;
    if (FRenderer)
        FRenderer->SetColor(fmx::TAlphaColorF::Create(AValue));
    Invalidate();
}

void TZorvaneViewport::SetUseFixedFrameRate(bool AValue)
{
    FUseFixedFrameRate = AValue;
    if (!IsDesigning() && FFixedInterval)
        FFixedInterval->SetActive(AValue);
}

void TZorvaneViewport::SetFixedFrameRate(std::int32_t AValue)
{
    // A rate below one frame a second would divide by zero (or less) in the step.
    FFixedFrameRate = std::max(AValue, 1);
    UpdateFrameRateStep();
}

void TZorvaneViewport::SetVSync(bool AValue)
{
    FVSync = AValue;
    UpdateFrameRateStep();
}

void TZorvaneViewport::UpdateFrameRateStep()
{
    std::int32_t rate = FFixedFrameRate;
    if (!IsDesigning() && FVSync)
        rate = std::min(FDiagnostics.DisplayRefreshRate, FFixedFrameRate);
    FFrameRateStep = rate > 0 ? 1000 / rate : 1000 / FFixedFrameRate;
    if (FFixedInterval)
        FFixedInterval->SetInterval(FFrameRateStep);
}

void TZorvaneViewport::UpdateDisplayRefreshRate()
{
    FDiagnostics.DisplayRefreshRate = platform::DisplayRefreshRate();
}

void TZorvaneViewport::WMDisplayChange(const fmx::TObject*, const fmx::TMessageBase& AMessage)
{
    // Every form's window hears of the change: the viewport takes its own form's word.
    const auto* message = dynamic_cast<const fmx::TDisplayChangeMessage*>(&AMessage);
    fmx::IScene* scene = Scene();
    if (!message || (scene && message->Form() != scene->GetObject()))
        return;
    UpdateDisplayRefreshRate();
    // With VSync the step depends on the rate: a step kept from the old mode would pace
    // frames for a display that is gone.
    UpdateFrameRateStep();
}

void TZorvaneViewport::DesignTimerTick(fmx::TObject*)
{
    if (Visible() && ParentedVisible())
        Repaint();
}

void TZorvaneViewport::SetHighRes(bool AValue)
{
    FHighRes = AValue;
    Resize();
}

float TZorvaneViewport::ViewportScale() const
{
    if (FHighRes)
        if (fmx::IScene* scene = Scene())
            return scene->GetSceneScale();
    return 1.0f;
}

bool TZorvaneViewport::Smooth()
{
    auto* context = dynamic_cast<TZorvaneContext*>(Context());
    return context && !context->SmoothTargets().IsEmpty() && context->GetBlendingByIndex(0).Enabled;
}

void TZorvaneViewport::SetSmooth(bool)
{
    // The context knows no "no smoothing" setting to go back to: any value asks for all.
    if (auto* context = dynamic_cast<TZorvaneContext*>(Context()))
        context->SetSmoothMode(TSmoothSetting::Create());
}

void TZorvaneViewport::EndUpdateWithoutInvalidate()
{
    FEndingWithoutInvalidate = true;
    const fmx::TFinally ended([this] { FEndingWithoutInvalidate = false; });
    EndUpdate();
}

void TZorvaneViewport::DoEndUpdate()
{
    fmx::TControl::DoEndUpdate();
    if (FEndingWithoutInvalidate)
        return;
    scenenodes::UpdateCamera(FCamera);
    Invalidate();
}

void TZorvaneViewport::ScaleChanged(const fmx::TObject*, const fmx::TMessageBase& AMessage)
{
    const auto* message = dynamic_cast<const fmx::TScaleChangedMessage*>(&AMessage);
    fmx::IScene* scene = Scene();
    if (message && scene && message->Form() == scene->GetObject())
        Resize();
}

void TZorvaneViewport::SetNearPlane(float AValue)
{
    FNearPlane = AValue;
    ApplyRenderSettingsToContexts();
}

void TZorvaneViewport::SetFarPlane(float AValue)
{
    FFarPlane = AValue;
    ApplyRenderSettingsToContexts();
}

void TZorvaneViewport::SetFog(bool AValue)
{
    FFog.Enabled = AValue;
    ApplyRenderSettingsToContexts();
}

void TZorvaneViewport::SetFogMode(std::uint8_t AValue)
{
    FFog.Mode = AValue;
    ApplyRenderSettingsToContexts();
}

void TZorvaneViewport::SetFogDensity(float AValue)
{
    FFog.Density = AValue;
    ApplyRenderSettingsToContexts();
}

void TZorvaneViewport::SetFogStart(float AValue)
{
    FFog.FogStart = AValue;
    ApplyRenderSettingsToContexts();
}

void TZorvaneViewport::SetFogEnd(float AValue)
{
    FFog.FogEnd = AValue;
    ApplyRenderSettingsToContexts();
}

fmx::TAlphaColor TZorvaneViewport::FogColor() const
{
    return FFog.Color.ToAlphaColor();
}

void TZorvaneViewport::SetFogColor(fmx::TAlphaColor AValue)
{
    SetFogColorF(fmx::TAlphaColorF::Create(AValue));
}

void TZorvaneViewport::SetFogColorF(const fmx::TAlphaColorF& AValue)
{
    FFog.Color = AValue;
    ApplyRenderSettingsToContexts();
}

void TZorvaneViewport::SetSaturation(const fmx::TPoint3D& AValue)
{
    FSaturation = AValue;
    if (auto* composite = dynamic_cast<TCompositeRenderer*>(FRenderer.get()))
        composite->SetSaturation(FSaturation);
}

float TZorvaneViewport::SaturationByIndex(std::int32_t AIndex) const
{
    switch (AIndex) {
    case 0: return FSaturation.X;
    case 1: return FSaturation.Y;
    default: return FSaturation.Z;
    }
}

void TZorvaneViewport::SetSaturationByIndex(std::int32_t AIndex, float AValue)
{
    fmx::TPoint3D saturation = FSaturation;
    (AIndex == 0 ? saturation.X : AIndex == 1 ? saturation.Y : saturation.Z) = AValue;
    SetSaturation(saturation);
}

void TZorvaneViewport::SetEmissiveBlur(std::int32_t AValue)
{
    FEmissiveBlur = std::clamp(AValue, 0, 15);
    if (auto* composite = dynamic_cast<TCompositeRenderer*>(FRenderer.get()))
        composite->SetEmissiveBlur(FEmissiveBlur);
}

void TZorvaneViewport::SetGlobalIllumDetail(std::int32_t AValue)
{
    FGlobalIllumDetail = AValue;
    if (auto* composite = dynamic_cast<TCompositeRenderer*>(FRenderer.get()))
        composite->SetGlobalIllumDetail(FGlobalIllumDetail);
}

void TZorvaneViewport::SetGlobalIllumSoftness(float AValue)
{
    FGlobalIllumSoftness = std::clamp(AValue, 0.0f, 5.0f);
    if (auto* composite = dynamic_cast<TCompositeRenderer*>(FRenderer.get()))
        composite->SetGlobalIllumSoftness(FGlobalIllumSoftness);
}

void TZorvaneViewport::SetShadowStrength(float AValue)
{
    FShadowStrength = std::clamp(AValue, 0.0f, 10.0f);
    if (auto* composite = dynamic_cast<TCompositeRenderer*>(FRenderer.get()))
        composite->SetShadowStrength(FShadowStrength);
}

void TZorvaneViewport::SetReflectionStrength(float AValue)
{
    FReflectionStrength = std::clamp(AValue, 0.0f, 10.0f);
    if (auto* composite = dynamic_cast<TCompositeRenderer*>(FRenderer.get()))
        composite->SetReflectionStrength(FReflectionStrength);
}

void TZorvaneViewport::SetFXAA(std::int32_t AValue)
{
    FXAASteps = std::clamp(AValue, 0, 8);
    if (auto* composite = dynamic_cast<TCompositeRenderer*>(FRenderer.get()))
        composite->SetFXAA(FXAASteps);
}

double TZorvaneViewport::FPS() const
{
    if (!FRenderer || !FRenderer->SharedContext())
        return 0.0;
    if (FUseFixedFrameRate && FFixedInterval)
        return FFixedInterval->FPS();
    return FFPS;
}

// ---- edit mode and the design camera ------------------------------------------------------

void TZorvaneViewport::DesignPositionChanged(fmx::TObject*)
{
    if (TZorvaneSmoothCameraController* controller = GetDesignCameraController())
        controller->Position()->SetPoint(FDesignPosition->Point());
}

void TZorvaneViewport::DesignRotationChanged(fmx::TObject*)
{
    if (TZorvaneSmoothCameraController* controller = GetDesignCameraController()) {
        controller->ResetRotationAngle();
        controller->RotationAngle()->SetPoint(FDesignRotationAngle->Point());
    }
}

void TZorvaneViewport::DesignRotationXChanged(fmx::TObject*)
{
    if (TZorvaneSmoothCameraController* controller = GetDesignCameraController())
        controller->RotationAngle()->SetX(FDesignRotationAngle->X());
}

void TZorvaneViewport::DesignRotationYChanged(fmx::TObject*)
{
    if (TZorvaneSmoothCameraController* controller = GetDesignCameraController())
        controller->RotationAngle()->SetY(FDesignRotationAngle->Y());
}

void TZorvaneViewport::DesignRotationZChanged(fmx::TObject*)
{
    if (TZorvaneSmoothCameraController* controller = GetDesignCameraController())
        controller->RotationAngle()->SetZ(FDesignRotationAngle->Z());
}

void TZorvaneViewport::SwapEditModeSettings(bool AEntering)
{
    if (AEntering) {
        FStoredUsingDesignCamera = FUsingDesignCamera;
        FStoredFrustumCulling = FFrustumCulling;
        SetUsingDesignCamera(true);
        FFrustumCulling = false;
    } else {
        SetUsingDesignCamera(FStoredUsingDesignCamera);
        FFrustumCulling = FStoredFrustumCulling;
    }
}

void TZorvaneViewport::SetEditMode(bool AValue)
{
    if (AValue != FEditMode)
        SwapEditModeSettings(AValue);
    FEditMode = AValue;
    // Made anew where a program freed them, the pair is locked as edit mode says.
    if (GetDesignCamera() && FDesignCameraX) {
        FDesignCamera->SetLocked(!FEditMode);
        FDesignCameraX->SetLocked(!FEditMode);
    }
    LinkDesignCameraController();
    Invalidate();
}

void TZorvaneViewport::ToggleEditMode()
{
    SetEditMode(!FEditMode);
    Invalidate();
}

void TZorvaneViewport::ResetDesignCamera()
{
    if (!FEditMode)
        return;
    {
        BeginUpdate();
        const fmx::TFinally endUpdate([this] { EndUpdate(); });
        if (GetDesignCamera() && FDesignCameraX) {
            FDesignCameraX->SetAbsolutePosition(fmx::TPoint3D(0, 0, 0));
            FDesignCameraX->ResetRotationAngle();
            FDesignCamera->ResetRotationAngle();
            FDesignCamera->Position()->SetPoint(fmx::TPoint3D(0, -5, -20));
        }
    }
    Invalidate();
}

// ---- cameras -------------------------------------------------------------------------------

fmx::TCamera* TZorvaneViewport::CurrentCamera()
{
    if (!FCamera || FUsingDesignCamera || IsDesigning())
        return GetDesignCamera();
    return FCamera;
}

void TZorvaneViewport::SetCamera(fmx::TCamera* AValue)
{
    if (AValue == FCamera)
        return;
    FCamera = AValue != nullptr && AValue == FDesignCamera.get() ? nullptr : AValue;
    if (FRenderer && FRenderer->SharedContext() && !FUsingDesignCamera && !IsDesigning())
        RequestRender();
}

void TZorvaneViewport::SetUsingDesignCamera(bool AValue)
{
    if (AValue == FUsingDesignCamera)
        return;
    FUsingDesignCamera = AValue;
    if (TZorvaneSmoothCameraController* controller = GetDesignCameraController()) {
        controller->SetViewport(AValue ? this : nullptr);
        controller->SetEnabled(AValue);
    }
    if (FRenderer && FRenderer->SharedContext())
        RequestRender();
}

// ---- settings into contexts ----------------------------------------------------------------

void TZorvaneViewport::ApplyRenderSettings(fmx::TContext3D* AContext)
{
    auto* context = dynamic_cast<TZorvaneContext*>(AContext);
    if (!context)
        return;
    context->SetNearPlane(FNearPlane);
    context->SetFarPlane(FFarPlane);
    context->SetFog(FFog);
}

void TZorvaneViewport::ApplyRenderSettingsToContexts()
{
    fmx::TContext3D* current = Context();
    ApplyRenderSettings(current);
    if (FRenderer && FRenderer->SharedContext() != current)
        ApplyRenderSettings(FRenderer->SharedContext());
}

void TZorvaneViewport::ApplyRenderSettingsToRenderer()
{
    if (FRenderer)
        ApplyRenderSettings(FRenderer->SharedContext());
}

void TZorvaneViewport::ApplyLightSettings(fmx::TContext3D* AContext)
{
    auto* context = dynamic_cast<TZorvaneContext*>(AContext);
    if (!context)
        return;
    context->ClearLights();
    for (fmx::TLight* light : FLights) {
        TZorvaneShaderLight record;
        if (scenenodes::EngineShaderLight(light, record))
            context->AddLight(record);
        else
            context->AddLight(light->LightDescription());
    }
}

void TZorvaneViewport::ApplyLightSettingsToRenderer()
{
    if (FRenderer)
        ApplyLightSettings(FRenderer->SharedContext());
}

// ---- children and lights -------------------------------------------------------------------

void TZorvaneViewport::DoAddObject(fmx::TFmxObject* AObject)
{
    fmx::TControl::DoAddObject(AObject);
    auto* control = dynamic_cast<fmx::TControl3D*>(AObject);
    if (!control)
        return;
    control->SetNewViewport(this);
    RebuildRenderingList();
    if (IsDesigning())
        if (auto* camera = dynamic_cast<fmx::TCamera*>(control); camera && camera->Tag() != DesignTag)
            SetCamera(camera);
}

void TZorvaneViewport::DoRemoveObject(fmx::TFmxObject* AObject)
{
    fmx::TControl::DoRemoveObject(AObject);
    auto* control = dynamic_cast<fmx::TControl3D*>(AObject);
    if (!control)
        return;
    control->SetNewViewport(nullptr);
    RebuildRenderingList();
    Invalidate();
}

void TZorvaneViewport::AddLight(fmx::TLight* ALight)
{
    FLights.push_back(ALight);
}

void TZorvaneViewport::RemoveLight(fmx::TLight* ALight)
{
    std::lock_guard guard(FLock);
    std::erase(FLights, ALight);
}

// ---- render passes -------------------------------------------------------------------------

void TZorvaneViewport::AddRenderPass(fmx::TComponent* AController)
{
    {
        std::lock_guard guard(FLock);
        if (std::find(FRenderPasses.begin(), FRenderPasses.end(), AController) == FRenderPasses.end())
            FRenderPasses.push_back(AController);
    }
    UpdateRenderPasses();
}

void TZorvaneViewport::RemoveRenderPass(fmx::TComponent* AController)
{
    std::lock_guard guard(FLock);
    std::erase(FRenderPasses, AController);
}

void TZorvaneViewport::UpdateRenderPasses()
{
    std::lock_guard guard(FLock);
    // By index: a pass's registration may link or unlink others.
    for (std::size_t i = 0; i < FRenderPasses.size(); ++i)
        if (auto* pass = dynamic_cast<TZorvaneRenderPassController*>(FRenderPasses[i]))
            pass->UpdateRenderPass();
}

void TZorvaneViewport::UpdateRenderPassesOnResize()
{
    std::lock_guard guard(FLock);
    for (std::size_t i = 0; i < FRenderPasses.size(); ++i)
        if (auto* pass = dynamic_cast<TZorvaneRenderPassController*>(FRenderPasses[i]))
            pass->UpdateOnResize();
}

void TZorvaneViewport::CleanupRenderPasses(fmx::TComponent* AController)
{
    std::lock_guard guard(FLock);
    if (!FRenderPasses.empty())
        RemoveRenderPass(AController);
}

// ---- hit testing and picking ---------------------------------------------------------------

bool TZorvaneViewport::CheckHitTest(bool AHitTest)
{
    if (FEditMode)
        return false;
    if (IsDesigning() && FLeftAltDown && FLeftAltDown())
        return false;
    return fmx::TControl::CheckHitTest(AHitTest);
}

fmx::IControl* TZorvaneViewport::FindIn3DChildren(bool AVisibleOnly,
                                                  const std::function<fmx::IControl*(fmx::TControl3D*)>& AAsk)
{
    const bool designing = IsDesigning();
    fmx::IControl* result = nullptr;
    // The drag-target search runs DragOver handlers, which may free children, the viewport or
    // a hit found before: none of them is asked or answered once gone.
    const fmx::TEventWatch self(this);
    fmx::TLifeWatch resultWatch(nullptr);
    for (const fmx::TProjection projection : {fmx::TProjection::Screen, fmx::TProjection::Camera}) {
        // A child answers only when it lies nearer than the global distance, so the nearest
        // hit wins whatever the child order.
        fmx::TControl3D::SetGlobalDistance(65535);
        fmx::TControl3D::SetGlobalProjection(projection);
        for (int i = ChildrenCount() - 1; i >= 0; --i) {
            if (i >= ChildrenCount())
                continue;
            auto* control = dynamic_cast<fmx::TControl3D*>(Child(i));
            if (!control || !(control->Visible() || (designing && !AVisibleOnly)))
                continue;
            if (fmx::IControl* hit = AAsk(control)) {
                result = hit;
                resultWatch.Watch(hit->GetObject());
            }
            if (!self.Survived())
                return nullptr;
        }
        if (result && !resultWatch.Alive())
            result = nullptr;
        if (result)
            break;
    }
    if (designing)
        if (fmx::TControl3D* model = scenenodes::ModelOf(dynamic_cast<fmx::TControl3D*>(result)))
            result = model;
    return result;
}

fmx::IControl* TZorvaneViewport::ObjectAtPoint(const fmx::TPointF& P)
{
    fmx::IControl* own = fmx::TControl::ObjectAtPoint(P);
    if (!own)
        return nullptr;
    fmx::IControl* hit = FindIn3DChildren(false, [&](fmx::TControl3D* AChild) { return AChild->ObjectAtPoint(P); });
    return hit ? hit : own;
}

fmx::IControl* TZorvaneViewport::FindTarget(const fmx::TPointF& P, const fmx::TDragObject& AData)
{
    // The 2D hit test opens the search, as for ObjectAtPoint: the viewport itself need not
    // accept the drag for its 3D children to be asked.
    if (!fmx::TControl::ObjectAtPoint(P))
        return nullptr;
    const fmx::TEventWatch self(this);
    fmx::IControl* target =
        FindIn3DChildren(true, [&](fmx::TControl3D* AChild) { return AChild->FindTarget(P, AData); });
    if (target || !self.Survived())
        return target;
    return fmx::TControl::FindTarget(P, AData);
}

fmx::TControl3D* TZorvaneViewport::RayCastIntersect(const fmx::TPointF& P)
{
    // Closed bounds: the right and bottom edges are points of the viewport too.
    if (!(P.X >= 0 && P.Y >= 0 && P.X <= Width() && P.Y <= Height()) || !Context())
        return nullptr;
    std::lock_guard guard(FLock);
    if (!FHasFrustum)
        return nullptr;
    const fmx::TBoundingBox frustumBox = FFrustum.ToBoundingBox();
    const fmx::TPointF screen = LocalToScreen(P);
    const bool designing = IsDesigning();
    for (fmx::TControl3D* entry : FRenderingList) {
        if (!(entry->Visible() || (designing && !entry->Locked())) || !entry->HitTest())
            continue;
        if (!entry->OnMouseDown() && !entry->OnMouseUp() && !entry->OnMouseMove())
            continue;
        if (!IsNeverCulled(entry)) {
            fmx::TBoundingBox box;
            bool cullingCheck = true;
            if (!scenenodes::EngineNodeBounds(entry, box, cullingCheck))
                box = entry->GlobalBounds();
            if (!frustumBox.IntersectsWith(box))
                continue;
        }
        // Each entry is picked afresh: a near hit found before (by ObjectAtPoint, say) must
        // not hide it.
        fmx::TControl3D::SetGlobalDistance(65535);
        fmx::TControl3D::SetGlobalProjection(entry->Projection());
        fmx::TPoint3D rayPos, rayDir, hit;
        if (!ControlFindAtPoint(entry, screen, rayPos, rayDir, hit))
            continue;
        entry->OnMouseMove()(entry, fmx::TShiftState(), P.X, P.Y, rayPos, rayDir);
        return entry;
    }
    return nullptr;
}

// ---- conversions and screenshots -----------------------------------------------------------

fmx::TCamera* TZorvaneViewport::ConversionCamera()
{
    return FUsingDesignCamera ? GetDesignCamera() : FCamera.Get();
}

fmx::TPoint3D TZorvaneViewport::ScreenToWorld(const fmx::TPointF& APoint2D)
{
    fmx::TCamera* camera = ConversionCamera();
    auto* context = dynamic_cast<TZorvaneContext*>(Context());
    // Any finite point converts, also one outside the view (a drag that leaves it goes on).
    if (!camera || !context || !std::isfinite(APoint2D.X) || !std::isfinite(APoint2D.Y))
        return {};
    const float scale = ViewportScale();
    const fmx::TPoint3D world =
        context->ScreenToWorld(fmx::TPointF(APoint2D.X * scale, APoint2D.Y * scale), camera->Projection());
    return std::isfinite(world.X) && std::isfinite(world.Y) && std::isfinite(world.Z) ? world : fmx::TPoint3D();
}

fmx::TPointF TZorvaneViewport::WorldToScreen(const fmx::TPoint3D& APoint3D)
{
    fmx::TCamera* camera = ConversionCamera();
    fmx::TContext3D* context = Context();
    if (!camera || !dynamic_cast<TZorvaneContext*>(context) || !std::isfinite(APoint3D.X) ||
        !std::isfinite(APoint3D.Y) || !std::isfinite(APoint3D.Z))
        return {};
    const float scale = ViewportScale();
    const fmx::TPointF pixel = context->WorldToScreen(camera->Projection(), APoint3D);
    const fmx::TPointF local(pixel.X / scale, pixel.Y / scale);
    return std::isfinite(local.X) && std::isfinite(local.Y) ? local : fmx::TPointF();
}

void TZorvaneViewport::PublishScreenshotExtent()
{
    std::lock_guard guard(FLock);
    fmx::IScene* scene = Scene();
    FScreenshotScale = scene ? scene->GetSceneScale() : 1.0f;
    FScreenshotWidth = Width();
    FScreenshotHeight = Height();
}

std::unique_ptr<fmx::TBitmap> TZorvaneViewport::MakeScreenshot()
{
    std::lock_guard guard(FLock);
    // The main thread sets the bounds and the scale, and reads them as they are. Another thread
    // reads what the main thread published under this lock beside the frame bitmap it draws.
    if (fmx::TThread::IsMainThread())
        PublishScreenshotExtent();
    const float scale = FScreenshotScale;
    const double width = double(FScreenshotWidth) * scale;
    const double height = double(FScreenshotHeight) * scale;
    // Centred into the square of the largest bitmap: only the size matters here, shrunk
    // (never grown) to fit.
    double fit = 1.0;
    if (width > FMaxBitmapSize)
        fit = std::min(fit, FMaxBitmapSize / width);
    if (height > FMaxBitmapSize)
        fit = std::min(fit, FMaxBitmapSize / height);
    const auto side = [&](double AExtent) {
        return std::clamp(RoundToInt(AExtent * fit), std::int32_t(0), std::max(FMaxBitmapSize, std::int32_t(0)));
    };
    auto screenshot = std::make_unique<fmx::TBitmap>(side(width), side(height));
    screenshot->SetBitmapScale(scale);
    screenshot->Clear(0);
    fmx::TCanvas& canvas = screenshot->Canvas();
    if (!canvas.BeginScene())
        return screenshot;
    // The whole frame into the whole screenshot, so that a shrunk screenshot is the frame
    // scaled down, not a crop of it.
    const fmx::TFinally end([&] { canvas.EndScene(); });
    if (FBitmap && !FBitmap->IsEmpty())
        canvas.DrawBitmap(*FBitmap, fmx::TRectF(0, 0, float(FBitmap->Width()), float(FBitmap->Height())),
                          fmx::TRectF(0, 0, float(screenshot->Width()), float(screenshot->Height())), 1.0f, false);
    return screenshot;
}

// ---- resize --------------------------------------------------------------------------------

void TZorvaneViewport::Resize()
{
    // The resize handlers may free the viewport or its form. The bounds a new viewport takes on
    // its way into its parent make no renderer yet.
    if (!fmx::RunEvent(this, [this] { fmx::TControl::Resize(); }))
        return;
    if (FConstructed)
        TakeRenderingSize(true);
    else
        PublishScreenshotExtent();
}

void TZorvaneViewport::TakeRenderingSize(bool AReportIllegal)
{
    const float scale = ViewportScale();
    const std::int32_t width = RoundToInt(double(Width()) * scale);
    const std::int32_t height = RoundToInt(double(Height()) * scale);
    if (width < 1 || height < 1) {
        PublishScreenshotExtent();
        if (AReportIllegal)
            fmx::Log::d(SIllegalViewportResize, width, height);
        return;
    }
    FCurrentRenderer = nullptr;
    if (!FRenderer || FRendererTypePending)
        RecreateRenderer();
    FRenderer->Resize(fmx::TPoint(width, height), scale);
    ApplyLightSettingsToRenderer();
    ApplyRenderSettings(FRenderer->SharedContext());
    FRenderer->Apply();

    std::unique_ptr<TZorvaneTextureBitmap> bitmap = TZorvaneTextureBitmap::Create();
    bitmap->BeginSetup();
    bitmap->SetStyle({fmx::TTextureStyle::RenderTarget});
    bitmap->SetComponents(TPixelFormatEx::RGBA8);
    bitmap->SetFormat(TPixelFormatEx::BGRA);
    bitmap->SetDataType(TZorvaneTextureDataType::dtUnsignedByte);
    bitmap->SetSize(width, height);
    bitmap->SetBitmapScale(scale);
    bitmap->EndSetup();
    std::unique_ptr<fmx::TBitmap> previous;
    {
        // Screenshots on other threads draw from the frame bitmap under the viewport's lock: it is
        // replaced, and the extent they size their picture by published, only under it. The old
        // bitmap goes once the lock is left.
        std::lock_guard guard(FLock);
        previous = std::exchange(FBitmap, std::move(bitmap));
        FFrameInBitmap = false;
        PublishScreenshotExtent();
    }
    previous.reset();

    UpdateRenderPassesOnResize();
    ResizeFilterContext();
    Invalidate();
}

void TZorvaneViewport::ForceUpdateEffects()
{
    Resize();
}

void TZorvaneViewport::Invalidate()
{
    if (!FrameTimerShowsFrames())
        Repaint();
}

void TZorvaneViewport::RequestRender()
{
    if (!FrameTimerShowsFrames())
        Repaint();
}

bool TZorvaneViewport::FrameTimerShowsFrames() const
{
    // Each tick renders a frame and asks for its paint: a paint asked for between ticks (an
    // animation moving an object, say) would only put the last frame on the window again.
    return FUseFixedFrameRate && !IsDesigning() && FFixedInterval && FFixedInterval->Active();
}

// ---- the frame -----------------------------------------------------------------------------

void TZorvaneViewport::DoOnFixedInterval(zorvane::TZorvaneTimer*)
{
    if (IsDestroying() || !Visible() || !ParentedVisible() || FFixedRendering.load() > 0)
        return;
    if (FDiagnostics.Enabled)
        FDiagnostics.FrameTimeWatch = fmx::TStopwatch::StartNew();
    // Every handler reached from here may free the viewport or its form, as from Paint: one
    // served with what is pending (a button's click closing the form, a timer, a queued call),
    // a node's, a pass's, a camera's or a light's OnRender in the frame. The tick ends there and
    // touches neither again; the frame timer, freed inside its own tick, does not wait for it.
    const fmx::TEventWatch self(this);
    // The frame counts from here: a tick that what is pending brings along (an enqueued timer's
    // next one) is dropped, not nested into this one without end.
    ++FFixedRendering;
    try {
        // What is pending is served before the frame, but the paints: a paint now would put the
        // last frame on the window (at the first tick, an empty picture) just before the frame
        // this tick renders asks for its own. They wait for the loop's next round and go out
        // once, with the new frame.
        fmx::Application().ProcessMessagesButPaints();
    } catch (...) {
        if (self.ObjectAlive())
            --FFixedRendering;
        throw;
    }
    if (!self.Survived()) {
        if (self.ObjectAlive())
            --FFixedRendering;
        return;
    }
    fmx::TCanvas* canvas = Canvas();
    // Only a scene that began is ended: an unbalanced end would take another scene's hold of
    // the canvas lock. The canvas is the form's: a freed form's gave its holds back as it went.
    const bool sceneBegun = canvas && canvas->BeginScene();
    if (!FDrawing && RenderTimedFrame(self))
        Repaint();
    if (sceneBegun && self.RootAlive())
        canvas->EndScene();
    if (!self.ObjectAlive())
        return;
    --FFixedRendering;
    if (!self.Survived() || !FDiagnostics.Enabled)
        return;
    TRenderingDiagnostics& d = FDiagnostics;
    ++d.TotalFrames;
    ++d.MeasureFrameCount;
    AddWatchTime(d.FrameTimeWatch, d.TotalFrameTimeInMS, d.TotalFrameTimeInTicks, d.MeasureFrameTimeInMS,
                 d.MeasureFrameTicks);
    if (d.TotalFrames % d.AverageFrameTimeClip != 0)
        return;
    d.AverageFrameTime = static_cast<float>(d.MeasureFrameTimeInMS) / static_cast<float>(d.MeasureFrameCount);
    d.AverageFrameTicks = static_cast<float>(d.MeasureFrameTicks) / static_cast<float>(d.MeasureFrameCount);
    d.AverageFramesPerSecond = d.AverageFrameTime > 0 ? 1000.0f / d.AverageFrameTime : 0.0f;
    std::int32_t passes = 0;
    if (dynamic_cast<TForwardRenderer*>(FRenderer.get())) {
        passes += 2;
        if (FGlobalIllumDetail > 0) {
            passes += 2;
            if (FGlobalIllumSoftness > 0)
                passes += 1;
        }
    }
    if (FEmissiveBlur > 0)
        passes += 1;
    if (auto* composite = dynamic_cast<TCompositeRenderer*>(FRenderer.get()); composite && composite->FXAA() > 0)
        passes += 1;
    d.RenderPasses = passes + static_cast<std::int32_t>(FRenderPasses.size());
    d.RenderListSize = static_cast<std::int32_t>(FRenderingList.size());
    d.MeasureFrameCount = 0;
    d.MeasureFrameTimeInMS = 0;
    d.MeasureFrameTicks = 0;
}

bool TZorvaneViewport::RenderTimedFrame(const fmx::TEventWatch& ASelf)
{
    try {
        {
            FDrawing = true;
            const fmx::TFinally drawn([&] {
                if (ASelf.ObjectAlive())
                    FDrawing = false;
            });
            RenderFrame();
        }
        if (!ASelf.Survived())
            return false;
        FFailedFrames = 0;
        FLastFrameError.clear();
        return !FAbandoned;
    } catch (const std::exception& error) {
        // A failed frame must not end the frame timer: the next tick renders again. A frame
        // that keeps failing the same way is logged once, not at the frame rate.
        if (!ASelf.ObjectAlive()) {
            fmx::Log::d(SFrameFailed, error.what());
        } else {
            ++FFailedFrames;
            if (FFailedFrames == 1 || FLastFrameError != error.what())
                fmx::Log::d(SFrameFailed, error.what());
            FLastFrameError = error.what();
        }
        return false;
    }
}

void TZorvaneViewport::RenderFrame()
{
    FAbandoned = false;
    if (!Context()) {
        fmx::Log::d(SRenderingAborted);
        return;
    }
    if (FLockRendering)
        return;
    std::unique_lock guard(FLock);
    fmx::TCanvas* canvas = Canvas();
    if (!canvas || canvas->BeginSceneCount() <= 0)
        return;
    canvas->Flush();
    // The nodes' OnRender handlers may free the viewport, its lock with it (a viewport that
    // outlives its form still holds its own lock, which the guard gives back).
    const fmx::TLifeWatch self(this);
    try {
        RenderFrameLocked();
    } catch (...) {
        if (!self.Alive())
            TCanvasOrderedLock::Abandon(guard);
        throw;
    }
    if (!self.Alive())
        TCanvasOrderedLock::Abandon(guard);
}

bool TZorvaneViewport::FrameAbandoned()
{
    if (!FFrameUnderWay)
        return false;
    if (!FAbandoned)
        if (fmx::IScene* scene = Scene())
            FAbandoned = scene->SizeLeft();
    return FAbandoned;
}

void TZorvaneViewport::RenderFrameLocked()
{
    auto* context = dynamic_cast<TZorvaneContext*>(Context());
    if (context && (!context->RenderPasses() || context->RenderPasses()->Count() == 0) && !FRenderPasses.empty())
        UpdateRenderPasses();
    if (!context || !context->ShaderLights())
        return;
    // The nodes' OnRender handlers may free the viewport or its form: the frame ends there.
    const fmx::TEventWatch self(this);
    FFrameUnderWay = true;
    const fmx::TFinally frameEnded([&] {
        if (self.ObjectAlive())
            FFrameUnderWay = false;
    });
    // No frame is begun for a size the window has left already.
    if (FrameAbandoned())
        return;
    const TBlendSetting blending = context->GetGlobalBlending();
    const double start = FTimerService->GetTick();
    {
        const fmx::TFinally restoreBlending([&] {
            if (auto* main = self.ObjectAlive() && FRenderer ? FRenderer->EngineContext() : nullptr)
                main->SetGlobalBlending(blending);
        });
        ApplyLightSettings(context);
        context->ResetRenderPasses();
        TZorvaneContext::ResetDrawCallDiagnostics();
        UpdateRenderingList();
        fmx::TCamera* camera = CurrentCamera();
        if (!camera)
            return;
        context->SetOriginalCameraMatrix(camera->CameraMatrix());
        // The passes' handlers may free the viewport or its form too, or the camera (the design
        // camera is then made anew).
        context->PreProcessing(&FRenderContext);
        if (!self.Survived() || FrameAbandoned())
            return;
        camera = CurrentCamera();
        if (!camera)
            return;
        SetCurrentRenderer(FRenderer.get());
        FRenderer->BeginMainRenderPass(camera->CameraMatrix(), camera->AngleOfView());
        {
            const fmx::TFinally endMainPass([&] {
                if (self.ObjectAlive())
                    FRenderer->EndMainRenderPass();
            });
            RenderLists(&FRenderContext);
        }
        if (!self.Survived() || FrameAbandoned())
            return;
        context->PostProcessing(&FRenderContext);
        if (!self.Survived())
            return;
        if (FrameAbandoned()) {
            // The renderer a post pass attached is let go of, as the copy does.
            if (TRenderer* renderer = CurrentRenderer())
                renderer->SetAttachedRenderer(nullptr);
            return;
        }
    }
    FRenderTime += FTimerService->GetTick() - start;
    ++FRenderCycles;
    if (FRenderTime >= 0.05) {
        FFPS = FRenderCycles / FRenderTime;
        if (FDiagnostics.Enabled) {
            FDiagnostics.PaintingTime = FRenderTime;
            FDiagnostics.PaintingCycles = FRenderCycles;
            FDiagnostics.PaintingFPS = FFPS;
            FDiagnostics.DrawCalls = DrawCallCount.load();
            FDiagnostics.DrawInstances = DrawInstanceCount.load();
            FDiagnostics.TotalVertexCount = DrawVertexCount.load();
            FDiagnostics.TotalIndexCount = DrawIndexCount.load();
        }
        FRenderCycles = 0;
        FRenderTime = 0;
    }
    CopyFrameToBitmap();
}

void TZorvaneViewport::UpdateRenderingList()
{
    std::lock_guard guard(FLock);
    FRenderingList.clear();
    if (!IsUpdating())
        AddToRenderingList(Children(), true);
}

void TZorvaneViewport::AddToRenderingList(const std::vector<fmx::TFmxObject*>& AChildren, bool ADeep)
{
    for (fmx::TFmxObject* child : AChildren) {
        auto* control = dynamic_cast<fmx::TControl3D*>(child);
        if (!control)
            continue;
        if (scenenodes::IsSkyBox(control))
            FRenderingList.insert(FRenderingList.begin(), control);
        else
            FRenderingList.push_back(control);
        if (!ADeep)
            continue;
        scenenodes::ClearRenderingList(control);
        if (control->Visible() && control->ChildrenCount() > 0 && !control->IsUpdating())
            AddToRenderingList(control->Children(), true);
    }
}

void TZorvaneViewport::RebuildRenderingList()
{
    if (ChildrenCount() == 0 || IsUpdating())
        return;
    std::lock_guard guard(FLock);
    FRenderingList.clear();
    AddToRenderingList(Children(), false);
}

void TZorvaneViewport::RenderLists(PRenderContext ARenderContext)
{
    TRenderer* renderer = CurrentRenderer();
    if (!renderer)
        return;
    const fmx::TEventWatch self(this);
    if (renderer->BeginOpaqueRendering()) {
        const fmx::TFinally end([&] {
            if (self.ObjectAlive())
                renderer->EndOpaqueRendering();
        });
        RenderRenderListByMode(true);
    }
    if (!self.Survived() || FrameAbandoned())
        return;
    // With nothing translucent in the list the translucent list would only bind and clear its
    // targets (a batch of their own on a software rasteriser) for a composite to read them empty.
    if (!HasTranslucentControls()) {
        renderer->SkipTranslucentRendering();
    } else if (renderer->BeginTranslucentRendering()) {
        const fmx::TFinally end([&] {
            if (self.ObjectAlive())
                renderer->EndTranslucentRendering();
        });
        RenderRenderListByMode(false);
    }
    if (!self.Survived() || FrameAbandoned())
        return;
    if (auto* composite = dynamic_cast<TCompositeRenderer*>(renderer))
        composite->Composite(ARenderContext);
}

bool TZorvaneViewport::HasTranslucentControls()
{
    // Cameras, lights and dummies are never opaque but most draw nothing outside design time.
    const bool designing = ComponentState().Contains(fmx::TComponentStateFlag::Designing);
    std::lock_guard guard(FLock);
    return std::any_of(FRenderingList.begin(), FRenderingList.end(), [designing](const fmx::TControl3D* AControl) {
        return !AControl->Opaque() && (designing || scenenodes::DrawsOutsideDesign(AControl));
    });
}

void TZorvaneViewport::RenderRenderListByMode(bool AOpaque)
{
    if (dynamic_cast<TZorvaneContext*>(Context()))
        DrawRenderingList(&AOpaque);
}

void TZorvaneViewport::RenderRenderList(PRenderContext)
{
    DrawRenderingList(nullptr);
}

void TZorvaneViewport::DrawRenderingList(const bool* AOpaque)
{
    std::unique_lock guard(FLock);
    // The nodes' OnRender handlers may free nodes (freed ones leave the list), the viewport or
    // its form: then the lock goes with the viewport, and nothing of it is touched again.
    const fmx::TEventWatch self(this);
    const fmx::TFinally released([&] {
        if (!self.ObjectAlive())
            TCanvasOrderedLock::Abandon(guard);
    });
    fmx::TContext3D* context = Context();
    if (FRenderingList.empty() || !context)
        return;
    const fmx::TMatrix3D inverse = context->CurrentCameraInvMatrix();
    const fmx::TPoint3D eye(inverse.m41, inverse.m42, inverse.m43);
    FFrustum = TZorvaneFrustum(context->GetCurrentProjectionMatrix(), context->CurrentCameraMatrix(), eye);
    FHasFrustum = true;
    TZorvaneRenderPassController* pass = nullptr;
    if (auto* engine = dynamic_cast<TZorvaneContext*>(context)) {
        engine->SetFrustum(FFrustum);
        if (engine->CurrentPass())
            pass = dynamic_cast<TZorvaneRenderPassController*>(engine->CurrentPass()->Controller());
        engine->SetSceneBoundary(FSceneBounds);
    }
    FDiagnostics.RenderedObjects = 0;
    fmx::TBoundingBox scratch;
    // By index: drawing may shorten the list.
    for (std::size_t i = 0; i < FRenderingList.size(); ++i) {
        fmx::TControl3D* control = FRenderingList[i];
        if ((AOpaque && control->Opaque() != *AOpaque) || (pass && pass->IsControlIgnored(control)))
            continue;
        if (TZorvaneRenderingHelper::Renderable(control, FFrustum, ComponentState(), scratch, FFrustumCulling, true)) {
            control->RenderInternal();
            if (!self.Survived())
                return;
            ++FDiagnostics.RenderedObjects;
        }
    }
}

void TZorvaneViewport::CopyFrameToBitmap()
{
    TRenderer* renderer = CurrentRenderer();
    if (!renderer || !FBitmap)
        return;
    fmx::TContext3D* source = renderer->SharedContext();
    if (TRenderer* attached = renderer->AttachedRenderer()) {
        source = attached->SharedContext();
        renderer->SetAttachedRenderer(nullptr);
    }
    if (!source)
        return;
    source->CopyToBitmap(FBitmap.get(), fmx::TRect(0, 0, FBitmap->Width(), FBitmap->Height()));
    FFrameInBitmap = true;
}

// ---- painting ------------------------------------------------------------------------------

void TZorvaneViewport::Paint()
{
    // Reading a form touches no GPU: a viewport read from one makes the renderer of its type
    // at its first paint and sizes it, without waiting for a resize.
    if (FConstructed && (!FBitmap || FRendererTypePending) && !FDrawing)
        TakeRenderingSize(false);
    if (!Visible() || !ParentedVisible() || FDrawing || !dynamic_cast<TZorvaneContext*>(Context()) || !FRenderer ||
        !FRenderer->SharedContext())
        return;
    if (FDiagnostics.Enabled)
        FDiagnostics.DrawCycleWatch = fmx::TStopwatch::StartNew();
    if (FUseFixedFrameRate && !IsDesigning()) {
        if (!FFixedInterval->Active())
            FFixedInterval->SetActive(true);
        if (FFixedRendering.load() > 0)
            return;
        // The frame timer's ticks render the frames. A frame bitmap made for a new size (a
        // window resized, maximized, first shown) holds none yet: painted as it is, it would
        // show the window empty (black, or the form behind it) for a frame or more, until the
        // next tick. The frame for that size is rendered now, as a tick renders it.
        if (!FFrameInBitmap && !FDrawing && !FLockRendering) {
            const fmx::TEventWatch self(this);
            RenderTimedFrame(self);
            if (!self.Survived())
                return;
        }
        DrawFrame();
        return;
    }
    if (IsDesigning()) {
        if (fmx::TCanvas* canvas = Canvas()) {
            fmx::TRectF frame = LocalRect();
            frame.Inflate(-0.5f, -0.5f);
            canvas->DrawDashRect(frame, AbsoluteOpacity(), DesignFrameColor);
        }
    } else if (FManualRendering && !FDoManualRender)
        return;
    if (FDrawing || FLockRendering)
        return;
    const fmx::TEventWatch self(this);
    {
        FDrawing = true;
        const fmx::TFinally drawn([&] {
            if (self.ObjectAlive())
                FDrawing = false;
        });
        RenderFrame();
    }
    if (self.Survived())
        DrawFrame();
}

void TZorvaneViewport::DrawFrame()
{
    fmx::TCanvas* canvas = Canvas();
    if (!canvas || !FBitmap)
        return;
    canvas->DrawBitmap(*FBitmap,
                       fmx::TRectF(0, 0, static_cast<float>(FBitmap->Width()), static_cast<float>(FBitmap->Height())),
                       LocalRect(), AbsoluteOpacity(), true);
    if (FEditMode)
        DrawEditOverlay(*canvas);
    DrawDiagnosticsOverlay(*canvas);
}

void TZorvaneViewport::DrawEditOverlay(fmx::TCanvas& ACanvas)
{
    fmx::TRectF frame = LocalRect();
    frame.Inflate(-1.5f, -1.5f);
    ACanvas.Stroke() = {OverlayColor, 3.0f, fmx::TStrokeDash::Solid};
    ACanvas.DrawRect(frame, AbsoluteOpacity());
    if (!GetDesignCamera() || !FDesignCameraX)
        return;
    const fmx::TPoint3D position = FDesignCamera->AbsolutePosition();
    const fmx::TPosition3D& rotation = *FDesignCameraX->RotationAngle();
    ACanvas.Fill().Color = OverlayColor;
    ACanvas.Font() = fmx::TFont();
    ACanvas.FillText(
        LocalRect(),
        fmx::Format(SEditOverlay, position.X, position.Y, position.Z, rotation.X(), rotation.Y(), rotation.Z()), true,
        0.5f, fmx::TTextAlign::Leading, fmx::TTextAlign::Center);
}

void TZorvaneViewport::DrawDiagnosticsOverlay(fmx::TCanvas& ACanvas)
{
    TRenderingDiagnostics& d = FDiagnostics;
    if (!d.Enabled)
        return;
    ++d.DrawCycles;
    ++d.MeasureDrawCycles;
    AddWatchTime(d.DrawCycleWatch, d.DrawCycleTimeInMS, d.DrawCycleTimeInTicks, d.MeasureDrawCycleTimeInMS,
                 d.MeasureDrawCycleTicks);
    if (d.AverageDrawCycleClip > 0 && d.DrawCycles % d.AverageDrawCycleClip == 0) {
        d.AverageDrawCycleTime =
            static_cast<float>(d.MeasureDrawCycleTimeInMS) / static_cast<float>(d.MeasureDrawCycles);
        d.AverageDrawCycleTicks = static_cast<float>(d.MeasureDrawCycleTicks) / static_cast<float>(d.MeasureDrawCycles);
        d.MeasureDrawCycles = 0;
        d.MeasureDrawCycleTimeInMS = 0;
        d.MeasureDrawCycleTicks = 0;
    }
    const std::string text = fmx::Format(
        SDiagnosticsOverlay, d.TotalFrames, d.TotalFrameTimeInMS, d.TotalFrameTimeInTicks, d.MeasureFrameCount,
        d.AverageFrameTime, d.AverageFrameTicks, d.AverageFramesPerSecond, d.MeasureDrawCycles, d.AverageDrawCycleTime,
        d.AverageDrawCycleTicks, d.DrawCalls, d.DrawInstances, d.TotalVertexCount, d.TotalIndexCount, d.RenderPasses,
        d.RenderListSize, d.RenderedObjects, d.PaintingTime, d.PaintingCycles, d.PaintingFPS, d.DisplayRefreshRate);
    ACanvas.Fill().Color = OverlayColor;
    ACanvas.Font() = fmx::TFont();
    ACanvas.FillText(DiagnosticsOverlayRect, text, true, 1.0f, fmx::TTextAlign::Leading, fmx::TTextAlign::Leading);
}

void TZorvaneViewport::RenderManual()
{
    FDoManualRender = true;
    const fmx::TFinally rendered([this] { FDoManualRender = false; });
    Invalidate();
    fmx::TCanvas* canvas = Canvas();
    if (canvas && canvas->BeginScene()) {
        const fmx::TFinally endScene([&] { canvas->EndScene(); });
        // The top-left corner where the parent puts it; the viewport's own turn and scale
        // follow from there.
        auto* parent = dynamic_cast<fmx::TControl*>(Parent());
        const fmx::TPointF corner = parent ? parent->LocalToAbsolute(Position()->Point()) : Position()->Point();
        PaintTo(*canvas, fmx::TRectF(corner, Width(), Height()), Parent());
    }
}

} // namespace zorvane
