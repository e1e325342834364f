// DDS textures from outside (package payloads, files a model names) into a bitmap, as a texture
// asset decodes a ".dds" file.
//
// What follows the first image (more levels, faces, slices) is never read: the same file with
// bytes appended must give the same pixels, and the bitmap codecs, which know DDS by its
// magic, must agree with the texture decoder.
#include <cstdlib>
#include <vector>

#include "Fmx.Graphics.h"
#include "Fmx.ImageCodecs.h"
#include "Fmx.Streams.h"
#include "Zorvane.Assets.ImageDecoding.h"

namespace {

std::vector<std::uint32_t> Decode(const std::uint8_t* data, std::size_t size)
{
    fmx::TMemoryStream stream;
    stream.WriteBuffer(data, static_cast<std::int64_t>(size));
    stream.SetPosition(0);
    fmx::TBitmap bitmap;
    zorvane::DecodeTextureStream(stream, ".dds", &bitmap);
    if (bitmap.IsEmpty() || std::int64_t(bitmap.Width()) * bitmap.Height() > fmx::ImagePixelLimit())
        std::abort();
    std::vector<std::uint32_t> pixels;
    fmx::TBitmapData map;
    if (!bitmap.Map(fmx::TMapAccess::Read, map))
        std::abort();
    for (int y = 0; y < map.Height; ++y)
        for (int x = 0; x < map.Width; ++x)
            pixels.push_back(map.GetPixel(x, y));
    bitmap.Unmap(map);
    return pixels;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool limited = (fmx::SetImagePixelLimit(std::int64_t(1) << 20), true);
    (void)limited;
    std::vector<std::uint32_t> pixels;
    try {
        pixels = Decode(data, size);
    } catch (const fmx::EBitmapCodecError&) {
        return 0;
    }
    std::vector<std::uint8_t> longer(data, data + size);
    longer.insert(longer.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    if (Decode(longer.data(), longer.size()) != pixels)
        std::abort();
    if (fmx::DecodeImage({data, size}).Pixels != pixels)
        std::abort();
    return 0;
}
