#pragma once
// Render passes as the GPU context sees them.
//
// A render pass renders once more, into a target of its own, around the viewport's main
// rendering of a frame: before it (Pre), after it (Post) or folded into every draw call
// (Intermediate). What a pass draws and into which texture is decided by its controller, a
// component of the viewport layer; the context only knows the controller through the small
// interface below and keeps the passes by id in TRenderPasses.

#include "Fmx.Collections.h"
#include "Fmx.Colors.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.Rtti.h"
#include "Fmx.Types.h"
#include "Zorvane.Context.Types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fmx {
class TContext3D;
class TFmxObject;
class TMaterial;
class TMaterialSource;
class TTexture;
} // namespace fmx

namespace zorvane {

class TRenderPass;
class TZorvaneContext;

FMX_DEFINE_ENUM(TRenderPassType, Pre, Intermediate, Post)
FMX_DEFINE_ENUM(TRenderPassMethod, RenderListToFBO, RectToFBO)
FMX_DEFINE_ENUM(TRenderPassRenderingProc, DefaultRendering, ListRendering)

// Fog of the frame; the viewport copies its own settings in, the materials and the sky box
// read it. Mode: 2 linear, 4 exponential, 8 squared exponential.
struct TZorvaneFogSettings {
    bool Enabled = false;
    std::uint8_t Mode = 0;
    float Density = 0.0f;
    float FogStart = 0.0f;
    float FogEnd = 0.0f;
    fmx::TAlphaColorF Color{0.0f, 0.0f, 0.0f, 0.0f};

    // Colour opaque black.
    static TZorvaneFogSettings Create(bool AEnabled, std::uint8_t AMode, float ADensity, float AFogStart,
                                      float AFogEnd);
};

struct TRenderContext;
using PRenderContext = TRenderContext*;
// A rendering procedure of the viewport (bound to the viewport object).
using TRenderListProc = std::function<void(PRenderContext ARenderContext)>;

// Built by the viewport once per frame and handed to the passes by address; nothing keeps the
// address beyond the call.
struct TRenderContext {
    fmx::TFmxObject* Viewport = nullptr;
    // Opaque list, translucent list, composite step.
    TRenderListProc DefaultRenderingProc;
    // The viewport's render list alone.
    TRenderListProc ListRenderingProc;
    // Asked before each pass and each of its iterations: true once the frame is to end there,
    // the rest of it left out (its picture would be shown nowhere). A pass begun is ended as
    // after its last iteration. None: every frame goes on to its end.
    std::function<bool()> Abandoned;

    // The context argument is not stored.
    static TRenderContext Create(fmx::TContext3D* AContext, fmx::TFmxObject* AViewport, TRenderListProc ADefaultProc,
                                 TRenderListProc AListProc);
};

// Whether the viewport a frame is for is still there: the handlers a pass runs may free it (and
// its context, its renderer and the render context with it). A render context without a
// viewport counts as there.
class TRenderContextWatch {
public:
    explicit TRenderContextWatch(const TRenderContext* ARenderContext) noexcept
        : FViewport(ARenderContext ? ARenderContext->Viewport : nullptr)
    {
    }
    bool Alive() const noexcept { return FViewport.Alive(); }

private:
    fmx::TOptionalLifeWatch FViewport;
};

// ACount is the index of the iteration, from 0.
using TOnRenderingPass = std::function<void(fmx::TContext3D* AContext, std::int32_t ACount, TRenderPass* APass)>;
using TOnRenderPassApplyMaterial = std::function<void(fmx::TMaterial* AOriginal, fmx::TMaterial* ANew)>;

// What the context uses of a render-pass controller. The viewport layer's controller base
// class implements it; the context holds controllers only through this interface.
class IZorvaneRenderPassController {
public:
    // The controller's enabled flag is what its pass reports and sets as its own.
    virtual bool Enabled() const = 0;
    virtual void SetEnabled(bool AValue) = 0;

    virtual std::string Id() const = 0;
    virtual TRenderPassType _Type() const = 0;
    virtual TRenderPassMethod Method() const = 0;
    virtual TRenderPassRenderingProc RenderProc() const = 0;
    // How often the pass renders per execution; 0 counts as 1.
    virtual std::int32_t Iterations() const = 0;
    // The pass material source, or none.
    virtual fmx::TMaterialSource* Shader() const = 0;
    // AKind is a primitive kind ordinal (the framework's kinds share the first ordinals).
    virtual bool IsPrimitivesKindSupported(std::uint8_t AKind) = 0;

    // Once per execution attempt, skipped ones included.
    virtual void IncFrameCount() = 0;
    virtual void SkipRendering() = 0;
    virtual bool RenderingSkipped() const = 0;
    virtual void ResetSkippedRendering() = 0;

    virtual void BeginRenderPassRendering(fmx::TContext3D* AContext, fmx::TAlphaColor AFill, float ADepth,
                                          std::uint32_t AStencil) = 0;
    virtual fmx::TPoint ComputeRenderingSize(fmx::TContext3D* AContext, std::int32_t AWidth, std::int32_t AHeight) = 0;
    virtual void EndRenderPassRendering(fmx::TContext3D* AContext) = 0;
    // Ends only the controller's own part of a begun pass whose viewport went inside it (with the
    // context the pass ran on): the scene of its renderer, which holds the canvas lock.
    virtual void AbandonRenderPassRendering() noexcept {}
    virtual fmx::TTexture* GetOutputTexture() = 0;
    // The body of a RectToFBO iteration.
    virtual void RenderToContext(fmx::TContext3D* AContext, fmx::TTexture* ATexture, const fmx::TRect& ARect,
                                 const fmx::TPoint& ADstPos) = 0;

protected:
    ~IZorvaneRenderPassController() = default;
};

// The context-side pass. It belongs to the context of its controller's renderer (Context),
// while the viewport's context executes it. It is an object so that the code running it can
// watch it: the controller's handlers may free the pass (their controller, or the pass's entry
// under a new id) while it runs.
class TRenderPass : public fmx::TObject {
public:
    TRenderPass(fmx::TContext3D* AContext, IZorvaneRenderPassController* AController);
    ~TRenderPass() override;
    TRenderPass(const TRenderPass&) = delete;
    TRenderPass& operator=(const TRenderPass&) = delete;

