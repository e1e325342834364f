/*
 * Keeps 32-bit pixel images in memory and draws on them in software. TBitmap owns the pixel store,
 * replaces it when the size changes, lends it out through Map and Unmap, and converts it to and
 * from encoded images. TCanvas draws bitmaps, rectangles, lines and text into its bitmap:
 * coordinates go through the canvas's scale and offset, then the clip, and the pixels are blended
 * in place. Changes are reported through TBitmap::DoChange once the pixels are written. BeginScene
 * and EndScene bracket drawing and hold one process-wide lock, counted so that scenes can nest on
 * a thread.
 */
#include "Fmx.Graphics.h"

#include "Fmx.Collections.h"
#include "Fmx.LockOrder.h"
#include "Fmx.Streaming.h"
#include "Fmx.Streams.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <fstream>
#include <iterator>
#include <optional>

namespace fmx {

namespace {

constexpr std::string_view SResizeMappedBitmap = "Cannot resize a mapped bitmap";

// Saving goes by the extension (TBitmap::SSaveExtensions lists them).
std::optional<TImageFormat> FormatOfExtension(std::string_view extension)
{
    // One leading dot is dropped, so ".png" as ExtensionOf returns it and a plain "png" both
    // match. An empty extension falls through to nullopt.
    if (!extension.empty() && extension.front() == '.')
        extension.remove_prefix(1);
    if (SameText(extension, "png"))
        return TImageFormat::Png;
    if (SameText(extension, "jpg") || SameText(extension, "jpeg"))
        return TImageFormat::Jpeg;
    if (SameText(extension, "bmp"))
        return TImageFormat::Bmp;
    if (SameText(extension, "tga"))
        return TImageFormat::Tga;
    return std::nullopt;
}

std::string ExtensionOf(const std::string& fileName)
{
    const std::size_t slash = fileName.find_last_of('/');
    const std::size_t dot = fileName.find_last_of('.');
    // A dot before the last slash belongs to a directory name: "/a.b/c" has no extension, while
    // "/a/b.png" gives ".png", dot included.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return fileName.substr(dot);
}

// A function-local static is built on first use, under the language's own thread-safe
// initialisation, so the lock is ready even for a caller that runs during start-up. It is
// recursive because nested scenes on one thread lock it again.
std::recursive_mutex& CanvasMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}
// The depth counts the holds in force, nested ones included, and falls again in Unlock; the total
// only grows.
std::atomic<std::int32_t> CanvasLockDepth{0};
std::atomic<std::int64_t> CanvasLockTotal{0};

} // namespace

const char* PixelFormatName(TPixelFormat format)
{
    // The enumeration's own names; its type information lives as long as the process.
    const std::vector<std::string>& names = TypeInfoOf<TPixelFormat>()->EnumNames();
    // A value outside the enumeration gives "" instead of reading past the list of names.
    const auto index = static_cast<std::size_t>(format);
    return index < names.size() ? names[index].c_str() : "";
}

// ---- TBitmap ------------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TBitmap, "Fmx.Graphics") {}

// Starts from a 0 x 0 image rather than a null one, so SetSize finds a pixel format to carry over
// to the image it makes.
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

// Gives the bitmap a new, fresh image; Resize is the one that keeps the picture. Negative sizes
// count as 0. Asking for the present size does nothing at all: the pixels stay, OnChange is not
// called, and a mapped bitmap does not throw, since that test comes later.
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
        throw EInvalidOperation(SResizeMappedBitmap);
    DestroyResources();
    // Read before FinalizeImage, which drops the image the format is read from.
    const TPixelFormat format = PixelFormat();
    FWidth = width;
    FHeight = height;
    FinalizeImage();
    InitializeImage(format == TPixelFormat::None ? TPixelFormat::BGRA : format);
    DoChange();
}

// Scales the picture to the new size. When the old or the new size holds no pixels there is
// nothing to resample, and plain SetSize does the work.
void TBitmap::Resize(std::int32_t width, std::int32_t height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == FWidth && height == FHeight)
        return;
    if (IsEmpty() || width == 0 || height == 0 || !FImage) {
        SetSize(width, height);
        return;
    }
    if (FMapped)
        throw EInvalidOperation(SResizeMappedBitmap);
    // Resampled into a separate vector while the old image still exists, because SetSize destroys
    // that image. The result is swapped in afterwards without a copy.
    std::vector<std::uint32_t> pixels = ResizeImage(FImage->Bits().data(), FWidth, FHeight, width, height);
    {
        // SetSize calls DoChange itself, at a moment when the new image is still blank. DoChange
        // sends nothing while changes are held, so listeners hear once, from the call after this
        // block, when the pixels are in place.
        const THeldChanges held(*this);
        SetSize(width, height);
        FImage->Pixels.swap(pixels);
    }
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

// Lends out a direct pointer to the pixels, not a copy. One mapping can be open at a time; on
// false, data is left as it was. While mapped, SetSize and Resize refuse a new size, since that
// would free the memory the pointer refers to.
bool TBitmap::Map(TMapAccess access, TBitmapData& data)
{
    if (IsEmpty() || FMapped || !FImage)
        return false;
    FMapped = true;
    FMapAccess = access;
    data.Data = FImage->Bits().data();
    // In bytes: rows are packed at four bytes a pixel, so a width of 100 gives 400.
    data.Pitch = FWidth * 4;
    data.Width = FWidth;
    data.Height = FHeight;
    data.PixelFormat = FImage->PixelFormat;
    data.Size = FImage->Pixels.size() * sizeof(std::uint32_t);
    return true;
}

void TBitmap::Unmap(TBitmapData& data)
{
    // Ignored unless data still points at this bitmap's pixels, so a record from another bitmap
    // cannot end the mapping.
    if (!FMapped || !FImage || data.Data != FImage->Pixels.data())
        return;
    // Cleared before DoChange, so an OnChange handler finds the bitmap unmapped and may map it
    // again.
    FMapped = false;
    data = TBitmapData{};
    // A read-only mapping reports no change.
    if (FMapAccess != TMapAccess::Read)
        DoChange();
}

void TBitmap::Clear(std::uint32_t color)
{
    if (!FImage)
        return;
    // The colour replaces the pixels as it is, alpha included; nothing is blended.
    std::vector<std::uint32_t>& pixels = FImage->Bits();
    std::fill(pixels.begin(), pixels.end(), color);
    DoChange();
}

