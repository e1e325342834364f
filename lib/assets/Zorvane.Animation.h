#pragma once
// Key animations, model animations and the animation manager.
//
// A key animation moves one property of its target components (its elements) through keys:
// each key holds a time (0 to 1 of the run) and one value per element. A step finds the two
// keys around the normalised time, blends their values and writes the blend through the
// property path, resolved once per element. The five members differ in value type, default
// path and blend:
//
//   member                        value              default path           blend at f
//   TPoint3DKeyAnimation          TPoint3D           "Position.Point"       linear
//   TVector3DKeyAnimation         TVector3D          "RotationAngle.Vector" slerp, four components
//   TQuaternion3DKeyAnimation     TQuaternion3D      "Quaternion"           slerp of the normalised keys
//   TTransformationKeyAnimation   TMatrix3D          "TransformMatrix"      each entry linear
//   TCoordinateKeyAnimation       array of TPoint3D  "Coordinates"          per point, over the shorter
//
// A model animation (TZorvaneAnimation) is made per animation definition of a model: it owns a
// skeleton animation, which drives one key animation per interpolator definition with one
// clock, either from the framework's animation timer or, while frames are baked, step by step.
// The model's animation manager lists its animations by id, in the order they were added (first,
// last, next and previous follow that order), and knows the current one.
//
// Main thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "Fmx.Ani.h"
#include "Fmx.Collections.h"
#include "Fmx.ComponentRefList.h"
#include "Zorvane.Control.h"
#include "Zorvane.DefTypes.Cache.h"
#include "Zorvane.DefTypes.Interpolators.h"

namespace zorvane {

class TZorvaneAnimation;
class TZorvaneAnimationManager;
class TZorvaneTransform;
class TAnimationDef;
class TModelDef;
class TMeshBufferObject;
class TMeshDef;

// What a model component offers the armatures and animations built under it, beside its
// definition (IZorvaneModelComponent); the model component implements both.
class IZorvaneAnimationHost {
public:
    virtual TZorvaneAnimationManager* AnimationManager() const = 0;
    // Moves the children of the segment named AId + "_Seg" into AObj and disposes of it.
    virtual void ResolvingSegment(const std::string& AId, TZorvaneTransform* AObj) = 0;
    // Writes the model's tree to the debug log.
    virtual void DebugOut(bool ACompHierarchy) = 0;

protected:
    ~IZorvaneAnimationHost() = default;
};

// --- Keys ---------------------------------------------------------------------------------------

// A key with one value per element; a value stored under no element is the default.
class TPropertyKey : public fmx::TKey {
    FMX_CLASS(TPropertyKey, fmx::TKey)
public:
    using fmx::TKey::TKey;
    virtual void RemoveValue(fmx::TComponent* AIndex) = 0;
};

template <class T>
class TTypedPropertyKey : public TPropertyKey {
public:
    using TPropertyKey::TPropertyKey;
    // The element's value, else the default, else AZero.
    const T& GetValueOr(fmx::TComponent* AIndex, const T& AZero) const
    {
        if (const T* value = FValues.Find(AIndex))
            return *value;
        if (const T* value = FValues.Find(nullptr))
            return *value;
        return AZero;
    }
    void SetValue(fmx::TComponent* AIndex, const T& AValue) { FValues.AddOrSetValue(AIndex, AValue); }
    void SetDefaultValue(const T& AValue) { FValues.AddOrSetValue(nullptr, AValue); }
    void RemoveValue(fmx::TComponent* AIndex) override { FValues.Remove(AIndex); }
    // From a key of the same type: its time and its default value. The values of its elements
    // stay with it: they are kept for the elements its own animation watches (a later component
    // at the same address must not read them).
    void Assign(fmx::TPersistent* ASource) override
    {
        TPropertyKey::Assign(ASource);
        auto* key = dynamic_cast<TTypedPropertyKey*>(ASource);
        if (key == nullptr || key == this)
            return;
        if (const T* value = key->FValues.Find(nullptr))
            SetDefaultValue(*value);
        else
            FValues.Remove(nullptr);
    }
    // Every stored value, the default included.
    template <class F>
    void ForEachValue(F AFunc)
    {
        for (auto& pair : FValues)
            AFunc(pair.second);
    }

private:
    fmx::TOrderedDictionary<fmx::TComponent*, T> FValues;
};

#define ZV_PROPERTY_KEY_CLASS(Name, Type, Zero)                                                                        \
    class Name : public TTypedPropertyKey<Type> {                                                                      \
        FMX_CLASS(Name, TPropertyKey)                                                                                  \
    public:                                                                                                            \
        using TTypedPropertyKey<Type>::TTypedPropertyKey;                                                              \
        static Type ZeroValue() { return Zero; }                                                                       \
        Type GetValue(fmx::TComponent* AIndex) const { return GetValueOr(AIndex, ZeroValue()); }                       \
        Type GetDefaultValue() const { return GetValueOr(nullptr, ZeroValue()); }                                      \
    };

ZV_PROPERTY_KEY_CLASS(TPoint3DKey, fmx::TPoint3D, fmx::TPoint3D(0, 0, 0))
ZV_PROPERTY_KEY_CLASS(TVector3DKey, fmx::TVector3D, fmx::TVector3D(0, 0, 0, 0))
ZV_PROPERTY_KEY_CLASS(TQuaternion3DKey, fmx::TQuaternion3D, fmx::TQuaternion3D(fmx::TPoint3D(0, 0, 0), 0))
ZV_PROPERTY_KEY_CLASS(TTransformationKey, fmx::TMatrix3D, fmx::TMatrix3D::Identity)
ZV_PROPERTY_KEY_CLASS(TCoordinateKey, TPoint3DArray, TPoint3DArray())

#undef ZV_PROPERTY_KEY_CLASS

// --- Key animations -----------------------------------------------------------------------------

using TAnimationElements = fmx::TOrderedDictionary<fmx::TComponent*, bool>;

class TPropertyKeyAnimation : public fmx::TCustomPropertyAnimation, public IDuplicatable {
    FMX_CLASS(TPropertyKeyAnimation, fmx::TCustomPropertyAnimation)
public:
    TPropertyKeyAnimation(fmx::TComponent* AOwner, fmx::TClass AKeyClass);
    explicit TPropertyKeyAnimation(fmx::TComponent* AOwner);
    ~TPropertyKeyAnimation() override;

