#pragma once
// Renderers: the off-screen target of one viewport or one render pass.
//
// A renderer owns a composite texture and a framework 3D context created from it (an engine
// context on the process's one GL context). TLegacyRenderer draws straight into the composite
// texture; TCompositeRenderer draws into a G-buffer and merges it into the composite texture
// with embedded passes; TForwardRenderer, the default, is the composite renderer that attaches
// the G-buffer to the context's frame buffers.
//
// G-buffer of the composite kinds (every texture renderer-sized, style RenderTarget), attached
// at the targets of their slots (Zorvane.Context.GBuffer.h, where the programs' outputs are):
//
//   texture             components  client format  data type   slot (default / translucent buffer)
//   albedo              RGBA8       BGRA           ubyte       Albedo / -
//   translucent albedo  RGBA16F     BGRA           half        -      / Albedo
//   alpha               R16F        Alpha          half        Alpha
//   position            RGBA16F     BGRA           half        Position
//   normals             RGB16F      BGR            half        Normals
//   emissive            RGB8        BGR            ubyte       Emissive
//
// The emissive target's texture scale 0.25 is a tag for the blur that reads it: GL renders
// only where all attachments overlap, so every attachment keeps the renderer's pixel size.
//
// Renderers are made through Create<T>, which runs the constructor and then the part of the
// construction that dispatches virtually (the context creation of an owned renderer).

#include "Fmx.Classes.h"
#include "Fmx.Colors.h"
#include "Fmx.Context3D.h"
#include "Fmx.EnumSet.h"
#include "Fmx.Rtti.h"
#include "Fmx.Types.h"
#include "Fmx.Types3D.h"
#include "Zorvane.Context.Buffers.h"
#include "Zorvane.Context.h"
#include "Zorvane.Context.Rendering.h"
#include "Zorvane.Context.Texturing.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zorvane {

class TRenderer;
class TZorvaneContext;
class TZorvaneRenderPassController;
class TZorvaneRenderPassDeferredComposite;
class TZorvaneRenderPassEmissiveBlur;
class TZorvaneRenderPassFXAA;
class TZorvaneRenderPassGlobalIllumBlur;
class TZorvaneRenderPassGlobalIllum;
class TZorvaneRenderPassVoxelize;
class TZorvaneViewport;

FMX_DEFINE_ENUM(TRendererType, ForwardRenderer, LegacyRenderer)
FMX_DEFINE_ENUM(TRendererFlag, IgnoreRenderTargets, IgnoreCompositeCtrl, IgnoreEmissiveBlur, IgnoreGlobalIllum)
using TRendererFlags = fmx::TEnumSet<TRendererFlag>;

// Every memory barrier flag: what a pass waits for before it reads what was drawn.
TMemoryBarrierFlags AllBarrierFlags();
// Every renderer flag: the renderer of a pass that filters a texture draws into its composite
// texture alone.
TRendererFlags AllRendererFlags();

// A handler may supply the composite texture for the size and scale; the renderer owns what
// it hands back.
using TOnRendererCreateCompositeTexture = std::function<void(TRenderer* ASender, const fmx::TPoint& ASize, float AScale,
                                                             std::unique_ptr<TZorvaneTextureBitmap>& ATexture)>;

inline constexpr std::string_view SFailedToDestroyRendererContext =
    "Failed to destroy renderer context, before creating a new one - ";
inline constexpr std::string_view SFailedToCreateCompositeTexture = "Failed to create renderer composite texture - ";
inline constexpr std::string_view SFailedToCreateRendererContext = "Failed to create renderer context - ";
inline constexpr std::string_view SNoVoxelizePass = "renderer do not contain global illumination voxelize render-pass";
inline constexpr std::string_view SNoGlobalIllumPass = "renderer do not contain global illumination render-pass";
inline constexpr std::string_view SNoGlobalIllumBlurPass =
    "renderer do not contain global illumination blurring render-pass";
