/*
 * Runs the device-independent part of 3D rendering: it picks a context class, builds contexts
 * through it, and keeps their scenes, states and matrices before handing the work to virtual
 * hooks. Registered classes sit in one process-wide registry, and a factory allocates a context,
 * runs its virtual construction body and returns it with a deleter that frees buffers first. An
 * outermost BeginScene raises a process-wide scene count and saves the state record when other
 * scenes are open; EndScene undoes both. Setters mark cached projection and screen matrices stale,
 * and the getters rebuild them on demand. The drawing helpers all end in DrawPrimitives, which
 * brackets the draw with the material's Apply and Reset.
 */
#include "Fmx.Context3D.h"
#include "Fmx.LockOrder.h"

#include "Fmx.Format.h"
#include "Fmx.Log.h"
#include "Fmx.ScopeGuard.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>

namespace fmx {

namespace {

// Holds plain pointers and frees none of them, so a registered class object has to outlive its
// registration. Lock guards the list and the writes to Default.
struct TContextClassRegistry {
    TRankedMutex Lock{TLockRank::Registry};
    std::vector<const TContextClass*> Classes;
    // Read on every draw without the lock; written under it.
    std::atomic<const TContextClass*> Default{nullptr};
};

// The registry is built on first use, so classes may register during static initialisation in
// whatever order the translation units run; the language makes that first construction
// thread-safe.
TContextClassRegistry& Registry()
{
    static TContextClassRegistry registry;
    return registry;
}

// Shared by all contexts in the process. BeginScene compares this count with 1 to learn whether a
// scene besides its own is open.
std::atomic<std::int32_t> ProcessScenes{0};
// Not owned. The context's destructor clears it if it still points at that context.
std::atomic<TContext3D*> LastSceneContext{nullptr};

// The states of one group replace each other.
TContextStates StateGroup(TContextState state)
{
    using S = TContextState;
    // SetContextState removes the whole returned group before adding the new state, which keeps
    // one state per group: csBackFace gives all three face states, so a csAllFace in force goes
    // out. A new enum value needs a case here, or it would be added beside its opposites.
    switch (state) {
    case S::cs2DScene:
    case S::cs3DScene: return {S::cs2DScene, S::cs3DScene};
    case S::csZTestOn:
    case S::csZTestOff: return {S::csZTestOn, S::csZTestOff};
    case S::csZWriteOn:
    case S::csZWriteOff: return {S::csZWriteOn, S::csZWriteOff};
    case S::csAlphaBlendOn:
    case S::csAlphaBlendOff: return {S::csAlphaBlendOn, S::csAlphaBlendOff};
    case S::csStencilOn:
    case S::csStencilOff: return {S::csStencilOn, S::csStencilOff};
    case S::csColorWriteOn:
    case S::csColorWriteOff: return {S::csColorWriteOn, S::csColorWriteOff};
    case S::csScissorOn:
    case S::csScissorOff: return {S::csScissorOn, S::csScissorOff};
    case S::csFrontFace:
    case S::csBackFace:
    case S::csAllFace: return {S::csFrontFace, S::csBackFace, S::csAllFace};
    }
    // Reached for a value outside the cases; the empty set takes nothing out of the record.
    return {};
}

// A point through a matrix with the division by W (for unprojecting).
TPoint3D Unproject(const TVector3D& v, const TMatrix3D& m)
{
    const TVector3D r = v * m;
    // A W of zero cannot be divided by, so this case goes without the division.
    if (r.W == 0.0f)
        return r.ToPoint3D();
    return TPoint3D(r.X / r.W, r.Y / r.W, r.Z / r.W);
}

} // namespace

// The release has to happen before delete: once the base destructor runs, virtual calls no longer
// reach a subclass's DoFreeBuffer. The operator is noexcept, so a std::exception from the release
// is logged here and the object is still deleted.
void TContext3DDeleter::operator()(TContext3D* context) const noexcept
{
    if (!context)
        return;
    try {
        context->BeforeDestruction();
    } catch (const std::exception& error) {
        Log::d(std::string("TContext3D: releasing the context failed: ") + error.what());
    }
    delete context;
}

// ---- TContextClass ------------------------------------------------------------------------

std::unique_ptr<TTexture> TContextClass::BitmapToTexture(TBitmap* bitmap) const
{
    // Null is answered here, so overrides of DoBitmapToTexture get a real bitmap.
    if (!bitmap)
        return nullptr;
    return DoBitmapToTexture(bitmap);
}

std::unique_ptr<TTexture> TContextClass::DoBitmapToTexture(TBitmap* bitmap) const
{
    auto texture = std::make_unique<TTexture>();
    texture->Assign(bitmap);
    return texture;
}

void TContextClass::DoInitializeTexture(TTexture*) const
{
    throw EAbstractError();
}
void TContextClass::DoFinalizeTexture(TTexture*) const
{
    throw EAbstractError();
}
void TContextClass::DoUpdateTexture(TTexture*, const void*, std::int32_t) const
{
    throw EAbstractError();
}
void TContextClass::DoInitializeShader(TContextShader*) const
{
    throw EAbstractError();
}
void TContextClass::DoFinalizeShader(TContextShader*) const
{
    throw EAbstractError();
}

TContext3DPtr TContextClass::CreateFromWindow(TWindowHandle* parent, std::int32_t width, std::int32_t height,
                                              TMultisample multisample, bool depthStencil) const
{
    TContext3D* context = NewInstance();
    // Set before the body runs, so that ClassType() and ClassName(), which dereference it, already
    // work inside an override's CreateFromWindow.
    context->FClassType = this;
    {
        // A failed body leaves the object not whole, so only its destructor runs.
        const TOnFailure destroy([context] { delete context; });
        context->CreateFromWindow(parent, width, height, multisample, depthStencil);
    }
    return TContext3DPtr(context);
}

TContext3DPtr TContextClass::CreateFromTexture(TTexture* texture, TMultisample multisample, bool depthStencil) const
{
    TContext3D* context = NewInstance();
    context->FClassType = this;
    {
        // Same ownership hand-over as in CreateFromWindow: the guard covers the body alone, and
        // the returned pointer takes over afterwards.
        const TOnFailure destroy([context] { delete context; });
        context->CreateFromTexture(texture, multisample, depthStencil);
    }
    return TContext3DPtr(context);
}

// ---- TContextManager ----------------------------------------------------------------------

void TContextManager::RegisterContextClass(const TContextClass* contextClass, bool asDefault)
{
    // Null is ignored, which keeps null out of Default, where it means that no class is
    // registered.
    if (!contextClass)
        return;
    TContextClassRegistry& registry = Registry();
    std::lock_guard guard(registry.Lock);
    // Registering a class again does not add it twice and leaves its place in the list unchanged.
    // That place matters, because UnregisterContextClass falls back to the last entry.
    if (std::find(registry.Classes.begin(), registry.Classes.end(), contextClass) == registry.Classes.end())
        registry.Classes.push_back(contextClass);
    // The first class becomes the default even with asDefault false. For example, A registered
    // with false is the default, B with false changes nothing, and C with true takes over.
    if (asDefault || !registry.Default.load())
        registry.Default.store(contextClass);
}

void TContextManager::UnregisterContextClass(const TContextClass* contextClass)
{
    TContextClassRegistry& registry = Registry();
    std::lock_guard guard(registry.Lock);
    // Erased before the fallback is chosen, so back() cannot be the class that is leaving. With A,
    // B, C listed and C the default, removing C makes B the default; removing A leaves C in place.
    std::erase(registry.Classes, contextClass);
    if (registry.Default.load() == contextClass)
        registry.Default.store(registry.Classes.empty() ? nullptr : registry.Classes.back());
}

void TContextManager::UnregisterContextClasses()
{
    TContextClassRegistry& registry = Registry();
    std::lock_guard guard(registry.Lock);
    registry.Classes.clear();
    registry.Default.store(nullptr);
}

const TContextClass& TContextManager::DefaultContextClass()
{
    // The pointer is loaded once and then tested and used, so a change by another thread between
    // the two cannot turn it into null.
    if (const TContextClass* contextClass = FindDefaultContextClass())
        return *contextClass;
    throw EContext3DException(SNoDefaultContextClass);
}

const TContextClass* TContextManager::FindDefaultContextClass() noexcept
{
    // Takes no lock, as draws come through here. The acquire pairs with the stores made under the
    // lock, so a reader that sees the pointer also sees the class object as it was when
    // registered.
    return Registry().Default.load(std::memory_order_acquire);
}

std::size_t TContextManager::ContextClassCount() noexcept
{
    TContextClassRegistry& registry = Registry();
    std::lock_guard guard(registry.Lock);
    return registry.Classes.size();
}

TContext3DPtr TContextManager::CreateFromWindow(TWindowHandle* parent, std::int32_t width, std::int32_t height,
                                                TMultisample multisample, bool depthStencil)
{
    return DefaultContextClass().CreateFromWindow(parent, width, height, multisample, depthStencil);
}

TContext3DPtr TContextManager::CreateFromTexture(TTexture* texture, TMultisample multisample, bool depthStencil)
{
    return DefaultContextClass().CreateFromTexture(texture, multisample, depthStencil);
}

void TContextManager::InitializeShader(TContextShader* shader)
{
    // A null shader returns before the lookup, so it does not raise even when no class is
    // registered.
    if (shader)
        DefaultContextClass().InitializeShader(shader);
}

void TContextManager::FinalizeShader(TContextShader* shader)
{
    if (shader)
        DefaultContextClass().FinalizeShader(shader);
}

// ---- TContext3D: life cycle ---------------------------------------------------------------

TContext3D::~TContext3D()
{
    // compare_exchange_strong writes the value it found into its first argument on a mismatch,
    // hence the local copy of this. The exchange clears the pointer only if it still names this
    // context; one that began a scene later stays current.
    TContext3D* self = this;
    LastSceneContext.compare_exchange_strong(self, nullptr);
}

void TContext3D::CreateFromWindow(TWindowHandle* parent, std::int32_t width, std::int32_t height,
                                  TMultisample multisample, bool depthStencil)
{
    FParent = parent;
    // Negative sizes become 0; the matrix code below has its own answers for a zero width or
    // height.
    FWidth = std::max(width, 0);
    FHeight = std::max(height, 0);
    FMultisample = multisample;
    FDepthStencil = depthStencil;
    InitContext();
}

void TContext3D::CreateFromTexture(TTexture* texture, TMultisample multisample, bool depthStencil)
{
    FTexture = texture;
    // Without a texture the size and scale keep their member defaults, 0 x 0 and 1.
    if (texture) {
        FWidth = texture->Width();
        FHeight = texture->Height();
        FScale = texture->TextureScale();
    }
    FMultisample = multisample;
    FDepthStencil = depthStencil;
    InitContext();
}

// Sets the record only: DoSetContextState is not called, so the backend hears nothing of these
// defaults here. The set must hold one state from each group, since ApplyCurrentStates passes on
// just what it contains. Both matrix caches are marked stale because size and target have just
// been stored.
void TContext3D::InitContext()
{
    using S = TContextState;
    // Plain defaults: a 3D scene with depth test and depth writes, blending and colour writes
    // on, stencil and scissor off, both faces drawn.
    FCurrentStates = {S::cs3DScene,    S::csZTestOn,      S::csZWriteOn,   S::csAlphaBlendOn,
                      S::csStencilOff, S::csColorWriteOn, S::csScissorOff, S::csAllFace};
    FStateStack.clear();
    FRecalcProjectionMatrix = true;
    FRecalcScreenMatrix = true;
}

void TContext3D::BeforeDestruction()
{
    DoFreeBuffer();
}

void TContext3D::SetSize(std::int32_t width, std::int32_t height)
{
    // Clamped before the comparison, so -5 on a context of width 0 counts as no change.
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == FWidth && height == FHeight)
        return;
    FWidth = width;
    FHeight = height;
    // Both matrices depend on the size. They are marked before DoResize, so a backend that asks
    // for one while resizing gets it for the new size.
    FRecalcProjectionMatrix = true;
    FRecalcScreenMatrix = true;
    DoResize();
}

