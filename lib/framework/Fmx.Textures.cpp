/*
 * Keeps GPU textures in step with their descriptions and with the bitmaps they are filled from. A
 * texture holds only size, format, styles and a handle; creation, upload and release go through
 * the default context class, which writes the handle back. A nonzero handle marks a live GPU
 * object, so repeated creation or release does nothing. A texture bitmap makes its texture on
 * request and refreshes it later through a stale flag that pixel changes set.
 */
#include "Fmx.Textures.h"

#include "Fmx.Context3D.h"
#include "Fmx.Log.h"

namespace fmx {

// The table follows the enumerators' order, so a new format needs its entry at the same position.
// A negative value turns huge in the unsigned cast and fails the same bounds check.
std::int32_t PixelFormatBytes(TPixelFormat format) noexcept
{
    static constexpr std::int32_t Bytes[PixelFormatCount] = {0, 3, 4, 3, 4, 8, 2, 2, 2, 2, 2, 4,
                                                             4, 1, 2, 1, 2, 1, 2, 4, 8, 4, 8, 16};
    const auto index = static_cast<std::size_t>(format);
    return index < PixelFormatCount ? Bytes[index] : 0;
}

// ---- TTexture -----------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TTexture, "Fmx.Textures") {}

TTexture::TTexture() = default;

TTexture::~TTexture()
{
    if (FHandle == 0)
        return;
    try {
        Finalize();
    } catch (const std::exception& error) {
        Log::d(std::string("TTexture: releasing the GPU texture failed: ") + error.what());
    }
}

void TTexture::SetSize(std::int32_t width, std::int32_t height)
{
    // Clamped before the comparison: a width of -5 on a texture of width 0 counts as no change.
    width = width < 0 ? 0 : width;
    height = height < 0 ? 0 : height;
    if (width == FWidth && height == FHeight)
        return;
    // Released while the old size still stands, so a release that throws leaves the description
    // unchanged.
    Finalize();
    FWidth = width;
    FHeight = height;
}

void TTexture::SetTextureScale(float value) noexcept
{
    if (value > 0.0f && value == value)
        FTextureScale = value;
}

void TTexture::Initialize()
{
    if (FHandle != 0 || IsEmpty())
        return;
    TContextManager::DefaultContextClass().InitializeTexture(this);
}

void TTexture::Finalize()
{
    if (FHandle == 0)
        return;
    if (const TContextClass* contextClass = TContextManager::FindDefaultContextClass())
        contextClass->FinalizeTexture(this);
    else
        FHandle = 0; // no backend is left to own the GPU object
}

void TTexture::UpdateTexture(const void* bits, std::int32_t pitch)
{
    if (IsEmpty())
        return;
    Initialize();
    TContextManager::DefaultContextClass().UpdateTexture(this, bits, pitch);
}

void TTexture::UpdateTextureFrom(TBitmap& bitmap)
{
    if (FStyle.Contains(TTextureStyle::RenderTarget)) {
        // No pixels are passed, only a row pitch at four bytes per pixel: a width of 100 gives
        // 400.
        UpdateTexture(nullptr, bitmap.Width() * 4);
        return;
    }
    WithMappedPixels(bitmap, TMapAccess::Read,
                     [this](const TBitmapData& data) { UpdateTexture(data.Data, data.Pitch); });
}

void TTexture::Assign(TPersistent* source)
{
    if (source == this)
        return;
    if (auto* texture = dynamic_cast<TTexture*>(source)) {
        SetSize(texture->FWidth, texture->FHeight);
        FPixelFormat = texture->FPixelFormat;
        FStyle = texture->FStyle;
        FMinFilter = texture->FMinFilter;
        FMagFilter = texture->FMagFilter;
        FTextureScale = texture->FTextureScale;
        return;
    }
    if (auto* bitmap = dynamic_cast<TBitmap*>(source)) {
        SetSize(bitmap->Width(), bitmap->Height());
        FPixelFormat = bitmap->PixelFormat();
        FTextureScale = bitmap->BitmapScale();
        if (bitmap->IsEmpty())
            return;
        // Size and format are set by now, so the GPU object is made from the new description. The
        // style stays the texture's own.
        Initialize();
        // A render target's picture is made on the GPU: a texture just made for one has
        // nothing to take from the bitmap (and its mip levels were made with it).
        if (!FStyle.Contains(TTextureStyle::RenderTarget))
            UpdateTextureFrom(*bitmap);
        return;
    }
    TPersistent::Assign(source);
}

// ---- TTextureBitmap -----------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TTextureBitmap, "Fmx.Textures") {}

TTextureBitmap::TTextureBitmap() = default;

TTextureBitmap::TTextureBitmap(std::int32_t width, std::int32_t height)
{
    SetSize(width, height);
}

TTextureBitmap::~TTextureBitmap() = default;

TTexture* TTextureBitmap::Texture()
{
    if (IsEmpty())
        return FTexture;
    if (!FTexture) {
        SetTexture(TContextManager::DefaultContextClass().BitmapToTexture(this));
        // A mapped bitmap cannot hand over its pixels yet: the next request uploads them.
        FTextureStale = IsMapped();
    } else if (FTextureStale && FTexture->Handle() != 0 && !IsMapped()) {
        // Cleared before the upload, so a change reported during it marks the texture stale again.
        FTextureStale = false;
        FTexture->UpdateTextureFrom(*this);
    }
    return FTexture;
}

void TTextureBitmap::DoChange()
{
    // Marked first, so code that the base call reaches already finds the texture stale.
    FTextureStale = true;
    TBitmap::DoChange();
}

void TTextureBitmap::DestroyResources()
{
    FTexture = nullptr;
    FOwnedTexture.reset();
    FTextureStale = false;
}

void TTextureBitmap::SetTexture(std::unique_ptr<TTexture> texture)
{
    FOwnedTexture = std::move(texture);
    FTexture = FOwnedTexture.get();
}

void TTextureBitmap::SetTextureReference(TTexture* texture)
{
    // Frees any owned texture, so the argument must not be that one; the caller keeps the borrowed
    // texture alive.
    FOwnedTexture.reset();
    FTexture = texture;
}

} // namespace fmx