inline constexpr std::string_view SNoEmissiveBlurPass = "renderer do not contain emissive blur render-pass";
inline constexpr std::string_view SNoCompositePass = "renderer do not contain composite render-pass";
inline constexpr std::string_view SNoFXAAPass = "renderer do not contain fxaa render-pass";

class TRenderer {
public:
    virtual ~TRenderer();
    TRenderer(const TRenderer&) = delete;
    TRenderer& operator=(const TRenderer&) = delete;

    // A new renderer of class T: the constructor, then the context of a renderer owned by a
    // viewport or a render pass (sized from its owner).
    template <class T>
    static std::unique_ptr<T> Create(const std::string& AId, fmx::TComponent* AOwner, TRendererFlags AFlags,
                                     TOnRendererCreateCompositeTexture AOnCreateCompositeTexture = {})
    {
        std::unique_ptr<T> renderer(new T(AId, AOwner, AFlags, std::move(AOnCreateCompositeTexture)));
        renderer->AfterConstruction();
        return renderer;
    }

    virtual const char* ClassName() const noexcept { return "TRenderer"; }

    const std::string& Id() const noexcept { return FId; }
    TRendererFlags Flags() const noexcept { return FFlags; }
    fmx::TMultisample Multisample() const noexcept { return FMultisample; }
    fmx::TContext3D* SharedContext() const noexcept { return FSharedContext.get(); }
    // The shared context as an engine context, or none.
    TZorvaneContext* EngineContext() const noexcept { return FEngineContext; }
    TZorvaneTextureBitmap* CompositeTexture() const noexcept { return FCompositeTexture.get(); }
    TRenderTargets RenderTargets() const noexcept { return FRenderTargets; }
    void SetRenderTargets(TRenderTargets AValue) noexcept { FRenderTargets = AValue; }
    fmx::TComponent* Owner() const noexcept { return FOwner; }
    void SetOwner(fmx::TComponent* AValue) noexcept { FOwner = AValue; }
    // A renderer whose image replaces this one's (a Post pass leaves its own here).
    TRenderer* AttachedRenderer() const noexcept { return FAttachedRenderer; }
    void SetAttachedRenderer(TRenderer* AValue) noexcept { FAttachedRenderer = AValue; }
    const TOnRendererCreateCompositeTexture& OnCreateCompositeTexture() const noexcept
    {
        return FOnCreateCompositeTexture;
    }
    void SetOnCreateCompositeTexture(TOnRendererCreateCompositeTexture AValue)
    {
        FOnCreateCompositeTexture = std::move(AValue);
    }

    const fmx::TPoint& Size() const noexcept { return FSize; }
    virtual void SetSize(const fmx::TPoint& AValue);
    float Scale() const noexcept { return FScale; }
    virtual void SetScale(float AValue);
    const fmx::TAlphaColorF& Color() const noexcept { return FColor; }
    virtual void SetColor(const fmx::TAlphaColorF& AValue);

    // The context's frame buffers (none without an engine context).
    TFrameBufferObject* DefaultFrameBuf() const noexcept;
    TFrameBufferObject* TranslucentBuf() const noexcept;

    // New context and targets when size or scale differ from the context's.
    void Resize(const fmx::TPoint& ASize, float AScale) { ApplyRendererSize(ASize, AScale); }
    // Frees the composite texture and the context.
    void ReleaseContext() noexcept;

    virtual void Apply();
    virtual void Reset();
    virtual void BeginMainRenderPass(const fmx::TMatrix3D& ACamera, float AAngleOfView);
    virtual void EndMainRenderPass();
    // True when rendering may go on (the context's BeginSceneRendering); the matching End
    // must follow only then.
    virtual bool BeginOpaqueRendering();
    virtual void EndOpaqueRendering();
    virtual bool BeginTranslucentRendering();
    virtual void EndTranslucentRendering();
    // In place of the translucent list when it has nothing to draw: its targets are neither
    // bound nor cleared, and the composite that follows reads none of them.
    virtual void SkipTranslucentRendering();
    // Whether the translucent targets hold this frame's translucent list (false after a skip).
    bool TranslucentDrawn() const noexcept { return FTranslucentDrawn; }