    const std::string& QualifiedName() const noexcept { return FQualifiedName; }
    void SetQualifiedName(const std::string& AValue) { FQualifiedName = AValue; }
    const TAnimationElements& Elements() const noexcept { return FElements; }
    TCustomDef* Def() const noexcept { return FDef; }
    fmx::TKeys* Keys() const noexcept { return FKeys.get(); }
    bool StartFromCurrent() const noexcept { return FStartFromCurrent; }
    void SetStartFromCurrent(bool AValue) noexcept { FStartFromCurrent = AValue; }
    // The normalised time of the last step that found its keys.
    float TransitionTime() const noexcept { return FTransitionTime; }

    // Adds or replaces an element; it leaves the animation when it is freed.
    void AddElement(fmx::TComponent* AElement, bool AValue);
    void AddElements(const TAnimationElements* AElements);
    // Drops the resolved properties and puts time, delay and tick count at 0, then the
    // first-frame hook.
    virtual void ResetCaching();
    // One step by ADeltaTime without the framework's timer (see the source for the rules).
    void ProcessCachingTick(float ATime, float ADeltaTime);
    // One step at the clock of a driving animation: its tick count, remaining delay and time,
    // normalised by this animation's own duration.
    void ProcessAt(int ATickCount, float ADelayTime, float ATime);