    const char* ClassName() const noexcept override { return "TRenderPass"; }

    const std::string& Id() const { return FId; }
    void SetId(std::string AValue) { FId = std::move(AValue); }
    TRenderPassType _Type() const { return FType; }
    void Set_Type(TRenderPassType AValue) { FType = AValue; }
    TRenderPassMethod Method() const { return FMethod; }
    void SetMethod(TRenderPassMethod AValue) { FMethod = AValue; }
    fmx::TContext3D* Context() const { return FContext; }
    IZorvaneRenderPassController* Controller() const { return FController; }

    // Through the controller; false (and nothing to set) without one.
    bool Enabled() const;
    void SetEnabled(bool AValue);

    const TOnRenderingPass& OnBeginRendering() const { return FOnBeginRendering; }
    void SetOnBeginRendering(TOnRenderingPass AValue) { FOnBeginRendering = std::move(AValue); }
    const TOnRenderingPass& OnEndRendering() const { return FOnEndRendering; }
    void SetOnEndRendering(TOnRenderingPass AValue) { FOnEndRendering = std::move(AValue); }
    const TOnRenderPassApplyMaterial& OnApplyMaterial() const { return FOnApplyMaterial; }
    void SetOnApplyMaterial(TOnRenderPassApplyMaterial AValue) { FOnApplyMaterial = std::move(AValue); }

    // True without a controller.
    bool IsPrimitivesKindSupported(std::uint8_t AKind) const;
    // 0 without a controller.
    std::int32_t GetIterations() const;
    // The controller's pass material source, or none.
    fmx::TMaterialSource* GetControllerShader() const;

    // Sets the pass up on its own context; false when it must not render this time (not an
    // engine context, disabled, or a skip request). After a true answer EndScene must follow.
    bool BeginScene();
    // Undoes what the matching BeginScene did, even when the pass was disabled meanwhile.
    void EndScene();
    // Ends only the controller's part of a begun scene (its renderer's, which holds the canvas
    // lock): the viewport the scene was for went inside it, with the context it ran on. A pass
    // freed while begun (its viewport's context going) does the same.
    void AbandonScene() noexcept;
    // Ends the passes of the controller that are begun: a controller freed while its pass runs
    // (by a handler of its) calls it first, so that the contexts and the viewport it shares
    // are left as its pass found them.
    static void EndScenesOf(const IZorvaneRenderPassController* AController) noexcept;

private:
    void UndoBegin(bool AControllerBegun, bool AContextSizeChanged);

    std::string FId;
    TRenderPassType FType = TRenderPassType::Pre;
    TRenderPassMethod FMethod = TRenderPassMethod::RenderListToFBO;
    fmx::TContext3D* FContext = nullptr;
    // The context never changes: its kind is looked up once, not on every scene begin.
    TZorvaneContext* FEngineContext = nullptr;
    IZorvaneRenderPassController* FController = nullptr;
    TZorvaneContextSize FOldViewport{};
    // Set by a BeginScene that answered true, cleared by EndScene.
    bool FBegun = false;
    TOnRenderingPass FOnBeginRendering;
    TOnRenderingPass FOnEndRendering;
    TOnRenderPassApplyMaterial FOnApplyMaterial;
};

// The passes of a context by id. The registry owns its passes: a pass whose entry is removed,
// replaced or cleared is freed (a pass with an empty id is only let go), after the context
// has forgotten it as intermediate or current pass. Enumeration order is insertion order;
// passes must not rely on any order.
class TRenderPasses {
public:
    explicit TRenderPasses(fmx::TContext3D* AContext);
    ~TRenderPasses();
    TRenderPasses(const TRenderPasses&) = delete;
    TRenderPasses& operator=(const TRenderPasses&) = delete;

    fmx::TContext3D* Context() const { return FContext; }

    bool TryGetValue(const std::string& AId, TRenderPass*& APass) const;
    bool ContainsKey(const std::string& AId) const;
    // Takes ownership of APass. Replacing an entry releases the pass it held (unless it is
    // APass itself).
    void AddOrSetValue(const std::string& AId, TRenderPass* APass);
    void Remove(const std::string& AId);
    void Clear();
    std::int32_t Count() const { return static_cast<std::int32_t>(FItems.Count()); }

    // (id, pass) pairs in enumeration order.
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

    // Enabled passes of one type, in enumeration order.
    std::vector<TRenderPass*> GetPreProcessingPasses() const;
    std::vector<TRenderPass*> GetPostProcessingPasses() const;

private:
    std::vector<TRenderPass*> PassesOfType(TRenderPassType AType) const;
    void PassValueNotify(TRenderPass* APass);

    fmx::TContext3D* FContext = nullptr;
    fmx::TOrderedDictionary<std::string, TRenderPass*> FItems;
};

} // namespace zorvane