// ---- scenes -------------------------------------------------------------------------------

// The scene count is a count and nothing else: no data is published through it, so its
// operations need no ordering. The current context is a pointer another thread may follow,
// hence release and acquire (a plain store on common hardware, not a serialising exchange).
TContext3D* TContext3D::CurrentContext() noexcept
{
    return LastSceneContext.load(std::memory_order_acquire);
}

std::int32_t TContext3D::ProcessSceneCount() noexcept
{
    return ProcessScenes.load(std::memory_order_relaxed);
}

void TContext3D::IncProcessSceneCount() noexcept
{
    ProcessScenes.fetch_add(1, std::memory_order_relaxed);
}

void TContext3D::DecProcessSceneCount() noexcept
{
    // Never below zero, whatever a subclass's own protocol does.
    std::int32_t value = ProcessScenes.load(std::memory_order_relaxed);
    // A failed exchange reloads value, so the test for zero is repeated against the latest count.
    // A plain fetch_sub could take the count below zero when two threads end scenes at a count of
    // 1.
    while (value > 0 && !ProcessScenes.compare_exchange_weak(value, value - 1, std::memory_order_relaxed)) {}
}

void TContext3D::SetCurrentContext(TContext3D* context) noexcept
{
    LastSceneContext.store(context, std::memory_order_release);
}

