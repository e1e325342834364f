// Image files from outside (textures inside model files and packages) into a bitmap.
#include <cstdlib>

#include "Fmx.Graphics.h"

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
    return 0;
}
