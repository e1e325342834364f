#pragma once
// Bitmaps and the 2D canvas.
//
// A bitmap's pixels are 32-bit BGRA words, top row first (on this little-endian machine a
// pixel read as a 32-bit word is 0xAARRGGBB, the layout of TAlphaColor). Images are written by
// file extension, ".png", ".jpg"/".jpeg", ".bmp", ".tga", and read by content (Fmx.ImageCodecs).

#include "Fmx.Classes.h"
#include "Fmx.Colors.h"
#include "Fmx.Exceptions.h"
#include "Fmx.Fonts.h"
#include "Fmx.ImageCodecs.h"
#include "Fmx.ScopeGuard.h"
#include "Fmx.Types.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fmx {

class TStream;

// The framework's pixel formats; ordinals are shared with the engine's extended formats,
// which go on from 24. A bitmap's image keeps any byte value here (see TBitmapImage).
FMX_DEFINE_ENUM(TPixelFormat, None, RGB, RGBA, BGR, BGRA, RGBA16, BGR_565, BGRA4, BGR4, BGR5_A1, BGR5, BGR10_A2,
                RGB10_A2, L, LA, LA4, L16, A, R16F, RG16F, RGBA16F, R32F, RG32F, RGBA32F)
inline constexpr int PixelFormatCount = 24;
static_assert(static_cast<int>(TPixelFormat::RGBA32F) + 1 == PixelFormatCount);
// "BGRA", "A", ...; "" for values past the framework's 24.
const char* PixelFormatName(TPixelFormat format);

enum class TMapAccess : std::uint8_t { Read, Write, ReadWrite };

// A mapped view of a bitmap's pixels.
struct TBitmapData {
    void* Data = nullptr;
    std::int32_t Pitch = 0; // bytes from one row to the next
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    TPixelFormat PixelFormat = TPixelFormat::BGRA;
    std::size_t Size = 0; // bytes reachable from Data (Pitch x Height)

    std::uint8_t* GetScanline(std::int32_t row) const
    {
        return static_cast<std::uint8_t*>(Data) + static_cast<std::ptrdiff_t>(row) * Pitch;
    }
    // 0xAARRGGBB of one pixel; no bounds check (callers loop within Width and Height).
    std::uint32_t GetPixel(std::int32_t x, std::int32_t y) const
    {
        return reinterpret_cast<const std::uint32_t*>(GetScanline(y))[x];
    }
    void SetPixel(std::int32_t x, std::int32_t y, std::uint32_t color) const
    {
        reinterpret_cast<std::uint32_t*>(GetScanline(y))[x] = color;
    }
};

class TCanvas;

// The storage behind a bitmap: what the canvas class allocates for a width, a height and a
// pixel format. The pixels are always 32-bit BGRA; the pixel format is a tag that engine
// bitmaps use to say how their own CPU data is laid out.
// The pixels are made (transparent black) when first used: a bitmap whose picture lives only on
// the GPU, a render target's, never holds a CPU copy.
struct TBitmapImage {
    TPixelFormat PixelFormat = TPixelFormat::BGRA;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    // Empty until first used; Bits() makes it.
    std::vector<std::uint32_t> Pixels;

    std::vector<std::uint32_t>& Bits()
    {
        if (Pixels.empty() && Width > 0 && Height > 0)
            Pixels.assign(static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height), 0u);
        return Pixels;
    }
};
using TBitmapHandle = std::unique_ptr<TBitmapImage>;

class TBitmap : public TPersistent {
    FMX_CLASS(TBitmap, TPersistent)
public:
    TBitmap();
    TBitmap(std::int32_t width, std::int32_t height);
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    std::int32_t Width() const noexcept { return FWidth; }
    std::int32_t Height() const noexcept { return FHeight; }
    bool IsEmpty() const noexcept { return FWidth <= 0 || FHeight <= 0; }
    float BitmapScale() const noexcept { return FBitmapScale; }
    void SetBitmapScale(float value);
    TPixelFormat PixelFormat() const noexcept;

    // Resizes; the pixels become transparent black (0). Negative sizes count as 0. Sizes
    // beyond 32768 on a side raise EArgumentOutOfRangeException.
    virtual void SetSize(std::int32_t width, std::int32_t height);
    void SetWidth(std::int32_t value) { SetSize(value, FHeight); }
    void SetHeight(std::int32_t value) { SetSize(FWidth, value); }
    // Scales the picture to the new size (filtered, alpha weighted). An empty bitmap, or a size
    // of 0 on a side, only changes size; sizes as for SetSize.
    void Resize(std::int32_t width, std::int32_t height);

