#include "Zorvane.DefTypes.Cache.h"

#include <atomic>
#include <deque>
#include <vector>
#include <exception>

#include "Fmx.Ani.h"
#include "Fmx.Exceptions.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.Log.h"
#include "Fmx.ScopeGuard.h"
#include "Fmx.Threads.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Model.h"

namespace zorvane {

namespace {

constexpr std::string_view SNoModelComponentClass =
    "no model component class registered - the model component's unit registers it when it starts";

std::atomic<TAnimatedModelFactory> AnimatedModelFactory{nullptr};
std::atomic<TModelComponentConstructor> ModelComponentConstructor{nullptr};

// The node, then each child mesh node with its own children, in list order.
template <typename F>
void WalkMeshNodes(IZorvaneMeshNode* ANode, const F& AVisit)
{
    if (!ANode)
        return;
    AVisit(ANode);
    const std::size_t count = ANode->MeshNodeCount();
    for (std::size_t i = 0; i < count; ++i)
        WalkMeshNodes(ANode->MeshNode(i), AVisit);
}

TMeshDef* MeshDefOf(const IZorvaneMeshNode* ANode)
{
    return dynamic_cast<TMeshDef*>(ANode->Def());
}

} // namespace

void RegisterAnimatedModelFactory(TAnimatedModelFactory AFactory) noexcept
{
    AnimatedModelFactory.store(AFactory);
}

void RegisterModelComponentClass(TModelComponentConstructor AConstructor) noexcept
{
    ModelComponentConstructor.store(AConstructor);
}

IZorvaneModelComponent* CreateModelComponent(fmx::TComponent* AOwner)
{
    const TModelComponentConstructor constructor = ModelComponentConstructor.load();
    if (!constructor)
        throw fmx::EAbstractError(SNoModelComponentClass);
    return constructor(AOwner);
}

// ---------------------------------------------------------------------------------------------
// TAnimationCaching

FMX_IMPLEMENT_CLASS(TAnimationCaching, "Zorvane.DefTypes.Cache")
{
    using C = TAnimationCaching;
    b.Property("OnBeginAnimation", &C::OnBeginAnimation, &C::SetOnBeginAnimation);
    b.Property("OnEndAnimation", &C::OnEndAnimation, &C::SetOnEndAnimation);
    b.Property("OnBeginFrame", &C::OnBeginFrame, &C::SetOnBeginFrame);
    b.Property("OnEndFrame", &C::OnEndFrame, &C::SetOnEndFrame);
    b.Property("OnCached", &C::OnCached, &C::SetOnCached);
}

TAnimationCaching::TAnimationCaching(TModelDef* ADef, TAnimationCachingFlags AFlags, fmx::TComponent* AModel)
    : TComponent(nullptr), FModelDef(ADef), FFlags(AFlags)
{
    static constexpr std::string_view SNotAModel = "failed to cache model animations - model not a valid TZorvaneModel";
    if (AModel) {
        FAnimatedModel = dynamic_cast<IZorvaneAnimatedModel*>(AModel);
        if (!FAnimatedModel)
            throw fmx::Exception(SNotAModel);
        FModel = AModel;
        if (!FModel)
            FAnimatedModel = nullptr;
        return;
    }
    const TAnimatedModelFactory factory = AnimatedModelFactory.load();
    if (!factory)
        throw fmx::EAbstractError(SNoModelComponentClass);
    fmx::TObjectPtr<fmx::TComponent> model(factory(ADef));
    FAnimatedModel = dynamic_cast<IZorvaneAnimatedModel*>(model.get());
    if (!FAnimatedModel)
        throw fmx::Exception(SNotAModel);
    FModel = model.release();
    FIsModelTemp = true;
}

TAnimationCaching::~TAnimationCaching()
{
    if (fmx::TComponent* model = FIsModelTemp ? FModel.Take() : nullptr)
        model->Free();
}

void TAnimationCaching::BeginFrame(std::int32_t ACurrent, std::int32_t ATotal)
{
    if (FOnBeginFrame)
        FOnBeginFrame(FAnimDef, FAnimation, ACurrent, ATotal);
}

void TAnimationCaching::EndFrame(std::int32_t ACurrent, std::int32_t ATotal)
{
    // OnCached may free the baker, the model (its form with it) or one of the model's meshes:
    // the meshes are listed first, and the frame ends where the baker or the model went.
    if (!FAnimatedModel)
        return;
    const fmx::TLifeWatch self(this);
    const fmx::TLifeWatch model(FModel);
    std::vector<IZorvaneMeshNode*> nodes;
    WalkMeshNodes(FAnimatedModel->RootMeshNode(), [&](IZorvaneMeshNode* ANode) { nodes.push_back(ANode); });
    std::deque<fmx::TLifeWatch> nodeLives;
    for (IZorvaneMeshNode* node : nodes)
        nodeLives.emplace_back(dynamic_cast<const fmx::TObject*>(node));
    TAnimationDef* const animDef = FAnimDef;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!self.Alive() || !model.Alive())
            return;
        // A mesh of no object of its own lives as long as its model.
        IZorvaneMeshNode* node = nodes[i];
        if (dynamic_cast<const fmx::TObject*>(node) != nullptr && !nodeLives[i].Alive())
            continue;
        TMeshDef* def = MeshDefOf(node);
        TAnimationBuffer* buffer = def ? animDef->StartCaching(def) : nullptr;
        if (!buffer)
            continue;
        // The frame that fills a cache marks it full, also when storing it raised.
        struct TMarkFull {
            TAnimationDef* Anim;
            TAnimationBuffer* Buffer;
            ~TMarkFull()
            {
                if (Anim->BufferingState() == TAnimationBufferingState::Cached)
                    Anim->StopCaching(Buffer);
            }
        } markFull{animDef, buffer};
        fmx::TMeshData* data = node->MeshData();
        const fmx::TVertexBuffer* vertices = nullptr;
        if (FMeshBuffers)
            if (const std::unique_ptr<fmx::TVertexBuffer>* positions = FMeshBuffers->Find(def))
                vertices = positions->get();
        if (!vertices && data)
            vertices = &data->VertexBuffer();
        animDef->CacheFrame(buffer, vertices, data ? &data->IndexBuffer() : nullptr, FFlags);
        if (FOnCached)
            FOnCached(animDef, FAnimation, ACurrent, buffer);
    }
    if (!self.Alive() || !model.Alive())
        return;
    FTotalTime += FFrameTime;
    if (FOnEndFrame)
        FOnEndFrame(animDef, FAnimation, ACurrent, ATotal);
}