// Nested calls only raise FBeginSceneCount; the work is done at the outermost one. On a false
// return the count stays 0, so an EndScene that follows does nothing.
bool TContext3D::BeginScene()
{
    if (FBeginSceneCount == 0) {
        // Counted before the test, so the count includes this scene and more than 1 means another
        // is open. With one scene open elsewhere the count goes from 1 to 2 and the states are
        // pushed; if DoBeginScene then refuses, they are popped and the count is 1 again.
        IncProcessSceneCount();
        const bool pushed = ProcessSceneCount() > 1;
        if (pushed)
            PushContextStates();
        const auto undo = [&] {
            if (pushed)
                PopContextStates();
            DecProcessSceneCount();
        };
        bool began = false;
        {
            // Covers an exception from DoBeginScene. Its block ends before the check of began, so
            // the undo for a plain refusal runs once and not twice.
            const TOnFailure undoOnFailure(undo);
            began = DoBeginScene();
        }
        if (!began) {
            undo();
            return false;
        }
        // Done only after the backend accepted the scene, so a failed begin leaves the previous
        // context current. EndScene does not reset it.
        SetCurrentContext(this);
    }
    ++FBeginSceneCount;
    return true;
}

void TContext3D::EndScene()
{
    if (FBeginSceneCount <= 0)
        return;
    if (FBeginSceneCount > 1) {
        --FBeginSceneCount;
        return;
    }
    // Declared before DoEndScene so that it runs after it, also when the hook raises. The order
    // matters: the base DoEndScene reads the process count and must still find this scene in it.
    const TFinally ended([this] {
        FBeginSceneCount = 0;
        DecProcessSceneCount();
    });
    DoEndScene();
}

