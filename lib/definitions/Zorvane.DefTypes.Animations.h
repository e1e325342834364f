#pragma once
// Animations of a model: an animation holds stages, each binding interpolators to one joint or
// transform of the model. Its duration is the longest interpolator's, its frame count that
// duration times the frame rate, rounded up. An animation can be baked: per mesh definition a
// buffer of frames, each frame a GPU copy of the skinned vertices; the caching state tells who
// may use them.
//
// Caching state (shared by all buffers of an animation; only Ready serves frames):
//
//   from   event                                                to
//   None   InitializeCaching with a mesh definition             Started
//   any    CacheFrame storing a frame that is not a buffer's    Caching
//          last
//   any    CacheFrame storing a buffer's last frame, or called  Cached
//          for a full buffer
//   any    FinalizeCaching (the end of a bake)                  Ready
//   any    a frame-rate change that renews baked frames         None
//   any    DiscardCaching (a bake that failed)                  None
//
// Threads: the animation's monitor (re-entrant) guards its buffers and state in Cache (for the
// whole bake), InitializeCaching, StartCaching, CacheFrame, StopCaching, DiscardCaching and when
// a frame-rate change renews frames. GetNextCacheFrame only tries it: a frame asks with the
// canvas held, and a bake's handlers may take the canvas (freeing a viewport), so a frame that
// finds the monitor busy gets no baked frame for that draw. A bake runs on the main thread
// (Cache called elsewhere hands it over and waits). Frames are GPU objects: they are made,
// filled and freed on the main thread, and the caching steps called on another thread have the
// main thread do that for them (the main thread serves its queue while it waits for the
// monitor, so the two never wait for each other). A frame borrows everything it does not hold
// from its mesh's static GPU copy, which GetNextCacheFrame looks up through the mesh definition
// each time, so a renewed copy is never missed.

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Fmx.Classes.h"
#include "Fmx.Collections.h"
#include "Fmx.EnumSet.h"
#include "Fmx.LockOrder.h"
#include "Fmx.MeshData.h"
#include "Zorvane.DefTypes.Interpolators.h"

namespace zorvane {

class TAnimationDef;
class TMeshDef;
class TMeshBufferObject;

// Options of the merge of a stage's interpolators into one matrix interpolator.
enum class TKeyUnifyFlag : std::uint8_t {
    AbsoluteKeyTransform,
    EqualBaseTransformCheck,
    InverseTransform,
    InverseBaseTransform,
    EvaluateGlobalTransform
};
using TKeyUnifyFlags = fmx::TEnumSet<TKeyUnifyFlag>;

// What a baked frame holds: the whole vertex buffer or (VertexPosition) the positions only,
// deflated (Compressed) or as GPU data.
enum class TAnimationCachingFlag : std::uint8_t { AllAttributes, Compressed, VertexPosition };
using TAnimationCachingFlags = fmx::TEnumSet<TAnimationCachingFlag>;

enum class TAnimationBufferingState : std::uint8_t { None, Started, Caching, Cached, Ready };

// The Euler axis order of angle rotations when a stage's interpolators are merged (the first
// member present in declaration order; EulerXYZ for none).
enum class TUnifyInterpolatorOption : std::uint8_t { EulerXYZ, EulerYXZ, EulerZXY, EulerZYX, EulerYZX, EulerXZY };
using TUnifyInterpolatorOptions = fmx::TEnumSet<TUnifyInterpolatorOption>;
class TAnimationStageDef;
// Called for every merged key; it may change the key's time, matrix and interpolation.
using TUnifyInterpolatorTransformationProc = std::function<void(
    TAnimationStageDef* AStage, float& ATime, fmx::TMatrix3D& AMatrix, TInterpolationType& AInterpolation)>;

using TCustomDefList = std::vector<std::unique_ptr<TCustomDef>>;

class TAnimationStageDef : public TCustomDef {
    ZV_DEFINITION_CLASS(TAnimationStageDef)

public:
    explicit TAnimationStageDef(TAnimationDef* AAnimation);

