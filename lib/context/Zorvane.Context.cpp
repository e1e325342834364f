/*
 * Implements the engine's OpenGL rendering context on top of the framework's 3D context: scenes,
 * draws, matrices, shader programs, frame buffers, lights and render passes. Static queries go
 * through PlatformClass to the registered default context class and fall back to neutral values
 * when that is not an engine class. A scene begins by locking the canvas, sizing the viewport and
 * binding a default frame buffer if none is bound, and ends by undoing this in turn. Inside it, a
 * material makes a program current, shader variables go into CurrentProgram, and DoDrawPrimitives
 * repeats the draw for intermediate passes. Linked programs, the current program and the extension
 * registry are shared by the whole process, while the frame buffer and pass stacks belong to one
 * context and hold borrowed pointers.
 */
#include "Zorvane.Context.h"

#include "Fmx.Exceptions.h"
#include "Fmx.Format.h"
#include "Fmx.Graphics.h"
#include "Fmx.Guid.h"
#include "Fmx.Log.h"
#include "Fmx.ScopeGuard.h"
#include "Zorvane.Context.Buffers.h"
#include "Zorvane.Context.Extension.h"
#include "Zorvane.Context.Shader.h"
#include "Zorvane.Context.Texturing.h"

#include <algorithm>
#include <utility>
#include <type_traits>
#include <functional>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <numbers>

