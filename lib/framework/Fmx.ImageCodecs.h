#pragma once
// Image files to 32-bit BGRA pixels and back.
//
// Decoding takes bytes from anywhere (textures inside model files and packages), so every
// decoder reads the header first and refuses an image larger than the limits, or larger than
// its data could hold, before it allocates or decodes anything. PNG goes through libpng, JPEG
// through libjpeg-turbo, GIF (its first frame) through giflib and TIFF (its first page) through
// libtiff; BMP, for which no such library exists, goes through a decoder compiled here with
// every other format left out, and TGA and DDS through readers of our own (DDS in
// Fmx.Imaging). The format is recognised by content, whatever a file name says; TGA, which has
// no signature, is what is left. Every decoder keeps its state on the stack of its caller:
// images decode on any thread.
//
// Encoding writes what the bitmap codecs offer by extension: PNG, JPEG (quality 90), BMP and
// TGA, the alpha channel kept where the format has one.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Fmx.Exceptions.h"

namespace fmx {

// Failure to read or write an image file.
FMX_DECLARE_EXCEPTION(EBitmapCodecError, Exception);

enum class TImageFormat : std::uint8_t { Png, Jpeg, Bmp, Tga };

// The largest side a decoded image may have.
inline constexpr std::int32_t MaxImageSide = 32768;

// The most pixels a decoded image may have (8192 x 8192 unless raised): width times height
// above it is refused from the header alone. Process-wide; values below 1 count as 1.
std::int64_t ImagePixelLimit() noexcept;
void SetImagePixelLimit(std::int64_t value) noexcept;

struct TDecodedImage {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::vector<std::uint32_t> Pixels; // 0xAARRGGBB words, top row first
};

// Raises EBitmapCodecError "Cannot decode image: <reason>" for data of no known format,
// malformed or truncated data and images over the limits.
TDecodedImage DecodeImage(std::span<const std::uint8_t> bytes);
// The bytes read as a TGA file, whatever they hold; errors as above.
TDecodedImage DecodeTga(std::span<const std::uint8_t> bytes);

// Raises the error above with "<reason>".
[[noreturn]] void RefuseImage(const std::string& reason);
// Refuses a side of 0 or less, a side over MaxImageSide and more pixels than the limit.
void CheckImageSize(std::int64_t width, std::int64_t height);

// Empty when the encoder fails.
std::vector<std::uint8_t> EncodeImage(TImageFormat format, std::int32_t width, std::int32_t height,
                                      const std::uint32_t* pixels);

// Scales BGRA words from one size to another (both sides above 0), filtered, colours weighted
// by their alpha; the result is width * height words.
std::vector<std::uint32_t> ResizeImage(const std::uint32_t* pixels, std::int32_t width, std::int32_t height,
                                       std::int32_t newWidth, std::int32_t newHeight);

} // namespace fmx