    // Maps the pixels; false for an empty bitmap (nothing to map) or when a map is open
    // already. Unmap after a write map fires OnChange.
    bool Map(TMapAccess access, TBitmapData& data);
    void Unmap(TBitmapData& data);
    bool IsMapped() const noexcept { return FMapped; }
    // Whether the CPU pixels exist: they are made when first used (mapped, drawn, encoded), so
    // a bitmap whose picture only ever lives on the GPU holds none.
    bool HasPixelData() const noexcept { return FImage && !FImage->Pixels.empty(); }

    // Fills every pixel with one 0xAARRGGBB colour.
    void Clear(std::uint32_t color);
    void FlipHorizontal();
    void FlipVertical();

    // From another bitmap: size, scale and pixels. Anything else: EConvertError.
    void Assign(TPersistent* source) override;
    // Forms keep the picture as the bytes of a PNG file under "PNG" (an empty bitmap writes
    // none); reading decodes them as LoadFromBytes does, so damaged bytes fail with the image
    // reader's error and leave the bitmap as it was.
    void DefineProperties(TFiler& Filer) override;

    // Codecs by extension, case-insensitive. Loading accepts any of the four formats whatever
    // the extension says, within the image limits of Fmx.ImageCodecs, and leaves the bitmap
    // as it was when it fails; an unknown extension on saving raises EBitmapCodecError.
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;
    // Whether SaveToFile has an encoder for the name's extension (SSaveExtensions lists them).
    static bool CanSaveToFile(const std::string& fileName);
    static constexpr std::string_view SSaveExtensions = ".png, .jpg, .jpeg, .bmp or .tga";
    void LoadFromBytes(std::span<const std::uint8_t> bytes);
    // extension: ".png", "png", ".JPG", ...
    std::vector<std::uint8_t> SaveToBytes(const std::string& extension) const;
    // Decodes the bytes from the stream's position to its end.
    void LoadFromStream(TStream& stream);
    // Encodes at the stream's position (PNG unless another extension is named).
    void SaveToStream(TStream& stream, const std::string& extension = ".png") const;

    TCanvas& Canvas();
    // True while a canvas exists and is inside a scene.
    bool CanvasInScene() const noexcept;

    std::function<void(TBitmap&)> OnChange;

protected:
    friend class TCanvas;

    // Fires OnChange; subclasses add their own reaction (dropping GPU copies).
    virtual void DoChange();

    // A change made in steps (a new size, then the pixels) is reported once, by a DoChange
    // after its steps: OnChange's handler may free the bitmap (its owner with it), so nothing
    // of the bitmap is touched after the report. While a hold stands OnChange is not fired; the
    // subclasses' own reactions still run.
    class THeldChanges {
    public:
        explicit THeldChanges(TBitmap& ABitmap) noexcept : FBitmap(ABitmap) { ++FBitmap.FChangesHeld; }
        ~THeldChanges() { --FBitmap.FChangesHeld; }
        THeldChanges(const THeldChanges&) = delete;
        THeldChanges& operator=(const THeldChanges&) = delete;

    private:
        TBitmap& FBitmap;
    };

    // The image record: subclasses that carry their own pixel layout re-create it with
    // another pixel format.
    TBitmapImage* Image() noexcept { return FImage.get(); }
    void FinalizeImage();
    void InitializeImage(TPixelFormat pixelFormat);
    // Drops resources that depend on the pixels (GPU copies); nothing at this level.
    virtual void DestroyResources() {}

private:
    std::int32_t FWidth = 0;
    std::int32_t FHeight = 0;
    float FBitmapScale = 1.0f;
    int FChangesHeld = 0;
    bool FMapped = false;
    TMapAccess FMapAccess = TMapAccess::Read;
    TBitmapHandle FImage;
    std::unique_ptr<TCanvas> FCanvas;
};

// Runs use(data) with the bitmap's pixels mapped and unmaps them afterwards, also when use
// raises. False, and use not run, when the bitmap cannot be mapped (see TBitmap::Map).
template <typename Use>
bool WithMappedPixels(TBitmap& bitmap, TMapAccess access, Use&& use)
{
    TBitmapData data;
    if (!bitmap.Map(access, data))
        return false;
    {
        const TFinally unmap([&] { bitmap.Unmap(data); });
        use(static_cast<const TBitmapData&>(data));
    }
    return true;
}