namespace zorvane {

namespace {

constexpr std::string_view SInvalidContext = "TZorvaneContext.CreateFromTexture failed - invalid context";
// The placeholders here and in the next message take the context's class name and the GL error
// number, in that order.
constexpr std::string_view SCannotBeginScene = "cannot begin rendering scene for %s: %d";
constexpr std::string_view SCannotEndScene = "cannot end rendering scene for %s: %d";
constexpr std::string_view SStructTypeNotFound =
    "TZorvaneContext.DoSetShaderVariableArrayOfStruct - structure type not found by RTTI!";
constexpr std::string_view SStructFieldsMissing =
    "TZorvaneContext.DoSetShaderVariableArrayOfStruct - structure fields missing";
constexpr std::string_view SStructFieldNotSupported = "structure field \"%s\" - type not supported in shader language!";

// What a scene of the context renders into, in pixels: the size of its current texture, else
// its own size times its scale, rounded.
fmx::TPoint RenderSize(const TZorvaneContext& AContext)
{
    if (const fmx::TTexture* texture = AContext.GetCurrentTexture())
        return fmx::TPoint(texture->Width(), texture->Height());
    // Example: an extent of 101 at scale 1.5 is 151.5, which std::round takes away from zero to
    // 152.
    const auto scaled = [&](std::int32_t AExtent) {
        return fmx::SaturateToInt32(std::round(static_cast<double>(AExtent) * AContext.Scale()));
    };
    return fmx::TPoint(scaled(AContext.Width()), scaled(AContext.Height()));
}

// Maps any index onto the eight plane slots instead of refusing it: -3 becomes 0 and 12 becomes 7,
// so an index past the end shares the last slot.
std::int32_t ClipPlaneSlot(std::int32_t AIndex)
{
    return std::clamp<std::int32_t>(AIndex, 0, 7);
}

// Owns the linked programs of the process. The pointer is null until GetOrCreateProgram links the
// first one and again after FreeProgramList, so users test it before walking the list. It is
// returned by reference because those two functions create and drop the list through it.
std::unique_ptr<std::vector<std::unique_ptr<TShaderProgram>>>& ProgramListStorage()
{
    static std::unique_ptr<std::vector<std::unique_ptr<TShaderProgram>>> list;
    return list;
}

// The listed program linked from AVS and APS as they are now. Programs are told apart by the
// shader objects they were linked from, not by GL names, which the driver hands out again
// after a shader is deleted.
TShaderProgram* FindProgram(const fmx::TContextShader* AVS, const fmx::TContextShader* APS)
{
    // An existing list leads to the handles of both shaders being read, so the arguments must not
    // be null; GetOrCreateProgram and GetProgram check that first.
    const auto& list = ProgramListStorage();
    if (!list)
        return nullptr;
    // Both the object and its handle must match. A shader that was compiled again has a new
    // handle, so the program linked from its old one is passed over and a new program gets linked.
    for (const auto& program : *list)
        if (program->VertexShaderObject() == AVS && program->PixelShaderObject() == APS &&
            program->VertexShaderHandle() == AVS->Handle() && program->PixelShaderHandle() == APS->Handle())
            return program.get();
    return nullptr;
}

// The engine class behind the registered default context class, asked several times per draw,
// so the cast is made once per default class. Engine classes forget the answer when they are
// made or go: another class object may take a freed one's address.
struct TEngineClassCache {
    // The key of the cache: the default class the answer was worked out for. Null means that
    // nothing is remembered.
    std::atomic<const fmx::TContextClass*> Default{nullptr};
    // The remembered answer. Null is a valid one and says that the default class is not an engine
    // class.
    std::atomic<const TZorvaneContextClass*> Engine{nullptr};
};

TEngineClassCache& EngineClassCache() noexcept
{
    static TEngineClassCache cache;
    return cache;
}

void ForgetDefaultEngineClass() noexcept
{
    // Clearing the key is enough. PlatformClass returns early when there is no default class, so a
    // null key cannot match and the old Engine value is not read under it.
    EngineClassCache().Default.store(nullptr, std::memory_order_release);
}

std::unique_ptr<TExtensions>& ExtensionRegistryStorage()
{
    static std::unique_ptr<TExtensions> registry;
    return registry;
}

// Frees a program that leaves the program list. When it is the current one, the context no
// longer uses it (the next variable setter would read a freed table otherwise).
void ReleaseProgram(std::unique_ptr<TShaderProgram> AProgram)
{
    if (!AProgram)
        return;
    // The revision moves when a program leaves the list; linking a new one in GetOrCreateProgram
    // leaves it as it is.
    ++ProgramListRevision;
    if (CurrentProgram == AProgram.get()) {
        // Cleared before the default program is activated and before the object is deleted, so
        // nothing called in between finds the outgoing program as current. Without a GL context
        // only the pointer is cleared, as there is nothing to activate.
        CurrentProgram = nullptr;
        if (TZorvaneContext::IsContextAvailable())
            ShaderProgramClass->ActivateDefault();
    }
    AProgram.reset();
}

} // namespace

// ---- Process-wide values -------------------------------------------------------------------

TExtensions* ExtensionRegistry()
{
    // The registry is made at the first call. An empty one is refilled in place rather than
    // replaced, so pointers handed out earlier stay valid, and the attempt is repeated at each
    // call with a context for as long as the list stays empty.
    auto& registry = ExtensionRegistryStorage();
    if (!registry) {
        registry = ExtensionsClass->Create();
    } else if (registry->Extensions.Count() == 0 && TZorvaneContext::IsContextAvailable()) {
        // A registry made before the GL context existed (or while an unrelated GL error was
        // pending) came out empty; read the names again now that there is a context.
        registry->Extensions.Clear();
        registry->Extensions.SetSorted(false);
        registry->FillExtensions();
    }
    return registry.get();
}

void FreeExtensionRegistry()
{
    // Pointers obtained from ExtensionRegistry end here; the next call to it builds a new
    // registry.
    ExtensionRegistryStorage().reset();
}

std::vector<std::unique_ptr<TShaderProgram>>* ShaderProgramList()
{
    // A borrowed pointer, null when no program has been linked yet or after FreeProgramList.
    // Callers must not keep it across that call.
    return ProgramListStorage().get();
}

namespace {

// What the platform's context class answers to the query, or the fallback when there is none.
template <class TQuery, class TFallback, class... TArgs>
auto FromPlatform(TQuery AQuery, TFallback&& AFallback, TArgs&&... AArgs)
    -> std::invoke_result_t<TQuery, const TZorvaneContextClass*, TArgs...>
{
    // The class is looked up at each query, so the answer follows a change of the default class.
    // The return type is that of the query and the fallback is converted to it: with no engine
    // class registered, MaxDrawBuffers yields 0 without any platform method being called.
    const TZorvaneContextClass* platform = TZorvaneContext::PlatformClass();
    if (!platform)
        return std::forward<TFallback>(AFallback);
    return std::invoke(AQuery, platform, std::forward<TArgs>(AArgs)...);
}

} // namespace

// ---- TZorvaneContextClass ------------------------------------------------------------------

fmx::TContextStyles TZorvaneContextClass::Style() const
{
    // The question goes to the registered default class, which need not be the object this is
    // called on. The two limits below work the same way.
    return FromPlatform(&TZorvaneContextClass::PlatformStyle, fmx::TContextStyles{});
}

std::int32_t TZorvaneContextClass::MaxLightCount() const
{
    return FromPlatform(&TZorvaneContextClass::PlatformMaxLightCount, 0);
}

std::int32_t TZorvaneContextClass::MaxTextureSize() const
{
    return FromPlatform(&TZorvaneContextClass::PlatformMaxTextureSize, 0);
}

// ---- Class operations ----------------------------------------------------------------------

TZorvaneContextClass::TZorvaneContextClass() noexcept
{
    ForgetDefaultEngineClass();
}

TZorvaneContextClass::~TZorvaneContextClass()
{
    ForgetDefaultEngineClass();
}

// Finds the engine class that answers the static queries, or null when no default class is
// registered or the registered one is of another kind. The cached answer holds only while the
// default class is still the one it was worked out for.
const TZorvaneContextClass* TZorvaneContext::PlatformClass()
{
    const fmx::TContextClass* defaultClass = fmx::TContextManager::FindDefaultContextClass();
    if (!defaultClass)
        return nullptr;
    TEngineClassCache& cache = EngineClassCache();
    if (cache.Default.load(std::memory_order_acquire) == defaultClass)
        return cache.Engine.load(std::memory_order_relaxed);
    // A default class of another kind gives null here, and that null is cached too, so such a
    // class also costs only one cast.
    const auto* engineClass = dynamic_cast<const TZorvaneContextClass*>(defaultClass);
    // The answer is stored before the key. The release store of the key pairs with the acquire
    // load above, so a reader that sees the new key also sees an answer at least as recent as this
    // one.
    cache.Engine.store(engineClass, std::memory_order_relaxed);
    cache.Default.store(defaultClass, std::memory_order_release);
    return engineClass;
}

bool TZorvaneContext::IsContextAvailable()
{
    // False when no engine class is registered. The program functions below test this before they
    // make GL calls, which need a current context.
    return FromPlatform(&TZorvaneContextClass::PlatformIsContextAvailable, false);
}

std::string TZorvaneContext::GetVendorName()
{
    return FromPlatform(&TZorvaneContextClass::PlatformGetVendorName, std::string());
}

std::string TZorvaneContext::GetRendererName()
{
    return FromPlatform(&TZorvaneContextClass::PlatformGetRendererName, std::string());
}

std::string TZorvaneContext::GetVersion()
{
    return FromPlatform(&TZorvaneContextClass::PlatformGetVersion, std::string());
}

std::string TZorvaneContext::GetExtensionString()
{
    return FromPlatform(&TZorvaneContextClass::PlatformGetExtensionString, std::string());
}

bool TZorvaneContext::HasAnyErrors()
{
    const TZorvaneContextClass* platform = PlatformClass();
    return platform && platform->PlatformHasAnyErrors();
}

bool TZorvaneContext::HasAnyErrors(std::intptr_t& AError)
{
    // Set first, so the caller reads 0 and not an old value when there is no platform class to
    // fill it in.
    AError = 0;
    const TZorvaneContextClass* platform = PlatformClass();
    return platform && platform->PlatformHasAnyErrors(AError);
}

fmx::TContextShaderArch TZorvaneContext::GetShaderArch()
{
    return FromPlatform(&TZorvaneContextClass::PlatformGetShaderArch, fmx::TContextShaderArch::Undefined);
}

std::int32_t TZorvaneContext::MaxTexture3DSize()
{
    return FromPlatform(&TZorvaneContextClass::PlatformMaxTexture3DSize, 0);
}

std::int32_t TZorvaneContext::MaxTextureImageUnits()
{
    return FromPlatform(&TZorvaneContextClass::PlatformMaxTextureImageUnits, 0);
}

std::int32_t TZorvaneContext::MaxVertexShaderUniformBlocks()
{
    return FromPlatform(&TZorvaneContextClass::PlatformMaxVertexShaderUniformBlocks, 0);
}

std::int32_t TZorvaneContext::MaxFragmentShaderUniformBlocks()
{
    return FromPlatform(&TZorvaneContextClass::PlatformMaxFragmentShaderUniformBlocks, 0);
}

std::int32_t TZorvaneContext::MaxUniformBlockSize()
{
    return FromPlatform(&TZorvaneContextClass::PlatformMaxUniformBlockSize, 0);
}

std::int32_t TZorvaneContext::MaxDrawBuffers()
{
    return FromPlatform(&TZorvaneContextClass::PlatformMaxDrawBuffers, 0);
}

bool TZorvaneContext::TextureCompressionAllowed()
{
    return FromPlatform(&TZorvaneContextClass::PlatformTextureCompressionAllowed, false);
}

std::int32_t TZorvaneContext::DirectStateAccess()
{
    return FromPlatform(&TZorvaneContextClass::PlatformDirectStateAccess, 0);
}

void TZorvaneContext::DoSetTextureFiltering(fmx::TTexture* ATexture, fmx::TTextureStyles AStyles,
                                            std::uint32_t ATextureKind, std::uint32_t AInternalFormat)
{
    if (const TZorvaneContextClass* platform = PlatformClass())
        platform->PlatformSetTextureFiltering(ATexture, AStyles, ATextureKind, AInternalFormat);
}

void TZorvaneContext::SetPixelState(std::int32_t AWidth, std::int32_t AHeight, std::int32_t ADepth,
                                    std::int32_t ABytesPerPixel, std::int32_t APitch)
{
    if (const TZorvaneContextClass* platform = PlatformClass())
        platform->PlatformSetPixelState(AWidth, AHeight, ADepth, ABytesPerPixel, APitch);
}

void TZorvaneContext::UnsetPixelState()
{
    if (const TZorvaneContextClass* platform = PlatformClass())
        platform->PlatformUnsetPixelState();
}

std::int32_t TZorvaneContext::GetTextureByTextureIndex(std::int32_t ATextureIndex)
{
    // The 0 is the fallback; ATextureIndex after it is the argument passed on to the query.
    return FromPlatform(&TZorvaneContextClass::GetTextureByTextureIndex, 0, ATextureIndex);
}

TBlendSetting TZorvaneContext::GetDefaultBlending()
{
    // Asks the registered default class, whereas ClassDefaultBlending asks the class of one
    // context. Both fall back to the same FMX blending, and a change to one fallback belongs in
    // the other.
    return FromPlatform(&TZorvaneContextClass::GetDefaultBlending, TBlendSetting::CreateForFMX());
}

void TZorvaneContext::ResetDrawCallDiagnostics()
{
    // The four counters are zeroed one after the other, not in one step, so a draw counted in
    // between can show up in some of them and not in others.
    DrawCallCount.exchange(0);
    DrawInstanceCount.exchange(0);
    DrawVertexCount.exchange(0);
    DrawIndexCount.exchange(0);
}

// ---- Construction and destruction ----------------------------------------------------------

void TZorvaneContext::CreateFromWindow(fmx::TWindowHandle* AParent, std::int32_t AWidth, std::int32_t AHeight,
                                       fmx::TMultisample AMultisample, bool ADepthStencil)
{
    // The stack is in place before the base class does its work, and an existing one is kept.
    // DoBeginScene and DoEndScene read it without a null test, so each way of creating a context
    // has to provide it.
    if (!FFBOStack)
        FFBOStack = std::make_unique<std::vector<TFrameBufferObject*>>();
    // CreateFromTexture sets the same three point values; a change belongs in both places. No pass
    // list is made here, and RunRenderPasses returns false for as long as FPasses is null.
    FPointThreshold = 5.0f;
    FPointSizeMin = 1.0f;
    FPointSizeMax = 512.0f;
    fmx::TContext3D::CreateFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
}

void TZorvaneContext::CreateFromTexture(fmx::TTexture* ATexture, fmx::TMultisample AMultisample, bool ADepthStencil)
{
    fmx::TContext3D::CreateFromTexture(ATexture, AMultisample, ADepthStencil);
    if (!FFBOStack)
        FFBOStack = std::make_unique<std::vector<TFrameBufferObject*>>();
    FSmoothTargets = {};
    // Refused before the pass list and the buffers are made. The object is then deleted without
    // BeforeDestruction, and the destructor does the cleaning up.
    if (!ClassType().Valid())
        throw fmx::Exception(SInvalidContext);
    FPointThreshold = 5.0f;
    FPointSizeMin = 1.0f;
    FPointSizeMax = 512.0f;
    FPasses = std::make_unique<TRenderPasses>(this);
    // Comes last, when the class is known to be valid and the stack and the pass list exist.
    CreateBuffer();
}

void TZorvaneContext::InitContext()
{
    fmx::TContext3D::InitContext();
    // The two planes feed GetCurrentProjectionMatrix and GetCurrentScreenMatrix, so they need
    // values before either matrix is first computed.
    FNearPlane = DefaultNearPlane;
    FFarPlane = DefaultFarPlane;
    FShaderLights = std::make_unique<std::vector<TZorvaneShaderLight>>();
}

void TZorvaneContext::ReleaseOwnedObjects()
{
    // BeforeDestruction and the destructor both run this, so each step has to be harmless when
    // repeated. The lists of borrowed passes go before FPasses: should a pass freed along with it
    // call ForgetRenderPass, that method finds null lists and a null current pass, which it
    // accepts.
    FFBOStack.reset();
    FRenderPassStack.reset();
    FCurrentPass = nullptr;
    FIntermediatePasses.reset();
    FPasses.reset();
    FreeInstanceBuffer();
    FShaderLights.reset();
}

void TZorvaneContext::BeforeDestruction()
{
    // A context freed inside its scene (a handler freeing the viewport during its frame) ends
    // the scene first: the canvas lock and the process's count of scenes go back.
    while (FBeginSceneCount > 0) {
        // EndSceneRendering lowers the count before it rethrows, so a scene that fails to end
        // cannot keep this loop turning. The failure is logged, and the freeing of the context
        // goes on.
        try {
            EndSceneRendering();
        } catch (const std::exception& error) {
            fmx::Log::d("TZorvaneContext: ending the scene of a context being freed raised: %s", error.what());
        }
    }
    ReleaseOwnedObjects();
    fmx::TContext3D::BeforeDestruction();
}

TZorvaneContext::~TZorvaneContext()
{
    // A context whose constructor body failed is deleted without BeforeDestruction.
    try {
        ReleaseOwnedObjects();
        FTranslucentBuf.reset();
        FDefaultFrameBuf.reset();
        FDefaultMSFrameBuf.reset();
    } catch (const std::exception& error) {
        fmx::Log::d("TZorvaneContext: releasing the context raised: %s", error.what());
    }
}

// ---- Buffers -------------------------------------------------------------------------------

void TZorvaneContext::DoFreeBuffer()
{
    // The frame buffer stack holds raw pointers and is not touched here, so these buffers must be
    // unbound before they are freed.
    FDefaultMSFrameBuf.reset();
    FDefaultFrameBuf.reset();
    FTranslucentBuf.reset();
}

void TZorvaneContext::DoResize()
{
    // The multisample buffer has precedence, as in BindDefaultBuffer: when there is one,
    // FDefaultFrameBuf gets no resize call from here. The translucent buffer follows the same size
    // independently of that choice.
    if (!ClassType().Valid())
        return;
    if (FDefaultMSFrameBuf)
        FDefaultMSFrameBuf->Resize(FWidth, FHeight);
    else if (FDefaultFrameBuf)
        FDefaultFrameBuf->Resize(FWidth, FHeight);
    if (FTranslucentBuf)
        FTranslucentBuf->Resize(FWidth, FHeight);
}

std::unique_ptr<fmx::TTexture> TZorvaneContextClass::DoBitmapToTexture(fmx::TBitmap* ABitmap) const
{
    // No bitmap gives no texture. Otherwise the caller owns the new texture, which Assign has
    // filled from the bitmap.
    if (!ABitmap)
        return nullptr;
    std::unique_ptr<TZorvaneTexture> texture = TZorvaneTexture::Create();
    texture->Assign(ABitmap);
    return texture;
}

TBlendSetting TZorvaneContext::ClassDefaultBlending() const
{
    // Every draw batch reads the blendings: the class is looked up once per context.
    if (!FEngineClassKnown) {
        FEngineClass = dynamic_cast<const TZorvaneContextClass*>(&ClassType());
        // A flag of its own is needed because a null FEngineClass is also an answer: a context of
        // another class would otherwise repeat the cast at each draw.
        FEngineClassKnown = true;
    }
    return FEngineClass ? FEngineClass->GetDefaultBlending() : TBlendSetting::CreateForFMX();
}

fmx::TIndexBufferSupport TZorvaneContext::GetIndexBufferSupport() const
{
    return fmx::TIndexBufferSupport::Int32;
}

// ---- Scene ---------------------------------------------------------------------------------

bool TZorvaneContext::BeginSceneRendering()
{
    // Each successful begin keeps one hold on the canvas lock, which the matching
    // EndSceneRendering gives back. The guard below covers only an exception leaving this method;
    // a plain failure is unlocked by hand at the end.
    fmx::TCanvas::Lock();
    const fmx::TOnFailure unlock([] { fmx::TCanvas::Unlock(); });
    bool result = false;
    if (FBeginSceneCount != 0) {
        // A nested begin does no GL work and only raises the count. A count below zero is refused.
        result = FBeginSceneCount > 0;
    } else {
        IncProcessSceneCount();
        // The count already includes this scene, so more than 1 means that another context has a
        // scene open whose states must be kept. Example: with context A in its scene, B's begin
        // raises the count to 2 and pushes A's states.
        const bool pushedStates = ProcessSceneCount() > 1;
        if (pushedStates)
            PushContextStates();
        // Nothing began: the pushed states and the scene count go back as they were.
        const auto undo = [&] {
            if (pushedStates)
                PopContextStates();
            DecProcessSceneCount();
        };
        {
            const fmx::TOnFailure undoOnFailure(undo);
            // The guard has its own block, so it is gone before the result is looked at. A throw
            // is undone by the guard and a false result by the explicit call below, so the undo
            // runs once in either case.
            result = DoBeginScene();
        }
        if (result)
            SetCurrentContext(this);
        else
            undo();
    }
    if (result)
        ++FBeginSceneCount;
    else
        fmx::TCanvas::Unlock();
    return result;
}

// Records how many scenes are open and how many frame buffers are bound, for EndScenesTo to go
// back to. A stack not yet made counts as no buffers.
TZorvaneContext::TSceneMark TZorvaneContext::SceneMark() const noexcept
{
    return {FBeginSceneCount, FFBOStack ? FFBOStack->size() : 0};
}

void TZorvaneContext::EndScenesTo(const TSceneMark& AMark) noexcept
{
    // Scenes are ended before buffers are taken off, because ending the outermost scene may itself
    // unbind the default buffer. Example: from a mark of 1 scene and 2 buffers, with 3 scenes now
    // open, two are ended and then the stack is cut back to 2. Failures are logged, as this method
    // must not throw.
    while (FBeginSceneCount > AMark.Scenes) {
        try {
            EndSceneRendering();
        } catch (const std::exception& error) {
            fmx::Log::d("TZorvaneContext: ending a scene left open raised: %s", error.what());
        }
    }
    while (FFBOStack && FFBOStack->size() > AMark.Buffers) {
        // Remembered to see whether Unbind took its entry off the stack. If it failed or left the
        // entry there, PopFBO removes it below, so each turn shortens the stack and the loop ends.
        const std::size_t bound = FFBOStack->size();
        try {
            FFBOStack->back()->Unbind(this);
        } catch (const std::exception& error) {
            fmx::Log::d("TZorvaneContext: letting go of a frame buffer left bound raised: %s", error.what());
        }
        if (FFBOStack->size() >= bound)
            PopFBO();
    }
}

void TZorvaneContext::EndSceneRendering()
{
    // Without an open scene this call holds no part of the canvas lock: releasing it would
    // take away another scene's hold (or unlock a mutex this thread does not own).
    if (FBeginSceneCount <= 0)
        return;
    // A failure is held back until the scene count, the process count and the lock have been given
    // back; rethrown earlier, it would leave the canvas locked.
    std::exception_ptr failure;
    // Only the outermost end does the GL work, and it does so while the scene still counts as
    // open. Ending an inner scene just lowers the count and gives back its hold on the lock.
    if (FBeginSceneCount == 1) {
        try {
            DoEndScene();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    --FBeginSceneCount;
    if (FBeginSceneCount == 0)
        DecProcessSceneCount();
    fmx::TCanvas::Unlock();
    if (failure)
        std::rethrow_exception(failure);
}

bool TZorvaneContext::DoBeginScene()
{
    if (!ClassType().Valid())
        return false;
    // Must come before SetContextSize replaces the current size; DoEndScene goes back to the
    // earlier one through FOldViewport.
    StorePreviousContextSize();
    const fmx::TPoint size = RenderSize(*this);
    SetContextSize(0, 0, size.X, size.Y);
    // The check comes after the viewport change and before the base class begins, so a GL error
    // pending at this point is reported as a failure to begin and not blamed on a later draw.
    std::intptr_t error = 0;
    if (HasAnyErrors(error))
        RaiseContextError(this, SCannotBeginScene, ClassName(), static_cast<std::int64_t>(error));
    if (!CanBeginScene())
        return false;
    const bool result = fmx::TContext3D::DoBeginScene();
    // A frame buffer already bound stays the target. Otherwise the default one is bound, and the
    // flag records that this scene did it, so DoEndScene unbinds only what was bound here. A
    // context without default buffers leaves the stack empty and the flag as it was.
    if (FFBOStack->empty()) {
        BindDefaultBuffer();
        if (!FFBOStack->empty())
            FDefaultBufferFallbackBind = true;
    }
    return result;
}

void TZorvaneContext::DoEndScene()
{
    if (!ClassType().Valid())
        return;
    // Back to the size in force before the scene began.
    SetContextSize(FOldViewport);
    std::intptr_t error = 0;
    // Read before anything is unbound, so the number stems from the scene's own work and not from
    // the clean-up below.
    const bool failed = HasAnyErrors(error);
    // The default buffer bound at scene begin and the pushed states are released even when
    // the GL reported an error; the error is raised afterwards.
    std::exception_ptr failure;
    try {
        if (FDefaultBufferFallbackBind && !FFBOStack->empty())
            UnbindDefaultBuffer();
        fmx::TContext3D::DoEndScene();
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared even when unbinding threw, so the next scene decides anew whether it has to bind the
    // default buffer.
    FDefaultBufferFallbackBind = false;
    // Outside a scene the default program is current after a draw, as every draw leaves it.
    ShaderProgramClass->ActivatePendingDefault();
    // The GL error goes first: if RaiseContextError throws while an exception from the clean-up is
    // also held, the held one is dropped.
    if (failed)
        RaiseContextError(this, SCannotEndScene, ClassName(), static_cast<std::int64_t>(error));
    if (failure)
        std::rethrow_exception(failure);
}

// ---- States and blending -------------------------------------------------------------------

void TZorvaneContext::SetContextStates(fmx::TContextStates AStates)
{
    {
        // The counter is above zero while states are set one at a time and is back down before
        // SetContextStatesCombined gets the whole set. It is lowered even when setting a state
        // throws.
        FMultipleSetContextState.fetch_add(1);
        const fmx::TFinally applied([this] { FMultipleSetContextState.fetch_sub(1); });
        // States are applied in the order of their enumeration, not in an order chosen by the
        // caller. Of two states that affect the same setting, the one with the higher ordinal is
        // applied last.
        for (int i = 0; i < fmx::ContextStateCount; ++i) {
            const auto state = static_cast<fmx::TContextState>(i);
            if (AStates.Contains(state))
                SetContextState(state);
        }
    }
    SetContextStatesCombined(AStates);
}

TBlendSetting TZorvaneContext::GetGlobalBlending()
{
    return ClassDefaultBlending();
}

TBlendSettings TZorvaneContext::GetBlendings()
{
    // Reading is not passive: slot 0 is first set to the class's default blending through
    // SetBlendingByIndex, and only then is the array returned.
    SetBlendingByIndex(0, ClassDefaultBlending());
    return FBlendingBuffers;
}

void TZorvaneContext::SetBlendings(const TBlendSettings& AValue)
{
    // Everything is zeroed first, so a slot that SetBlendingByIndex leaves alone holds the zero
    // setting and not a value from an earlier call.
    FBlendingBuffers = ZeroBlendSettings();
    for (std::uint32_t i = 0; i < AValue.size(); ++i)
        SetBlendingByIndex(i, AValue[i]);
}

TBlendSetting TZorvaneContext::GetBlendingByIndex(std::uint32_t AIndex)
{
    // The count is tested for being positive before the cast, since a negative one would turn into
    // a huge unsigned limit. With 4 draw buffers, index 3 is read from the array and index 4 gets
    // the setting made by Create(false).
    if (MaxDrawBufferCount > 0 && AIndex < static_cast<std::uint32_t>(MaxDrawBufferCount) &&
        AIndex < FBlendingBuffers.size())
        return FBlendingBuffers[AIndex];
    return TBlendSetting::Create(false);
}

std::uint32_t TZorvaneContext::MemoryBarrierFlagsToValue(TMemoryBarrierFlags AFlags)
{
    // Joins the GL bit of each flag in the set with OR; an empty set gives 0. The loop stops at
    // ShaderStorageBarrierBit, so that has to stay the last enumerator, or flags after it would be
    // left out.
    std::uint32_t result = 0;
    for (int i = 0; i <= static_cast<int>(TMemoryBarrierFlag::ShaderStorageBarrierBit); ++i) {
        const auto flag = static_cast<TMemoryBarrierFlag>(i);
        if (AFlags.Contains(flag))
            result |= MemoryBarrierFlagToValue(flag);
    }
    return result;
}

void TZorvaneContext::SetTwoSidedRendering(TStencilOpEx AFrontFaceFail, TStencilOpEx AFrontFaceZFail,
                                           TStencilOpEx AFrontFaceZPass, TStencilOpEx ABackFaceFail,
                                           TStencilOpEx ABackFaceZFail, TStencilOpEx ABackFaceZPass,
                                           std::uint32_t AFrontStencilMask, std::uint32_t ABackStencilMask)
{
    DoSetTwoSidedRendering(AFrontFaceFail, AFrontFaceZFail, AFrontFaceZPass, ABackFaceFail, ABackFaceZFail,
                           ABackFaceZPass, AFrontStencilMask, ABackStencilMask);
}

void TZorvaneContext::SetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits)
{
    DoSetPolygonOffsetFill(AMode, AFactor, AUnits);
}

void TZorvaneContext::SetSmoothMode(const TSmoothSetting& ASetting)
{
    DoSetSmoothMode(ASetting);
}

void TZorvaneContext::SetPointSprites(bool AEnabled)
{
    DoSetPointSprites(AEnabled);
}

void TZorvaneContext::SetPointSpriteTextureMode()
{
    DoSetPointSpriteTextureMode();
}

void TZorvaneContext::ClearEx(fmx::TClearTargets ATarget, fmx::TAlphaColor AColor, float ADepth, std::uint32_t AStencil)
{
    DoClearEx(ATarget, AColor, ADepth, AStencil);
}

void TZorvaneContext::ClearBufferFloat(std::int32_t ABuf, const float* APtr)
{
    DoClearBufferFloat(ABuf, APtr);
}

// ---- Drawing -------------------------------------------------------------------------------

void TZorvaneContext::DirectDrawPrimitives(fmx::TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                           const fmx::TVertexDeclaration& AVertexDeclaration, std::int32_t AVertexSize,
                                           std::int32_t AVertexCount, std::int32_t AIndexSize, std::int32_t AIndexCount)
{
    // Takes the same path as a draw from the framework: the current pass can still refuse the
    // kind, and the intermediate passes still repeat the draw.
    DoDrawPrimitives(AKind, AVertices, AIndices, AVertexDeclaration, AVertexSize, AVertexCount, AIndexSize,
                     AIndexCount);
}

void TZorvaneContext::DirectDrawPrimitives(TZorvanePrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                           const fmx::TVertexDeclaration& AVertexDeclaration, std::int32_t AVertexSize,
                                           std::int32_t AVertexCount, std::int32_t AIndexSize, std::int32_t AIndexCount)
{
    // The framework's kinds share the engine's first ordinals; the kind travels as a byte.
    DoDrawPrimitives(static_cast<fmx::TPrimitivesKind>(AKind), AVertices, AIndices, AVertexDeclaration, AVertexSize,
                     AVertexCount, AIndexSize, AIndexCount);
}

void TZorvaneContext::DrawPrimitivesInternal(fmx::TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                             const fmx::TVertexDeclaration& AVertexDeclaration,
                                             std::int32_t AVertexSize, std::int32_t AVertexCount,
                                             std::int32_t AIndexSize, std::int32_t AIndexCount)
{
    DoDrawPrimitives(AKind, AVertices, AIndices, AVertexDeclaration, AVertexSize, AVertexCount, AIndexSize,
                     AIndexCount);
}

// Draws once under the current pass's material, or under the caller's when the pass brings none,
// then once more for each intermediate pass that has a material source. With two intermediate
// passes of which one has no source, the base draw runs twice in all.
void TZorvaneContext::DoDrawPrimitives(fmx::TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                       const fmx::TVertexDeclaration& AVertexDeclaration, std::int32_t AVertexSize,
                                       std::int32_t AVertexCount, std::int32_t AIndexSize, std::int32_t AIndexCount)
{
    // Stays null when there is no pass or the pass has no material source. ApplyMaterial and
    // ResetMaterial ignore null, so the same path serves both cases.
    fmx::TMaterial* passMaterial = nullptr;
    try {
        if (TRenderPass* pass = GetCurrentRenderPass()) {
            if (!pass->IsPrimitivesKindSupported(static_cast<std::uint8_t>(AKind))) {
                // What the caller set up for this draw goes with it: the next draw must not
                // take this one's mesh buffers, layers or instances.
                FCurrentCache = nullptr;
                FCurrentLayeredMaterial = nullptr;
                UnsetInstances();
                return;
            }
            if (fmx::TMaterialSource* source = pass->GetControllerShader()) {
                passMaterial = fmx::TMaterialSource::ValidMaterial(source);
                if (pass->OnApplyMaterial()) {
                    // A copy, as the handler may free the pass (its material with it): the draw
                    // is dropped then.
                    const fmx::TLifeWatch passLife(pass);
                    const TOnRenderPassApplyMaterial handler = pass->OnApplyMaterial();
                    handler(nullptr, passMaterial);
                    if (!passLife.Alive()) {
                        FCurrentCache = nullptr;
                        FCurrentLayeredMaterial = nullptr;
                        UnsetInstances();
                        return;
                    }
                }
                ApplyMaterial(passMaterial);
            }
        }
        {
            // The pass material does not stay applied after the draw, failed or not.
            const fmx::TFinally resetPassMaterial([&] { ResetMaterial(passMaterial); });
            // The main draw. The pass material is in place here, and the guard above resets it
            // only after the intermediate draws are done as well.
            fmx::TContext3D::DoDrawPrimitives(AKind, AVertices, AIndices, AVertexDeclaration, AVertexSize, AVertexCount,
                                              AIndexSize, AIndexCount);
            if (FIntermediatePasses) {
                // By index: a pass material's apply may not add passes, but must not break us.
                for (std::size_t i = 0; i < FIntermediatePasses->size(); ++i) {
                    // A pass without a material source adds no draw of its own.
                    fmx::TMaterialSource* source = (*FIntermediatePasses)[i]->GetControllerShader();
                    if (!source)
                        continue;
                    fmx::TMaterial* material = fmx::TMaterialSource::ValidMaterial(source);
                    ApplyMaterial(material);
                    // Reset at the end of each turn, even when the draw throws, so that the next
                    // pass does not start on this one's material.
                    const fmx::TFinally reset([&] { ResetMaterial(material); });
                    fmx::TContext3D::DoDrawPrimitives(AKind, AVertices, AIndices, AVertexDeclaration, AVertexSize,
                                                      AVertexCount, AIndexSize, AIndexCount);
                }
            }
        }
        // One check covers the main draw and the repeated ones, so the error does not tell which
        // of them caused it.
        if (HasAnyErrors())
            RaiseContextError(this, fmx::SContextFailed, "DoDrawPrimitives");
        if (IsContextAvailable()) {
            // Inside a scene the switch to the default program waits until something depends
            // on it (the next draw of a material makes its own program current anyway); the
            // end of the scene makes it at the latest.
            if (ProcessSceneCount() > 0)
                ShaderProgramClass->DeferActivateDefault();
            else
                ShaderProgramClass->ActivateDefault();
        }
    } catch (const fmx::Exception&) {
        // At design time a failed draw is dropped silently. Only fmx::Exception and what derives
        // from it is held back; other exceptions leave the method in both modes.
        if (DesignTimeMode)
            return;
        throw;
    }
}

bool TZorvaneContext::PassMaterialInPlace() const
{
    // True when the current pass has a material source of its own, the condition under which
    // DoDrawPrimitives applies that material around a draw whose kind the pass supports.
    return FCurrentPass && FCurrentPass->GetControllerShader();
}

void TZorvaneContext::ApplyMaterial(fmx::TMaterial* AMaterial)
{
    if (!AMaterial)
        return;
    // Applying comes first, as it makes the material's program current; the matrices set below are
    // written into the current program and would otherwise reach the previous one.
    AMaterial->Apply(*this);
    // The property holds the name of the shader variable that takes this matrix. An empty name
    // means that the material has no such variable, and the matrix is then not computed either.
    const std::string mvp = AMaterial->GetMaterialProperty(fmx::TMaterialProperty::ModelViewProjection);
    if (!mvp.empty())
        SetShaderVariable(mvp, CurrentModelViewProjectionMatrix(), false);
    const std::string modelView = AMaterial->GetMaterialProperty(fmx::TMaterialProperty::ModelView);
    if (!modelView.empty())
        SetShaderVariable(modelView, FCurrentMatrix, false);
    const std::string inverseTranspose =
        AMaterial->GetMaterialProperty(fmx::TMaterialProperty::ModelViewInverseTranspose);
    // Normals need the inverse transpose to stay at right angles to a surface under uneven
    // scaling: a scale of 2 along x puts 0.5 there. The inverse is computed only for materials
    // that ask for it.
    if (!inverseTranspose.empty())
        SetShaderVariable(inverseTranspose, FCurrentMatrix.Inverse().Transpose(), false);
}

void TZorvaneContext::ResetMaterial(fmx::TMaterial* AMaterial)
{
    if (AMaterial)
        AMaterial->Reset(*this);
}

void TZorvaneContext::SetInstances(std::int32_t AInstances, const void* AData)
{
    // The count is stored before the test, so a value below 1 is kept too and clears out an
    // earlier batch without AData being read.
    FInstanceCount = AInstances;
    if (AInstances < 1)
        return;
    if (AInstances == 1) {
        // A single instance needs no GL buffer: its matrix is copied into the context, and the
        // caller's memory may go afterwards.
        std::memcpy(FInstanceMatrix.data(), AData, sizeof FInstanceMatrix);
        return;
    }
    CreateInstanceBuffer();
    // Each instance is a matrix of 16 floats, 64 bytes, so 100 instances push 6400 bytes and AData
    // must hold that many. Widening the count before multiplying keeps 33,554,432 or more
    // instances from overflowing 32 bits on 64-bit platforms.
    FInstanceVAO->BindAndPush(AData, static_cast<std::intptr_t>(AInstances) * 64);
}

void TZorvaneContext::CreateInstanceBuffer()
{
    // Made at the first batch of two or more instances and reused by later ones until
    // FreeInstanceBuffer.
    if (!FInstanceVAO)
        FInstanceVAO = BufferObjectClass->Create(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array, this);
}

void TZorvaneContext::FreeInstanceBuffer()
{
    FInstanceVAO.reset();
}

void TZorvaneContext::DrawScreenRectangle(fmx::TAlphaColor AColor)
{
    DrawScreenRectangle(fmx::TAlphaColorF::Create(AColor));
}

// ---- Matrices ------------------------------------------------------------------------------

fmx::TMatrix3D TZorvaneContext::GetCurrentProjectionMatrix()
{
    // The matrix is recomputed only when the flag says that something it depends on has changed.
    if (!FRecalcProjectionMatrix)
        return FProjectionMatrix;
    // A context of height 0 gets an aspect of 1 instead of a division by zero; 800 by 600 gives
    // about 1.333.
    const float aspect = std::abs(static_cast<double>(FHeight)) <= 1e-40
                             ? 1.0f
                             : static_cast<float>(FWidth) / static_cast<float>(FHeight);
    // The angle of view is held in degrees and converted here: 45 becomes about 0.785 radians.
    fmx::TMatrix3D projection = fmx::TMatrix3D::CreatePerspectiveFovRH(
        FCurrentAngleOfView * std::numbers::pi_v<float> / 180.0f, aspect, FNearPlane, FFarPlane);
    // Whether a render-to matrix is set is judged from two elements only, m41 and m11, which are 0
    // and 1 in an identity matrix. GetCurrentScreenMatrix uses the same test, so the two should
    // change together.
    if (FRenderToMatrix.m41 != 0.0f || FRenderToMatrix.m11 != 1.0f)
        projection = projection * FRenderToMatrix;
    // Multiplied on after the projection, so the offset shifts the finished picture and not the
    // scene in front of the camera.
    projection = projection * fmx::TMatrix3D::CreateTranslation(fmx::TPoint3D(FCenterOffset.X, FCenterOffset.Y, 0.0f));
    FProjectionMatrix = projection;
    // The inverse is refreshed in the same step, so that it belongs to the matrix just stored.
    FInvProjectionMatrix = projection.Inverse();
    FRecalcProjectionMatrix = false;
    return FProjectionMatrix;
}

fmx::TMatrix3D TZorvaneContext::GetCurrentScreenMatrix()
{
    if (!FRecalcScreenMatrix)
        return FScreenMatrix;
    fmx::TMatrix3D result;
    // A render-to matrix that is set serves as the whole screen matrix. Otherwise one is built
    // that maps pixels, with the origin at the top left, through a perspective projection, so that
    // flat content at depth 0 lands on exact pixels and content with depth still shows
    // perspective.
    if (FRenderToMatrix.m41 != 0.0f || FRenderToMatrix.m11 != 1.0f) {
        result = FRenderToMatrix;
    } else {
        const float width = static_cast<float>(FWidth);
        const float height = static_cast<float>(FHeight);
        // Used only for its m11, which is the size of one pixel in clip space: 2 divided by the
        // width.
        const fmx::TMatrix3D ortho =
            fmx::TMatrix3D::CreateOrthoOffCenterRH(0.0f, height, width, 0.0f, FNearPlane, FFarPlane);
        const float sixth = std::numbers::pi_v<float> / 6.0f;
        // Sixth is 30 degrees. With no height there is no aspect to compute, so fixed values stand
        // in for it.
        fmx::TMatrix3D perspective =
            FHeight == 0 ? fmx::TMatrix3D::CreatePerspectiveFovRH(sixth, 1.0f, 1.0f, 1000.0f)
                         : fmx::TMatrix3D::CreatePerspectiveFovRH(sixth, width / height, FNearPlane, FFarPlane);
        // Moves the content 2 units away from the eye. Matrices on the left of a product act
        // first, so each step added below takes effect before the ones already in the product.
        perspective = fmx::TMatrix3D::CreateTranslation(fmx::TPoint3D(0.0f, 0.0f, -2.0f)) * perspective;
        // Finds the factor that makes one unit cover one pixel. At 800 by 600, ortho.m11 is 0.0025
        // and perspective.m11 is about 3.732 * 600 / 800 = 2.799, so s is about 0.000893. The
        // factor 2 below makes up for the perspective division by the depth of 2.
        const float s = ortho.m11 / perspective.m11;
        fmx::TMatrix3D scale = fmx::TMatrix3D::Identity;
        scale.m11 = 2.0f * s;
        // The minus sign turns the y axis round, so that y grows downwards as it does on a screen.
        scale.m22 = -2.0f * s;
        scale.m33 = -2.0f * s;
        perspective = scale * perspective;
        // Acts first of all: it moves the origin from the top left corner to the middle of the
        // view. At 800 by 600, pixel (400, 300) ends up at the centre.
        perspective =
            fmx::TMatrix3D::CreateTranslation(fmx::TPoint3D(-width / 2.0f, -height / 2.0f, 0.0f)) * perspective;
        result = perspective;
    }
    FScreenMatrix = result;
    FInvScreenMatrix = result.Inverse();
    FRecalcScreenMatrix = false;
    return FScreenMatrix;
}

void TZorvaneContext::SetProjectionMatrix(const fmx::TMatrix3D& AMat)
{
    FProjectionMatrix = AMat;
    // With the flag down, GetCurrentProjectionMatrix hands out the matrix given here until
    // something asks for a new computation.
    FRecalcProjectionMatrix = false;
}

fmx::TPoint3D TZorvaneContext::ScreenToWorld(const fmx::TPointF& AScreenPos, fmx::TProjection AProjection)
{
    fmx::TPoint3D position;
    fmx::TPoint3D direction;
    Pick(AScreenPos.X, AScreenPos.Y, AProjection, position, direction);
    // Goes along the picking ray by as much as the ray's start is away from the world origin. A
    // start of (0, 0, -10) with direction (0, 0, 1) gives (0, 0, 0); the result is thus a point at
    // about the depth of the origin, not a hit on any object.
    return position + direction * position.Length();
}

// ---- Programs ------------------------------------------------------------------------------

std::uint32_t TZorvaneContext::CompileShaderSource(std::uint32_t AShaderType, const std::vector<std::uint8_t>& ACode)
{
    // A missing or invalid default class is an error, while a missing GL context is not: then 0 is
    // returned, the handle value that the program functions treat as a shader not yet built.
    const fmx::TContextClass* defaultClass = fmx::TContextManager::FindDefaultContextClass();
    if (!defaultClass || !defaultClass->Valid())
        throw fmx::Exception(SInvalidContext);
    if (!IsContextAvailable())
        return 0;
    const std::int32_t handle =
        ShaderProgramClass->BuildShader(static_cast<std::int32_t>(AShaderType), ACode, DesignTimeMode);
    if (HasAnyErrors()) {
        // The source text is copied only when there is an error, to go with the report.
        const std::string source(ACode.begin(), ACode.end());
        ReportShaderCompileError(nullptr, DesignTimeMode, fmx::SCannotCreateShader, defaultClass->ClassName(),
                                 std::string(), source);
    }
    return static_cast<std::uint32_t>(handle);
}

TShaderProgram* TZorvaneContext::GetOrCreateProgram(fmx::TContextShader* AVS, fmx::TContextShader* AGS,
                                                    fmx::TContextShader* ATSE, fmx::TContextShader* ATSC,
                                                    fmx::TContextShader* APS)
{
    // A program needs at least a vertex and a pixel shader that are already compiled; otherwise
    // the result is null and nothing is linked.
    if (!IsContextAvailable() || !AVS || !APS || AVS->Handle() == 0 || APS->Handle() == 0)
        return nullptr;
    if (TShaderProgram* program = FindProgram(AVS, APS))
        return program;
    const fmx::TContextClass* contextClass = fmx::TContextManager::FindDefaultContextClass();
    std::unique_ptr<TShaderProgram> created = ShaderProgramClass->Create(contextClass, AVS, AGS, ATSE, ATSC, APS);
    auto& list = ProgramListStorage();
    if (!list)
        list = std::make_unique<std::vector<std::unique_ptr<TShaderProgram>>>();
    // Taken before the move, which empties the unique_ptr. The list owns the program, and the
    // pointer returned is valid only until the program is removed from it.
    TShaderProgram* program = created.get();
    list->push_back(std::move(created));
    if (HasAnyErrors())
        RaiseContextError(nullptr, fmx::SCannotActivateShaderProgram,
                          contextClass ? contextClass->ClassName() : "TZorvaneContext");
    return program;
}

void TZorvaneContext::UseProgram(fmx::TContextShader* AVS, fmx::TContextShader* AGS, fmx::TContextShader* ATSE,
                                 fmx::TContextShader* ATSC, fmx::TContextShader* APS)
{
    if (!IsContextAvailable() || !AVS || !APS || AVS->Handle() == 0 || APS->Handle() == 0) {
        // No program answers these shaders: the one used before must not take the variables
        // and blocks meant for them (it may be another material's, or left from a context
        // that has gone).
        const bool hadProgram = CurrentProgram != nullptr;
        // When no program was current, the default is not activated again.
        CurrentProgram = nullptr;
        if (hadProgram && IsContextAvailable())
            ShaderProgramClass->ActivateDefault();
        return;
    }
    TShaderProgram* program = GetOrCreateProgram(AVS, AGS, ATSE, ATSC, APS);
    if (program) {
        // Made current before Use, so that CurrentProgram already names this program while Use
        // runs.
        CurrentProgram = program;
        program->Use();
    } else {
        CurrentProgram = nullptr;
        ShaderProgramClass->ActivateDefault();
    }
}

void TZorvaneContext::UseProgram(TShaderProgram* AProgram)
{
    // The pointer is borrowed; ReleaseProgram clears it when that program goes. Null only forgets
    // the current program and makes no GL call.
    CurrentProgram = AProgram;
    if (AProgram)
        AProgram->Use();
}

void TZorvaneContext::FreeProgramList()
{
    auto& list = ProgramListStorage();
    if (!list)
        return;
    // The programs are moved out and the stored list is dropped before the first one is released,
    // so whatever runs during a release finds no list and cannot change the one being walked.
    std::vector<std::unique_ptr<TShaderProgram>> programs = std::move(*list);
    list.reset();
    for (auto& program : programs)
        ReleaseProgram(std::move(program));
}

TShaderProgram* TZorvaneContext::GetCurrentProgram()
{
    return CurrentProgram;
}

TShaderProgram* TZorvaneContext::GetProgram(fmx::TContextShader* AVS, fmx::TContextShader* APS)
{
    // Only looks the program up and does not link one, unlike GetOrCreateProgram.
    if (!AVS || !APS || !IsContextAvailable() || AVS->Handle() == 0 || APS->Handle() == 0)
        return nullptr;
    return FindProgram(AVS, APS);
}

void TZorvaneContext::RemoveProgram(TShaderProgram* AShaderProgram)
{
    auto& list = ProgramListStorage();
    if (!AShaderProgram || !list)
        return;
    // The pointer is compared but not followed, so one that is not in the list is simply ignored.
    auto it =
        std::find_if(list->begin(), list->end(), [&](const auto& program) { return program.get() == AShaderProgram; });
    if (it == list->end())
        return;
    // Taken out of the list before it is released, so the list holds no half-freed entry while the
    // default program is being activated.
    std::unique_ptr<TShaderProgram> program = std::move(*it);
    list->erase(it);
    ReleaseProgram(std::move(program));
}

void TZorvaneContext::RemoveProgramsOf(const fmx::TContextShader* AShader)
{
    auto& list = ProgramListStorage();
    if (!AShader || !list)
        return;
    // A shader can be part of several programs: a vertex shader linked with three pixel shaders
    // takes three programs with it. They are gathered first and released only after the walk, so a
    // release cannot disturb the iterator.
    std::vector<std::unique_ptr<TShaderProgram>> removed;
    for (auto it = list->begin(); it != list->end();) {
        if ((*it)->UsesShader(AShader)) {
            removed.push_back(std::move(*it));
            it = list->erase(it);
        } else {
            ++it;
        }
    }
    for (auto& program : removed)
        ReleaseProgram(std::move(program));
}

void TZorvaneContext::RemoveProgram(fmx::TContextShader* AVS, fmx::TContextShader* APS)
{
    // The lookup goes by the shaders' present handles, so this has to be called while they still
    // have the ones they were linked with; a handle of 0 finds nothing. RemoveProgramsOf is the
    // way to drop whatever uses a given shader object.
    if (TShaderProgram* program = GetProgram(AVS, APS))
        RemoveProgram(program);
}

void TZorvaneContext::SetShaders(fmx::TContextShader* AVertexShader, fmx::TContextShader* AGeometryShader,
                                 fmx::TContextShader* ATessEvalShader, fmx::TContextShader* ATessCtrlShader,
                                 fmx::TContextShader* APixelShader)
{
    // Without both required shaders the call does nothing, and the program in use stays current.
    if (!AVertexShader || !APixelShader)
        return;
    // Shaders not yet built are built here at first use. This must come before UseProgram, which
    // turns down a vertex or pixel shader whose handle is 0. The three optional stages may be
    // null.
    for (fmx::TContextShader* shader : {AVertexShader, APixelShader, AGeometryShader, ATessEvalShader, ATessCtrlShader})
        if (shader && shader->Handle() == 0)
            fmx::TContextManager::InitializeShader(shader);
    UseProgram(AVertexShader, AGeometryShader, ATessEvalShader, ATessCtrlShader, APixelShader);
}

void TZorvaneContext::DoSetShaders(fmx::TContextShader* AVertexShader, fmx::TContextShader* APixelShader)
{
    if (!AVertexShader || !APixelShader)
        return;
    // Nothing is initialised on this path: a shader whose handle is still 0 makes UseProgram drop
    // the current program.
    UseProgram(AVertexShader, nullptr, nullptr, nullptr, APixelShader);
}

// Reads the number behind the word "texture" in any letter case: "Texture3" gives 3. A bare
// "texture", another prefix, trailing text as in "texture2D" and a number too large for 32 bits
// all give 0, so 0 stands both for the first index and for no index found.
std::int32_t TZorvaneContext::TextureIndexFromName(const std::string& AName)
{
    constexpr std::string_view prefix = "texture";
    if (AName.size() < prefix.size())
        return 0;
    // The cast matters for bytes above 127: std::tolower is undefined for a negative char.
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(AName[i])) != prefix[i])
            return 0;
    const char* first = AName.data() + prefix.size();
    const char* last = AName.data() + AName.size();
    if (first == last)
        return 0;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    // The whole rest of the name has to be the number, which is why the end position is checked as
    // well as the error.
    if (error != std::errc() || end != last)
        return 0;
    return value;
}

void TZorvaneContext::LogProgramTexture(const std::string& AMessage, const void* AProgram, const void* ATexture,
                                        std::int32_t AIndex)
{
    // The hash code of an object is its address.
    const auto hash = [](const void* AObject) {
        // Keeps the low 31 bits, so the logged number is not negative: address 0x180000010 shows
        // as 16. Two objects may therefore share a number in the log.
        return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(AObject) & 0x7FFFFFFF);
    };
    if (AProgram && ATexture)
        fmx::Log::d("%s - Program = %d, Texture = %d, Index = %d", AMessage, hash(AProgram), hash(ATexture), AIndex);
    else if (AProgram)
        fmx::Log::d("%s - Program = %d, Texture = ?, Index = %d", AMessage, hash(AProgram), AIndex);
    else if (ATexture)
        fmx::Log::d("%s - Program = ?, Texture = %d, Index = %d", AMessage, hash(ATexture), AIndex);
    else
        fmx::Log::d("%s - Program = ?, Texture = ?, Index = %d", AMessage, AIndex);
}