// The closing scene is still counted here, so more than 1 means another one is open. An override
// has to call this version or pop by itself, because BeginScene pushes whatever the subclass.
void TContext3D::DoEndScene()
{
    if (ProcessSceneCount() > 1 && !FStateStack.empty())
        PopContextStates();
}

// ---- states -------------------------------------------------------------------------------

void TContext3D::SetContextState(TContextState state)
{
    FCurrentStates -= StateGroup(state);
    FCurrentStates.Include(state);
    // The hook is called even when the state was already in force; a backend that wants to skip
    // repeated settings has to compare for itself.
    DoSetContextState(state);
}

void TContext3D::PushContextStates()
{
    FStateStack.push_back(FCurrentStates);
}

void TContext3D::PopContextStates()
{
    // A pop without a matching push changes nothing and does not touch the backend.
    if (FStateStack.empty())
        return;
    FCurrentStates = FStateStack.back();
    FStateStack.pop_back();
    // The record was replaced as a whole, so the backend is sent every state in it, not just those
    // that differ from before the pop.
    ApplyCurrentStates();
}

void TContext3D::SetStateFromContext(const TContext3D& source)
{
    if (&source == this)
        return;
    FCurrentStates = source.FCurrentStates;
    ApplyCurrentStates();
}

void TContext3D::ApplyCurrentStates()
{
    // Goes by ordinal, so ContextStateCount has to match the number of values in TContextState; a
    // state past the count would be recorded but not restored after a pop.
    for (int i = 0; i < ContextStateCount; ++i) {
        const auto state = static_cast<TContextState>(i);
        if (FCurrentStates.Contains(state))
            DoSetContextState(state);
    }
}

// ---- matrices -----------------------------------------------------------------------------

