/*
 * Plays key-framed and two-point property animations on 3D controls, and keeps the named
 * animations of a mesh in a table from which they are played. A definition is turned into key
 * animations, one per supported interpolator whose target is found, and a skeleton object steps
 * them together under one mesh update. In a step the normalised time picks two neighbouring keys,
 * a traits type blends their values, and the result goes out through a property found by its path.
 * Elements have to be added before keys are loaded, and a manager has to be set before an
 * animation starts. Property setters and event handlers run inside a step and may free the objects
 * involved, so the stepping code checks for survival before it goes on.
 */
#include "Zorvane.Animation.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "Fmx.Controls3D.h"
#include "Fmx.Exceptions.h"
#include "Fmx.Format.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.Log.h"
#include "Zorvane.DefTypes.Animations.h"
#include "Zorvane.DefTypes.Model.h"
#include "Zorvane.DefTypes.Utils.h"
#include "Zorvane.Joint.h"
#include "Zorvane.Loader.h"
#include "Zorvane.Mesh.h"
#include "Zorvane.Utils.Quaternions.h"

namespace zorvane {

using fmx::TComponent;
using fmx::TMatrix3D;
using fmx::TPoint3D;
using fmx::TQuaternion3D;
using fmx::TVector3D;

// --- Keys ---------------------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TPropertyKey, "Zorvane.Animation") {}
FMX_IMPLEMENT_CLASS(TPoint3DKey, "Zorvane.Animation") {}
FMX_IMPLEMENT_CLASS(TVector3DKey, "Zorvane.Animation") {}
FMX_IMPLEMENT_CLASS(TQuaternion3DKey, "Zorvane.Animation") {}
FMX_IMPLEMENT_CLASS(TTransformationKey, "Zorvane.Animation") {}
FMX_IMPLEMENT_CLASS(TCoordinateKey, "Zorvane.Animation") {}

// --- Value types ---------------------------------------------------------------------------------

struct TPoint3DKeyTraits {
    using TValue = TPoint3D;
    using TKeyClass = TPoint3DKey;
    using TDefClass = TPoint3DInterpolatorDef;
    // A dotted path is walked from the element: the object held in Position is fetched first, then
    // Point is looked up on that object.
    static constexpr const char* DefaultPath = "Position.Point";
    static constexpr const char* ClassName = "TPoint3DKeyAnimation";
    static constexpr fmx::TTypeKind Kind = fmx::TTypeKind::tkRecord;
    static TValue Blend(const TValue& a, const TValue& b, float f) { return a + (b - a) * f; }
};

// The vector is treated as the four components of a quaternion and blended along the arc, not
// component by component as points are. QuaternionSlerp takes the fraction first, then the two
// ends.
struct TVector3DKeyTraits {
    using TValue = TVector3D;
    using TKeyClass = TVector3DKey;
    using TDefClass = TVector3DInterpolatorDef;
    static constexpr const char* DefaultPath = "RotationAngle.Vector";
    static constexpr const char* ClassName = "TVector3DKeyAnimation";
    static constexpr fmx::TTypeKind Kind = fmx::TTypeKind::tkRecord;
    static TValue Blend(const TValue& a, const TValue& b, float f) { return QuaternionSlerp(f, a, b); }
};

struct TQuaternion3DKeyTraits {
    using TValue = TQuaternion3D;
    using TKeyClass = TQuaternion3DKey;
    using TDefClass = TQuaternion3DInterpolatorDef;
    static constexpr const char* DefaultPath = "Quaternion";
    static constexpr const char* ClassName = "TQuaternion3DKeyAnimation";
    static constexpr fmx::TTypeKind Kind = fmx::TTypeKind::tkRecord;
    // The keys themselves, normalised (a zero key is the identity), are blended: a trip through
    // a rotation matrix and back would come back as the inverse rotation.
    static TValue Blend(const TValue& a, const TValue& b, float f)
    {
        const TVector3D q1 = QuaternionNormalize(FromQuaternion(a));
        const TVector3D q2 = QuaternionNormalize(FromQuaternion(b));
        // Normalised once more after the blend, so that what is written is again a unit rotation.
        return ToQuaternion(QuaternionNormalize(QuaternionSlerp(f, q1, q2)));
    }
};

// Blends the sixteen entries one by one, with no split into translation, rotation and scale. An
// entry going from 2 to 6 is 3 at a fraction of 0.25.
struct TTransformationKeyTraits {
    using TValue = TMatrix3D;
    using TKeyClass = TTransformationKey;
    using TDefClass = TTransformationInterpolatorDef;
    static constexpr const char* DefaultPath = "TransformMatrix";
    static constexpr const char* ClassName = "TTransformationKeyAnimation";
    static constexpr fmx::TTypeKind Kind = fmx::TTypeKind::tkRecord;
    static TValue Blend(const TValue& a, const TValue& b, float f)
    {
        TMatrix3D result;
        for (int i = 0; i < 16; ++i)
            result.Data()[i] = a.Data()[i] + (b.Data()[i] - a.Data()[i]) * f;
        return result;
    }
};

struct TCoordinateKeyTraits {
    using TValue = TPoint3DArray;
    using TKeyClass = TCoordinateKey;
    using TDefClass = TMeshInterpolatorDef;
    static constexpr const char* DefaultPath = "Coordinates";
    static constexpr const char* ClassName = "TCoordinateKeyAnimation";
    static constexpr fmx::TTypeKind Kind = fmx::TTypeKind::tkDynArray;
    // Over the points both keys hold; beyond, the first key's points as they are.
    static TValue Blend(const TValue& a, const TValue& b, float f)
    {
        // Starting from a copy of the first key fixes the size of the result. With 5 points in the
        // first key and 3 in the second, points 0 to 2 are blended and points 3 and 4 stay as the
        // first key has them.
        TValue result = a;
        const std::size_t common = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < common; ++i)
            result[i] = a[i] + (b[i] - a[i]) * f;
        return result;
    }
};

