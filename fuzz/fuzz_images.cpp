// Image files from outside (textures inside model files and packages) into a bitmap.
//
// A picture that loads is also written again in one of the formats (chosen by the input) and
// the file cut short at a point the input chooses: that file must be refused, never filled up
// with made-up pixels. A JPEG is closed with its end marker after the cut, so that the file
// ends properly while its data does not.
#include <cstdlib>
#include <string>

#include "Fmx.Graphics.h"

namespace {

// Pictures up to this size are written again; larger ones would slow the fuzzer down.
constexpr int MaxRewrittenPixels = 64 * 64;

void CheckCutShortFileIsRefused(const fmx::TBitmap& bitmap, const std::uint8_t* data, std::size_t size)
{
    if (std::int64_t(bitmap.Width()) * bitmap.Height() > MaxRewrittenPixels)
        return;
    static const char* const Extensions[] = {"png", "jpg", "bmp", "tga"};
    const std::string extension = Extensions[data[size - 1] % 4];
    std::vector<std::uint8_t> file = bitmap.SaveToBytes(extension);
    const bool jpeg = extension == "jpg";
    // Bytes kept: any count short of the whole, and for a JPEG short of its data's last byte.
    const std::size_t keepable = file.size() - (jpeg ? 2 : 0);
    if (keepable == 0)
        return;
    file.resize((size * 7919 + data[size / 2]) % keepable);
    if (jpeg)
        file.insert(file.end(), {0xFF, 0xD9});
    fmx::TBitmap cut;
    try {
        cut.LoadFromBytes(file);
    } catch (const fmx::EBitmapCodecError&) {
        return;
    }
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Large enough for every decoder path, small enough that a header promising the largest
    // allowed image costs the fuzzer no more than a moment.
    static const bool limited = (fmx::SetImagePixelLimit(std::int64_t(1) << 20), true);
    (void)limited;
    fmx::TBitmap bitmap;
    try {
        bitmap.LoadFromBytes({data, size});
    } catch (const fmx::EBitmapCodecError&) {
        return 0;
    }
    if (bitmap.IsEmpty() || std::int64_t(bitmap.Width()) * bitmap.Height() > fmx::ImagePixelLimit())
        std::abort();
    CheckCutShortFileIsRefused(bitmap, data, size);
    return 0;
}
