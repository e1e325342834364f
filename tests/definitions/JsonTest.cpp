/*
 * Tests the JSON layer in both directions: text is parsed into a tree, values are read from it by
 * name, index and kind, and trees parsed or built in memory are written back as text. Two rules
 * run through the cases: objects keep the order and repetition of their names, and floats are
 * written with at most fifteen significant digits. Parsing is checked against literals read by the
 * compiler, and writing against RapidJSON's own writers. Further tests pin down the errors for
 * malformed text and wrong kinds, and the handing over of one tree to another.
 */
#include <gtest/gtest.h>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "Fmx.Numbers.h"
#include "Zorvane.DefTypes.Json.h"

using namespace zorvane;

namespace {

// Gives back compact text, so spaces and line breaks between values are dropped. The tree is kept
// in a variable so that it outlives the writing of its root.
std::string RoundTrip(std::string_view text)
{
    TJSONTree tree = ParseJSON(text);
    return WriteJSON(tree.Root());
}

} // namespace

TEST(JsonTest, ObjectsKeepOrderAndRepeatedNames)
{
    const std::string text = R"({"Type":"Zorvane.DefTypes.TCameraDef","Id":"cam","Owner":null,"Type":"Orthographic"})";
    TJSONObject object = TJSONObject::Parse(text);
    TJSONValue value = object.AsValue();
    EXPECT_EQ(value.Count(), 4u);
    // With a repeated name Get finds the first pair and GetLast the last; Count includes both.
    EXPECT_EQ(value.Get("Type").GetString(), "Zorvane.DefTypes.TCameraDef");
    EXPECT_EQ(value.GetLast("Type").GetString(), "Orthographic");
    // A pair holding null is present, so it is assigned and null at once. A name that is not found
    // gives an unassigned value instead.
    EXPECT_TRUE(value.Get("Owner").Assigned());
    EXPECT_TRUE(value.Get("Owner").IsNull());
    EXPECT_FALSE(value.Get("owner").Assigned()); // names compare exactly
    EXPECT_EQ(value.PairName(3), "Type");
    EXPECT_EQ(WriteJSON(value), text);

    // Built in memory: adding never replaces.
    TJSONObject built;
    built.AddPair("Type", "A").AddPair("Id", "").AddPair("Type", "B");
    EXPECT_EQ(WriteJSON(built.AsValue()), R"({"Type":"A","Id":"","Type":"B"})");
}

struct TNumberCase {
    const char* Name;
    const char* Text;
    // The kind comes from how the number is spelled, not from its value: "12.0" is a float, "12"
    // is not.
    bool Float;
    const char* Written; // text the writer gives back
};

class JsonNumberTest : public testing::TestWithParam<TNumberCase> {};

TEST_P(JsonNumberTest, KindFollowsTextAndWritesFifteenDigits)
{
    const TNumberCase& c = GetParam();
    // Wrapped in an array so that the number is read as an item, with a closing bracket after its
    // last character.
    TJSONTree tree = ParseJSON(std::string("[") + c.Text + "]");
    TJSONValue number = tree.Root().Item(0);
    EXPECT_TRUE(number.IsNumber());
    EXPECT_TRUE(number.IsStringValue()); // a number answers its text
    EXPECT_EQ(number.IsFloatNumber(), c.Float);
    // Text answers what the writer would produce, not the source characters, so "12.0" answers
    // "12".
    EXPECT_EQ(number.Text(), c.Written);
    EXPECT_EQ(WriteJSON(number), c.Written);
}