void TAnimationCaching::Execute(TAnimationDef* AAnimDef)
{
    // Skinning poses scene nodes and frames are GPU objects: both belong to the main thread.
    if (!fmx::TThread::IsMainThread()) {
        fmx::TThread::Synchronize(this, [this, AAnimDef] { Execute(AAnimDef); });
        return;
    }
    Bake(AAnimDef);
}

void TAnimationCaching::PrepareCaching()
{
    // Positions only: compact buffers that skinning writes into, made once per bake.
    if (FFlags.Contains(TAnimationCachingFlag::VertexPosition)) {
        FMeshBuffers = std::make_unique<TMeshPositionBuffers>();
        WalkMeshNodes(FAnimatedModel->RootMeshNode(), [this](IZorvaneMeshNode* ANode) {
            TMeshDef* def = MeshDefOf(ANode);
            const fmx::TMeshData* data = ANode->MeshData();
            if (!def || !data || data->VertexBuffer().Length() < 1)
                return;
            const fmx::TVertexBuffer& source = data->VertexBuffer();
            auto positions =
                std::make_unique<fmx::TVertexBuffer>(fmx::TVertexFormats{fmx::TVertexFormat::Vertex}, source.Length());
            for (std::int32_t i = 0; i < source.Length(); ++i)
                positions->SetVertices(i, source.Vertices(i));
            FMeshBuffers->AddOrSetValue(def, std::move(positions));
        });
    }
    // Frame caches for every flag set: the frame store takes the whole vertex buffer when there
    // are no position buffers.
    IZorvaneMeshNode* root = FAnimatedModel->RootMeshNode();
    FAnimDef->InitializeCaching(root ? dynamic_cast<TMeshDef*>(root->Def()) : nullptr);
}

