#include "Fmx.Graphics.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fmx {

namespace {

const char* const PixelFormatNames[PixelFormatCount] = {
    "None", "RGB", "RGBA", "BGR", "BGRA", "RGBA16", "BGR_565", "BGRA4", "BGR4", "BGR5_A1", "BGR5",
    "BGR10_A2", "RGB10_A2", "L", "LA", "LA4", "L16", "A", "R16F", "RG16F", "RGBA16F", "R32F",
    "RG32F", "RGBA32F"};

enum class TCodec { Png, Jpeg, Bmp, Tga, Unknown };

TCodec CodecOfExtension(std::string extension)
{
    if (!extension.empty() && extension.front() == '.')
        extension.erase(0, 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (extension == "png")
        return TCodec::Png;
    if (extension == "jpg" || extension == "jpeg")
        return TCodec::Jpeg;
    if (extension == "bmp")
        return TCodec::Bmp;
    if (extension == "tga")
        return TCodec::Tga;
    return TCodec::Unknown;
}

std::string ExtensionOf(const std::string& fileName)
{
    const std::size_t slash = fileName.find_last_of('/');
    const std::size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return fileName.substr(dot);
}

// BGRA words (0xAARRGGBB) to R, G, B, A bytes, the order stb reads and writes.
void SwapRedBlue(const std::uint32_t* source, std::uint8_t* target, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t p = source[i];
        target[4 * i + 0] = static_cast<std::uint8_t>(p >> 16);
        target[4 * i + 1] = static_cast<std::uint8_t>(p >> 8);
        target[4 * i + 2] = static_cast<std::uint8_t>(p);
        target[4 * i + 3] = static_cast<std::uint8_t>(p >> 24);
    }
}

void AppendBytes(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

std::recursive_mutex& CanvasMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}
std::atomic<std::int32_t> CanvasLockDepth{0};
std::atomic<std::int64_t> CanvasLockTotal{0};

} // namespace

const char* PixelFormatName(TPixelFormat format)
{
    const auto index = static_cast<std::size_t>(format);
    return index < PixelFormatCount ? PixelFormatNames[index] : "";
}

// ---- TBitmap ------------------------------------------------------------------------------

TBitmap::TBitmap() : FImage(TCanvas::InitializeBitmap(0, 0, 1.0f, TPixelFormat::BGRA)) {}

TBitmap::TBitmap(std::int32_t width, std::int32_t height) : TBitmap()
{
    SetSize(width, height);
}

TBitmap::~TBitmap() = default;

void TBitmap::SetBitmapScale(float value)
{
    // A scale must be a positive number; anything else keeps the old one.
    if (value > 0.0f && value == value)
        FBitmapScale = value;
}

TPixelFormat TBitmap::PixelFormat() const noexcept
{
    return FImage ? FImage->PixelFormat : TPixelFormat::None;
}

void TBitmap::SetSize(std::int32_t width, std::int32_t height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width > TCanvas::MaxBitmapSize || height > TCanvas::MaxBitmapSize)
        throw EArgumentOutOfRangeException("Bitmap size too big: " + std::to_string(width) + " x " +
                                           std::to_string(height));
    if (width == FWidth && height == FHeight)
        return;
    if (FMapped)
        throw EInvalidOperation("Cannot resize a mapped bitmap");
    DestroyResources();
    const TPixelFormat format = PixelFormat();
    FWidth = width;
    FHeight = height;
    FinalizeImage();
    InitializeImage(format == TPixelFormat::None ? TPixelFormat::BGRA : format);
    DoChange();
}

void TBitmap::FinalizeImage()
{
    TCanvas::FinalizeBitmap(FImage);
}

void TBitmap::InitializeImage(TPixelFormat pixelFormat)
{
    FImage = TCanvas::InitializeBitmap(FWidth, FHeight, FBitmapScale, pixelFormat);
}