// Seventeen digits are cut to fifteen, so 0.10000000149011612 is written as 0.100000001490116. The
// largest signed 64-bit integer stays exact, while one more turns into a float and loses digits.
// NaN and the infinities are accepted although standard JSON has no such numbers. The names become
// part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonNumberTest,
    testing::Values(TNumberCase{"Integer", "12", false, "12"}, TNumberCase{"NegativeInteger", "-7", false, "-7"},
                    TNumberCase{"FloatWithPoint", "12.0", true, "12"},
                    TNumberCase{"Single", "0.100000001490116", true, "0.100000001490116"},
                    TNumberCase{"SeventeenDigits", "0.10000000149011612", true, "0.100000001490116"},
                    TNumberCase{"Exponent", "1E20", true, "1E20"},
                    TNumberCase{"SmallExponent", "-4.37113882867379e-8", true, "-4.37113882867379E-8"},
                    TNumberCase{"LargestInteger", "9223372036854775807", false, "9223372036854775807"},
                    TNumberCase{"PastLargestInteger", "9223372036854775808", true, "9.22337203685478E18"},
                    TNumberCase{"NaN", "NaN", true, "NaN"},
                    TNumberCase{"MinusInfinity", "-Infinity", true, "-Infinity"}),
    [](const testing::TestParamInfo<TNumberCase>& info) { return std::string(info.param.Name); });

TEST(JsonTest, FloatsAreTheCorrectlyRoundedValueOfTheirText)
{
    // Each text against the value the compiler reads from the same digits.
    const struct {
        const char* Text;
        double Value;
    } cases[] = {
        {"0e44", 0.0}, // once undefined behaviour with an arbitrary result
        {"0.000e-999999", 0.0},
        {"-0.0", -0.0},
        {"1e-400", 0.0},
        {"4.9406564584124654e-324", 4.9406564584124654e-324},
        {"2.2250738585072011e-308", 2.2250738585072011e-308},
        {"2.2250738585072012e-308", 2.2250738585072012e-308},
        {"7.038531e-26", 7.038531e-26},
        {"9007199254740993.0", 9007199254740993.0},
        {"0.1", 0.1},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"18446744073709551616", 18446744073709551616.0}, // past 64 bits: a float
        {"18446744073709551615", 18446744073709551615.0}, // past the signed range too
        {"9223372036854775808", 9223372036854775808.0},
        {"-9223372036854775809", -9223372036854775809.0},
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
    };
    for (const auto& c : cases) {
        TJSONTree tree = ParseJSON(std::string("[") + c.Text + "]");
        const TJSONValue number = tree.Root().Item(0);
        EXPECT_TRUE(number.IsFloatNumber()) << c.Text;
        // Compares bits because 0.0 == -0.0 holds, which would hide a lost sign.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(number.AsDouble()), std::bit_cast<std::uint64_t>(c.Value)) << c.Text;
    }
    // Integers stay exact integers up to 64 bits.
    TJSONTree integers = ParseJSON("[9007199254740993, -9223372036854775808, -0]");
    // No double holds 2^53 + 1, so this value shows that integers do not pass through one.
    EXPECT_EQ(integers.Root().Item(0).AsInt64(), 9007199254740993LL);
    EXPECT_EQ(integers.Root().Item(1).AsInt64(), INT64_MIN);
    // An integer has no negative zero, so "-0" stays an integer while "-0.0" above is a float with
    // its sign.
    EXPECT_FALSE(integers.Root().Item(2).IsFloatNumber());
    // Either side of 32 bits and of 18 digits (short integers are read as they are scanned).
    const struct {
        const char* Text;
        std::int64_t Value;
    } exact[] = {
        {"4294967295", 4294967295LL},
        {"4294967296", 4294967296LL},
        {"-2147483648", INT32_MIN},
        {"-2147483649", -2147483649LL},
        {"999999999999999999", 999999999999999999LL},
        {"-999999999999999999", -999999999999999999LL},
        {"1000000000000000000", 1000000000000000000LL},
        {"-9223372036854775807", -9223372036854775807LL},
    };
    for (const auto& c : exact) {
        TJSONTree tree = ParseJSON(std::string("[") + c.Text + "]");
        const TJSONValue number = tree.Root().Item(0);
        EXPECT_FALSE(number.IsFloatNumber()) << c.Text;
        EXPECT_EQ(number.AsInt64(), c.Value) << c.Text;
        // The fifteen-digit limit is for floats; integers keep all their digits.
        EXPECT_EQ(number.Text(), c.Text);
    }

    // Too large is an error, whereas too small quietly becomes zero, as 1e-400 does above. The
    // offset is that of the number's first character, counted from 0.
    try {
        ParseJSON("[1, 1.8e308]");
        FAIL() << "a number past the double range was read";
    } catch (const EJSONParseError& e) {
        EXPECT_EQ(std::string(e.what()), "invalid JSON at offset 4: Number too big to be stored in double.");
    }
}