// ---- Shader variables ----------------------------------------------------------------------

void TZorvaneContext::SetShaderVariable(const std::string& AName, const fmx::TMatrix3D& AMatrix, bool AAsMat4)
{
    if (AAsMat4)
        DoSetShaderVariableMat4(AName, AMatrix);
    else
        fmx::TContext3D::SetShaderVariable(AName, AMatrix);
}

void TZorvaneContext::SetShaderVariableInt(const std::string& AName, std::span<const std::int32_t> AValue)
{
    DoSetShaderVariableInt(AName, AValue);
}

void TZorvaneContext::SetShaderVariableArrayOfStruct(const std::string& AName, const TRecordTypeInfo* AType,
                                                     std::int32_t ACount, const void* AData)
{
    DoSetShaderVariableArrayOfStruct(AName, AType, ACount, AData);
}

void TZorvaneContext::DoSetShaderVariableArrayOfStruct(const std::string& AName, const TRecordTypeInfo* AType,
                                                       std::int32_t ACount, const void* AData)
{
    // With nothing to write to or no elements, the call returns before the type is looked at. The
    // data pointer is tested last, so a bad type raises even when AData is null.
    if (!IsContextAvailable() || !CurrentProgram || ACount <= 0)
        return;
    if (!AType || !AType->IsRecord)
        throw fmx::Exception(SStructTypeNotFound);
    if (AType->Fields.empty())
        throw fmx::Exception(SStructFieldsMissing);
    if (!AData)
        return;

    // Passes a value on as a single vector of four floats. The smaller float kinds below fill the
    // remaining components with zeros.
    const auto vector = [this](const std::string& AVarName, const fmx::TVector3D& AValue) {
        fmx::TContext3D::SetShaderVariable(AVarName, std::span<const fmx::TVector3D>(&AValue, 1));
    };
    // The value of one field at AAddress.
    const auto setValue = [&](const std::string& AVarName, TRecordFieldKind AKind, const std::uint8_t* AAddress) {
        switch (AKind) {
        case TRecordFieldKind::Int32: {
            // Values are copied out bytewise here and below, since a field inside a packed record
            // need not be aligned for its type.
            std::int32_t value;
            std::memcpy(&value, AAddress, sizeof value);
            DoSetShaderVariableInt(AVarName, std::span<const std::int32_t>(&value, 1));
            return;
        }
        case TRecordFieldKind::Boolean: {
            // A one-byte Boolean; anything but 0 counts as true, so 255 is passed as 1.
            const std::int32_t value = *AAddress != 0 ? 1 : 0;
            DoSetShaderVariableInt(AVarName, std::span<const std::int32_t>(&value, 1));
            return;
        }
        case TRecordFieldKind::LongBool: {
            std::int32_t raw;
            std::memcpy(&raw, AAddress, sizeof raw);
            // Four bytes wide, with true often stored as -1; it is brought down to 1 in the same
            // way.
            const std::int32_t value = raw != 0 ? 1 : 0;
            DoSetShaderVariableInt(AVarName, std::span<const std::int32_t>(&value, 1));
            return;
        }
        case TRecordFieldKind::Enumeration: {
            // One byte is read, so ordinals run from 0 to 255.
            const std::int32_t value = *AAddress;
            DoSetShaderVariableInt(AVarName, std::span<const std::int32_t>(&value, 1));
            return;
        }
        case TRecordFieldKind::Single: {
            float value;
            std::memcpy(&value, AAddress, sizeof value);
            vector(AVarName, fmx::TVector3D(value, 0.0f, 0.0f, 0.0f));
            return;
        }
        case TRecordFieldKind::PointF: {
            float v[2];
            std::memcpy(v, AAddress, sizeof v);
            vector(AVarName, fmx::TVector3D(v[0], v[1], 0.0f, 0.0f));
            return;
        }
        case TRecordFieldKind::Point3D: {
            float v[3];
            std::memcpy(v, AAddress, sizeof v);
            vector(AVarName, fmx::TVector3D(v[0], v[1], v[2], 0.0f));
            return;
        }
        case TRecordFieldKind::Vector3D:
        case TRecordFieldKind::AlphaColorF: {
            float v[4];
            std::memcpy(v, AAddress, sizeof v);
            vector(AVarName, fmx::TVector3D(v[0], v[1], v[2], v[3]));
            return;
        }
        case TRecordFieldKind::Matrix3D: {
            fmx::TMatrix3D matrix;
            std::memcpy(&matrix, AAddress, sizeof matrix);
            DoSetShaderVariableMat4(AVarName, matrix);
            return;
        }
        // The loop below takes static arrays before they get here; the other kinds listed end in
        // the exception. As there is no default label, a compiler can warn when a new kind is
        // added without being handled.
        case TRecordFieldKind::StaticArray:
        case TRecordFieldKind::Record:
        case TRecordFieldKind::Int64:
        case TRecordFieldKind::String: break;
        }
        throw fmx::Exception(fmx::Format(SStructFieldNotSupported, AVarName));
    };

    const auto* record = static_cast<const std::uint8_t*>(AData);
    for (std::int32_t element = 0; element < ACount; ++element) {
        for (const TRecordFieldInfo& field : AType->Fields) {
            // Builds the name by which GLSL addresses the member: for array "lights", element 2
            // and field "Color" it is "lights[2].Color". An array inside a record goes on from
            // there, as in "lights[2].Items[0].X".
            const std::string name = fmx::Format("%s[%d].%s", AName, element, field.Name);
            // Offsets count from the start of the current record, not from the start of the data.
            const std::uint8_t* address = record + field.Offset;
            if (field.Kind == TRecordFieldKind::StaticArray) {
                // The elements go through the same walk; an element type that is not a record
                // is refused there.
                static const TRecordTypeInfo NotARecord{"", false, 0, {}};
                // A null ElementRecord is replaced by a type that is not a record, and the inner
                // call raises for it. If ElementCount is 0 or less, the inner call returns before
                // it gets that far.
                DoSetShaderVariableArrayOfStruct(name, field.ElementRecord ? field.ElementRecord : &NotARecord,
                                                 field.ElementCount, address);
                continue;
            }
            setValue(name, field.Kind, address);
        }
        // Size must be the full distance between two elements, padding included: at 32 bytes,
        // element 3 starts at byte 96.
        record += AType->Size;
    }
    // Checked once after all the fields, so the message names the array and not the member that
    // failed. Nested arrays have made their own check by then.
    if (HasAnyErrors())
        RaiseContextError(this, fmx::SShaderVariableNotFound, AName);
}