namespace {

// Writes a value through a resolved property of the member's kind and type; false otherwise.
template <class T>
bool WriteProperty(const fmx::TPropInfo* AProp, fmx::TObject* AHolder, fmx::TTypeKind AKind, const T& AValue)
{
    // The kind is compared before the typed accessor is asked for, so a path that leads to a
    // property of another kind gives false instead of a write.
    if (AProp == nullptr || AHolder == nullptr || AProp->Kind() != AKind)
        return false;
    if (const auto* typed = AProp->template Typed<T>()) {
        typed->Set(AHolder, AValue);
        return true;
    }
    return false;
}

// The reading counterpart of WriteProperty, with the same checks. On false AValue is left
// untouched, so a caller must look at the result before using the value.
template <class T>
bool ReadProperty(const fmx::TPropInfo* AProp, const fmx::TObject* AHolder, fmx::TTypeKind AKind, T& AValue)
{
    if (AProp == nullptr || AHolder == nullptr || AProp->Kind() != AKind)
        return false;
    if (const auto* typed = AProp->template Typed<T>()) {
        AValue = typed->Get(AHolder);
        return true;
    }
    return false;
}

// Banker's rounding of a frame position that may be out of range or not a number.
std::int32_t RoundHalfEven(double AValue)
{
    // The clamp below would let a NaN through, and casting one to an integer is undefined, so NaN
    // and the infinities become frame 0 here.
    if (!std::isfinite(AValue))
        return 0;
    // Both bounds are exactly representable as doubles, which keeps the cast below within the
    // range of a 32-bit integer.
    AValue = std::clamp(AValue, -2147483648.0, 2147483647.0);
    // Under the default rounding mode nearbyint takes ties to the even neighbour: 1.5 and 2.5 both
    // give 2, and 3.5 gives 4.
    return static_cast<std::int32_t>(std::nearbyint(AValue));
}

} // namespace

// --- TPropertyKeyAnimation ----------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TPropertyKeyAnimation, "Zorvane.Animation")
{
    b.Property("Keys", &TPropertyKeyAnimation::Keys).Stored(false);
    b.Property("StartFromCurrent", &TPropertyKeyAnimation::StartFromCurrent,
               &TPropertyKeyAnimation::SetStartFromCurrent);
    b.Field("FStartFromCurrent", &TPropertyKeyAnimation::FStartFromCurrent);
}

// The key class handed to the collection decides what Keys()->Add() creates. The derived templates
// cast keys to their own class on the strength of it, unchecked in ProcessAnimation, so the two
// must match.
TPropertyKeyAnimation::TPropertyKeyAnimation(TComponent* AOwner, fmx::TClass AKeyClass)
    : fmx::TCustomPropertyAnimation(AOwner), FKeys(fmx::MakeObject<fmx::TKeys>(AKeyClass))
{
}

TPropertyKeyAnimation::TPropertyKeyAnimation(TComponent* AOwner)
    : TPropertyKeyAnimation(AOwner, TPropertyKey::StaticClass())
{
}

TPropertyKeyAnimation::~TPropertyKeyAnimation() = default;

// Adds the element or, if it is known already, only updates its flag. The link is made before the
// table entry, so that ElementFreed can clear what is held under the pointer; an element whose
// link is refused is not entered at all.
void TPropertyKeyAnimation::AddElement(TComponent* AElement, bool AValue)
{
    if (AElement == nullptr)
        return;
    // A component already being freed is not taken.
    if (!FElements.ContainsKey(AElement) && !FElementLinks.Include(AElement))
        return;
    FElements.AddOrSetValue(AElement, AValue);
}

// Goes through AddElement for each entry, so null elements are skipped and the others are linked
// like those added singly.
void TPropertyKeyAnimation::AddElements(const TAnimationElements* AElements)
{
    if (AElements == nullptr)
        return;
    for (const auto& [element, value] : *AElements)
        AddElement(element, value);
}

// Drops what this animation holds under the pointer of a component that is going: its entry, its
// resolved property and its value in each key.
void TPropertyKeyAnimation::ElementFreed(TComponent* AGone)
{
    FElements.Remove(AGone);
    FCPIBuffer.Remove(AGone);
    // A later component at the same address must not read this one's values.
    for (int i = 0; i < FKeys->Count(); ++i)
        if (auto* key = FKeys->ItemAs<TPropertyKey>(i))
            key->RemoveValue(AGone);
}

void TPropertyKeyAnimation::Stop()
{
    fmx::TCustomPropertyAnimation::Stop();
    ClearPropertyCache();
}

// Rewinds the clock to zero and runs FirstFrame again, which lets an animation that starts from
// the current value read that value anew. It writes no blended value itself; a step has to follow
// for that.
void TPropertyKeyAnimation::ResetCaching()
{
    ClearPropertyCache();
    SetDelayTime(0);
    SetTime(0);
    SetTickCount(0);
    FirstFrame();
}

// Finds the property that PropertyName() leads to from one element, and the object that holds it.
// "Position.Point" takes one turn of the loop: Position is a class property, so its object becomes
// the holder, and "Point" is left for the lookup after the loop. A success is cached per element;
// a failure is not, so it is searched for again on the next call.
TPropertyKeyAnimation::TPropertyInstanceBuffer* TPropertyKeyAnimation::ResolveElementProperty(TComponent* AElement)
{
    if (TPropertyInstanceBuffer* cached = FCPIBuffer.Find(AElement))
        return cached;
    fmx::TObject* holder = AElement;
    const fmx::TPropInfo* property = nullptr;
    std::string path = PropertyName();
    std::size_t dot;
    while ((dot = path.find('.')) != std::string::npos && holder != nullptr && property == nullptr) {
        const std::string segment = path.substr(0, dot);
        path.erase(0, dot + 1);
        const fmx::TPropInfo* info = fmx::GetPropInfo(holder, segment);
        if (info != nullptr && info->Kind() == fmx::TTypeKind::tkClass) {
            // This may be null when the class property holds no object. The loop condition then
            // ends the walk, and the check further down returns null.
            holder = info->GetValue(holder).AsObject();
            continue;
        }
        auto* object = dynamic_cast<fmx::TFmxObject*>(holder);
        if (object == nullptr)
            continue;
        // A segment that is not a class property is tried as the name of a child. The whole rest
        // of the path is then asked for as a single property of that child, and a hit ends the
        // search with the child as holder.
        for (fmx::TFmxObject* child : object->Children()) {
            if (!fmx::SameText(child->Name(), segment))
                continue;
            if (const fmx::TPropInfo* found = fmx::GetPropInfo(child, path)) {
                holder = child;
                property = found;
                break;
            }
        }
    }
    // Reached with the last segment only, for paths without a dot as well as for those walked to
    // their end. A property found on a child is not looked up again.
    if (property == nullptr && holder != nullptr && path.find('.') == std::string::npos)
        property = fmx::GetPropInfo(holder, path);
    if (property == nullptr || holder == nullptr)
        return nullptr;
    // The typed accessor is left unset here, because this method does not know the value type;
    // ProcessAnimation of the derived template fills it in on first use.
    FCPIBuffer.AddOrSetValue(AElement, {property, holder});
    return FCPIBuffer.Find(AElement);
}