    // Renderers alive in the process.
    static std::int32_t LiveCount() noexcept { return FLiveCount.load(); }

protected:
    TRenderer(const std::string& AId, fmx::TComponent* AOwner, TRendererFlags AFlags,
              TOnRendererCreateCompositeTexture AOnCreateCompositeTexture);
    // The viewport or pass the renderer belongs to takes its size and scale from; false
    // when the owner is neither.
    bool OwnerSizeAndScale(fmx::TPoint& ASize, float& AScale) const;
    virtual void AfterConstruction();

    virtual void ApplyRendererSize(const fmx::TPoint& ASize, float AScale);
    virtual void CreateContext();
    // The GPU texture of the new composite texture.
    virtual TZorvaneTexture* CreateCompositeTexture();
    virtual void CreateRenderTargets();
    virtual void ReleaseRenderTargets(bool ADestroying);
    virtual void AttachRenderTargets() {}

    // The common opening of the opaque list: states, the default buffer bound, the scene begun.
    bool BeginOpaqueScene();

    std::string FId;
    TRendererFlags FFlags;
    fmx::TMultisample FMultisample = fmx::TMultisample::TwoSamples;
    fmx::TContext3DPtr FSharedContext;
    TZorvaneContext* FEngineContext = nullptr;
    TRenderTargets FRenderTargets{TRenderTarget::Color_0};
    std::unique_ptr<TZorvaneTextureBitmap> FCompositeTexture;
    fmx::TComponent* FOwner = nullptr;
    fmx::TPoint FSize{64, 64};
    float FScale = 1.0f;
    fmx::TAlphaColorF FColor{0.0f, 0.0f, 0.0f, 0.0f};
    TRenderer* FAttachedRenderer = nullptr;
    TOnRendererCreateCompositeTexture FOnCreateCompositeTexture;
    bool FTranslucentDrawn = true;

private:
    static inline std::atomic<std::int32_t> FLiveCount{0};
};

class TLegacyRenderer : public TRenderer {
public:
    const char* ClassName() const noexcept override { return "TLegacyRenderer"; }
    bool BeginOpaqueRendering() override;
    bool BeginTranslucentRendering() override;
    void EndTranslucentRendering() override;

protected:
    using TRenderer::TRenderer;
    friend class TRenderer;
};

class TCompositeRenderer : public TRenderer {
public:
    ~TCompositeRenderer() override;
    const char* ClassName() const noexcept override { return "TCompositeRenderer"; }

    TZorvaneTexture* AlbedoTexture() const noexcept { return FAlbedoTexture.get(); }
    // The translucent list's accumulation target, made when the list first draws or when asked
    // for here: a renderer whose frames have nothing translucent never holds it.
    TZorvaneTexture* TranslucentAlbedoTexture();
    // The same as it is, without making it.
    TZorvaneTexture* CurrentTranslucentAlbedoTexture() const noexcept { return FTranslucentAlbedoTexture.get(); }
    TZorvaneTexture* AlphaTexture() const noexcept { return FAlphaTexture.get(); }
    TZorvaneTexture* PositionTexture() const noexcept { return FPositionTexture.get(); }
    TZorvaneTexture* NormalsTexture() const noexcept { return FNormalsTexture.get(); }
    TZorvaneTexture* EmissiveTexture() const noexcept { return FEmissiveTexture.get(); }
    TZorvaneRenderPassEmissiveBlur* EmissiveBlurCtrl() const noexcept { return FEmissiveBlurCtrl; }
    TZorvaneRenderPassController* GlobalIllumCtrl() const noexcept { return FGlobalIllumCtrl; }
    TZorvaneRenderPassGlobalIllumBlur* GlobalIllumBlurCtrl() const noexcept { return FGlobalIllumBlurCtrl; }
    // The embedded passes of global illumination as their classes (none with IgnoreGlobalIllum).
    TZorvaneRenderPassVoxelize* VoxelizeCtrl() const noexcept;
    TZorvaneRenderPassGlobalIllum* GlobalIllumPassCtrl() const noexcept;
    TZorvaneRenderPassDeferredComposite* DeferredCompositeCtrl() const noexcept { return FDeferredCompositeCtrl; }
    TZorvaneRenderPassFXAA* FXAACtrl() const noexcept { return FFXAACtrl; }

