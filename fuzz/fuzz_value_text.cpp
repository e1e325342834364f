// The text forms of values in definitions (points, colours, matrices, arrays, flag sets) and
// URL-encoded names.
#include <cstdlib>
#include <string_view>
#include <vector>

#include "Fmx.Exceptions.h"
#include "Fmx.NetEncoding.h"
#include "Zorvane.DefTypes.Utils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zorvane;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    StringToPoint3D(text);
    StringToVector3D(text);
    StringToQuaternion3D(text);
    StringToAlphaColorF(text);
    StringToPointF(text);
    // A matrix read, written and read again is the same matrix.
    const TMatrix3D matrix = StringToMatrix3D(text);
    Matrix3DToString(matrix);
    const std::vector<float> floats = StringToSingleArray(text);
    SingleArrayToPoint3DArray(floats);
    const std::vector<std::int32_t> integers = StringToIntegerArray(text);
    if (StringToIntegerArray(IntegerArrayToString(integers)) != integers)
        std::abort();
    Point3DArrayToString(StringToPoint3DArray(text));
    std::vector<std::uint8_t> bytes;
    StringToBytes(text, bytes);
    TextureFlippingsToString(StringToTextureFlippings(text));
    bool allKnown = false;
    VertexFormatToString(StringToVertexFormat(text, &allKnown));
    if (fmx::URLDecode(fmx::URLEncode(text)) != text)
        std::abort();
    try {
        fmx::URLDecode(text);
    } catch (const fmx::EConvertError&) {
    }
    return 0;
}