// 2D transforms are TMatrix with row vectors: a point p lands at p x m (translation in m31, m32).
TPointF MapPoint(const TPointF& p, const TMatrix& m) noexcept;
// The axis-aligned bounds of the rectangle's four corners mapped through the transform.
TRectF MapRect(const TRectF& r, const TMatrix& m) noexcept;
// The inverse of an affine 2D transform; false (inverse untouched) when it has none (a scale of
// 0 on an axis, values that are not finite).
bool InvertAffine(const TMatrix& m, TMatrix& inverse) noexcept;
// The transform continued onto a canvas that scales its coordinates by scale and puts their
// (0, 0) at origin (bitmap pixels).
TMatrix OntoCanvas(TMatrix m, const TPointF& scale, const TPointF& origin) noexcept;

// How a stroke is broken: Dash is three thicknesses drawn and one left out, Dot one and one.
FMX_DEFINE_ENUM(TStrokeDash, Solid, Dash, Dot)

// The colour shapes and text are filled with.
struct TBrush {
    TAlphaColor Color = 0xFF000000u;
};

// The pen outlines and lines are drawn with; a thickness that is not positive draws nothing.
struct TStrokeBrush {
    TAlphaColor Color = 0xFF000000u;
    float Thickness = 1.0f;
    TStrokeDash Dash = TStrokeDash::Solid;
};

// Canvas styles a canvas class can declare. Our CPU canvas declares none, so read-back into
// a bitmap never needs a GPU surface.
enum class TCanvasStyle : std::uint8_t { NeedGPUSurface, SupportClipRects, SupportModulation };

// The 2D canvas of a bitmap. Drawing happens between BeginScene and EndScene.
class TCanvas {
public:
    explicit TCanvas(TBitmap& bitmap) : FBitmap(bitmap) {}
    // A canvas that goes away inside a scene gives back its holds of the global lock.
    virtual ~TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    // Canvas class operations: allocate and release the storage of a bitmap.
    static TBitmapHandle InitializeBitmap(std::int32_t width, std::int32_t height, float scale,
                                          TPixelFormat pixelFormat);
    static void FinalizeBitmap(TBitmapHandle& handle);
    // The styles of the canvas class (none for this CPU canvas).
    static bool HasStyle(TCanvasStyle style) noexcept { return false; }
    // The largest side a bitmap may have.
    static constexpr std::int32_t MaxBitmapSize = MaxImageSide;

    // The process-wide canvas lock: recursive, so nested scenes of one thread re-enter it.
    // LockCount is how often it is held right now; LockAcquisitions counts every Lock since
    // the process started (tests compare differences).
    static void Lock();
    static void Unlock();
    static std::int32_t LockCount() noexcept;
    static std::int64_t LockAcquisitions() noexcept;

    // Opens a scene (nested scenes are counted), holding the global canvas lock once per
    // call; false (and no lock) when the bitmap is empty or mapped. EndScene without an open
    // scene does nothing.
    bool BeginScene();
    void EndScene();
    std::int32_t BeginSceneCount() const noexcept { return FBeginSceneCount; }

    // Fills the whole bitmap (inside a scene).
    void Clear(std::uint32_t color);
    // Where the drawing calls' (0, 0) lies on the bitmap: a control paints in its own
    // coordinates and its scene moves the origin to the control's corner.
    const TPointF& Offset() const noexcept { return FOffset; }
    void SetOffset(const TPointF& value) noexcept { FOffset = value; }
    // How many bitmap pixels one unit of the drawing coordinates spans on each axis: a drawing
    // point p lands at (p.X * Scale.X, p.Y * Scale.Y) + Offset. (1, 1) unless a picture is
    // painted at another resolution than its coordinates (a transformed control's layer);
    // strokes and text are scaled by the smaller factor. Values that are not finite and
    // positive count as 1.
    const TPointF& Scale() const noexcept { return FScale; }
    void SetScale(const TPointF& value) noexcept;
    // A rectangle of drawing coordinates in bitmap pixels.
    TRectF ToBitmap(const TRectF& rect) const noexcept;
    // Nothing is buffered: drawing reaches the pixels at once.
    void Flush() {}
    // Copies the source rectangle of a bitmap into the destination rectangle of this canvas,
    // scaling with nearest sampling (highSpeed) or bilinear filtering, and blending the
    // straight-alpha source over the pixels by its alpha times opacity. Rectangles in pixels;
    // parts outside either bitmap are left out; non-finite rectangles draw nothing.
    void DrawBitmap(const TBitmap& source, const TRectF& sourceRect, const TRectF& destRect, float opacity,
                    bool highSpeed = false);
    // The same through an affine transform: a point p of the source rectangle, counted in
    // source pixels from its top-left corner, lands at p x matrix in drawing coordinates. Each pixel whose centre maps back into the
    // source rectangle takes the sample there (nearest or bilinear); a transform without an
    // inverse draws nothing.
    void DrawBitmap(const TBitmap& source, const TRectF& sourceRect, const TMatrix& matrix, float opacity,
                    bool highSpeed = false);
    // Blends one colour over a rectangle by its alpha times opacity.
    void FillRect(const TRectF& rect, std::uint32_t color, float opacity = 1.0f);