    TAnimationDef* Animation() const noexcept { return FAnimation; }
    // The joint or transform definition the stage animates; none for a stage of no node.
    TCustomDef* Reference() const noexcept { return FReference; }
    virtual void SetReference(TCustomDef* AValue) { FReference = AValue; }
    const TCustomDefList& Interpolators() const noexcept { return FInterpolators; }
    TKeyUnifyFlags KeyUnifyFlags() const noexcept { return FKeyUnifyFlags; }
    void SetKeyUnifyFlags(TKeyUnifyFlags AValue) noexcept { FKeyUnifyFlags = AValue; }

    // Appends (duplicates allowed) and answers the interpolator.
    TCustomDef* AddInterpolator(std::unique_ptr<TCustomDef> AInter);
    // Removes and frees the interpolator; nothing when the stage does not hold it.
    void RemoveInterpolator(const TCustomDef* AInter);
    TCustomDef* FindInterpolatorById(std::string_view AName) const;
    // The longest duration among the interpolators; 0 without any.
    float GetDurationInSeconds() const;

    std::int64_t GetSize() const override;
    // "Animation" (id), "Reference" (id or null), "Interpolators".
    TJSONObject ToJSON() const override;
    // The reference is a joint of the model, else a node of its tree ("Reference" null or ""
    // stands for none); interpolators are made by their first "Type". Every error after the id
    // is raised again as "failed to load animation stage %s - %s".
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;

private:
    void ReadBody(IDefinitionModel* AModel, TJSONValue AValue);

    TAnimationDef* FAnimation;
    TCustomDef* FReference = nullptr;
    TCustomDefList FInterpolators;
    TKeyUnifyFlags FKeyUnifyFlags;
};

using TMeshBufferObjectList = std::vector<std::unique_ptr<TMeshBufferObject>>;

// The baked frames of one mesh for one animation.
class TAnimationBuffer {
public:
    // Makes the mesh definition static, so that it has a GPU copy for the frames to borrow from.
    TAnimationBuffer(TMeshDef* AMesh, TAnimationDef* AAnim);
    ~TAnimationBuffer();
    TAnimationBuffer(const TAnimationBuffer&) = delete;
    TAnimationBuffer& operator=(const TAnimationBuffer&) = delete;

    TMeshDef* Mesh() const noexcept { return FMesh; }
    TAnimationDef* Animation() const noexcept { return FAnimation; }
    const TMeshBufferObjectList& Frames() const noexcept { return FFrames; }
    std::int32_t BufferedFrames() const noexcept { return FBufferedFrames; }
    // Every frame stored.
    bool IsBuffered() const noexcept { return FIsBuffered; }
    void SetIsBuffered(bool AValue) noexcept { FIsBuffered = AValue; }

    // A different count frees every frame and makes AFrameCount empty ones, not buffered; the
    // same count changes nothing. Runs on the main thread (a call from elsewhere waits for it).
    void SetFrameCount(std::int32_t AFrameCount);

private:
    friend class TAnimationDef;

    TMeshDef* FMesh;
    TAnimationDef* FAnimation;
    bool FIsBuffered = false;
    TMeshBufferObjectList FFrames;
    std::int32_t FBufferedFrames = 0;
    fmx::TRankedRecursiveMutex FMonitor{fmx::TLockRank::AnimationBuffer};
};

using TAnimationBuffers = fmx::TOrderedDictionary<TMeshDef*, std::unique_ptr<TAnimationBuffer>>;
using TAnimationStageDefList = std::vector<std::unique_ptr<TAnimationStageDef>>;

class TAnimationDef : public TCustomDef {
    ZV_DEFINITION_CLASS(TAnimationDef)

public:
    explicit TAnimationDef(IDefinitionModel* AModel);
    ~TAnimationDef() override;

    IDefinitionModel* Model() const noexcept { return FModel; }
    const TAnimationStageDefList& Stages() const noexcept { return FStages; }
    // None until the first InitializeCaching.
    const TAnimationBuffers* Buffers() const noexcept { return FBuffers.get(); }
    TAnimationBufferingState BufferingState() const noexcept { return FBufferingState.load(); }
    std::int32_t FrameCount() const noexcept { return FFrameCount; }
    double Duration() const noexcept { return FDuration; }
    TAnimationCachingFlags CachingFlags() const noexcept { return FCachingFlags; }
    std::int32_t FrameRate() const noexcept { return FFrameRate; }
    // A different rate prepares the animation again (see PrepareAnimationData).
    void SetFrameRate(std::int32_t AValue);
    bool IsCached() const noexcept { return BufferingState() != TAnimationBufferingState::None; }
    bool IsCacheable() const noexcept { return !FCachingFlags.IsEmpty(); }

