#pragma once
// Render-pass controllers: the components behind every render pass.
//
// A pass renders into its own off-screen renderer before (Pre) or after (Post) the main pass
// of a viewport, or once more for every drawn primitive (Intermediate), and offers the result
// as a texture. The context knows a pass only through IZorvaneRenderPassController and its
// context-side TRenderPass, which the controller registers under its Id.
//
// What the context calls per frame of a pass:
//   begin        IncFrameCount; a skip request ends here; BeginRenderPassRendering,
//                ComputeRenderingSize
//   iteration i  DoOnBeginRender(i) -> the scene (RenderListToFBO) or RenderToContext
//                (RectToFBO) -> DoOnEndRender(i)
//   end          EndRenderPassRendering

#include "Fmx.Classes.h"
#include "Fmx.Colors.h"
#include "Fmx.Context3D.h"
#include "Fmx.Materials.h"
#include "Fmx.MeshData.h"
#include "Fmx.Rtti.h"
#include "Fmx.ScopeGuard.h"
#include "Fmx.Types.h"
#include "Fmx.Types3D.h"
#include "Zorvane.Context.Rendering.h"
#include "Zorvane.Context.Types.h"
#include "Zorvane.Material.Types.h"
#include "Zorvane.Renderer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace fmx {
class TControl3D;
class TPosition3D;
class TTexture;
} // namespace fmx

namespace zorvane {

class TShaderProgram;
class TZorvaneRenderPassMaterialSource;
class TZorvaneViewport;

inline constexpr std::string_view SRendererTypeNotSupported = "renderer type not supported in render-pass ";
inline constexpr std::string_view SRenderListToFBOUnsupported =
    "TRenderPassMethod.RenderListToFBO failed - unsupported for rendering branch";
inline constexpr std::string_view SUnknownMethodUnsupported =
    "TRenderPassMethod.<unknown> failed - unsupported for rendering branch";
inline constexpr std::string_view SInvalidDestinationTexture = "RenderToContext failed - invalid destination texture";
inline constexpr std::string_view SMissingMaterialShader =
    "pass-controller: failed to render to context - missing material shader";
inline constexpr std::string_view SOutputTextureNotAssigned =
    "<WARNING> %s - Output-Texture not assigned, maybe because Viewport not linked";
inline constexpr std::string_view SDuplicateRenderPassId =
    "<ERROR> %s - render-pass id \"%s\" is taken by %s; the pass is not registered";

// ASender, the pass renderer's context, the iteration index and the context-side pass.
using TRenderPassEvent = fmx::TEventHandler<fmx::TObject*, fmx::TContext3D*, std::int32_t, TRenderPass*>;

// An enabled flag on a framework object.
class TZorvaneController : public fmx::TFmxObject {
    FMX_CLASS(TZorvaneController, fmx::TFmxObject)
public:
    explicit TZorvaneController(fmx::TComponent* AOwner);

    virtual bool GetEnabled() const { return FEnabled; }
    virtual void SetEnabledValue(bool AValue) { FEnabled = AValue; }

private:
    bool FEnabled = true;
};

// A control a pass lets through or leaves out. Forms hold its DisplayName and Control.
class TZorvaneManagedControl : public fmx::TCollectionItem {
    FMX_CLASS(TZorvaneManagedControl, fmx::TCollectionItem)
public:
    explicit TZorvaneManagedControl(fmx::TCollection* ACollection) : fmx::TCollectionItem(ACollection) {}

    std::string DisplayName() const override { return FName; }
    void SetDisplayName(const std::string& AValue) override { FName = AValue; }
    fmx::TControl3D* Control() const noexcept { return FControl; }
    // The component owning the collection (the pass) hears when the control is freed, and its
    // items let go of it then.
    void SetControl(fmx::TControl3D* AValue);
    // From another managed control: its Control.
    void Assign(fmx::TPersistent* Source) override;

private:
    std::string FName;
    fmx::TComponentRef<fmx::TControl3D> FControl;
};

class TZorvaneManagedControls : public fmx::TOwnedCollection {
    FMX_CLASS(TZorvaneManagedControls, fmx::TOwnedCollection)
public:
    explicit TZorvaneManagedControls(fmx::TPersistent* AOwner);

