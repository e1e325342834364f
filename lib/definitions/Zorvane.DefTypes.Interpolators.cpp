/*
 * Evaluates keyed property animation and moves it to and from JSON. Traits per value type supply
 * the text conversion and the blend, so a single template body does the key lists, the lookup and
 * the loading. ComputeInterpolatedKey asks FindKeys for the enclosing pair and hands both values
 * to the trait's Blend; the time passed in must be in the unit the keys use, which
 * NormalizeKeyTimeValues changes to fractions. Loading reads the shared fields first and then
 * appends the keys. CreateInterpolatorDef picks the concrete class by name from a fixed table.
 */
#include "Zorvane.DefTypes.Interpolators.h"

#include <cmath>

#include "Fmx.Format.h"
#include "Zorvane.DefTypes.Animations.h"
#include "Zorvane.DefTypes.Utils.h"
#include "Zorvane.Utils.Math.h"
#include "Zorvane.Utils.Quaternions.h"

namespace zorvane {

using fmx::TMatrix3D;
using fmx::TPoint3D;
using fmx::TQuaternion3D;
using fmx::TVector3D;

namespace {

// Per value type: its text form in model files and the blend between two keys (Blends false:
// the type has none).
template <typename T>
struct TValueTraits;

template <>
struct TValueTraits<TPoint3D> {
    static constexpr bool Blends = true;
    static std::string ToText(const TPoint3D& AValue) { return Point3DToString(AValue); }
    static TPoint3D FromText(std::string_view AText) { return StringToPoint3D(AText); }
    static TPoint3D Blend(const TPoint3D& a, const TPoint3D& b, float f) { return a + (b - a) * f; }
};

template <>
struct TValueTraits<TVector3D> {
    static constexpr bool Blends = true;
    static std::string ToText(const TVector3D& AValue) { return Vector3DToString(AValue); }
    static TVector3D FromText(std::string_view AText) { return StringToVector3D(AText); }
    // Rotation vectors need not be unit quaternions: nearly parallel or opposite values blend
    // linearly without a sign flip.
    static TVector3D Blend(const TVector3D& a, const TVector3D& b, float f) { return Vector3DSlerp(f, a, b); }
};

template <>
struct TValueTraits<TQuaternion3D> {
    static constexpr bool Blends = true;
    static std::string ToText(const TQuaternion3D& AValue) { return Quaternion3DToString(AValue); }
    static TQuaternion3D FromText(std::string_view AText) { return StringToQuaternion3D(AText); }
    // The keys themselves, normalised (the zero quaternion gives the identity). A detour
    // through a rotation matrix and QuaternionFromMatrix would give each key's inverse.
    static TQuaternion3D Blend(const TQuaternion3D& a, const TQuaternion3D& b, float f)
    {
        return ToQuaternion(
            QuaternionSlerp(f, QuaternionNormalize(FromQuaternion(a)), QuaternionNormalize(FromQuaternion(b))));
    }
};

template <>
struct TValueTraits<TMatrix3D> {
    static constexpr bool Blends = true;
    static std::string ToText(const TMatrix3D& AValue) { return Matrix3DToString(AValue); }
    static TMatrix3D FromText(std::string_view AText) { return StringToMatrix3D(AText); }
    static TMatrix3D Blend(const TMatrix3D& a, const TMatrix3D& b, float f)
    {
        // The matrices are taken apart because blending their elements directly distorts rotation:
        // halfway between the identity and a half turn, the elements of the turning plane average
        // to zero and the object collapses flat.
        const TPoint3D ta = MatrixGetTranslation(a);
        const TPoint3D t = ta + (MatrixGetTranslation(b) - ta) * f;
        const TPoint3D sa = MatrixGetScale(a);
        const TPoint3D s = sa + (MatrixGetScale(b) - sa) * f;
        // QuaternionFromMatrix reads a row-vector matrix as the conjugate rotation; the
        // transpose of the platform's matrix of that conjugate is the rotation itself.
        const TVector3D q = QuaternionSlerp(f, QuaternionFromMatrix(a), QuaternionFromMatrix(b));
        const TMatrix3D r = ToQuaternion(q).ToMatrix3D().Transpose();
        // With row vectors the leftmost factor acts first: scale, then rotation, then translation.
        // Any other order would let the rotation or the scale act on the blended position too.
        return (TMatrix3D::CreateScaling(s) * r) * TMatrix3D::CreateTranslation(t);
    }
};

template <>
struct TValueTraits<TPoint3DArray> {
    static std::string ToText(const TPoint3DArray& AValue) { return Point3DArrayToString(AValue); }
    static TPoint3DArray FromText(std::string_view AText) { return StringToPoint3DArray(AText); }
    static constexpr bool Blends = false;
    // Being noreturn lets ComputeInterpolatedKey end this type's branch without a return value.
    [[noreturn]] static void Unavailable()
    {
        throw fmx::Exception("TMeshInterpolatorDef.ComputeInterpolatedKey not implemented yet");
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// TCustomInterpolatorDef

TJSONObject TCustomInterpolatorDef::ToJSON() const
{
    TJSONObject object = TCustomDef::ToJSON();
    // A second "Type" after the qualified one from the base class. CreateInterpolatorDef accepts
    // both forms, so it does not matter which one a reader picks up.
    object.AddPair("Type", ClassName());
    if (FStage)
        object.AddPair("Stage", FStage->Id());
    else
        object.AddNull("Stage");
    object.AddPair("Duration", FDuration);
    object.AddPair("Loop", FLoop);
    object.AddPair("Path", FPath);
    return object;
}

void TCustomInterpolatorDef::FromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    FDuration = static_cast<float>(ReadJSONFloat(AValue, "Duration", 1));
    // An absent "Loop" switches looping off although a new interpolator starts with it on, so the
    // member's initial value does not survive loading.
    FLoop = ReadJSONBoolean(AValue, "Loop", false);
    // Tested before reading because ReadJSONString would replace a missing path with its default.
    // An empty string passes; a null or a number raises. Duration and loop have already been
    // overwritten by then.
    if (!AValue.Get("Path").IsStringValue())
        throw fmx::Exception("failed to load interpolator path - property path value not found");
    FPath = ReadJSONString(AValue, "Path", "");
}

// ---------------------------------------------------------------------------------------------
// TInterpolatorKeyDef

template <typename T>
void TInterpolatorKeyDef<T>::ToJSON(TJSONArrayRef AKeys) const
{
    TJSONObjectRef key = AKeys.AddObject();
    key.AddPair("Key", FKey);
    // The ordinal goes into the file, so the order of the TInterpolationType enumerators is part
    // of the format: reordering them would change the meaning of saved models.
    key.AddPair("Interpolation", static_cast<std::int32_t>(FInterpolation));
    key.AddPair("Value", TValueTraits<T>::ToText(FValue));
}

template <typename T>
void TInterpolatorKeyDef<T>::FromJSON(TJSONValue AValue)
{
    const TJSONValue key = AValue.Get("Key");
    if (!key)
        throw fmx::Exception("failed to load interpolator key - key value not found");
    FKey = static_cast<float>(key.AsDouble());
    const TJSONValue interpolation = AValue.Get("Interpolation");
    if (!interpolation)
        throw fmx::Exception("failed to load interpolator key - key interpolation method not found");
    if (!interpolation.IsNumber())
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    // The range is checked on the integer, before the cast, so that no value outside the
    // enumeration ever reaches FInterpolation.
    const std::int32_t ordinal = TCustomDef::JSONNumberToInteger(interpolation);
    if (ordinal < 0 || ordinal >= fmx::InterpolationTypeCount)
        throw fmx::Exception(
            fmx::Format("failed to load interpolator key - interpolation method %d out of range", ordinal));
    FInterpolation = static_cast<TInterpolationType>(ordinal);
    const TJSONValue value = AValue.Get("Value");
    FValue = value ? TValueTraits<T>::FromText(value.Text()) : T{};
}

// ---------------------------------------------------------------------------------------------
// TInterpolatorDef

template <typename T>
auto TInterpolatorDef<T>::AddKey(float AKey, const T& AValue, TInterpolationType AInterpolation) -> TKey*
{
    // Each key has its own heap object, so the pointer returned here stays valid when later
    // additions make the vector reallocate.
    FKeys.push_back(std::make_unique<TKey>(AKey, AValue, AInterpolation));
    return FKeys.back().get();
}

template <typename T>
auto TInterpolatorDef<T>::AddEmptyKey() -> TKey*
{
    FKeys.push_back(std::make_unique<TKey>());
    return FKeys.back().get();
}

template <typename T>
void TInterpolatorDef<T>::AddKeys(std::span<const float> AKeyTimes, std::span<const T> AKeyValues,
                                  std::span<const TInterpolationType> AIntVals)
{
    // Raises before the first key is added, and guarantees that value points at something when the
    // loop dereferences it.
    if (AKeyValues.empty() && !AKeyTimes.empty())
        throw fmx::Exception("failed to add multiple interpolator keys - array length differs");
    const T* value = nullptr;
    for (std::size_t i = 0; i < AKeyTimes.size(); ++i) {
        // value stays on the last entry once the values run out: times 0, 1, 2 with values A, B
        // give the keys A, B, B. Values beyond the last time are ignored.
        if (i < AKeyValues.size())
            value = &AKeyValues[i];
        AddKey(AKeyTimes[i], *value, i < AIntVals.size() ? AIntVals[i] : TInterpolationType::Linear);
    }
}

// Keys at 0, 2 and 4 seconds end up at 0, 0.5 and 1 with a duration of 4. Call it once per set of
// keys: a second call would find the last key at 1 and overwrite the duration of 4 with 1.
template <typename T>
void TInterpolatorDef<T>::NormalizeKeyTimeValues()
{
    if (FKeys.empty())
        return;
    if (FKeys.size() == 1) {
        // The reference remains good while AddKey grows the list, since reallocation moves the
        // owning pointers and not the keys. The first key keeps its time; the copy at 1 gives
        // FindKeys a pair, between which the value is constant.
        const TKey& only = *FKeys.front();
        AddKey(1.0f, only.Value(), only.Interpolation());
        if (Duration() <= 0)
            SetDuration(1);
        return;
    }
    // The last key in insertion order is taken, not the largest time, so the keys must have been
    // added in ascending order for the fractions to stay within 0 to 1.
    SetDuration(FKeys.back()->Key());
    const double duration = Duration();
    if (duration <= 0 || std::fabs(duration - 1.0) <= 1e-6)
        return;
    for (const auto& key : FKeys)
        key->SetKey(static_cast<float>(key->Key() / duration));
}

template <typename T>
bool TInterpolatorDef<T>::FindKeys(float ADelta, const TKey*& AKeyStart, const TKey*& AKeyStop) const
{
    AKeyStart = nullptr;
    AKeyStop = nullptr;
    // Written as i + 1 < size because size - 1 would wrap around for an empty list. Both ends are
    // inclusive, so a time on a shared key picks the earlier pair: with keys at 0, 1, 2 a time of
    // 1 returns the keys at 0 and 1.
    for (std::size_t i = 0; i + 1 < FKeys.size(); ++i)
        if (FKeys[i]->Key() <= ADelta && ADelta <= FKeys[i + 1]->Key()) {
            AKeyStart = FKeys[i].get();
            AKeyStop = FKeys[i + 1].get();
            return true;
        }
    return false;
}

template <typename T>
bool TInterpolatorDef<T>::ComputeInterpolatedKey(float ADelta, float& AKey, TInterpolationType& AInterpolation,
                                                 T& AValue) const
{
    // Must be if constexpr: the traits of a type that does not blend have no Blend, and a plain if
    // would still compile the other branch.
    if constexpr (!TValueTraits<T>::Blends) {
        TValueTraits<T>::Unavailable();
    } else {
        const TKey* start = nullptr;
        const TKey* stop = nullptr;
        if (!FindKeys(ADelta, start, stop))
            return false;
        const float span = stop->Key() - start->Key();
        // Keys at 0.5 and 1 with ADelta 0.75 give f = 0.25 / 0.5 = 0.5. Two keys at the same time
        // would divide by zero, so f = 0 takes the earlier one's value.
        const float f = span == 0 ? 0.0f : (ADelta - start->Key()) / span;
        AValue = TValueTraits<T>::Blend(start->Value(), stop->Value(), f);
        AKey = ADelta;
        // Linear is reported whichever types the two keys carry; the blend does not consult them.
        AInterpolation = TInterpolationType::Linear;
        return true;
    }
}

template <typename T>
std::int64_t TInterpolatorDef<T>::GetSize() const
{
    std::int64_t size = TCustomDef::GetSize() + static_cast<std::int64_t>(sizeof(TKeyList));
    for (const auto& key : FKeys)
        size += key->GetSize();
    return size;
}

template <typename T>
TJSONObject TInterpolatorDef<T>::ToJSON() const
{
    TJSONObject object = TCustomInterpolatorDef::ToJSON();
    TJSONArrayRef keys = object.AddArray("Keys", static_cast<std::uint32_t>(FKeys.size()));
    for (const auto& key : FKeys)
        key->ToJSON(keys);
    return object;
}

template <typename T>
void TInterpolatorDef<T>::FromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    TCustomInterpolatorDef::FromJSON(AModel, AValue);
    const TJSONValue keys = AValue.Get("Keys");
    if (!keys)
        return;
    for (const TJSONNode& node : keys.AsArray().Elements()) {
        const TJSONValue element = TJSONValue(&node).AsObject();
        AddEmptyKey()->FromJSON(element);
    }
}

// The member definitions live in this file and the header declares these instantiations extern, so
// a further value type needs its traits, a line here and the matching extern line, or its users
// will not link.
template class TInterpolatorDef<TPoint3D>;
template class TInterpolatorDef<TVector3D>;
template class TInterpolatorDef<TQuaternion3D>;
template class TInterpolatorDef<TMatrix3D>;
template class TInterpolatorDef<TPoint3DArray>;

// ---------------------------------------------------------------------------------------------
// Classes by name

namespace {

// Gives every class the same function signature, returning the base pointer, so that the table can
// hold plain function pointers.
template <typename T>
std::unique_ptr<TCustomInterpolatorDef> MakeInterpolator(TAnimationStageDef* AStage)
{
    return std::make_unique<T>(AStage);
}

struct TInterpolatorClass {
    std::string_view Name;
    std::unique_ptr<TCustomInterpolatorDef> (*Create)(TAnimationStageDef* AStage);
};

// A class missing from this table cannot be created by name, and a renamed class needs its entry
// changed with it, as the names are matched as text.
constexpr TInterpolatorClass InterpolatorClasses[] = {
    {"TTransformationInterpolatorDef", &MakeInterpolator<TTransformationInterpolatorDef>},
    {"TPoint3DInterpolatorDef", &MakeInterpolator<TPoint3DInterpolatorDef>},
    {"TVector3DInterpolatorDef", &MakeInterpolator<TVector3DInterpolatorDef>},
    {"TQuaternion3DInterpolatorDef", &MakeInterpolator<TQuaternion3DInterpolatorDef>},
    {"TMeshInterpolatorDef", &MakeInterpolator<TMeshInterpolatorDef>},
};

} // namespace

std::unique_ptr<TCustomInterpolatorDef> CreateInterpolatorDef(std::string_view AType, TAnimationStageDef* AStage)
{
    std::string_view name = AType;
    const std::string prefix = std::string(DefTypesUnitName) + '.';
    // Both "TMeshInterpolatorDef" and its form with the unit name in front arrive at the same
    // entry; the prefix is removed once and only from the start.
    if (name.starts_with(prefix))
        name.remove_prefix(prefix.size());
    for (const TInterpolatorClass& entry : InterpolatorClasses)
        if (entry.Name == name)
            return entry.Create(AStage);
    return nullptr;
}

} // namespace zorvane
