// BSON documents (Z3D bodies) read into a JSON tree, written back as BSON and read again: the
// second reading gives the tree the first gave, and writing that gives the same bytes.
#include <cstdint>
#include <span>

#include "Zorvane.BSON.Reader.h"
#include "Zorvane.BSON.Writer.h"

using namespace zorvane;

namespace {

std::vector<std::uint8_t> Write(TJSONValue ADocument)
{
    fmx::TMemoryStream stream;
    TZorvaneBSONWriter writer(stream);
    writer.WriteJsonObject(ADocument);
    return stream.Bytes();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TJSONObject first;
    try {
        first = ReadBSONDocument(std::span<const std::uint8_t>(data, size));
    } catch (const fmx::Exception&) {
        return 0;
    }
    const std::vector<std::uint8_t> written = Write(first.AsValue());
    const TJSONObject second = ReadBSONDocument(written);
    if (WriteJSON(second.AsValue()) != WriteJSON(first.AsValue()) || Write(second.AsValue()) != written)
        __builtin_trap();
    return 0;
}