// ---- Frame buffers -------------------------------------------------------------------------

void TZorvaneContext::PushFBO(TFrameBufferObject* AFBO)
{
    if (!FFBOStack)
        FFBOStack = std::make_unique<std::vector<TFrameBufferObject*>>();
    // The stack borrows the buffer. Its top is what GetCurrentlyBoundBuffer reports, so pushes and
    // pops have to pair up.
    FFBOStack->push_back(AFBO);
}

TFrameBufferObject* TZorvaneContext::PopFBO()
{
    // An empty or missing stack gives null, so popping once too often does no harm here.
    if (!FFBOStack || FFBOStack->empty())
        return nullptr;
    TFrameBufferObject* top = FFBOStack->back();
    FFBOStack->pop_back();
    return top;
}

TFrameBufferObject* TZorvaneContext::GetCurrentlyBoundBuffer() const
{
    if (!FFBOStack || FFBOStack->empty())
        return nullptr;
    return FFBOStack->back();
}

fmx::TTexture* TZorvaneContext::GetCurrentTexture() const
{
    // A bound buffer decides the answer even when it has no texture at Color_0: the result is then
    // null and not FTexture, and RenderSize falls back to the context's own size.
    if (TFrameBufferObject* top = GetCurrentlyBoundBuffer())
        return top->GetTextureByRenderTarget(TRenderTarget::Color_0);
    return FTexture;
}

