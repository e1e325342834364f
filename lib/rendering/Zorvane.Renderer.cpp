/*
 * Drives a frame through a G-buffer: the opaque list, an optional translucent list, then a
 * composite step that runs embedded passes and draws the final image. The base class ties the
 * context to the composite texture it draws into, so a change of size or scale rebuilds both, and
 * the composite renderer adds the G-buffer textures and the pass controllers. Apply attaches the
 * targets before the lists, and Composite reads what the lists wrote. The passes belong to the
 * context and go with it, while their controllers last as long as the renderer unless a handler
 * frees them earlier.
 */
#include "Zorvane.Renderer.h"

#include "Fmx.Log.h"
#include "Fmx.ScopeGuard.h"
#include "Zorvane.Context.h"
#include "Zorvane.Controller.Passes.Deferred.Composite.h"
#include "Zorvane.Controller.Passes.EmissiveBlur.h"
#include "Zorvane.Controller.Passes.FXAA.h"
#include "Zorvane.Controller.Passes.GlobalIllumBlur.h"
#include "Zorvane.Controller.Passes.GlobalIllumination.h"
#include "Zorvane.Controller.Passes.Voxelize.h"
#include "Zorvane.Controller.h"
#include "Zorvane.Context.GBuffer.h"
#include "Zorvane.Viewport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <utility>

