#pragma once
// Cached animation frames. The vertex-attribute extraction and the zlib streams of baked
// frames live with the GPU buffers that inflate them (Zorvane.Context.Compression); the
// definition model keeps its own name for them.
//
// TAnimationCaching bakes animations: it plays an animation of a model component frame by
// frame, without drawing and without waiting for a clock, skins the model's meshes on the CPU
// and stores every mesh's vertices through the animation definition's caching operations.
//
// The model component and its scene nodes live in higher layers; the baker and the model
// loaders know them by the interfaces below, which they implement. A baker given no model
// component, or a loader asked for a new model, makes one through the factories the model
// component's unit registers when it starts.
//
// Threads: a bake steps scene nodes and makes GPU frames, so it runs on the main thread; a
// call from another thread is handed to the main thread and waits for it.

#include <cstdint>
#include <memory>

#include "Fmx.Classes.h"
#include "Fmx.Collections.h"
#include "Fmx.MeshData.h"
#include "Fmx.Rtti.h"
#include "Zorvane.Context.Compression.h"
#include "Zorvane.DefTypes.Animations.h"

namespace zorvane {

class TModelDef;

using TAnimationFrameCompression = TFrameCompression;

// Per mesh definition a vertex buffer of positions only, which skinning writes into.
using TMeshPositionBuffers = fmx::TOrderedDictionary<TMeshDef*, std::unique_ptr<fmx::TVertexBuffer>>;

// A mesh node of a model component as the baker walks it.
class IZorvaneMeshNode {
public:
    // The node's definition: for a mesh of a model its mesh definition, the key of the
    // mesh's frame cache.
    virtual TCustomDef* Def() const noexcept = 0;
    // The child mesh nodes, in order.
    virtual std::size_t MeshNodeCount() const noexcept = 0;
    virtual IZorvaneMeshNode* MeshNode(std::size_t AIndex) const = 0;
    // The mesh data the node draws: its vertex buffer is copied and cached, its index buffer
    // passed along.
    virtual fmx::TMeshData* MeshData() const = 0;

protected:
    ~IZorvaneMeshNode() = default;
};

// One animation of a model component (the animation object of an animation definition).
class IZorvaneModelAnimation {
public:
    // Starts the skeleton animation and makes it the model's current animation.
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // Puts every key animation of the skeleton back on its first frame.
    virtual void ResetCaching() = 0;
    // Advances every key animation of the skeleton by ADeltaTime and poses the joints; ATime
    // is the time of the frame being baked.
    virtual void ProcessAnimationRemote(float ATime, float ADeltaTime) = 0;

protected:
    ~IZorvaneModelAnimation() = default;
};

// An armature of a model component.
class IZorvaneModelArmature {
public:
    // Skins the armature's meshes from the joints' current pose: into the buffer of a mesh's
    // definition when AMeshBuffers has one, else into the mesh's own vertices.
    virtual void AnimateSkin(TMeshPositionBuffers* AMeshBuffers) = 0;

protected:
    ~IZorvaneModelArmature() = default;
};

// The model component as the baker drives it.
class IZorvaneAnimatedModel {
public:
    // The model component itself as the root of its mesh nodes.
    virtual IZorvaneMeshNode* RootMeshNode() = 0;
    // The animation object made for the definition; none when there is none.
    virtual IZorvaneModelAnimation* GetAnimation(TAnimationDef* ADef) = 0;
    // The armatures the model component owns, in component order.
    virtual std::size_t ArmatureCount() const = 0;
    virtual IZorvaneModelArmature* Armature(std::size_t AIndex) const = 0;

protected:
    ~IZorvaneAnimatedModel() = default;
};

// Makes a model component without owner loaded from the definition (its LoadFromDefinition).
using TAnimatedModelFactory = fmx::TComponent* (*)(TModelDef* ADef);
void RegisterAnimatedModelFactory(TAnimatedModelFactory AFactory) noexcept;

// The model component as model loaders make and fill it.
class IZorvaneModelComponent {
public:
    virtual fmx::TComponent* AsComponent() noexcept = 0;
    // The definition the model was built from; none for an empty model.
    virtual TModelDef* Def() const noexcept = 0;
    // Builds the model's cameras, lights, meshes, armatures and animations from the definition,
    // which the model shows as its Def from then on (also when building fails), holding the share.
    virtual void LoadFromDefinition(TDefShare<TModelDef> ADef) = 0;

protected:
    ~IZorvaneModelComponent() = default;
};

// Makes an empty model component owned by AOwner (none: by the caller).
using TModelComponentConstructor = IZorvaneModelComponent* (*)(fmx::TComponent* AOwner);
void RegisterModelComponentClass(TModelComponentConstructor AConstructor) noexcept;
// A new empty model component; EAbstractError when no class is registered.
IZorvaneModelComponent* CreateModelComponent(fmx::TComponent* AOwner);

enum class TAnimationCachingState : std::uint8_t { Started, Finished };

// AInstance is the model's animation object; ACurrent and AFrame count from 0, ATotal is the
// frame count.
using TOnAnimationNotify =
    fmx::TEventHandler<TAnimationDef* /*ADef*/, IZorvaneModelAnimation* /*AInstance*/, TAnimationCachingState>;
using TOnAnimationFrameNotifiy = fmx::TEventHandler<TAnimationDef* /*ADef*/, IZorvaneModelAnimation* /*AInstance*/,
                                                    std::int32_t /*ACurrent*/, std::int32_t /*ATotal*/>;
using TOnAnimationCachedNotify = fmx::TEventHandler<TAnimationDef* /*ADef*/, IZorvaneModelAnimation* /*AInstance*/,
                                                    std::int32_t /*AFrame*/, TAnimationBuffer* /*ABuffer*/>;

class TAnimationCaching : public fmx::TComponent {
    FMX_CLASS(TAnimationCaching, fmx::TComponent)

public:
    // AModel, when given, must be a model component (else "failed to cache model animations -
    // model not a valid TZorvaneModel"); without one the baker makes one from ADef and frees it
    // when it is freed (EAbstractError when no factory is registered). A model freed before the
    // baker (a program's, or the baker's own) reads none, and the baker then bakes nothing.
    TAnimationCaching(TModelDef* ADef, TAnimationCachingFlags AFlags, fmx::TComponent* AModel);
    ~TAnimationCaching() override;