    std::int32_t IndexOf(const fmx::TControl3D* ACtrl) const;
    bool Contains(const fmx::TControl3D* ACtrl) const { return IndexOf(ACtrl) >= 0; }
    void Remove(const fmx::TControl3D* ACtrl);
    TZorvaneManagedControl* GetManagedControl(const fmx::TControl3D* ACtrl) const;
    TZorvaneManagedControl* Item(std::int32_t AIndex) const;
    void Add(fmx::TControl3D* ACtrl);
    // On removal every item naming the component lets go of it.
    void Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation);
};

// Materials bind a pass's output through IZorvaneMaterialPass; a pass class whose output a
// material reads in a step of its own answers its kind.
class TZorvaneRenderPassController : public TZorvaneController,
                                     public IZorvaneRenderPassController,
                                     public IZorvaneMaterialPass {
    FMX_CLASS(TZorvaneRenderPassController, TZorvaneController)
public:
    explicit TZorvaneRenderPassController(fmx::TComponent* AOwner);
    // The constructor for code: the inherited one, then Id.
    TZorvaneRenderPassController(fmx::TComponent* AOwner, const std::string& AId);
    ~TZorvaneRenderPassController() override;

    void AfterConstruction() override;
    void Notification(fmx::TComponent* AComponent, fmx::TOperation Operation) override;
    void SetName(const std::string& NewName) override;

    // ---- what the context asks --------------------------------------------------------
    bool Enabled() const override { return GetEnabled(); }
    void SetEnabled(bool AValue) override { SetEnabledValue(AValue); }
    std::string Id() const override { return FId; }
    TRenderPassType _Type() const override { return FType; }
    TRenderPassMethod Method() const override { return FMethod; }
    TRenderPassRenderingProc RenderProc() const override { return FRenderProc; }
    std::int32_t Iterations() const override { return FIterations; }
    fmx::TMaterialSource* Shader() const override;
    bool IsPrimitivesKindSupported(std::uint8_t AKind) override { return true; }
    void IncFrameCount() override { ++FFrameCount; }
    void SkipRendering() override { FDoSkipRendering = true; }
    bool RenderingSkipped() const override { return FDoSkipRendering; }
    void ResetSkippedRendering() override { FDoSkipRendering = false; }
    void BeginRenderPassRendering(fmx::TContext3D* AContext, fmx::TAlphaColor AFill, float ADepth,
                                  std::uint32_t AStencil) override;
    fmx::TPoint ComputeRenderingSize(fmx::TContext3D* AContext, std::int32_t AWidth, std::int32_t AHeight) override;
    void EndRenderPassRendering(fmx::TContext3D* AContext) override;
    void AbandonRenderPassRendering() noexcept override;
    fmx::TTexture* GetOutputTexture() override;
    void RenderToContext(fmx::TContext3D* AContext, fmx::TTexture* ATexture, const fmx::TRect& ARect,
                         const fmx::TPoint& ADstPos) override;

    // ---- settings ----------------------------------------------------------------------
    void SetId(const std::string& AValue);
    void Set_Type(TRenderPassType AValue);
    void SetMethod(TRenderPassMethod AValue) noexcept { FMethod = AValue; }
    void SetRenderProc(TRenderPassRenderingProc AValue) noexcept { FRenderProc = AValue; }
    virtual void SetIterations(std::int32_t AValue) { FIterations = AValue; }
    TZorvaneViewport* Viewport() const noexcept { return FViewport; }
    virtual void SetViewport(TZorvaneViewport* AValue);
    // The material source the pass draws with: its own (CreateShader) unless another was set.
    // One a program freed reads none, and the pass takes its own (made anew) in its place.
    TZorvaneRenderPassMaterialSource* ShaderSource() const;
    virtual void SetShader(TZorvaneRenderPassMaterialSource* AValue);
    TRendererType RendererType() const noexcept { return FRendererType; }
    virtual void SetRendererType(TRendererType AValue);
    TRenderer* Renderer() const noexcept { return FRenderer; }
    TRenderer* PreviousRenderer() const noexcept { return FPreviousRenderer; }
    TRendererFlags RendererFlags() const noexcept { return FRendererFlags; }
    void SetRendererFlags(TRendererFlags AValue) noexcept { FRendererFlags = AValue; }
    bool OwnsRenderer() const noexcept { return FOwnsRenderer; }
    TFrameBufferObject* FBO() const;
    TZorvaneTextureBitmap* FBOTexture() const;

    const fmx::TPoint& ViewportSize() const noexcept { return FViewportSize; }
    virtual void SetViewportSize(const fmx::TPoint& AValue);
    virtual std::int32_t ViewportWidth();
    virtual void SetViewportWidth(std::int32_t AValue);
    virtual std::int32_t ViewportHeight();
    virtual void SetViewportHeight(std::int32_t AValue);
    bool OverwriteViewportSize() const noexcept { return FOverwriteViewportSize; }
    void SetOverwriteViewportSize(bool AValue) noexcept { FOverwriteViewportSize = AValue; }
    bool ScaleViewportSize() const noexcept { return FScaleViewportSize; }
    void SetScaleViewportSize(bool AValue) noexcept { FScaleViewportSize = AValue; }
    float ViewportScale() const noexcept { return FViewportScale; }
    void SetViewportScale(float AValue) noexcept { FViewportScale = AValue; }
    bool OverwriteColor() const noexcept { return FOverwriteColor; }
    virtual void SetOverwriteColor(bool AValue);
    fmx::TAlphaColor BackgroundColor() const noexcept { return FBackgroundColor; }
    virtual void SetBackgroundColor(fmx::TAlphaColor AValue);
    std::uint64_t FrameCount() const noexcept { return FFrameCount; }
    const TBlendSettings& Blendings() const noexcept { return FBlendings; }

    TZorvaneManagedControls* AllowedControls();
    void SetAllowedControls(TZorvaneManagedControls* AValue);
    TZorvaneManagedControls* IgnoredControls();
    void SetIgnoredControls(TZorvaneManagedControls* AValue);

    const TRenderPassEvent& OnBeginSetup() const noexcept { return FOnBeginSetup; }
    void SetOnBeginSetup(TRenderPassEvent AValue) { FOnBeginSetup = std::move(AValue); }
    const TRenderPassEvent& OnEndSetup() const noexcept { return FOnEndSetup; }
    void SetOnEndSetup(TRenderPassEvent AValue) { FOnEndSetup = std::move(AValue); }
    const TRenderPassEvent& OnBeginRender() const noexcept { return FOnBeginRender; }
    void SetOnBeginRender(TRenderPassEvent AValue) { FOnBeginRender = std::move(AValue); }
    const TRenderPassEvent& OnEndRender() const noexcept { return FOnEndRender; }
    void SetOnEndRender(TRenderPassEvent AValue) { FOnEndRender = std::move(AValue); }

    // ---- matrices ------------------------------------------------------------------------
    const fmx::TMatrix3D& ProjMatrix() const noexcept { return FProjMatrix; }
    void SetProjMatrix(const fmx::TMatrix3D& AValue) noexcept { FProjMatrix = AValue; }
    const fmx::TMatrix3D& ViewMatrix() const noexcept { return FViewMatrix; }
    void SetViewMatrix(const fmx::TMatrix3D& AValue) noexcept { FViewMatrix = AValue; }
    const fmx::TMatrix3D& PrevViewMatrix() const noexcept { return FPrevViewMatrix; }
    const fmx::TMatrix3D& PrevProjMatrix() const noexcept { return FPrevProjMatrix; }
    virtual fmx::TMatrix3D GetViewMatrix();
    virtual fmx::TMatrix3D GetViewMatrix(fmx::TContext3D* AContext);
    virtual fmx::TMatrix3D GetProjectionMatrix();
    virtual fmx::TMatrix3D GetProjectionMatrix(fmx::TContext3D* AContext);
    virtual fmx::TMatrix3D GetCurrentModelViewProjectionMatrix();
    fmx::TMatrix3D GetTextureMatrix(fmx::TContext3D* AContext, bool AUseBias) override;

    // ---- life cycle and registration ---------------------------------------------------
    // Embedded passes of a composite renderer are internal: never entered in a dictionary.
    virtual bool IsInternalRenderPass() const { return false; }
    // Whether the pass's renderer needs a depth and stencil buffer: a pass that only draws
    // full-screen quads over its input has no use for one.
    virtual bool RendererDepthStencil() const { return true; }
    // After a resize of the viewport: the viewport's size and scale, then the renderer made
    // anew.
    virtual void UpdateOnResize();
    // A pass with a size of its own (a shadow map's) takes only the viewport's scale, when it
    // is linked and when the viewport is resized.
    virtual bool KeepsOwnSize() const { return false; }
    // Registers the pass with its viewport's context under its Id.
    virtual void UpdateRenderPass();
    // A context-side pass on the pass renderer's context, not registered (none without
    // renderer or context); the caller owns it.
    virtual std::unique_ptr<TRenderPass> CreateRenderPassInstance(fmx::TContext3D* AContext);
    // A controller of class T whose renderer (its context and output texture) is made only
    // when a context-side pass is first asked of it: until then linking, resizing and
    // re-creating the renderer change nothing on the GPU. The embedded passes of a composite
    // renderer are made so, as most of them never run in most frames.
    template <class T>
    static T* CreateWithRendererOnDemand(fmx::TComponent* AOwner, const std::string& AId)
    {
        FNextRendererOnDemand = true;
        const fmx::TFinally reset([] { FNextRendererOnDemand = false; });
        return fmx::Create<T>(AOwner, AId);
    }
    // Whether the renderer waits for the first pass instance, and whether it was asked for.
    bool RendererOnDemand() const noexcept { return FRendererOnDemand; }
    bool RendererDemanded() const noexcept { return FRendererDemanded; }
    virtual void SetInputPass(TZorvaneRenderPassController* AValue);
    virtual TZorvaneRenderPassController* GetInputPass() const;

    // ---- what materials read -----------------------------------------------------------
    TZorvaneMaterialPassKind MaterialPassKind() const override { return TZorvaneMaterialPassKind::Other; }
    IZorvaneMaterialPass* MaterialInputPass() const override { return GetInputPass(); }
    virtual void AllowControl(fmx::TControl3D* ACtrl);
    virtual void IgnoreControl(fmx::TControl3D* ACtrl);
    virtual bool IsControlIgnored(const fmx::TControl3D* ACtrl);
    virtual void BindRenderer();
    virtual void UnbindRenderer();

    void ResetSkippedRenderingFlag() noexcept { FDoSkipRendering = false; }
    void SetViewportSizeAndScaleWithoutResize(TZorvaneViewport* AViewport, const fmx::TPoint& ASize, float AScale);

    // Every context-side pass runs the controller's hooks through these. Each answers whether
    // the controller and its form survived the handlers it ran: a handler may free either, and
    // then nothing of the pass is touched again.
    bool DoOnBeginRender(std::int32_t ACount, TRenderPass* APass);
    bool DoOnEndRender(std::int32_t ACount, TRenderPass* APass);

    // Controllers alive in the process.
    static std::int32_t LiveCount() noexcept { return FLiveCount.load(); }

protected:
    friend class TCompositeRenderer;

    void Teardown() override;
    virtual void InitDefaults();
    virtual void CreateRenderer();
    virtual void ApplyRenderer();
    virtual void ResizeRenderer(const fmx::TPoint& ASize, float AScale);
    virtual void SetRendererColor(const fmx::TAlphaColorF& AColor);
    // The renderer's composite-texture event; nothing here.
    virtual void CreateCompositeTexture(TRenderer* ASender, const fmx::TPoint& ASize, float AScale,
                                        std::unique_ptr<TZorvaneTextureBitmap>& ATexture)
    {
    }
    virtual void RemoveContextPasses(fmx::TContext3D* AContext, const std::string& AOldId, const std::string& ANewId);
    virtual void RenameRenderPass(const std::string& AOldId, const std::string& ANewId);
    virtual void ApplyBackgroundColor();
    // An iteration's set-up and its end around the published handlers; false when a handler
    // freed the controller or its form. An override calls the inherited one and, on false,
    // returns false at once.
    virtual bool DoOnBeginSetup(std::int32_t ACount, TRenderPass* APass);
    virtual bool DoOnEndSetup(std::int32_t ACount, TRenderPass* APass);
    virtual void RecreateRenderer();
    virtual void ResetRenderer();
    virtual void DoUpdateRenderPass(TRenderPass* APass) {}
    // The collections AllowedControls and IgnoredControls answer, made on their first use; a
    // pass that filters its controls in a collection of its own answers that one.
    virtual fmx::TObjectPtr<TZorvaneManagedControls> CreateAllowedControls();
    virtual fmx::TObjectPtr<TZorvaneManagedControls> CreateIgnoredControls();
    // A pass's material source: its own (OwnShader), none for a pass without one.
    virtual TZorvaneRenderPassMaterialSource* CreateShader() { return OwnShader(); }
    // Makes the pass's own material source, owned by nobody (none for a pass without one).
    virtual TZorvaneRenderPassMaterialSource* NewShader() { return nullptr; }
    // The pass's own material source: made by NewShader on first use and anew where a program
    // freed it, kept out of forms, freed with the pass; none while the pass is being freed.
    TZorvaneRenderPassMaterialSource* OwnShader() const;
    template <class TSource>
    TSource* OwnShaderAs() const
    {
        return static_cast<TSource*>(OwnShader());
    }
    // The source the pass draws with goes (still whole): its input pass is kept for the next.
    void ShaderFreed(TZorvaneRenderPassMaterialSource& AGone) const;

    void InitController();
    // Before each iteration of a pass that filters a texture through the screen rectangle: no
    // depth test or write, colour written, front faces, the camera of the viewport's current
    // camera.
    void PrepareFilterIteration(TZorvaneContext& AContext);
    // After each such iteration: no depth test or write, front faces; then the base end step.
    bool FinishFilterIteration(std::int32_t ACount, TRenderPass* APass);
    // Stores the viewport (none unlinks) and hears when it is freed.
    void LinkViewport(TZorvaneViewport* AViewport);
    void TakeViewportSize(TZorvaneViewport* AViewport);
    // Frees the renderer when the pass owns it.
    void FreeRenderer() noexcept;
    void FlagMatrices() noexcept
    {
        FRecalcViewMatrix = true;
        FRecalcProjMatrix = true;
    }
    // Hooks the context-side pass up to this controller (id, type, method, handlers).
    void WirePass(TRenderPass& APass);
    // Replaces the registered context-side pass when the renderer's context changed.
    void SyncRegistration(TZorvaneContext* AOldContext);
    // The engine context of the renderer, or none.
    TZorvaneContext* RendererContext() const noexcept;

    std::unique_ptr<fmx::TVertexBuffer> FRectVBuffer;
    std::unique_ptr<fmx::TIndexBuffer> FRectIBuffer;
    fmx::TPoint FRectLastSize{0, 0};
    std::string FId;
    TRenderPassType FType = TRenderPassType::Pre;
    // Linked by free notification, not a self-clearing reference: the link is two-way, the pass
    // takes itself out of the viewport's lists as the viewport goes (SetViewport(nullptr) from
    // Notification) and the viewport drops a pass that went without doing so (its Notification).
    TZorvaneViewport* FViewport = nullptr;
    TRenderPassRenderingProc FRenderProc = TRenderPassRenderingProc::DefaultRendering;
    bool FOwnsRenderer = false;
    TRendererType FRendererType = TRendererType::ForwardRenderer;
    TRendererFlags FRendererFlags;
    TRenderer* FRenderer = nullptr;
    TRenderer* FPreviousRenderer = nullptr;
    // Where the renderer's context stood as the pass began its frame (AbandonRenderPassRendering
    // goes back there).
    TZorvaneContext::TSceneMark FSceneMark;
    bool FOverwriteColor = false;
    fmx::TAlphaColor FBackgroundColor = 0;
    // The source the pass draws with (ShaderSource); one freed reads none and is replaced by
    // the pass's own at the next use, which takes the input pass the freed one had.
    mutable fmx::TComponentRef<TZorvaneRenderPassMaterialSource> FShader{
        [this](TZorvaneRenderPassMaterialSource* AGone) { ShaderFreed(*AGone); }};
    mutable bool FShaderFreed = false;
    mutable fmx::TComponentRef<TZorvaneRenderPassController> FFreedShaderInput;
    // Made when first asked for, also from a const reader (OwnShader).
    mutable fmx::TOwnedComponent<TZorvaneRenderPassMaterialSource> FOwnShader;
    std::int32_t FIterations = 1;
    std::uint64_t FFrameCount = 0;
    bool FDoSkipRendering = false;
    TRenderPassMethod FMethod = TRenderPassMethod::RenderListToFBO;
    TBlendSettings FBlendings{};
    fmx::TMatrix3D FPrevViewMatrix = fmx::TMatrix3D::Identity;
    fmx::TMatrix3D FPrevProjMatrix = fmx::TMatrix3D::Identity;
    fmx::TMatrix3D FViewMatrix = fmx::TMatrix3D::Identity;
    bool FRecalcViewMatrix = true;
    fmx::TMatrix3D FProjMatrix = fmx::TMatrix3D::Identity;
    bool FRecalcProjMatrix = true;
    fmx::TMatrix3D FTextureMatrix = fmx::TMatrix3D::Identity;
    fmx::TMatrix3D FBiasMatrix = fmx::TMatrix3D::Identity;
    fmx::TPoint FViewportSize{0, 0};
    bool FOverwriteViewportSize = false;
    bool FScaleViewportSize = false;
    float FViewportScale = 0.0f;
    fmx::TObjectPtr<TZorvaneManagedControls> FAllowedControls;
    fmx::TObjectPtr<TZorvaneManagedControls> FIgnoredControls;
    TRenderPassEvent FOnBeginSetup;
    TRenderPassEvent FOnEndSetup;
    TRenderPassEvent FOnBeginRender;
    TRenderPassEvent FOnEndRender;

private:
    // The renderer the pass made (FRenderer points at it while FOwnsRenderer).
    std::unique_ptr<TRenderer> FOwnedRenderer;
    static inline std::atomic<std::int32_t> FLiveCount{0};
    // Read once by InitController: the controller being made is one of CreateWithRendererOnDemand.
    static inline thread_local bool FNextRendererOnDemand = false;
    // The composite renderer that made this controller as one of its own passes: it hears
    // when the controller goes (a handler may free it) and makes it anew.
    TCompositeRenderer* FEmbedder = nullptr;
    bool FRendererOnDemand = false;
    bool FRendererDemanded = false;
};

