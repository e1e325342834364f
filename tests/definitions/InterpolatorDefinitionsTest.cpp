/*
 * Tests keyed animation values: which pair of keys encloses a time and how their values blend, how
 * key times and duration are normalized, how keys are added in bulk, and how definitions pass
 * through JSON and back. Expected rotations come from the reference helpers in zvtest, and
 * matrices are compared within a tolerance because rotation arithmetic rounds. Lookups report
 * through a bool and three out parameters, so the helpers seed those with values a correct answer
 * would replace. Failing calls go through Raised, and the tests compare the message it returns, so
 * changing an error text breaks them.
 */
#include <gtest/gtest.h>

#include <numbers>
#include <string>
#include <vector>

#include "../utils/RotationReference.h"
#include "Raised.h"
#include "Zorvane.DefTypes.Interpolators.h"

using namespace zorvane;
using fmx::TMatrix3D;
using fmx::TPoint3D;
using fmx::TQuaternion3D;
using fmx::TVector3D;
using zvtest::Raised;
using TI = fmx::TInterpolationType;

namespace {

constexpr double Pi = std::numbers::pi;

// Returns the largest gap over the sixteen elements, so one bound in a test covers rotation, scale
// and translation together.
float MaxDifference(const TMatrix3D& a, const TMatrix3D& b)
{
    float d = 0;
    for (int i = 0; i < 16; ++i)
        d = std::max(d, std::fabs(a.Data()[i] - b.Data()[i]));
    return d;
}

// Multiplies all four components by length, so a length of 2 gives a key that stands for the same
// rotation once it is normalized.
TQuaternion3D Quaternion(std::array<double, 3> axis, double angle, float length = 1)
{
    const auto q = zvtest::AxisAngleQuaternion(axis, angle);
    return {TPoint3D(float(q[0]), float(q[1]), float(q[2])) * length, float(q[3]) * length};
}

// Looks up a time that must lie between two keys. The key reported is the time asked for, not the
// time of a stored key, and the interpolation is expected to be Linear even between Cubic keys, as
// at 0.75 in the points test. A failed expectation does not stop the test; the value is still
// returned.
template <typename T>
T ValueAt(const TInterpolatorDef<T>& def, float time)
{
    // Neither -1 nor Bounce is a valid answer here, so the checks below also prove that the lookup
    // wrote both.
    float key = -1;
    TI interpolation = TI::Bounce;
    T value{};
    EXPECT_TRUE(def.ComputeInterpolatedKey(time, key, interpolation, value)) << time;
    EXPECT_EQ(key, time);
    EXPECT_EQ(interpolation, TI::Linear);
    return value;
}

// Copies the times in stored order, so comparing the result checks the order and number of keys
// too.
std::vector<float> KeyTimes(const TPoint3DInterpolatorDef& def)
{
    std::vector<float> times;
    for (const auto& key : def.Keys())
        times.push_back(key->Key());
    return times;
}

} // namespace

TEST(InterpolatorDefinitionsTest, NewInterpolatorJSON)
{
    // Pins the defaults and the pair order. "Type" is written twice, first with the qualified
    // class name and then with the short one, so the writer must not merge repeated names.
    TPoint3DInterpolatorDef def(nullptr);
    EXPECT_EQ(WriteJSON(def.ToJSON().AsValue()),
              R"({"Type":"Zorvane.DefTypes.TPoint3DInterpolatorDef","Id":"","Type":"TPoint3DInterpolatorDef",)"
              R"("Stage":null,"Duration":1,"Loop":true,"Path":"","Keys":[]})");
}