    void Stop() override;
    void DoDuplicate(fmx::TObject* ASource, TZorvaneDuplicator* ADuplicator) override {}
    virtual void LoadFromInterpolatorDef(TCustomDef* ADef) = 0;
    virtual void Transform(const fmx::TMatrix3D& AMat) = 0;

protected:
    struct TPropertyInstanceBuffer {
        const fmx::TPropInfo* RttiProp = nullptr;
        fmx::TObject* Instance = nullptr;
        // The property's typed accessor for the member's value type, once a write found it.
        const void* Typed = nullptr;
    };
    // The property the path names on the element and the object that holds it (cached); none
    // when the path names nothing. The entry stays valid until the cache next changes.
    TPropertyInstanceBuffer* ResolveElementProperty(fmx::TComponent* AElement);
    void ClearPropertyCache() { FCPIBuffer.Clear(); }
    // The common part of loading: the definition, the names, timing, keys emptied.
    void BeginLoading(TCustomDef* ADef, const TCustomInterpolatorDef* AInterpolator);
    void SetTransitionTime(float AValue) noexcept { FTransitionTime = AValue; }

private:
    // An element was freed: it leaves the animation, its cached property and the keys' values.
    void ElementFreed(fmx::TComponent* AGone);

    std::string FQualifiedName;
    TAnimationElements FElements;
    // One reference per element: a freed element leaves the animation (ElementFreed).
    fmx::TComponentRefList<fmx::TComponent> FElementLinks{[this](fmx::TComponent* AGone) { ElementFreed(AGone); }};
    TCustomDef* FDef = nullptr;
    fmx::TObjectPtr<fmx::TKeys> FKeys;
    bool FStartFromCurrent = false;
    float FTransitionTime = 0;
    fmx::TOrderedDictionary<fmx::TComponent*, TPropertyInstanceBuffer> FCPIBuffer;
};

// The members' common steps over a value type; TTraits names the key class, the definition
// class, the default path, the blend and the transform.
template <class TTraits>
class TKeyAnimationOf : public TPropertyKeyAnimation {
public:
    explicit TKeyAnimationOf(fmx::TComponent* AOwner);
    void LoadFromInterpolatorDef(TCustomDef* ADef) override;
    void Transform(const fmx::TMatrix3D& AMat) override;

protected:
    void ProcessAnimation() override;
    void FirstFrame() override;
};

struct TPoint3DKeyTraits;
struct TVector3DKeyTraits;
struct TQuaternion3DKeyTraits;
struct TTransformationKeyTraits;
struct TCoordinateKeyTraits;

#define ZV_KEY_ANIMATION_CLASS(Name, Traits)                                                                           \
    class Name : public TKeyAnimationOf<Traits> {                                                                      \
        FMX_CLASS(Name, TPropertyKeyAnimation)                                                                         \
    public:                                                                                                            \
        explicit Name(fmx::TComponent* AOwner);                                                                        \
    };

ZV_KEY_ANIMATION_CLASS(TPoint3DKeyAnimation, TPoint3DKeyTraits)
ZV_KEY_ANIMATION_CLASS(TVector3DKeyAnimation, TVector3DKeyTraits)
ZV_KEY_ANIMATION_CLASS(TQuaternion3DKeyAnimation, TQuaternion3DKeyTraits)
ZV_KEY_ANIMATION_CLASS(TTransformationKeyAnimation, TTransformationKeyTraits)
ZV_KEY_ANIMATION_CLASS(TCoordinateKeyAnimation, TCoordinateKeyTraits)

#undef ZV_KEY_ANIMATION_CLASS

// A start-to-stop animation of a point property of the parent.
class TPoint3DAnimation : public fmx::TCustomPropertyAnimation {
    FMX_CLASS(TPoint3DAnimation, fmx::TCustomPropertyAnimation)
public:
    explicit TPoint3DAnimation(fmx::TComponent* AOwner);
    ~TPoint3DAnimation() override;

    fmx::TPosition3D* StartValue() const noexcept { return FStartValue.get(); }
    fmx::TPosition3D* StopValue() const noexcept { return FStopValue.get(); }
    bool StartFromCurrent() const noexcept { return FStartFromCurrent; }
    void SetStartFromCurrent(bool AValue) noexcept { FStartFromCurrent = AValue; }

protected:
    void AssignTo(fmx::TPersistent* Dest) override;
    void ProcessAnimation() override;
    void FirstFrame() override;

private:
    fmx::TObjectPtr<fmx::TPosition3D> FStartValue;
    fmx::TObjectPtr<fmx::TPosition3D> FStopValue;
    bool FStartFromCurrent = false;
};

// --- The skeleton animation ---------------------------------------------------------------------

class TSkeletonKeyAnimation : public TPropertyKeyAnimation {
    FMX_CLASS(TSkeletonKeyAnimation, TPropertyKeyAnimation)
public:
    explicit TSkeletonKeyAnimation(fmx::TComponent* AOwner);