// One step on the animation's own clock, moved on by ADeltaTime; the absolute time passed in is
// not used. The order matters: StepTime moves the clock, NormalizeTime derives the fraction that
// ProcessAnimation reads, and the two events come after the value is written.
void TPropertyKeyAnimation::ProcessCachingTick(float, float ADeltaTime)
{
    if (IsDestroying() || IsDesigning())
        return;
    // Told a 3D control by its metaclass: a dynamic_cast on every step of every key animation
    // cost more than the step.
    fmx::TFmxObject* parent = Parent();
    if (parent != nullptr && parent->ClassType()->InheritsFrom(fmx::TControl3D::StaticClass()) &&
        !static_cast<fmx::TControl3D*>(parent)->Visible())
        Stop();
    // The framework's time rules; the running state stays as it is, the finish event fires on
    // every step.
    // The property's setter and the handlers may free the animation, its mesh or its form.
    const fmx::TEventWatch watch(this);
    if (StepTime(ADeltaTime) == TStep::Waiting)
        return;
    NormalizeTime();
    ProcessAnimation();
    // Nothing of this object may be touched once the watch reports it gone, and that includes
    // calling DoProcess. The same question is asked again before DoFinish, since the process
    // handler can free it too.
    if (!watch.Survived())
        return;
    DoProcess();
    if (watch.Survived())
        DoFinish();
}

// Evaluates the animation at a clock given from outside, which is how the skeleton keeps its
// interpolators in step with itself. It raises neither the process nor the finish event, and does
// not look at whether the animation is enabled or running.
void TPropertyKeyAnimation::ProcessAt(int ATickCount, float ADelayTime, float ATime)
{
    SetTickCount(ATickCount);
    SetDelayTime(ADelayTime);
    SetTime(ATime);
    NormalizeTime();
    ProcessAnimation();
}

// The part of loading shared by the key kinds. It leaves the collection of keys empty, ready for
// the caller to fill.
void TPropertyKeyAnimation::BeginLoading(TCustomDef* ADef, const TCustomInterpolatorDef* AInterpolator)
{
    FDef = ADef;
    // A qualified name that is set already wins; the definition's id only fills a gap.
    if (FQualifiedName.empty())
        FQualifiedName = ADef->Id();
    SetName(MakeUniqueComponentName(this, ADef->Id()));
    // A negative duration plays the run backwards at its size.
    const float duration = AInterpolator->Duration();
    // A duration of -2 is stored as 2 with Inverse switched on. For a positive one Inverse is not
    // reset, so a value set earlier stays.
    SetDuration(std::fabs(duration));
    SetLoop(AInterpolator->Loop());
    // Kept disabled because the skeleton steps the interpolators; an enabled one would also run by
    // itself.
    SetEnabled(false);
    if (duration < 0)
        SetInverse(true);
    // Loading a second time replaces the keys; otherwise the old ones would be mixed with the new.
    if (FKeys->Count() > 0) {
        fmx::Log::d("<WARNING> Keys already filled in %s - clearing now", FQualifiedName);
        FKeys->Clear();
    }
}

// --- The members --------------------------------------------------------------------------------

template <class TTraits>
TKeyAnimationOf<TTraits>::TKeyAnimationOf(TComponent* AOwner)
    : TPropertyKeyAnimation(AOwner, TTraits::TKeyClass::StaticClass())
{
    // Only a starting value: CreateKeyAnimation replaces it when the interpolator definition names
    // a path of its own.
    SetPropertyName(TTraits::DefaultPath);
}

// Creates one key per key definition and gives that key the same value for each element. An
// element added afterwards has no values in these keys. A null definition is ignored, while one of
// another interpolator type throws before anything is changed.
template <class TTraits>
void TKeyAnimationOf<TTraits>::LoadFromInterpolatorDef(TCustomDef* ADef)
{
    if (ADef == nullptr)
        return;
    auto* def = dynamic_cast<typename TTraits::TDefClass*>(ADef);
    if (def == nullptr)
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    BeginLoading(ADef, def);
    // The keys hold a value per element present now and no default.
    for (const auto& keyDef : def->Keys()) {
        auto* key = dynamic_cast<typename TTraits::TKeyClass*>(Keys()->Add());
        key->SetKey(keyDef->Key());
        for (const auto& [element, flag] : Elements())
            key->SetValue(element, keyDef->Value());
    }
    SetEnabled(false);
}

// Multiplies the stored matrices by AMat on the right, in place, so repeated calls accumulate. The
// choice is made at compile time, and for the other value types a call throws.
template <class TTraits>
void TKeyAnimationOf<TTraits>::Transform(const TMatrix3D& AMat)
{
    if constexpr (std::is_same_v<TTraits, TTransformationKeyTraits>) {
        for (int i = 0; i < Keys()->Count(); ++i)
            Keys()->template ItemAs<typename TTraits::TKeyClass>(i)->ForEachValue(
                [&](TMatrix3D& AValue) { AValue = AValue * AMat; });
    } else {
        throw fmx::Exception(fmx::Format("%s.Transform not supported yet", TTraits::ClassName));
    }
}

// Blends the two keys around the normalised time and writes the result to each element or, without
// elements, to the animation's own property. With keys at 0.25 and 0.75, a time of 0.375 gives f =
// 0.125 / 0.5 = 0.25, a quarter of the way from the first key to the second.
template <class TTraits>
void TKeyAnimationOf<TTraits>::ProcessAnimation()
{
    const float t = NormalizedTime();
    fmx::TKey* found1 = nullptr;
    fmx::TKey* found2 = nullptr;
    // Two keys at the same position would make the divisor below zero, so such a pair writes
    // nothing in this step.
    if (!Keys()->FindKeys(t, found1, found2) || found1->Key() == found2->Key())
        return;
    auto* key1 = static_cast<typename TTraits::TKeyClass*>(found1);
    auto* key2 = static_cast<typename TTraits::TKeyClass*>(found2);
    SetTransitionTime(t);
    const float f = (t - key1->Key()) / (key2->Key() - key1->Key());
    // Once there are elements, the default values of the keys play no part. With neither elements
    // nor a parent the loop has nothing to visit, and the method ends without a write.
    if (!Elements().IsEmpty() || Parent() == nullptr) {
        using TTyped = fmx::TTypedAccessor<typename TTraits::TValue>;
        for (const auto& [element, flag] : Elements()) {
            TPropertyInstanceBuffer* resolved = ResolveElementProperty(element);
            if (resolved == nullptr)
                continue;
            // The typed setter is found once per element: finding it is a dynamic_cast.
            if (resolved->Typed == nullptr && resolved->RttiProp->Kind() == TTraits::Kind)
                resolved->Typed = resolved->RttiProp->template Typed<typename TTraits::TValue>();
            // The accessor stays null when the property's kind or type differs from the keys'
            // values. Such an element is passed over and the others are still written.
            if (const auto* typed = static_cast<const TTyped*>(resolved->Typed))
                typed->Set(resolved->Instance, TTraits::Blend(key1->GetValue(element), key2->GetValue(element), f));
        }
        // The elements have had their values; going on would also write the default values through
        // the animation's own property.
        return;
    }
    if (FindProperty())
        WriteProperty(FRttiProperty, FInstance, TTraits::Kind,
                      TTraits::Blend(key1->GetDefaultValue(), key2->GetDefaultValue(), f));
}