TEST(JsonTest, IntegerReadsRoundFloatsToEvenAndRejectOutOfRange)
{
    // Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. 3000000000 is
    // past the 32-bit range, so AsInteger raises while AsInt64 reads it; 1e300 is past both.
    // Nothing is clamped or wrapped.
    TJSONTree tree = ParseJSON("[2.5, 3.5, -2.5, 2.6, 7, 3000000000, 1e300, -2147483648]");
    TJSONValue a = tree.Root();
    EXPECT_EQ(a.Item(0).AsInteger(), 2);
    EXPECT_EQ(a.Item(1).AsInteger(), 4);
    EXPECT_EQ(a.Item(2).AsInteger(), -2);
    EXPECT_EQ(a.Item(3).AsInteger(), 3);
    EXPECT_EQ(a.Item(4).AsInteger(), 7);
    EXPECT_THROW(a.Item(5).AsInteger(), fmx::EConvertError);
    EXPECT_EQ(a.Item(5).AsInt64(), 3000000000LL);
    EXPECT_THROW(a.Item(6).AsInt64(), fmx::EConvertError);
    EXPECT_EQ(a.Item(7).AsInteger(), INT32_MIN);
    EXPECT_THROW(a.AsInteger(), fmx::EInvalidCast); // an array is no number
}

TEST(JsonTest, NumbersBuiltInMemoryAnswerAsTheirTextWould)
{
    TJSONObject object;
    object.AddPair("One", 1.0)
        .AddPair("Half", 1.5)
        .AddPair("Single", 0.1f)
        .AddPair("NearInteger", 99999.99999999999)
        .AddPair("Huge", 1e20)
        .AddPair("NaN", std::numeric_limits<double>::quiet_NaN())
        .AddPair("Count", 3u);
    TJSONValue value = object.AsValue();
    // A double added in memory takes the kind its written text would have: 1.0 is written "1" and
    // so is no float. 99999.99999999999 rounds to 100000 at fifteen digits and becomes an integer
    // too, while 1e20 is written with an exponent and stays a float.
    EXPECT_FALSE(value.Get("One").IsFloatNumber());
    EXPECT_TRUE(value.Get("Half").IsFloatNumber());
    EXPECT_FALSE(value.Get("NearInteger").IsFloatNumber());
    EXPECT_TRUE(value.Get("Huge").IsFloatNumber());
    const std::string text = WriteJSON(value);
    EXPECT_EQ(text, R"({"One":1,"Half":1.5,"Single":0.100000001490116,"NearInteger":100000,)"
                    R"("Huge":1E20,"NaN":NaN,"Count":3})");
    // The written text reads back to the same kinds, and NaN survives.
    TJSONObject back = TJSONObject::Parse(text);
    EXPECT_FALSE(back.AsValue().Get("One").IsFloatNumber());
    EXPECT_TRUE(std::isnan(back.AsValue().Get("NaN").AsDouble()));
    // 0.1f widened to double is 0.10000000149011612. The fifteen digits written do not restore
    // that double exactly, but they are enough to give the same float.
    EXPECT_EQ(static_cast<float>(back.AsValue().Get("Single").AsDouble()), 0.1f);
}