    bool AutoRepaint() const noexcept { return FAutoRepaint; }
    void SetAutoRepaint(bool AValue) noexcept { FAutoRepaint = AValue; }
    // Not owned: the model animation owns them (each leaves as it is freed).
    std::vector<TPropertyKeyAnimation*> Interpolators() const { return FInterpolators.Items(); }
    void AddInterpolator(TPropertyKeyAnimation* AInter);
    // Every interpolator one caching step on; the parent mesh is in update mode meanwhile.
    void ProcessAnimationRemote(float ATime, float ADeltaTime);
    // Every interpolator back on its first frame and stepped there; then the skeleton's own
    // caching state.
    void Reset();
    // Every interpolator's duration times ASpeed (larger values play slower).
    void SetSpeed(float ASpeed);

    void Start() override;
    void LoadFromInterpolatorDef(TCustomDef* ADef) override {}
    void Transform(const fmx::TMatrix3D& AMat) override;

protected:
    void ProcessAnimation() override;

private:
    bool FAutoRepaint = true;
    fmx::TComponentRefList<TPropertyKeyAnimation> FInterpolators;
};

// --- Model animations ---------------------------------------------------------------------------

class TZorvaneAnimation : public fmx::TFmxObject, public IDuplicatable, public IZorvaneModelAnimation {
    FMX_CLASS(TZorvaneAnimation, fmx::TFmxObject)
public:
    explicit TZorvaneAnimation(fmx::TComponent* AOwner);
    // Owned by the manager, which it refers to (it joins the manager's table when it is added
    // under its id).
    static TZorvaneAnimation* CreateEx(TZorvaneAnimationManager* AManager);
    void BeforeDestruction() override;

    TAnimationDef* Def() const noexcept { return FDef; }
    // The definition's id, or empty.
    std::string Id() const;
    TZorvaneAnimationManager* Manager() const noexcept { return FManager; }
    // Leaves the previous manager's table, joins the new one's under Source (added or replaced).
    void SetManager(TZorvaneAnimationManager* AValue);
    std::string Source() const { return Id(); }
    // Loads an animation file next to the model's file (see the source for the logged cases).
    void SetSource(const std::string& AValue);
    TSkeletonKeyAnimation* Skeleton() const noexcept { return FSkeleton; }
    bool IsRunning() const noexcept { return FSkeleton != nullptr && FSkeleton->Running(); }
    bool IsPaused() const noexcept { return FSkeleton != nullptr && FSkeleton->Pause(); }
    double Duration() const noexcept { return FDuration; }
    std::int32_t FrameCount() const noexcept { return FFrameCount; }
    std::int32_t FrameRate() const noexcept { return FFrameRate; }
    std::int32_t FixedCacheFrame() const noexcept { return FFixedCacheFrame; }
    void SetFixedCacheFrame(std::int32_t AFrameNr);
    void UnsetFixedCacheFrame() noexcept { FFixedCacheFrame = -1; }
    bool UseTransform() const noexcept { return FUseTransform; }
    void SetUseTransform(bool AValue) noexcept { FUseTransform = AValue; }
    const fmx::TMatrix3D& TransformMatrix() const noexcept { return FTransformMatrix; }
    void SetTransformMatrix(const fmx::TMatrix3D& AValue) noexcept { FTransformMatrix = AValue; }

    virtual void LoadFromAnimationDef(TAnimationDef* ADef);
    // Enables the skeleton (which starts it) and becomes the manager's current animation
    // without stopping the previous one.
    void Start() override;
    void Stop() override;
    virtual void Reset();
    void SetSpeed(float ASpeed);
    // The frame of the running animation for drawing the mesh: the fixed frame, else the frame
    // of the skeleton's time (frame c is baked at c steps, the last at the end of the run);
    // none when there is nothing to draw from.
    TMeshBufferObject* GetCurrentCachedFrame(TMeshDef* AMeshDef);
    // The frame number GetCurrentCachedFrame reads at normalised time ATime.
    std::int32_t FrameAt(float ATime) const;

