// TGA textures from outside (package payloads, files a model names) into a bitmap, as a texture
// asset decodes a ".tga" file.
//
// A file that loads keeps its size within the limits, and the picture is the one the decoder
// delivered, row for row.
#include <cstdlib>
#include <cstring>

#include "Fmx.Graphics.h"
#include "Fmx.ImageCodecs.h"
#include "Fmx.Imaging.h"
#include "Fmx.Streams.h"
#include "Zorvane.Assets.ImageDecoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool limited = (fmx::SetImagePixelLimit(std::int64_t(1) << 20), true);
    (void)limited;
    fmx::TMemoryStream stream;
    stream.WriteBuffer(data, static_cast<std::int64_t>(size));
    stream.SetPosition(0);
    fmx::TBitmap bitmap;
    try {
        zorvane::DecodeTextureStream(stream, ".tga", &bitmap);
    } catch (const fmx::EBitmapCodecError&) {
        return 0;
    }
    if (bitmap.IsEmpty() || std::int64_t(bitmap.Width()) * bitmap.Height() > fmx::ImagePixelLimit())
        std::abort();
    const fmx::TImageData image = fmx::LoadTGAImage({data, size});
    fmx::TBitmapData map;
    if (image.Width != bitmap.Width() || image.Height != bitmap.Height() || !bitmap.Map(fmx::TMapAccess::Read, map))
        std::abort();
    for (int y = 0; y < map.Height; ++y)
        if (std::memcmp(map.GetScanline(y), image.Bits.data() + std::size_t(y) * map.Width * 4,
                        std::size_t(map.Width) * 4))
            std::abort();
    bitmap.Unmap(map);
    return 0;
}