    float TranslucentDistance() const noexcept { return FTranslucentDistance; }
    virtual void SetTranslucentDistance(float AValue);
    const fmx::TPoint3D& Saturation() const noexcept { return FSaturation; }
    virtual void SetSaturation(const fmx::TPoint3D& AValue);
    std::int32_t EmissiveBlur() const noexcept { return FEmissiveBlur; }
    virtual void SetEmissiveBlur(std::int32_t AValue);
    std::int32_t GlobalIllumDetail() const noexcept { return FGlobalIllumDetail; }
    virtual void SetGlobalIllumDetail(std::int32_t AValue);
    float GlobalIllumSoftness() const noexcept { return FGlobalIllumSoftness; }
    virtual void SetGlobalIllumSoftness(float AValue);
    float ShadowStrength() const noexcept { return FShadowStrength; }
    virtual void SetShadowStrength(float AValue);
    float ReflectionStrength() const noexcept { return FReflectionStrength; }
    virtual void SetReflectionStrength(float AValue);
    std::int32_t FXAA() const noexcept { return FXAASteps; }
    virtual void SetFXAA(std::int32_t AValue);

    bool BeginOpaqueRendering() override;
    void EndOpaqueRendering() override;
    bool BeginTranslucentRendering() override;
    void EndTranslucentRendering() override;
    // After the translucent list: global illumination, emissive blur, the deferred composite
    // into the composite texture and FXAA.
    virtual void Composite(PRenderContext ARenderContext);
    // An embedded controller going while the renderer stays (a handler of its may free it):
    // the renderer lets go of it and its context-side pass, and makes it anew before the next
    // composite.
    void ForgetEmbedded(const TZorvaneRenderPassController* AController) noexcept;

protected:
    TCompositeRenderer(const std::string& AId, fmx::TComponent* AOwner, TRendererFlags AFlags,
                       TOnRendererCreateCompositeTexture AOnCreateCompositeTexture);
    friend class TRenderer;

    void CreateContext() override;
    void CreateRenderTargets() override;
    void ReleaseRenderTargets(bool ADestroying) override;

    virtual void CreateDeferredCompositeCtrl();
    virtual void CreateEmissiveBlurCtrl();
    virtual void CreateGlobalIllumCtrls();
    virtual void CreateFXAACtrl();
    // Makes the translucent accumulation target and attaches it, once the other targets exist.
    void MakeTranslucentTarget();
    virtual void ReleaseDeferredCompositeCtrl(bool ADestroying);
    virtual void ReleaseEmissiveBlurCtrl(bool ADestroying);
    virtual void ReleaseGlobalIllumCtrls(bool ADestroying);
    virtual void ReleaseFXAACtrl(bool ADestroying);
    // The emissive texture to composite.
    virtual fmx::TTexture* RenderEmissiveBlur(PRenderContext ARenderContext);
    virtual void RenderGlobalIllum(PRenderContext ARenderContext);
    virtual void RenderFXAA(PRenderContext ARenderContext);

    // The viewport the embedded passes work for: the owner, or the owner pass's viewport.
    TZorvaneViewport* EmbeddedViewport() const;
    // A pass's renderer whose frame buffer holds the albedo only (a pass made at one size and
    // resized keeps its other targets unmade) lends its opaque list the viewport's main
    // renderer's other G-buffer targets (see TZorvaneContext::TTargetLoan): at least its
    // size, cleared by the view before it draws. Taken back at the list's end.
    void LendViewportTargets();
    // The id of an embedded pass: the renderer's id, the infix and the address in decimal.
    std::string EmbeddedId(std::string_view AInfix) const;
    // An embedded controller made, or made anew after a handler freed it.
    template <class T>
    T* MakeEmbedded(std::string_view AInfix);
    // The embedded controllers that went since the targets were made, made anew.
    void RestoreEmbedded();
    // Whether this renderer is still there across its passes' handlers: its owner (when it
    // has one) and the viewport of the frame.
    class TSelfWatch {
    public:
        TSelfWatch(const TCompositeRenderer& ARenderer, PRenderContext ARenderContext) noexcept;
        bool Alive() const noexcept;