void TBitmap::FlipHorizontal()
{
    if (IsEmpty())
        return;
    std::uint32_t* pixels = FImage->Bits().data();
    // Rows are packed, so row y spans y * FWidth up to (y + 1) * FWidth, and reversing that span
    // mirrors it in place.
    for (std::int32_t y = 0; y < FHeight; ++y)
        std::reverse(pixels + static_cast<std::size_t>(y) * FWidth, pixels + static_cast<std::size_t>(y + 1) * FWidth);
    DoChange();
}

void TBitmap::FlipVertical()
{
    if (IsEmpty())
        return;
    std::uint32_t* pixels = FImage->Bits().data();
    // Swaps rows in pairs from the outside in. With a height of 5, rows 0 and 4 then 1 and 3
    // change places, and row 2 stays.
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
    // A null argument or an object that is no TBitmap ends up here, and the base class decides
    // what happens.
    if (!source) {
        TPersistent::Assign(persistent);
        return;
    }
    {
        const THeldChanges held(*this);
        // The scale goes first because SetSize may build a new image, and InitializeImage hands
        // FBitmapScale to it.
        SetBitmapScale(source->FBitmapScale);
        SetSize(source->FWidth, source->FHeight);
        if (FImage && source->FImage)
            FImage->Pixels = source->FImage->Pixels;
    }
    DoChange();
}

void TBitmap::DefineProperties(TFiler& Filer)
{
    TPersistent::DefineProperties(Filer);
    // Streams the picture as PNG bytes through the same two methods used for loading and saving
    // elsewhere. An empty bitmap is flagged as having nothing to write, since SaveToBytes throws
    // on one.
    Filer.DefineBinaryProperty(
        "PNG", [this](const std::vector<std::uint8_t>& bytes) { LoadFromBytes(bytes); },
        [this](std::vector<std::uint8_t>& bytes) { bytes = SaveToBytes(".png"); }, !IsEmpty());
}

void TBitmap::LoadFromBytes(std::span<const std::uint8_t> bytes)
{
    // Decoding comes before any change to the bitmap, so a throw from the decoder leaves the old
    // picture and size in place.
    TDecodedImage image = DecodeImage(bytes);
    {
        const THeldChanges held(*this);
        SetSize(image.Width, image.Height);
        FImage->Pixels.swap(image.Pixels);
    }
    DoChange();
}

std::vector<std::uint8_t> TBitmap::SaveToBytes(const std::string& extension) const
{
    // The extension alone picks the codec, with or without its dot. An unknown extension, an empty
    // bitmap and an encoder that returns no bytes all raise EBitmapCodecError, so a caller never
    // receives an empty result.
    const std::optional<TImageFormat> format = FormatOfExtension(extension);
    if (!format)
        throw EBitmapCodecError("Unsupported image format \"" + extension + "\"");
    if (IsEmpty())
        throw EBitmapCodecError("Cannot encode an empty bitmap");
    std::vector<std::uint8_t> out = EncodeImage(*format, FWidth, FHeight, FImage->Bits().data());
    if (out.empty())
        throw EBitmapCodecError("Cannot encode image as \"" + extension + "\"");
    return out;
}

void TBitmap::LoadFromStream(TStream& stream)
{
    // Everything from the current position to the end is taken as the image, so data stored behind
    // an image in the same stream would be handed to the decoder too.
    const std::int64_t remaining = stream.Size() - stream.Position();
    if (remaining <= 0)
        throw EBitmapCodecError("Cannot decode image: the stream holds no data");
    if (remaining > std::int64_t(INT32_MAX))
        throw EBitmapCodecError("Image data too large");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(remaining));
    stream.ReadBuffer(bytes.data(), remaining);
    LoadFromBytes(bytes);
}

