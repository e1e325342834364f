#pragma once
// Decoded images in the pixel format they were stored in, the DDS and TGA readers that deliver
// them, and their conversion to 32-bit A8R8G8B8 (the bytes B, G, R, A: a bitmap's own layout).
//
// DDS is read here: the magic "DDS ", the 124-byte header and the DX10 header after it;
// uncompressed pixels of 8 to 32 bits described by their channel masks (565, 1555, 4444,
// 8888, X888, 888, luminance, alpha) or by a DXGI format, and BC1 to BC3 blocks. Only the first
// image of a file is delivered: level 0 of the first surface (the first face of a cube map, the
// first element of an array, the first slice of a volume), which starts right after the
// headers. The sides are checked against the image limits of Fmx.ImageCodecs, and the bytes the
// image needs against the bytes the file holds, before anything is allocated; the pitch and the
// linear size the header declares are not trusted (writers disagree on them), the bytes are
// computed from the sides and the format. TGA goes through the TGA decoder of Fmx.ImageCodecs.
//
// Errors raise EBitmapCodecError "Cannot decode image: <reason>".

#include <cstdint>
#include <span>
#include <vector>

#include "Fmx.ImageCodecs.h"

namespace fmx {

enum class TImageDataFormat : std::uint8_t {
    A8R8G8B8, // 4 bytes: B, G, R, A
    Masked,   // 1 to 4 bytes a pixel (little-endian), channels where TImageData::Masks says
    BC1,      // 8-byte blocks of 4 x 4 pixels: two 565 colours and 2-bit indices
    BC2,      // 16-byte blocks: sixteen 4-bit alphas, then a BC1 colour block
    BC3       // 16-byte blocks: two alphas and 3-bit indices, then a BC1 colour block
};

// Where the channels sit in a pixel. A colour channel whose mask is 0 reads as 0 and an alpha
// of mask 0 as opaque; with Luminance the R mask gives all three colours. Each channel is
// scaled to 8 bits as value x 255 / (mask's largest value), rounded to nearest.
struct TPixelMasks {
    std::uint8_t BytesPerPixel = 4;
    std::uint32_t R = 0;
    std::uint32_t G = 0;
    std::uint32_t B = 0;
    std::uint32_t A = 0;
    bool Luminance = false;
};

struct TImageData {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    TImageDataFormat Format = TImageDataFormat::A8R8G8B8;
    TPixelMasks Masks; // Masked only
    // Rows top-down without padding, or the blocks row by row.
    std::vector<std::uint8_t> Bits;
};

// The bytes an image of that format and size holds.
std::uint64_t ImageDataSize(TImageDataFormat format, const TPixelMasks& masks, std::int64_t width,
                            std::int64_t height) noexcept;

TImageData LoadDDSImage(std::span<const std::uint8_t> bytes);
// Always A8R8G8B8; a file stored bottom-up (or right to left) comes out upright.
TImageData LoadTGAImage(std::span<const std::uint8_t> bytes);

// The image as A8R8G8B8: a converted copy (the same image when it is in that format already).
TImageData ConvertImageToA8R8G8B8(const TImageData& image);
// The same into Width x Height x 4 bytes at `out`.
void ConvertToA8R8G8B8(const TImageData& image, std::uint8_t* out);

} // namespace fmx
