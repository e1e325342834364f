#pragma once
// BSON documents (the published specification, version 1.1) written from the definitions' JSON
// tree, for Z3D bodies.
//
// TBSONWriter writes the elements: a document or an array is a 32-bit length, its elements and a
// zero byte; an element is a type byte, its name (zero-terminated; array elements are named
// "0", "1", ...) and its value. Lengths are patched when a container ends, so the bytes are
// kept until the outermost document ends and then written to the stream in one piece.
//
// TZorvaneBSONWriter walks a JSON tree: members in the object's order; numbers as doubles,
// except integers of 10^15 and more, which a double would not give back digit for digit and
// which go as 64-bit integers (the reader takes doubles, 32-bit and 64-bit integers alike);
// Booleans, null and strings as themselves.
//
//   {"a":3}  ->  10 00 00 00  01 61 00  00 00 00 00 00 00 08 40  00
//                length       double "a"  3.0                     end

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Fmx.Streams.h"
#include "Zorvane.DefTypes.Json.h"

namespace zorvane {

// BSON element types used here.
enum class TBSONType : std::uint8_t {
    Double = 0x01,
    String = 0x02,
    Document = 0x03,
    Array = 0x04,
    Boolean = 0x08,
    Null = 0x0A,
    Int32 = 0x10,
    Int64 = 0x12
};

class TBSONWriter {
public:
    explicit TBSONWriter(fmx::TStream& AStream);
    virtual ~TBSONWriter() = default;
    TBSONWriter(const TBSONWriter&) = delete;
    TBSONWriter& operator=(const TBSONWriter&) = delete;

    // A document: the outermost one, or the value of the name written last (in a document) or
    // the next element (in an array). Ending the outermost writes it to the stream.
    void WriteStartDocument();
    void WriteEndDocument();
    void WriteStartArray();
    void WriteEndArray();
    // The name of the next value in a document (a name holding a zero byte raises).
    void WritePropertyName(std::string_view AName);
    void WriteDouble(double AValue);
    void WriteInt32(std::int32_t AValue);
    void WriteInt64(std::int64_t AValue);
    void WriteBoolean(bool AValue);
    void WriteNull();
    void WriteString(std::string_view AValue);

    // Containers open.
    std::size_t Depth() const noexcept { return FOpen.size(); }

private:
    struct TContainer {
        std::size_t Start; // offset of its length
        bool IsArray;
        std::uint32_t Count; // elements written
    };
    // Type byte and name of the next element of the open container.
    void BeginElement(TBSONType AType);
    void StartContainer(bool AIsArray);
    void EndContainer(bool AIsArray);
    void Put(const void* AData, std::size_t ASize) { FBytes.append(static_cast<const char*>(AData), ASize); }

    fmx::TStream& FStream;
    std::string FBytes;
    std::vector<TContainer> FOpen;
    std::string FName;
    bool FNamed = false;
};

class TZorvaneBSONWriter : public TBSONWriter {
public:
    explicit TZorvaneBSONWriter(fmx::TStream& AStream) : TBSONWriter(AStream) {}

    // A document of the object's members (outermost, or the value of the pending name).
    void WriteJsonObject(TJSONValue AObject);
    void WriteJsonArray(TJSONValue AArray);
    // By kind; 'unexpected json value type "%s" found' for no value at all.
    void WriteJsonValue(TJSONValue AValue);
    // A value as the next element without a name of its own; objects and arrays raise "raw bson
    // for json-object not supported" and "raw bson for json-array not supported", null writes
    // nothing.
    void WriteRawJsonValue(TJSONValue AValue);

private:
    void WriteNumber(TJSONValue AValue);
};

} // namespace zorvane