TEST(InterpolatorDefinitionsTest, NormalizeKeyTimeValues)
{
    struct TRow {
        std::vector<float> Times;
        float Duration;
        std::vector<float> TimesAfter;
        float DurationAfter;
    };
    // Times are divided by the last one when it is clearly above 1: 0, 2, 4 become 0, 0.5, 1 and
    // the duration becomes 4. A last time of 1.0000005 or -1 leaves the times alone, yet the
    // duration still takes it. A single key gains a partner at 1; its duration of 3 stays, while 0
    // becomes 1. With no keys nothing changes.
    const TRow rows[] = {
        {{0, 2, 4}, 1, {0, 0.5f, 1}, 4}, {{0, 1.0000005f}, 1, {0, 1.0000005f}, 1.0000005f},
        {{0, -1}, 1, {0, -1}, -1},       {{0.25f}, 0, {0.25f, 1}, 1},
        {{0.25f}, 3, {0.25f, 1}, 3},     {{}, 2, {}, 2},
    };
    for (const TRow& row : rows) {
        TPoint3DInterpolatorDef def(nullptr);
        def.SetDuration(row.Duration);
        for (float time : row.Times)
            def.AddKey(time, {time, 0, 0}, TI::Cubic);
        def.NormalizeKeyTimeValues();
        EXPECT_EQ(KeyTimes(def), row.TimesAfter);
        EXPECT_EQ(def.Duration(), row.DurationAfter);
        // The partner added at time 1 repeats the value and interpolation of the single key, so
        // the animation holds still instead of having no pair to blend.
        if (row.Times.size() == 1) {
            EXPECT_EQ(def.Keys().back()->Value(), def.Keys().front()->Value());
            EXPECT_EQ(def.Keys().back()->Interpolation(), TI::Cubic);
        }
    }
}

TEST(InterpolatorDefinitionsTest, PointsBlendWithinTheFirstEnclosingPair)
{
    TPoint3DInterpolatorDef def(nullptr);
    float key = 7;
    TI interpolation = TI::Bounce;
    TPoint3D value(7, 7, 7);
    def.AddKey(0, {0, 0, 0}, TI::Linear);
    EXPECT_FALSE(def.ComputeInterpolatedKey(0, key, interpolation, value)); // one key is no pair
    def.AddKey(0.5f, {10, 0, 0}, TI::Cubic);
    def.AddKey(1, {10, 10, 0}, TI::Cubic);
    // 0.25 is half way from 0 to 0.5, so X is half of 10. At 0.5 the first two pairs both touch
    // the time and agree on its value. At 0.75 X stays 10 and Y is half way to 10.
    EXPECT_EQ(ValueAt(def, 0.25f), TPoint3D(5, 0, 0));
    EXPECT_EQ(ValueAt(def, 0.5f), TPoint3D(10, 0, 0));
    EXPECT_EQ(ValueAt(def, 0.75f), TPoint3D(10, 5, 0));
    // Outside the keys there is no clamping to the nearest one: the lookup answers false and
    // leaves the out parameters alone. They still hold their initial values because ValueAt works
    // on its own variables.
    for (float outside : {-0.1f, 1.1f}) {
        EXPECT_FALSE(def.ComputeInterpolatedKey(outside, key, interpolation, value));
        EXPECT_EQ(key, 7);
        EXPECT_EQ(interpolation, TI::Bounce);
        EXPECT_EQ(value, TPoint3D(7, 7, 7));
    }

    // Keys keep their order: two at one time answer the first; unsorted keys are not sorted.
    TPoint3DInterpolatorDef same(nullptr);
    // The first pair spans no time, so the blend must not divide by its length. The second runs
    // backwards from 0.5 to 0.2 and therefore does not enclose 0.3.
    same.AddKey(0.5f, {1, 0, 0}, TI::Linear);
    same.AddKey(0.5f, {2, 0, 0}, TI::Linear);
    same.AddKey(0.2f, {3, 0, 0}, TI::Linear);
    EXPECT_EQ(ValueAt(same, 0.5f), TPoint3D(1, 0, 0));
    EXPECT_FALSE(same.ComputeInterpolatedKey(0.3f, key, interpolation, value));
}