TEST(JsonTest, StringsAreDecodedAndEscapedAgain)
{
    TJSONObject object = TJSONObject::Parse(R"({"Name":"a \"quoted\" \/ \\ path\u00e9\n"})");
    EXPECT_EQ(object.AsValue().Get("Name").GetString(), "a \"quoted\" / \\ path\xC3\xA9\n");
    // The writer escapes quotes, backslashes and control characters but leaves the slash as it is.
    EXPECT_EQ(RoundTrip(R"(["a\"b\\c/\u0001"])"), "[\"a\\\"b\\\\c/\\u0001\"]");
    TJSONObject withNul;
    // The length is given because a plain literal would end at the NUL. Writing and reading must
    // both keep the byte.
    withNul.AddPair("Key", std::string_view("a\0b", 3));
    EXPECT_EQ(TJSONObject::Parse(WriteJSON(withNul.AsValue())).AsValue().Get("Key").GetString(),
              std::string_view("a\0b", 3));
}

TEST(JsonTest, TextOfEveryKind)
{
    TJSONObject object = TJSONObject::Parse(R"({"s":"x","n":12,"t":true,"f":false,"z":null,"a":[1],"o":{}})");
    TJSONValue v = object.AsValue();
    EXPECT_EQ(v.Get("s").Text(), "x");
    EXPECT_EQ(v.Get("n").Text(), "12");
    EXPECT_EQ(v.Get("n").StringValue(), "12");
    EXPECT_EQ(v.Get("t").Text(), "true");
    EXPECT_EQ(v.Get("f").Text(), "false");
    EXPECT_EQ(v.Get("z").Text(), "null");
    // Containers and missing values answer an empty text rather than raising, so an empty answer
    // does not tell them apart from an empty string. ToJSON gives the content of a container.
    EXPECT_EQ(v.Get("a").Text(), "");
    EXPECT_EQ(v.Get("o").Text(), "");
    EXPECT_EQ(v.Get("missing").Text(), "");
    EXPECT_EQ(v.Get("a").ToJSON(), "[1]");
    EXPECT_THROW(v.Get("a").AsObject(), fmx::EInvalidCast);
    // Get does not raise for an unknown name, but converting its unassigned result does. An index
    // past the end raises at once.
    EXPECT_THROW(v.Get("missing").AsArray(), fmx::EInvalidCast);
    EXPECT_THROW(v.Get("a").Item(1), fmx::EListError);
}

struct TMalformedCase {
    const char* Name;
    // A std::string because one case holds a NUL in the middle, which a C string would cut off.
    std::string Text;
};

class JsonMalformedTest : public testing::TestWithParam<TMalformedCase> {};

TEST_P(JsonMalformedTest, RaisesParseError)
{
    EXPECT_THROW(ParseJSON(GetParam().Text), EJSONParseError);
}

// "AfterNul" has five characters, and the object after the NUL must be seen as surplus text and
// not be hidden by it. "TooDeep" closes all its brackets, so the depth is its one error.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonMalformedTest,
    testing::Values(TMalformedCase{"Empty", ""}, TMalformedCase{"MissingColon", R"({"a" 1})"},
                    TMalformedCase{"TrailingComma", "[1,]"}, TMalformedCase{"Unterminated", R"({"a":[1,2)"},
                    TMalformedCase{"BadEscape", R"(["\q"])"}, TMalformedCase{"SecondRoot", "{} {}"},
                    TMalformedCase{"AfterNul", std::string("{}\0{}", 5)},
                    TMalformedCase{"TooDeep", std::string(JSONMaxDepth + 1, '[') + std::string(JSONMaxDepth + 1, ']')}),
    [](const testing::TestParamInfo<TMalformedCase>& info) { return std::string(info.param.Name); });

