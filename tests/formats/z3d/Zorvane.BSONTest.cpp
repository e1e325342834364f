/*
 * Tests the BSON writer and reader against each other and against the JSON layer, using JSON text
 * as the common notation. A document is parsed into a tree, written as BSON into a memory stream,
 * read back into a tree and printed as compact JSON, so most expectations compare texts rather
 * than trees. Where the encoding itself matters, the raw bytes are compared or a valid document is
 * damaged at known offsets. The rest covers what a read counts against the memory budget, what the
 * writer refuses and the indented JSON form.
 */
#include "Zorvane.BSON.Reader.h"
#include "Zorvane.BSON.Writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "Raised.h"
#include "SampleModel.h"
#include "Zorvane.DefTypes.ReadBudget.h"
#include "Zorvane.JSON.h"

using namespace zorvane;
using TBytes = std::vector<std::uint8_t>;

namespace {

TBytes ToBSON(std::string_view AJson)
{
    fmx::TMemoryStream stream;
    TZorvaneBSONWriter writer(stream);
    // The parsed tree is a temporary that lives to the end of this statement, so the writer has
    // finished with it before it goes.
    writer.WriteJsonObject(ParseJSON(AJson).Root());
    return stream.Bytes();
}

// Reads strictly and prints compactly: damaged bytes raise out of here rather than giving a
// partial text.
std::string FromBSON(const TBytes& ABytes)
{
    return WriteJSON(ReadBSONDocument(ABytes).AsValue());
}

TEST(BSON, EveryNumberIsADoubleAndArraysAreNamedByPosition)
{
    // 16 bytes in all: 4 of length, 1 of type, 2 of name with its zero, 8 of double, 1 end byte.
    // 3.0 is 0x4008000000000000, stored lowest byte first, hence 0x08, 0x40 at its end.
    EXPECT_EQ(ToBSON(R"({"a":3})"), (TBytes{0x10, 0, 0, 0, 0x01, 'a', 0, 0, 0, 0, 0, 0, 0, 0x08, 0x40, 0}));
    // Lengths count their own four bytes and the end byte, so an empty document is 5. A string's
    // length counts its closing zero but not itself, so "x" has 2.
    EXPECT_EQ(ToBSON(R"({"v":[true,"x",null],"o":{}})"), (TBytes{0x25, 0,   0, 0,             // document, 37 bytes
                                                                 0x04, 'v', 0, 0x15, 0, 0, 0, // array "v", 21 bytes
                                                                 0x08, '0', 0, 1,             //   "0": true
                                                                 0x02, '1', 0, 2,    0, 0, 0, 'x', 0, //   "1": "x"
                                                                 0x0A, '2', 0,                        //   "2": null
                                                                 0,                                   //   end of array
                                                                 0x03, 'o', 0, 5,    0, 0, 0, 0, // document "o", empty
                                                                 0}));
}

TEST(BSON, DocumentsReadBackAsTheSameTree)
{
    const std::string documents[] = {
        R"({"text":"Grüße, 世界 🙂","empty":"","quote":"a\"b\\c\n","nested":[[1,[2,{"deep":[]}]],{}]})",
        R"({"true":true,"false":false,"null":null,"zero":0,"negative":-0,"tiny":1E-7,"float":0.100000001490116,)"
        R"("big":123456789012,"huge":1E300,"nan":NaN,"inf":-Infinity,"same":1,"same":2})",
        zvtest::SampleModelDocument(),
    };
    for (const std::string& document : documents) {
        // The expected text comes from the parsed tree, not from the source, so a spelling the
        // JSON layer normalises, such as -0, does not count as a difference made by BSON.
        const std::string compact = WriteJSON(ParseJSON(document).Root());
        EXPECT_EQ(FromBSON(ToBSON(document)), compact);
    }
}