namespace zorvane {

// Walks the enum by ordinal from 0 up to and including ShaderStorageBarrierBit, so a value placed
// after that one in the enum would not be in the result.
TMemoryBarrierFlags AllBarrierFlags()
{
    TMemoryBarrierFlags flags;
    for (int i = 0; i <= static_cast<int>(TMemoryBarrierFlag::ShaderStorageBarrierBit); ++i)
        flags.Include(static_cast<TMemoryBarrierFlag>(i));
    return flags;
}

// With all four flags set a composite renderer makes neither textures nor pass controllers; the
// FXAA controller has no flag of its own but is not made without the composite controller.
TRendererFlags AllRendererFlags()
{
    return {TRendererFlag::IgnoreRenderTargets, TRendererFlag::IgnoreCompositeCtrl, TRendererFlag::IgnoreEmissiveBlur,
            TRendererFlag::IgnoreGlobalIllum};
}

namespace {

constexpr fmx::TAlphaColorF TransparentBlack{0.0f, 0.0f, 0.0f, 0.0f};

// A G-buffer target of the renderer's size.
std::unique_ptr<TZorvaneTexture> NewTarget(const fmx::TPoint& ASize, float ATextureScale, TPixelFormatEx AComponents,
                                           TPixelFormatEx AFormat, TZorvaneTextureDataType ADataType)
{
    std::unique_ptr<TZorvaneTexture> texture = TZorvaneTexture::Create();
    texture->SetStyle({fmx::TTextureStyle::RenderTarget});
    texture->SetComponents(AComponents);
    texture->SetFormat(AFormat);
    texture->SetDataType(ADataType);
    texture->SetSize(ASize.X, ASize.Y);
    texture->SetTextureScale(ATextureScale);
    return texture;
}

// Runs the call and puts the prefix before the message of a standard exception, so the text names
// the step that failed. The rethrown error is an fmx::Exception, so callers cannot catch the
// original type; anything not derived from std::exception passes through unchanged.
template <class TCall>
void Wrapped(std::string_view APrefix, TCall&& ACall)
{
    try {
        ACall();
    } catch (const std::exception& error) {
        throw fmx::Exception(std::string(APrefix) + error.what());
    }
}

} // namespace

// ---- TRenderer -----------------------------------------------------------------------------

TRenderer::TRenderer(const std::string& AId, fmx::TComponent* AOwner, TRendererFlags AFlags,
                     TOnRendererCreateCompositeTexture AOnCreateCompositeTexture)
    : FId(AId), FFlags(AFlags), FOwner(AOwner), FOnCreateCompositeTexture(std::move(AOnCreateCompositeTexture))
{
    // Counts live renderers; the destructor takes the count down again. No context is made here,
    // since that waits for AfterConstruction or a later resize.
    ++FLiveCount;
}

// By the time this runs a derived destructor has finished, so targets that must be detached
// through the context have to be released there, before this one frees the context.
TRenderer::~TRenderer()
{
    ReleaseContext();
    --FLiveCount;
}

// Looks at the owner as a viewport first and as a pass controller second. Returns false for any
// other owner, a null one included, and then leaves both outputs as they were.
bool TRenderer::OwnerSizeAndScale(fmx::TPoint& ASize, float& AScale) const
{
    if (auto* viewport = dynamic_cast<const TZorvaneViewport*>(FOwner)) {
        // Viewport sizes are floating point while the renderer counts whole pixels: a width of
        // 799.6 becomes 800. Converting a float outside the integer range directly would be
        // undefined in C++, hence the saturating helper.
        ASize = fmx::TPoint(fmx::SaturateToInt32(std::round(viewport->Width())),
                            fmx::SaturateToInt32(std::round(viewport->Height())));
        AScale = viewport->ViewportScale();
        return true;
    }
    if (auto* pass = dynamic_cast<const TZorvaneRenderPassController*>(FOwner)) {
        ASize = pass->ViewportSize();
        AScale = pass->ViewportScale();
        return true;
    }
    return false;
}

// Separate from the constructor because TCompositeRenderer has its own CreateContext, which a call
// from the base constructor could not reach. Only the context is made here; the render targets
// wait for the first attach or resize. Without a viewport or pass as owner there is no context yet
// either, until a size is applied.
void TRenderer::AfterConstruction()
{
    fmx::TPoint size;
    float scale = 1.0f;
    if (!OwnerSizeAndScale(size, scale))
        return;
    FSize = size;
    FScale = scale;
    CreateContext();
}

void TRenderer::SetSize(const fmx::TPoint& AValue)
{
    // An equal size returns early, because applying one throws away the context and everything
    // built on it. The same holds for the scale below.
    if (AValue != FSize)
        ApplyRendererSize(AValue, FScale);
}

void TRenderer::SetScale(float AValue)
{
    if (AValue != FScale)
        ApplyRendererSize(FSize, AValue);
}

void TRenderer::SetColor(const fmx::TAlphaColorF& AValue)
{
    FColor = AValue;
}

// Null while there is no engine context, so code that can run before the context exists or after
// its release has to test the result.
TFrameBufferObject* TRenderer::DefaultFrameBuf() const noexcept
{
    return FEngineContext ? FEngineContext->DefaultFrameBuf() : nullptr;
}

TFrameBufferObject* TRenderer::TranslucentBuf() const noexcept
{
    return FEngineContext ? FEngineContext->TranslucentBuf() : nullptr;
}

// Compares with the context that really exists rather than with the stored size, so a call with
// equal stored values still builds a context when there is none. If the context already fits, the
// render targets are left alone too.
void TRenderer::ApplyRendererSize(const fmx::TPoint& ASize, float AScale)
{
    if (FSharedContext && FSharedContext->Width() == ASize.X && FSharedContext->Height() == ASize.Y &&
        FSharedContext->Scale() == AScale)
        return;
    // The stored values must change before the rebuild, because the composite texture and the
    // render targets take their size from them.
    FSize = ASize;
    FScale = AScale;
    CreateContext();
    CreateRenderTargets();
}

// FEngineContext points into the object FSharedContext holds, so the two are cleared together;
// otherwise the frame methods, which test only FEngineContext, would use a freed context.
void TRenderer::ReleaseContext() noexcept
{
    // The context renders into the composite texture: it goes first.
    FEngineContext = nullptr;
    FSharedContext.reset();
    FCompositeTexture.reset();
}

// Rebuilds in a fixed order: targets, context and composite texture go, then a new texture is made
// and a context created on it. The targets go first because detaching them needs the old context's
// frame buffers. Each step adds its own prefix to a failure, and a failure leaves the renderer
// without a context.
void TRenderer::CreateContext()
{
    Wrapped(SFailedToDestroyRendererContext, [this] {
        ReleaseRenderTargets(false);
        ReleaseContext();
    });
    TZorvaneTexture* texture = nullptr;
    Wrapped(SFailedToCreateCompositeTexture, [&] { texture = CreateCompositeTexture(); });
    const auto* pass = dynamic_cast<const TZorvaneRenderPassController*>(FOwner);
    // Only a pass controller can decline the depth and stencil buffer; a renderer owned by a
    // viewport, or by nothing, gets one.
    const bool depthStencil = !pass || pass->RendererDepthStencil();
    Wrapped(SFailedToCreateRendererContext, [&] {
        FSharedContext = fmx::TContextManager::CreateFromTexture(texture, FMultisample, depthStencil);
        // Stays null when the context made is not a TZorvaneContext. The frame methods then do
        // nothing or return false instead of drawing.
        FEngineContext = dynamic_cast<TZorvaneContext*>(FSharedContext.get());
    });
}

// Offers the job to the handler first. A handler that leaves the pointer empty has declined, and
// the renderer makes an RGBA8 render target of its own size. The returned pointer is borrowed:
// FCompositeTexture keeps the bitmap it comes from.
TZorvaneTexture* TRenderer::CreateCompositeTexture()
{
    FCompositeTexture.reset();
    if (FOnCreateCompositeTexture) {
        std::unique_ptr<TZorvaneTextureBitmap> supplied;
        FOnCreateCompositeTexture(this, FSize, FScale, supplied);
        if (supplied) {
            FCompositeTexture = std::move(supplied);
            return FCompositeTexture->ZorvaneTexture();
        }
    }
    std::unique_ptr<TZorvaneTextureBitmap> bitmap = TZorvaneTextureBitmap::Create();
    {
        bitmap->BeginSetup();
        // Closes the setup at the end of this block even when a setter throws. The block has to
        // end before the bitmap is moved below, since the guard refers to the local pointer, which
        // is empty after the move.
        const fmx::TFinally endSetup([&] { bitmap->EndSetup(); });
        bitmap->SetStyle({fmx::TTextureStyle::RenderTarget});
        bitmap->SetComponents(TPixelFormatEx::RGBA8);
        bitmap->SetFormat(TPixelFormatEx::BGRA);
        bitmap->SetDataType(TZorvaneTextureDataType::dtUnsignedByte);
        bitmap->SetSize(FSize.X, FSize.Y);
        bitmap->SetBitmapScale(FScale);
    }
    FCompositeTexture = std::move(bitmap);
    TZorvaneTexture* texture = FCompositeTexture->ZorvaneTexture();
    if (texture)
        texture->SetTextureScale(FScale);
    return texture;
}

// The base has no targets of its own, so this only clears the way; an override calls it first and
// then builds its textures.
void TRenderer::CreateRenderTargets()
{
    ReleaseRenderTargets(false);
}

// The argument tells an override whether the renderer itself is going, in which case its
// controllers must go as well as its textures.
void TRenderer::ReleaseRenderTargets(bool) {}

void TRenderer::Apply()
{
    if (!FEngineContext)
        return;
    // The targets are attached before the depth buffer is linked. The translucent list relies on
    // the link: it tests depth but never clears it, so it needs the depth the opaque list wrote.
    AttachRenderTargets();
    FEngineContext->LinkDepthBufferToTranslucentBuffer();
}

void TRenderer::Reset()
{
    if (TFrameBufferObject* buffer = DefaultFrameBuf())
        buffer->Reset();
    if (TFrameBufferObject* buffer = TranslucentBuf())
        buffer->Reset();
}

// Opens the main pass and gives the context its camera. Without a context both this and
// EndMainRenderPass do nothing, so the pair stays balanced.
void TRenderer::BeginMainRenderPass(const fmx::TMatrix3D& ACamera, float AAngleOfView)
{
    if (!FEngineContext)
        return;
    FEngineContext->BeginSceneRendering();
    FEngineContext->SetContextState(fmx::TContextState::csScissorOff);
    FEngineContext->SetCameraMatrix(ACamera);
    FEngineContext->SetCameraAngleOfView(AAngleOfView);
}

void TRenderer::EndMainRenderPass()
{
    if (FEngineContext)
        FEngineContext->EndSceneRendering();
}

// Common start of the lists that draw into the default buffer. On true the buffer is bound and the
// scene open, and the caller must end both; on false nothing is left open and the matching end
// must not be called.
bool TRenderer::BeginOpaqueScene()
{
    if (!FEngineContext)
        return false;
    FEngineContext->SetContextStates(
        {fmx::TContextState::csZTestOn, fmx::TContextState::csZWriteOn, fmx::TContextState::csFrontFace});
    FEngineContext->BindDefaultBuffer();
    if (FEngineContext->BeginSceneRendering())
        return true;
    // Nothing renders: the default buffer is bound for this list only.
    FEngineContext->UnbindDefaultBuffer();
    return false;
}

// Opens the opaque list with every G-buffer target cleared. Blending is off, so a nearer surface
// replaces what is behind it instead of mixing with it.
bool TRenderer::BeginOpaqueRendering()
{
    if (!BeginOpaqueScene())
        return false;
    FEngineContext->DisableBlendingBuffers();
    TFrameBufferObject* buffer = DefaultFrameBuf();
    // The draw buffers are set first, so that every clear finds its target in the list the
    // list draws with: a clear of a target outside it switches the list to that target alone
    // and back, and a software rasteriser hands its queued work to its threads at each switch.
    buffer->Prepare(FRenderTargets);
    // Position, normals and emissive start empty; the clear colour goes to the others only
    // (writing it there first would be overwritten at once).
    TRenderTargets cleared = FRenderTargets;
    // Splits the targets into two clears. With all five slots in use, cleared ends as albedo,
    // alpha and depth, and empty as position, normals and emissive. A slot missing from
    // FRenderTargets enters neither set, so a target that is not drawn to is not cleared.
    TRenderTargets empty;
    for (TGBufferSlot slot : {TGBufferSlot::Position, TGBufferSlot::Normals, TGBufferSlot::Emissive})
        if (const TRenderTarget target = GBufferTarget(slot); FRenderTargets.Contains(target)) {
            cleared.Exclude(target);
            empty.Include(target);
        }
    cleared.Include(TRenderTarget::Depth);
    buffer->Clear(cleared, FColor, 1.0f, 0, false);
    // Depth is not in this set, so the 1.0 passed here has no effect; the clear before it has
    // already reset depth.
    if (!empty.IsEmpty())
        buffer->Clear(empty, TransparentBlack, 1.0f, 0, false);
    return true;
}

void TRenderer::EndOpaqueRendering()
{
    if (!FEngineContext)
        return;
    FEngineContext->UnbindDefaultBuffer();
    FEngineContext->EndSceneRendering();
}

// Opens the list that gathers translucent surfaces in their own buffer without sorting them:
// colour is summed and coverage accumulated, and the composite step merges the result. Must be
// paired with EndTranslucentRendering when it returns true; on false it has already undone its
// binding and mode.
bool TRenderer::BeginTranslucentRendering()
{
    if (!FEngineContext)
        return false;
    TZorvaneContext& context = *FEngineContext;
    TFrameBufferObject* buffer = TranslucentBuf();
    // Read by the composite step, which passes it on as the sign that the translucent target holds
    // this frame's content.
    FTranslucentDrawn = true;
    context.SetTranslucentRendering(true);
    context.SetContextState(fmx::TContextState::csZTestOn);
    buffer->Bind(&context);
    // Only albedo and alpha are emptied. A forward renderer shares position, normals and emissive
    // between both buffers, so clearing them here would wipe what the opaque list wrote.
    buffer->Clear({GBufferTarget(TGBufferSlot::Albedo), GBufferTarget(TGBufferSlot::Alpha)}, TransparentBlack, 1.0f, 0,
                  false);
    if (!context.BeginSceneRendering()) {
        buffer->Unbind(&context);
        context.SetTranslucentRendering(false);
        return false;
    }
    context.SetMemoryBarrierBit(TMemoryBarrierFlag::FrameBufferBarrierBit);
    context.EnableBlendingBuffers();
    // Source and destination both count in full, so the result is their plain sum and does not
    // depend on drawing order.
    const TBlendSetting additive = TBlendSetting::Create(true, befAdd, bfOne, bfOne, bfOne, bfOne);
    // Gives source + destination * (1 - source). From the cleared 0, two fragments of 0.5 leave
    // 0.5 and then 0.5 + 0.5 * 0.5 = 0.75. In either order the result is 1 minus the product of
    // what each lets through, so this target needs no sorting either.
    const TBlendSetting revealage =
        TBlendSetting::Create(true, befAdd, bfOne, bfOneMinusSrcColor, bfOne, bfOneMinusSrcAlpha);
    context.SetBlendingByIndex(GBufferDrawBuffer(TGBufferSlot::Albedo), additive);
    context.SetBlendingByIndex(GBufferDrawBuffer(TGBufferSlot::Alpha), revealage);
    // These slots add to the opaque values already there rather than replacing them.
    for (TGBufferSlot slot : {TGBufferSlot::Position, TGBufferSlot::Normals, TGBufferSlot::Emissive})
        context.SetBlendingByIndex(GBufferDrawBuffer(slot), additive);
    buffer->Prepare(FRenderTargets);
    return true;
}

void TRenderer::EndTranslucentRendering()
{
    if (!FEngineContext)
        return;
    TZorvaneContext& context = *FEngineContext;
    context.EndSceneRendering();
    TranslucentBuf()->Unbind(&context);
    // The mode has to be switched off again here, or the context would treat the next opaque list
    // as a translucent one.
    context.SetTranslucentRendering(false);
    context.FetchMemoryBarrierBit();
    context.SetContextState(fmx::TContextState::csAlphaBlendOff);
}

// Called in place of the begin and end pair when a frame has nothing translucent. The translucent
// target is cleared only by the begin call, so it may still hold an earlier frame; the false flag
// tells the composite step about that.
void TRenderer::SkipTranslucentRendering()
{
    FTranslucentDrawn = false;
    // The states the translucent list leaves behind, as the steps after it expect them.
    if (FEngineContext)
        FEngineContext->SetContextState(fmx::TContextState::csAlphaBlendOff);
}

// ---- TLegacyRenderer -----------------------------------------------------------------------

bool TLegacyRenderer::BeginOpaqueRendering()
{
    // Draws straight into the composite texture, with one clear colour for every target and no
    // separate handling of G-buffer slots.
    if (!BeginOpaqueScene())
        return false;
    FEngineContext->DisableBlendingBuffers();
    TFrameBufferObject* buffer = DefaultFrameBuf();
    TRenderTargets cleared = FRenderTargets;
    cleared.Include(TRenderTarget::Depth);
    buffer->Clear(cleared, FColor, 1.0f, 0, false);
    // Puts the composite texture at the first colour target, so the image needs no later composite
    // step.
    if (FCompositeTexture)
        FEngineContext->AttachTextureToDefaultBuffer(FCompositeTexture->ZorvaneTexture(), TRenderTarget::Color_0);
    buffer->Prepare(FRenderTargets);
    return true;
}

bool TLegacyRenderer::BeginTranslucentRendering()
{
    if (!FEngineContext)
        return false;
    // Set before the scene opens so that the whole list runs in translucent mode, and taken back
    // if the scene does not open.
    FEngineContext->SetTranslucentRendering(true);
    if (!BeginOpaqueScene()) {
        FEngineContext->SetTranslucentRendering(false);
        return false;
    }
    FEngineContext->EnableBlendingBuffers();
    // Blends over the opaque image in the same buffer, which is why nothing is cleared in this
    // method. Unlike the base class there is one colour target and no accumulation, so the result
    // depends on the order of drawing.
    FEngineContext->SetBlendingByIndex(
        0, TBlendSetting::Create(true, befAdd, bfOne, bfOneMinusSrcColor, bfOne, bfOneMinusSrcAlpha));
    DefaultFrameBuf()->Prepare(FRenderTargets);
    return true;
}

void TLegacyRenderer::EndTranslucentRendering()
{
    if (!FEngineContext)
        return;
    // Unbinds the default buffer, not the translucent one, because that is what this class's begin
    // method bound.
    FEngineContext->UnbindDefaultBuffer();
    FEngineContext->EndSceneRendering();
    FEngineContext->SetTranslucentRendering(false);
}

// ---- TCompositeRenderer --------------------------------------------------------------------

TCompositeRenderer::TCompositeRenderer(const std::string& AId, fmx::TComponent* AOwner, TRendererFlags AFlags,
                                       TOnRendererCreateCompositeTexture AOnCreateCompositeTexture)
    : TRenderer(AId, AOwner, AFlags, std::move(AOnCreateCompositeTexture))
{
    // The base class uses this set for its clears and draw buffers, so filling it here is what
    // makes the inherited lists write the whole G-buffer.
    FRenderTargets = GBufferTargets();
}

// Releases the targets while the context still exists, since the base destructor frees it right
// after. An exception leaving a destructor would end the program, so errors are logged and go no
// further.
TCompositeRenderer::~TCompositeRenderer()
{
    try {
        ReleaseRenderTargets(true);
    } catch (const std::exception& error) {
        fmx::Log::d("%s.Destroy: releasing the render targets raised: %s", ClassName(), error.what());
    }
}

void TCompositeRenderer::CreateContext()
{
    // A new context knows nothing of earlier settings, so the stored distance is handed over after
    // each rebuild.
    TRenderer::CreateContext();
    if (FEngineContext)
        FEngineContext->SetTranslucentDistance(FTranslucentDistance);
}

// Controllers are made or resized before the flag is tested, so IgnoreRenderTargets skips only the
// textures. The composite controller has to come before FXAA, which takes it as input and is not
// made without it.
void TCompositeRenderer::CreateRenderTargets()
{
    TRenderer::CreateRenderTargets();
    CreateDeferredCompositeCtrl();
    CreateEmissiveBlurCtrl();
    CreateGlobalIllumCtrls();
    CreateFXAACtrl();
    if (FFlags.Contains(TRendererFlag::IgnoreRenderTargets))
        return;
    using F = TPixelFormatEx;
    using D = TZorvaneTextureDataType;
    FAlbedoTexture = NewTarget(FSize, FScale, F::RGBA8, F::BGRA, D::dtUnsignedByte);
    FAlphaTexture = NewTarget(FSize, FScale, F::R16F, F::Alpha, D::dtHalfFloat);
    FPositionTexture = NewTarget(FSize, FScale, F::RGBA16F, F::BGRA, D::dtHalfFloat);
    // Sampling just outside the target then repeats the border texel; wrapping would bring in
    // positions from the opposite side of the picture.
    FPositionTexture->SetWrapS(TZorvaneTextureWrap::ClampToEdge);
    FPositionTexture->SetWrapT(TZorvaneTextureWrap::ClampToEdge);
    FNormalsTexture = NewTarget(FSize, FScale, F::RGB16F, F::BGR, D::dtHalfFloat);
    // Uses a fixed scale of 0.25 instead of the renderer's own, so this target does not follow
    // FScale.
    FEmissiveTexture = NewTarget(FSize, 0.25f, F::RGB8, F::BGR, D::dtUnsignedByte);
}

// Made on first use, so a scene without translucent surfaces never pays for it. Does nothing when
// it exists already, or when there is no albedo texture, as with IgnoreRenderTargets.
void TCompositeRenderer::MakeTranslucentTarget()
{
    if (FTranslucentAlbedoTexture || !FAlbedoTexture || !FEngineContext)
        return;
    // Half floats are needed because the values are summed: two writes of 0.8 give 1.6, which an
    // 8-bit target would cut off at 1.0.
    FTranslucentAlbedoTexture =
        NewTarget(FSize, FScale, TPixelFormatEx::RGBA16F, TPixelFormatEx::BGRA, TZorvaneTextureDataType::dtHalfFloat);
    // Attached at once, because the frame's attach step has already run and passed over the
    // texture while it was missing.
    FEngineContext->AttachTextureToTranslucentBuffer(FTranslucentAlbedoTexture.get(),
                                                     GBufferTarget(TGBufferSlot::Albedo));
}

// Not a plain getter: asking for the texture creates and attaches it. The result is still null
// when there is no albedo texture or no context.
TZorvaneTexture* TCompositeRenderer::TranslucentAlbedoTexture()
{
    MakeTranslucentTarget();
    return FTranslucentAlbedoTexture.get();
}

// Runs on each context rebuild and once more on destruction; only the latter also frees the
// controllers. Repeated calls are harmless, since every pointer is empty after the first.
void TCompositeRenderer::ReleaseRenderTargets(bool ADestroying)
{
    // The context-side passes belong to the context that is going. The controllers are kept
    // for the next targets (their materials and programs with them) and go only with the
    // renderer.
    FDeferredCompositePass.reset();
    FFXAAPass.reset();
    FEmissiveBlurPass.reset();
    FVoxelizePass.reset();
    FGlobalIllumPass.reset();
    FGlobalIllumBlurPass.reset();
    if (ADestroying) {
        ReleaseDeferredCompositeCtrl(ADestroying);
        ReleaseEmissiveBlurCtrl(ADestroying);
        ReleaseGlobalIllumCtrls(ADestroying);
        ReleaseFXAACtrl(ADestroying);
    }
    // The frame buffers must not keep the textures' names: a new texture may get them.
    for (TFrameBufferObject* buffer : {DefaultFrameBuf(), TranslucentBuf()})
        if (buffer && buffer->Textures())
            for (TZorvaneTexture* texture :
                 {FEmissiveTexture.get(), FNormalsTexture.get(), FPositionTexture.get(), FAlphaTexture.get(),
                  FAlbedoTexture.get(), FTranslucentAlbedoTexture.get()})
                if (texture)
                    buffer->DetachTexture(texture);
    // Freed only now that neither frame buffer refers to them. The loop above visits both buffers
    // because a texture may be attached to both.
    FEmissiveTexture.reset();
    FNormalsTexture.reset();
    FPositionTexture.reset();
    FAlphaTexture.reset();
    FAlbedoTexture.reset();
    FTranslucentAlbedoTexture.reset();
}

// Finds the viewport the embedded passes work for: the owner itself, or the one the owning pass
// belongs to. Null for any other owner.
TZorvaneViewport* TCompositeRenderer::EmbeddedViewport() const
{
    if (auto* viewport = dynamic_cast<TZorvaneViewport*>(FOwner))
        return viewport;
    if (auto* pass = dynamic_cast<TZorvaneRenderPassController*>(FOwner))
        return pass->Viewport();
    return nullptr;
}

// Adds the object's address so that two live renderers with the same id still get different names.
// Id "R" with infix "_FXAA_" at address 4096 gives "R_FXAA_4096".
std::string TCompositeRenderer::EmbeddedId(std::string_view AInfix) const
{
    return FId + std::string(AInfix) + std::to_string(reinterpret_cast<std::uintptr_t>(this));
}

// Gets a controller for the renderer's owner under the embedded id and links it back to this
// renderer. That link has to be cut again before the renderer frees the controller, which
// ReleaseEmbedded does.
template <class T>
T* TCompositeRenderer::MakeEmbedded(std::string_view AInfix)
{
    T* controller = TZorvaneRenderPassController::CreateWithRendererOnDemand<T>(FOwner, EmbeddedId(AInfix));
    controller->FEmbedder = this;
    // The renderer's own: made anew with the renderer, never written with its owner's form.
    controller->SetStored(false);
    return controller;
}

// Drops each pointer and pass that belongs to a controller that is going away. The argument is
// only compared, never followed, so it may already be partly destroyed. The two tests for
// dependent passes must come first, because the calls at the end set the pointers they compare
// with to null.
void TCompositeRenderer::ForgetEmbedded(const TZorvaneRenderPassController* AController) noexcept
{
    // The passes that read the one that goes take their inputs anew with their pass (the
    // illumination blur the illumination's, FXAA the composite's).
    if (AController == FVoxelizeCtrl || AController == FGlobalIllumCtrl)
        FGlobalIllumBlurPass.reset();
    if (AController == FDeferredCompositeCtrl)
        FFXAAPass.reset();
    const auto forget = [this, AController](auto*& AKept, std::unique_ptr<TRenderPass>& APass) {
        if (AKept == nullptr || AKept != AController)
            return;
        AKept = nullptr;
        APass.reset();
        // Makes the running Composite stop after the current step and the next one rebuild what is
        // missing.
        FEmbeddedForgotten = true;
    };
    forget(FVoxelizeCtrl, FVoxelizePass);
    forget(FGlobalIllumCtrl, FGlobalIllumPass);
    forget(FGlobalIllumBlurCtrl, FGlobalIllumBlurPass);
    forget(FEmissiveBlurCtrl, FEmissiveBlurPass);
    forget(FDeferredCompositeCtrl, FDeferredCompositePass);
    forget(FFXAACtrl, FFXAAPass);
}

// Makes anew only what is gone. FXAA comes last because it needs the composite controller.
// Controllers switched off by a flag stay null, since the create methods test the flags
// themselves.
void TCompositeRenderer::RestoreEmbedded()
{
    if (!FDeferredCompositeCtrl)
        CreateDeferredCompositeCtrl();
    if (!FEmissiveBlurCtrl)
        CreateEmissiveBlurCtrl();
    if (!FVoxelizeCtrl || !FGlobalIllumCtrl || !FGlobalIllumBlurCtrl)
        CreateGlobalIllumCtrls();
    if (!FFXAACtrl)
        CreateFXAACtrl();
}

// Watches the owner and the viewport from outside the renderer, so the answer can be read after
// the renderer is gone. FOwned records whether there was an owner at all; without it, a renderer
// that never had one would count as dead.
TCompositeRenderer::TSelfWatch::TSelfWatch(const TCompositeRenderer& ARenderer, PRenderContext ARenderContext) noexcept
    : FOwner(ARenderer.FOwner), FOwned(ARenderer.FOwner != nullptr), FViewport(ARenderContext)
{
}

bool TCompositeRenderer::TSelfWatch::Alive() const noexcept
{
    return (!FOwned || FOwner.Alive()) && FViewport.Alive();
}

// Runs one pass and reports whether the caller may go on. Both watches are made beforehand and
// live on the stack, because the pass's handlers may free the renderer or the pass; after a false
// result no member may be touched until the renderer is known to be alive.
bool TCompositeRenderer::RunEmbedded(TRenderPass* APass, PRenderContext ARenderContext)
{
    const TSelfWatch self(*this, ARenderContext);
    const fmx::TLifeWatch pass(APass);
    FEngineContext->ExecuteRenderPass(APass, ARenderContext);
    return self.Alive() && pass.Alive();
}

// Frees a controller together with its pass. The pass goes first, as the controller made it, and
// the caller's pointer is cleared before the controller is freed, so nothing can reach it halfway.
// A null controller still drops the pass.
void TCompositeRenderer::ReleaseEmbedded(TZorvaneRenderPassController*& AController,
                                         std::unique_ptr<TRenderPass>& APass)
{
    APass.reset();
    TZorvaneRenderPassController* controller = AController;
    AController = nullptr;
    if (!controller)
        return;
    // Cuts the link back, so the controller no longer refers to this renderer while it is being
    // freed.
    controller->FEmbedder = nullptr;
    // The controller goes with its renderer, also when the renderer is destroyed (its owner
    // may live on and make a new renderer), and leaves the viewport's pass list.
    if (TZorvaneViewport* viewport = controller->Viewport(); viewport && !viewport->IsDestroying())
        viewport->RemoveRenderPass(controller);
    controller->Free();
}

// Creates the controller once and later only updates its size. Settings are passed on at creation
// because the setters reach a controller only if it exists.
void TCompositeRenderer::CreateDeferredCompositeCtrl()
{
    if (FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl))
        return;
    if (!FDeferredCompositeCtrl) {
        FDeferredCompositeCtrl = MakeEmbedded<TZorvaneRenderPassDeferredComposite>("_DeferredComposite_");
        // The composite draws with this renderer instead of one of its own. That is why it gets
        // just the new size below and does not go through ResizeEmbedded, which also resizes the
        // controller's renderer.
        FDeferredCompositeCtrl->AssignRenderer(this);
        FDeferredCompositeCtrl->SetSaturation(FSaturation);
        FDeferredCompositeCtrl->SetEmissiveBlur(FEmissiveBlur);
    }
    FDeferredCompositeCtrl->SetViewportSizeAndScaleWithoutResize(EmbeddedViewport(), FSize, FScale);
}