    TAnimationCachingFlags Flags() const noexcept { return FFlags; }
    TModelDef* ModelDef() const noexcept { return FModelDef; }
    fmx::TComponent* Model() const noexcept { return FModel; }

    // Bakes one animation: frame c holds the pose at c x the frame step, the step being the
    // duration over the frame count less one (0 for a single frame). The animation ends Ready;
    // a bake that fails leaves it None without frames, for skinning to go on and a later bake
    // to try again. The shared animation timer is held for the length of the bake.
    virtual void Execute(TAnimationDef* AAnimDef);
    // Fires OnBeginFrame.
    void BeginFrame(std::int32_t ACurrent, std::int32_t ATotal);
    // Stores the current vertices of every mesh that has a frame cache, then fires OnEndFrame.
    void EndFrame(std::int32_t ACurrent, std::int32_t ATotal);

    const TOnAnimationNotify& OnBeginAnimation() const noexcept { return FOnBeginAnimation; }
    void SetOnBeginAnimation(const TOnAnimationNotify& AValue) { FOnBeginAnimation = AValue; }
    const TOnAnimationNotify& OnEndAnimation() const noexcept { return FOnEndAnimation; }
    void SetOnEndAnimation(const TOnAnimationNotify& AValue) { FOnEndAnimation = AValue; }
    const TOnAnimationFrameNotifiy& OnBeginFrame() const noexcept { return FOnBeginFrame; }
    void SetOnBeginFrame(const TOnAnimationFrameNotifiy& AValue) { FOnBeginFrame = AValue; }
    const TOnAnimationFrameNotifiy& OnEndFrame() const noexcept { return FOnEndFrame; }
    void SetOnEndFrame(const TOnAnimationFrameNotifiy& AValue) { FOnEndFrame = AValue; }
    const TOnAnimationCachedNotify& OnCached() const noexcept { return FOnCached; }
    void SetOnCached(const TOnAnimationCachedNotify& AValue) { FOnCached = AValue; }

private:
    void Bake(TAnimationDef* AAnimDef);
    void BakeFrame(std::int32_t ACurrent, std::int32_t ATotal);
    void PrepareCaching();
    void FinishCaching(bool AFailed);

    TModelDef* FModelDef;
    TAnimationDef* FAnimDef = nullptr;
    TAnimationCachingFlags FFlags;
    // The model baked (the program's, or the baker's own with FIsModelTemp) and the same object
    // seen as an animated model: both read none once it went.
    fmx::TComponentRef<fmx::TComponent> FModel{[this] { FAnimatedModel = nullptr; }};
    IZorvaneAnimatedModel* FAnimatedModel = nullptr;
    bool FIsModelTemp = false;
    IZorvaneModelAnimation* FAnimation = nullptr;
    double FLastTime = 0;
    double FTotalTime = 0;
    double FFrameTime = 0;
    std::unique_ptr<TMeshPositionBuffers> FMeshBuffers;
    TOnAnimationNotify FOnBeginAnimation;
    TOnAnimationNotify FOnEndAnimation;
    TOnAnimationFrameNotifiy FOnBeginFrame;
    TOnAnimationFrameNotifiy FOnEndFrame;
    TOnAnimationCachedNotify FOnCached;
};

} // namespace zorvane