void TAnimationCaching::FinishCaching(bool AFailed)
{
    std::exception_ptr error;
    // Putting the key animations back runs their handlers, which may free the baker or the model:
    // the frames are discarded then.
    const fmx::TLifeWatch self(this);
    const fmx::TLifeWatch model(FModel);
    TAnimationDef* const animDef = FAnimDef;
    try {
        FAnimation->ResetCaching();
    } catch (...) {
        error = std::current_exception();
    }
    if (!self.Alive() || !model.Alive()) {
        animDef->DiscardCaching();
        if (self.Alive())
            FMeshBuffers.reset();
        return;
    }
    FMeshBuffers.reset();
    // Frames of a failed bake are partly empty: none are served, skinning goes on and a later
    // bake starts from None again.
    if (AFailed || error)
        FAnimDef->DiscardCaching();
    else
        FAnimDef->FinalizeCaching();
    // A failed bake raises its own error; one of the finish would hide it.
    if (error && !AFailed)
        std::rethrow_exception(error);
}

void TAnimationCaching::Bake(TAnimationDef* AAnimDef)
{
    FAnimDef = AAnimDef;
    if (!AAnimDef || !FAnimatedModel)
        return;
    AAnimDef->PrepareAnimationData();
    FAnimation = FAnimatedModel->GetAnimation(AAnimDef);
    const std::int32_t total = AAnimDef->FrameCount();
    if (!FAnimation || total < 1)
        return;
    FTotalTime = 0;
    FLastTime = 0;
    // Frame 0 and the last frame lie at the two ends of the duration.
    FFrameTime = total > 1 ? AAnimDef->Duration() / (total - 1) : 0;
    // The handlers (the baker's five, the key animations' as they step, the skeleton's as it
    // starts) may free the baker or the model, the form it stands on with it: the bake ends
    // there, its frames discarded, and touches neither again. The definition is its caller's,
    // who holds it across the bake.
    const fmx::TLifeWatch self(this);
    const fmx::TLifeWatch model(FModel);
    const auto going = [&] { return self.Alive() && model.Alive(); };
    IZorvaneModelAnimation* const animation = FAnimation;
    animation->Start();
    if (!going()) {
        if (model.Alive())
            animation->Stop();
        return;
    }
    {
        // The bake steps the animation itself; the timer gets its state back on every path.
        struct TTimerHold {
            TTimerHold() { fmx::TAnimator::SuspendTimer(); }
            ~TTimerHold()
            {
                try {
                    fmx::TAnimator::ResumeTimer();
                } catch (const std::exception& e) {
                    fmx::Log::d("animation timer not resumed after a bake - %s", e.what());
                }
            }
        } hold;
        bool caching = false;
        const fmx::TFinally stop([&] {
            if (model.Alive())
                animation->Stop();
        });
        const auto discard = [&] {
            if (self.Alive())
                FMeshBuffers.reset();
            if (caching)
                AAnimDef->DiscardCaching();
            caching = false;
        };
        const fmx::TOnFailure discardFailed(discard);
        if (FOnBeginAnimation)
            FOnBeginAnimation(AAnimDef, animation, TAnimationCachingState::Started);
        if (!going())
            return;
        caching = true;
        PrepareCaching();
        {
            const fmx::TOnFailure finishFailed([&] {
                if (!going())
                    return;
                caching = false;
                FinishCaching(true);
            });
            animation->ResetCaching();
            for (std::int32_t c = 0; c < total && going(); ++c)
                BakeFrame(c, total);
        }
        if (!going()) {
            discard();
            return;
        }
        caching = false;
        FinishCaching(false);
        if (!going())
            return;
    }
    if (FOnEndAnimation)
        FOnEndAnimation(AAnimDef, animation, TAnimationCachingState::Finished);
}

void TAnimationCaching::BakeFrame(std::int32_t ACurrent, std::int32_t ATotal)
{
    // The handlers of each step may free the baker or the model: nothing of them is touched then.
    const fmx::TLifeWatch self(this);
    const fmx::TLifeWatch model(FModel);
    const auto going = [&] { return self.Alive() && model.Alive(); };
    BeginFrame(ACurrent, ATotal);
    if (!going())
        return;
    // What skinning got to is stored, also when it failed.
    const fmx::TFinally endFrame([&] {
        if (going())
            EndFrame(ACurrent, ATotal);
    });
    FAnimation->ProcessAnimationRemote(static_cast<float>(FLastTime),
                                       ACurrent == 0 ? 0.0f : static_cast<float>(FFrameTime));
    if (!going())
        return;
    const std::size_t armatures = FAnimatedModel->ArmatureCount();
    for (std::size_t i = 0; i < armatures && going(); ++i)
        if (IZorvaneModelArmature* armature = FAnimatedModel->Armature(i))
            armature->AnimateSkin(FMeshBuffers.get());
    if (going())
        FLastTime += FFrameTime;
}

} // namespace zorvane
