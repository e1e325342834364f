#pragma once
// The 3D viewport: a 2D framework control whose 3D children make up a scene that it renders,
// frame by frame, through its renderer and render passes into an off-screen image, which it
// then paints.
//
// One frame (RenderFrame), under the viewport's lock:
//   lights loaded -> passes reset -> rendering list rebuilt (sky boxes first) -> Pre passes
//   -> main pass: opaque list, translucent list, composite step (G-buffer -> composite
//   texture -> FXAA) -> Post passes -> frame copied into the frame bitmap
// The frame timer ticks every 1000 div FixedFrameRate ms on its thread and hands the tick to
// the main thread (DoOnFixedInterval); a tick that arrives while a frame is in progress is
// dropped.

#include "Fmx.Classes.h"
#include "Fmx.Colors.h"
#include "Fmx.Context3D.h"
#include "Fmx.Graphics.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.Controls.h"
#include "Fmx.Controls3D.h"
#include "Fmx.Messaging.h"
#include "Fmx.Platform.h"
#include "Fmx.Sync.h"
#include "Fmx.Time.h"
#include "Fmx.Timers.h"
#include "Fmx.Types.h"
#include "Fmx.Types3D.h"
#include "Zorvane.Camera.h"
#include "Zorvane.Context.Frustum.h"
#include "Zorvane.Context.Rendering.h"
#include "Zorvane.Renderer.h"
#include "Zorvane.Utils.Timer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorvane {

class TZorvaneContext;
class TZorvaneRenderPassController;

inline constexpr std::string_view SOwnerComponentNotSet = "owner component not set";
inline constexpr std::string_view SUnsupportedRendererType = "unsupported renderer type set";
inline constexpr std::string_view SRenderingAborted = "rendering aborted - context not assigned";
inline constexpr std::string_view SIllegalViewportResize = "ERROR: Illegal viewport resize(%d, %d)";

inline constexpr std::string_view SFrameFailed = "<ERROR> TZorvaneViewport: frame failed - %s";
inline constexpr std::string_view SEditOverlay = "Pos=(%n, %n, %n), Rotation=(%n, %n, %n)";
inline constexpr std::string_view SDiagnosticsOverlay =
    "TotalFrames: %d\r\nTotalFrameTimeInMS: %d\r\nTotalFrameTimeInTicks: %d\r\n"
    "---------------------------------------\r\nMeasureFrameCount: %d\r\nAverageFrameTime: %n\r\n"
    "AverageFrameTicks: %n\r\nAverageFramesPerSecond: %n\r\n---------------------------------------\r\n"
    "MeasureDrawCycles: %d\r\nAverageDrawCycleTime: %n\r\nAverageDrawCycleTicks: %n\r\n"
    "---------------------------------------\r\nDrawCalls: %d\r\nDrawInstances: %d\r\nTotalVertexCount: %d\r\n"
    "TotalIndexCount: %d\r\n---------------------------------------\r\nRenderPasses: %d\r\nRenderListSize: %d\r\n"
    "RenderedObjects: %d\r\n---------------------------------------\r\nPaintingTime: %n\r\nPaintingCycles: %d\r\n"
    "PaintingFPS: %n\r\nDisplayRefreshRate: %d";
// Where the diagnostics text is drawn: 26 lines of 16 pixels below (16, 16), 224 pixels wide.
inline constexpr fmx::TRectF DiagnosticsOverlayRect{16, 16, 240, 16 + 26 * 16};
inline constexpr fmx::TAlphaColor DesignFrameColor = 0xA0909090u;
inline constexpr fmx::TAlphaColor OverlayColor = 0xFFFFFF00u;