    // The baker's steps.
    void ResetCaching() override;
    void ProcessAnimationRemote(float ATime, float ADeltaTime) override;

    void DoDuplicate(fmx::TObject* ASource, TZorvaneDuplicator* ADuplicator) override;

private:
    friend class TZorvaneAnimationManager;
    TPropertyKeyAnimation* CreateKeyAnimation(TAnimationStageDef* AStage, TCustomDef* AInterpolator,
                                              fmx::TFmxObject* AModel);

    TAnimationDef* FDef = nullptr;
    // The manager whose table holds the animation; it is told as the animation goes (Forget).
    // Reads none once the manager went (a program may free it while the animation stays, given
    // to another owner).
    fmx::TComponentRef<TZorvaneAnimationManager> FManager;
    // The animation's own (it owns it); reads none should it go first.
    fmx::TComponentRef<TSkeletonKeyAnimation> FSkeleton;
    double FDuration = 0;
    std::int32_t FFrameCount = 0;
    std::int32_t FFrameRate = 60;
    std::int32_t FFixedCacheFrame = -1;
    bool FUseTransform = false;
    fmx::TMatrix3D FTransformMatrix = fmx::TMatrix3D::Identity;
};

// Animation id -> animation, in the order added; the table owns the animations.
using TZorvaneAnimations = fmx::TOrderedDictionary<std::string, TZorvaneAnimation*>;

class TZorvaneAnimationManager : public fmx::TComponent, public IDuplicatable {
    FMX_CLASS(TZorvaneAnimationManager, fmx::TComponent)
public:
    // AOwner must be a mesh or none (EInvalidCast otherwise); it is the manager's Mesh.
    explicit TZorvaneAnimationManager(fmx::TComponent* AOwner);
    void BeforeDestruction() override;

    fmx::TComponent* Mesh() const noexcept { return FMesh; }
    const TZorvaneAnimations& Animations() const noexcept { return FAnimations; }
    // Reading picks the first animation when none is current.
    TZorvaneAnimation* Current();
    // Stops the previous current animation when it differs.
    void SetCurrent(TZorvaneAnimation* AValue);
    std::string CurrentAnimationName() const;
    void SetCurrentAnimationName(const std::string& AValue) { PlayAnimation(AValue); }

    TZorvaneAnimation* GetAnimation(const std::string& AId) const;
    TZorvaneAnimation* GetAnimation(const TAnimationDef* ADef) const;
    // A free id registers the animation and answers none; a taken one registers nothing and
    // answers the animation registered there.
    TZorvaneAnimation* AddAnimation(const std::string& AId, TZorvaneAnimation* AAnimation);
    TZorvaneAnimation* GetFirstAnimation() const;
    TZorvaneAnimation* GetLastAnimation() const;
    TZorvaneAnimation* PlayAnimation(const std::string& AId);
    TZorvaneAnimation* PlayAnimation(TZorvaneAnimation* AAnim);
    TZorvaneAnimation* PlayNextAnimation();
    TZorvaneAnimation* PlayPreviousAnimation();
    // No current animation; every animation disposed of.
    virtual void Clear();

    // One step of the framework's animations by hand, unless the clock moved less than
    // AMinDeltaTime since the last forced step; "caret" animations take every twelfth.
    static bool ForceStep(double AMinDeltaTime);

    void DoDuplicate(fmx::TObject* ASource, TZorvaneDuplicator* ADuplicator) override {}

private:
    friend class TZorvaneAnimation;
    // The animation leaves the table (every key naming it) without being freed.
    void Forget(TZorvaneAnimation* AAnimation);
    TZorvaneAnimation* Restart(TZorvaneAnimation* AAnim);

    // The manager's owner when it was made; reads none once that mesh went (the manager may
    // have been given to another owner before).
    fmx::TComponentRef<fmx::TComponent> FMesh;
    // One of FAnimations; an animation that goes is forgotten (Forget), and reads none.
    fmx::TComponentRef<TZorvaneAnimation> FCurrent;
    TZorvaneAnimations FAnimations;
};

} // namespace zorvane