void TContext3D::SetCameraMatrix(const TMatrix3D& value)
{
    FCurrentCameraMatrix = value;
    // The inverse is computed here and so always matches the camera. No cache is marked stale: the
    // projection matrix leaves the camera out, and the two are multiplied anew on each use.
    FCurrentCameraInvMatrix = value.Inverse();
}

void TContext3D::SetCameraAngleOfView(float degrees)
{
    if (degrees == FCurrentAngleOfView)
        return;
    FCurrentAngleOfView = degrees;
    FRecalcProjectionMatrix = true;
}

void TContext3D::SetRenderToMatrix(const TMatrix3D& value)
{
    FRenderToMatrix = value;
    // Both getters work this matrix in, so both caches go stale. The centre offset below enters
    // the projection alone.
    FRecalcProjectionMatrix = true;
    FRecalcScreenMatrix = true;
}

void TContext3D::SetCenterOffset(const TPointF& value)
{
    if (value == FCenterOffset)
        return;
    FCenterOffset = value;
    FRecalcProjectionMatrix = true;
}

// Rebuilds only after a setter marked the cache stale. An override that uses its own planes also
// has to take care of the render-to matrix and centre offset, which are worked in here.
TMatrix3D TContext3D::GetCurrentProjectionMatrix()
{
    if (!FRecalcProjectionMatrix)
        return FProjectionMatrix;
    // The framework's own planes; engine contexts override this with theirs.
    constexpr float nearPlane = 1.0f, farPlane = 1000.0f;
    // A height of 0 would divide by zero, so the aspect is then 1. An 800 x 400 context gives 2.
    const float aspect = FHeight == 0 ? 1.0f : float(FWidth) / float(FHeight);
    TMatrix3D projection = TMatrix3D::CreatePerspectiveFovRH(FCurrentAngleOfView * std::numbers::pi_v<float> / 180.0f,
                                                             aspect, nearPlane, farPlane);
    if (FRenderToMatrix.m41 != 0.0f || FRenderToMatrix.m11 != 1.0f)
        projection = projection * FRenderToMatrix;
    // Multiplied in last, after the projection. With row vectors, m41 and m42 are scaled by the
    // point's W, which the later division cancels, so the shift is the same at every depth. An
    // offset of X = 0.5 moves the image by a quarter of the width, as the visible range from -1 to
    // 1 is 2 wide.
    TMatrix3D offset = TMatrix3D::Identity;
    offset.m41 = FCenterOffset.X;
    offset.m42 = FCenterOffset.Y;
    projection = projection * offset;
    FProjectionMatrix = projection;
    FInvProjectionMatrix = projection.Inverse();
    FRecalcProjectionMatrix = false;
    return FProjectionMatrix;
}

TMatrix3D TContext3D::GetCurrentScreenMatrix()
{
    if (!FRecalcScreenMatrix)
        return FScreenMatrix;
    // Pixels from the top left, y down: the top edge (y = 0) goes to +1.
    FScreenMatrix = TMatrix3D::CreateOrthoOffCenterRH(0.0f, 0.0f, float(FWidth), float(FHeight), 1.0f, 1000.0f);
    // Here the render-to matrix replaces the pixel matrix, whereas in the projection it is
    // multiplied on. The identity, its initial value, fails both tests and leaves the pixel matrix
    // in force.
    if (FRenderToMatrix.m41 != 0.0f || FRenderToMatrix.m11 != 1.0f)
        FScreenMatrix = FRenderToMatrix;
    FInvScreenMatrix = FScreenMatrix.Inverse();
    FRecalcScreenMatrix = false;
    return FScreenMatrix;
}

TMatrix3D TContext3D::CurrentModelViewProjectionMatrix()
{
    // In a 2D scene the camera is left out, so moving it does not shift geometry given in pixels.
    if (FCurrentStates.Contains(TContextState::cs2DScene))
        return FCurrentMatrix * GetCurrentScreenMatrix();
    return FCurrentMatrix * FCurrentCameraMatrix * GetCurrentProjectionMatrix();
}