// The two textures a screen-rectangle pass draws its iterations into, so that no iteration
// samples the texture it draws into: the renderer's composite texture and a second texture of
// the same size and format, made when first needed. The iterations alternate between them and
// the last one lands in the composite texture.
class TAlternatingTargets {
public:
    TAlternatingTargets() = default;
    TAlternatingTargets(const TAlternatingTargets&) = delete;
    TAlternatingTargets& operator=(const TAlternatingTargets&) = delete;

    // The texture iteration ACount of AIterations draws into (the renderer has a composite
    // texture and an engine context).
    TZorvaneTexture* Target(TRenderer& ARenderer, std::int32_t ACount, std::int32_t AIterations);
    // Frees the second texture, taking it off the renderer's frame buffer first (the renderer
    // may be gone: none).
    void Release(TRenderer* ARenderer);

private:
    std::unique_ptr<TZorvaneTexture> FSecond;
};

// A point setting that forms give only as text under AName: the point text is read over
// APosition's point and the result handed to ASet; nothing is written under that name.
void DefineReadOnlyPointProperty(fmx::TFiler& AFiler, const std::string& AName, const fmx::TPosition3D& APosition,
                                 std::function<void(const fmx::TPoint3D&)> ASet);

// A program of a pass material made current, with some of its variables found by name once
// while the program list stays as it was: a draw sets them without a look-up by name.
class TPassProgram {
public:
    static constexpr std::size_t MaxVariables = 5;