// Frame statistics of a viewport.
struct TRenderingDiagnostics {
    fmx::TStopwatch FrameTimeWatch;
    fmx::TStopwatch DrawCycleWatch;
    bool Enabled = false;
    std::int64_t TotalFrames = 0;
    std::int64_t TotalFrameTimeInMS = 0;
    std::int64_t TotalFrameTimeInTicks = 0;
    std::int64_t MeasureFrameCount = 0;
    std::int64_t MeasureFrameTimeInMS = 0;
    std::int64_t MeasureFrameTicks = 0;
    std::int64_t AverageFrameTimeClip = 30;
    float AverageFrameTime = 0;
    float AverageFrameTicks = 0;
    float AverageFramesPerSecond = 0;
    std::int64_t DrawCycles = 0;
    std::int64_t DrawCycleTimeInMS = 0;
    std::int64_t DrawCycleTimeInTicks = 0;
    std::int64_t MeasureDrawCycles = 0;
    std::int64_t MeasureDrawCycleTimeInMS = 0;
    std::int64_t MeasureDrawCycleTicks = 0;
    std::int64_t AverageDrawCycleClip = 1000;
    float AverageDrawCycleTime = 0;
    float AverageDrawCycleTicks = 0;
    std::int64_t DrawCalls = 0;
    std::int64_t DrawInstances = 0;
    std::int64_t TotalVertexCount = 0;
    std::int64_t TotalIndexCount = 0;
    std::int32_t RenderPasses = 0;
    std::int32_t RenderListSize = 0;
    std::int32_t RenderedObjects = 0;
    double PaintingTime = 0;
    std::int32_t PaintingCycles = 0;
    double PaintingFPS = 0;
    std::int32_t DisplayRefreshRate = 0;

    static TRenderingDiagnostics Create(bool AEnabled);
};

class TZorvaneRenderingHelper {
public:
    // Whether a control of the rendering list is drawn: lights, dummies, cameras and sky
    // boxes always; engine nodes unless culling applies to them and their box lies outside
    // the frustum; other 3D controls when their box meets the frustum. A drawn control's box
    // is united into ASceneBounds.
    static bool Renderable(const fmx::TControl3D* ACtrl, const TZorvaneFrustum& AFrustum,
                           fmx::TComponentState AComponentState, fmx::TBoundingBox& ASceneBounds, bool AFrustumCulling,
                           bool ACheckVisibility);
    static void UpdateSceneBounds(const fmx::TControl3D* ACtrl, fmx::TComponentState AComponentState,
                                  fmx::TBoundingBox& ASceneBounds);
};

class TZorvaneViewport : public fmx::TControl, public fmx::IViewport3D {
    FMX_CLASS(TZorvaneViewport, fmx::TControl)
public:
    explicit TZorvaneViewport(fmx::TComponent* AOwner);
    ~TZorvaneViewport() override;

    void AfterConstruction() override;
    void Notification(fmx::TComponent* AComponent, fmx::TOperation Operation) override;

    // ---- renderer ----------------------------------------------------------------------
    TRendererType RendererType() const noexcept { return FRendererType; }
    // Makes the renderer anew; while the viewport is being read it only keeps the type, and the
    // renderer is made at the first paint or resize.
    void SetRendererType(TRendererType AValue);
    // Frees the main renderer and makes one of RendererType.
    void RecreateRenderer();
    TRenderer* MainPassRenderer() const noexcept { return FRenderer.get(); }
    // The renderer rendering goes to now; the main one when none is set.
    TRenderer* CurrentRenderer();
    void SetCurrentRenderer(TRenderer* AValue);
    // A renderer is going away: the viewport lets go of every reference to it.
    void ForgetRenderer(const TRenderer* ARenderer) noexcept;
    // The current renderer's context, or none.
    fmx::TContext3D* Context();