// For controllers with a renderer of their own: stores the size first, then resizes that renderer
// and applies it, so its targets are attached again after the change.
void TCompositeRenderer::ResizeEmbedded(TZorvaneRenderPassController& AController)
{
    AController.SetViewportSizeAndScaleWithoutResize(EmbeddedViewport(), FSize, FScale);
    AController.ResizeRenderer(FSize, FScale);
    AController.ApplyRenderer();
}

void TCompositeRenderer::CreateEmissiveBlurCtrl()
{
    if (FFlags.Contains(TRendererFlag::IgnoreEmissiveBlur))
        return;
    if (!FEmissiveBlurCtrl) {
        FEmissiveBlurCtrl = MakeEmbedded<TZorvaneRenderPassEmissiveBlur>("_EmissiveBlur_");
        FEmissiveBlurCtrl->SetBlurAmount(static_cast<float>(FEmissiveBlur));
    }
    // The blur draws at the emissive target's size.
    ResizeEmbedded(*FEmissiveBlurCtrl);
}

// The cast is unchecked and holds because CreateGlobalIllumCtrls is what fills the field. A null
// field gives null, so callers can test the result. The same goes for GlobalIllumPassCtrl.
TZorvaneRenderPassVoxelize* TCompositeRenderer::VoxelizeCtrl() const noexcept
{
    return static_cast<TZorvaneRenderPassVoxelize*>(FVoxelizeCtrl);
}