TEST(JsonTest, ParseErrorNamesOffsetAndReason)
{
    try {
        ParseJSON(R"({"a" 1})");
        FAIL();
    } catch (const EJSONParseError& e) {
        // Offset 5 is the digit 1: the space after the name is skipped, and the error points to
        // where the colon should stand.
        EXPECT_EQ(std::string(e.what()), "invalid JSON at offset 5: Missing a colon after a name of object member.");
    }
    // Exactly JSONMaxDepth levels are accepted; together with the "TooDeep" case this fixes the
    // limit on both sides.
    EXPECT_NO_THROW(ParseJSON(std::string(JSONMaxDepth, '[') + std::string(JSONMaxDepth, ']')));
    // Valid JSON, but an object is asked for and the root is an array.
    EXPECT_THROW(TJSONObject::Parse("[1]"), EJSONParseError);
}

TEST(JsonTest, TreesJoinWithoutCopyingAndStayValid)
{
    // Children built apart, with big arrays that grow, are handed to the parent; the parent
    // outlives them and holds every value.
    TJSONObject root;
    TJSONArray children;
    for (int c = 0; c < 3; ++c) {
        TJSONObject child;
        child.AddPair("Id", "child" + std::to_string(c));
        TJSONArrayRef numbers = child.AddArray("Numbers");
        for (int i = 0; i < 50000; ++i)
            numbers.Add(i * 0.5);
        child.AddObject("Nested").AddPair("Deep", std::string(40, 'x'));
        children.Add(std::move(child));
        // Adding takes the child over and leaves this variable empty, though it can still be asked
        // whether it is assigned.
        EXPECT_FALSE(child.Assigned());
    }
    root.AddPair("Children", std::move(children));
    TJSONValue list = root.AsValue().Get("Children");
    ASSERT_EQ(list.Count(), 3u);
    for (std::uint32_t c = 0; c < 3; ++c) {
        TJSONValue child = list.Item(c);
        EXPECT_EQ(child.Get("Id").GetString(), "child" + std::to_string(c));
        ASSERT_EQ(child.Get("Numbers").Count(), 50000u);
        EXPECT_EQ(child.Get("Numbers").Item(49999).AsDouble(), 49999 * 0.5);
        EXPECT_EQ(child.Get("Nested").Get("Deep").GetString(), std::string(40, 'x'));
    }
    // The numbers alone account for 3 * 50000 * 16 = 2,400,000 bytes, so the root must count the
    // memory it took over from the children.
    EXPECT_GT(root.ReservedBytes(), 3u * 50000u * 16u);

    // A tree that was handed over cannot be added a second time.
    TJSONObject once;
    root.AddPair("Once", std::move(once));
    // The first add left the variable without a tree, even though that tree was empty. A second
    // add must raise and not insert a null or an empty object.
    EXPECT_THROW(root.AddPair("Again", std::move(once)), fmx::EInvalidOperation);
}

namespace {

// RapidJSON's own writers over a tree, floats as this layer writes them: the reference text.
template <typename Writer>
void ReferenceWrite(Writer& writer, const TJSONNode& node)
{
    // Floats go out as raw text because RapidJSON's own Double formats digits differently and by
    // default refuses NaN and infinity. JSONFloatText returns the end of what it wrote, so
    // subtracting the buffer's start gives the length.
    if (node.IsDouble()) {
        char buffer[fmx::FloatTextCapacity];
        writer.RawValue(buffer, static_cast<std::size_t>(JSONFloatText(buffer, node.GetDouble()) - buffer),
                        rapidjson::kNumberType);
    } else if (node.IsArray()) {
        writer.StartArray();
        for (const TJSONNode& item : node.GetArray())
            ReferenceWrite(writer, item);
        writer.EndArray();
    } else if (node.IsObject()) {
        writer.StartObject();
        for (const auto& member : node.GetObject()) {
            // Names and strings are passed with their lengths, so a NUL inside them does not end
            // them early.
            writer.Key(member.name.GetString(), member.name.GetStringLength());
            ReferenceWrite(writer, member.value);
        }
        writer.EndObject();
    } else if (node.IsString()) {
        writer.String(node.GetString(), node.GetStringLength());
    } else if (node.IsInt64()) {
        writer.Int64(node.GetInt64());
    } else if (node.IsUint64()) {
        // Reached by integers above the signed 64-bit range; smaller ones are taken by the Int64
        // branch before.
        writer.Uint64(node.GetUint64());
    } else if (node.IsBool()) {
        writer.Bool(node.IsTrue());
    } else {
        writer.Null();
    }
}

} // namespace