    // ---- settings ----------------------------------------------------------------------
    fmx::TAlphaColor Color() const noexcept { return FFill; }
    void SetColor(fmx::TAlphaColor AValue);
    fmx::TMultisample Multisample() const noexcept { return FMultisample; }
    void SetMultisample(fmx::TMultisample) {}
    bool UseFixedFrameRate() const noexcept { return FUseFixedFrameRate; }
    virtual void SetUseFixedFrameRate(bool AValue);
    std::int32_t FixedFrameRate() const noexcept { return FFixedFrameRate; }
    // Clamped to at least 1.
    void SetFixedFrameRate(std::int32_t AValue);
    bool VSync() const noexcept { return FVSync; }
    void SetVSync(bool AValue);
    bool ManualRendering() const noexcept { return FManualRendering; }
    void SetManualRendering(bool AValue) noexcept { FManualRendering = AValue; }
    bool FrustumCulling() const noexcept { return FFrustumCulling; }
    void SetFrustumCulling(bool AValue) noexcept { FFrustumCulling = AValue; }
    bool HighRes() const noexcept { return FHighRes; }
    void SetHighRes(bool AValue);
    float NearPlane() const noexcept { return FNearPlane; }
    void SetNearPlane(float AValue);
    float FarPlane() const noexcept { return FFarPlane; }
    void SetFarPlane(float AValue);
    virtual bool Fog() const { return FFog.Enabled; }
    virtual void SetFog(bool AValue);
    virtual std::uint8_t GetFogMode() const { return FFog.Mode; }
    virtual void SetFogMode(std::uint8_t AValue);
    virtual float FogDensity() const { return FFog.Density; }
    virtual void SetFogDensity(float AValue);
    virtual float FogStart() const { return FFog.FogStart; }
    virtual void SetFogStart(float AValue);
    virtual float FogEnd() const { return FFog.FogEnd; }
    virtual void SetFogEnd(float AValue);
    virtual fmx::TAlphaColor FogColor() const;
    virtual void SetFogColor(fmx::TAlphaColor AValue);
    virtual fmx::TAlphaColorF FogColorF() const { return FFog.Color; }
    virtual void SetFogColorF(const fmx::TAlphaColorF& AValue);
    virtual fmx::TPoint3D Saturation() const { return FSaturation; }
    virtual void SetSaturation(const fmx::TPoint3D& AValue);
    // 0 opaque, 1 translucent, 2 composite.
    virtual float SaturationByIndex(std::int32_t AIndex) const;
    virtual void SetSaturationByIndex(std::int32_t AIndex, float AValue);
    float OpaqueSaturation() const { return SaturationByIndex(0); }
    void SetOpaqueSaturation(float AValue) { SetSaturationByIndex(0, AValue); }
    float TranslucentSaturation() const { return SaturationByIndex(1); }
    void SetTranslucentSaturation(float AValue) { SetSaturationByIndex(1, AValue); }
    float CompositeSaturation() const { return SaturationByIndex(2); }
    void SetCompositeSaturation(float AValue) { SetSaturationByIndex(2, AValue); }
    virtual std::int32_t EmissiveBlur() const { return FEmissiveBlur; }
    virtual void SetEmissiveBlur(std::int32_t AValue);
    virtual std::int32_t GlobalIllumDetail() const { return FGlobalIllumDetail; }
    virtual void SetGlobalIllumDetail(std::int32_t AValue);
    virtual float GlobalIllumSoftness() const { return FGlobalIllumSoftness; }
    virtual void SetGlobalIllumSoftness(float AValue);
    virtual float ShadowStrength() const { return FShadowStrength; }
    virtual void SetShadowStrength(float AValue);
    virtual float ReflectionStrength() const { return FReflectionStrength; }
    virtual void SetReflectionStrength(float AValue);
    virtual std::int32_t FXAA() const { return FXAASteps; }
    virtual void SetFXAA(std::int32_t AValue);
    bool DiagnosticsActive() const noexcept { return FDiagnostics.Enabled; }
    void SetDiagnosticsActive(bool AValue) noexcept { FDiagnostics.Enabled = AValue; }
    const TRenderingDiagnostics& Diagnostics() const noexcept { return FDiagnostics; }
    bool LockRendering() const noexcept { return FLockRendering; }
    void SetLockRendering(bool AValue) noexcept { FLockRendering = AValue; }
    const fmx::TBoundingBox& SceneBounds() const noexcept { return FSceneBounds; }
    void SetSceneBounds(const fmx::TBoundingBox& AValue) noexcept { FSceneBounds = AValue; }
    const TZorvaneFrustum& CurrentFrustum() const noexcept { return FFrustum; }
    // The scene's scale with HighRes in a scene, else 1.
    float ViewportScale() const;
    // True when the context smooths (its smoothing targets and the first blend setting).
    bool Smooth();
    // Any value asks the context for smoothing of points, lines and polygons.
    void SetSmooth(bool AValue);
    double FPS() const;

    // ---- cameras -----------------------------------------------------------------------
    fmx::TCamera* Camera() const noexcept { return FCamera; }
    void SetCamera(fmx::TCamera* AValue) override;
    bool UsingDesignCamera() const noexcept { return FUsingDesignCamera; }
    void SetUsingDesignCamera(bool AValue);
    // The design camera with no camera assigned, with UsingDesignCamera or while designing.
    fmx::TCamera* CurrentCamera();
    // The design camera and the controller that carries it live as long as the viewport: one
    // a program freed is made anew (as the constructor makes it) when it is next asked for.
    // None only while the viewport itself is being freed.
    fmx::TCamera* GetDesignCamera();
    TZorvaneSmoothCameraController* GetDesignCameraController();
    fmx::TPosition3D* DesignPosition() const noexcept { return FDesignPosition.get(); }
    fmx::TPosition3D* DesignRotationAngle() const noexcept { return FDesignRotationAngle.get(); }
    bool EditMode() const noexcept { return FEditMode; }
    void SetEditMode(bool AValue);
    virtual void ToggleEditMode();
    virtual void ResetDesignCamera();