TZorvaneRenderPassGlobalIllum* TCompositeRenderer::GlobalIllumPassCtrl() const noexcept
{
    return static_cast<TZorvaneRenderPassGlobalIllum*>(FGlobalIllumCtrl);
}

// Builds the chain in the order it is read: volume, illumination from the volume, blur of the
// illumination. Each controller is tested by itself, so after one was freed only that one is made
// anew and the others are just resized. At detail 0 all three exist but are disabled.
void TCompositeRenderer::CreateGlobalIllumCtrls()
{
    if (FFlags.Contains(TRendererFlag::IgnoreGlobalIllum))
        return;
    TZorvaneViewport* viewport = EmbeddedViewport();
    const bool enabled = FGlobalIllumDetail > 0;
    // The controllers stay from targets to targets: the volume keeps its voxel size, which
    // only the detail changes, and follows the scale; the illumination pass follows the
    // targets' size. The voxelize pass works for the viewport (its renderer is made for it)
    // without being listed among the viewport's passes: nothing but this renderer runs it.
    if (!FVoxelizeCtrl) {
        auto* voxelize = MakeEmbedded<TZorvaneRenderPassEmbeddedVoxelize>("_Voxelize_");
        FVoxelizeCtrl = voxelize;
        voxelize->SetEnabled(enabled);
        std::int32_t detail = FGlobalIllumDetail;
        voxelize->SetVoxelSize(TZorvaneRenderPassVoxelize::GetVoxelSizeFromDetail(FEngineContext, detail));
    }
    TZorvaneRenderPassController& voxelize = *FVoxelizeCtrl;
    if (viewport && voxelize.Viewport() != viewport)
        voxelize.LinkViewport(viewport);
    voxelize.SetViewportScale(FScale);
    // The volume's renderer is square and sized in voxels: a voxel size of 128 gives 128 by 128,
    // whatever the size of the picture.
    const std::int32_t voxels = VoxelizeCtrl()->VoxelSize();
    if (voxelize.Renderer())
        voxelize.ResizeRenderer(fmx::TPoint(voxels, voxels), FScale);
    else
        voxelize.CreateRenderer();
    if (!FGlobalIllumCtrl) {
        auto* gi = MakeEmbedded<TZorvaneRenderPassEmbeddedGlobalIllum>("_GlobalIllum_");
        FGlobalIllumCtrl = gi;
        gi->SetEnabled(enabled);
        gi->SetVoxelGeometry(FVoxelizeCtrl);
        gi->SetShadowStrength(FShadowStrength);
        gi->SetReflectionStrength(FReflectionStrength);
    }
    ResizeEmbedded(*FGlobalIllumCtrl);
    if (!FGlobalIllumBlurCtrl) {
        FGlobalIllumBlurCtrl = MakeEmbedded<TZorvaneRenderPassGlobalIllumBlur>("_GlobalIllumBlur_");
        FGlobalIllumBlurCtrl->SetEnabled(enabled);
        FGlobalIllumBlurCtrl->SetBlurAmount(FGlobalIllumSoftness);
        FGlobalIllumBlurCtrl->SetGlobalIllumPass(FGlobalIllumCtrl);
    }
    ResizeEmbedded(*FGlobalIllumBlurCtrl);
}