fmx::TTexture* TZorvaneContext::GetDefaultTexture() const
{
    // Read from FDefaultFrameBuf even when scenes are bound to the multisample buffer; that one is
    // not consulted.
    return FDefaultFrameBuf ? FDefaultFrameBuf->GetTextureByRenderTarget(TRenderTarget::Color_0) : nullptr;
}

void TZorvaneContext::BindDefaultBuffer()
{
    // UnbindDefaultBuffer makes the same choice. The two must stay in step, or a scene would
    // unbind another buffer than the one it bound.
    if (FDefaultMSFrameBuf)
        FDefaultMSFrameBuf->Bind(this);
    else if (FDefaultFrameBuf)
        FDefaultFrameBuf->Bind(this);
}

void TZorvaneContext::UnbindDefaultBuffer()
{
    if (FDefaultMSFrameBuf)
        FDefaultMSFrameBuf->Unbind(this);
    else if (FDefaultFrameBuf)
        FDefaultFrameBuf->Unbind(this);
}

void TZorvaneContext::AttachTextureToDefaultBuffer(fmx::TTexture* ATexture, TRenderTarget ATarget)
{
    if (!ATexture || !FDefaultFrameBuf)
        return;
    // A texture has to exist in GL before it can be attached, so one without a handle is
    // initialised first.
    if (ATexture->Handle() == 0)
        ATexture->Initialize();
    FDefaultFrameBuf->AttachTexture(this, ATexture, ATarget);
}