    // ---- render and light settings into contexts ---------------------------------------
    virtual void ApplyRenderSettings(fmx::TContext3D* AContext);
    virtual void ApplyLightSettings(fmx::TContext3D* AContext);
    virtual void ApplyRenderSettingsToContexts();
    virtual void ApplyRenderSettingsToRenderer();
    virtual void ApplyLightSettingsToRenderer();

    // ---- frames ------------------------------------------------------------------------
    // The frame timer's handler (main thread).
    void DoOnFixedInterval(zorvane::TZorvaneTimer* ASender);
    virtual void RenderFrame();
    virtual void RenderLists(PRenderContext ARenderContext);
    void RenderRenderList(PRenderContext ARenderContext);
    void RenderRenderListByMode(bool AOpaque);
    // Whether the rendering list holds a control the translucent list would draw.
    bool HasTranslucentControls();
    virtual void UpdateRenderingList();
    virtual void RebuildRenderingList();
    // The frame into the frame bitmap, which then holds a frame of its size.
    void CopyFrameToBitmap();
    virtual void RenderManual();
    const std::vector<fmx::TControl3D*>& RenderingList() const noexcept { return FRenderingList; }
    fmx::TBitmap* FrameBitmap() const noexcept { return FBitmap.get(); }
    zorvane::TZorvaneTimer* FrameTimer() const noexcept { return FFixedInterval.get(); }
    // The frame timer's failures: how many frames in a row have failed since one last
    // rendered, and the last one's error (empty once a frame renders again).
    std::int64_t FailedFrames() const noexcept { return FFailedFrames; }
    const std::string& LastFrameError() const noexcept { return FLastFrameError; }
    std::int32_t FrameRateStep() const noexcept { return FFrameRateStep; }
    void UpdateFrameRateStep();
    // Reads the display's refresh rate again (into the diagnostics).
    void UpdateDisplayRefreshRate();
    // The display's mode changed (the form's window said so): the refresh rate is read again
    // and the frame step follows it.
    virtual void WMDisplayChange(const fmx::TObject* ASender, const fmx::TMessageBase& AMessage);

    // ---- lights and passes -------------------------------------------------------------
    const std::vector<fmx::TLight*>& Lights() const noexcept { return FLights; }
    virtual void AddRenderPass(fmx::TComponent* AController);
    virtual void RemoveRenderPass(fmx::TComponent* AController);
    virtual void UpdateRenderPasses();
    virtual void UpdateRenderPassesOnResize();
    virtual void CleanupRenderPasses(fmx::TComponent* AController);
    const std::vector<fmx::TComponent*>& RenderPasses() const noexcept { return FRenderPasses; }

    // ---- hit testing, picking, conversions, screenshots ----------------------------------
    // Points P are in the viewport's own units: scene (screen) coordinates for the framework's
    // searches (ObjectAtPoint, FindTarget), local coordinates, as mouse events carry them, for
    // RayCastIntersect, ScreenToWorld and WorldToScreen's answer. They meet the context's
    // device pixels through ViewportScale. Points that are not finite answer none or zeros,
    // and so do points outside the viewport for the picks (ScreenToWorld converts them).

