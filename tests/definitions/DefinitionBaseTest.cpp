/*
 * Fixes the JSON text that definitions and their typed values are written as, and what reading
 * does with input that is missing, of another kind or malformed. Single values go through
 * TCustomDef's static converters by way of Written and ReadBack, which wrap them in an object or
 * an array. Two parameterised suites run these helpers over tables, one of values with their text
 * and one of records that must raise. The last test takes typed values through a TProperties list.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "Zorvane.DefTypes.Transform.h"

using namespace zorvane;
using fmx::TValue;

namespace {

TJSONObject Parse(std::string_view text)
{
    return TJSONObject::Parse(text);
}

// The JSON text a typed value is written as (inside an object under "V").
std::string Written(const TValue& value)
{
    TJSONObject object;
    TCustomDef::RttiValueToJSON(value, object, "V");
    return WriteJSON(object.AsValue().Get("V"));
}

// The brackets turn a lone value into a document of one element. The tree is kept in a local so
// that it is still there while its item is converted.
TValue ReadBack(const std::string& text)
{
    TJSONTree tree = ParseJSON("[" + text + "]");
    return TCustomDef::JSONToRttiValue(tree.Root().Item(0));
}

} // namespace

TEST(DefinitionBaseTest, ObjectBeginsWithTypeAndIdAndReadsTheFirstId)
{
    TTransformDef def(nullptr);
    const std::string text = WriteJSON(def.ToJSON().AsValue());
    // rfind from position 0 can match at the start and nowhere else, so this tests the prefix and
    // leaves the rest of the text open.
    EXPECT_EQ(text.rfind(R"({"Type":"Zorvane.DefTypes.TTransformDef","Id":"",)", 0), 0u) << text;

    def.FromJSON(nullptr, Parse(R"({"Id":"first","Id":"second"})").AsValue());
    EXPECT_EQ(def.Id(), "first");
    def.FromJSON(nullptr, Parse(R"({"Other":1})").AsValue());
    EXPECT_EQ(def.Id(), "first"); // a missing key keeps the value

    // The size estimate grows by two bytes per UTF-16 unit of the id.
    const std::int64_t size = def.GetSize();
    // The added letter takes two bytes in UTF-8 but is one UTF-16 unit, so the size grows by 2 and
    // not by 4.
    def.SetId("first\xC3\xA9");
    EXPECT_EQ(def.GetSize() - size, 2);

    try {
        // The base method raises, and the message names the class of the object it was called on,
        // here TTransformDef.
        def.GetAssetsPackage();
        FAIL();
    } catch (const fmx::Exception& e) {
        EXPECT_EQ(e.Message(), "TODO: override TCustomDef.GetAssetsPackage() in TTransformDef");
    }
}

TEST(DefinitionBaseTest, ReadersGiveTheDefaultForMissingKeysAndOtherKinds)
{
    const TJSONObject object = Parse(R"({"half":2.5,"half2":3.5,"neg":-2.5,"text7":"7","twelve":12,)"
                                     R"("quoted":"a \"b\" \/ c","null":null,"textTrue":"true","yes":true,)"
                                     R"("empty":"","point":"1 2 3","obj":{},"matrix":"2 0 0 0 0 2"})");
    const TJSONValue o = object.AsValue();
    // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
    EXPECT_EQ(TCustomDef::ReadJSONInteger(o, "half", 9), 2);
    EXPECT_EQ(TCustomDef::ReadJSONInteger(o, "half2", 9), 4);
    EXPECT_EQ(TCustomDef::ReadJSONInteger(o, "neg", 9), -2);
    // Kinds convert one way: the quoted 7 is not taken as a number, while the number 12 below is
    // taken as a string.
    EXPECT_EQ(TCustomDef::ReadJSONInteger(o, "text7", 9), 9);
    EXPECT_EQ(TCustomDef::ReadJSONInteger(o, "missing", 9), 9);
    EXPECT_EQ(TCustomDef::ReadJSONString(o, "twelve", "d"), "12");
    EXPECT_EQ(TCustomDef::ReadJSONString(o, "quoted", "d"), "a \"b\" / c");
    // ReadJSONString falls back for a boolean, whereas ReadJSONText gives the text of a plain
    // value, null included, and an empty text for an object.
    EXPECT_EQ(TCustomDef::ReadJSONString(o, "yes", "d"), "d");
    EXPECT_EQ(TCustomDef::ReadJSONText(o, "yes", "d"), "true");
    EXPECT_EQ(TCustomDef::ReadJSONText(o, "null", "d"), "null");
    EXPECT_EQ(TCustomDef::ReadJSONText(o, "obj", "d"), "");
    EXPECT_EQ(TCustomDef::ReadJSONFloat(o, "half", 0), 2.5);
    EXPECT_EQ(TCustomDef::ReadJSONFloat(o, "text7", 1), 1);
    // A null counts as no boolean, and so does the string true: had it been converted, the next
    // line would see true.
    EXPECT_TRUE(TCustomDef::ReadJSONBoolean(o, "null", true));
    EXPECT_FALSE(TCustomDef::ReadJSONBoolean(o, "textTrue", false));
    EXPECT_TRUE(TCustomDef::ReadJSONBoolean(o, "yes", false));
    const fmx::TPoint3D fallback(7, 8, 9);
    EXPECT_EQ(TCustomDef::ReadJSONPoint3D(o, "empty", fallback), fallback);
    EXPECT_EQ(TCustomDef::ReadJSONPoint3D(o, "point", fallback), fmx::TPoint3D(1, 2, 3));
    // The number is read as the text 12. Coordinates that the text lacks become 0 and are not
    // taken from the fallback, which served for the empty text above.
    EXPECT_EQ(TCustomDef::ReadJSONPoint3D(o, "twelve", fallback), fmx::TPoint3D(12, 0, 0));
    // Six numbers fill the matrix row by row, four to a row, so the sixth lands in m22; m33, past
    // the end of the text, is 1.
    const fmx::TMatrix3D m = TCustomDef::ReadJSONMatrix3D(o, "matrix", fmx::TMatrix3D());
    EXPECT_EQ(m.m11, 2.0f);
    EXPECT_EQ(m.m22, 2.0f);
    EXPECT_EQ(m.m33, 1.0f);
    const fmx::TGUID none;
    const TJSONObject guids = Parse(R"({"g":"{12345678-9ABC-DEF0-1234-56789ABCDEF0}","bad":"{123}","n":null})");
    EXPECT_EQ(TCustomDef::ReadJSONGUID(guids.AsValue(), "g", none).ToString(),
              "{12345678-9ABC-DEF0-1234-56789ABCDEF0}");
    EXPECT_EQ(TCustomDef::ReadJSONGUID(guids.AsValue(), "missing", none), none);
    // The default covers a missing key and not a bad value: text that is present but is no GUID
    // raises.
    EXPECT_THROW(TCustomDef::ReadJSONGUID(guids.AsValue(), "bad", none), fmx::EConvertError);
    EXPECT_THROW(TCustomDef::ReadJSONGUID(guids.AsValue(), "n", none), fmx::EConvertError); // its text is "null"
    EXPECT_TRUE(TCustomDef::HasJSONKey(o, "null"));
    EXPECT_FALSE(TCustomDef::HasJSONKey(o, "missing"));
    EXPECT_TRUE(TCustomDef::HasJSONKeyOfKind(o, "twelve", TJSONKind::String)); // a number is a string too
    EXPECT_FALSE(TCustomDef::HasJSONKeyOfKind(o, "quoted", TJSONKind::Number));
    EXPECT_TRUE(TCustomDef::HasJSONKeyOfKind(o, "null", TJSONKind::Null));
}

// One value with its expected text. Name becomes part of the test's name, so it must be unique in
// the table and made of letters, digits or underscores.
struct TRttiCase {
    const char* Name;
    TValue Value;
    const char* Json;
};

class RttiValueJsonTest : public testing::TestWithParam<TRttiCase> {};

TEST_P(RttiValueJsonTest, WritesAndReadsBack)
{
    const TRttiCase& c = GetParam();
    const std::string json = Written(c.Value);
    EXPECT_EQ(json, c.Json);
    const TValue back = ReadBack(json);
    // Other kinds are compared by text alone, since they may come back as another type: a colour
    // is written as a signed number and read as an integer, and an empty value comes back as the
    // string null.
    if (c.Value.Kind() == fmx::TTypeKind::tkRecord) {
        // Records come back as the same type with the same fields.
        EXPECT_EQ(back.TypeInfo()->Name(), c.Value.TypeInfo()->Name());
        EXPECT_EQ(Written(back), json);
    }
}

// The colour 0xFF102030 is written as a signed 32-bit number: 4279246896 - 4294967296 = -15720400.
// 0.1f is widened to double and written with 15 digits, which shows its rounding. Matrices are
// listed row by row, with the translation in the last row.
INSTANTIATE_TEST_SUITE_P(
    Cases, RttiValueJsonTest,
    testing::Values(
        TRttiCase{"Integer", TValue::From(std::int32_t(-7)), "-7"},
        TRttiCase{"Int64", TValue::From(std::int64_t(5000000000)), "5000000000"},
        TRttiCase{"ColourIsSigned", TValue::From(fmx::TAlphaColor(0xFF102030)), "-15720400"},
        TRttiCase{"Boolean", TValue::From(true), "true"}, TRttiCase{"FloatIntegral", TValue::From(1.0), "1"},
        TRttiCase{"Float", TValue::From(0.1f), "0.100000001490116"},
        TRttiCase{"String", TValue::From(std::string("a\"b")), R"("a\"b")"}, TRttiCase{"Empty", TValue(), "null"},
        TRttiCase{"Point", TValue::From(fmx::TPoint(3, -4)), R"({"RecordType":"TPoint","Value":[3,-4]})"},
        TRttiCase{"PointF", TValue::From(fmx::TPointF(0.5f, 2)), R"({"RecordType":"TPointF","Value":[0.5,2]})"},
        TRttiCase{"Point3D", TValue::From(fmx::TPoint3D(1, 2, 3.25f)),
                  R"({"RecordType":"TPoint3D","Value":[1,2,3.25]})"},
        TRttiCase{"Vector3D", TValue::From(fmx::TVector3D(1, 2, 3, 4)),
                  R"({"RecordType":"TVector3D","Value":[1,2,3,4]})"},
        TRttiCase{"Matrix", TValue::From(fmx::TMatrix::Identity()),
                  R"({"RecordType":"TMatrix","Value":[1,0,0,0,1,0,0,0,1]})"},
        TRttiCase{"Matrix3D", TValue::From(fmx::TMatrix3D::CreateTranslation({5, 6, 7})),
                  R"({"RecordType":"TMatrix3D","Value":[1,0,0,0,0,1,0,0,0,0,1,0,5,6,7,1]})"},
        TRttiCase{"AlphaColorF", TValue::From(fmx::TAlphaColorF{1, 0.5f, 0.25f, 1}),
                  R"({"RecordType":"TAlphaColorF","Value":[1,0.5,0.25,1]})"},
        TRttiCase{"UniformDef", TValue::From(TUBOUniformDef{"light", 3, 1, 4, "1 2"}),
                  R"({"RecordType":"TUBOUniformDef","Name":"light","DataType":3,"Layout":1,"ArrayLength":4,)"
                  R"("ValueAsString":"1 2"})"}),
    [](const testing::TestParamInfo<TRttiCase>& info) { return std::string(info.param.Name); });

TEST(DefinitionBaseTest, TypedValuesReadByTheTextOfNumbers)
{
    EXPECT_EQ(ReadBack("1").Kind(), fmx::TTypeKind::tkInteger);
    EXPECT_EQ(ReadBack("1").AsInteger(), 1);
    EXPECT_EQ(ReadBack("1.5").Kind(), fmx::TTypeKind::tkFloat);
    EXPECT_EQ(ReadBack("1.5").AsExtended(), 1.5);
    EXPECT_EQ(ReadBack("1E20").Kind(), fmx::TTypeKind::tkFloat); // exponent forms are floats
    EXPECT_EQ(ReadBack("5000000000").AsInt64(), 5000000000);     // beyond 32 bits: 64-bit value
    // Beyond 64 bits on either side: a float (a typed value of every transform's properties;
    // an integer reading of 2^63 once made the whole model unreadable).
    for (const char* text : {"9223372036854775808", "-9223372036854775809", "18446744073709551616"}) {
        EXPECT_EQ(ReadBack(text).Kind(), fmx::TTypeKind::tkFloat) << text;
        EXPECT_EQ(ReadBack(text).AsExtended(), std::stod(text)) << text;
    }
    EXPECT_EQ(ReadBack("9223372036854775807").AsInt64(), INT64_MAX);
    // Arrays, and objects without a RecordType, become strings holding their compact text, so the
    // space after the comma is lost.
    EXPECT_EQ(ReadBack("[1, 2]").AsString(), "[1,2]");
    EXPECT_EQ(ReadBack(R"({"a":1})").AsString(), R"({"a":1})");
    EXPECT_EQ(ReadBack("null").AsString(), "null");
    EXPECT_TRUE(ReadBack("false").TypeInfo()->IsBoolean());
    // The components come in the order red, green, blue, alpha. 258 is 0x102 and keeps its low
    // byte 02, so the result is 0xFF020203.
    const TValue color = ReadBack(R"({"RecordType":"TAlphaColor","Value":[258, 2, 3, 255]})");
    EXPECT_EQ(color.AsInt64(), 0xFF020203);
    // Numbers stand for their text where a record expects strings.
    const TValue uniform = ReadBack(R"({"RecordType":"TUBOUniformDef","Name":7,"ValueAsString":0.5,"Layout":2})");
    // DataType and ArrayLength are missing from the text and come out as 0.
    EXPECT_EQ(uniform.AsType<TUBOUniformDef>(), (TUBOUniformDef{"7", 0, 2, 0, "0.5"}));
}

struct TRttiErrorCase {
    const char* Name;
    const char* Json;
    const char* Message; // empty: the platform's invalid cast
};

class RttiValueErrorTest : public testing::TestWithParam<TRttiErrorCase> {};

TEST_P(RttiValueErrorTest, Raises)
{
    const TRttiErrorCase& c = GetParam();
    if (std::string(c.Message).empty()) {
        EXPECT_THROW(ReadBack(c.Json), fmx::EInvalidCast);
        return;
    }
    try {
        // A read that returns reaches FAIL, so the test cannot pass without an exception.
        ReadBack(c.Json);
        FAIL();
    } catch (const fmx::Exception& e) {
        EXPECT_EQ(e.Message(), c.Message);
    }
}

// Checks differ by type: a bad element in TPoint or TAlphaColor is reported with the whole value,
// in TPoint3D as a plain cast error. A numeric RecordType is first read as text, hence the 5 in
// the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, RttiValueErrorTest,
    testing::Values(
        TRttiErrorCase{"WrongCount", R"({"RecordType":"TPoint","Value":[1,2,3]})",
                       R"(Unexpected value type in RecordType "TPoint" found in JSONToRttiValue of TCustomDef)"},
        TRttiErrorCase{"NotArray", R"({"RecordType":"TPoint3D","Value":"1 2 3"})",
                       R"(Unexpected value type in RecordType "TPoint3D" found in JSONToRttiValue of TCustomDef)"},
        TRttiErrorCase{"Missing", R"({"RecordType":"TMatrix3D"})",
                       R"(Missing value in RecordType "TMatrix3D" in JSONToRttiValue of TCustomDef)"},
        TRttiErrorCase{"PointText", R"({"RecordType":"TPoint","Value":["a",1]})",
                       R"(TCustomDef.JSONToRttiValue(TPoint) - unexpected value found "["a",1]")"},
        TRttiErrorCase{"ColorText", R"({"RecordType":"TAlphaColor","Value":[1,2,3,null]})",
                       R"(TCustomDef.JSONToRttiValue(TAlphaColor) - unexpected value found "[1,2,3,null]")"},
        TRttiErrorCase{"Point3DText", R"({"RecordType":"TPoint3D","Value":["a",1,2]})", ""},
        TRttiErrorCase{"Unsupported", R"({"RecordType":"TRect","Value":[1,2,3,4]})",
                       R"(Unsupported RecordType "TRect" found in JSONToRttiValue of TCustomDef)"},
        TRttiErrorCase{"NumberType", R"({"RecordType":5,"Value":[1]})",
                       R"(Unsupported RecordType "5" found in JSONToRttiValue of TCustomDef)"}),
    [](const testing::TestParamInfo<TRttiErrorCase>& info) { return std::string(info.param.Name); });

TEST(DefinitionBaseTest, PropertiesRoundTripAndReadTolerantly)
{
    TProperties properties;
    properties.Add("Opacity", TValue::From(0.5));
    properties.Add("Visible", TValue::From(true));
    properties.Add("Position", TValue::From(fmx::TPoint3D(1, 2, 3)));
    TJSONObject object;
    properties.ToJSON(object);
    const std::string text = WriteJSON(object.AsValue());
    EXPECT_EQ(text, R"({"Properties":[{"Name":"Opacity","Value":0.5},{"Name":"Visible","Value":true},)"
                    R"({"Name":"Position","Value":{"RecordType":"TPoint3D","Value":[1,2,3]}}]})");
    TProperties back;
    back.FromJSON(Parse(text).AsValue());
    ASSERT_EQ(back.Count(), 3u);
    EXPECT_EQ(back.Items("Position").AsType<fmx::TPoint3D>(), fmx::TPoint3D(1, 2, 3));
    // Three entries add 3 * 44 = 132 to the size of an empty list.
    EXPECT_EQ(properties.GetSize() - TProperties().GetSize(), 3 * 44);

    // Names are trimmed; elements that are no objects, without a string name or without a value
    // are skipped; a missing list empties the dictionary.
    back.FromJSON(Parse(R"({"Properties":[5,{"Name":" Size ","Value":2},{"Name":7,"Value":"x"},)"
                        R"({"Name":null,"Value":1},{"Name":"NoValue"}]})")
                      .AsValue());
    // Reading replaces the earlier entries. Of the five elements two are kept: Size, trimmed, and
    // 7, whose number serves as its name.
    EXPECT_EQ(back.Keys(), (std::vector<std::string>{"Size", "7"}));
    back.FromJSON(Parse(R"({"Other":1})").AsValue());
    EXPECT_EQ(back.Count(), 0u);

    // A repeated name fails; the entries before it stay.
    EXPECT_THROW(back.FromJSON(Parse(R"({"Properties":[{"Name":"A","Value":1},{"Name":"A","Value":2}]})").AsValue()),
                 fmx::EListError);
    EXPECT_EQ(back.Keys(), (std::vector<std::string>{"A"}));
}