TEST(InterpolatorDefinitionsTest, RotationsReturnTheirKeysAtKeyTimes)
{
    // Quaternion keys, one of them not of unit length.
    const std::array<double, 3> tilted{1, 1, 0};
    const TQuaternion3D keys[] = {Quaternion({0, 0, 1}, 0), Quaternion({0, 0, 1}, 40 * Pi / 180, 2),
                                  Quaternion(tilted, 120 * Pi / 180)};
    // The same three rotations built as matrices by the reference helpers, independently of the
    // quaternion keys above.
    const zvtest::Mat3d rotations[] = {zvtest::RotZ(0), zvtest::RotZ(40 * Pi / 180),
                                       zvtest::ColumnRotation(tilted, 120 * Pi / 180)};
    TQuaternion3DInterpolatorDef quaternions(nullptr);
    for (int i = 0; i < 3; ++i)
        quaternions.AddKey(0.5f * float(i), keys[i], TI::Linear);
    for (int i = 0; i < 3; ++i) {
        // Normalizing takes out the length of the middle key, so the rotation is compared and not
        // the magnitude of the quaternion.
        const TMatrix3D rotation = ValueAt(quaternions, 0.5f * float(i)).Normalize().ToMatrix3D();
        EXPECT_LT(MaxDifference(rotation, zvtest::ToRowMatrix(rotations[i])), 1e-5f) << i;
    }

    // Matrix keys: scale, then rotation, then translation, with scales 1, 2 and (2, 1, 1).
    const TPoint3D scales[] = {{1, 1, 1}, {2, 2, 2}, {2, 1, 1}};
    const TPoint3D moves[] = {{0, 0, 0}, {1, 2, 3}, {-4, 0, 1}};
    TTransformationInterpolatorDef matrices(nullptr);
    std::vector<TMatrix3D> matrixKeys;
    for (int i = 0; i < 3; ++i) {
        // The left factor acts first on row vectors. Scaling before rotating keeps the rows
        // perpendicular even for (2, 1, 1), so a key can be split into scale, rotation and
        // translation and put together again; the reverse order would add shear.
        matrixKeys.push_back(TMatrix3D::CreateScaling(scales[i]) * zvtest::ToRowMatrix(rotations[i], moves[i]));
        matrices.AddKey(0.5f * float(i), matrixKeys.back(), TI::Linear);
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_LT(MaxDifference(ValueAt(matrices, 0.5f * float(i)), matrixKeys[i]), 1e-5f) << i;

    // Half way between 0 and 90 degrees about Z is 45 degrees, for both.
    TQuaternion3DInterpolatorDef quarter(nullptr);
    quarter.AddKey(0, Quaternion({0, 0, 1}, 0), TI::Linear);
    quarter.AddKey(1, Quaternion({0, 0, 1}, Pi / 2), TI::Linear);
    const TMatrix3D half = zvtest::ToRowMatrix(zvtest::RotZ(Pi / 4));
    EXPECT_LT(MaxDifference(ValueAt(quarter, 0.5f).Normalize().ToMatrix3D(), half), 1e-6f);
    TTransformationInterpolatorDef quarterMatrix(nullptr);
    quarterMatrix.AddKey(0, TMatrix3D::Identity, TI::Linear);
    // The translation blends apart from the rotation: X goes from 0 to 2, so half way it is 1
    // while the angle is 45 degrees.
    quarterMatrix.AddKey(1, zvtest::ToRowMatrix(zvtest::RotZ(Pi / 2), {2, 0, 0}), TI::Linear);
    EXPECT_LT(MaxDifference(ValueAt(quarterMatrix, 0.5f), zvtest::ToRowMatrix(zvtest::RotZ(Pi / 4), {1, 0, 0})), 1e-6f);
}

TEST(InterpolatorDefinitionsTest, VectorsBlendLinearlyWhereParallelWithoutFlippingSign)
{
    TVector3DInterpolatorDef def(nullptr);
    def.AddKey(0, {0, 0, 10, 0}, TI::Linear);
    def.AddKey(1, {0, 0, 20, 0}, TI::Linear);
    def.AddKey(2, {0, 0, -20, 0}, TI::Linear);
    // Parallel ends have an angle of zero between them, where a spherical blend would divide by
    // its sine; the linear blend gives 15.
    EXPECT_EQ(ValueAt(def, 0.5f), TVector3D(0, 0, 15, 0));
    // A quarter of the way from 20 to -20 is 10. Negating one end to take the shorter arc, as is
    // usual for quaternions, would keep the result at 20.
    EXPECT_EQ(ValueAt(def, 1.25f), TVector3D(0, 0, 10, 0));
}

TEST(InterpolatorDefinitionsTest, AddKeys)
{
    const std::vector<float> three{0, 0.5f, 1};
    const std::vector<TPoint3D> one{{1, 2, 3}};
    TPoint3DInterpolatorDef def(nullptr);
    // A lone value serves all three times, while a lone interpolation serves the first key and the
    // others fall back to Linear.
    def.AddKeys(three, one, std::vector<TI>{TI::Cubic});
    ASSERT_EQ(def.Keys().size(), 3u);
    EXPECT_EQ(def.Keys()[2]->Value(), TPoint3D(1, 2, 3));
    EXPECT_EQ(def.Keys()[0]->Interpolation(), TI::Cubic);
    EXPECT_EQ(def.Keys()[1]->Interpolation(), TI::Linear);
    // The times decide how many keys are added, so without times a spare value adds nothing.
    def.AddKeys({}, one, {});
    EXPECT_EQ(def.Keys().size(), 3u);
    EXPECT_EQ(Raised([&] {
                  def.AddKeys(std::vector<float>{0, 1}, {}, {});
              }),
              "failed to add multiple interpolator keys - array length differs");
    // Values beyond the number of times are ignored: the one time takes (4, 5, 6).
    def.AddKeys(std::vector<float>{2}, std::vector<TPoint3D>{{4, 5, 6}, {7, 8, 9}}, {});
    EXPECT_EQ(def.Keys().back()->Value(), TPoint3D(4, 5, 6));
}

TEST(InterpolatorDefinitionsTest, EveryTypeWritesWhatItReads)
{
    std::vector<std::unique_ptr<TCustomInterpolatorDef>> defs;
    // Generic because each definition type has its own value type. The settings differ from those
    // of a new definition, so a copy that skipped reading Id, Path or Duration would write
    // different text.
    auto add = [&](auto def, auto a, auto b) {
        def->SetId("i");
        def->SetPath("Position.Point");
        def->SetDuration(2.5f);
        def->SetLoop(false);
        def->AddKey(0, a, TI::Linear);
        def->AddKey(1, b, TI::Bounce);
        defs.push_back(std::move(def));
    };
    add(std::make_unique<TPoint3DInterpolatorDef>(nullptr), TPoint3D(1, 2, 3), TPoint3D(-1, 0.5f, 0));
    add(std::make_unique<TVector3DInterpolatorDef>(nullptr), TVector3D(1, 2, 3, 4), TVector3D(0, 0, 0, 1));
    add(std::make_unique<TQuaternion3DInterpolatorDef>(nullptr), Quaternion({0, 1, 0}, 1), TQuaternion3D::Identity());
    add(std::make_unique<TTransformationInterpolatorDef>(nullptr), TMatrix3D::CreateTranslation({1, 2, 3}),
        TMatrix3D::CreateScaling({2, 2, 2}));
    add(std::make_unique<TMeshInterpolatorDef>(nullptr), TPoint3DArray{{1, 2, 3}, {4, 5, 6}}, TPoint3DArray{});
    for (const auto& def : defs) {
        const std::string text = WriteJSON(def->ToJSON().AsValue());
        const TJSONObject object = TJSONObject::Parse(text);
        // The class is chosen from the text alone, as a reader of a saved document must do. The
        // null check has to be fatal because copy is dereferenced next.
        auto copy = CreateInterpolatorDef(TCustomDef::ReadJSONString(object.AsValue(), "Type", ""), nullptr);
        ASSERT_NE(copy, nullptr) << text;
        copy->FromJSON(nullptr, object.AsValue());
        // Comparing the written text covers keys, values and settings without needing a comparison
        // for each value type.
        EXPECT_EQ(WriteJSON(copy->ToJSON().AsValue()), text);
    }
    // The short class name is accepted, and names are matched by case.
    EXPECT_NE(CreateInterpolatorDef("TMeshInterpolatorDef", nullptr), nullptr);
    EXPECT_EQ(CreateInterpolatorDef("tmeshinterpolatordef", nullptr), nullptr);

    // Mesh keys are data only.
    auto& mesh = static_cast<TMeshInterpolatorDef&>(*defs.back());
    float key = 0;
    TI interpolation = TI::Linear;
    TPoint3DArray value;
    EXPECT_EQ(Raised([&] { mesh.ComputeInterpolatedKey(0.5f, key, interpolation, value); }),
              "TMeshInterpolatorDef.ComputeInterpolatedKey not implemented yet");
    TMeshInterpolatorDef empty(nullptr);
    // Raises with no keys as well, so the call never answers a plain false as the other types do.
    EXPECT_EQ(Raised([&] { empty.ComputeInterpolatedKey(0.5f, key, interpolation, value); }),
              "TMeshInterpolatorDef.ComputeInterpolatedKey not implemented yet");
}

TEST(InterpolatorDefinitionsTest, ReadingKeysAndTheirDefaults)
{
    TTransformationInterpolatorDef def(nullptr);
    // A number serves as a path through its text, and a duration that is not a number falls back
    // to 1. A missing "Loop" reads as false, although a new definition starts with true. The
    // interpolation 2.6 rounds to 3, which is Quartic, and 10 is the highest value accepted.
    def.FromJSON(nullptr, TJSONObject::Parse(R"({"Path":12,"Duration":"x","Keys":[
        {"Key":0.5,"Interpolation":2.6,"Value":"2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1"},
        {"Key":1,"Interpolation":10}]})")
                              .AsValue());
    EXPECT_EQ(def.Path(), "12");
    EXPECT_EQ(def.Duration(), 1);
    EXPECT_FALSE(def.Loop());
    ASSERT_EQ(def.Keys().size(), 2u);
    EXPECT_EQ(def.Keys()[0]->Interpolation(), TI::Quartic);
    EXPECT_EQ(def.Keys()[0]->Value(), TMatrix3D::CreateScaling({2, 2, 2}));
    EXPECT_EQ(def.Keys()[1]->Interpolation(), TI::Bounce);
    EXPECT_EQ(def.Keys()[1]->Value(), TMatrix3D()); // no "Value": the zero value

    struct TRow {
        const char* Json;
        const char* Message;
    };
    // A missing field is named in its own message, while one of the wrong kind mostly raises the
    // typecast error. "Path" differs: true counts as not found. Numbers in quotes are refused for
    // both "Key" and "Interpolation", and the interpolation range ends at 10.
    const TRow rows[] = {
        {R"({})", "failed to load interpolator path - property path value not found"},
        {R"({"Path":true})", "failed to load interpolator path - property path value not found"},
        {R"({"Path":"p","Keys":{}})", "Invalid class typecast"},
        {R"({"Path":"p","Keys":[5]})", "Invalid class typecast"},
        {R"({"Path":"p","Keys":[{"Interpolation":0}]})", "failed to load interpolator key - key value not found"},
        {R"({"Path":"p","Keys":[{"Key":"0","Interpolation":0}]})", "Invalid class typecast"},
        {R"({"Path":"p","Keys":[{"Key":0}]})", "failed to load interpolator key - key interpolation method not found"},
        {R"({"Path":"p","Keys":[{"Key":0,"Interpolation":"2"}]})", "Invalid class typecast"},
        {R"({"Path":"p","Keys":[{"Key":0,"Interpolation":11}]})",
         "failed to load interpolator key - interpolation method 11 out of range"},
        {R"({"Path":"p","Keys":[{"Key":0,"Interpolation":-1}]})",
         "failed to load interpolator key - interpolation method -1 out of range"},
    };
    for (const TRow& row : rows) {
        TPoint3DInterpolatorDef failing(nullptr);
        EXPECT_EQ(Raised([&] { failing.FromJSON(nullptr, TJSONObject::Parse(row.Json).AsValue()); }), row.Message)
            << row.Json;
    }
}