// The text is byte for byte what RapidJSON's writer and pretty writer (two spaces) make: every
// byte value in strings and names, empty and nested containers, all number kinds, and strings
// and indentation longer than the writer's buffer.
TEST(JsonTest, TextIsRapidJSONWritersText)
{
    std::string everyByte;
    for (int c = 0; c < 256; ++c)
        everyByte += static_cast<char>(c);
    TJSONObject object;
    // AddArray returns the new array, so the Add calls after it fill "list" and not the object.
    // The last one puts an empty array inside it.
    object.AddPair(everyByte, everyByte)
        .AddPair("numbers", 0)
        .AddArray("list")
        .Add(-1)
        .Add(std::uint64_t{18446744073709551615u})
        .Add(std::int64_t{-9223372036854775807 - 1})
        .Add(0.1f)
        .Add(-4.37113882867379E-8)
        .Add(1e300)
        .Add(std::numeric_limits<double>::infinity())
        .Add(true)
        .Add(false)
        .AddNull()
        .AddArray();
    object.AddObject("empty");
    object.AddArray("none");
    // Plain characters, then one escape, then quotes that double in length when escaped: 20000 of
    // them become 40000 characters.
    object.AddPair("long", std::string(40000, 'x') + "\n" + std::string(20000, '"'));
    // An escape at every place within a group of eight characters, behind non-ASCII bytes.
    for (std::size_t at = 0; at < 17; ++at)
        object.AddPair(std::string(at, '\xE9') + "\\",
                       std::string(at, 'a') + "\"" + std::string(17 - at, '\x80') + "\x1F");
    TJSONObjectRef deep = object.AddObject("deep");
    // Each step moves down into the object just added. With two spaces a level, "end" lands 502
    // levels deep and is indented by 1004 spaces.
    for (int level = 0; level < 500; ++level)
        deep = deep.AddObject("d");
    deep.AddPair("end", 1.5);
    const TJSONNode& root = *object.AsValue().Node();

    rapidjson::StringBuffer compact;
    rapidjson::Writer<rapidjson::StringBuffer> compactWriter(compact);
    ReferenceWrite(compactWriter, root);
    EXPECT_EQ(WriteJSON(object.AsValue()), std::string_view(compact.GetString(), compact.GetSize()));

    rapidjson::StringBuffer pretty;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> prettyWriter(pretty);
    // Has to be set because RapidJSON's pretty writer indents by four spaces by default.
    prettyWriter.SetIndent(' ', 2);
    ReferenceWrite(prettyWriter, root);
    EXPECT_EQ(WriteJSON(object.AsValue(), true), std::string_view(pretty.GetString(), pretty.GetSize()));

    // Appending keeps what the string held.
    std::string out = "prefix";
    // This overload adds to the string it is given. The nine characters compared are the six of
    // "prefix" and the first three of the array.
    WriteJSON(object.AsValue().Get("list"), out);
    EXPECT_EQ(out.substr(0, 9), "prefix[-1");
}

TEST(JsonTest, IndentedTextReadsBackToTheSameTree)
{
    // Already compact, with numbers spelled as the writer spells them, so it can be compared
    // directly with the round trip. The repeated name "c" must survive both passes.
    const std::string text = R"({"a":[1,2.5,{"b":null}],"c":"d","c":true})";
    const std::string indented = WriteJSON(ParseJSON(text).Root(), true);
    // Makes sure the text really was indented; compact text would pass the comparison below as
    // well.
    EXPECT_NE(indented.find('\n'), std::string::npos);
    EXPECT_EQ(RoundTrip(indented), text);
}