    private:
        fmx::TLifeWatch FOwner;
        bool FOwned;
        TRenderContextWatch FViewport;
    };
    // Runs an embedded pass; false when its handlers freed its controller, or this renderer
    // (its owner, or the viewport of the frame with it), after which nothing of it is touched.
    bool RunEmbedded(TRenderPass* APass, PRenderContext ARenderContext);
    // Frees an embedded controller and its context-side pass (see ReleaseRenderTargets).
    void ReleaseEmbedded(TZorvaneRenderPassController*& AController, std::unique_ptr<TRenderPass>& APass);
    // An embedded controller with a renderer of its own, kept from the targets before: its
    // renderer follows the new size and scale.
    void ResizeEmbedded(TZorvaneRenderPassController& AController);

    std::unique_ptr<TZorvaneTexture> FAlbedoTexture;
    std::unique_ptr<TZorvaneTexture> FTranslucentAlbedoTexture;
    std::unique_ptr<TZorvaneTexture> FAlphaTexture;
    std::unique_ptr<TZorvaneTexture> FPositionTexture;
    std::unique_ptr<TZorvaneTexture> FNormalsTexture;
    std::unique_ptr<TZorvaneTexture> FEmissiveTexture;
    // Embedded controllers (owned by the renderer's owner component, freed with the targets)
    // and their context-side passes, made on first use. A program may free one (it is among its
    // owner's components): the controller tells the renderer as it begins to go (ForgetEmbedded,
    // before its own teardown, while the renderer may still run it), and the next composite
    // step makes it anew.
    TZorvaneRenderPassController* FVoxelizeCtrl = nullptr;
    std::unique_ptr<TRenderPass> FVoxelizePass;
    TZorvaneRenderPassController* FGlobalIllumCtrl = nullptr;
    std::unique_ptr<TRenderPass> FGlobalIllumPass;
    TZorvaneRenderPassGlobalIllumBlur* FGlobalIllumBlurCtrl = nullptr;
    std::unique_ptr<TRenderPass> FGlobalIllumBlurPass;
    TZorvaneRenderPassEmissiveBlur* FEmissiveBlurCtrl = nullptr;
    std::unique_ptr<TRenderPass> FEmissiveBlurPass;
    TZorvaneRenderPassDeferredComposite* FDeferredCompositeCtrl = nullptr;
    std::unique_ptr<TRenderPass> FDeferredCompositePass;
    TZorvaneRenderPassFXAA* FFXAACtrl = nullptr;
    std::unique_ptr<TRenderPass> FFXAAPass;
    // An embedded controller went while the renderer stayed (ForgetEmbedded), and the next
    // composite step makes it anew.
    bool FEmbeddedForgotten = false;

    float FTranslucentDistance = 10.0f;
    fmx::TPoint3D FSaturation{0.0f, 0.0f, 0.0f};
    std::int32_t FEmissiveBlur = 0;
    std::int32_t FGlobalIllumDetail = 0;
    float FGlobalIllumSoftness = 1.0f;
    float FShadowStrength = 0.4f;
    float FReflectionStrength = 0.0f;
    std::int32_t FXAASteps = 1;
    // The view's targets lent for the opaque list (LendViewportTargets), taken back at its end.
    std::optional<TZorvaneContext::TTargetLoan> FViewportTargetLoan;
};

class TForwardRenderer : public TCompositeRenderer {
public:
    const char* ClassName() const noexcept override { return "TForwardRenderer"; }

protected:
    using TCompositeRenderer::TCompositeRenderer;
    friend class TRenderer;

    void AttachRenderTargets() override;
};

} // namespace zorvane