bool TBitmap::Map(TMapAccess access, TBitmapData& data)
{
    if (IsEmpty() || FMapped || !FImage)
        return false;
    FMapped = true;
    FMapAccess = access;
    data.Data = FImage->Pixels.data();
    data.Pitch = FWidth * 4;
    data.Width = FWidth;
    data.Height = FHeight;
    data.PixelFormat = FImage->PixelFormat;
    data.Size = FImage->Pixels.size() * sizeof(std::uint32_t);
    return true;
}

void TBitmap::Unmap(TBitmapData& data)
{
    if (!FMapped || !FImage || data.Data != FImage->Pixels.data())
        return;
    FMapped = false;
    data = TBitmapData{};
    if (FMapAccess != TMapAccess::Read)
        DoChange();
}

void TBitmap::Clear(std::uint32_t color)
{
    if (!FImage)
        return;
    std::fill(FImage->Pixels.begin(), FImage->Pixels.end(), color);
    DoChange();
}

void TBitmap::FlipHorizontal()
{
    if (IsEmpty())
        return;
    std::uint32_t* pixels = FImage->Pixels.data();
    for (std::int32_t y = 0; y < FHeight; ++y)
        std::reverse(pixels + static_cast<std::size_t>(y) * FWidth,
                     pixels + static_cast<std::size_t>(y + 1) * FWidth);
    DoChange();
}

void TBitmap::FlipVertical()
{
    if (IsEmpty())
        return;
    std::uint32_t* pixels = FImage->Pixels.data();
    for (std::int32_t top = 0, bottom = FHeight - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(pixels + static_cast<std::size_t>(top) * FWidth,
                         pixels + static_cast<std::size_t>(top + 1) * FWidth,
                         pixels + static_cast<std::size_t>(bottom) * FWidth);
    DoChange();
}

void TBitmap::Assign(TPersistent* persistent)
{
    if (persistent == this)
        return;
    auto* source = dynamic_cast<TBitmap*>(persistent);
    if (!source) {
        TPersistent::Assign(persistent);
        return;
    }
    SetBitmapScale(source->FBitmapScale);
    SetSize(source->FWidth, source->FHeight);
    if (FImage && source->FImage)
        FImage->Pixels = source->FImage->Pixels;
    DoChange();
}

void TBitmap::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX))
        throw EBitmapCodecError("Image data too large");
    int width = 0, height = 0, components = 0;
    stbi_uc* rgba = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width,
                                          &height, &components, 4);
    if (!rgba) {
        const char* reason = stbi_failure_reason();
        throw EBitmapCodecError(std::string("Cannot decode image: ") +
                                (reason ? reason : "unknown format"));
    }
    std::unique_ptr<stbi_uc, void (*)(void*)> guard(rgba, stbi_image_free);
    if (width > TCanvas::MaxBitmapSize || height > TCanvas::MaxBitmapSize)
        throw EBitmapCodecError("Cannot decode image: " + std::to_string(width) + " x " +
                                std::to_string(height) + " is too large");
    SetSize(width, height);
    std::uint32_t* pixels = FImage->Pixels.data();
    const std::size_t count = static_cast<std::size_t>(width) * height;
    for (std::size_t i = 0; i < count; ++i) {
        const stbi_uc* p = rgba + 4 * i;
        pixels[i] = (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[0]) << 16) |
                    (std::uint32_t(p[1]) << 8) | std::uint32_t(p[2]);
    }
    DoChange();
}