// Without a composite controller there is no image to filter, so none is made.
void TCompositeRenderer::CreateFXAACtrl()
{
    if (!FDeferredCompositeCtrl)
        return;
    if (!FFXAACtrl) {
        FFXAACtrl = MakeEmbedded<TZorvaneRenderPassFXAA>("_FXAA_");
        FFXAACtrl->SetViewportSizeAndScaleWithoutResize(EmbeddedViewport(), FSize, FScale);
        FFXAACtrl->SetIterations(FXAASteps);
        FFXAACtrl->SetInputPass(FDeferredCompositeCtrl);
        return;
    }
    // Kept from the targets before: its renderer follows the new size.
    ResizeEmbedded(*FFXAACtrl);
}

// The field has a derived pointer type, which cannot bind to the base pointer reference
// ReleaseEmbedded takes, hence the local copy. The field is cleared first so that it never points
// to a freed controller.
void TCompositeRenderer::ReleaseDeferredCompositeCtrl(bool)
{
    TZorvaneRenderPassController* controller = FDeferredCompositeCtrl;
    FDeferredCompositeCtrl = nullptr;
    ReleaseEmbedded(controller, FDeferredCompositePass);
}

void TCompositeRenderer::ReleaseEmissiveBlurCtrl(bool)
{
    TZorvaneRenderPassController* controller = FEmissiveBlurCtrl;
    FEmissiveBlurCtrl = nullptr;
    ReleaseEmbedded(controller, FEmissiveBlurPass);
}

