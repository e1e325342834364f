/*
 * Ties a render pass to a viewport: it builds or takes over a renderer, registers a TRenderPass
 * with the viewport's context and answers the hooks that pass calls in each frame. Changes to the
 * viewport, size or renderer type lead to CreateRenderer, and from there SyncRegistration and
 * UpdateRenderPass keep the registered pass on the renderer's current context. In a frame
 * BeginRenderPassRendering puts the pass's renderer in place, the begin and end hooks bracket each
 * iteration, and EndRenderPassRendering puts the previous renderer back. Control lists,
 * screen-rectangle drawing, program caching and pass materials build on this state.
 */
#include "Zorvane.Controller.h"

#include "Fmx.Format.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.Log.h"
#include "Fmx.Messaging.h"
#include "Fmx.ScopeGuard.h"
#include "Zorvane.Context.Shader.h"
#include "Zorvane.Context.h"
#include "Zorvane.Control.h"
#include "Zorvane.Rendering.SceneNodes.h"
#include "Zorvane.Viewport.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace zorvane {

namespace {

// The viewport above the pass.
TZorvaneViewport* ViewportAbove(fmx::TFmxObject* AObject)
{
    // The cast gives null both when no viewport is found and when the one found is not a
    // TZorvaneViewport.
    return dynamic_cast<TZorvaneViewport*>(FindViewport(AObject));
}

std::int32_t RoundToInt(double AValue)
{
    // std::round takes halves away from zero, so 100.5 becomes 101 and -100.5 becomes -101.
    return fmx::SaturateToInt32(std::round(AValue));
}

// Maps -1..1 to 0..1 on x, y and z.
fmx::TMatrix3D BiasMatrix()
{
    fmx::TMatrix3D bias = fmx::TMatrix3D::Identity;
    // The offset stands in the fourth row, as row vectors need it: x = -1 gives -1 * 0.5 + 0.5 =
    // 0, and x = 1 gives 1.
    bias.m11 = bias.m22 = bias.m33 = 0.5f;
    bias.m41 = bias.m42 = bias.m43 = 0.5f;
    return bias;
}

// The screen rectangle's vertices: position and texture coordinate 0.
constexpr fmx::TVertexFormats RectFormat{fmx::TVertexFormat::Vertex, fmx::TVertexFormat::TexCoord0};

} // namespace

// ---- TZorvaneController -------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvaneController, "Zorvane.Controller")
{
    b.Property("Enabled", &TZorvaneController::GetEnabled, &TZorvaneController::SetEnabledValue).Default(true);
}

TZorvaneController::TZorvaneController(fmx::TComponent* AOwner) : fmx::TFmxObject(AOwner) {}

// ---- managed controls ----------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvaneManagedControl, "Zorvane.Controller")
{
    b.Property("DisplayName", &TZorvaneManagedControl::DisplayName, &TZorvaneManagedControl::SetDisplayName);
    b.Property("Control", &TZorvaneManagedControl::Control, &TZorvaneManagedControl::SetControl);
}

void TZorvaneManagedControl::SetControl(fmx::TControl3D* AValue)
{
    FControl = AValue;
}

void TZorvaneManagedControl::Assign(fmx::TPersistent* Source)
{
    // Any source that is not a managed control, null included, is left to the base class.
    if (auto* other = dynamic_cast<TZorvaneManagedControl*>(Source)) {
        SetControl(other->FControl);
        return;
    }
    fmx::TCollectionItem::Assign(Source);
}

FMX_IMPLEMENT_CLASS(TZorvaneManagedControls, "Zorvane.Controller") {}

TZorvaneManagedControls::TZorvaneManagedControls(fmx::TPersistent* AOwner)
    : fmx::TOwnedCollection(AOwner, TZorvaneManagedControl::StaticClass())
{
}

TZorvaneManagedControl* TZorvaneManagedControls::Item(std::int32_t AIndex) const
{
    return ItemAs<TZorvaneManagedControl>(AIndex);
}

// Gives the first match or -1. Null is a valid thing to look for: it finds an item whose control
// has been freed, because Notification empties such items instead of deleting them.
std::int32_t TZorvaneManagedControls::IndexOf(const fmx::TControl3D* ACtrl) const
{
    for (std::int32_t i = 0; i < Count(); ++i)
        if (Item(i)->Control() == ACtrl)
            return i;
    return -1;
}

void TZorvaneManagedControls::Remove(const fmx::TControl3D* ACtrl)
{
    // One call deletes one item, the first that matches. Add does not look for duplicates, so a
    // control added twice needs two calls.
    const std::int32_t index = IndexOf(ACtrl);
    if (index >= 0)
        Delete(index);
}

TZorvaneManagedControl* TZorvaneManagedControls::GetManagedControl(const fmx::TControl3D* ACtrl) const
{
    const std::int32_t index = IndexOf(ACtrl);
    return index >= 0 ? Item(index) : nullptr;
}

void TZorvaneManagedControls::Add(fmx::TControl3D* ACtrl)
{
    static_cast<TZorvaneManagedControl*>(fmx::TCollection::Add())->SetControl(ACtrl);
}

void TZorvaneManagedControls::Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation)
{
    if (AOperation != fmx::TOperation::opRemove)
        return;
    // The loop goes on after a match because the same control may stand in several items. Items
    // are emptied and kept, so Count() does not drop when a control is freed.
    for (std::int32_t i = 0; i < Count(); ++i)
        if (static_cast<fmx::TComponent*>(Item(i)->Control()) == AComponent)
            Item(i)->SetControl(nullptr);
}

// ---- TZorvaneRenderPassController ----------------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvaneRenderPassController, "Zorvane.Controller")
{
    b.Property(
        "Id", [](const TZorvaneRenderPassController& c) { return c.Id(); }, &TZorvaneRenderPassController::SetId);
    b.Property("_Type", &TZorvaneRenderPassController::_Type, &TZorvaneRenderPassController::Set_Type);
    b.Property("Method", &TZorvaneRenderPassController::Method, &TZorvaneRenderPassController::SetMethod);
    b.Property("RenderProc", &TZorvaneRenderPassController::RenderProc, &TZorvaneRenderPassController::SetRenderProc);
    b.Property("Viewport", &TZorvaneRenderPassController::Viewport, &TZorvaneRenderPassController::SetViewport);
    // The pass's texture for those who find it by name (a material's input); never in a form.
    b.Property("OutputTexture", [](const TZorvaneRenderPassController& c) {
         // The getter is handed a const pass, while GetOutputTexture is a non-const virtual that a
         // derived pass may use to make its texture on request.
         return const_cast<TZorvaneRenderPassController&>(c).GetOutputTexture();
     }).Stored(false);
    b.Property("Iterations", &TZorvaneRenderPassController::Iterations, &TZorvaneRenderPassController::SetIterations)
        .Default(1);
    b.Property("ViewportWidth", &TZorvaneRenderPassController::ViewportWidth,
               &TZorvaneRenderPassController::SetViewportWidth);
    b.Property("ViewportHeight", &TZorvaneRenderPassController::ViewportHeight,
               &TZorvaneRenderPassController::SetViewportHeight);
    b.Property("OverwriteViewportSize", &TZorvaneRenderPassController::OverwriteViewportSize,
               &TZorvaneRenderPassController::SetOverwriteViewportSize);
    b.Property("ScaleViewportSize", &TZorvaneRenderPassController::ScaleViewportSize,
               &TZorvaneRenderPassController::SetScaleViewportSize);
    b.Property("ViewportScale", &TZorvaneRenderPassController::ViewportScale,
               &TZorvaneRenderPassController::SetViewportScale);
    b.Property("OverwriteColor", &TZorvaneRenderPassController::OverwriteColor,
               &TZorvaneRenderPassController::SetOverwriteColor);
    b.Property("BackgroundColor", &TZorvaneRenderPassController::BackgroundColor,
               &TZorvaneRenderPassController::SetBackgroundColor)
        .Type(fmx::AlphaColorTypeInfo());
    b.Property("AllowedControls", &TZorvaneRenderPassController::AllowedControls,
               &TZorvaneRenderPassController::SetAllowedControls);
    b.Property("IgnoredControls", &TZorvaneRenderPassController::IgnoredControls,
               &TZorvaneRenderPassController::SetIgnoredControls);
    b.Property("OnBeginSetup", &TZorvaneRenderPassController::OnBeginSetup,
               &TZorvaneRenderPassController::SetOnBeginSetup);
    b.Property("OnEndSetup", &TZorvaneRenderPassController::OnEndSetup, &TZorvaneRenderPassController::SetOnEndSetup);
    b.Property("OnBeginRender", &TZorvaneRenderPassController::OnBeginRender,
               &TZorvaneRenderPassController::SetOnBeginRender);
    b.Property("OnEndRender", &TZorvaneRenderPassController::OnEndRender,
               &TZorvaneRenderPassController::SetOnEndRender);
}