    // Appends the stage; none is ignored, an id present already raises (and frees the stage).
    TAnimationStageDef* AddStage(std::unique_ptr<TAnimationStageDef> AStage);
    TAnimationStageDef* FindStageById(std::string_view AId) const;
    // The longest stage; 0 without stages.
    double GetDurationInSeconds() const;
    std::int64_t GetDurationInMilliseconds() const;
    // Seconds (or milliseconds) times the frame rate, rounded up. A duration comes from
    // single-precision interpolator durations: what widening one to double adds (0.1 s gives
    // 0.10000000149) does not count as part of a frame.
    std::int32_t ComputeFrameCount(double ADurationInSeconds) const;
    std::int32_t ComputeFrameCountFromMilliseconds(std::int64_t ADurationInMS) const;
    std::int32_t ComputeFrameCount() const { return ComputeFrameCount(GetDurationInSeconds()); }
    // Duration and frame count from the stages; every buffer is sized to the frame count. When
    // that renews frames of a bake, the baked frames are gone: the state returns to None.
    void PrepareAnimationData();

    // Bakes the animation through ACache, which must be a TAnimationCaching (EInvalidCast
    // otherwise), holding the monitor for the whole bake, on the main thread.
    void Cache(fmx::TObject* ACache);
    // A buffer for AMesh (unless it is the model itself) and for each mesh definition among
    // its children, recursively; state Started. A mesh that has a buffer gets a new one.
    void InitializeCaching(TMeshDef* AMesh);
    // The mesh's buffer; none once the animation is Ready.
    TAnimationBuffer* StartCaching(TMeshDef* AMesh);
    // Stores the vertices as the buffer's next frame (nothing when an argument is none; a full
    // buffer only sets Cached):
    //
    //   Compressed  VertexPosition  stored into the frame
    //   off         off             the whole vertex buffer, into the All component
    //   off         on              the positions, into the Vertex component
    //   on          off             the whole vertex buffer deflated, as compressed All
    //   on          on              the positions deflated, as compressed Vertex
    void CacheFrame(TAnimationBuffer* ABuffer, const fmx::TVertexBuffer* AVertices, const fmx::TIndexBuffer* AIndices,
                    TAnimationCachingFlags AFlags);
    // Marks the buffer full.
    void StopCaching(TAnimationBuffer* ABuffer);
    // State Ready (without the monitor: the bake holds it).
    void FinalizeCaching();
    // Frees every buffer with its frames; state None.
    void DiscardCaching();
    // The frame for drawing the mesh: frame AFrame, the first for a frame out of range; none
    // unless Ready with a buffer that has frames, nor while another holds the monitor. Errors
    // are logged ("GetNextCacheFrame failed - ") and raised again.
    TMeshBufferObject* GetNextCacheFrame(TMeshDef* AMesh, std::int32_t AFrame);

    // Merges the position, scale and rotation interpolators of each stage into one matrix
    // interpolator (see the source) and removes them. A stage that fails is logged and left as
    // it was; the next stage follows.
    void UnifyInterpolators(TUnifyInterpolatorOptions AOptions, const TUnifyInterpolatorTransformationProc& ACallback);

    std::int64_t GetSize() const override;
    // "Stages"; rate, counts, flags and buffers are not written.
    TJSONObject ToJSON() const override;
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;

private:
    [[noreturn]] static void RaiseStageExists(const TAnimationStageDef& AStage);
    // The monitor, entered so that a waiting main thread serves its queue.
    std::unique_lock<fmx::TRankedRecursiveMutex> EnterMonitor();
    void SetState(TAnimationBufferingState AValue) noexcept { FBufferingState.store(AValue); }

    IDefinitionModel* FModel;
    TAnimationStageDefList FStages;
    TAnimationCachingFlags FCachingFlags;
    std::atomic<TAnimationBufferingState> FBufferingState{TAnimationBufferingState::None};
    std::unique_ptr<TAnimationBuffers> FBuffers;
    std::int32_t FFrameRate = 60;
    std::int32_t FFrameCount = 0;
    double FDuration = 0;
    fmx::TRankedRecursiveMutex FMonitor{fmx::TLockRank::AnimationDefinition};
};

} // namespace zorvane
