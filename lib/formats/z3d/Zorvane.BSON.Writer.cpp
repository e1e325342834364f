/*
 * Builds a BSON document in memory and passes it to the stream in one write when the outermost
 * container ends. Callers go in document order: start a document, give a name and then a value for
 * each pair, and end each container with the call of its own kind. FOpen is the stack of
 * containers still open, and every value goes through BeginElement, which puts the type byte and
 * name ahead of the payload. The JSON half walks a tree recursively and turns its nodes into those
 * same calls.
 */
#include "Zorvane.BSON.Writer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "Fmx.Exceptions.h"
#include "Fmx.Format.h"

namespace zorvane {

namespace {

constexpr std::string_view SDocumentTooLarge = "document larger than 2 GiB";

[[noreturn]] void RaiseWriteError(std::string_view AReason)
{
    throw fmx::Exception(fmx::Format("failed to write bson data - %s", AReason));
}

} // namespace

TBSONWriter::TBSONWriter(fmx::TStream& AStream) : FStream(AStream) {}

void TBSONWriter::BeginElement(TBSONType AType)
{
    if (FOpen.empty())
        RaiseWriteError("a value outside a document");
    TContainer& container = FOpen.back();
    FBytes.push_back(static_cast<char>(AType));
    // In an array a pending name is passed over, and the reset below drops it, so it can't leak
    // onto a later value.
    if (!container.IsArray && FNamed) {
        Put(FName.data(), FName.size());
    } else {
        // Array elements, and values given no name, are named by their position.
        char digits[16];
        // to_chars adds no terminating zero, so the size comes from its end pointer. The third
        // element of an array is named "2".
        const auto end = std::to_chars(digits, digits + sizeof(digits), container.Count).ptr;
        Put(digits, static_cast<std::size_t>(end - digits));
    }
    FBytes.push_back('\0');
    FNamed = false;
    ++container.Count;
}

void TBSONWriter::StartContainer(bool AIsArray)
{
    // The outermost container has no type byte or name, and only a document may stand there. A
    // nested one is first an element of its parent, so this must run before the push below.
    if (!FOpen.empty())
        BeginElement(AIsArray ? TBSONType::Array : TBSONType::Document);
    else if (AIsArray)
        RaiseWriteError("an array outside a document");
    // Start is an offset, as FBytes may move while it grows. It is taken before the four
    // placeholder bytes because the stated length includes them: an empty document is 4 + 1 = 5
    // bytes long.
    FOpen.push_back({FBytes.size(), AIsArray, 0});
    FBytes.append(4, '\0');
}

void TBSONWriter::EndContainer(bool AIsArray)
{
    if (FOpen.empty() || FOpen.back().IsArray != AIsArray)
        RaiseWriteError(AIsArray ? "no array to end" : "no document to end");
    FBytes.push_back('\0');
    const std::size_t start = FOpen.back().Start;
    const std::size_t length = FBytes.size() - start;
    if (length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        RaiseWriteError(SDocumentTooLarge);
    const auto value = static_cast<std::int32_t>(length);
    std::memcpy(FBytes.data() + start, &value, 4);
    FOpen.pop_back();
    // Inner containers stay in the buffer. Emptying it here lets the next document start at offset
    // 0.
    if (FOpen.empty()) {
        FStream.WriteBuffer(FBytes.data(), static_cast<std::int64_t>(FBytes.size()));
        FBytes.clear();
        FBytes.shrink_to_fit();
    }
}

void TBSONWriter::WriteStartDocument()
{
    StartContainer(false);
}

void TBSONWriter::WriteEndDocument()
{
    EndContainer(false);
}

void TBSONWriter::WriteStartArray()
{
    StartContainer(true);
}

void TBSONWriter::WriteEndArray()
{
    EndContainer(true);
}

void TBSONWriter::WritePropertyName(std::string_view AName)
{
    // A name ends at its first zero byte, so one inside it would make the rest read as payload.
    if (AName.find('\0') != std::string_view::npos)
        RaiseWriteError("a name holds a zero byte");
    FName.assign(AName);
    // The flag is separate from FName so that an empty name still counts as given.
    FNamed = true;
}

void TBSONWriter::WriteDouble(double AValue)
{
    BeginElement(TBSONType::Double);
    Put(&AValue, 8);
}

void TBSONWriter::WriteInt32(std::int32_t AValue)
{
    BeginElement(TBSONType::Int32);
    Put(&AValue, 4);
}

void TBSONWriter::WriteInt64(std::int64_t AValue)
{
    BeginElement(TBSONType::Int64);
    Put(&AValue, 8);
}

void TBSONWriter::WriteBoolean(bool AValue)
{
    BeginElement(TBSONType::Boolean);
    FBytes.push_back(AValue ? '\1' : '\0');
}

void TBSONWriter::WriteNull()
{
    BeginElement(TBSONType::Null);
}

void TBSONWriter::WriteString(std::string_view AValue)
{
    // The stored length counts the terminating zero, hence >=. Checking first leaves no
    // half-written element in the buffer.
    if (AValue.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        RaiseWriteError(SDocumentTooLarge);
    BeginElement(TBSONType::String);
    // "abc" is stored with length 4: three characters and the zero.
    const auto length = static_cast<std::int32_t>(AValue.size() + 1);
    Put(&length, 4);
    Put(AValue.data(), AValue.size());
    FBytes.push_back('\0');
}

// ---------------------------------------------------------------------------------------------

void TZorvaneBSONWriter::WriteJsonObject(TJSONValue AObject)
{
    WriteStartDocument();
    const std::uint32_t count = AObject.Count();
    for (std::uint32_t i = 0; i < count; ++i) {
        WritePropertyName(AObject.PairName(i));
        WriteJsonValue(AObject.PairValue(i));
    }
    WriteEndDocument();
}

// Needs an open document, since StartContainer refuses an array as the outermost container.
void TZorvaneBSONWriter::WriteJsonArray(TJSONValue AArray)
{
    WriteStartArray();
    for (const TJSONNode& element : AArray.Elements())
        WriteJsonValue(TJSONValue(&element));
    WriteEndArray();
}

void TZorvaneBSONWriter::WriteNumber(TJSONValue AValue)
{
    const TJSONNode& node = *AValue.Node();
    if (node.IsDouble()) {
        WriteDouble(node.GetDouble());
        return;
    }
    // Integers go as doubles, as readers of Z3D bodies expect, while the double reads back as
    // the same integer; a longer one (16 digits and more) would come back rounded to 15
    // digits, and goes as a 64-bit integer.
    if (node.IsInt64()) {
        const std::int64_t value = node.GetInt64();
        // The magnitude is taken after conversion to double, as negating the lowest 64-bit integer
        // would overflow.
        if (std::fabs(static_cast<double>(value)) < JSONWholeDoubleLimit)
            WriteDouble(static_cast<double>(value));
        else
            WriteInt64(value);
        return;
    }
    // Beyond 64-bit integers BSON has no integer: the nearest double.
    WriteDouble(static_cast<double>(node.GetUint64()));
}

void TZorvaneBSONWriter::WriteJsonValue(TJSONValue AValue)
{
    if (AValue.IsObject())
        WriteJsonObject(AValue);
    else if (AValue.IsNull())
        WriteNull();
    else if (AValue.IsArray())
        WriteJsonArray(AValue);
    else if (AValue.IsNumber())
        WriteNumber(AValue);
    else if (AValue.IsBoolean())
        WriteBoolean(AValue.IsTrue());
    else if (AValue.IsString())
        WriteString(AValue.GetString());
    else
        throw fmx::Exception("unexpected json value type \"none\" found");
}

void TZorvaneBSONWriter::WriteRawJsonValue(TJSONValue AValue)
{
    if (AValue.IsObject())
        throw fmx::Exception("raw bson for json-object not supported");
    if (AValue.IsArray())
        throw fmx::Exception("raw bson for json-array not supported");
    // Unlike WriteJsonValue, a null adds no element here, and a name already given stays pending
    // for the next value.
    if (AValue.IsNull())
        return;
    WriteJsonValue(AValue);
}

} // namespace zorvane
