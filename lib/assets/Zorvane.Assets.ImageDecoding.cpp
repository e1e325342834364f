/*
 * Turns the bytes of a texture file into a bitmap. The extension selects a decoder from a small
 * table: the codec formats go straight to the bitmap's own loader, while DDS and TGA data is read
 * whole into memory, decoded to an image and copied into the mapped bitmap. Limiting the texture
 * size is a separate step that the decoding here does not call.
 */
#include "Zorvane.Assets.ImageDecoding.h"

#include <array>
#include <cstring>
#include <vector>

#include "Fmx.Collections.h"
#include "Fmx.Format.h"
#include "Fmx.ImageCodecs.h"
#include "Fmx.ScopeGuard.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.Loader.h"

namespace zorvane {

namespace {

struct TDecoderEntry {
    std::string_view Extension;
    TTextureDecoder Decoder;
};

constexpr std::array<TDecoderEntry, 9> Decoders = {{
    {".bmp", TTextureDecoder::Codecs},
    {".gif", TTextureDecoder::Codecs},
    {".jpg", TTextureDecoder::Codecs},
    {".jpeg", TTextureDecoder::Codecs},
    {".png", TTextureDecoder::Codecs},
    {".tif", TTextureDecoder::Codecs},
    {".tiff", TTextureDecoder::Codecs},
    {".dds", TTextureDecoder::DDS},
    {".tga", TTextureDecoder::TGA},
}};

std::vector<std::uint8_t> ReadToEnd(fmx::TStream& AStream)
{
    const std::int64_t remaining = AStream.Size() - AStream.Position();
    if (remaining <= 0)
        fmx::RefuseImage("the stream holds no data");
    if (remaining > std::int64_t(INT32_MAX))
        fmx::RefuseImage("the data is too large");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(remaining));
    AStream.ReadBuffer(bytes.data(), remaining);
    return bytes;
}

} // namespace

TTextureDecoder TextureDecoderOf(std::string_view AExtension) noexcept
{
    for (const TDecoderEntry& entry : Decoders)
        if (fmx::SameText(entry.Extension, AExtension))
            return entry.Decoder;
    return TTextureDecoder::None;
}

void CopyImageDataToBitmap(const fmx::TImageData& AImage, fmx::TBitmap* ABitmap)
{
    // Tested before SetSize, so an image with too few bytes raises while the bitmap still has its
    // old size and pixels.
    if (AImage.Bits.size() < fmx::ImageDataSize(AImage.Format, AImage.Masks, AImage.Width, AImage.Height))
        throw fmx::EBitmapCodecError("Cannot convert image: it holds fewer bytes than its size needs");
    ABitmap->SetSize(AImage.Width, AImage.Height);
    fmx::TBitmapData data;
    if (!ABitmap->Map(fmx::TMapAccess::Write, data))
        return;
    // Unmaps on each way out, also when a conversion below raises.
    const fmx::TFinally unmap([&] { ABitmap->Unmap(data); });
    // Four bytes per A8R8G8B8 pixel: a width of 100 gives 400. With a pitch of 400 the rows touch
    // and one conversion can fill them all; with a pitch of 512 each row ends in 112 bytes of
    // padding, so rows are copied one by one.
    const std::size_t rowBytes = static_cast<std::size_t>(AImage.Width) * 4;
    if (AImage.Format == fmx::TImageDataFormat::A8R8G8B8) {
        for (std::int32_t row = 0; row < AImage.Height; ++row)
            std::memcpy(data.GetScanline(row), AImage.Bits.data() + static_cast<std::size_t>(row) * rowBytes, rowBytes);
    } else if (static_cast<std::size_t>(data.Pitch) == rowBytes) {
        // Rows without padding: converted straight into the scanlines, with no copy between.
        fmx::ConvertToA8R8G8B8(AImage, static_cast<std::uint8_t*>(data.Data));
    } else {
        const fmx::TImageData converted = fmx::ConvertImageToA8R8G8B8(AImage);
        for (std::int32_t row = 0; row < converted.Height; ++row)
            std::memcpy(data.GetScanline(row), converted.Bits.data() + static_cast<std::size_t>(row) * rowBytes,
                        rowBytes);
    }
}

void DecodeTextureStream(fmx::TStream& AStream, std::string_view AExtension, fmx::TBitmap* ABitmap)
{
    // An extension without decoder raises before anything is read from the stream.
    switch (TextureDecoderOf(AExtension)) {
    case TTextureDecoder::None:
        throw EZorvaneAssetsException(
            fmx::Format("AssetsManager.TextureAsset - unsupported file format \"%s\"", std::string(AExtension)));
    case TTextureDecoder::Codecs: ABitmap->LoadFromStream(AStream); return;
    case TTextureDecoder::DDS: CopyImageDataToBitmap(fmx::LoadDDSImage(ReadToEnd(AStream)), ABitmap); return;
    case TTextureDecoder::TGA: CopyImageDataToBitmap(fmx::LoadTGAImage(ReadToEnd(AStream)), ABitmap); return;
    }
}

bool ApplyLoaderTextureLimits(fmx::TBitmap* ABitmap)
{
    const TZorvaneLoaderThreadInfo info = TZorvaneLoader::GetCurrentLoaderThreadInfo();
    if (!info.Loader || !ABitmap)
        return false;
    const fmx::TPoint& limits = info.Options.TextureLimits;
    // No limit is set when both are 0; with just one of them 0 the pair still goes to
    // LimitTextureSize.
    if (limits.X == 0 && limits.Y == 0)
        return false;
    return TZorvaneLoader::LimitTextureSize(ABitmap, limits);
}

} // namespace zorvane