    // What shapes and text are filled with, what outlines are drawn with, and the font of text.
    TBrush& Fill() noexcept { return FFill; }
    TStrokeBrush& Stroke() noexcept { return FStroke; }
    TFont& Font() noexcept { return FFont; }
    const TFont& Font() const noexcept { return FFont; }

    // Outlines a rectangle with Stroke: the stroke runs along the rectangle's edges, half of its
    // thickness on either side (so a rectangle inset by half the thickness keeps the outline
    // inside), anti-aliased where an edge falls between pixels, its colour's alpha times
    // opacity. A dashed stroke starts its pattern at each side's first corner, clockwise.
    void DrawRect(const TRectF& rect, float opacity);
    // A dashed outline one pixel thick in the given colour (Stroke is left as it is).
    void DrawDashRect(const TRectF& rect, float opacity, TAlphaColor color);
    // A straight line with Stroke's colour and thickness, anti-aliased, solid.
    void DrawLine(const TPointF& from, const TPointF& to, float opacity);
    // Draws the text with Font in Fill's colour, laid out in the rectangle (TTextLayout: line
    // ends, word wrap, alignment both ways), its anti-aliased coverage times the colour's alpha
    // times opacity blended over the pixels. Only what falls inside the rectangle is drawn; an
    // empty or non-finite rectangle, an empty text or an opacity of 0 draws nothing.
    void FillText(const TRectF& rect, std::string_view text, bool wordWrap, float opacity,
                  TTextAlign horzAlign = TTextAlign::Leading, TTextAlign vertAlign = TTextAlign::Center);
    // Where FillText would put the text: the lines' box, in the rectangle's coordinates.
    TRectF MeasureText(const TRectF& rect, std::string_view text, bool wordWrap = false,
                       TTextAlign horzAlign = TTextAlign::Leading, TTextAlign vertAlign = TTextAlign::Leading) const;
    float TextWidth(std::string_view text) const;
    float TextHeight(std::string_view text) const;

    // The part of the bitmap drawing may reach, in bitmap pixels (the whole bitmap unless
    // narrowed). IntersectClipRect narrows it by a rectangle in drawing coordinates; restore it
    // with SetClipRect.
    TRectF ClipRect() const;
    void SetClipRect(const TRectF& rect) noexcept { FClipRect = rect; }
    void IntersectClipRect(const TRectF& rect);

    // Copies the pixels of a rectangle of bitmap pixels (clipped to the bitmap) out, appended
    // row by row to saved, and puts those of a shape back later, undoing what was drawn there
    // meanwhile: the pixels whose centres, mapped through shapeInverse (bitmap pixels to the
    // shape's coordinates), lie in shapeRect.
    void SavePixels(const TRect& area, std::vector<std::uint32_t>& saved) const;
    void RestorePixels(const TRect& area, std::span<const std::uint32_t> saved, const TMatrix& shapeInverse,
                       const TRectF& shapeRect);

    TBitmap& Bitmap() noexcept { return FBitmap; }

private:
    // The pixel rectangle SavePixels and RestorePixels work on.
    TRect PixelArea(const TRect& area) const noexcept;
    // The pixels a rectangle (bitmap pixels) covers by their centres, within bitmap and clip.
    bool PixelBounds(const TRectF& rect, std::int32_t& x0, std::int32_t& x1, std::int32_t& y0, std::int32_t& y1) const;
    // Blends a colour over a rectangle in bitmap pixels, each pixel by the share of it the
    // rectangle covers (alpha is the colour's alpha times opacity, 0 to 255).
    bool FillCoverage(const TRectF& rect, TAlphaColor color, float alpha);
    // A stroke's band from one corner along a side, dashed when the stroke is.
    bool StrokeBand(const TRectF& band, bool horizontal, bool reversed, const TStrokeBrush& stroke, float alpha);
    bool DrawOutline(const TRectF& rect, const TStrokeBrush& stroke, float opacity);
    // What strokes' thicknesses and font sizes are multiplied by: the smaller of the scales.
    float StrokeScale() const noexcept { return std::min(FScale.X, FScale.Y); }

    TBitmap& FBitmap;
    std::int32_t FBeginSceneCount = 0;
    TPointF FOffset;
    TPointF FScale{1, 1};
    TBrush FFill;
    TStrokeBrush FStroke;
    TFont FFont;
    // Infinite: no clipping beyond the bitmap.
    TRectF FClipRect{-INFINITY, -INFINITY, INFINITY, INFINITY};
};

} // namespace fmx