    // Refuses hits in edit mode and, while the scene is being designed, while the left Alt key
    // is held down; otherwise the framework decides.
    bool CheckHitTest(bool AHitTest) override;
    // The viewport's own 2D test first (nothing when it finds nothing); then the 3D children,
    // the last first, visible ones or all while designing, with the global pick distance
    // reset to 65535 and the screen projection, then again with the camera projection (the
    // nearest hit of a search wins); then the 2D test's answer. While designing, a hit on a
    // mesh of a model answers the model.
    fmx::IControl* ObjectAtPoint(const fmx::TPointF& P) override;
    // The same search through the children's drag-target searches (visible children only),
    // falling back to the framework's.
    fmx::IControl* FindTarget(const fmx::TPointF& P, const fmx::TDragObject& AData) override;
    // The first entry of the rendering list, in list order, that takes part and whose pick
    // hits, not the nearest one. Taking part: visible, or invisible while designing and not
    // Locked; HitTest; a mouse handler; a box meeting the box of the last frame's frustum
    // (lights, dummies, cameras and sky boxes excepted). Each entry is picked with the global
    // pick distance reset to 65535 and its own projection. The found entry's OnMouseMove gets
    // an empty shift state, P and the ray. None before the first frame.
    virtual fmx::TControl3D* RayCastIntersect(const fmx::TPointF& P);
    // Through the chosen camera (the design camera with UsingDesignCamera, else Camera) and
    // its projection, with the matrices the last main pass left in the context; zeros without
    // a camera or an engine context. ScreenToWorld answers the pick ray's start P plus its
    // direction D times |P|.
    virtual fmx::TPoint3D ScreenToWorld(const fmx::TPointF& APoint2D);
    virtual fmx::TPointF WorldToScreen(const fmx::TPoint3D& APoint3D);
    // The last frame at the scene's scale (1 outside a scene), cleared to transparent and
    // shrunk to fit the largest bitmap when larger; empty (cleared) without a frame.
    std::unique_ptr<fmx::TBitmap> MakeScreenshot();
    // Stand-ins for tests: the left Alt key's state, the canvas's largest bitmap side.
    void SetLeftAltDownQuery(std::function<bool()> AQuery) { FLeftAltDown = std::move(AQuery); }
    void SetMaxBitmapSize(std::int32_t AValue) noexcept { FMaxBitmapSize = AValue; }

    // The end of an update bracket without what EndUpdate does after it (no camera update, no
    // repaint).
    virtual void EndUpdateWithoutInvalidate();

    // The viewport's lock; it holds the canvas lock too (taken first, as a frame does).
    void Lock() { FLock.lock(); }
    void Unlock() { FLock.unlock(); }
    // Both ask for a paint, except while the frame timer renders and shows every frame.
    virtual void Invalidate();
    virtual void ForceUpdateEffects();
    void RequestRender();

    // ---- the 3D-viewport interface -----------------------------------------------------
    fmx::TFmxObject* GetObject() override { return this; }
    fmx::TContext3D* GetContext() override { return Context(); }
    bool GetUsingDesignCamera() override { return FUsingDesignCamera; }
    fmx::TCamera* GetCamera() override { return FCamera; }
    float GetViewportScale() override { return ViewportScale(); }
    int GetLightCount() override { return static_cast<int>(FLights.size()); }
    fmx::TLight* GetLight(int AIndex) override { return FLights.at(static_cast<std::size_t>(AIndex)); }
    fmx::TCamera* GetCurrentCamera() override { return CurrentCamera(); }
    void AddLight(fmx::TLight* ALight) override;
    void RemoveLight(fmx::TLight* ALight) override;
    fmx::TPointF ScreenToLocal(const fmx::TPointF& APoint) override { return AbsoluteToLocal(APoint); }
    fmx::TPointF LocalToScreen(const fmx::TPointF& APoint) override { return LocalToAbsolute(APoint); }
    void NeedRender() override { RequestRender(); }

protected:
    void Teardown() override;
    // The end of an update: a camera that asked for it is brought up to date, then a repaint.
    void DoEndUpdate() override;
    void Resize() override;
    // The renderer, the frame bitmap and the passes take the viewport's pixel size; a size
    // below a pixel changes nothing (and is logged when AReportIllegal is set).
    void TakeRenderingSize(bool AReportIllegal);
    // Main thread: the bounds and scene scale a screenshot sizes its picture by, under the lock.
    void PublishScreenshotExtent();
    // With the fixed frame rate the frame timer renders the frames and a paint draws the last;
    // a frame bitmap that holds none yet (made anew for a new size) gets its frame first.
    void Paint() override;
    // One frame as the frame timer renders it (from a tick, or from a paint that finds the
    // frame bitmap without a frame): a failure is counted and logged (once while it repeats),
    // not raised. Answers whether the frame rendered (not abandoned) and the viewport and its
    // form stand.
    bool RenderTimedFrame(const fmx::TEventWatch& ASelf);
    // Whether the frame under way is abandoned: the window showing the viewport has left the
    // size the frame is laid out for, so its picture would be shown nowhere. Asked between the
    // frame's steps (and by the passes through the render context); once so, the frame ends at
    // the next step, is neither counted nor copied into the frame bitmap, and the loop lays the
    // form out for the new size and renders the frame for it next. A frame abandoned before it
    // began leaves everything as it was.
    bool FrameAbandoned();
    void DoAddObject(fmx::TFmxObject* AObject) override;
    void DoRemoveObject(fmx::TFmxObject* AObject) override;