// Lends the context a list of targets for as long as the loan lives. Nothing is attached yet; a
// TLentTargetsAttachment does that when the targets are needed. A second loan on the same context
// replaces the list of the first.
TZorvaneContext::TTargetLoan::TTargetLoan(TZorvaneContext& AContext, std::span<const TLentTarget> ATargets)
    : FContext(AContext)
{
    // assign keeps the storage an earlier loan left: lending costs no allocation per frame.
    FContext.FLentTargets.assign(ATargets.begin(), ATargets.end());
}

TZorvaneContext::TTargetLoan::~TTargetLoan()
{
    // Detaching walks the list to know which textures to take off, so it has to come before the
    // list is cleared.
    FContext.DetachLentTargets();
    FContext.FLentTargets.clear();
}

TZorvaneContext::TLentTargetsAttachment::TLentTargetsAttachment(TZorvaneContext& AContext)
    : FContext(AContext), FAttached(AContext.FLentTargetsAttached)
{
    // Inside another attachment's life the targets are attached already; that one takes them back.
    TFrameBufferObject* buffer = FContext.FDefaultFrameBuf.get();
    if (FAttached || FContext.FLentTargets.empty() || !buffer)
        return;
    // All targets are checked before the first is attached, so either all are attached or none. A
    // missing texture, one without a GL handle or a place already taken on the buffer rules out
    // the whole set.
    for (const TLentTarget& lent : FContext.FLentTargets)
        if (!lent.Texture || lent.Texture->Handle() == 0 || buffer->GetTextureByRenderTarget(lent.Target))
            return;
    // The context's flag is raised before the loop. If attaching throws, this object's destructor
    // does not run, but the loan's destructor still sees the flag and detaches what was attached.
    FContext.FLentTargetsAttached = FAttached = FOwner = true;
    for (const TLentTarget& lent : FContext.FLentTargets)
        buffer->AttachTextureKeepingSize(&FContext, lent.Texture, lent.Target);
}