// When starting from the current value, replaces the first key's value for each element with what
// the element holds now, so the run leaves from there towards the second key. The other keys are
// unchanged, and an element whose property cannot be read keeps its loaded value.
template <class TTraits>
void TKeyAnimationOf<TTraits>::FirstFrame()
{
    if (!StartFromCurrent() || Keys()->Count() < 1 || !FindProperty())
        return;
    auto* first = Keys()->template ItemAs<typename TTraits::TKeyClass>(0);
    for (const auto& [element, flag] : Elements()) {
        std::string name = FRttiProperty->Name();
        // A skinned joint is read through a property of a different name from the one animated,
        // for the two rotation kinds only. For other elements and kinds the name of the resolved
        // property is used.
        if (const auto* joint = dynamic_cast<const TZorvaneJoint*>(element); joint != nullptr && joint->Skinned()) {
            if constexpr (std::is_same_v<TTraits, TVector3DKeyTraits>)
                name = "Rotation";
            else if constexpr (std::is_same_v<TTraits, TQuaternion3DKeyTraits>)
                name = "Quaternion";
        }
        typename TTraits::TValue value;
        if (ReadProperty(fmx::GetPropInfo(element, name), element, TTraits::Kind, value))
            first->SetValue(element, value);
    }
}

// Each animates the property its keys are made for unless told otherwise.
#define ZV_IMPLEMENT_KEY_ANIMATION(Name, Traits)                                                                       \
    FMX_IMPLEMENT_CLASS(Name, "Zorvane.Animation")                                                                     \
    {                                                                                                                  \
        b.Default("PropertyName", std::string(Traits::DefaultPath));                                                   \
    }                                                                                                                  \
    Name::Name(TComponent* AOwner) : TKeyAnimationOf<Traits>(AOwner) {}

// Each line registers a class and defines its constructor. The registered default and the name set
// by the base constructor both come from DefaultPath and so agree. A further key kind needs a line
// here and an explicit instantiation below, because the template bodies are visible in this source
// file only.
ZV_IMPLEMENT_KEY_ANIMATION(TPoint3DKeyAnimation, TPoint3DKeyTraits)
ZV_IMPLEMENT_KEY_ANIMATION(TVector3DKeyAnimation, TVector3DKeyTraits)
ZV_IMPLEMENT_KEY_ANIMATION(TQuaternion3DKeyAnimation, TQuaternion3DKeyTraits)
ZV_IMPLEMENT_KEY_ANIMATION(TTransformationKeyAnimation, TTransformationKeyTraits)
ZV_IMPLEMENT_KEY_ANIMATION(TCoordinateKeyAnimation, TCoordinateKeyTraits)

#undef ZV_IMPLEMENT_KEY_ANIMATION

template class TKeyAnimationOf<TPoint3DKeyTraits>;
template class TKeyAnimationOf<TVector3DKeyTraits>;
template class TKeyAnimationOf<TQuaternion3DKeyTraits>;
template class TKeyAnimationOf<TTransformationKeyTraits>;
template class TKeyAnimationOf<TCoordinateKeyTraits>;

// --- TPoint3DAnimation --------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TPoint3DAnimation, "Zorvane.Animation")
{
    b.Property("StartValue", &TPoint3DAnimation::StartValue).Owned();
    b.Property("StopValue", &TPoint3DAnimation::StopValue).Owned();
    b.Property("StartFromCurrent", &TPoint3DAnimation::StartFromCurrent, &TPoint3DAnimation::SetStartFromCurrent);
    // A duplicate's own points take the source's through their Assign.
    b.Field("FStartValue", &TPoint3DAnimation::FStartValue);
    b.Field("FStopValue", &TPoint3DAnimation::FStopValue);
    b.Field("FStartFromCurrent", &TPoint3DAnimation::FStartFromCurrent);
}

TPoint3DAnimation::TPoint3DAnimation(TComponent* AOwner)
    : fmx::TCustomPropertyAnimation(AOwner), FStartValue(fmx::MakeObject<fmx::TPosition3D>()),
      FStopValue(fmx::MakeObject<fmx::TPosition3D>())
{
    SetDuration(0.2f);
}

TPoint3DAnimation::~TPoint3DAnimation() = default;

// Copies coordinates into the target's own point objects and does not share the pointers, so the
// two animations can be changed or freed independently. The base part is run for a destination of
// another class too.
void TPoint3DAnimation::AssignTo(fmx::TPersistent* Dest)
{
    if (auto* target = dynamic_cast<TPoint3DAnimation*>(Dest)) {
        target->FStartValue->SetPoint(FStartValue->Point());
        target->FStopValue->SetPoint(FStopValue->Point());
        target->FStartFromCurrent = FStartFromCurrent;
    }
    fmx::TCustomPropertyAnimation::AssignTo(Dest);
}

// Overwrites StartValue with the property's present value. If the property is missing or is not a
// 3D point, the start point set before remains in use.
void TPoint3DAnimation::FirstFrame()
{
    TPoint3D value;
    if (FStartFromCurrent && FindProperty() && ReadProperty(FRttiProperty, FInstance, fmx::TTypeKind::tkRecord, value))
        FStartValue->SetPoint(value);
}

void TPoint3DAnimation::ProcessAnimation()
{
    if (!FindProperty())
        return;
    const TPoint3D start = FStartValue->Point();
    WriteProperty(FRttiProperty, FInstance, fmx::TTypeKind::tkRecord,
                  start + (FStopValue->Point() - start) * NormalizedTime());
}

// --- TSkeletonKeyAnimation ----------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TSkeletonKeyAnimation, "Zorvane.Animation")
{
    b.Property("AutoRepaint", &TSkeletonKeyAnimation::AutoRepaint, &TSkeletonKeyAnimation::SetAutoRepaint)
        .Default(true);
    b.Field("FAutoRepaint", &TSkeletonKeyAnimation::FAutoRepaint);
    // A skeleton's animation loops over two seconds of the mesh's vertices.
    b.Default("Loop", true);
    // The three defaults registered here repeat the values set in the constructor and have to be
    // changed together with them.
    b.Default("Duration", 2.0f);
    b.Default("PropertyName", std::string("Vertices"));
}

TSkeletonKeyAnimation::TSkeletonKeyAnimation(TComponent* AOwner) : TPropertyKeyAnimation(AOwner)
{
    SetLoop(true);
    SetDuration(2);
    SetPropertyName("Vertices");
}

// Ignores null and an interpolator that is listed already; a double entry would be stepped twice
// and have its duration scaled twice by SetSpeed.
void TSkeletonKeyAnimation::AddInterpolator(TPropertyKeyAnimation* AInter)
{
    if (AInter == nullptr || FInterpolators.Contains(AInter))
        return;
    FInterpolators.Add(AInter);
}