    virtual void ResizeFilterContext() {}
    virtual void ScaleChanged(const fmx::TObject* ASender, const fmx::TMessageBase& AMessage);
    // The drawing of the finished frame onto the control's canvas, with the edit overlay in edit
    // mode and the diagnostics overlay when diagnostics are on.
    void DrawFrame();
    // The 3-pixel yellow frame and the design camera's position and rotation.
    void DrawEditOverlay(fmx::TCanvas& ACanvas);
    // Counts the paint, then writes the statistics.
    void DrawDiagnosticsOverlay(fmx::TCanvas& ACanvas);

private:
    bool FrameTimerShowsFrames() const;
    // Adds the 3D controls among AChildren to the rendering list (sky boxes in front), and
    // with ADeep the visible ones' children after each, depth first.
    void AddToRenderingList(const std::vector<fmx::TFmxObject*>& AChildren, bool ADeep);
    // The rendering list's controls that pass the filters and the frustum test, drawn (with
    // AOpaque only those whose Opaque equals it).
    void DrawRenderingList(const bool* AOpaque);
    void RenderFrameLocked();
    // The 3D part of ObjectAtPoint and FindTarget: AAsk runs on each child that takes part.
    fmx::IControl* FindIn3DChildren(bool AVisibleOnly, const std::function<fmx::IControl*(fmx::TControl3D*)>& AAsk);
    // The camera the conversions go through, or none.
    fmx::TCamera* ConversionCamera();
    // Makes the design camera and its controller where they are missing (a program freed
    // them), set up and linked as the constructor does; nothing while the viewport is being
    // freed.
    void MakeDesignCamera();

    void DesignTimerTick(fmx::TObject* ASender);
    void DesignPositionChanged(fmx::TObject* ASender);
    void DesignRotationChanged(fmx::TObject* ASender);
    void DesignRotationXChanged(fmx::TObject* ASender);
    void DesignRotationYChanged(fmx::TObject* ASender);
    void DesignRotationZChanged(fmx::TObject* ASender);
    void SwapEditModeSettings(bool AEntering);
    void LinkDesignCameraController();