TZorvaneContext::TLentTargetsAttachment::~TLentTargetsAttachment()
{
    // An attachment made inside another one's life is not the owner and leaves the targets in
    // place for the outer one.
    if (FOwner)
        FContext.DetachLentTargets();
}

void TZorvaneContext::DetachLentTargets()
{
    // Reads and clears the flag in one go, so the attachment and the loan can both call this and
    // only the first call detaches.
    if (!std::exchange(FLentTargetsAttached, false))
        return;
    if (FDefaultFrameBuf)
        for (const TLentTarget& lent : FLentTargets)
            FDefaultFrameBuf->DetachTexture(lent.Texture);
}

void TZorvaneContext::AttachTextureToTranslucentBuffer(fmx::TTexture* ATexture, TRenderTarget ATarget)
{
    if (!ATexture || !FTranslucentBuf)
        return;
    if (ATexture->Handle() == 0)
        ATexture->Initialize();
    FTranslucentBuf->AttachTexture(this, ATexture, ATarget);
}

void TZorvaneContext::LinkDepthBufferToTranslucentBuffer()
{
    if (!FTranslucentBuf)
        return;
    // The depth wanted is that of the buffer scenes are drawn into, hence the same precedence as
    // in BindDefaultBuffer. Sharing it lets the opaque surfaces already drawn hide translucent
    // ones behind them.
    TFrameBufferObject* source = FDefaultMSFrameBuf ? FDefaultMSFrameBuf.get() : FDefaultFrameBuf.get();
    // A context made without depth and stencil has none to share.
    if (!source || source->DepthBuf() == 0)
        return;
    FTranslucentBuf->AttachDepthBuffer(source->DepthBuf(), RenderSize(*this));
}

// ---- Lights --------------------------------------------------------------------------------

std::int32_t TZorvaneContext::AddLight(const fmx::TLightDescription& ALight)
{
    if (!FShaderLights)
        FShaderLights = std::make_unique<std::vector<TZorvaneShaderLight>>();
    // The framework's list and the shader list grow together, so that one index means the same
    // light in both.
    FLights.push_back(ALight);
    FShaderLights->push_back(TZorvaneShaderLight::Create(ALight));
    // The index of the light just added: the third one gets 2.
    return static_cast<std::int32_t>(FShaderLights->size()) - 1;
}

