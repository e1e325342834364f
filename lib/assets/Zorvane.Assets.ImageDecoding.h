#pragma once
// Texture images into bitmaps: the decoder a file's extension selects, the copy of an image
// that the DDS and TGA decoders deliver into a bitmap, and the texture size limits of the model
// loader at work on the calling thread.
//
// Everything here works on the calling thread's own objects and may run on a loader thread;
// nothing reaches the GPU (a texture bitmap uploads on the main thread when it is drawn).

#include <cstdint>
#include <string_view>

#include "Fmx.Graphics.h"
#include "Fmx.Imaging.h"
#include "Fmx.Streams.h"

namespace zorvane {

// The decoders of texture files, by extension.
enum class TTextureDecoder : std::uint8_t {
    None,   // not a texture file
    Codecs, // ".bmp", ".gif", ".jpg", ".jpeg", ".png", ".tif", ".tiff": the bitmap codecs
    DDS,    // ".dds"
    TGA     // ".tga"
};

// The decoder of the extension (with its dot), in any letter case.
TTextureDecoder TextureDecoderOf(std::string_view AExtension) noexcept;

// The image in ABitmap: converted to A8R8G8B8 first when stored in another format, the bitmap
// sized to the image, and row r of the image copied to scanline r.
void CopyImageDataToBitmap(const fmx::TImageData& AImage, fmx::TBitmap* ABitmap);

// The bytes from the stream's position to its end decoded into ABitmap by the decoder of the
// extension; DDS and TGA deliver their first image. An extension of no decoder raises
// EZorvaneAssetsException "AssetsManager.TextureAsset - unsupported file format "<ext>"";
// a decoder's error propagates, and ABitmap is then unchanged.
void DecodeTextureStream(fmx::TStream& AStream, std::string_view AExtension, fmx::TBitmap* ABitmap);

// Shrinks ABitmap to the texture limits of the model loader at work on the calling thread
// (TZorvaneLoader::LimitTextureSize); nothing when no loader is at work or its limits are
// (0, 0). Answers whether it shrank.
bool ApplyLoaderTextureLimits(fmx::TBitmap* ABitmap);

} // namespace zorvane