TZorvaneRenderPassController::TZorvaneRenderPassController(fmx::TComponent* AOwner) : TZorvaneController(AOwner)
{
    // The constructor that takes an id delegates to this one, so each pass is counted once and
    // matches the single decrement in the destructor.
    ++FLiveCount;
}

TZorvaneRenderPassController::TZorvaneRenderPassController(fmx::TComponent* AOwner, const std::string& AId)
    : TZorvaneRenderPassController(AOwner)
{
    SetId(AId);
}

TZorvaneRenderPassController::~TZorvaneRenderPassController()
{
    --FLiveCount;
}

// Takes the pass apart from the outside in: open scenes, embedder, viewport and renderer first,
// then the lists, buffers and the material source. The base class comes last because the steps
// before it still use the pass as a working component.
void TZorvaneRenderPassController::Teardown()
{
    TRenderPass::EndScenesOf(this);
    // FEmbedder is cleared before the call, so anything that comes back to this pass from
    // ForgetEmbedded finds no embedder any more.
    if (TCompositeRenderer* embedder = std::exchange(FEmbedder, nullptr))
        embedder->ForgetEmbedded(this);
    SetEnabledValue(false);
    // A viewport that is itself being destroyed is just dropped; the unlinking below would call
    // into an object that is half gone.
    if (FViewport && FViewport->IsDestroying())
        FViewport = nullptr;
    // The renderer (and the passes it embeds) goes while the viewport may still know it.
    FreeRenderer();
    // This removes the pass from the viewport and from its context's pass list. An owned renderer
    // has already gone by now, so nothing is rebuilt on the way.
    if (FViewport)
        SetViewport(nullptr);
    FAllowedControls.reset();
    FIgnoredControls.reset();
    FRectVBuffer.reset();
    FRectIBuffer.reset();
    // The own material source goes while the pass is whole (its material asks for its pass).
    SetShader(nullptr);
    FOwnShader.reset();
    TZorvaneController::Teardown();
}

void TZorvaneRenderPassController::AfterConstruction()
{
    TZorvaneController::AfterConstruction();
    // Initialisation waits until the constructors have finished, because InitDefaults and
    // CreateRenderer are virtual and a constructor of this class would not reach the overrides of
    // a derived pass.
    InitController();
}

void TZorvaneRenderPassController::InitController()
{
    // Reading the request also resets it, so it holds for one initialisation. An on-demand pass
    // gets no renderer until CreateRenderPassInstance asks for one.
    FRendererOnDemand = std::exchange(FNextRendererOnDemand, false);
    InitDefaults();
    // With a viewport ResetRenderer makes the renderer: making it before as well would build a
    // context and a composite texture only to free them at once. Without one the passes still
    // take their renderer settings here.
    if (!FViewport)
        CreateRenderer();
    // Returns at once without a viewport, so exactly one of the two paths does the work here.
    ResetRenderer();
    FlagMatrices();
    FTextureMatrix = fmx::TMatrix3D::Identity;
    FBiasMatrix = BiasMatrix();
    // These two calls are made for their effect: each creates its list on first use.
    AllowedControls();
    IgnoredControls();
}