// Passes the skeleton's own clock to each interpolator inside one BeginUpdate and EndUpdate pair
// on the parent mesh. A parent that is not a mesh throws, but only when there are interpolators to
// step.
void TSkeletonKeyAnimation::ProcessAnimation()
{
    // Recorded even when there are no interpolators. TZorvaneAnimation reads this value to choose
    // the cached frame.
    SetTransitionTime(NormalizedTime());
    if (FInterpolators.empty())
        return;
    auto* mesh = dynamic_cast<TZorvaneMesh*>(Parent());
    if (mesh == nullptr)
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    // A property set may free an interpolator, this animation, the mesh or the form.
    const fmx::TEventWatch self(this);
    const fmx::TLifeWatch meshLife(mesh);
    mesh->BeginUpdate();
    {
        // Runs when the block is left, by an exception too, so the mesh is not left in its
        // updating state. The block closes before the repaint below, which therefore comes after
        // the update has ended.
        const fmx::TFinally endUpdate([&] {
            if (meshLife.Alive())
                mesh->EndUpdate();
        });
        const fmx::TWatchedList<TPropertyKeyAnimation> inters(FInterpolators.Items());
        // The clock is read once before the loop, so each interpolator gets the same moment even
        // if a setter changes this animation's time on the way.
        const int tickCount = TickCount();
        const float delayTime = DelayTime();
        const float time = Time();
        for (std::size_t i = 0; i < inters.Count() && self.Survived(); ++i)
            if (TPropertyKeyAnimation* inter = inters[i])
                inter->ProcessAt(tickCount, delayTime, time);
    }
    if (FAutoRepaint && self.Survived() && meshLife.Alive())
        mesh->Repaint();
}

// Unlike ProcessAnimation, this lets each interpolator move its own clock by ADeltaTime and raise
// its own events. The skeleton's clock is not moved here, and no repaint is asked for.
void TSkeletonKeyAnimation::ProcessAnimationRemote(float ATime, float ADeltaTime)
{
    SetTransitionTime(NormalizedTime());
    if (FInterpolators.empty())
        return;
    auto* mesh = dynamic_cast<TZorvaneMesh*>(Parent());
    if (mesh == nullptr)
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    // The interpolators' handlers may free one another, this animation, the mesh or the form.
    const fmx::TEventWatch self(this);
    const fmx::TLifeWatch meshLife(mesh);
    mesh->BeginUpdate();
    const fmx::TFinally endUpdate([&] {
        if (meshLife.Alive())
            mesh->EndUpdate();
    });
    const fmx::TWatchedList<TPropertyKeyAnimation> inters(FInterpolators.Items());
    for (std::size_t i = 0; i < inters.Count() && self.Survived(); ++i)
        if (TPropertyKeyAnimation* inter = inters[i])
            inter->ProcessCachingTick(ATime, ADeltaTime);
}

void TSkeletonKeyAnimation::Start()
{
    // The framework does not start an animation under a hidden control.
    if (auto* control = dynamic_cast<fmx::TControl3D*>(Parent()); control != nullptr && !control->Visible()) {
        fmx::Log::d("animation not started, because parent control not visible");
        return;
    }
    TPropertyKeyAnimation::Start();
}

// Returns the interpolators and then the skeleton itself to the start. The skeleton comes last and
// only if it has survived the handlers run by the others.
void TSkeletonKeyAnimation::Reset()
{
    // Each interpolator is put back on its first frame before the step there: a step of 0
    // alone would leave it where it stood.
    // The interpolators' steps run their handlers, which may free one another, this animation
    // or its form.
    const fmx::TEventWatch self(this);
    const fmx::TWatchedList<TPropertyKeyAnimation> inters(FInterpolators.Items());
    for (std::size_t i = 0; i < inters.Count() && self.Survived(); ++i)
        if (TPropertyKeyAnimation* inter = inters[i]) {
            inter->ResetCaching();
            inter->ProcessTick(0, 0);
        }
    if (self.Survived())
        ResetCaching();
}

// The factor multiplies the interpolators' durations: 2 turns 3 seconds into 6, and 0.5 turns them
// into 1.5. It applies to the duration as it stands, so calls compound, and the skeleton's own
// duration stays as it is.
void TSkeletonKeyAnimation::SetSpeed(float ASpeed)
{
    for (TPropertyKeyAnimation* inter : FInterpolators)
        inter->SetDuration(inter->Duration() * ASpeed);
}

void TSkeletonKeyAnimation::Transform(const TMatrix3D& AMat)
{
    // Of the key animations defined here only the matrix kind accepts this. Another kind throws,
    // which ends the loop with the interpolators before it already transformed.
    for (TPropertyKeyAnimation* inter : FInterpolators)
        inter->Transform(AMat);
}

// --- TZorvaneAnimation --------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvaneAnimation, "Zorvane.Animation")
{
    b.Property("UseTransform", &TZorvaneAnimation::UseTransform, &TZorvaneAnimation::SetUseTransform);
    b.Property("TransformMatrix", &TZorvaneAnimation::TransformMatrix, &TZorvaneAnimation::SetTransformMatrix)
        .Stored(false);
    b.Property("Manager", &TZorvaneAnimation::Manager, &TZorvaneAnimation::SetManager);
    b.Property("Source", &TZorvaneAnimation::Source, &TZorvaneAnimation::SetSource);
}

TZorvaneAnimation::TZorvaneAnimation(TComponent* AOwner) : fmx::TFmxObject(AOwner)
{
    // The skeleton is owned by this animation and marked as not stored, so it is created here each
    // time and not saved as a second copy.
    FSkeleton = fmx::Create<TSkeletonKeyAnimation>(this);
    FSkeleton->SetStored(false);
}

TZorvaneAnimation* TZorvaneAnimation::CreateEx(TZorvaneAnimationManager* AManager)
{
    auto* animation = fmx::Create<TZorvaneAnimation>(AManager);
    // A model's animations come from its definition, never from the form.
    animation->SetStored(false);
    // The manager is only referred to here: the animation joins its table under its id once it
    // has one (a table entry under the empty id would be played like any other).
    animation->FManager = AManager;
    return animation;
}

// Leaves the manager's table before destruction goes on, so that neither the table nor the current
// animation keeps a pointer to an object that is gone.
void TZorvaneAnimation::BeforeDestruction()
{
    if (FManager != nullptr)
        FManager->Forget(this);
    FManager = nullptr;
    fmx::TFmxObject::BeforeDestruction();
}

std::string TZorvaneAnimation::Id() const
{
    return FDef != nullptr ? FDef->Id() : std::string();
}