// Turns the pixel into clip coordinates, takes it back through the inverse matrix at depth 0
// (near) and depth 1 (far), and joins the two points. The ray is in the space the chosen matrix
// starts from: world space for Camera, pixels for Screen.
void TContext3D::Pick(float x, float y, TProjection projection, TPoint3D& rayPos, TPoint3D& rayDir)
{
    const float width = FWidth > 0 ? float(FWidth) : 1.0f;
    const float height = FHeight > 0 ? float(FHeight) : 1.0f;
    // Maps 0..width to -1..1 and, with y turned over, 0..height to 1..-1. In an 800 x 600 context
    // the pixel (400, 0) becomes (0, 1), the middle of the top edge. The fallback size of 1 avoids
    // a division by zero.
    const float ndcX = 2.0f * x / width - 1.0f;
    const float ndcY = 1.0f - 2.0f * y / height;
    const TMatrix3D viewProjection = projection == TProjection::Camera
                                         ? FCurrentCameraMatrix * GetCurrentProjectionMatrix()
                                         : GetCurrentScreenMatrix();
    const TMatrix3D inverse = viewProjection.Inverse();
    const TPoint3D nearPoint = Unproject(TVector3D(ndcX, ndcY, 0.0f, 1.0f), inverse);
    const TPoint3D farPoint = Unproject(TVector3D(ndcX, ndcY, 1.0f, 1.0f), inverse);
    rayPos = nearPoint;
    rayDir = (farPoint - nearPoint).Normalize();
}

TPointF TContext3D::WorldToScreen(TProjection projection, const TPoint3D& point)
{
    const TMatrix3D viewProjection = projection == TProjection::Camera
                                         ? FCurrentCameraMatrix * GetCurrentProjectionMatrix()
                                         : GetCurrentScreenMatrix();
    const TVector3D clip = TVector3D(point.X, point.Y, point.Z, 1.0f) * viewProjection;
    // A point in the eye plane has no image; it keeps its undivided coordinates.
    const float w = clip.W == 0.0f ? 1.0f : clip.W;
    const float width = FWidth > 0 ? float(FWidth) : 1.0f;
    const float height = FHeight > 0 ? float(FHeight) : 1.0f;
    // Undoes the mapping in Pick: in an 800 x 600 context (0, 1) gives (0 + 1) * 0.5 * 800 = 400
    // and (1 - 1) * 0.5 * 600 = 0.
    return TPointF((clip.X / w + 1.0f) * 0.5f * width, (1.0f - clip.Y / w) * 0.5f * height);
}

// ---- clearing and drawing -----------------------------------------------------------------

void TContext3D::Clear(TClearTargets targets, TAlphaColor color, float depth, std::uint32_t stencil)
{
    DoClear(targets, color, depth, stencil);
}

void TContext3D::DrawPrimitives(TPrimitivesKind kind, const void* vertices, const void* indices,
                                const TVertexDeclaration& declaration, std::int32_t vertexSize,
                                std::int32_t vertexCount, std::int32_t indexSize, std::int32_t indexCount,
                                TMaterial* material, float opacity)
{
    if (!material) {
        // One for every context: applying it only reads its colour.
        static const std::unique_ptr<TColorMaterial> defaultMaterial = TMaterial::Create<TColorMaterial>();
        material = defaultMaterial.get();
    }
    // Kept so that a draw started from within another, for instance by a material, gives the outer
    // draw its material and opacity back.
    TMaterial* previousMaterial = FCurrentMaterial;
    const float previousOpacity = FCurrentOpacity;
    FCurrentMaterial = material;
    FCurrentOpacity = opacity;
    // Set up before Apply, so Reset also runs when Apply raises halfway; a material's Reset must
    // cope with that. Reset runs first, while FCurrentMaterial and FCurrentOpacity still describe
    // this draw.
    const TFinally reset([&] {
        material->Reset(*this);
        FCurrentMaterial = previousMaterial;
        FCurrentOpacity = previousOpacity;
    });
    // Material and opacity are stored by now, because Apply reads the opacity from the context.
    material->Apply(*this);
    DoDrawPrimitives(kind, vertices, indices, declaration, vertexSize, vertexCount, indexSize, indexCount);
}

void TContext3D::DrawTriangles(const TVertexBuffer& vertices, const TIndexBuffer& indices, TMaterial* material,
                               float opacity)
{
    DrawPrimitives(TPrimitivesKind::Triangles, vertices.Buffer(), indices.Buffer(), vertices.GetVertexDeclarations(),
                   vertices.VertexSize(), vertices.Length(), indices.IndexSize(), indices.Length(), material, opacity);
}

