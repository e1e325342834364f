#include "Zorvane.BSON.Reader.h"

#include <cstring>
#include <string_view>

#include "Fmx.Exceptions.h"
#include "Zorvane.BSON.Writer.h"

namespace zorvane {

namespace {

[[noreturn]] void RaiseReadError()
{
    throw fmx::Exception(SBSONReadFailed);
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing
// beyond U+10FFFF.
bool IsUtf8(const std::uint8_t* p, std::size_t size) noexcept
{
    const std::uint8_t* const end = p + size;
    while (p != end) {
        // Eight ASCII bytes at a time: names and most strings are ASCII.
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080u) == 0) {
                p += 8;
                continue;
            }
        }
        const std::uint8_t c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t length;
        std::uint8_t low = 0x80, high = 0xBF; // the second byte's range
        if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else
            return false;
        if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high)
            return false;
        for (std::size_t i = 2; i < length; ++i)
            if ((p[i] & 0xC0) != 0x80)
                return false;
        p += length;
    }
    return true;
}

class TReader {
public:
    explicit TReader(std::span<const std::uint8_t> ABytes) : FBytes(ABytes) {}

    TJSONObject Read()
    {
        const std::size_t length = ContainerLength(0, FBytes.size());
        if (length != FBytes.size())
            RaiseReadError();
        // Each document and array is built as its elements come and sized once it ends, as a
        // text's are: an object grown pair by pair would take room for sixteen pairs at first.
        return TJSONObject::Build([&](TJSONTreeBuilder& ABuilder) { Container(ABuilder, true, 0, length, 1); });
    }

private:
    // The length a container at AOffset states, checked to fit the AAvailable bytes there and
    // to end in a zero byte.
    std::size_t ContainerLength(std::size_t AOffset, std::size_t AAvailable) const
    {
        if (AAvailable < 5)
            RaiseReadError();
        const std::int32_t length = Int32At(AOffset);
        if (length < 5 || static_cast<std::size_t>(length) > AAvailable || FBytes[AOffset + length - 1] != 0)
            RaiseReadError();
        return static_cast<std::size_t>(length);
    }

    std::int32_t Int32At(std::size_t AOffset) const noexcept
    {
        std::int32_t value;
        std::memcpy(&value, FBytes.data() + AOffset, 4);
        return value;
    }

    // The zero-terminated UTF-8 text at FCursor, which must end before AEnd.
    std::string_view Name(std::size_t& ACursor, std::size_t AEnd) const
    {
        const auto* start = FBytes.data() + ACursor;
        const void* zero = std::memchr(start, 0, AEnd - ACursor);
        if (!zero)
            RaiseReadError();
        const auto size = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - start);
        if (!IsUtf8(start, size))
            RaiseReadError();
        ACursor += size + 1;
        return {reinterpret_cast<const char*>(start), size};
    }

    // The container [AStart, AStart + ALength) and its elements: a document (its pairs by
    // name) or an array (its values, the names ignored, as arrays keep their order).
    void Container(TJSONTreeBuilder& ABuilder, bool ADocument, std::size_t AStart, std::size_t ALength, unsigned ADepth)
    {
        if (ADepth > JSONMaxDepth)
            RaiseReadError();
        if (ADocument)
            ABuilder.StartObject();
        else
            ABuilder.StartArray();
        const std::size_t end = AStart + ALength - 1; // the terminating zero
        std::size_t cursor = AStart + 4;
        std::uint32_t count = 0;
        while (cursor < end) {
            const auto type = static_cast<TBSONType>(FBytes[cursor++]);
            const std::string_view name = Name(cursor, end);
            const auto need = [&](std::size_t ASize) {
                if (end - cursor < ASize)
                    RaiseReadError();
            };
            if (ADocument)
                ABuilder.Key(name);
            switch (type) {
            case TBSONType::Double: {
                need(8);
                double value;
                std::memcpy(&value, FBytes.data() + cursor, 8);
                cursor += 8;
                ABuilder.Number(value);
                break;
            }
            case TBSONType::Int32:
                need(4);
                ABuilder.Integer(Int32At(cursor));
                cursor += 4;
                break;
            case TBSONType::Int64: {
                need(8);
                std::int64_t value;
                std::memcpy(&value, FBytes.data() + cursor, 8);
                cursor += 8;
                ABuilder.Integer(value);
                break;
            }
            case TBSONType::Boolean:
                need(1);
                if (FBytes[cursor] > 1)
                    RaiseReadError();
                ABuilder.Bool(FBytes[cursor++] == 1);
                break;
            case TBSONType::Null: ABuilder.Null(); break;
            case TBSONType::String: {
                need(4);
                const std::int32_t length = Int32At(cursor);
                if (length < 1 || static_cast<std::size_t>(length) > end - cursor - 4)
                    RaiseReadError();
                const std::uint8_t* text = FBytes.data() + cursor + 4;
                if (text[length - 1] != 0 || !IsUtf8(text, static_cast<std::size_t>(length - 1)))
                    RaiseReadError();
                ABuilder.String(
                    std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length - 1)));
                cursor += 4 + static_cast<std::size_t>(length);
                break;
            }
            case TBSONType::Document:
            case TBSONType::Array: {
                const std::size_t length = ContainerLength(cursor, end - cursor);
                Container(ABuilder, type == TBSONType::Document, cursor, length, ADepth + 1);
                cursor += length;
                break;
            }
            default: RaiseReadError();
            }
            ++count;
        }
        if (cursor != end)
            RaiseReadError();
        if (ADocument)
            ABuilder.EndObject(count);
        else
            ABuilder.EndArray(count);
    }

    std::span<const std::uint8_t> FBytes;
};

} // namespace

TJSONObject ReadBSONDocument(std::span<const std::uint8_t> ABytes)
{
    return TReader(ABytes).Read();
}

} // namespace zorvane