// Moves the animation from one manager's table to another's, with Source() as the key in both. The
// old entry is touched only if it really holds this animation, since another one may be registered
// under the same key.
void TZorvaneAnimation::SetManager(TZorvaneAnimationManager* AValue)
{
    const std::string key = Source();
    if (FManager != nullptr && FManager != AValue) {
        TZorvaneAnimation** entry = FManager->FAnimations.Find(key);
        if (entry != nullptr && *entry == this) {
            TZorvaneAnimation* kept = nullptr;
            // Extracted, not removed: removal would make the manager's notification free this very
            // object.
            FManager->FAnimations.ExtractPair(key, kept);
        }
        if (FManager->FCurrent == this)
            FManager->FCurrent = nullptr;
    }
    FManager = AValue;
    if (FManager != nullptr) {
        TZorvaneAnimation** entry = FManager->FAnimations.Find(key);
        if (entry == nullptr || *entry != this)
            FManager->FAnimations.AddOrSetValue(key, this);
    }
}

// Pins the cached frame. With 10 frames, 9 is kept and 10 falls back to 0. A negative number is
// stored as it is and makes FrameAt follow the time again.
void TZorvaneAnimation::SetFixedCacheFrame(std::int32_t AFrameNr)
{
    FFixedCacheFrame = AFrameNr >= FFrameCount ? 0 : AFrameNr;
}

// Picks the key animation class from the type of the interpolator definition, finds the target
// inside the model and connects the two. Matrix targets are looked up by definition, and a missing
// one is logged and skipped; the other kinds look up by name and throw when nothing is found. An
// unknown definition type gives null.
TPropertyKeyAnimation* TZorvaneAnimation::CreateKeyAnimation(TAnimationStageDef* AStage, TCustomDef* AInterpolator,
                                                             fmx::TFmxObject* AModel)
{
    auto* model = dynamic_cast<TZorvaneControl*>(AModel);
    TCustomDef* reference = AStage->Reference();
    // Has to run before either lookup, because both the lookups and their messages read the
    // reference's id.
    const auto requireReference = [&](const char* AKind) {
        if (reference == nullptr)
            throw fmx::Exception(fmx::Format("%s interpolator definition %s reference not set", AKind, AStage->Id()));
    };
    const auto findByName = [&](const char* AText) {
        auto* target = dynamic_cast<TZorvaneControl*>(model->FindControlByDeepSearch(reference->Id()));
        if (target == nullptr)
            throw fmx::Exception(fmx::Format(AText, reference->Id()));
        return target;
    };
    TZorvaneControl* target = nullptr;
    TPropertyKeyAnimation* inter = nullptr;
    if (dynamic_cast<TTransformationInterpolatorDef*>(AInterpolator) != nullptr) {
        requireReference("transformation");
        target = dynamic_cast<TZorvaneControl*>(model->FindControlByDefDeepSearch(reference));
        if (target == nullptr) {
            fmx::Log::d("%s interpolator - target %s not found", Name(), reference->Id());
            return nullptr;
        }
        inter = fmx::Create<TTransformationKeyAnimation>(this);
    } else if (dynamic_cast<TPoint3DInterpolatorDef*>(AInterpolator) != nullptr) {
        requireReference("point3d");
        target = findByName("position interpolator - target %s not found");
        inter = fmx::Create<TPoint3DKeyAnimation>(this);
    } else if (dynamic_cast<TVector3DInterpolatorDef*>(AInterpolator) != nullptr) {
        requireReference("vector3D");
        target = findByName("orientation interpolator - target %s not found");
        inter = fmx::Create<TVector3DKeyAnimation>(this);
    } else if (dynamic_cast<TQuaternion3DInterpolatorDef*>(AInterpolator) != nullptr) {
        requireReference("Quaternion3D");
        target = findByName("orientation interpolator - target %s not found");
        inter = fmx::Create<TQuaternion3DKeyAnimation>(this);
    } else if (dynamic_cast<TMeshInterpolatorDef*>(AInterpolator) != nullptr) {
        requireReference("mesh");
        target = findByName("vertex interpolator - target %s not found");
        inter = fmx::Create<TCoordinateKeyAnimation>(this);
    } else {
        return nullptr;
    }
    if (const auto* def = dynamic_cast<TCustomInterpolatorDef*>(AInterpolator); def != nullptr && !def->Path().empty())
        inter->SetPropertyName(def->Path());
    inter->SetParent(target);
    FSkeleton->AddInterpolator(inter);
    // Must come before the load, which gives the keys a value only for elements already present.
    inter->AddElement(target, true);
    inter->LoadFromInterpolatorDef(AInterpolator);
    return inter;
}

// Builds the interpolators from a definition and sets the length of the run. Without a parent only
// the definition and the name are taken over, so the animation has an id but nothing to play. The
// parent must be an animation host and also a mesh, the latter being what the skeleton needs for
// its steps.
void TZorvaneAnimation::LoadFromAnimationDef(TAnimationDef* ADef)
{
    if (ADef == nullptr)
        return;
    FDef = ADef;
    SetName(MakeUniqueComponentName(this, ADef->Id()));
    if (Parent() == nullptr)
        return;
    if (dynamic_cast<IZorvaneAnimationHost*>(Parent()) == nullptr || dynamic_cast<TZorvaneMesh*>(Parent()) == nullptr)
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    for (const auto& stage : ADef->Stages())
        for (const auto& interpolator : stage->Interpolators())
            CreateKeyAnimation(stage.get(), interpolator.get(), Parent());
    FDuration = ADef->GetDurationInSeconds();
    FFrameRate = 60;
    // The frames the definition bakes: the same count, widening of single durations left out.
    FFrameCount = ADef->ComputeFrameCount(FDuration);
    FSkeleton->SetParent(Parent());
    FSkeleton->SetDuration(static_cast<float>(FDuration));
}

// Starts the skeleton and then marks this animation as the manager's current one. It does not stop
// the one that was current before; PlayAnimation does that through SetCurrent first.
void TZorvaneAnimation::Start()
{
    if (FManager == nullptr)
        throw fmx::Exception("failed to start animation - missing animation manager reference");
    // The skeleton's first step runs its handlers, which may free it, this animation or the
    // model (its form with it): nothing of what went is touched then.
    const fmx::TLifeWatch self(this);
    if (FSkeleton != nullptr) {
        // Enabling starts it; one enabled already (a run that ended) is started again.
        const bool enabled = FSkeleton->Enabled();
        FSkeleton->SetEnabled(true);
        if (!self.Alive())
            return;
        // The state from before the enabling is used: a skeleton enabled just now has been started
        // by that, and only one that was enabled and had run out needs the explicit start.
        if (enabled && FSkeleton != nullptr && !FSkeleton->Running())
            FSkeleton->Start();
        if (!self.Alive())
            return;
    }
    FManager->FCurrent = this;
}

void TZorvaneAnimation::Stop()
{
    if (FSkeleton != nullptr) {
        // Disabled as well as stopped, so that the next Start finds it disabled and the enabling
        // there sets it going.
        FSkeleton->SetEnabled(false);
        FSkeleton->Stop();
    }
}

