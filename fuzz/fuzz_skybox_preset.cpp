// Sky box presets: the bytes parsed as JSON and, when they are an object, read into the sky
// record as the sky box reads them (reset, then the members of the right kind, unclamped);
// the record written back must read back to the same bytes.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "Zorvane.SkyBox.h"

using namespace zorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TJSONTree tree;
    try {
        tree = ParseJSON(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const EJSONParseError&) {
        return 0;
    }
    if (!tree.Root().IsObject())
        return 0;
    TSkyBoxShaderData read = TSkyBoxShaderData::Create(0);
    read.FromJSON(tree.Root());
    const std::string text = WriteJSON(read.ToJSON().AsValue());
    TSkyBoxShaderData again = TSkyBoxShaderData::Create(0);
    again.FromJSON(ParseJSON(text).Root());
    // Every float the writer writes (NaN and the infinities too) reads back as the same float.
    if (std::memcmp(&read, &again, sizeof(read)) != 0)
        std::abort();
    return 0;
}