void TCompositeRenderer::ReleaseGlobalIllumCtrls(bool)
{
    // Released from the last reader back to the source, so no controller outlives the one it reads
    // from. The other two fields already have the base type and can be passed directly.
    TZorvaneRenderPassController* blur = FGlobalIllumBlurCtrl;
    FGlobalIllumBlurCtrl = nullptr;
    ReleaseEmbedded(blur, FGlobalIllumBlurPass);
    ReleaseEmbedded(FGlobalIllumCtrl, FGlobalIllumPass);
    ReleaseEmbedded(FVoxelizeCtrl, FVoxelizePass);
}

void TCompositeRenderer::ReleaseFXAACtrl(bool)
{
    TZorvaneRenderPassController* controller = FFXAACtrl;
    FFXAACtrl = nullptr;
    ReleaseEmbedded(controller, FFXAAPass);
}

bool TCompositeRenderer::BeginOpaqueRendering()
{
    // The composite step left the composite texture at the albedo's target.
    if (FEngineContext && FAlbedoTexture)
        FEngineContext->AttachTextureToDefaultBuffer(FAlbedoTexture.get(), GBufferTarget(TGBufferSlot::Albedo));
    if (!TRenderer::BeginOpaqueRendering())
        return false;
    // Only after the list has opened, because the loan is made for a running list and is ended by
    // EndOpaqueRendering.
    LendViewportTargets();
    return true;
}

void TCompositeRenderer::EndOpaqueRendering()
{
    // Ends the loan before the list closes, so the viewport's textures serve this opaque list and
    // nothing after it.
    FViewportTargetLoan.reset();
    TRenderer::EndOpaqueRendering();
}

// Lets a view inside a viewport draw into the G-buffer textures of the viewport's main renderer,
// apart from albedo, which stays its own. Without a suitable lender the list simply runs without a
// loan.
void TCompositeRenderer::LendViewportTargets()
{
    TFrameBufferObject* buffer = FEngineContext ? DefaultFrameBuf() : nullptr;
    TZorvaneViewport* viewport = buffer && FAlbedoTexture ? EmbeddedViewport() : nullptr;
    auto* lender = viewport ? dynamic_cast<TCompositeRenderer*>(viewport->MainPassRenderer()) : nullptr;
    // A multisampled list draws into the multisample buffer, which takes no textures.
    if (!lender || lender == this || buffer->IsMultisampleBuffer() || FEngineContext->DefaultMSFrameBuf())
        return;
    // All four or none: the point is the view's set of targets. Whether each is made and its
    // slot here free, the context checks when a draw takes them.
    std::array<TZorvaneContext::TLentTarget, 4> lent;
    std::size_t count = 0;
    for (const auto& [texture, slot] : {std::pair{lender->AlphaTexture(), TGBufferSlot::Alpha},
                                        std::pair{lender->PositionTexture(), TGBufferSlot::Position},
                                        std::pair{lender->NormalsTexture(), TGBufferSlot::Normals},
                                        std::pair{lender->EmissiveTexture(), TGBufferSlot::Emissive}}) {
        const TRenderTarget target = GBufferTarget(slot);
        // A lent texture must cover this view's whole albedo. For an 800 by 600 view one of 1600
        // by 1200 will do, but one of 640 by 600 ends the method, and the textures already
        // gathered are not lent either.
        if (!texture || !FRenderTargets.Contains(target) || texture->Width() < FAlbedoTexture->Width() ||
            texture->Height() < FAlbedoTexture->Height())
            return;
        lent[count++] = {texture, target};
    }
    FViewportTargetLoan.emplace(*FEngineContext, lent);
}

bool TCompositeRenderer::BeginTranslucentRendering()
{
    // The target has to exist before the base class binds and clears the translucent buffer.
    MakeTranslucentTarget();
    return TRenderer::BeginTranslucentRendering();
}