TEST(BSON, NumbersReadBackToTheSameTextThroughJSONAndBSON)
{
    // The dividing line is what 15 significant digits can hold. 999999999999999 has 15 and stays a
    // double; 1000000000000001 has 16 and goes as Int64, although a double could hold it exactly,
    // because a text of 15 digits would turn it into 1E15.
    constexpr std::uint8_t Double = 0x01, Int64 = 0x12;
    const struct {
        const char* Text;
        // The largest double is cut to 1.79769313486231E308, not rounded to ...232E308, which lies
        // beyond the range of a double and could not be read back as a finite number.
        const char* Written; // the text JSON and BSON both give back, and keep from then on
        std::uint8_t Type;   // of the BSON element
    } rows[] = {
        {"3", "3", Double},
        {"2147483647", "2147483647", Double},
        {"-2147483648", "-2147483648", Double},
        {"999999999999999", "999999999999999", Double},
        {"1000000000000001", "1000000000000001", Int64},
        {"-9999999999999999", "-9999999999999999", Int64},
        {"9007199254740993", "9007199254740993", Int64}, // 2^53 + 1
        {"9223372036854775807", "9223372036854775807", Int64},
        {"-9223372036854775808", "-9223372036854775808", Int64},
        {"1E15", "1E15", Double},
        {"0.100000001490116", "0.100000001490116", Double},
        {"1.7976931348623157E308", "1.79769313486231E308", Double},
        {"-1.7976931348623157e308", "-1.79769313486231E308", Double},
        {"1.79769313486231E308", "1.79769313486231E308", Double},
        {"4.9406564584124654E-324", "4.94065645841247E-324", Double},
        {"-2.2250738585072009E-308", "-2.2250738585072E-308", Double},
        {"-0.0", "0", Double},
        {"-0", "0", Double},
    };
    for (const auto& row : rows) {
        const std::string document = std::string(R"({"n":)") + row.Text + "}";
        const std::string expected = std::string(R"({"n":)") + row.Written + "}";
        EXPECT_EQ(WriteJSON(ParseJSON(document).Root()), expected) << row.Text;
        // Feeding the written text in again must change nothing, so repeated saving cannot make a
        // number drift.
        EXPECT_EQ(WriteJSON(ParseJSON(expected).Root()), expected) << row.Text;
        const TBytes bytes = ToBSON(document);
        // The first element's type byte follows directly on the document's four length bytes.
        EXPECT_EQ(bytes.at(4), row.Type) << row.Text;
        EXPECT_EQ(FromBSON(bytes), expected) << row.Text;
        EXPECT_EQ(FromBSON(ToBSON(expected)), expected) << row.Text;
    }
}

// A document takes the room of its pairs and no more, as a JSON text's does: small documents
// once took room for sixteen pairs each (half a kilobyte for one pair), and a document grown
// pair by pair its copies besides. Read under a budget, a thousand documents of one pair and a
// document of a thousand pairs count what the same JSON text's tree counts.
TEST(BSON, DocumentsTakeTheRoomOfTheirPairs)
{
    // Both texts stay open here and are closed in the loop's list below. The names k0 to k999 are
    // all different, so the wide document really holds a thousand pairs.
    std::string small = "[", wide = "{";
    for (int i = 0; i < 1000; ++i) {
        small += std::string(i ? "," : "") + R"({"a":null})";
        wide += std::string(i ? "," : "") + "\"k" + std::to_string(i) + "\":[]";
    }
    for (const std::string& document : {R"({"small":)" + small + "]}", wide + "}"}) {
        const TBytes bytes = ToBSON(document);
        // The limit is far above what these reads need, so the budget only counts. The result is
        // dropped before the count is taken, which is why the peak is asked for.
        const auto counted = [](const std::function<void()>& ARead) {
            const TReadBudget budget(INT64_MAX / 2);
            ARead();
            return budget.Peak();
        };
        const std::int64_t text = counted([&] { (void)ParseJSON(document); });
        const std::int64_t bson = counted([&] { (void)ReadBSONDocument(bytes); });
        // The text's count holds its copy of the text besides the tree.
        EXPECT_LE(bson, text) << document.substr(0, 20);
        EXPECT_EQ(FromBSON(bytes), WriteJSON(ParseJSON(document).Root()));
    }
}