    bool FConstructed = false;
    // The repaint timer while the scene is designed (owned by the viewport); a program may
    // free it, and the viewport then does without.
    fmx::TOwnedComponent<fmx::TTimer> FDesignTimer;
    bool FEditMode = false;
    bool FStoredUsingDesignCamera = false;
    bool FStoredFrustumCulling = false;
    fmx::TObjectPtr<fmx::TPosition3D> FDesignPosition;
    fmx::TObjectPtr<fmx::TPosition3D> FDesignRotationAngle;
    int FScaleChangedId = 0;
    int FDisplayChangeId = 0;
    bool FEndingWithoutInvalidate = false;
    std::shared_ptr<fmx::IFMXTimerService> FTimerService;
    TRendererType FRendererType = TRendererType::ForwardRenderer;
    // The renderer is of another type than FRendererType, which a form set: made anew at the
    // next paint or resize.
    bool FRendererTypePending = false;
    std::unique_ptr<TRenderer> FRenderer;
    TRenderer* FCurrentRenderer = nullptr;
    // Replaced only under FLock (screenshots on other threads draw from it under that lock).
    std::unique_ptr<fmx::TBitmap> FBitmap;
    // The size and scale screenshots take, published by the main thread under FLock.
    float FScreenshotWidth = 0;
    float FScreenshotHeight = 0;
    float FScreenshotScale = 1.0f;
    fmx::TComponentRef<fmx::TCamera> FCamera;
    // The design camera and its controller, both the viewport's own (made by it, owned by it;
    // the controller owns the camera). Read them through GetDesignCamera and
    // GetDesignCameraController, which make anew what a program freed.
    fmx::TOwnedComponent<fmx::TCamera> FDesignCamera;
    fmx::TOwnedComponent<TZorvaneSmoothCameraController> FDesignCameraX;
    fmx::TAlphaColor FFill = 0xFF000000u;
    fmx::TMultisample FMultisample = fmx::TMultisample::TwoSamples;
    bool FUsingDesignCamera = true;
    bool FDrawing = false;
    std::vector<fmx::TControl3D*> FRenderingList;
    std::vector<fmx::TLight*> FLights;
    std::vector<fmx::TComponent*> FRenderPasses;
    double FRenderTime = 0;
    std::int32_t FRenderCycles = 0;
    double FFPS = 0;
    bool FUseFixedFrameRate = true;
    std::int32_t FFixedFrameRate = 60;
    std::unique_ptr<zorvane::TZorvaneTimer> FFixedInterval;
    std::int32_t FFrameRateStep = 16;
    std::atomic<std::int32_t> FFixedRendering{0};
    std::int64_t FFailedFrames = 0;
    std::string FLastFrameError;
    // The frame bitmap holds a rendered frame (not so when it was made anew for a new size).
    bool FFrameInBitmap = false;
    // A frame is under way, and it (or the last one) was abandoned (FrameAbandoned).
    bool FFrameUnderWay = false;
    bool FAbandoned = false;
    bool FManualRendering = false;
    bool FDoManualRender = false;
    bool FHighRes = false;
    bool FVSync = false;
    float FNearPlane = 0.1f;
    float FFarPlane = 10000.0f;
    bool FLockRendering = false;
    // The viewport's lock, taken inside a frame's canvas scene and by threads that go on to draw
    // on a bitmap while they hold it (a screenshot). It takes the canvas lock first and lets it
    // go last, so every holder takes the two in one order and none waits on another in a cycle.
    class TCanvasOrderedLock {
    public:
        TCanvasOrderedLock() = default;
        TCanvasOrderedLock(const TCanvasOrderedLock&) = delete;
        TCanvasOrderedLock& operator=(const TCanvasOrderedLock&) = delete;
        // A handler that frees the viewport runs inside its frame's hold: the section is left
        // as often as this thread entered it, so that no locked mutex is destroyed; the holders
        // abandon their guards.
        ~TCanvasOrderedLock()
        {
            if (FHolder.load(std::memory_order_relaxed) == std::this_thread::get_id())
                for (; FDepth > 0; --FDepth)
                    FSection.Leave();
        }
        void lock()
        {
            fmx::TCanvas::Lock();
            // No other thread holds a viewport's section while this one holds the canvas lock.
            FSection.EnterGuarded();
            if (FDepth++ == 0)
                FHolder.store(std::this_thread::get_id(), std::memory_order_relaxed);
        }
        void unlock()
        {
            if (--FDepth == 0)
                FHolder.store(std::thread::id(), std::memory_order_relaxed);
            FSection.Leave();
            fmx::TCanvas::Unlock();
        }
        // A holder whose viewport a handler freed: the section went with the viewport, and the
        // canvas lock it took, which is the process's, is let go of.
        static void Abandon(std::unique_lock<TCanvasOrderedLock>& AGuard)
        {
            if (AGuard.release() != nullptr)
                fmx::TCanvas::Unlock();
        }

    private:
        fmx::TCriticalSection FSection{fmx::TLockRank::Viewport};
        // The thread holding the section and how often it entered it (changed by the holder only).
        std::atomic<std::thread::id> FHolder;
        int FDepth = 0;
    };
    TCanvasOrderedLock FLock;
    fmx::TBoundingBox FSceneBounds;
    TZorvaneFrustum FFrustum;
    // False until a frame computed FFrustum.
    bool FHasFrustum = false;
    std::function<bool()> FLeftAltDown;
    std::int32_t FMaxBitmapSize = fmx::TCanvas::MaxBitmapSize;
    bool FFrustumCulling = true;
    TZorvaneFogSettings FFog;
    fmx::TPoint3D FSaturation{0.0f, 1.5f, 0.0f};
    std::int32_t FEmissiveBlur = 0;
    std::int32_t FGlobalIllumDetail = 0;
    float FGlobalIllumSoftness = 1.0f;
    float FShadowStrength = 0.4f;
    float FReflectionStrength = 0.0f;
    std::int32_t FXAASteps = 1;
    TRenderingDiagnostics FDiagnostics;
    // The frame's render context, filled once (its procedures never change).
    TRenderContext FRenderContext;
};

} // namespace zorvane