std::vector<std::uint8_t> TBitmap::SaveToBytes(const std::string& extension) const
{
    const TCodec codec = CodecOfExtension(extension);
    if (codec == TCodec::Unknown)
        throw EBitmapCodecError("Unsupported image format \"" + extension + "\"");
    if (IsEmpty())
        throw EBitmapCodecError("Cannot encode an empty bitmap");
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(FWidth) * FHeight * 4);
    SwapRedBlue(FImage->Pixels.data(), rgba.data(), FImage->Pixels.size());
    std::vector<std::uint8_t> out;
    int ok = 0;
    switch (codec) {
    case TCodec::Png:
        ok = stbi_write_png_to_func(AppendBytes, &out, FWidth, FHeight, 4, rgba.data(), FWidth * 4);
        break;
    case TCodec::Jpeg:
        ok = stbi_write_jpg_to_func(AppendBytes, &out, FWidth, FHeight, 4, rgba.data(), 90);
        break;
    case TCodec::Bmp:
        ok = stbi_write_bmp_to_func(AppendBytes, &out, FWidth, FHeight, 4, rgba.data());
        break;
    case TCodec::Tga:
        ok = stbi_write_tga_to_func(AppendBytes, &out, FWidth, FHeight, 4, rgba.data());
        break;
    case TCodec::Unknown:
        break;
    }
    if (!ok)
        throw EBitmapCodecError("Cannot encode image as \"" + extension + "\"");
    return out;
}

void TBitmap::LoadFromFile(const std::string& fileName)
{
    std::ifstream file(fileName, std::ios::binary);
    if (!file)
        throw EBitmapCodecError("Cannot open image file \"" + fileName + "\"");
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                          std::istreambuf_iterator<char>());
    try {
        LoadFromBytes(bytes);
    } catch (const EBitmapCodecError& error) {
        throw EBitmapCodecError(error.Message() + " (\"" + fileName + "\")");
    }
}

void TBitmap::SaveToFile(const std::string& fileName) const
{
    // Encode first: a failing codec must not leave a truncated file behind.
    const std::vector<std::uint8_t> bytes = SaveToBytes(ExtensionOf(fileName));
    std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
    if (!file)
        throw EBitmapCodecError("Cannot create image file \"" + fileName + "\"");
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file.flush())
        throw EBitmapCodecError("Cannot write image file \"" + fileName + "\"");
}

TCanvas& TBitmap::Canvas()
{
    if (!FCanvas)
        FCanvas = std::make_unique<TCanvas>(*this);
    return *FCanvas;
}

bool TBitmap::CanvasInScene() const noexcept
{
    return FCanvas && FCanvas->BeginSceneCount() > 0;
}

void TBitmap::DoChange()
{
    if (OnChange)
        OnChange(*this);
}

// ---- TCanvas ------------------------------------------------------------------------------

TBitmapHandle TCanvas::InitializeBitmap(std::int32_t width, std::int32_t height, float scale,
                                        TPixelFormat pixelFormat)
{
    auto image = std::make_unique<TBitmapImage>();
    image->PixelFormat = pixelFormat;
    image->Width = std::max(width, 0);
    image->Height = std::max(height, 0);
    image->Pixels.assign(static_cast<std::size_t>(image->Width) * image->Height, 0u);
    return image;
}

void TCanvas::FinalizeBitmap(TBitmapHandle& handle)
{
    handle.reset();
}

void TCanvas::Lock()
{
    CanvasMutex().lock();
    CanvasLockDepth.fetch_add(1);
    CanvasLockTotal.fetch_add(1);
}

void TCanvas::Unlock()
{
    CanvasLockDepth.fetch_sub(1);
    CanvasMutex().unlock();
}

std::int32_t TCanvas::LockCount() noexcept
{
    return CanvasLockDepth.load();
}

std::int64_t TCanvas::LockAcquisitions() noexcept
{
    return CanvasLockTotal.load();
}

bool TCanvas::BeginScene()
{
    if (FBitmap.IsEmpty() || FBitmap.IsMapped())
        return false;
    ++FBeginSceneCount;
    return true;
}

void TCanvas::EndScene()
{
    if (FBeginSceneCount > 0)
        --FBeginSceneCount;
}

void TCanvas::Clear(std::uint32_t color)
{
    FBitmap.Clear(color);
}

} // namespace fmx