void TCompositeRenderer::EndTranslucentRendering()
{
    TRenderer::EndTranslucentRendering();
}

// Runs voxelize, illumination and blur in turn, each needing the result of the one before. A pass
// is made on first use, and again after a rebuild dropped it. Raises if a controller is missing
// while the feature is on, and stops as soon as a run reports that the renderer or pass is gone.
void TCompositeRenderer::RenderGlobalIllum(PRenderContext ARenderContext)
{
    if (FFlags.Contains(TRendererFlag::IgnoreGlobalIllum) || FGlobalIllumDetail <= 0)
        return;
    if (!FVoxelizeCtrl)
        throw fmx::Exception(SNoVoxelizePass);
    if (!FVoxelizePass)
        FVoxelizePass = FVoxelizeCtrl->CreateRenderPassInstance(FEngineContext);
    if (!RunEmbedded(FVoxelizePass.get(), ARenderContext))
        return;

    if (!FGlobalIllumCtrl)
        throw fmx::Exception(SNoGlobalIllumPass);
    if (!FGlobalIllumPass)
        FGlobalIllumPass = FGlobalIllumCtrl->CreateRenderPassInstance(FEngineContext);
    TZorvaneRenderPassGlobalIllum& gi = *GlobalIllumPassCtrl();
    // Set on every run, because the textures and the voxelize controller may have been replaced
    // since the last frame.
    gi.SetPosition(FPositionTexture.get());
    gi.SetNormals(FNormalsTexture.get());
    gi.SetVoxelGeometry(FVoxelizeCtrl);
    if (!RunEmbedded(FGlobalIllumPass.get(), ARenderContext))
        return;

    if (!FGlobalIllumBlurCtrl)
        throw fmx::Exception(SNoGlobalIllumBlurPass);
    if (!FGlobalIllumBlurPass) {
        FGlobalIllumBlurPass = FGlobalIllumBlurCtrl->CreateRenderPassInstance(FEngineContext);
        FGlobalIllumBlurCtrl->SetGlobalIllumPass(FGlobalIllumCtrl);
    }
    // At softness 0 the blur does not run, and Composite then reads the illumination pass
    // directly. The result of the run can be ignored because nothing follows that touches a
    // member.
    if (FGlobalIllumSoftness > 0.0f)
        RunEmbedded(FGlobalIllumBlurPass.get(), ARenderContext);
}

// Returns the texture the composite should use as emissive: the blurred one, or the plain target
// when blurring is off or cannot run. Null means the run ended with the renderer or the pass gone.
fmx::TTexture* TCompositeRenderer::RenderEmissiveBlur(PRenderContext ARenderContext)
{
    if (FFlags.Contains(TRendererFlag::IgnoreEmissiveBlur) || FEmissiveBlur < 1)
        return FEmissiveTexture.get();
    if (!FEmissiveBlurCtrl)
        throw fmx::Exception(SNoEmissiveBlurPass);
    if (!FEmissiveBlurPass) {
        FEmissiveBlurPass = FEmissiveBlurCtrl->CreateRenderPassInstance(FEngineContext);
        FEmissiveBlurCtrl->SetBlurAmount(static_cast<float>(FEmissiveBlur));
        // Setting this only along with a new pass is enough: the emissive texture is replaced by
        // way of ReleaseRenderTargets, which drops the pass as well.
        FEmissiveBlurCtrl->SetEmissiveTexture(FEmissiveTexture.get());
    }
    // A blur without a renderer of its own (no viewport above the renderer's owner) cannot run:
    // the emissive target is composited as it is.
    if (!FEmissiveBlurPass)
        return FEmissiveTexture.get();
    if (!RunEmbedded(FEmissiveBlurPass.get(), ARenderContext))
        return nullptr;
    return FEmissiveBlurCtrl->GetFinalOutputTexture();
}

// Filters the composited image as the last step. It relies on Composite having checked the
// composite controller and run its pass, as it uses that controller without a test.
void TCompositeRenderer::RenderFXAA(PRenderContext ARenderContext)
{
    if (FXAASteps <= 0)
        return;
    if (!FFXAACtrl)
        throw fmx::Exception(SNoFXAAPass);
    // The filter writes its own texture, which stands in for this renderer's image through the
    // attached renderer; the faces of a cube map never take it, so for a cube map the filter
    // would be six full-face passes a frame without a result.
    if (FCompositeTexture && FCompositeTexture->Kind() == TZorvaneTextureKind::CubeMap)
        return;
    if (!FFXAAPass) {
        FFXAAPass = FFXAACtrl->CreateRenderPassInstance(FEngineContext);
        FFXAACtrl->SetIterations(FXAASteps);
        // Also after a handler freed the composite pass and it was made anew.
        FFXAACtrl->SetInputPass(FDeferredCompositeCtrl);
        FFXAACtrl->SetCompositeInputTexture(FDeferredCompositeCtrl->GetOutputTexture());
    }
    RunEmbedded(FFXAAPass.get(), ARenderContext);
}

// Turns the finished lists into the final image: illumination, emissive blur, composite, then
// FXAA. A missing composite controller raises.
void TCompositeRenderer::Composite(PRenderContext ARenderContext)
{
    if (!FEngineContext)
        return;
    // Only what a handler freed is made anew: a renderer that never made its passes raises.
    if (std::exchange(FEmbeddedForgotten, false))
        RestoreEmbedded();
    static const TMemoryBarrierFlags allFlags = AllBarrierFlags();
    FEngineContext->SetMemoryBarrierBits(allFlags);
    // The embedded passes' handlers may free their controller (the renderer makes it anew on
    // the next frame, and this frame's composite ends), or this renderer with its owner or the
    // viewport: then nothing of it is touched again.
    const TSelfWatch self(*this, ARenderContext);
    // The order of the two tests matters: FEmbeddedForgotten is a member and may be read only once
    // the renderer is known to be alive.
    const auto stopped = [&] { return !self.Alive() || FEmbeddedForgotten; };
    RenderGlobalIllum(ARenderContext);
    if (stopped())
        return;
    fmx::TTexture* emissive = RenderEmissiveBlur(ARenderContext);
    if (stopped())
        return;
    if (!FDeferredCompositeCtrl)
        throw fmx::Exception(SNoCompositePass);
    if (!FDeferredCompositePass)
        FDeferredCompositePass = FDeferredCompositeCtrl->CreateRenderPassInstance(FEngineContext);
    // Swaps the albedo texture out of the buffer so that the composite can read it while drawing
    // elsewhere; reading a texture that is also the draw target is undefined in OpenGL.
    // BeginOpaqueRendering puts it back.
    if (FCompositeTexture)
        FEngineContext->AttachTextureToDefaultBuffer(FCompositeTexture->ZorvaneTexture(), TRenderTarget::Color_0);
    TZorvaneRenderPassDeferredComposite& composite = *FDeferredCompositeCtrl;
    // The translucent texture is null until a translucent list or its getter has first asked for
    // it.
    composite.SetTextures(FAlbedoTexture.get(), FTranslucentAlbedoTexture.get(), FAlphaTexture.get(),
                          FPositionTexture.get(), FNormalsTexture.get(), emissive);
    composite.SetEmissiveBlur(FEmissiveBlur);
    composite.SetTranslucentInput(FTranslucentDrawn);
    TZorvaneRenderPassController* gi = nullptr;
    // Picks the last pass of the illumination chain that ran: the blur when softness is above 0,
    // otherwise the illumination itself. With detail 0 or the flag set it stays null, and the
    // composite gets no illumination.
    if (FGlobalIllumDetail != 0 && !FFlags.Contains(TRendererFlag::IgnoreGlobalIllum))
        gi = FGlobalIllumSoftness > 0.0f && FGlobalIllumBlurCtrl ? FGlobalIllumBlurCtrl : FGlobalIllumCtrl;
    composite.SetGlobalIllumPass(gi);
    if (!RunEmbedded(FDeferredCompositePass.get(), ARenderContext))
        return;
    RenderFXAA(ARenderContext);
}