void TZorvaneAnimation::Reset()
{
    if (FSkeleton != nullptr)
        FSkeleton->Reset();
}

void TZorvaneAnimation::SetSpeed(float ASpeed)
{
    if (FSkeleton != nullptr)
        FSkeleton->SetSpeed(ASpeed);
}

void TZorvaneAnimation::ResetCaching()
{
    if (FSkeleton == nullptr)
        return;
    // Walks a copy of the list, so the loop does not depend on the skeleton's list staying
    // unchanged during the resets.
    for (TPropertyKeyAnimation* inter : std::vector<TPropertyKeyAnimation*>(FSkeleton->Interpolators()))
        inter->ResetCaching();
    FSkeleton->ResetCaching();
}

void TZorvaneAnimation::ProcessAnimationRemote(float ATime, float ADeltaTime)
{
    if (FSkeleton != nullptr)
        FSkeleton->ProcessAnimationRemote(ATime, ADeltaTime);
}

std::int32_t TZorvaneAnimation::FrameAt(float ATime) const
{
    if (FFixedCacheFrame >= 0)
        return FFixedCacheFrame;
    // Frame c is baked at c steps of duration / (count - 1): the end of the run is the last.
    return RoundHalfEven(static_cast<double>(std::max(FFrameCount - 1, 0)) * ATime);
}

// Gives null unless the animation is running and has both a definition and interpolators, so a
// caller has to be ready for no cached frame.
TMeshBufferObject* TZorvaneAnimation::GetCurrentCachedFrame(TMeshDef* AMeshDef)
{
    if (IsDestroying() || AMeshDef == nullptr || !IsRunning() || FDef == nullptr || FSkeleton == nullptr ||
        FSkeleton->Interpolators().empty())
        return nullptr;
    return FDef->GetNextCacheFrame(AMeshDef, FrameAt(FSkeleton->TransitionTime()));
}

// Registers the animation under the given name and loads its definition from a file beside the
// model's. It works once: with a definition present, the name is refused with a warning. A missing
// host or manager, or a name already in the table, ends it before anything is changed.
void TZorvaneAnimation::SetSource(const std::string& AValue)
{
    if (FDef != nullptr) {
        fmx::Log::d("<WARNING> Existing TZorvaneAnimation \"%s\" cannot be replaced with \"%s\"", Source(), AValue);
        return;
    }
    auto* host = dynamic_cast<IZorvaneAnimationHost*>(Parent());
    if (host == nullptr) {
        fmx::Log::d("<WARNING> Owner of TZorvaneAnimation \"%s\" not a TZorvaneModel", AValue);
        return;
    }
    TZorvaneAnimationManager* manager = host->AnimationManager();
    if (manager == nullptr) {
        fmx::Log::d("<WARNING> Missing AnimationManager in TZorvaneModel \"%s\"", AValue);
        return;
    }
    if (manager->GetAnimation(AValue) != nullptr) {
        fmx::Log::d("<WARNING> Animation \"%s\" already exists in TZorvaneModel", AValue);
        return;
    }
    if (FManager == nullptr)
        FManager = manager;
    TZorvaneAnimation** entry = FManager->FAnimations.Find(AValue);
    // The entry is made before the load and is not taken back if the load fails or the model has
    // no definition. The animation then stays in the table under this name with nothing to play.
    if (entry == nullptr || *entry != this)
        FManager->FAnimations.AddOrSetValue(AValue, this);
    auto* model = dynamic_cast<IZorvaneModelComponent*>(Parent());
    TModelDef* modelDef = model != nullptr ? model->Def() : nullptr;
    if (modelDef == nullptr) {
        fmx::Log::d("<WARNING> TZorvaneModel definition of animation \"%s\" not assigned", AValue);
        return;
    }
    // For a model file "models/hero.dat" and the value "walk.dat" the result is "models/walk.dat".
    // A model file name without a folder leaves the value as it is.
    const std::filesystem::path folder = std::filesystem::path(modelDef->Filename()).parent_path();
    std::string file = folder.empty() ? std::string() : folder.string() + "/";
    file += AValue;
    // The value comes from form data: it names a file beside the model's, never one elsewhere.
    const std::filesystem::path value(AValue);
    bool outside = value.is_absolute() || AValue.empty();
    for (const auto& part : value)
        outside = outside || part == "..";
    try {
        // Thrown inside the try block, so that a refused name ends in the same log line as a file
        // that fails to load.
        if (outside)
            throw fmx::Exception("path leaves the model's folder");
        std::unique_ptr<TAnimationDef> def = TZorvaneLoader::LoadUndefinedAnimationDefFromFile(model, file);
        // The model definition takes ownership of the loaded definition, and this animation works
        // with the pointer AddAnimation returns. A null result from the loader leaves the
        // animation without a definition.
        if (def != nullptr)
            LoadFromAnimationDef(modelDef->AddAnimation(std::move(def)));
    } catch (const std::exception&) {
        fmx::Log::d("<ERROR> failed to auto-load TZorvaneAnimation \"%s\" from \"%s\"", AValue, file);
    }
}

// Finishes a copy: its skeleton goes under the clone of the object that the source's skeleton
// hangs under, unless it has a parent already, and the copy joins its manager's table. Without a
// manager this throws.
void TZorvaneAnimation::DoDuplicate(fmx::TObject* ASource, TZorvaneDuplicator* ADuplicator)
{
    auto* source = dynamic_cast<TZorvaneAnimation*>(ASource);
    if (source != nullptr && FSkeleton != nullptr && FSkeleton->Parent() == nullptr && source->FSkeleton != nullptr &&
        source->FSkeleton->Parent() != nullptr && ADuplicator != nullptr)
        if (auto* parent = dynamic_cast<fmx::TFmxObject*>(ADuplicator->FindClone(source->FSkeleton->Parent())))
            FSkeleton->SetParent(parent);
    if (FManager == nullptr)
        throw fmx::Exception("failed to duplicate animation - missing animation manager reference");
    FManager->AddAnimation(Id(), this);
}

// --- TZorvaneAnimationManager -------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvaneAnimationManager, "Zorvane.Animation")
{
    b.Property("CurrentAnimationName", &TZorvaneAnimationManager::CurrentAnimationName,
               &TZorvaneAnimationManager::SetCurrentAnimationName);
}

// The owner may be null but otherwise has to be a mesh. The table owns its animations: an entry
// that is removed is freed by the notification set up here, while one that is extracted is let go
// alive.
TZorvaneAnimationManager::TZorvaneAnimationManager(TComponent* AOwner) : fmx::TComponent(AOwner)
{
    if (AOwner != nullptr && dynamic_cast<TZorvaneMesh*>(AOwner) == nullptr)
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    FMesh = AOwner;
    FAnimations.OnValueNotify = [](TZorvaneAnimation* const& AValue, fmx::TCollectionNotification AAction) {
        if (AAction == fmx::TCollectionNotification::cnRemoved && AValue != nullptr) {
            // Its own destruction must not come back to the table.
            AValue->FManager = nullptr;
            AValue->Free();
        }
    };
}