    // Makes the program of the two shaders current (linked when needed); false when the
    // context could not. The variables are looked up by ANames when the program is new here.
    bool Use(TZorvaneContext& AContext, fmx::TContextShader* AVertexShader, fmx::TContextShader* APixelShader,
             std::initializer_list<std::string_view> ANames);
    // The variable named at that place of ANames; none when the program has no such variable.
    const fmx::TContextShaderVariable* Variable(std::size_t AIndex) const { return FVariables.at(AIndex); }

private:
    TShaderProgram* FProgram = nullptr;
    std::uint64_t FRevision = 0;
    std::array<const fmx::TContextShaderVariable*, MaxVariables> FVariables{};
};

// The material source of a pass: made without owner component, remembers its pass.
class TZorvaneRenderPassMaterialSource : public fmx::TMaterialSource {
    FMX_CLASS(TZorvaneRenderPassMaterialSource, fmx::TMaterialSource)
public:
    explicit TZorvaneRenderPassMaterialSource(TZorvaneRenderPassController* AOwnerPass);
    ~TZorvaneRenderPassMaterialSource() override;

    TZorvaneRenderPassController* OwnerPass() const noexcept { return FOwnerPass; }
    void SetOwnerPass(TZorvaneRenderPassController* AValue) noexcept { FOwnerPass = AValue; }
    TZorvaneRenderPassController* InputPass() const noexcept { return FInputPass; }
    // A different pass is stored and ApplyInputPass follows.
    virtual void SetInputPass(TZorvaneRenderPassController* AValue);
    void PassesChanged(fmx::TObject* ASender) { ApplyInputPass(); }
    // Whether the source's factory has made the material a pass draws with (the variance
    // shadow-map blur's source makes its material without saying so).
    bool HasMaterial() const noexcept { return FHasMaterial; }

protected:
    // Hands the input pass's output to the material.
    virtual void ApplyInputPass() = 0;
    // What every pass source's CreateMaterial does: a material of its kind made for the source.
    template <class TPassMaterial>
    std::unique_ptr<fmx::TMaterial> MakeMaterial()
    {
        return fmx::TMaterial::Create<TPassMaterial>(this);
    }
    // The source's material as the kind its CreateMaterial makes; none before it is made.
    template <class TPassMaterial>
    TPassMaterial* MaterialAs() const
    {
        return static_cast<TPassMaterial*>(Material());
    }
    // An ApplyInputPass for a material of one input texture: the input pass's output becomes it.
    template <class TPassMaterial>
    void ApplyInputTexture()
    {
        if (FInputPass)
            if (TPassMaterial* material = MaterialAs<TPassMaterial>())
                material->SetInputTexture(FInputPass->GetOutputTexture());
    }
    // From now on until the source goes, every context reset hands the input pass's output to
    // the material again (ApplyInputPass).
    void ApplyInputPassOnContextReset();

    // The pass that owns this source; reads none should the source outlive it (a program gave
    // the source an owner of its own).
    fmx::TComponentRef<TZorvaneRenderPassController> FOwnerPass;
    // The input going is handed on: the material is applied anew without it.
    fmx::TComponentRef<TZorvaneRenderPassController> FInputPass{[this] { ApplyInputPass(); }};
    bool FHasMaterial = false;

private:
    std::int32_t FContextResetOvrId = 0;
    bool FListensForContextReset = false;
};

class TZorvaneRenderPassMaterial : public fmx::TCustomMaterial {
public:
    const char* ClassName() const noexcept override { return "TZorvaneRenderPassMaterial"; }
    TZorvaneRenderPassMaterialSource* Source() const noexcept { return FSource; }
    virtual fmx::TTexture* GetPreviousRenderTexture(fmx::TContext3D* AContext);

protected:
    explicit TZorvaneRenderPassMaterial(TZorvaneRenderPassMaterialSource* ASource) : FSource(ASource) {}

    TZorvaneRenderPassMaterialSource* FSource = nullptr;
};

} // namespace zorvane
