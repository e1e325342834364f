#pragma once
// GPU textures as the framework sees them, and bitmaps that carry one.
//
// A texture is a description (size, pixel format, styles, filters) plus the GPU handle that
// the registered 3D context class gives it. The context class creates, fills and deletes the
// GPU object; it stores and resets the handle through ITextureAccess, the one way in from
// outside. The pixel formats (TPixelFormat) live with the bitmaps in Fmx.Graphics.

#include "Fmx.Classes.h"
#include "Fmx.EnumSet.h"
#include "Fmx.Graphics.h"

#include <cstdint>
#include <memory>

namespace fmx {

FMX_DEFINE_ENUM(TTextureStyle, MipMaps, Dynamic, RenderTarget, Volatile)
using TTextureStyles = TEnumSet<TTextureStyle>;
FMX_DEFINE_ENUM(TTextureFilter, Nearest, Linear)

// The GPU object name of a texture (a GL texture name here); 0 when there is none.
using TTextureHandle = std::uintptr_t;

// Bytes per pixel of the framework's pixel formats; 0 for values past them.
std::int32_t PixelFormatBytes(TPixelFormat format) noexcept;

// How a context backend writes a texture's GPU handle.
class ITextureAccess {
public:
    virtual void SetHandle(TTextureHandle handle) = 0;

protected:
    ~ITextureAccess() = default;
};

class TTexture : public TPersistent, public ITextureAccess {
    FMX_CLASS(TTexture, TPersistent)
public:
    TTexture();
    // Releases the GPU object through the context class; never throws (failures are logged).
    ~TTexture() override;

    std::int32_t Width() const noexcept { return FWidth; }
    std::int32_t Height() const noexcept { return FHeight; }
    bool IsEmpty() const noexcept { return FWidth <= 0 || FHeight <= 0; }
    // A new size releases the GPU object (it is made again on the next Initialize).
    void SetSize(std::int32_t width, std::int32_t height);
    void SetWidth(std::int32_t value) { SetSize(value, FHeight); }
    void SetHeight(std::int32_t value) { SetSize(FWidth, value); }

    TPixelFormat PixelFormat() const noexcept { return FPixelFormat; }
    void SetPixelFormat(TPixelFormat value) noexcept { FPixelFormat = value; }
    std::int32_t BytesPerPixel() const noexcept { return PixelFormatBytes(FPixelFormat); }

    TTextureStyles Style() const noexcept { return FStyle; }
    void SetStyle(TTextureStyles value) noexcept { FStyle = value; }
    TTextureFilter MinFilter() const noexcept { return FMinFilter; }
    void SetMinFilter(TTextureFilter value) noexcept { FMinFilter = value; }
    TTextureFilter MagFilter() const noexcept { return FMagFilter; }
    void SetMagFilter(TTextureFilter value) noexcept { FMagFilter = value; }
    float TextureScale() const noexcept { return FTextureScale; }
    void SetTextureScale(float value) noexcept;

    TTextureHandle Handle() const noexcept { return FHandle; }

    // Creates the GPU object through the default context class when there is none yet and
    // the texture has a size. Raises EContext3DException when no context class is registered.
    void Initialize();
    // Deletes the GPU object (the context class resets the handle to 0).
    void Finalize();
    // Uploads pixels (rows of pitch bytes) through the context class, creating the GPU object
    // first when needed.
    void UpdateTexture(const void* bits, std::int32_t pitch);
    // Uploads a bitmap of the texture's size. A render target's picture comes from drawing
    // into it: its bitmap's pixels are neither read nor, when the bitmap never made them, made.
    void UpdateTextureFrom(TBitmap& bitmap);

    // From another texture: size, pixel format, styles, filters and scale (not the handle).
    // From a bitmap: its size, pixel format and scale, then the GPU object is created and
    // the bitmap's pixels are uploaded. Anything else: EConvertError.
    void Assign(TPersistent* source) override;

protected:
    void SetHandle(TTextureHandle handle) override { FHandle = handle; }

private:
    std::int32_t FWidth = 0;
    std::int32_t FHeight = 0;
    TPixelFormat FPixelFormat = TPixelFormat::BGRA;
    TTextureStyles FStyle;
    TTextureFilter FMinFilter = TTextureFilter::Linear;
    TTextureFilter FMagFilter = TTextureFilter::Linear;
    float FTextureScale = 1.0f;
    TTextureHandle FHandle = 0;
};

// A bitmap with a GPU texture made from it on first request (through the default context
// class's BitmapToTexture). Pixel changes mark the texture stale; the next request uploads
// them again. A new size drops the texture.
class TTextureBitmap : public TBitmap {
    FMX_CLASS(TTextureBitmap, TBitmap)
public:
    TTextureBitmap();
    TTextureBitmap(std::int32_t width, std::int32_t height);
    ~TTextureBitmap() override;

    // The texture, made or refreshed on request; none for an empty bitmap.
    TTexture* Texture();
    // The texture as it is, without making or refreshing it.
    TTexture* CurrentTexture() const noexcept { return FTexture; }

protected:
    void DoChange() override;
    // Frees an owned texture and forgets a borrowed one.
    void DestroyResources() override;
    // Makes a texture the bitmap owns (owned) or only uses (borrowed) its texture.
    void SetTexture(std::unique_ptr<TTexture> texture);
    void SetTextureReference(TTexture* texture);
    // The texture is the bitmap's own (made from it), not one it borrows.
    bool OwnsTexture() const noexcept { return FOwnedTexture != nullptr; }

private:
    TTexture* FTexture = nullptr;
    std::unique_ptr<TTexture> FOwnedTexture;
    bool FTextureStale = false;
};

} // namespace fmx