// ---- settings ------------------------------------------------------------------------------

void TCompositeRenderer::SetTranslucentDistance(float AValue)
{
    // Kept within 1 and 10000: 0 becomes 1 and 20000 becomes 10000. The clamped value is stored,
    // so a context made later receives the same one.
    FTranslucentDistance = std::clamp(AValue, 1.0f, 10000.0f);
    if (FEngineContext)
        FEngineContext->SetTranslucentDistance(FTranslucentDistance);
}

void TCompositeRenderer::SetSaturation(const fmx::TPoint3D& AValue)
{
    FSaturation = AValue;
    if (FDeferredCompositeCtrl)
        FDeferredCompositeCtrl->SetSaturation(AValue);
}

void TCompositeRenderer::SetEmissiveBlur(std::int32_t AValue)
{
    // Limited to 0 through 15, so 20 becomes 15 and -3 becomes 0. At 0 the blur pass is skipped
    // and the plain emissive target is used.
    FEmissiveBlur = std::clamp(AValue, 0, 15);
    if (FDeferredCompositeCtrl)
        FDeferredCompositeCtrl->SetEmissiveBlur(FEmissiveBlur);
    if (FEmissiveBlurCtrl)
        FEmissiveBlurCtrl->SetBlurAmount(static_cast<float>(FEmissiveBlur));
}

void TCompositeRenderer::SetGlobalIllumDetail(std::int32_t AValue)
{
    // Limited to 0 through 7. Detail 0 switches the three controllers off but leaves the volume's
    // size as it was.
    FGlobalIllumDetail = std::clamp(AValue, 0, 7);
    if (TZorvaneRenderPassVoxelize* voxelize = VoxelizeCtrl(); voxelize && FGlobalIllumDetail >= 1) {
        // The renderer keeps the detail it was given; only the volume's size is lowered to
        // what the GPU holds.
        std::int32_t detail = FGlobalIllumDetail;
        voxelize->SetVoxelSize(TZorvaneRenderPassVoxelize::GetVoxelSizeFromDetail(FEngineContext, detail));
    }
    for (TZorvaneRenderPassController* controller :
         {FVoxelizeCtrl, FGlobalIllumCtrl, static_cast<TZorvaneRenderPassController*>(FGlobalIllumBlurCtrl)})
        if (controller)
            controller->SetEnabled(FGlobalIllumDetail >= 1);
}

void TCompositeRenderer::SetGlobalIllumSoftness(float AValue)
{
    // Limited to 0 through 5; at 0 the composite reads the unblurred illumination.
    FGlobalIllumSoftness = std::clamp(AValue, 0.0f, 5.0f);
    if (FGlobalIllumBlurCtrl)
        FGlobalIllumBlurCtrl->SetBlurAmount(FGlobalIllumSoftness);
}

void TCompositeRenderer::SetShadowStrength(float AValue)
{
    // The stored value also serves a controller that is created later, which receives it from
    // CreateGlobalIllumCtrls.
    FShadowStrength = std::clamp(AValue, 0.0f, 10.0f);
    if (TZorvaneRenderPassGlobalIllum* gi = GlobalIllumPassCtrl())
        gi->SetShadowStrength(FShadowStrength);
}

void TCompositeRenderer::SetReflectionStrength(float AValue)
{
    FReflectionStrength = std::clamp(AValue, 0.0f, 10.0f);
    if (TZorvaneRenderPassGlobalIllum* gi = GlobalIllumPassCtrl())
        gi->SetReflectionStrength(FReflectionStrength);
}

void TCompositeRenderer::SetFXAA(std::int32_t AValue)
{
    // Limited to 0 through 8; at 0 RenderFXAA returns at once and the composited image stays as it
    // is.
    FXAASteps = std::clamp(AValue, 0, 8);
    if (FFXAACtrl)
        FFXAACtrl->SetIterations(FXAASteps);
}

// ---- TForwardRenderer ----------------------------------------------------------------------

void TForwardRenderer::AttachRenderTargets()
{
    // Apply tests for a context before it calls this, so the case without one concerns other
    // callers.
    if (!FSharedContext)
        CreateContext();
    if (!FEngineContext)
        return;
    TZorvaneContext& context = *FEngineContext;
    // With both flags set there is neither a G-buffer nor a composite step, so both lists draw
    // directly into the composite texture.
    if (FFlags.Contains(TRendererFlag::IgnoreRenderTargets) && FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl)) {
        TZorvaneTexture* composite = FCompositeTexture ? FCompositeTexture->ZorvaneTexture() : nullptr;
        context.AttachTextureToDefaultBuffer(composite, TRenderTarget::Color_0);
        context.AttachTextureToTranslucentBuffer(composite, TRenderTarget::Color_0);
        return;
    }
    // Makes the textures on first use, since AfterConstruction creates only the context. With
    // IgnoreRenderTargets alone they stay null, and the next test ends the method.
    if (!FAlphaTexture || !FAlbedoTexture)
        CreateRenderTargets();
    if (!FAlbedoTexture)
        return;
    context.AttachTextureToDefaultBuffer(FAlbedoTexture.get(), GBufferTarget(TGBufferSlot::Albedo));
    // The translucent accumulation target waits for the list's first draw.
    if (FTranslucentAlbedoTexture)
        context.AttachTextureToTranslucentBuffer(FTranslucentAlbedoTexture.get(), GBufferTarget(TGBufferSlot::Albedo));
    // These four go to both buffers, so the translucent list works on the values the opaque list
    // left. Albedo is not among them: translucent colour is summed in a texture of its own and
    // merged by the composite.
    const std::pair<TZorvaneTexture*, TGBufferSlot> shared[] = {{FAlphaTexture.get(), TGBufferSlot::Alpha},
                                                                {FPositionTexture.get(), TGBufferSlot::Position},
                                                                {FNormalsTexture.get(), TGBufferSlot::Normals},
                                                                {FEmissiveTexture.get(), TGBufferSlot::Emissive}};
    for (const auto& [texture, slot] : shared) {
        context.AttachTextureToDefaultBuffer(texture, GBufferTarget(slot));
        context.AttachTextureToTranslucentBuffer(texture, GBufferTarget(slot));
    }
}

} // namespace zorvane