TEST(BSON, MalformedDocumentsAreRefused)
{
    const TBytes good = ToBSON(R"({"a":"xy","b":[true],"c":{"d":1}})");
    // Offsets in `good`: 0 length, 4 type of "a", 5 its name, 7 string length, 11 "xy\0", 14
    // type of "b", 17 array length, 21 its Boolean's type, 24 its value, 26 type of "c", 29
    // document length, 33 type of "d", 44 the end of "c", 45 the end.
    const auto with = [&](std::size_t AOffset, std::initializer_list<std::uint8_t> ABytes) {
        // Overwrites bytes in place and never changes the size, so the offsets above hold for
        // every row. Lengths in `good` are below 256, so replacing their lowest byte replaces the
        // whole number.
        TBytes bytes = good;
        std::copy(ABytes.begin(), ABytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(AOffset));
        return bytes;
    };
    // ALevels documents, each the single element "" of the one around it.
    const std::function<TBytes(int)> nest = [&](int ALevels) -> TBytes {
        // The innermost document is the empty one, 5 bytes, and each level around it adds 7:
        // length 4, type 1, empty name 1, end 1. Two levels make 12 bytes.
        TBytes inner = {5, 0, 0, 0, 0};
        for (int i = 1; i < ALevels; ++i) {
            TBytes outer = {0, 0, 0, 0, 0x03, 0};
            outer.insert(outer.end(), inner.begin(), inner.end());
            outer.push_back(0);
            const auto length = static_cast<std::uint32_t>(outer.size());
            // The length can be filled in only once the outer document is complete. It needs more
            // than one byte here: 512 levels take 5 + 511 * 7 = 3582 bytes. The copy uses the
            // host's byte order, which has to be little-endian as BSON's is.
            std::memcpy(outer.data(), &length, 4);
            inner = std::move(outer);
        }
        return inner;
    };
    // The deepest nesting allowed must read, which shows that the row with 513 levels is refused
    // for its depth and not for the way `nest` builds it.
    ASSERT_NO_THROW(ReadBSONDocument(nest(512)));
    const struct {
        const char* Name;
        TBytes Bytes;
    } rows[] = {
        {"nothing", {}},
        {"shorter than a length", {5, 0, 0}},
        {"a length past the end", with(0, {0x30})},
        {"bytes after the document",
         [&] {
             TBytes bytes = good;
             bytes.push_back(0);
             return bytes;
         }()},
        {"no end byte", with(good.size() - 1, {1})},
        {"an unknown type", with(4, {0x07})},
        {"a Boolean of 2", with(24, {2})},
        {"a string length of 0", with(7, {0})},
        {"a string length past its document", with(7, {40})},
        {"a string without its zero", with(13, {'z'})},
        {"a string not UTF-8", with(11, {0xC3, 0x28})},
        {"an overlong UTF-8 slash", with(11, {0xC0, 0xAF})},
        {"a name not UTF-8", with(5, {0xFF})},
        {"a name without its zero", with(6, {'a'})},
        {"an array longer than its document", with(17, {0x30})},
        {"a document shorter than its elements", with(29, {6})},
        {"documents nested deeper than 512", nest(513)},
    };
    // Every kind of damage gives the same message, so the row's name is what tells failures apart.
    // Some rows fail later than the damaged byte: without its zero the name "a" runs on to offset
    // 8, and the string length is then taken from offsets 9 to 12, far past the end.
    for (const auto& row : rows)
        EXPECT_EQ(zvtest::Raised([&] { ReadBSONDocument(row.Bytes); }), "failed to read bson data") << row.Name;
}

TEST(BSON, TheWriterRefusesWhatBSONCannotHold)
{
    // The rows share this writer, and its output is not looked at: only the refusals count. BSON
    // ends a name at its first zero byte, so "a\0b" could not be told from "a".
    fmx::TMemoryStream stream;
    TZorvaneBSONWriter writer(stream);
    const TJSONTree tree = ParseJSON(R"({"o":{},"a":[],"n":null,"s":"x"})");
    const TJSONValue root = tree.Root();
    const struct {
        const char* Name;
        std::function<void()> Call;
        std::string Expected;
    } rows[] = {
        {"a name with a zero byte", [&] { writer.WriteJsonObject(ParseJSON(R"({"a\u0000b":1})").Root()); },
         "failed to write bson data - a name holds a zero byte"},
        {"a raw object", [&] { writer.WriteRawJsonValue(root.Get("o")); }, "raw bson for json-object not supported"},
        {"a raw array", [&] { writer.WriteRawJsonValue(root.Get("a")); }, "raw bson for json-array not supported"},
        {"no value", [&] { writer.WriteRawJsonValue(TJSONValue()); }, "unexpected json value type \"none\" found"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(zvtest::Raised(row.Call), row.Expected) << row.Name;
    // Raw values enter the open container by position; a raw null writes nothing.
    fmx::TMemoryStream out;
    // A fresh writer and stream, since the calls refused above may have left the first ones in the
    // middle of a document.
    TZorvaneBSONWriter raw(out);
    raw.WriteStartDocument();
    raw.WriteRawJsonValue(root.Get("n"));
    raw.WriteRawJsonValue(root.Get("s"));
    raw.WriteEndDocument();
    // The null took no position either: "x" is named "0", not "1".
    EXPECT_EQ(WriteJSON(ReadBSONDocument(out.Bytes()).AsValue()), R"({"0":"x"})");
}

TEST(BeautifyJSON, IndentsEveryMemberAndElementByFourBlanks)
{
    const TJSONTree tree = ParseJSON(R"({"a":[1,2.5,{}],"b":{"c":"x,:{[\"]"},"d":[],"e":1E-7})");
    // The string under "c" holds commas, colons, brackets and an escaped quote, none of which may
    // cause a line break or change the depth. Empty containers stay on one line.
    EXPECT_EQ(BeautifyJSON(tree.Root()), "{\n"
                                         "    \"a\": [\n"
                                         "        1,\n"
                                         "        2.5,\n"
                                         "        {}\n"
                                         "    ],\n"
                                         "    \"b\": {\n"
                                         "        \"c\": \"x,:{[\\\"]\"\n"
                                         "    },\n"
                                         "    \"d\": [],\n"
                                         "    \"e\": 1E-7\n"
                                         "}");
    EXPECT_EQ(zvtest::Raised([] { BeautifyJSON(TJSONValue()); }), "BeautifyJSON: no JSON text to indent");
}

} // namespace