// Sets the values CreateRenderer reads, so it has to run before the first renderer is made. A
// derived pass that changes the renderer type or flags does it in its override.
void TZorvaneRenderPassController::InitDefaults()
{
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FBlendings = ZeroBlendSettings();
    FRendererType = TRendererType::ForwardRenderer;
    FRendererFlags = {TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
    FIterations = 1;
    TakeViewportSize(ViewportAbove(this));
}

// Changes the pointer together with its free notification, so that Notification hears of the
// linked viewport and of no earlier one. It does not register the pass or touch the renderer;
// SetViewport does that.
void TZorvaneRenderPassController::LinkViewport(TZorvaneViewport* AViewport)
{
    if (AViewport == FViewport)
        return;
    if (FViewport)
        FViewport->RemoveFreeNotification(this);
    FViewport = AViewport;
    // A viewport that goes first must not stay linked.
    if (FViewport)
        FViewport->FreeNotification(this);
}

void TZorvaneRenderPassController::TakeViewportSize(TZorvaneViewport* AViewport)
{
    if (!AViewport)
        return;
    LinkViewport(AViewport);
    // A pass that keeps its own size still takes the viewport's while either side is zero or
    // negative, so a pass of 0 x 256 takes both sides anew. The scale below follows the viewport
    // in either case.
    if (!KeepsOwnSize() || FViewportSize.X <= 0 || FViewportSize.Y <= 0)
        FViewportSize = fmx::TPoint(RoundToInt(AViewport->Width()), RoundToInt(AViewport->Height()));
    FViewportScale = AViewport->ViewportScale();
}

void TZorvaneRenderPassController::Notification(fmx::TComponent* AComponent, fmx::TOperation Operation)
{
    TZorvaneController::Notification(AComponent, Operation);
    if (Operation != fmx::TOperation::opRemove)
        return;
    // A living pass withdraws through SetViewport, which also removes its entries from the
    // context. A pass already being destroyed only lets go of the pointer.
    if (AComponent == FViewport) {
        if (IsDestroying())
            FViewport = nullptr;
        else
            SetViewport(nullptr);
    }
    if (FAllowedControls)
        FAllowedControls->Notification(AComponent, Operation);
    if (FIgnoredControls)
        FIgnoredControls->Notification(AComponent, Operation);
}

void TZorvaneRenderPassController::SetName(const std::string& NewName)
{
    TZorvaneController::SetName(NewName);
    // At design time the id follows the component's name, and SetId moves the registration along
    // with it.
    if (IsDesigning())
        SetId(NewName);
}

// ---- renderer ------------------------------------------------------------------------------

TZorvaneContext* TZorvaneRenderPassController::RendererContext() const noexcept
{
    return FRenderer ? FRenderer->EngineContext() : nullptr;
}

// Frees a renderer the pass made itself; one handed in belongs to someone else and stays
// untouched, pointer included.
void TZorvaneRenderPassController::FreeRenderer() noexcept
{
    if (!FOwnsRenderer || !FRenderer)
        return;
    // Nothing of the viewport may keep the freed renderer.
    if (FViewport)
        FViewport->ForgetRenderer(FRenderer);
    // EndRenderPassRendering would otherwise make the freed renderer the viewport's current one
    // again.
    if (FPreviousRenderer == FRenderer)
        FPreviousRenderer = nullptr;
    // FRenderer is a plain pointer to what FOwnedRenderer holds, so it is cleared before the
    // object goes.
    FRenderer = nullptr;
    FOwnedRenderer.reset();
}

void TZorvaneRenderPassController::CreateRenderer()
{
    // Nothing changes in these cases: an existing renderer stays as it is. An on-demand pass
    // passes this test once FRendererDemanded is set.
    if (!FViewport || (FRendererOnDemand && !FRendererDemanded))
        return;
    // The old renderer goes before the new one is made, so that two contexts of the pass
    // never exist at once.
    TZorvaneContext* old = RendererContext();
    // From here on the old context may be gone; its pointer serves only as an address that
    // SyncRegistration compares.
    FreeRenderer();
    // Set after FreeRenderer on purpose: set earlier, it would make FreeRenderer treat a renderer
    // that was handed in as the pass's own.
    FOwnsRenderer = true;
    // The renderer asks for its composite texture through this callback, which leads to the
    // virtual method, so a derived pass can supply a different kind of texture. The callback holds
    // a bare pointer to the pass, so the renderer must not outlive it.
    auto event = [this](TRenderer* ASender, const fmx::TPoint& ASize, float AScale,
                        std::unique_ptr<TZorvaneTextureBitmap>& ATexture) {
        CreateCompositeTexture(ASender, ASize, AScale, ATexture);
    };
    switch (FRendererType) {
    case TRendererType::ForwardRenderer:
        FOwnedRenderer = TRenderer::Create<TForwardRenderer>(FId, this, FRendererFlags, event);
        break;
    case TRendererType::LegacyRenderer:
        FOwnedRenderer = TRenderer::Create<TLegacyRenderer>(FId, this, FRendererFlags, event);
        break;
    // The previous renderer has been freed by now, so after this exception a pass that owned its
    // renderer has none.
    default: throw fmx::Exception(std::string(SRendererTypeNotSupported) + FId);
    }
    FRenderer = FOwnedRenderer.get();
    SyncRegistration(old);
}

void TZorvaneRenderPassController::SyncRegistration(TZorvaneContext* AOldContext)
{
    // The registered pass renders on the renderer's context: one made on a context that has
    // gone is replaced before anything runs it.
    if (!FViewport || !AOldContext || AOldContext == RendererContext())
        return;
    auto* context = dynamic_cast<TZorvaneContext*>(FViewport->Context());
    TRenderPasses* passes = context ? context->RenderPasses() : nullptr;
    TRenderPass* pass = nullptr;
    // The entry is replaced only if it is this pass's own and was built on the old context. An
    // entry of another pass under the same id, or one already on a newer context, is left alone.
    if (!passes || !passes->TryGetValue(FId, pass) || !pass ||
        pass->Controller() != static_cast<IZorvaneRenderPassController*>(this) || pass->Context() != AOldContext)
        return;
    // The removal has to come first: UpdateRenderPass makes a new TRenderPass only when the id has
    // no entry, and would otherwise rewire the existing one with its old context.
    passes->Remove(FId);
    UpdateRenderPass();
}

void TZorvaneRenderPassController::ApplyRenderer()
{
    if (FRenderer)
        FRenderer->Apply();
}

void TZorvaneRenderPassController::ResizeRenderer(const fmx::TPoint& ASize, float AScale)
{
    if (!FRenderer)
        return;
    // The context is noted before the resize, so that a renderer which changes its context while
    // resizing gets its registration renewed.
    TZorvaneContext* old = RendererContext();
    FRenderer->Resize(ASize, AScale);
    SyncRegistration(old);
}

void TZorvaneRenderPassController::SetRendererColor(const fmx::TAlphaColorF& AColor)
{
    if (FRenderer)
        FRenderer->SetColor(AColor);
}

// Takes effect at once. A renderer that was handed in is replaced too, by one the pass owns.
void TZorvaneRenderPassController::SetRendererType(TRendererType AValue)
{
    FRendererType = AValue;
    CreateRenderer();
}

void TZorvaneRenderPassController::RecreateRenderer()
{
    // A renderer that was handed in is not replaced here; it only has its settings applied again.
    if (!FRenderer || FOwnsRenderer)
        CreateRenderer();
    ApplyRenderer();
}

// The usual way to bring the renderer up to date after a change of size or viewport. An owned
// renderer ends up replaced at the current size, while one handed in is reset and applied in
// place.
void TZorvaneRenderPassController::ResetRenderer()
{
    if (!FViewport)
        return;
    if (FRenderer)
        FRenderer->Reset();
    RecreateRenderer();
}

TFrameBufferObject* TZorvaneRenderPassController::FBO() const
{
    return FRenderer ? FRenderer->DefaultFrameBuf() : nullptr;
}

TZorvaneTextureBitmap* TZorvaneRenderPassController::FBOTexture() const
{
    return FRenderer ? FRenderer->CompositeTexture() : nullptr;
}

fmx::TMaterialSource* TZorvaneRenderPassController::Shader() const
{
    return ShaderSource();
}

TZorvaneRenderPassMaterialSource* TZorvaneRenderPassController::ShaderSource() const
{
    // A material source that was freed from outside is made again on the next request. A pass on
    // its way out skips this, as a new source would refer to a dying pass.
    if (FShaderFreed && !IsFreeing() && !IsDestroying()) {
        auto* self = const_cast<TZorvaneRenderPassController*>(this);
        // SetShader also clears FShaderFreed, so the source is remade once per loss. If
        // CreateShader gives none, later calls return null without trying again.
        self->SetShader(self->CreateShader());
        // The replacement starts without an input, so it gets back the one ShaderFreed kept. Take
        // empties the keeper, so an old input is not applied to a later replacement.
        if (TZorvaneRenderPassController* input = FFreedShaderInput.Take(); input && FShader)
            FShader->SetInputPass(input);
    }
    return FShader;
}

// Called while the source is still whole, the last moment at which its input pass can be read. The
// new source is not made here but on the next call of ShaderSource.
void TZorvaneRenderPassController::ShaderFreed(TZorvaneRenderPassMaterialSource& AGone) const
{
    FShaderFreed = true;
    FFreedShaderInput = AGone.InputPass();
}

void TZorvaneRenderPassController::SetShader(TZorvaneRenderPassMaterialSource* AValue)
{
    FShader = AValue;
    FShaderFreed = false;
}

TZorvaneRenderPassMaterialSource* TZorvaneRenderPassController::OwnShader() const
{
    // The source is made on first use. When NewShader gives none, nothing is stored and the next
    // call asks again.
    if (!FOwnShader && !IsFreeing() && !IsDestroying())
        if (TZorvaneRenderPassMaterialSource* source = const_cast<TZorvaneRenderPassController*>(this)->NewShader()) {
            FOwnShader = source;
            // The pass makes this source itself whenever it needs one, so it is kept out of the
            // stored form.
            source->SetStored(false);
        }
    return FOwnShader.get();
}

// Picks the clear colour in this order: the pass's own if OverwriteColor is set, then the
// viewport's, then opaque black. It runs at the start of each iteration's setup too, so a changed
// viewport colour is picked up without a notification.
void TZorvaneRenderPassController::ApplyBackgroundColor()
{
    if (!FRenderer)
        return;
    if (FOverwriteColor)
        FRenderer->SetColor(fmx::TAlphaColorF::Create(FBackgroundColor));
    else if (FViewport)
        FRenderer->SetColor(fmx::TAlphaColorF::Create(FViewport->Color()));
    else
        FRenderer->SetColor(fmx::TAlphaColorF(0.0f, 0.0f, 0.0f, 1.0f));
}

void TZorvaneRenderPassController::SetOverwriteColor(bool AValue)
{
    FOverwriteColor = AValue;
    ApplyBackgroundColor();
}

void TZorvaneRenderPassController::SetBackgroundColor(fmx::TAlphaColor AValue)
{
    FBackgroundColor = AValue;
    ApplyBackgroundColor();
}

// ---- linking and registration --------------------------------------------------------------

void TZorvaneRenderPassController::SetViewport(TZorvaneViewport* AValue)
{
    // The old viewport has to be left before LinkViewport changes the pointer, since
    // RenameRenderPass finds the context through FViewport. Giving it the same id twice just
    // removes the pass's own entry.
    if (FViewport && FViewport != AValue) {
        FViewport->RemoveRenderPass(this);
        RenameRenderPass(FId, FId);
    }
    LinkViewport(AValue);
    // Unlinking ends here; the renderer is not freed by this method.
    if (!FViewport)
        return;
    // A size set beforehand is kept. With 512 x 0 or a scale of 0 the pass counts as unsized and
    // turns to the viewport.
    if (FViewportSize.X == 0 || FViewportSize.Y == 0 || FViewportScale == 0.0f)
        TakeViewportSize(FViewport);
    // ResetRenderer makes an owned renderer anew at the size just taken (resizing it first
    // would build targets only to free them); one handed in follows that size first.
    if (FRenderer && !FOwnsRenderer)
        ResizeRenderer(FViewportSize, FViewportScale);
    // The renderer has to exist before the pass joins the viewport, because UpdateRenderPass
    // registers nothing while the pass has no context of its own.
    ResetRenderer();
    FViewport->AddRenderPass(this);
}

void TZorvaneRenderPassController::RemoveContextPasses(fmx::TContext3D* AContext, const std::string& AOldId,
                                                       const std::string& ANewId)
{
    auto* context = dynamic_cast<TZorvaneContext*>(AContext);
    TRenderPasses* passes = context ? context->RenderPasses() : nullptr;
    if (!passes)
        return;
    // Only this pass's own entries go: an entry under the new id that another pass holds
    // stays that pass's registration.
    for (const std::string* id : {&AOldId, &ANewId}) {
        TRenderPass* pass = nullptr;
        // An entry counts as this pass's own when its controller is the same interface pointer,
        // whatever id it stands under.
        if (passes->TryGetValue(*id, pass) && pass &&
            pass->Controller() == static_cast<IZorvaneRenderPassController*>(this))
            passes->Remove(*id);
    }
}

void TZorvaneRenderPassController::RenameRenderPass(const std::string& AOldId, const std::string& ANewId)
{
    if (FViewport)
        RemoveContextPasses(FViewport->Context(), AOldId, ANewId);
}

void TZorvaneRenderPassController::SetId(const std::string& AValue)
{
    // The old id is copied before it is overwritten, because the context still lists the pass
    // under it and RenameRenderPass needs it to find that entry.
    const std::string old = FId;
    FId = AValue;
    if (old != AValue)
        RenameRenderPass(old, AValue);
    // With an empty id the old entry is removed but no new registration is asked for.
    if (!FId.empty() && FViewport)
        FViewport->UpdateRenderPasses();
}

void TZorvaneRenderPassController::Set_Type(TRenderPassType AValue)
{
    FType = AValue;
    if (!FId.empty() && FViewport)
        FViewport->UpdateRenderPasses();
}

// Copies the settings onto a pass, whether just made or already registered, so calling it again
// brings an existing entry up to date. The handlers hold a bare pointer to this controller and
// call virtual methods, so derived passes join in by overriding these.
void TZorvaneRenderPassController::WirePass(TRenderPass& APass)
{
    APass.SetId(FId);
    APass.Set_Type(FType);
    APass.SetMethod(FMethod);
    APass.SetOnBeginRendering(
        [this](fmx::TContext3D*, std::int32_t ACount, TRenderPass* APass) { DoOnBeginRender(ACount, APass); });
    APass.SetOnEndRendering(
        [this](fmx::TContext3D*, std::int32_t ACount, TRenderPass* APass) { DoOnEndRender(ACount, APass); });
}

// Registers the pass or refreshes its entry, and may be called any number of times. The entry
// lives in the viewport's context, while the TRenderPass in it draws on the context of the pass's
// own renderer.
void TZorvaneRenderPassController::UpdateRenderPass()
{
    if (!FViewport) {
        TZorvaneViewport* found = ViewportAbove(this);
        if (!found)
            return;
        LinkViewport(found);
    }
    auto* context = dynamic_cast<TZorvaneContext*>(FViewport->Context());
    TZorvaneContext* own = RendererContext();
    // An internal pass stops here as well: its embedding renderer runs it through
    // CreateRenderPassInstance instead.
    if (!context || !context->RenderPasses() || !own || IsInternalRenderPass())
        return;
    TRenderPasses& passes = *context->RenderPasses();
    TRenderPass* pass = nullptr;
    if (!passes.TryGetValue(FId, pass) || !pass) {
        auto created = std::make_unique<TRenderPass>(own, this);
        pass = created.get();
        // The list takes over the pass with release(), while the local pointer stays in use for
        // the wiring below.
        passes.AddOrSetValue(FId, created.release());
        if (FType == TRenderPassType::Intermediate)
            context->AddIntermediatePass(pass);
    } else if (pass->Controller() != static_cast<IZorvaneRenderPassController*>(this)) {
        // Two passes under one id would share one entry: the first pass would run with the
        // second one's hooks, the second never on its own.
        auto* holder = dynamic_cast<TZorvaneRenderPassController*>(pass->Controller());
        // The holder is null when the entry's controller is some other kind of object, and the log
        // then shows a question mark for its name. The first pass keeps the id.
        fmx::Log::d(SDuplicateRenderPassId, ClassName(), FId, holder ? holder->Name() : std::string("?"));
        return;
    }
    WirePass(*pass);
    DoUpdateRenderPass(pass);
}

// Makes a pass that the caller owns and runs itself; it is wired like a registered one but is
// entered in no list. The result is null when the pass has no renderer context, as happens without
// a viewport.
std::unique_ptr<TRenderPass> TZorvaneRenderPassController::CreateRenderPassInstance(fmx::TContext3D* AContext)
{
    if (FRendererOnDemand && !FRendererDemanded) {
        // The flag has to be set before RecreateRenderer, because CreateRenderer refuses an
        // on-demand pass as long as it is false.
        FRendererDemanded = true;
        if (!FRenderer)
            RecreateRenderer();
    }
    TZorvaneContext* own = RendererContext();
    if (!own)
        return nullptr;
    auto pass = std::make_unique<TRenderPass>(own, this);
    WirePass(*pass);
    return pass;
}

// TakeViewportSize leaves a size the pass keeps for itself alone, so such a pass gets a fresh
// renderer at its old size.
void TZorvaneRenderPassController::UpdateOnResize()
{
    FlagMatrices();
    if (!FViewport)
        return;
    TakeViewportSize(FViewport);
    ResetRenderer();
}

void TZorvaneRenderPassController::SetInputPass(TZorvaneRenderPassController* AValue)
{
    // The input belongs to the material source, not to the pass. ShaderSource may make that source
    // anew here, and without one the call has no effect.
    TZorvaneRenderPassMaterialSource* shader = ShaderSource();
    if (!shader)
        return;
    // An input pass freed first does not stay the input (the source's reference clears itself).
    shader->SetInputPass(AValue);
}

TZorvaneRenderPassController* TZorvaneRenderPassController::GetInputPass() const
{
    TZorvaneRenderPassMaterialSource* shader = ShaderSource();
    return shader ? shader->InputPass() : nullptr;
}

// ---- sizes ---------------------------------------------------------------------------------

void TZorvaneRenderPassController::SetViewportSize(const fmx::TPoint& AValue)
{
    // Stores both sides and resizes the renderer at once, unlike SetViewportWidth and
    // SetViewportHeight, which only store.
    FViewportSize = AValue;
    FlagMatrices();
    if (FRenderer)
        ResizeRenderer(FViewportSize, FViewportScale);
}

// Reading the width also applies sizes still waiting. After SetViewportWidth(512) and
// SetViewportHeight(256) the renderer keeps its old size until this getter runs and resizes it
// once to 512 x 256. ViewportHeight only reads.
std::int32_t TZorvaneRenderPassController::ViewportWidth()
{
    FlagMatrices();
    if (FRenderer)
        ResizeRenderer(FViewportSize, FViewportScale);
    return FViewportSize.X;
}

void TZorvaneRenderPassController::SetViewportWidth(std::int32_t AValue)
{
    FViewportSize.X = AValue;
    FlagMatrices();
}

std::int32_t TZorvaneRenderPassController::ViewportHeight()
{
    FlagMatrices();
    return FViewportSize.Y;
}

void TZorvaneRenderPassController::SetViewportHeight(std::int32_t AValue)
{
    FViewportSize.Y = AValue;
    FlagMatrices();
}

// Stores size and scale and leaves the renderer as it is, for a caller that resizes or makes the
// renderer itself.
void TZorvaneRenderPassController::SetViewportSizeAndScaleWithoutResize(TZorvaneViewport* AViewport,
                                                                        const fmx::TPoint& ASize, float AScale)
{
    FViewportSize = ASize;
    FViewportScale = AScale;
    if (AViewport)
        LinkViewport(AViewport);
    FlagMatrices();
}

fmx::TPoint TZorvaneRenderPassController::ComputeRenderingSize(fmx::TContext3D* AContext, std::int32_t AWidth,
                                                               std::int32_t AHeight)
{
    // Without a renderer the answer is 0 x 0, which callers have to expect.
    fmx::TContext3D* own = FRenderer ? FRenderer->SharedContext() : nullptr;
    if (!own)
        return fmx::TPoint(0, 0);
    fmx::TPoint size;
    // The pass's own size goes first. After that a single side of zero or less discards both
    // arguments in favour of the context's size.
    if (FOverwriteViewportSize)
        size = FViewportSize;
    else if (AWidth <= 0 || AHeight <= 0)
        size = fmx::TPoint(own->Width(), own->Height());
    else
        size = fmx::TPoint(AWidth, AHeight);
    if (FScaleViewportSize)
        size = fmx::TPoint(RoundToInt(double(size.X) * FViewportScale), RoundToInt(double(size.Y) * FViewportScale));
    // Rounding happens after each scaling, not once at the end. With 801 x 600, a viewport scale
    // of 0.5 and a context scale of 1.5, the width goes 400.5, 401, 601.5, 602, and the size is
    // 602 x 450.
    return fmx::TPoint(RoundToInt(double(size.X) * own->Scale()), RoundToInt(double(size.Y) * own->Scale()));
}

// ---- matrices ------------------------------------------------------------------------------

fmx::TMatrix3D TZorvaneRenderPassController::GetViewMatrix()
{
    return FRenderer ? GetViewMatrix(FRenderer->SharedContext()) : fmx::TMatrix3D::Identity;
}

fmx::TMatrix3D TZorvaneRenderPassController::GetViewMatrix(fmx::TContext3D* AContext)
{
    // The matrix is worked out once and kept until the flag is set again, which both setup hooks
    // do. AContext matters only when there is neither a camera nor a renderer context, and not at
    // all while the kept matrix is valid.
    if (FRecalcViewMatrix) {
        fmx::TCamera* camera = FViewport ? FViewport->CurrentCamera() : nullptr;
        fmx::TContext3D* own = FRenderer ? FRenderer->SharedContext() : nullptr;
        if (camera)
            FViewMatrix = camera->CameraMatrix();
        else if (own)
            FViewMatrix = own->CurrentCameraMatrix();
        else if (AContext)
            FViewMatrix = AContext->CurrentCameraMatrix();
        else
            FViewMatrix = fmx::TMatrix3D::Identity;
        FRecalcViewMatrix = false;
    }
    return FViewMatrix;
}

fmx::TMatrix3D TZorvaneRenderPassController::GetProjectionMatrix()
{
    return GetProjectionMatrix(FRenderer ? FRenderer->SharedContext() : nullptr);
}

fmx::TMatrix3D TZorvaneRenderPassController::GetProjectionMatrix(fmx::TContext3D* AContext)
{
    if (!FRecalcProjMatrix)
        return FProjMatrix;
    TZorvaneContext* own = RendererContext();
    // An overwritten size may have another shape than the viewport, so the projection is built
    // from the pass's own width and height. 1920 x 1080 gives an aspect of about 1.78; without a
    // camera the angle is 45 degrees.
    if (FOverwriteViewportSize) {
        fmx::TCamera* camera = FViewport ? FViewport->CurrentCamera() : nullptr;
        const float angle = camera ? camera->AngleOfView() : 45.0f;
        // The sides are integers, so this catches a height of 0 and avoids the division.
        const float aspect = std::abs(static_cast<float>(FViewportSize.Y)) <= 1e-4f
                                 ? 1.0f
                                 : static_cast<float>(FViewportSize.X) / static_cast<float>(FViewportSize.Y);
        FProjMatrix = fmx::TMatrix3D::CreatePerspectiveFovRH(angle * std::numbers::pi_v<float> / 180.0f, aspect,
                                                             own ? own->NearPlane() : DefaultNearPlane,
                                                             own ? own->FarPlane() : DefaultFarPlane);
    } else if (FRenderer && FRenderer->SharedContext()) {
        FProjMatrix = FRenderer->SharedContext()->GetCurrentProjectionMatrix();
    } else {
        // Nothing to compute from yet: the last matrix is returned and the flag stays set, so a
        // later call tries again once a renderer exists.
        return FProjMatrix;
    }
    FRecalcProjMatrix = false;
    return FProjMatrix;
}

fmx::TMatrix3D TZorvaneRenderPassController::GetCurrentModelViewProjectionMatrix()
{
    fmx::TContext3D* own = FRenderer ? FRenderer->SharedContext() : nullptr;
    return own ? own->CurrentModelViewProjectionMatrix() : fmx::TMatrix3D::Identity;
}

fmx::TMatrix3D TZorvaneRenderPassController::GetTextureMatrix(fmx::TContext3D* AContext, bool AUseBias)
{
    // The bias stands on the right, so with row vectors it acts last, on coordinates the texture
    // matrix has already transformed.
    return AUseBias ? FTextureMatrix * FBiasMatrix : FTextureMatrix;
}

// ---- per frame -----------------------------------------------------------------------------

void TZorvaneRenderPassController::BindRenderer()
{
    if (TZorvaneContext* context = RendererContext()) {
        // The buffer is bound before the scene opens, and UnbindRenderer undoes the two steps in
        // reverse order.
        context->BindDefaultBuffer();
        context->BeginSceneRendering();
    }
}

void TZorvaneRenderPassController::UnbindRenderer()
{
    if (TZorvaneContext* context = RendererContext()) {
        context->EndSceneRendering();
        context->UnbindDefaultBuffer();
    }
}

void TZorvaneRenderPassController::BeginRenderPassRendering(fmx::TContext3D* AContext, fmx::TAlphaColor AFill,
                                                            float ADepth, std::uint32_t AStencil)
{
    TZorvaneContext* context = RendererContext();
    if (!FViewport || !context)
        return;
    // Remembered so that EndRenderPassRendering can put it back; GetPreviousRenderTexture also
    // reads from it while the pass runs.
    FPreviousRenderer = FViewport->CurrentRenderer();
    FViewport->SetCurrentRenderer(FRenderer);
    // The pass draws on a context of its own, so the viewport's lights have to be handed to that
    // context for each run.
    FViewport->ApplyLightSettings(context);
    // The mark is taken before BindRenderer opens the scene, so AbandonRenderPassRendering closes
    // that scene as well as those opened inside it.
    FSceneMark = context->SceneMark();
    BindRenderer();
}

void TZorvaneRenderPassController::AbandonRenderPassRendering() noexcept
{
    // The pass's own scene and every one its renderer opened inside it (its lists') end: the
    // frame that would have ended them stopped with its viewport.
    if (TZorvaneContext* context = RendererContext())
        context->EndScenesTo(FSceneMark);
}

void TZorvaneRenderPassController::EndRenderPassRendering(fmx::TContext3D* AContext)
{
    if (RendererContext())
        UnbindRenderer();
    if (!FViewport)
        return;
    FViewport->SetCurrentRenderer(FPreviousRenderer);
    // A post pass leaves its result attached to the renderer it worked on. The next pass asking
    // GetPreviousRenderTexture then reads this result instead of the original picture, which is
    // how post passes chain.
    if (FType == TRenderPassType::Post && FPreviousRenderer)
        FPreviousRenderer->SetAttachedRenderer(FRenderer);
}

namespace {

// Runs one of a pass's events: false when its handler freed the pass, its form or the viewport
// the pass renders for. The pass then does nothing more of the frame: what it would go on with
// (its targets, the viewport's context) may have gone with the viewport.
template <class TEvent, class... TArgs>
bool RunPassEvent(const TZorvaneRenderPassController& APass, const TZorvaneViewport* AViewport, const TEvent& AEvent,
                  TArgs&&... AArgs)
{
    // Both watches are set before the handler runs. The viewport comes in as a copied pointer, so
    // the check afterwards need not read a field of a pass that may be gone.
    const fmx::TEventWatch self(&APass);
    const fmx::TLifeWatch viewport(AViewport);
    AEvent(std::forward<TArgs>(AArgs)...);
    // A pass without a viewport has none to lose, so a null viewport does not count as a failure.
    return self.Survived() && (AViewport == nullptr || viewport.Alive());
}

} // namespace

bool TZorvaneRenderPassController::DoOnBeginSetup(std::int32_t ACount, TRenderPass* APass)
{
    // The camera may have moved since the last iteration, so the kept view matrix is dropped even
    // when there is no context to set up.
    FRecalcViewMatrix = true;
    TZorvaneContext* context = RendererContext();
    if (!context)
        return true;
    // Kept because the iteration may set its own camera; DoOnEndSetup puts this one back.
    FPrevViewMatrix = context->CurrentCameraMatrix();
    FPrevProjMatrix = context->GetCurrentProjectionMatrix();
    ApplyBackgroundColor();
    // The event comes last, so a handler can still change the matrices and the colour just set.
    // After false the caller must not touch the pass.
    return RunPassEvent(*this, FViewport, FOnBeginSetup, this, context, ACount, APass);
}

void TZorvaneRenderPassController::PrepareFilterIteration(TZorvaneContext& AContext)
{
    // A filter covers its target with a flat rectangle, so it neither tests nor writes depth.
    AContext.SetContextStates({fmx::TContextState::csZTestOff, fmx::TContextState::csZWriteOff,
                               fmx::TContextState::csColorWriteOn, fmx::TContextState::csFrontFace});
    if (fmx::TCamera* camera = FViewport ? FViewport->CurrentCamera() : nullptr) {
        AContext.SetCameraMatrix(camera->CameraMatrix());
        AContext.SetCameraAngleOfView(camera->AngleOfView());
    }
}

bool TZorvaneRenderPassController::FinishFilterIteration(std::int32_t ACount, TRenderPass* APass)
{
    if (TZorvaneContext* context = RendererContext())
        context->SetContextStates(
            {fmx::TContextState::csZTestOff, fmx::TContextState::csZWriteOff, fmx::TContextState::csFrontFace});
    // The qualified name goes past virtual dispatch, so an override of DoOnEndSetup can finish
    // with this helper without calling itself.
    return TZorvaneRenderPassController::DoOnEndSetup(ACount, APass);
}

bool TZorvaneRenderPassController::DoOnEndSetup(std::int32_t ACount, TRenderPass* APass)
{
    // On false the pass may be gone, so the return has to come before any of the fields below are
    // touched.
    if (FRenderer && !RunPassEvent(*this, FViewport, FOnEndSetup, this, FRenderer->SharedContext(), ACount, APass))
        return false;
    FRecalcViewMatrix = true;
    if (TZorvaneContext* context = RendererContext())
        context->SetCameraMatrix(FPrevViewMatrix);
    return true;
}

// OnBeginRender comes before the setup and OnEndRender after its end, so the render events enclose
// the setup events.
bool TZorvaneRenderPassController::DoOnBeginRender(std::int32_t ACount, TRenderPass* APass)
{
    if (FRenderer && !RunPassEvent(*this, FViewport, FOnBeginRender, this, FRenderer->SharedContext(), ACount, APass))
        return false;
    return DoOnBeginSetup(ACount, APass);
}

bool TZorvaneRenderPassController::DoOnEndRender(std::int32_t ACount, TRenderPass* APass)
{
    if (!DoOnEndSetup(ACount, APass))
        return false;
    // Unlike OnBeginRender, this event is also raised when the pass has no renderer; its handler
    // then gets a null context.
    return RunPassEvent(*this, FViewport, FOnEndRender, this, FRenderer ? FRenderer->SharedContext() : nullptr, ACount,
                        APass);
}

fmx::TTexture* TZorvaneRenderPassController::GetOutputTexture()
{
    if (!FViewport)
        return nullptr;
    // The base pass offers its renderer's composite texture. Having none is logged and gives null,
    // so callers have to test the result.
    if (TZorvaneTextureBitmap* bitmap = FBOTexture())
        return bitmap->ZorvaneTexture();
    fmx::Log::d(SOutputTextureNotAssigned, ClassName());
    return nullptr;
}

void TZorvaneRenderPassController::RenderToContext(fmx::TContext3D* AContext, fmx::TTexture* ATexture,
                                                   const fmx::TRect& ARect, const fmx::TPoint& ADstPos)
{
    const bool designing = IsDesigning();
    // Only a rectangle pass can draw here. In the designer a wrong method, like a null texture or
    // a missing material, is passed over quietly so that a half-configured form stays usable; at
    // run time each one throws.
    if (FMethod != TRenderPassMethod::RectToFBO) {
        if (designing)
            return;
        throw fmx::Exception(FMethod == TRenderPassMethod::RenderListToFBO ? SRenderListToFBOUnsupported
                                                                           : SUnknownMethodUnsupported);
    }
    if (!ATexture) {
        if (designing)
            return;
        throw fmx::Exception(SInvalidDestinationTexture);
    }
    TZorvaneContext* context = RendererContext();
    if (!context || !context->BeginSceneRendering())
        return;
    // Ends the scene on every way out from here, including the exception for a missing material.
    const fmx::TFinally endScene([context] { context->EndSceneRendering(); });
    const fmx::TPoint size(ARect.Width(), ARect.Height());
    // The rectangle's buffers are kept from call to call and made anew when the width or height
    // differs from the last one.
    if (!FRectVBuffer || FRectLastSize != size) {
        // GL's texture rows run bottom-up: the top edge samples v = 1.
        auto vertices = std::make_unique<fmx::TVertexBuffer>(RectFormat, 4);
        const float left = static_cast<float>(ARect.Left), top = static_cast<float>(ARect.Top);
        const float right = static_cast<float>(ARect.Right), bottom = static_cast<float>(ARect.Bottom);
        // The corners run top left, top right, bottom left, bottom right, the order in which a
        // strip covers the rectangle with the triangles 0-1-2 and 1-2-3.
        vertices->SetVertices(0, fmx::TPoint3D(left, top, 0.0f));
        vertices->SetTexCoord0(0, fmx::TPointF(0.0f, 1.0f));
        vertices->SetVertices(1, fmx::TPoint3D(right, top, 0.0f));
        vertices->SetTexCoord0(1, fmx::TPointF(1.0f, 1.0f));
        vertices->SetVertices(2, fmx::TPoint3D(left, bottom, 0.0f));
        vertices->SetTexCoord0(2, fmx::TPointF(0.0f, 0.0f));
        vertices->SetVertices(3, fmx::TPoint3D(right, bottom, 0.0f));
        vertices->SetTexCoord0(3, fmx::TPointF(1.0f, 0.0f));
        FRectVBuffer = std::move(vertices);
        // The buffer has no indices: the strip takes the four vertices in their stored order, and
        // the draw call below is told a length of 0.
        FRectIBuffer = std::make_unique<fmx::TIndexBuffer>(0, fmx::TIndexFormat::UInt16);
        FRectLastSize = size;
    }
    auto* material = dynamic_cast<TZorvaneRenderPassMaterial*>(fmx::TMaterialSource::ValidMaterial(ShaderSource()));
    if (!material) {
        if (!designing)
            throw fmx::Exception(SMissingMaterialShader);
    } else {
        context->SetMatrix(fmx::TMatrix3D::Identity);
        context->SetContextStates({fmx::TContextState::cs2DScene, fmx::TContextState::csZTestOff,
                                   fmx::TContextState::csZWriteOff, fmx::TContextState::csScissorOff,
                                   fmx::TContextState::csFrontFace});
        const TBlendSettings saved = context->GetBlendings();
        context->SetBlendings(FBlendings);
        // The guard belongs to the inner block, so the old blending returns before endScene closes
        // the scene, also if the draw throws.
        const fmx::TFinally restore([&] { context->SetBlendings(saved); });
        context->DirectDrawPrimitives(TZorvanePrimitivesKind::TriangleStrip, FRectVBuffer->Buffer(),
                                      FRectIBuffer->Buffer(), FRectVBuffer->GetVertexDeclarations(),
                                      FRectVBuffer->VertexSize(), FRectVBuffer->Length(), FRectIBuffer->IndexSize(),
                                      FRectIBuffer->Length());
    }
}

// ---- control filters -----------------------------------------------------------------------

fmx::TObjectPtr<TZorvaneManagedControls> TZorvaneRenderPassController::CreateAllowedControls()
{
    return fmx::MakeObject<TZorvaneManagedControls>(this);
}

fmx::TObjectPtr<TZorvaneManagedControls> TZorvaneRenderPassController::CreateIgnoredControls()
{
    return fmx::MakeObject<TZorvaneManagedControls>(this);
}

TZorvaneManagedControls* TZorvaneRenderPassController::AllowedControls()
{
    if (!FAllowedControls)
        FAllowedControls = CreateAllowedControls();
    return FAllowedControls.get();
}

void TZorvaneRenderPassController::SetAllowedControls(TZorvaneManagedControls* AValue)
{
    // Copies the items into the pass's own list; the list passed in stays with its owner. The list
    // is made first if the pass has none yet.
    AllowedControls()->Assign(AValue);
}

TZorvaneManagedControls* TZorvaneRenderPassController::IgnoredControls()
{
    if (!FIgnoredControls)
        FIgnoredControls = CreateIgnoredControls();
    return FIgnoredControls.get();
}

void TZorvaneRenderPassController::SetIgnoredControls(TZorvaneManagedControls* AValue)
{
    IgnoredControls()->Assign(AValue);
}

namespace {

// Adds the control, then (each once) the child meshes of an engine mesh with theirs and the 3D
// controls it owns; the pass hears when any of them is freed (the items see to that).
void ManageControl(TZorvaneRenderPassController& APass, TZorvaneManagedControls& AList, fmx::TControl3D* ACtrl)
{
    // The test also ends the recursion: a control is added before its children are visited, so one
    // reached a second time stops here.
    if (!ACtrl || AList.Contains(ACtrl))
        return;
    AList.Add(ACtrl);
    for (fmx::TControl3D* child : scenenodes::ChildMeshes(ACtrl))
        ManageControl(APass, AList, child);
    // Runs over a copy, so changes to the component list during the loop do not disturb it. Owned
    // controls are added without a visit to their own children: for a mesh with child mesh B and
    // owned control C, B is followed further and C is not.
    for (fmx::TComponent* owned : std::vector<fmx::TComponent*>(ACtrl->Components()))
        if (auto* control = dynamic_cast<fmx::TControl3D*>(owned); control && !AList.Contains(control))
            AList.Add(control);
}

} // namespace

void TZorvaneRenderPassController::AllowControl(fmx::TControl3D* ACtrl)
{
    ManageControl(*this, *AllowedControls(), ACtrl);
}

void TZorvaneRenderPassController::IgnoreControl(fmx::TControl3D* ACtrl)
{
    ManageControl(*this, *IgnoredControls(), ACtrl);
}

bool TZorvaneRenderPassController::IsControlIgnored(const fmx::TControl3D* ACtrl)
{
    // Answers whether the pass skips a control. Null is skipped; an allow list with at least one
    // item skips whatever it lacks; the ignore list is asked last and wins. With A and B allowed
    // and B ignored, the pass draws A alone.
    if (!ACtrl)
        return true;
    if (FAllowedControls && FAllowedControls->Count() > 0 && !FAllowedControls->Contains(ACtrl))
        return true;
    return FIgnoredControls && FIgnoredControls->Contains(ACtrl);
}

// ---- alternating targets -------------------------------------------------------------------

TZorvaneTexture* TAlternatingTargets::Target(TRenderer& ARenderer, std::int32_t ACount, std::int32_t AIterations)
{
    // The renderer must already have its composite texture, since it is used without a test.
    TZorvaneTexture* composite = ARenderer.CompositeTexture()->ZorvaneTexture();
    // Counts back from the last iteration so that this one lands in the composite. Three
    // iterations give composite, second, composite; four give second, composite, second,
    // composite. A count below 1 is treated as one iteration.
    if ((std::max(AIterations, 1) - 1 - ACount) % 2 == 0)
        return composite;
    if (!FSecond || FSecond->Width() != composite->Width() || FSecond->Height() != composite->Height() ||
        FSecond->Components() != composite->Components()) {
        // The old texture is detached from the framebuffer before the new one takes its place.
        Release(&ARenderer);
        FSecond = TZorvaneTexture::Create();
        FSecond->SetStyle({fmx::TTextureStyle::RenderTarget});
        // Components, format, data type and scale follow the composite, so an iteration gets the
        // same kind of target whichever of the two it draws into.
        FSecond->SetComponents(composite->Components());
        FSecond->SetFormat(composite->Format());
        FSecond->SetDataType(composite->DataType());
        FSecond->SetWrapS(TZorvaneTextureWrap::ClampToEdge);
        FSecond->SetWrapT(TZorvaneTextureWrap::ClampToEdge);
        FSecond->SetSize(composite->Width(), composite->Height());
        FSecond->SetTextureScale(composite->TextureScale());
    }
    return FSecond.get();
}

void TAlternatingTargets::Release(TRenderer* ARenderer)
{
    // The framebuffer must let go of the texture before it is freed. Without a renderer or
    // framebuffer there is nothing to detach from and the texture is just dropped.
    if (FSecond && ARenderer && ARenderer->DefaultFrameBuf())
        ARenderer->DefaultFrameBuf()->DetachTexture(FSecond.get());
    FSecond.reset();
}

// ---- stream-only settings ------------------------------------------------------------------

void DefineReadOnlyPointProperty(fmx::TFiler& AFiler, const std::string& AName, const fmx::TPosition3D& APosition,
                                 std::function<void(const fmx::TPoint3D&)> ASet)
{
    // The value can be read from a stream but is not written back: the writer is empty and the
    // last argument reports no data. The reader holds a reference to APosition, which has to live
    // until the reading is done.
    AFiler.DefineProperty(
        AName,
        [&APosition, set = std::move(ASet)](fmx::TReader& AReader) {
            // Reading starts from the current point, so a field the stream does not set keeps its
            // present value.
            fmx::TPoint3D point = APosition.Point();
            ReadPoint3DField(point, AReader);
            set(point);
        },
        [](fmx::TWriter&) {}, false);
}

// ---- pass programs -------------------------------------------------------------------------

bool TPassProgram::Use(TZorvaneContext& AContext, fmx::TContextShader* AVertexShader, fmx::TContextShader* APixelShader,
                       std::initializer_list<std::string_view> ANames)
{
    // The revision is compared before the program is looked into, because a changed program list
    // may mean that the kept pointer no longer leads to a program. On a hit ANames is not read, so
    // one TPassProgram has to be used with the same list of names each time.
    if (FProgram && FRevision == ProgramListRevision && FProgram->VertexShaderObject() == AVertexShader &&
        FProgram->PixelShaderObject() == APixelShader) {
        TZorvaneContext::UseProgram(FProgram);
        return true;
    }
    // The old program and its variables are forgotten first, so a failure below leaves no stale
    // entries and the next call starts again.
    FProgram = nullptr;
    FVariables.fill(nullptr);
    AContext.SetShaders(AVertexShader, nullptr, nullptr, nullptr, APixelShader);
    TShaderProgram* program = TZorvaneContext::GetCurrentProgram();
    // The current program is accepted only if it holds exactly these two shaders; otherwise an
    // earlier program could be taken for the one asked for.
    if (!program || program->VertexShaderObject() != AVertexShader || program->PixelShaderObject() != APixelShader)
        return false;
    FProgram = program;
    FRevision = ProgramListRevision;
    std::size_t index = 0;
    // Variables are filed in the order of the names, so a caller finds each by its position in the
    // list. Names beyond MaxVariables are dropped.
    for (std::string_view name : ANames)
        if (index < MaxVariables)
            FVariables[index++] = program->FindVariable(name);
    return true;
}

// ---- pass materials ------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvaneRenderPassMaterialSource, "Zorvane.Controller") {}

TZorvaneRenderPassMaterialSource::TZorvaneRenderPassMaterialSource(TZorvaneRenderPassController* AOwnerPass)
    : fmx::TMaterialSource(nullptr), FOwnerPass(AOwnerPass)
{
}

TZorvaneRenderPassMaterialSource::~TZorvaneRenderPassMaterialSource()
{
    // The subscribed handler holds a bare pointer to this source, so it has to be withdrawn before
    // the source goes.
    if (FListensForContextReset)
        fmx::TMessageManager::DefaultManager().Unsubscribe<fmx::TContextResetMessage>(FContextResetOvrId);
}

void TZorvaneRenderPassMaterialSource::ApplyInputPassOnContextReset()
{
    // One subscription is enough; a second would run ApplyInputPass twice and overwrite the id the
    // destructor needs for the first.
    if (FListensForContextReset)
        return;
    FContextResetOvrId = fmx::TMessageManager::DefaultManager().SubscribeToMessage<fmx::TContextResetMessage>(
        [this](const fmx::TObject*, const fmx::TMessageBase&) { ApplyInputPass(); });
    FListensForContextReset = true;
}

void TZorvaneRenderPassMaterialSource::SetInputPass(TZorvaneRenderPassController* AValue)
{
    // Setting the same input again does nothing. To have an unchanged input applied anew, call
    // ApplyInputPass.
    if (FInputPass == AValue)
        return;
    FInputPass = AValue;
    ApplyInputPass();
}

fmx::TTexture* TZorvaneRenderPassMaterial::GetPreviousRenderTexture(fmx::TContext3D* AContext)
{
    TZorvaneRenderPassController* pass = FSource ? FSource->OwnerPass() : nullptr;
    if (!pass)
        return nullptr;
    if (TZorvaneViewport* viewport = pass->Viewport()) {
        // Outside a pass run there may be no previous renderer, and the main pass's serves
        // instead.
        TRenderer* renderer = pass->PreviousRenderer() ? pass->PreviousRenderer() : viewport->MainPassRenderer();
        if (!renderer)
            return nullptr;
        // A post pass that ran earlier on this renderer has attached its own, and its picture is
        // the newer one. Just one step is followed, since each post pass replaces the attachment
        // of the renderer it worked on.
        if (renderer->AttachedRenderer())
            renderer = renderer->AttachedRenderer();
        TZorvaneTextureBitmap* texture = renderer->CompositeTexture();
        return texture ? texture->ZorvaneTexture() : nullptr;
    }
    // Without a viewport there is no chain of renderers to follow, so the texture current on the
    // given context is used, or none if it is another kind of context.
    auto* context = dynamic_cast<TZorvaneContext*>(AContext);
    return context ? context->GetCurrentTexture() : nullptr;
}

} // namespace zorvane