std::int32_t TZorvaneContext::AddLight(const TZorvaneShaderLight& ALight)
{
    if (!FShaderLights)
        FShaderLights = std::make_unique<std::vector<TZorvaneShaderLight>>();
    // Here the framework's entry is derived from the shader light, the reverse of the overload
    // above.
    FLights.push_back(ALight.ToLightDescription());
    FShaderLights->push_back(ALight);
    return static_cast<std::int32_t>(FShaderLights->size()) - 1;
}

void TZorvaneContext::RemoveLight(std::int32_t AIdx)
{
    // The two lists hold the same lights at the same indexes: an index that is not in both is
    // refused before either changes.
    if (AIdx < 0 || static_cast<std::size_t>(AIdx) >= FLights.size() || !FShaderLights ||
        static_cast<std::size_t>(AIdx) >= FShaderLights->size())
        throw fmx::EListError(fmx::Format(fmx::SListIndexError, AIdx));
    // The lights behind the removed one move down by one, so indexes above AIdx that a caller got
    // from AddLight no longer fit.
    FLights.erase(FLights.begin() + AIdx);
    FShaderLights->erase(FShaderLights->begin() + AIdx);
}

void TZorvaneContext::ClearLights()
{
    // Both lists are emptied together to keep their indexes in step.
    FLights.clear();
    if (FShaderLights)
        FShaderLights->clear();
}

// ---- Clip planes and frustum ---------------------------------------------------------------

void TZorvaneContext::ActivateClipPlane(std::int32_t AIndex, const TPlaneF& APlane)
{
    TClipPlaneF& slot = FClippingPlanes[ClipPlaneSlot(AIndex)];
    slot.Plane = APlane;
    slot.Enabled = true;
}

void TZorvaneContext::DeactivateClipPlane(std::int32_t AIndex)
{
    TClipPlaneF& slot = FClippingPlanes[ClipPlaneSlot(AIndex)];
    // The plane itself is reset along with the flag, so activating the slot again has to supply a
    // new plane.
    slot.Plane = TPlaneF{};
    slot.Enabled = false;
}

TClipPlaneF* TZorvaneContext::GetClippingPlane(std::int32_t AIndex)
{
    // Points into the context's own array, so it can be written through and is valid only while
    // the context lives. The clamped index means that null is not returned.
    return &FClippingPlanes[ClipPlaneSlot(AIndex)];
}

bool TZorvaneContext::IsClippingPlaneActive(std::int32_t AIndex) const
{
    return FClippingPlanes[ClipPlaneSlot(AIndex)].Enabled;
}

void TZorvaneContext::SetFrustum(const TZorvaneFrustum& AFrustum)
{
    FFrustum = AFrustum;
    // The box is derived each time the frustum is set here, so the two agree.
    FFrustumBox = AFrustum.ToBoundingBox();
}

// ---- Render passes -------------------------------------------------------------------------

void TZorvaneContext::BeginRenderPass(TRenderPass* APass)
{
    // Passes nest: the innermost one is current. The stack only borrows them.
    if (!FRenderPassStack)
        FRenderPassStack = std::make_unique<std::vector<TRenderPass*>>();
    FRenderPassStack->push_back(APass);
    FCurrentPass = APass;
}

void TZorvaneContext::EndRenderPass()
{
    if (FRenderPassStack && !FRenderPassStack->empty())
        FRenderPassStack->pop_back();
    // The enclosing pass becomes current again: after A and then B have begun, ending B brings
    // back A, and ending A leaves none. Ending with nothing on the stack does no harm.
    FCurrentPass = FRenderPassStack && !FRenderPassStack->empty() ? FRenderPassStack->back() : nullptr;
}

void TZorvaneContext::AddIntermediatePass(TRenderPass* APass)
{
    if (!FIntermediatePasses)
        FIntermediatePasses = std::make_unique<std::vector<TRenderPass*>>();
    // A pass is listed only once; a second entry would make DoDrawPrimitives repeat each draw
    // under it twice.
    if (std::find(FIntermediatePasses->begin(), FIntermediatePasses->end(), APass) == FIntermediatePasses->end())
        FIntermediatePasses->push_back(APass);
}

void TZorvaneContext::ForgetRenderPass(TRenderPass* APass)
{
    // The lists hold raw pointers, so this has to run before the pass is freed. The stack may hold
    // the pass more than once, and std::erase removes each entry.
    if (FIntermediatePasses)
        std::erase(*FIntermediatePasses, APass);
    if (FRenderPassStack)
        std::erase(*FRenderPassStack, APass);
    // If the pass was current, the innermost one left on the stack takes its place.
    if (FCurrentPass == APass)
        FCurrentPass = FRenderPassStack && !FRenderPassStack->empty() ? FRenderPassStack->back() : nullptr;
}

void TZorvaneContext::ExecuteRenderPass(TRenderPass* APass, PRenderContext ARenderContext)
{
    // A pass without a begin handler is skipped altogether, before its scene is begun.
    if (!APass || !APass->OnBeginRendering() || !ARenderContext)
        return;
    IZorvaneRenderPassController* controller = APass->Controller();
    if (!controller)
        return;
    // The controller's handlers, and the nodes' handlers the list runs, may free the pass (with
    // its controller, or under a new id) or the viewport the frame is for, this context with it.
    // What the pass's scene set up then went with it: nothing of either is touched again.
    const fmx::TLifeWatch pass(APass);
    const TRenderContextWatch viewport(ARenderContext);
    const auto gone = [&] {
        if (pass.Alive() && viewport.Alive())
            return false;
        // A pass that outlives the viewport still holds the scene of its own renderer, and the
        // process's canvas lock with it: that much is ended now, not when the pass goes.
        if (pass.Alive())
            APass->AbandonScene();
        return true;
    };
    // Either procedure may be null; it is tested before it is called below.
    const TRenderListProc procedure = controller->RenderProc() == TRenderPassRenderingProc::ListRendering
                                          ? ARenderContext->ListRenderingProc
                                          : ARenderContext->DefaultRenderingProc;
    const auto abandoned = [ARenderContext] { return ARenderContext->Abandoned && ARenderContext->Abandoned(); };
    // Abandonment is asked first, so no scene is begun for a frame that has been given up. When
    // BeginScene says no, there is nothing to end.
    if (abandoned() || !APass->BeginScene())
        return;
    try {
        // Zero iterations are taken as one. A negative number runs none, but the scene is still
        // begun and ended.
        std::int32_t iterations = APass->GetIterations();
        if (iterations == 0)
            iterations = 1;
        for (std::int32_t i = 0; i < iterations; ++i) {
            // Left at an iteration's end, the pass is ended as after its last.
            if (i > 0 && abandoned())
                break;
            // One iteration runs the begin handler, the pass's content and the end handler, in
            // that order. After each of these the lifetimes are checked again, because any of them
            // may have freed the pass or the viewport.
            APass->OnBeginRendering()(this, i, APass);
            if (gone())
                return;
            switch (controller->Method()) {
            // The content is the frame's own list of nodes, drawn by the procedure chosen above.
            case TRenderPassMethod::RenderListToFBO:
                if (procedure)
                    procedure(ARenderContext);
                break;
            case TRenderPassMethod::RectToFBO: {
                // The content is the controller's output texture, drawn over the full size of this
                // context from its top left corner.
                fmx::TTexture* texture = controller->GetOutputTexture();
                controller->RenderToContext(this, texture, fmx::TRect(0, 0, FWidth, FHeight), fmx::TPoint(0, 0));
                break;
            }
            }
            if (gone())
                return;
            if (APass->OnEndRendering())
                APass->OnEndRendering()(this, i, APass);
            if (gone())
                return;
        }
    } catch (...) {
        // The scene is ended on failure too, unless the pass or the viewport has gone. A
        // std::exception raised by that is only logged, so the caller gets the first exception.
        try {
            if (!gone())
                APass->EndScene();
        } catch (const std::exception& error) {
            fmx::Log::d("TZorvaneContext.ExecuteRenderPass: ending the pass raised: %s", error.what());
        }
        throw;
    }
    // Reached only with the pass still there, as the checks in the loop return once it has gone.
    APass->EndScene();
}

bool TZorvaneContext::RunRenderPasses(TRenderPassType AType, PRenderContext ARenderContext)
{
    if (!ARenderContext || !FPasses || FPasses->Count() == 0)
        return false;
    // A copy of the selection, so the walk does not depend on FPasses, which handlers may change.
    std::vector<TRenderPass*> passes;
    if (AType == TRenderPassType::Pre)
        passes = FPasses->GetPreProcessingPasses();
    else if (AType == TRenderPassType::Post)
        passes = FPasses->GetPostProcessingPasses();
    // A pass's handlers may free other passes, or the viewport (this context with it).
    const fmx::TWatchedList<TRenderPass> watched(passes);
    const TRenderContextWatch viewport(ARenderContext);
    for (std::size_t i = 0; i < watched.Count() && viewport.Alive(); ++i)
        if (TRenderPass* pass = watched[i])
            ExecuteRenderPass(pass, ARenderContext);
    // True says that the context has passes, not that one of the wanted type ran: with a single
    // post pass, a call for Pre runs nothing and still returns true. No member is read here, as
    // the context may have gone.
    return true;
}

bool TZorvaneContext::PreProcessing(PRenderContext ARenderContext)
{
    return RunRenderPasses(TRenderPassType::Pre, ARenderContext);
}

bool TZorvaneContext::PostProcessing(PRenderContext ARenderContext)
{
    return RunRenderPasses(TRenderPassType::Post, ARenderContext);
}

// ---- Diagnostics ---------------------------------------------------------------------------

std::string TZorvaneContext::SaveBitmapToFile(fmx::TBitmap* ABitmap, const std::string& APrefix)
{
    if (!ABitmap)
        return {};
    // The prefix goes straight in front of the GUID, so a folder has to end in its separator:
    // "shots/" places the file in shots. Each call makes a new GUID and so a new file. A null
    // bitmap writes nothing and returns an empty name.
    const std::string fileName = APrefix + fmx::TGUID::NewGuid().ToString() + ".bmp";
    ABitmap->SaveToFile(fileName);
    return fileName;
}

} // namespace zorvane