void TContext3D::DrawLines(const TVertexBuffer& vertices, const TIndexBuffer& indices, TMaterial* material,
                           float opacity)
{
    DrawPrimitives(TPrimitivesKind::Lines, vertices.Buffer(), indices.Buffer(), vertices.GetVertexDeclarations(),
                   vertices.VertexSize(), vertices.Length(), indices.IndexSize(), indices.Length(), material, opacity);
}

namespace {

// The eight corners of a box: corner i has bit 0 for X, 1 for Y, 2 for Z (set: the larger
// coordinate).
TVertexBuffer BoxCorners(const TPoint3D& center, const TPoint3D& size)
{
    // Half the size, so the box lies evenly around the center. Corner 5 is binary 101: +X, -Y, +Z.
    // The index tables in DrawCube and FillCube rely on this numbering.
    const TPoint3D h = size * 0.5f;
    TVertexBuffer corners(TVertexFormats{TVertexFormat::Vertex}, 8);
    for (int i = 0; i < 8; ++i)
        corners.SetVertices(i, TPoint3D(center.X + ((i & 1) != 0 ? h.X : -h.X), center.Y + ((i & 2) != 0 ? h.Y : -h.Y),
                                        center.Z + ((i & 4) != 0 ? h.Z : -h.Z)));
    return corners;
}

// Copies the values, so the buffer does not depend on the table it was made from. The format is
// 32-bit to match the tables' element type.
TIndexBuffer Indices(std::span<const std::uint32_t> values)
{
    TIndexBuffer indices(static_cast<std::int32_t>(values.size()), TIndexFormat::UInt32);
    for (std::size_t i = 0; i < values.size(); ++i)
        indices.SetIndices(static_cast<std::int32_t>(i), values[i]);
    return indices;
}

} // namespace

void TContext3D::DrawInColor(TPrimitivesKind kind, const TVertexBuffer& vertices, const TIndexBuffer& indices,
                             TAlphaColor color, float opacity)
{
    // Each context has its own material here, unlike the shared default in DrawPrimitives, because
    // SetColor changes it before each draw. It is made on first use, so contexts that draw nothing
    // this way go without.
    if (!FColorMaterial)
        FColorMaterial = TMaterial::Create<TColorMaterial>();
    FColorMaterial->SetColor(color);
    DrawPrimitives(kind, vertices.Buffer(), indices.Buffer(), vertices.GetVertexDeclarations(), vertices.VertexSize(),
                   vertices.Length(), indices.IndexSize(), indices.Length(), FColorMaterial.get(), opacity);
}

void TContext3D::DrawColorLines(const TVertexBuffer& vertices, const TIndexBuffer& indices, TAlphaColor color,
                                float opacity)
{
    DrawInColor(TPrimitivesKind::Lines, vertices, indices, color, opacity);
}

void TContext3D::DrawCube(const TPoint3D& center, const TPoint3D& size, float opacity, TAlphaColor color)
{
    // An edge joins two corners one bit apart.
    static constexpr std::uint32_t Edges[24] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 2, 1, 3, 4, 6, 5, 7, 0, 4, 1, 5, 2, 6, 3, 7};
    // The 24 indices are 12 pairs, four along each axis in the order X, Y, Z: 0-1 differs in bit
    // 0, 0-2 in bit 1, 0-4 in bit 2.
    DrawInColor(TPrimitivesKind::Lines, BoxCorners(center, size), Indices(Edges), color, opacity);
}

void TContext3D::FillCube(const TPoint3D& center, const TPoint3D& size, float opacity, TAlphaColor color)
{
    // Two triangles a face, turning so that a scene's front faces (csFrontFace) are the outer
    // sides of the box.
    static constexpr std::uint32_t Faces[36] = {
        0, 3, 2, 0, 1, 3, // -Z
        4, 7, 5, 4, 6, 7, // +Z
        0, 6, 4, 0, 2, 6, // -X
        1, 7, 3, 1, 5, 7, // +X
        0, 5, 1, 0, 4, 5, // -Y
        2, 7, 6, 2, 3, 7, // +Y
    };
    // 36 indices are 6 faces of 2 triangles with 3 corners each. The faces share the eight
    // corners, which works because the vertices carry a position only, with no normals or texture
    // coordinates that would differ by face.
    DrawInColor(TPrimitivesKind::Triangles, BoxCorners(center, size), Indices(Faces), color, opacity);
}

