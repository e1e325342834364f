#pragma once
// Interpolator definitions: how one animated property of a node changes over time. A property
// path ("Position.Point", "Quaternion", ...), a duration, a loop flag and keys (time,
// interpolation, value) in the order they were added; keys are never sorted.
//
// One template serves the five value types; what differs per type (the value's text and how two
// values blend) lives in its traits:
//
//   value type        class                              blend at f in [0, 1]
//   TPoint3D          TPoint3DInterpolatorDef            linear
//   TVector3D         TVector3DInterpolatorDef           Vector3DSlerp over the four components
//   TQuaternion3D     TQuaternion3DInterpolatorDef       QuaternionSlerp of the normalised keys
//   TMatrix3D         TTransformationInterpolatorDef     translation and scale linear, rotation
//                                                        by slerp, recomposed scale x rotation x
//                                                        translation
//   array of points   TMeshInterpolatorDef               not available (raises)

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Fmx.Interpolation.h"
#include "Zorvane.DefTypes.h"

namespace zorvane {

class TAnimationStageDef;

using fmx::TInterpolationType;
using TAnimationKeyInterpolationDynArray = std::vector<TInterpolationType>;
using TPoint3DArray = std::vector<fmx::TPoint3D>;

// The part of an interpolator that does not depend on its value type.
class TCustomInterpolatorDef : public TCustomDef {
public:
    TAnimationStageDef* Stage() const noexcept { return FStage; }
    // Seconds; 1 for a new interpolator.
    float Duration() const noexcept { return FDuration; }
    void SetDuration(float AValue) noexcept { FDuration = AValue; }
    bool Loop() const noexcept { return FLoop; }
    void SetLoop(bool AValue) noexcept { FLoop = AValue; }
    const std::string& Path() const noexcept { return FPath; }
    void SetPath(std::string_view AValue) { FPath = AValue; }

    // "Type" (qualified), "Id", "Type" (bare), "Stage" (id or null), "Duration", "Loop",
    // "Path" and, by the typed class, "Keys".
    TJSONObject ToJSON() const override;
    // "Duration" (1 when absent), "Loop" (false when absent), "Path" (required); keys read are
    // appended to those present. Neither "Stage" nor the second "Type" is read.
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;

protected:
    explicit TCustomInterpolatorDef(TAnimationStageDef* AStage) : FStage(AStage) {}

private:
    TAnimationStageDef* FStage;
    float FDuration = 1;
    bool FLoop = true;
    std::string FPath;
};

template <typename T>
class TInterpolatorKeyDef {
public:
    // Time 0, Linear, the zero value.
    TInterpolatorKeyDef() = default;
    TInterpolatorKeyDef(float AKey, const T& AValue, TInterpolationType AInterpolation)
        : FKey(AKey), FInterpolation(AInterpolation), FValue(AValue)
    {
    }

    float Key() const noexcept { return FKey; }
    void SetKey(float AValue) noexcept { FKey = AValue; }
    TInterpolationType Interpolation() const noexcept { return FInterpolation; }
    void SetInterpolation(TInterpolationType AValue) noexcept { FInterpolation = AValue; }
    const T& Value() const noexcept { return FValue; }
    void SetValue(const T& AValue) { FValue = AValue; }

    std::int64_t GetSize() const noexcept { return static_cast<std::int64_t>(sizeof(*this)); }
    // {"Key", "Interpolation" (ordinal), "Value" (text)}.
    void ToJSON(TJSONArrayRef AKeys) const;
    // "Key" and "Interpolation" must be numbers (an ordinal outside the type raises); a key
    // without "Value" keeps the zero value.
    void FromJSON(TJSONValue AValue);

private:
    float FKey = 0;
    TInterpolationType FInterpolation = TInterpolationType::Linear;
    T FValue{};
};

template <typename T>
class TInterpolatorDef : public TCustomInterpolatorDef {
public:
    using TKey = TInterpolatorKeyDef<T>;
    using TKeyList = std::vector<std::unique_ptr<TKey>>;

    const TKeyList& Keys() const noexcept { return FKeys; }

    TKey* AddKey(float AKey, const T& AValue, TInterpolationType AInterpolation);
    TKey* AddEmptyKey();
    // A key per time: the interpolation at the same index (Linear beyond the array), the value
    // at the same index (the last one beyond the array). No values for some times raises.
    void AddKeys(std::span<const float> AKeyTimes, std::span<const T> AKeyValues,
                 std::span<const TInterpolationType> AIntVals);
    // Key times become fractions of the duration, which becomes the last key's time (skipped
    // when that is 0 or less, or 1 within 1e-6); a single key gets a second one at time 1.
    void NormalizeKeyTimeValues();
    // The first consecutive pair (in insertion order) whose times enclose ADelta.
    bool FindKeys(float ADelta, const TKey*& AKeyStart, const TKey*& AKeyStop) const;
    // The value at ADelta between the enclosing keys, reported as time ADelta with Linear
    // interpolation; false (outputs untouched) when no pair encloses it. Never clamps or wraps.
    bool ComputeInterpolatedKey(float ADelta, float& AKey, TInterpolationType& AInterpolation, T& AValue) const;

    std::int64_t GetSize() const override;
    TJSONObject ToJSON() const override;
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;

protected:
    using TCustomInterpolatorDef::TCustomInterpolatorDef;

private:
    TKeyList FKeys;
};

extern template class TInterpolatorDef<fmx::TPoint3D>;
extern template class TInterpolatorDef<fmx::TVector3D>;
extern template class TInterpolatorDef<fmx::TQuaternion3D>;
extern template class TInterpolatorDef<fmx::TMatrix3D>;
extern template class TInterpolatorDef<TPoint3DArray>;

#define ZV_INTERPOLATOR_CLASS(Name, Type)                                                                              \
    class Name : public TInterpolatorDef<Type> {                                                                       \
        ZV_DEFINITION_CLASS(Name)                                                                                      \
                                                                                                                       \
    public:                                                                                                            \
        explicit Name(TAnimationStageDef* AStage) : TInterpolatorDef<Type>(AStage) {}                                  \
    };

ZV_INTERPOLATOR_CLASS(TPoint3DInterpolatorDef, fmx::TPoint3D)
ZV_INTERPOLATOR_CLASS(TVector3DInterpolatorDef, fmx::TVector3D)
ZV_INTERPOLATOR_CLASS(TQuaternion3DInterpolatorDef, fmx::TQuaternion3D)
ZV_INTERPOLATOR_CLASS(TTransformationInterpolatorDef, fmx::TMatrix3D)
ZV_INTERPOLATOR_CLASS(TMeshInterpolatorDef, TPoint3DArray)

#undef ZV_INTERPOLATOR_CLASS

// An interpolator of the class a "Type" names ("Zorvane.DefTypes." may lead); none for any other
// name. Names compare case-sensitively.
std::unique_ptr<TCustomInterpolatorDef> CreateInterpolatorDef(std::string_view AType, TAnimationStageDef* AStage);

} // namespace zorvane