void TZorvaneAnimationManager::BeforeDestruction()
{
    Clear();
    fmx::TComponent::BeforeDestruction();
}

// Takes out each entry that holds the animation, whatever its key, since the key need not equal
// the id. Extraction is required because the caller is being destroyed already and must not be
// freed a second time.
void TZorvaneAnimationManager::Forget(TZorvaneAnimation* AAnimation)
{
    if (FCurrent == AAnimation)
        FCurrent = nullptr;
    for (const std::string& key : FAnimations.Keys()) {
        TZorvaneAnimation* value = nullptr;
        if (FAnimations.TryGetValue(key, value) && value == AAnimation)
            FAnimations.ExtractPair(key, value);
    }
}

// Not a plain getter: with nothing current it makes the first animation of the table current,
// without starting it. CurrentAnimationName reads the field directly and does not have this
// effect.
TZorvaneAnimation* TZorvaneAnimationManager::Current()
{
    if (FCurrent == nullptr)
        FCurrent = GetFirstAnimation();
    return FCurrent;
}

// Stops the animation that was current, unless it is the same one. The new one is not started;
// that is left to the caller.
void TZorvaneAnimationManager::SetCurrent(TZorvaneAnimation* AValue)
{
    if (FCurrent != nullptr && FCurrent != AValue)
        FCurrent->Stop();
    FCurrent = AValue;
}

std::string TZorvaneAnimationManager::CurrentAnimationName() const
{
    return FCurrent != nullptr ? FCurrent->Id() : std::string();
}

TZorvaneAnimation* TZorvaneAnimationManager::GetAnimation(const std::string& AId) const
{
    TZorvaneAnimation* result = nullptr;
    FAnimations.TryGetValue(AId, result);
    return result;
}

TZorvaneAnimation* TZorvaneAnimationManager::GetAnimation(const TAnimationDef* ADef) const
{
    return ADef != nullptr ? GetAnimation(ADef->Id()) : nullptr;
}

// The result tells of a conflict: null means the animation was added, and a pointer is the one
// that already holds the id, in which case the table is unchanged.
TZorvaneAnimation* TZorvaneAnimationManager::AddAnimation(const std::string& AId, TZorvaneAnimation* AAnimation)
{
    if (TZorvaneAnimation* existing = GetAnimation(AId))
        return existing;
    FAnimations.Add(AId, AAnimation);
    return nullptr;
}

TZorvaneAnimation* TZorvaneAnimationManager::GetFirstAnimation() const
{
    return FAnimations.IsEmpty() ? nullptr : FAnimations.At(0).second;
}

TZorvaneAnimation* TZorvaneAnimationManager::GetLastAnimation() const
{
    return FAnimations.IsEmpty() ? nullptr : FAnimations.At(FAnimations.Count() - 1).second;
}

// Leaves a running animation alone, so playing the current one again does not set it back.
// Otherwise Stop comes first to disable the skeleton, which lets Start enable it afresh. AAnim
// must not be null.
TZorvaneAnimation* TZorvaneAnimationManager::Restart(TZorvaneAnimation* AAnim)
{
    if (!AAnim->IsRunning()) {
        AAnim->Stop();
        AAnim->Start();
    }
    return AAnim;
}

// The current animation is compared by its definition's id, the others are found by their table
// key. An unknown id returns null and leaves the current animation as it is.
TZorvaneAnimation* TZorvaneAnimationManager::PlayAnimation(const std::string& AId)
{
    if (FCurrent != nullptr && FCurrent->Id() == AId)
        return Restart(FCurrent);
    TZorvaneAnimation* animation = GetAnimation(AId);
    if (animation == nullptr)
        return nullptr;
    SetCurrent(animation);
    animation->Start();
    return animation;
}

TZorvaneAnimation* TZorvaneAnimationManager::PlayAnimation(TZorvaneAnimation* AAnim)
{
    if (AAnim == nullptr)
        return nullptr;
    if (AAnim == FCurrent)
        return Restart(AAnim);
    SetCurrent(AAnim);
    AAnim->Start();
    return AAnim;
}

// Goes one further in table order and wraps round: with A, B and C, A follows C. A single
// animation follows itself, which does nothing while it is running. Null comes back for an empty
// table, or when the current animation is not in it.
TZorvaneAnimation* TZorvaneAnimationManager::PlayNextAnimation()
{
    if (FCurrent == nullptr)
        return PlayAnimation(GetFirstAnimation());
    for (std::size_t i = 0; i < FAnimations.Count(); ++i)
        if (FAnimations.At(i).second == FCurrent)
            return PlayAnimation(i + 1 < FAnimations.Count() ? FAnimations.At(i + 1).second : GetFirstAnimation());
    return nullptr;
}

// The mirror image of PlayNextAnimation: with A, B and C, C comes before A, and with nothing
// current the last one is played.
TZorvaneAnimation* TZorvaneAnimationManager::PlayPreviousAnimation()
{
    if (FCurrent == nullptr)
        return PlayAnimation(GetLastAnimation());
    for (std::size_t i = 0; i < FAnimations.Count(); ++i)
        if (FAnimations.At(i).second == FCurrent)
            return PlayAnimation(i > 0 ? FAnimations.At(i - 1).second : GetLastAnimation());
    return nullptr;
}

void TZorvaneAnimationManager::Clear()
{
    // Cleared first, because emptying the table frees the animations and the pointer would outlive
    // its object.
    FCurrent = nullptr;
    FAnimations.Clear();
}

// Steps the animator by hand, at most once per AMinDeltaTime, and tells whether it did. With a
// minimum of 0.02, a call 0.01 after the last step returns false and leaves the remembered time
// alone, so short waits add up.
bool TZorvaneAnimationManager::ForceStep(double AMinDeltaTime)
{
    // One value for the whole program, not one per manager, so a step forced through one manager
    // also holds back the others.
    static double last = 0;
    const double tick = fmx::TAnimator::Now();
    if (std::fabs(tick - last) < AMinDeltaTime)
        return false;
    fmx::TAnimator::StepOnce([](fmx::TAnimation* AAnimation) {
        if (!fmx::SameText(AAnimation->StyleName(), "caret"))
            return true;
        // The Tag of a caret animation serves as a call counter, so it is not free for other use.
        // The callback answers true when the count reaches a multiple of 12: going from 11 to 12
        // does, from 12 to 13 does not. Other animations get true each time.
        AAnimation->SetTag(AAnimation->Tag() + 1);
        return AAnimation->Tag() % 12 == 0;
    });
    last = tick;
    return true;
}

} // namespace zorvane