void TContext3D::DrawLine(const TPoint3D& start, const TPoint3D& stop, float opacity, TAlphaColor color)
{
    TVertexBuffer ends(TVertexFormats{TVertexFormat::Vertex}, 2);
    ends.SetVertices(0, start);
    ends.SetVertices(1, stop);
    static constexpr std::uint32_t Line[2] = {0, 1};
    DrawInColor(TPrimitivesKind::Lines, ends, Indices(Line), color, opacity);
}

void TContext3D::DrawPoints(const TVertexBuffer& vertices, const TIndexBuffer& indices, TMaterial* material,
                            float opacity)
{
    DrawPrimitives(TPrimitivesKind::Points, vertices.Buffer(), indices.Buffer(), vertices.GetVertexDeclarations(),
                   vertices.VertexSize(), vertices.Length(), indices.IndexSize(), indices.Length(), material, opacity);
}

void TContext3D::DoDrawPrimitives(TPrimitivesKind kind, const void* vertices, const void* indices,
                                  const TVertexDeclaration& declaration, std::int32_t vertexSize,
                                  std::int32_t vertexCount, std::int32_t indexSize, std::int32_t indexCount)
{
    // 32-bit indices are supported, so one batch carries everything.
    DoDrawPrimitivesBatch(kind, vertices, indices, declaration, vertexSize, vertexCount, indexSize, indexCount);
}

void TContext3D::CopyToBitmap(TBitmap* dest, const TRect& rect)
{
    if (!dest || dest->IsEmpty())
        return;
    // Only the part inside the bitmap can be written: the backend writes rows of the mapped
    // memory, which holds exactly the bitmap.
    const TRect clipped = TRect::Intersect(rect, TRect(0, 0, dest->Width(), dest->Height()));
    if (clipped.IsEmpty())
        return;
    DoCopyToBitmap(dest, clipped);
}

void TContext3D::DoCopyToBitmap(TBitmap* dest, const TRect& rect)
{
    // The pointer and pitch belong to this mapping, so DoCopyToBits must finish writing before it
    // returns and must not keep them.
    WithMappedPixels(*dest, TMapAccess::Write,
                     [&](const TBitmapData& data) { DoCopyToBits(data.Data, data.Pitch, rect); });
}

// ---- shaders ------------------------------------------------------------------------------

void TContext3D::SetShaders(TContextShader* vertexShader, TContextShader* pixelShader)
{
    DoSetShaders(vertexShader, pixelShader);
}

void TContext3D::SetShaderVariable(const std::string& name, std::span<const TVector3D> data)
{
    DoSetShaderVariable(name, data);
}

void TContext3D::SetShaderVariable(const std::string& name, const TMatrix3D& matrix)
{
    DoSetShaderVariable(name, matrix);
}

void TContext3D::SetShaderVariable(const std::string& name, TTexture* texture)
{
    DoSetShaderVariable(name, texture);
}

void TContext3D::DoSetShaderVariable(const std::string& name, const TMatrix3D& matrix)
{
    // The rows of the transpose are the columns of the matrix, so the first vector is (m11, m21,
    // m31, m41) and a translation ends up in the W parts. A shader can then get each output
    // component as a dot product of the row vector with one of the four. The call goes on to the
    // vector overload, so a backend that overrides that one handles matrices too.
    const TMatrix3D columns = matrix.Transpose();
    const TVector3D vectors[4] = {columns.Row(0), columns.Row(1), columns.Row(2), columns.Row(3)};
    DoSetShaderVariable(name, std::span<const TVector3D>(vectors));
}

void TContext3D::SetStencilOp(TStencilOp fail, TStencilOp zFail, TStencilOp zPass)
{
    DoSetStencilOp(fail, zFail, zPass);
}

void TContext3D::SetStencilFunc(TStencilFunc func, std::uint32_t ref, std::uint32_t mask)
{
    DoSetStencilFunc(func, ref, mask);
}

void TContext3D::SetScissorRect(const TRect& rect)
{
    DoSetScissorRect(rect);
}

} // namespace fmx