void TBitmap::SaveToStream(TStream& stream, const std::string& extension) const
{
    const std::vector<std::uint8_t> bytes = SaveToBytes(extension);
    stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void TBitmap::LoadFromFile(const std::string& fileName)
{
    std::ifstream file(fileName, std::ios::binary);
    if (!file)
        throw EBitmapCodecError("Cannot open image file \"" + fileName + "\"");
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    try {
        LoadFromBytes(bytes);
    } catch (const EBitmapCodecError& error) {
        // The decoder sees bytes and knows no file, so the name is added to its message here.
        // Other exception types pass through unchanged.
        throw EBitmapCodecError(error.Message() + " (\"" + fileName + "\")");
    }
}

// Judges by the name alone and does not touch the disk, so SaveToFile can still fail for a name
// accepted here.
bool TBitmap::CanSaveToFile(const std::string& fileName)
{
    return FormatOfExtension(ExtensionOf(fileName)).has_value();
}

void TBitmap::SaveToFile(const std::string& fileName) const
{
    // Encode first: a failing codec must not leave a truncated file behind.
    const std::vector<std::uint8_t> bytes = SaveToBytes(ExtensionOf(fileName));
    std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
    if (!file)
        throw EBitmapCodecError("Cannot create image file \"" + fileName + "\"");
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Writes are buffered, so an error such as a full disk may not show before the flush. The
    // stream's state also covers a failure of the write above.
    if (!file.flush())
        throw EBitmapCodecError("Cannot write image file \"" + fileName + "\"");
}

// Made on first use and kept, so later calls return the same canvas with its settings. The bitmap
// owns it, and the reference must not outlive the bitmap.
TCanvas& TBitmap::Canvas()
{
    if (!FCanvas)
        FCanvas = std::make_unique<TCanvas>(*this);
    return *FCanvas;
}

// Looks at FCanvas directly, because calling Canvas() would create one just to answer no.
bool TBitmap::CanvasInScene() const noexcept
{
    return FCanvas && FCanvas->BeginSceneCount() > 0;
}

void TBitmap::DoChange()
{
    if (OnChange && FChangesHeld == 0)
        OnChange(*this);
}

// ---- TCanvas ------------------------------------------------------------------------------

TBitmapHandle TCanvas::InitializeBitmap(std::int32_t width, std::int32_t height, float scale, TPixelFormat pixelFormat)
{
    // Records the format and the size; no pixel memory is requested here. Callers reach the pixels
    // through Bits().
    auto image = std::make_unique<TBitmapImage>();
    image->PixelFormat = pixelFormat;
    image->Width = std::max(width, 0);
    image->Height = std::max(height, 0);
    return image;
}

void TCanvas::FinalizeBitmap(TBitmapHandle& handle)
{
    handle.reset();
}

// The counters are only written by the mutex's holder, which orders the writes; they are
// atomic so that other threads may read them, and nothing is ordered on what they read.
// Plain relaxed loads and stores keep the locked instructions off every scene.
void TCanvas::Lock()
{
    // The lock order is noted before the thread can block on the mutex, and Unlock undoes the
    // steps in reverse. The counters change only between lock and unlock, which is what allows a
    // separate load and store instead of an atomic increment.
    lockorder::Enter(TLockRank::Canvas, &CanvasMutex());
    CanvasMutex().lock();
    CanvasLockDepth.store(CanvasLockDepth.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    CanvasLockTotal.store(CanvasLockTotal.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void TCanvas::Unlock()
{
    CanvasLockDepth.store(CanvasLockDepth.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    CanvasMutex().unlock();
    lockorder::Leave(&CanvasMutex());
}

std::int32_t TCanvas::LockCount() noexcept
{
    return CanvasLockDepth.load(std::memory_order_relaxed);
}

std::int64_t TCanvas::LockAcquisitions() noexcept
{
    return CanvasLockTotal.load(std::memory_order_relaxed);
}

TCanvas::~TCanvas()
{
    // Gives back one hold for each scene still open; otherwise the mutex would stay locked for
    // good. A recursive mutex must be released by the thread that locked it, so a canvas with open
    // scenes has to be destroyed on that thread.
    for (; FBeginSceneCount > 0; --FBeginSceneCount)
        Unlock();
}

bool TCanvas::BeginScene()
{
    // On false no lock is taken and the count stays, so the caller must not pair it with EndScene:
    // inside an outer scene, that call would end the outer one.
    if (FBitmap.IsEmpty() || FBitmap.IsMapped())
        return false;
    // Every scene call holds the global lock once, so drawing on one canvas excludes 3D
    // scenes and canvases of other threads; nested scenes of this thread re-enter it.
    Lock();
    ++FBeginSceneCount;
    return true;
}

void TCanvas::EndScene()
{
    // Only a scene that began ends (and releases its hold of the lock).
    if (FBeginSceneCount <= 0)
        return;
    --FBeginSceneCount;
    Unlock();
}

void TCanvas::Clear(std::uint32_t color)
{
    FBitmap.Clear(color);
}

namespace {

// Straight-alpha source over destination, the source alpha already scaled (0..255).
inline std::uint32_t BlendOver(std::uint32_t source, std::uint32_t dest, std::uint32_t alpha)
{
    // Full alpha replaces the colour and makes the pixel opaque, and zero alpha returns the
    // destination untouched. These exits spare the common cases the arithmetic below.
    if (alpha >= 255)
        return (source & 0x00FFFFFFu) | 0xFF000000u;
    if (alpha == 0)
        return dest;
    const std::uint32_t inverse = 255 - alpha;
    std::uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t s = (source >> shift) & 0xFF, d = (dest >> shift) & 0xFF;
        // Adding 127 rounds the division by 255 to the nearest value. With alpha 128, a source of
        // 255 over 0 gives (32640 + 127) / 255 = 128.
        out |= ((s * alpha + d * inverse + 127) / 255) << shift;
    }
    const std::uint32_t destAlpha = dest >> 24;
    // Cannot pass 255: even over an opaque pixel the second term is at most inverse, and alpha +
    // inverse is 255.
    out |= (alpha + (destAlpha * inverse + 127) / 255) << 24;
    return out;
}

// Bilinear sample at (x, y) in pixel-centre coordinates, clamped to the rectangle.
std::uint32_t Bilinear(const std::uint32_t* pixels, std::int32_t stride, float x, float y, std::int32_t left,
                       std::int32_t top, std::int32_t right, std::int32_t bottom)
{
    // Coordinates put a pixel's centre on a whole number, so callers subtract 0.5 first. The
    // rectangle must hold at least one pixel, as clamp needs its low bound not above its high one.
    x = std::clamp(x, float(left), float(right - 1));
    y = std::clamp(y, float(top), float(bottom - 1));
    const auto x0 = static_cast<std::int32_t>(x), y0 = static_cast<std::int32_t>(y);
    // At the last column or row the neighbour is the pixel itself, so the blend never reads beyond
    // the rectangle.
    const std::int32_t x1 = std::min(x0 + 1, right - 1), y1 = std::min(y0 + 1, bottom - 1);
    const float fx = x - float(x0), fy = y - float(y0);
    const std::uint32_t p00 = pixels[std::size_t(y0) * stride + x0], p10 = pixels[std::size_t(y0) * stride + x1];
    const std::uint32_t p01 = pixels[std::size_t(y1) * stride + x0], p11 = pixels[std::size_t(y1) * stride + x1];
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float top = float((p00 >> shift) & 0xFF) * (1 - fx) + float((p10 >> shift) & 0xFF) * fx;
        const float bottom = float((p01 >> shift) & 0xFF) * (1 - fx) + float((p11 >> shift) & 0xFF) * fx;
        // The four channels are blended one by one, alpha like the colours, with 0.5 added for
        // rounding; the result stays within 0..255 because the weights sum to 1.
        out |= std::uint32_t(top * (1 - fy) + bottom * fy + 0.5f) << shift;
    }
    return out;
}

bool Finite(const TRectF& r)
{
    return std::isfinite(r.Left) && std::isfinite(r.Top) && std::isfinite(r.Right) && std::isfinite(r.Bottom);
}

// The pixel columns or rows whose centres lie inside [from, to), clipped to 0..limit.
void PixelSpan(float from, float to, std::int32_t limit, std::int32_t& first, std::int32_t& last)
{
    // A centre lies at a whole number plus 0.5, hence the shift before rounding up. From 0.5 to
    // 2.5 gives first 0 and last 2, that is pixels 0 and 1; last is exclusive. Spans that meet at
    // an edge therefore neither share a pixel nor leave a gap. Clamping before the cast keeps huge
    // values within the integer's range.
    const float lo = std::clamp(std::ceil(from - 0.5f), 0.0f, float(limit));
    const float hi = std::clamp(std::ceil(to - 0.5f), 0.0f, float(limit));
    first = static_cast<std::int32_t>(lo);
    last = static_cast<std::int32_t>(hi);
}

// Four pixels at a time (a vector extension of GCC and Clang; plain code where the target has
// no vectors), loaded and stored without regard to alignment.
using TPixels4 = std::uint32_t __attribute__((vector_size(16)));

inline TPixels4 Load4(const std::uint32_t* pixels) noexcept
{
    TPixels4 v;
    std::memcpy(&v, pixels, sizeof v);
    return v;
}

inline void Store4(std::uint32_t* pixels, const TPixels4& v) noexcept
{
    std::memcpy(pixels, &v, sizeof v);
}

constexpr int CopyRun = 32;

// Copies a run of CopyRun pixels when all of them are opaque, in one pass as a copy makes it
// (the loads ANDed together, then the stores); answers false, having written nothing, when
// one of them is not.
inline bool CopyOpaqueRun(const std::uint32_t* in, std::uint32_t* out) noexcept
{
    const TPixels4 v0 = Load4(in), v1 = Load4(in + 4), v2 = Load4(in + 8), v3 = Load4(in + 12);
    const TPixels4 v4 = Load4(in + 16), v5 = Load4(in + 20), v6 = Load4(in + 24), v7 = Load4(in + 28);
    // A bit survives the AND only if it is set in all 32 pixels, so a top byte of 255 proves that
    // each of them has alpha 255. The colour bits of the result mean nothing.
    const TPixels4 all = ((v0 & v1) & (v2 & v3)) & ((v4 & v5) & (v6 & v7));
    if (((all[0] & all[1] & all[2] & all[3]) >> 24) != 255)
        return false;
    Store4(out, v0), Store4(out + 4, v1), Store4(out + 8, v2), Store4(out + 12, v3);
    Store4(out + 16, v4), Store4(out + 20, v5), Store4(out + 24, v6), Store4(out + 28, v7);
    return true;
}

std::uint32_t ScaledAlpha(std::uint32_t color, float opacity)
{
    // Scales the alpha to the nearest whole number. The opacity must already be limited to 0..1,
    // or the result could pass 255.
    return static_cast<std::uint32_t>(float(color >> 24) * opacity + 0.5f);
}

} // namespace

void TCanvas::DrawBitmap(const TBitmap& source, const TRectF& sourceRect, const TRectF& localDestRect, float opacity,
                         bool highSpeed)
{
    // Source coordinates are pixels of the source bitmap; the scale and offset apply to the
    // destination only. The tests that follow are written so that a NaN opacity also ends the
    // call.
    const TRectF destRect = ToBitmap(localDestRect);
    if (FBitmap.IsEmpty() || source.IsEmpty() || !Finite(sourceRect) || !Finite(destRect) || !(opacity > 0.0f))
        return;
    // A source whose pixels were never made is transparent black, which blends to nothing:
    // making them would only clear megabytes (a viewport painted before its first frame).
    if (!source.HasPixelData())
        return;
    opacity = std::min(opacity, 1.0f);
    // The source rectangle, clipped to the source bitmap (sampling never reads outside).
    const TRectF src(std::max(sourceRect.Left, 0.0f), std::max(sourceRect.Top, 0.0f),
                     std::min(sourceRect.Right, float(source.Width())),
                     std::min(sourceRect.Bottom, float(source.Height())));
    if (!(src.Width() > 0.0f && src.Height() > 0.0f && destRect.Width() > 0.0f && destRect.Height() > 0.0f))
        return;
    std::int32_t x0, x1, y0, y1;
    if (!PixelBounds(destRect, x0, x1, y0, y1))
        return;

    const std::uint32_t* from = source.FImage->Bits().data();
    std::uint32_t* to = FBitmap.FImage->Bits().data();
    const std::int32_t fromStride = source.Width(), toStride = FBitmap.Width();
    // Taken from the whole source rectangle, not the clipped one, so a rectangle reaching past the
    // source is cropped rather than stretched to fill the destination.
    const float scaleX = sourceRect.Width() / destRect.Width();
    const float scaleY = sourceRect.Height() / destRect.Height();
    const auto srcLeft = static_cast<std::int32_t>(std::floor(src.Left));
    const auto srcTop = static_cast<std::int32_t>(std::floor(src.Top));
    const auto srcRight = static_cast<std::int32_t>(std::ceil(src.Right));
    const auto srcBottom = static_cast<std::int32_t>(std::ceil(src.Bottom));
    // Offsets between the rectangles; only ones within the bitmaps' reach can take the integer
    // path (finite rectangles may still lie billions of pixels apart).
    const float shiftX = sourceRect.Left - destRect.Left;
    const float shiftY = sourceRect.Top - destRect.Top;
    constexpr float reach = 4.0f * TCanvas::MaxBitmapSize;
    // Needs equal sizes, full opacity and whole-numbered corners in both rectangles, so that a
    // destination pixel matches exactly one source pixel. Anything else is sampled below.
    const bool oneToOne =
        scaleX == 1.0f && scaleY == 1.0f && opacity == 1.0f && sourceRect.Left == std::floor(sourceRect.Left) &&
        destRect.Left == std::floor(destRect.Left) && sourceRect.Top == std::floor(sourceRect.Top) &&
        destRect.Top == std::floor(destRect.Top) && std::fabs(shiftX) < reach && std::fabs(shiftY) < reach;

    if (oneToOne) {
        // The frame path: whole pixels, no scaling. Integer offsets, opaque pixels copied.
        const auto offsetX = static_cast<std::int32_t>(shiftX);
        const auto offsetY = static_cast<std::int32_t>(shiftY);
        // Clips the destination range to where source pixels exist, as x + offsetX is the source
        // column. With the source starting at 10 and the destination at 4, the offset is 6 and
        // columns below 4 are left out.
        x0 = std::max(x0, srcLeft - offsetX);
        x1 = std::min(x1, srcRight - offsetX);
        y0 = std::max(y0, srcTop - offsetY);
        y1 = std::min(y1, srcBottom - offsetY);
        for (std::int32_t y = y0; y < y1; ++y) {
            const std::uint32_t* in = from + std::size_t(y + offsetY) * fromStride + offsetX;
            std::uint32_t* out = to + std::size_t(y) * toStride;
            std::int32_t x = x0;
            // Runs of opaque pixels (a frame read back from the GPU is opaque) are copied.
            for (; x + CopyRun <= x1; x += CopyRun)
                if (!CopyOpaqueRun(in + x, out + x))
                    for (int k = 0; k < CopyRun; ++k)
                        out[x + k] = BlendOver(in[x + k], out[x + k], in[x + k] >> 24);
            // The last pixels of a row, fewer than CopyRun, are blended one at a time.
            for (; x < x1; ++x)
                out[x] = BlendOver(in[x], out[x], in[x] >> 24);
        }
        if (x0 < x1 && y0 < y1)
            FBitmap.DoChange();
        return;
    }

    for (std::int32_t y = y0; y < y1; ++y) {
        // Maps the pixel's centre back into the source. Drawing 10 source pixels onto 20 gives a
        // scale of 0.5, so column 3 samples at 3.5 * 0.5 = 1.75. High speed then takes source
        // column 1; otherwise Bilinear gets 1.25 and mixes three parts of column 1 with one part
        // of column 2.
        const float sy = sourceRect.Top + (float(y) + 0.5f - destRect.Top) * scaleY;
        // Rows and columns that fall outside the clipped source are skipped, leaving the
        // destination as it was.
        if (sy < src.Top || sy >= src.Bottom)
            continue;
        std::uint32_t* row = to + std::size_t(y) * toStride;
        for (std::int32_t x = x0; x < x1; ++x) {
            const float sx = sourceRect.Left + (float(x) + 0.5f - destRect.Left) * scaleX;
            if (sx < src.Left || sx >= src.Right)
                continue;
            std::uint32_t color;
            if (highSpeed) {
                const auto px = static_cast<std::int32_t>(sx), py = static_cast<std::int32_t>(sy);
                color = from[std::size_t(py) * fromStride + px];
            } else {
                color = Bilinear(from, fromStride, sx - 0.5f, sy - 0.5f, srcLeft, srcTop, srcRight, srcBottom);
            }
            row[x] = BlendOver(color, row[x], opacity == 1.0f ? color >> 24 : ScaledAlpha(color, opacity));
        }
    }
    FBitmap.DoChange();
}

TPointF MapPoint(const TPointF& p, const TMatrix& m) noexcept
{
    // Points are row vectors: m11 and m12 say where the X axis goes, m31 and m32 hold the
    // translation.
    return {p.X * m.m11 + p.Y * m.m21 + m.m31, p.X * m.m12 + p.Y * m.m22 + m.m32};
}

TRectF MapRect(const TRectF& r, const TMatrix& m) noexcept
{
    // A rotated rectangle is no longer upright, so all four corners are mapped and the result is
    // the upright box around them.
    const TPointF corners[4] = {MapPoint(r.TopLeft(), m), MapPoint({r.Right, r.Top}, m), MapPoint(r.BottomRight(), m),
                                MapPoint({r.Left, r.Bottom}, m)};
    TRectF bounds(corners[0].X, corners[0].Y, corners[0].X, corners[0].Y);
    for (const TPointF& c : corners) {
        bounds.Left = std::min(bounds.Left, c.X);
        bounds.Top = std::min(bounds.Top, c.Y);
        bounds.Right = std::max(bounds.Right, c.X);
        bounds.Bottom = std::max(bounds.Bottom, c.Y);
    }
    return bounds;
}

TMatrix OntoCanvas(TMatrix m, const TPointF& scale, const TPointF& origin) noexcept
{
    // Appends the canvas's scale and offset after m, as ToBitmap does for plain rectangles. What
    // feeds X (m11, m21, m31) takes the X scale, and the rest the Y scale; the offset is added
    // last and so is not scaled.
    m.m11 *= scale.X;
    m.m21 *= scale.X;
    m.m31 = m.m31 * scale.X + origin.X;
    m.m12 *= scale.Y;
    m.m22 *= scale.Y;
    m.m32 = m.m32 * scale.Y + origin.Y;
    return m;
}

bool InvertAffine(const TMatrix& m, TMatrix& inverse) noexcept
{
    // Computed in double so that products of floats lose little. A zero or non-finite determinant
    // means the matrix flattens the plane or is broken, and inverse is then left unset.
    const double det = double(m.m11) * m.m22 - double(m.m12) * m.m21;
    if (!std::isfinite(det) || det == 0.0 || !std::isfinite(m.m31) || !std::isfinite(m.m32))
        return false;
    const double i11 = m.m22 / det, i12 = -m.m12 / det, i21 = -m.m21 / det, i22 = m.m11 / det;
    // The translation has to be undone before the turn and scale, so it goes through the inverse
    // of those. For a scale of 2 and a shift of 10, the inverse has scale 0.5 and shift -5.
    const double i31 = -(m.m31 * i11 + m.m32 * i21), i32 = -(m.m31 * i12 + m.m32 * i22);
    if (!std::isfinite(i11) || !std::isfinite(i12) || !std::isfinite(i21) || !std::isfinite(i22))
        return false;
    inverse = TMatrix(float(i11), float(i12), 0, float(i21), float(i22), 0, float(i31), float(i32), 1);
    return true;
}

void TCanvas::DrawBitmap(const TBitmap& source, const TRectF& sourceRect, const TMatrix& matrix, float opacity,
                         bool highSpeed)
{
    if (FBitmap.IsEmpty() || source.IsEmpty() || !source.HasPixelData() || !Finite(sourceRect) || !(opacity > 0.0f))
        return;
    // The matrix maps a rectangle at (0, 0) with the source rectangle's size onto the canvas. The
    // loop goes the other way: it visits bitmap pixels and asks the inverse where each comes from,
    // so enlarging or turning leaves no holes.
    const TMatrix toBitmap = OntoCanvas(matrix, FScale, FOffset);
    TMatrix back;
    if (!InvertAffine(toBitmap, back))
        return;
    opacity = std::min(opacity, 1.0f);
    const TRectF src(std::max(sourceRect.Left, 0.0f), std::max(sourceRect.Top, 0.0f),
                     std::min(sourceRect.Right, float(source.Width())),
                     std::min(sourceRect.Bottom, float(source.Height())));
    // The bounding box only limits the pixels visited. For a turned picture it also holds pixels
    // outside the shape, which the test in the loop drops.
    const TRectF dest = MapRect(TRectF(0, 0, sourceRect.Width(), sourceRect.Height()), toBitmap);
    std::int32_t x0, x1, y0, y1;
    if (src.IsEmpty() || !Finite(dest) || !PixelBounds(dest, x0, x1, y0, y1))
        return;
    const std::uint32_t* from = source.FImage->Bits().data();
    std::uint32_t* to = FBitmap.FImage->Bits().data();
    const std::int32_t fromStride = source.Width(), toStride = FBitmap.Width();
    const auto srcLeft = static_cast<std::int32_t>(std::floor(src.Left));
    const auto srcTop = static_cast<std::int32_t>(std::floor(src.Top));
    const auto srcRight = static_cast<std::int32_t>(std::ceil(src.Right));
    const auto srcBottom = static_cast<std::int32_t>(std::ceil(src.Bottom));
    bool drawn = false;
    for (std::int32_t y = y0; y < y1; ++y) {
        std::uint32_t* row = to + std::size_t(y) * toStride;
        // The source point of the row's first pixel centre, then one step per pixel.
        const TPointF first = MapPoint({float(x0) + 0.5f, float(y) + 0.5f}, back);
        for (std::int32_t x = x0; x < x1; ++x) {
            // Multiplying the step instead of adding it up keeps rounding errors from building up
            // along a wide row.
            const float step = float(x - x0);
            const float sx = sourceRect.Left + first.X + step * back.m11;
            const float sy = sourceRect.Top + first.Y + step * back.m12;
            // Written as a negated "inside" test so that a NaN coordinate is skipped too, before
            // it is turned into an index.
            if (!(sx >= src.Left && sx < src.Right && sy >= src.Top && sy < src.Bottom))
                continue;
            std::uint32_t color;
            if (highSpeed)
                color = from[std::size_t(sy) * fromStride + std::size_t(sx)];
            else
                color = Bilinear(from, fromStride, sx - 0.5f, sy - 0.5f, srcLeft, srcTop, srcRight, srcBottom);
            row[x] = BlendOver(color, row[x], opacity == 1.0f ? color >> 24 : ScaledAlpha(color, opacity));
            drawn = true;
        }
    }
    if (drawn)
        FBitmap.DoChange();
}

// Clamping both sides puts an area wholly outside the bitmap at its edge with no width or height,
// which the callers test for.
TRect TCanvas::PixelArea(const TRect& area) const noexcept
{
    return {std::clamp(area.Left, 0, FBitmap.Width()), std::clamp(area.Top, 0, FBitmap.Height()),
            std::clamp(area.Right, 0, FBitmap.Width()), std::clamp(area.Bottom, 0, FBitmap.Height())};
}

void TCanvas::SavePixels(const TRect& area, std::vector<std::uint32_t>& saved) const
{
    const TRect a = PixelArea(area);
    if (a.Right <= a.Left || a.Bottom <= a.Top)
        return;
    const std::uint32_t* pixels = FBitmap.FImage->Bits().data();
    for (std::int32_t y = a.Top; y < a.Bottom; ++y) {
        const std::uint32_t* row = pixels + std::size_t(y) * FBitmap.Width();
        // Rows are appended top to bottom, without gaps, behind whatever saved already holds.
        // RestorePixels wants the pixels of one area alone, so start from an empty vector for each
        // area. An area outside the bitmap adds nothing.
        saved.insert(saved.end(), row + a.Left, row + a.Right);
    }
}

void TCanvas::RestorePixels(const TRect& area, std::span<const std::uint32_t> saved, const TMatrix& shapeInverse,
                            const TRectF& shapeRect)
{
    const TRect a = PixelArea(area);
    const std::size_t width = a.Right > a.Left ? std::size_t(a.Right - a.Left) : 0;
    // The saved pixels must match the clamped area exactly. If the bitmap changed size in between
    // so that the area clamps differently, nothing is restored.
    if (width == 0 || a.Bottom <= a.Top || saved.size() != width * std::size_t(a.Bottom - a.Top))
        return;
    std::uint32_t* pixels = FBitmap.FImage->Bits().data();
    for (std::int32_t y = a.Top; y < a.Bottom; ++y) {
        std::uint32_t* row = pixels + std::size_t(y) * FBitmap.Width();
        const std::uint32_t* in = saved.data() + std::size_t(y - a.Top) * width;
        // Puts back only pixels whose centre, taken through shapeInverse, lies in shapeRect, so
        // what was drawn around a turned shape survives. The inverse must start from bitmap
        // pixels, not from the canvas's scaled coordinates.
        for (std::int32_t x = a.Left; x < a.Right; ++x)
            if (shapeRect.Contains(MapPoint({float(x) + 0.5f, float(y) + 0.5f}, shapeInverse)))
                row[x] = in[x - a.Left];
    }
    FBitmap.DoChange();
}

void TCanvas::FillRect(const TRectF& localRect, std::uint32_t color, float opacity)
{
    const TRectF rect = ToBitmap(localRect);
    if (FBitmap.IsEmpty() || !Finite(rect) || !(opacity > 0.0f))
        return;
    std::int32_t x0, x1, y0, y1;
    // Whole pixels are filled, chosen by their centres, so edges are not smoothed; FillCoverage is
    // the variant that weighs partly covered pixels.
    if (!PixelBounds(rect, x0, x1, y0, y1))
        return;
    const std::uint32_t alpha = ScaledAlpha(color, std::min(opacity, 1.0f));
    std::uint32_t* to = FBitmap.FImage->Bits().data();
    for (std::int32_t y = y0; y < y1; ++y)
        for (std::int32_t x = x0; x < x1; ++x) {
            std::uint32_t& pixel = to[std::size_t(y) * FBitmap.Width() + x];
            pixel = BlendOver(color, pixel, alpha);
        }
    if (x0 < x1 && y0 < y1)
        FBitmap.DoChange();
}

void TCanvas::SetScale(const TPointF& value) noexcept
{
    // Zero, negative and non-finite factors become 1, each axis on its own. OntoCanvas needs this,
    // as a zero scale would make every matrix impossible to invert.
    const auto usable = [](float v) { return std::isfinite(v) && v > 0.0f ? v : 1.0f; };
    FScale = TPointF(usable(value.X), usable(value.Y));
}

TRectF TCanvas::ToBitmap(const TRectF& rect) const noexcept
{
    // Order matters: the offset is in bitmap pixels and is added after scaling. With a scale of 2
    // and an offset of 5, local 10 lands on 25.
    return {rect.Left * FScale.X + FOffset.X, rect.Top * FScale.Y + FOffset.Y, rect.Right * FScale.X + FOffset.X,
            rect.Bottom * FScale.Y + FOffset.Y};
}

TRectF TCanvas::ClipRect() const
{
    // The stored clip may reach past the bitmap; cutting it here, at the time of use, gives the
    // drawing methods a range that lies within the pixels.
    return TRectF::Intersect(FClipRect, TRectF(0, 0, float(FBitmap.Width()), float(FBitmap.Height())));
}

void TCanvas::IntersectClipRect(const TRectF& localRect)
{
    const TRectF rect = ToBitmap(localRect);
    // Nothing is drawn through a clip that is not a rectangle.
    FClipRect = Finite(rect) ? TRectF::Intersect(FClipRect, rect) : TRectF();
}

bool TCanvas::PixelBounds(const TRectF& rect, std::int32_t& x0, std::int32_t& x1, std::int32_t& y0,
                          std::int32_t& y1) const
{
    // The shared gate of the pixel loops: it clips the rectangle, then turns it into half-open
    // column and row ranges. On false the ranges may be unset and must not be used.
    const TRectF area = TRectF::Intersect(rect, ClipRect());
    if (area.IsEmpty())
        return false;
    PixelSpan(area.Left, area.Right, FBitmap.Width(), x0, x1);
    PixelSpan(area.Top, area.Bottom, FBitmap.Height(), y0, y1);
    return x0 < x1 && y0 < y1;
}

bool TCanvas::FillCoverage(const TRectF& rect, TAlphaColor color, float alpha)
{
    const TRectF area = TRectF::Intersect(rect, ClipRect());
    if (area.IsEmpty() || !(alpha > 0.0f))
        return false;
    // Rounds outwards so that partly covered pixels at the edges are visited too. The area is
    // already inside the clip and the bitmap, so the indexes stay in range.
    const auto x0 = std::int32_t(std::floor(area.Left)), x1 = std::int32_t(std::ceil(area.Right));
    const auto y0 = std::int32_t(std::floor(area.Top)), y1 = std::int32_t(std::ceil(area.Bottom));
    std::uint32_t* to = FBitmap.FImage->Bits().data();
    const std::int32_t stride = FBitmap.Width();
    bool drawn = false;
    for (std::int32_t y = y0; y < y1; ++y) {
        const float cy = std::min(float(y + 1), area.Bottom) - std::max(float(y), area.Top);
        for (std::int32_t x = x0; x < x1; ++x) {
            const float cx = std::min(float(x + 1), area.Right) - std::max(float(x), area.Left);
            // Each pixel gets alpha (0..255) times the share of it that is covered. A band from
            // 0.25 to 1.5 at alpha 255, full in height, gives pixel 0 a share of 0.75 and alpha
            // 191, and pixel 1 a share of 0.5 and alpha 128.
            const auto a = std::uint32_t(alpha * cx * cy + 0.5f);
            if (a == 0)
                continue;
            std::uint32_t& pixel = to[std::size_t(y) * stride + x];
            // The limit guards against rounding in the shares pushing the value past 255.
            pixel = BlendOver(color, pixel, std::min(a, 255u));
            drawn = true;
        }
    }
    return drawn;
}

namespace {

// Drawn and left-out lengths of a dash pattern, in thicknesses.
std::pair<float, float> DashPattern(TStrokeDash dash)
{
    switch (dash) {
    case TStrokeDash::Solid: return {1, 0};
    case TStrokeDash::Dash: return {3, 1};
    case TStrokeDash::Dot: return {1, 1};
    }
    return {1, 0};
}

} // namespace

bool TCanvas::StrokeBand(const TRectF& band, bool horizontal, bool reversed, const TStrokeBrush& stroke, float alpha)
{
    const auto [on, off] = DashPattern(stroke.Dash);
    // A solid pattern has no gaps, so the band goes out in one piece.
    if (off == 0)
        return FillCoverage(band, stroke.Color, alpha);
    const float from = horizontal ? band.Left : band.Top;
    const float to = horizontal ? band.Right : band.Bottom;
    // Lengths grow with the thickness: a Dash stroke 2 pixels thick draws 6 and leaves out 2. A
    // band from 10 to 30 gets 10..16, 18..24 and 26..30, the last one cut at the end.
    const float dash = on * stroke.Thickness, period = (on + off) * stroke.Thickness;
    bool drawn = false;
    // Far more dashes than pixels only happens with thicknesses far below a pixel: those
    // dashes could not be told apart, so the band is drawn whole.
    if ((to - from) / period > 4.0f * TCanvas::MaxBitmapSize)
        return FillCoverage(band, stroke.Color, alpha * on / (on + off));
    for (float start = 0; start < to - from; start += period) {
        // A reversed band lays its dashes from the far end backwards, which lets DrawOutline run
        // the pattern around the rectangle in one direction.
        const float a = reversed ? to - start - dash : from + start;
        const float b = reversed ? to - start : from + start + dash;
        const float lo = std::max(a, from), hi = std::min(b, to);
        if (hi <= lo)
            continue;
        const TRectF piece = horizontal ? TRectF(lo, band.Top, hi, band.Bottom) : TRectF(band.Left, lo, band.Right, hi);
        // The call stands before "|| drawn" on purpose: the other way round, the first visible
        // dash would stop the later ones from being drawn.
        drawn = FillCoverage(piece, stroke.Color, alpha) || drawn;
    }
    return drawn;
}

// Draws the stroke centred on the rectangle's edges and tells whether a pixel changed. It does not
// call DoChange; DrawRect and DrawDashRect do that once for the whole outline.
bool TCanvas::DrawOutline(const TRectF& localRect, const TStrokeBrush& localStroke, float opacity)
{
    const TRectF rect = ToBitmap(localRect);
    TStrokeBrush stroke = localStroke;
    stroke.Thickness *= StrokeScale();
    if (FBitmap.IsEmpty() || !Finite(rect) || rect.IsEmpty() || !(opacity > 0.0f) || !(stroke.Thickness > 0.0f) ||
        !std::isfinite(stroke.Thickness))
        return false;
    const float alpha = float(stroke.Color >> 24) * std::min(opacity, 1.0f);
    const float h = stroke.Thickness / 2;
    const TRectF outer(rect.Left - h, rect.Top - h, rect.Right + h, rect.Bottom + h);
    // A rectangle no wider or higher than the stroke is all stroke.
    if (rect.Height() <= stroke.Thickness || rect.Width() <= stroke.Thickness)
        return StrokeBand(outer, rect.Width() >= rect.Height(), false, stroke, alpha);
    // Clockwise from the top left. The top and bottom bands own the corners and the sides stop
    // short of them, so no translucent corner is blended twice. For 10..20 both ways with
    // thickness 2, the top band covers x 9..21 and y 9..11, and the right one x 19..21 and y
    // 11..19.
    bool drawn = StrokeBand(TRectF(outer.Left, rect.Top - h, outer.Right, rect.Top + h), true, false, stroke, alpha);
    drawn = StrokeBand(TRectF(rect.Right - h, rect.Top + h, rect.Right + h, rect.Bottom - h), false, false, stroke,
                       alpha) ||
            drawn;
    drawn = StrokeBand(TRectF(outer.Left, rect.Bottom - h, outer.Right, rect.Bottom + h), true, true, stroke, alpha) ||
            drawn;
    drawn =
        StrokeBand(TRectF(rect.Left - h, rect.Top + h, rect.Left + h, rect.Bottom - h), false, true, stroke, alpha) ||
        drawn;
    return drawn;
}

void TCanvas::DrawRect(const TRectF& rect, float opacity)
{
    if (DrawOutline(rect, FStroke, opacity))
        FBitmap.DoChange();
}

void TCanvas::DrawDashRect(const TRectF& rect, float opacity, TAlphaColor color)
{
    // Uses a brush of its own, so the canvas's stroke settings play no part. The thickness of 1 is
    // in local units and is scaled by DrawOutline.
    if (DrawOutline(rect, TStrokeBrush{color, 1.0f, TStrokeDash::Dash}, opacity))
        FBitmap.DoChange();
}

void TCanvas::DrawLine(const TPointF& localFrom, const TPointF& localTo, float opacity)
{
    const TPointF a(localFrom.X * FScale.X + FOffset.X, localFrom.Y * FScale.Y + FOffset.Y);
    const TPointF b(localTo.X * FScale.X + FOffset.X, localTo.Y * FScale.Y + FOffset.Y);
    const float thickness = FStroke.Thickness * StrokeScale();
    if (FBitmap.IsEmpty() || !(opacity > 0.0f) || !(thickness > 0.0f) || !std::isfinite(thickness) ||
        !Finite(TRectF(a.X, a.Y, b.X, b.Y)))
        return;
    const float h = thickness / 2;
    // The box around the segment, widened by half the thickness and one pixel more, so the
    // smoothed edge and the line ends fit inside.
    const TRectF box(std::min(a.X, b.X) - h - 1, std::min(a.Y, b.Y) - h - 1, std::max(a.X, b.X) + h + 1,
                     std::max(a.Y, b.Y) + h + 1);
    std::int32_t x0, x1, y0, y1;
    if (!PixelBounds(box, x0, x1, y0, y1))
        return;
    const float alpha = float(FStroke.Color >> 24) * std::min(opacity, 1.0f);
    const float dx = b.X - a.X, dy = b.Y - a.Y, length2 = dx * dx + dy * dy;
    std::uint32_t* to = FBitmap.FImage->Bits().data();
    bool drawn = false;
    for (std::int32_t y = y0; y < y1; ++y)
        for (std::int32_t x = x0; x < x1; ++x) {
            // Distance from the pixel's centre to the segment; the edge is smoothed over a pixel.
            const float px = float(x) + 0.5f - a.X, py = float(y) + 0.5f - a.Y;
            // The nearest point of the segment, 0 at its start and 1 at its end. Clamping it gives
            // round ends, and a segment without length becomes a dot instead of a division by
            // zero.
            const float t = length2 > 0 ? std::clamp((px * dx + py * dy) / length2, 0.0f, 1.0f) : 0.0f;
            const float ex = px - t * dx, ey = py - t * dy;
            // With thickness 2, a centre 0.5 from the line is fully covered, one at 1 gets half
            // and one at 1.5 nothing. Lines thinner than a pixel are capped at their thickness, so
            // they turn fainter rather than staying solid.
            const float coverage = std::clamp(h + 0.5f - std::sqrt(ex * ex + ey * ey), 0.0f, std::min(thickness, 1.0f));
            const auto value = std::uint32_t(alpha * coverage + 0.5f);
            if (value == 0)
                continue;
            std::uint32_t& pixel = to[std::size_t(y) * FBitmap.Width() + x];
            pixel = BlendOver(FStroke.Color, pixel, value);
            drawn = true;
        }
    if (drawn)
        FBitmap.DoChange();
}

void TCanvas::FillText(const TRectF& localRect, std::string_view text, bool wordWrap, float opacity,
                       TTextAlign horzAlign, TTextAlign vertAlign)
{
    const TRectF rect = ToBitmap(localRect);
    if (FBitmap.IsEmpty() || text.empty() || !Finite(rect) || rect.IsEmpty() || !(opacity > 0.0f))
        return;
    std::int32_t x0, x1, y0, y1;
    // Tested before the layout, so text that is clipped away costs no shaping or glyph rendering.
    if (!PixelBounds(rect, x0, x1, y0, y1))
        return;
    TFont font = FFont;
    // The layout runs in bitmap pixels, so the font size is scaled along with the rectangle. FFont
    // itself stays in local units.
    font.Size *= StrokeScale();
    const TTextLayout layout(font, rect, text, wordWrap, horzAlign, vertAlign);
    const TAlphaColor color = FFill.Color;
    const float scale = float(color >> 24) * std::min(opacity, 1.0f) / 255.0f;
    std::uint8_t alphaOf[256];
    // A table from glyph coverage to blend alpha, with the colour's alpha and the opacity folded
    // in, saves the float work per pixel. For a half-transparent colour (alpha 128) full coverage
    // gives 128 and a coverage of 128 gives 64.
    for (int c = 0; c < 256; ++c)
        alphaOf[c] = std::uint8_t(std::min(255.0f, float(c) * scale + 0.5f));
    // Full coverage yields the highest entry, so if that is 0 the text cannot show.
    if (alphaOf[255] == 0)
        return;
    std::uint32_t* to = FBitmap.FImage->Bits().data();
    const std::int32_t stride = FBitmap.Width();
    bool drawn = false;
    for (const TPlacedGlyph& glyph : layout.Glyphs()) {
        const TGlyphImage& image = *glyph.Image;
        // Glyphs may reach past the rectangle; cutting them to the bounds found above keeps them
        // inside both the rectangle and the clip.
        const std::int32_t gx0 = std::max(x0, glyph.X), gx1 = std::min(x1, glyph.X + image.Width);
        const std::int32_t gy0 = std::max(y0, glyph.Y), gy1 = std::min(y1, glyph.Y + image.Height);
        for (std::int32_t y = gy0; y < gy1; ++y) {
            const std::uint8_t* coverage = image.Coverage.data() + std::size_t(y - glyph.Y) * image.Width;
            std::uint32_t* row = to + std::size_t(y) * stride;
            // Coverage is indexed from the glyph's own corner, so a glyph cut on the left starts
            // part-way into its row.
            for (std::int32_t x = gx0; x < gx1; ++x)
                if (const std::uint8_t alpha = alphaOf[coverage[x - glyph.X]]) {
                    row[x] = BlendOver(color, row[x], alpha);
                    drawn = true;
                }
        }
    }
    if (drawn)
        FBitmap.DoChange();
}

TRectF TCanvas::MeasureText(const TRectF& rect, std::string_view text, bool wordWrap, TTextAlign horzAlign,
                            TTextAlign vertAlign) const
{
    // The namespace is spelled out because this member hides the free function of the same name.
    // Font and rectangle go in unscaled, so the answer is in local units, while FillText lays out
    // in scaled pixels.
    return fmx::MeasureText(FFont, rect, text, wordWrap, horzAlign, vertAlign);
}

float TCanvas::TextWidth(std::string_view text) const
{
    // The huge rectangle keeps its bounds from limiting ordinary text, so the width of the
    // returned box is that of the text itself.
    return MeasureText(TRectF(0, 0, 1e6f, 1e6f), text).Width();
}

float TCanvas::TextHeight(std::string_view text) const
{
    return MeasureText(TRectF(0, 0, 1e6f, 1e6f), text).Height();
}

} // namespace fmx
