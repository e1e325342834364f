#pragma once
// The engine's texture model, independent of the GPU API: the extended pixel formats, the
// small enumerations that describe a texture, the helpers that translate them to platform
// values, the GPU texture TZorvaneTexture and the texture bitmap TZorvaneTextureBitmap.
//
// Nothing here is created by naming a class: every factory asks a class reference, which the
// OpenGL texturing unit (Zorvane.Context.Texturing.OpenGL) points at its own classes when it
// starts. The base classes answer every GPU operation with EAbstractError.

#include "Fmx.Colors.h"
#include "Fmx.EnumSet.h"
#include "Fmx.Exceptions.h"
#include "Fmx.Graphics.h"
#include "Fmx.LockOrder.h"
#include "Fmx.Streams.h"
#include "Fmx.Textures.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane {

FMX_DEFINE_ENUM(TZorvaneTextureKind, Texture2D, Texture3D, CubeMap, ImageTexture3D, Array2D)
FMX_DEFINE_ENUM(TZorvaneTextureWrap, Clamp, ClampToEdge, ClampToBorder, Repeated, MirroredRepeat)
FMX_DEFINE_ENUM(TZorvaneTextureDataType, dtByte, dtUnsignedByte, dtShort, dtUnsignedShort, dtInt, dtUnsignedInt,
                dtFloat, dtHalfFloat, dt2Bytes, dt3Bytes, dt4Bytes, dtDouble)
enum class TZorvaneCubeMapFace : std::uint8_t { PositiveX, NegativeX, PositiveY, NegativeY, PositiveZ, NegativeZ };
enum class TZorvaneTextureBitmapState : std::uint8_t { bsCreating, bsDestroying, bsUpdating };
using TZorvaneTextureBitmapStates = fmx::TEnumSet<TZorvaneTextureBitmapState>;

// The framework's 24 pixel formats (same ordinals; its "A" is Alpha here), then sized,
// integer, sRGB, depth and stencil formats. A format is either an internal format (how the
// GPU stores a texel) or a basis/client format (how the bytes handed to the GPU are laid out).
enum class TPixelFormatEx : std::uint8_t {
    None,
    RGB,
    RGBA,
    BGR,
    BGRA,
    RGBA16,
    BGR_565,
    BGRA4,
    BGR4,
    BGR5_A1,
    BGR5,
    BGR10_A2,
    RGB10_A2,
    L,
    LA,
    LA4,
    L16,
    Alpha,
    R16F,
    RG16F,
    RGBA16F,
    R32F,
    RG32F,
    RGBA32F,
    R,
    R8,
    R8_SNORM,
    RedInteger,
    R8UI,
    R8I,
    R16UI,
    R16I,
    R32UI,
    R32I,
    RG,
    RG8,
    RG8_SNORM,
    RGInteger,
    RG8UI,
    RG8I,
    RG16UI,
    RG16I,
    RG32UI,
    RG32I,
    RGB8,
    SRGB8,
    RGB565,
    RGB8_SNORM,
    R11F_G11F_B10F,
    RGB9_E5,
    RGB16F,
    RGB32F,
    RGBInteger,
    RGB8UI,
    RGB8I,
    RGB16UI,
    RGB16I,
    RGB32UI,
    RGB32I,
    RGBA8,
    SRGB8_ALPHA8,
    RGBA8_SNORM,
    RGB5_A1,
    RGBA4,
    RGBAInteger,
    RGBA8UI,
    RGBA8I,
    RGB10_A2UI,
    RGBA16UI,
    RGBA16I,
    RGBA32I,
    RGBA32UI,
    StencilIndex,
    Depth,
    Depth16,
    Depth24,
    Depth32,
    Depth24Stencil8,
    Depth32Stencil8,
    DepthStencil
};
FMX_ENUM(TPixelFormatEx, None, RGB, RGBA, BGR, BGRA, RGBA16, BGR_565, BGRA4, BGR4, BGR5_A1, BGR5, BGR10_A2, RGB10_A2, L,
         LA, LA4, L16, Alpha, R16F, RG16F, RGBA16F, R32F, RG32F, RGBA32F, R, R8, R8_SNORM, RedInteger, R8UI, R8I, R16UI,
         R16I, R32UI, R32I, RG, RG8, RG8_SNORM, RGInteger, RG8UI, RG8I, RG16UI, RG16I, RG32UI, RG32I, RGB8, SRGB8,
         RGB565, RGB8_SNORM, R11F_G11F_B10F, RGB9_E5, RGB16F, RGB32F, RGBInteger, RGB8UI, RGB8I, RGB16UI, RGB16I,
         RGB32UI, RGB32I, RGBA8, SRGB8_ALPHA8, RGBA8_SNORM, RGB5_A1, RGBA4, RGBAInteger, RGBA8UI, RGBA8I, RGB10_A2UI,
         RGBA16UI, RGBA16I, RGBA32I, RGBA32UI, StencilIndex, Depth, Depth16, Depth24, Depth32, Depth24Stencil8,
         Depth32Stencil8, DepthStencil)
inline constexpr int PixelFormatExCount = 80;
inline constexpr int TextureDataTypeCount = 12;

// Bytes per pixel of each format, indexed by ordinal.
extern const std::array<std::int32_t, PixelFormatExCount> PixelFormatExBytes;
// Bytes of one component of each data type, indexed by ordinal.
extern const std::array<std::int32_t, TextureDataTypeCount> TextureDataTypeBytes;

// Bytes one pixel takes in client memory when a texture is read or written with this basis
// format and data type (the component count of the format times the type's size; packed
// depth-stencil pixels count as one element). Sizes every CPU copy GL reads or writes.
std::int32_t ClientPixelBytes(TPixelFormatEx AFormat, TZorvaneTextureDataType ADataType) noexcept;

// Formats to platform values and back. The Do... operations are the platform's; the class
// operations go through PixelFormatExHelperClass.
class TPixelFormatExHelper {
public:
    virtual ~TPixelFormatExHelper() = default;
    virtual const char* ClassName() const noexcept { return "TPixelFormatExHelper"; }
    virtual std::intptr_t DoToValue(TPixelFormatEx AFormat) const;
    virtual bool DoIsIntegerTexture(std::intptr_t AFormat) const;

    static std::intptr_t ToValue(TPixelFormatEx AFormat);
    static std::intptr_t ToValue(fmx::TPixelFormat AFormat);
    // Ordinals below 24 only; raises for the others.
    static fmx::TPixelFormat ToPixelFormat(TPixelFormatEx AFormat);
    static TPixelFormatEx GetCorrespondingFormat(TPixelFormatEx AComp) noexcept;
    static TZorvaneTextureDataType GetCorrespondingDataType(TPixelFormatEx AComp) noexcept;
    // The client format to hand over with data of format AFormat for an internal format AComp.
    static TPixelFormatEx CompatibleFormat(TPixelFormatEx AComp, TPixelFormatEx AFormat);
    static std::string ToString(TPixelFormatEx AFormat);
    static bool IsIntegerTexture(TPixelFormatEx AFormat) noexcept;
    static bool IsIntegerTexture(std::intptr_t AFormat);
    // The basis formats a texture bitmap's Format accepts.
    static bool IsBasisFormat(TPixelFormatEx AFormat) noexcept;
};

class TZorvaneTextureWrapHelper {
public:
    virtual ~TZorvaneTextureWrapHelper() = default;
    virtual const char* ClassName() const noexcept { return "TZorvaneTextureWrapHelper"; }
    virtual std::intptr_t DoToValue(TZorvaneTextureWrap AType) const;
    static std::intptr_t ToValue(TZorvaneTextureWrap AType);
};

class TZorvaneTextureDataTypeHelper {
public:
    virtual ~TZorvaneTextureDataTypeHelper() = default;
    virtual const char* ClassName() const noexcept { return "TZorvaneTextureDataTypeHelper"; }
    virtual std::intptr_t DoToValue(TZorvaneTextureDataType AType) const;
    // The platform type for data of this client format; the plain DoToValue unless the
    // platform packs the format's pixels into a type of its own (depth-stencil).
    virtual std::intptr_t DoToValueFor(TPixelFormatEx AFormat, TZorvaneTextureDataType AType) const;
    static std::intptr_t ToValue(TZorvaneTextureDataType AType);
    static std::intptr_t ToValueFor(TPixelFormatEx AFormat, TZorvaneTextureDataType AType);
    // The member name without "dt".
    static std::string ToString(TZorvaneTextureDataType AType);
};

// Trimmed and lower-cased: "clamp", "clamp_to_edge", "clamp_to_border", "repeat",
// "mirrored_repeat"; anything else is ClampToEdge.
TZorvaneTextureWrap TextureWrapFromString(std::string_view AText);

class TZorvaneTexture;
class TZorvaneTextureBitmap;

// Bytes per pixel of the CPU buffer a texture bitmap of these settings keeps; none when the
// framework's 32-bit image holds its pixels (four bytes a pixel), and for volumes and arrays,
// whose pixels go to the GPU slice by slice.
std::optional<std::int32_t> BufferPixelBytes(TZorvaneTextureKind AKind, TPixelFormatEx AFormat,
                                             TZorvaneTextureDataType ADataType) noexcept;

// A CPU pixel buffer. Bitmaps own theirs; a texture assigned from a bitmap shares the same
// buffer, so the pixels it uploads stay valid for as long as it holds them even when the
// bitmap reallocates or is freed.
using TTextureBuffer = std::shared_ptr<std::uint8_t[]>;

class TZorvaneTextureClass {
public:
    virtual ~TZorvaneTextureClass() = default;
    virtual const char* ClassName() const noexcept { return "TZorvaneTexture"; }
    virtual std::unique_ptr<TZorvaneTexture> CreateInstance() const;
};

class TZorvaneTextureBitmapClass {
public:
    virtual ~TZorvaneTextureBitmapClass() = default;
    virtual const char* ClassName() const noexcept { return "TZorvaneTextureBitmap"; }
    virtual std::unique_ptr<TZorvaneTextureBitmap> CreateInstance() const;
};

// The unit's class references: the OpenGL unit sets them when it starts and puts the base
// classes back when it ends.
extern const TPixelFormatExHelper* PixelFormatExHelperClass;
extern const TZorvaneTextureWrapHelper* TextureWrapHelperClass;
extern const TZorvaneTextureDataTypeHelper* TextureDataTypeHelperClass;
extern const TZorvaneTextureClass* ZorvaneTextureClass;
extern const TZorvaneTextureBitmapClass* ZorvaneTextureBitmapClass;

const TPixelFormatExHelper* PixelFormatExHelperBaseClass() noexcept;
const TZorvaneTextureWrapHelper* TextureWrapHelperBaseClass() noexcept;
const TZorvaneTextureDataTypeHelper* TextureDataTypeHelperBaseClass() noexcept;
const TZorvaneTextureClass* ZorvaneTextureBaseClass() noexcept;
const TZorvaneTextureBitmapClass* ZorvaneTextureBitmapBaseClass() noexcept;

// The engine's GPU texture.
class TZorvaneTexture : public fmx::TTexture {
public:
    TZorvaneTexture();
    ~TZorvaneTexture() override = default;

    const char* ClassName() const noexcept override { return "TZorvaneTexture"; }

    // A new instance of ZorvaneTextureClass; the caller owns it.
    static std::unique_ptr<TZorvaneTexture> Create();

    // Platform internal format, client format and type of this texture's data.
    void GetFormatAndType(std::uint32_t& AComps, std::uint32_t& AFormat, std::uint32_t& ADataType) const;
    // The platform's binding query and texture target for the kind.
    virtual void GetBindingAndKind(std::uint32_t& ABinding, std::uint32_t& AKind) const;
    // Fills the texture with zeros.
    virtual void Clear();
    virtual void GenerateMipMap();
    // Reads one mip level back into ABytes (ASize bytes); answers false in every case, the
    // outcome is told by ABytes, ASize and exceptions.
    virtual bool RequestTextureData(std::vector<std::uint8_t>& ABytes, std::int64_t& ASize, std::int32_t ALevel);

    // From an engine texture or texture bitmap: every engine setting, with the CPU buffer
    // shared; then the framework's assignment.
    void Assign(fmx::TPersistent* Source) override;

    TZorvaneTextureKind Kind() const noexcept { return FKind; }
    void SetKind(TZorvaneTextureKind AValue) noexcept { FKind = AValue; }
    std::int32_t TextureUnit() const noexcept { return FTextureUnit; }
    void SetTextureUnit(std::int32_t AValue) noexcept { FTextureUnit = AValue; }
    TPixelFormatEx Components() const noexcept { return FComponents; }
    void SetComponents(TPixelFormatEx AValue) noexcept { FComponents = AValue; }
    TPixelFormatEx Format() const noexcept { return FFormat; }
    void SetFormat(TPixelFormatEx AValue) noexcept { FFormat = AValue; }
    TZorvaneTextureDataType DataType() const noexcept { return FDataType; }
    void SetDataType(TZorvaneTextureDataType AValue) noexcept { FDataType = AValue; }
    TZorvaneTextureWrap WrapS() const noexcept { return FWrapS; }
    void SetWrapS(TZorvaneTextureWrap AValue) noexcept { FWrapS = AValue; }
    TZorvaneTextureWrap WrapT() const noexcept { return FWrapT; }
    void SetWrapT(TZorvaneTextureWrap AValue) noexcept { FWrapT = AValue; }
    TZorvaneTextureWrap WrapR() const noexcept { return FWrapR; }
    void SetWrapR(TZorvaneTextureWrap AValue) noexcept { FWrapR = AValue; }
    fmx::TAlphaColorF BorderColor() const noexcept { return FBorderColor; }
    void SetBorderColor(const fmx::TAlphaColorF& AValue) noexcept { FBorderColor = AValue; }
    std::int32_t Depth() const noexcept { return FDepth; }
    void SetDepth(std::int32_t AValue) noexcept { FDepth = AValue; }
    fmx::TTextureStyles StyleEx() const noexcept { return FStyleEx; }
    void SetStyleEx(fmx::TTextureStyles AValue) noexcept { FStyleEx = AValue; }
    bool ImageAccessable() const noexcept { return FImageAccessable; }
    void SetImageAccessable(bool AValue) noexcept { FImageAccessable = AValue; }
    std::int32_t MipMapLevels() const noexcept { return FMipMapLevels; }
    void SetMipMapLevels(std::int32_t AValue) noexcept { FMipMapLevels = AValue; }
    std::int32_t CurrentMipMapLevel() const noexcept { return FCurrentMipMapLevel; }
    void SetCurrentMipMapLevel(std::int32_t AValue) noexcept { FCurrentMipMapLevel = AValue; }
    TZorvaneCubeMapFace AttachedCubeMapFace() const noexcept { return FAttachedCubeMapFace; }
    void SetAttachedCubeMapFace(TZorvaneCubeMapFace AValue) noexcept { FAttachedCubeMapFace = AValue; }
    bool IsCompressed() const noexcept { return FIsCompressed; }
    void SetIsCompressed(bool AValue) noexcept { FIsCompressed = AValue; }
    // CPU pixels shared with the bitmap this texture was assigned from; none when the pixels
    // live in the framework's 32-bit image.
    std::uint8_t* Buffer() const noexcept { return FBuffer.get(); }
    std::int64_t BufferSize() const noexcept { return FBufferSize; }
    const TTextureBuffer& SharedBuffer() const noexcept { return FBuffer; }
    void SetBuffer(TTextureBuffer ABuffer, std::int64_t ASize) noexcept;

protected:
    TZorvaneTextureKind FKind = TZorvaneTextureKind::Texture2D;
    std::int32_t FTextureUnit = -1;
    TPixelFormatEx FComponents = TPixelFormatEx::RGBA8;
    TPixelFormatEx FFormat = TPixelFormatEx::BGRA;
    TZorvaneTextureDataType FDataType = TZorvaneTextureDataType::dtUnsignedByte;
    TZorvaneTextureWrap FWrapS = TZorvaneTextureWrap::Repeated;
    TZorvaneTextureWrap FWrapT = TZorvaneTextureWrap::Repeated;
    TZorvaneTextureWrap FWrapR = TZorvaneTextureWrap::Repeated;
    fmx::TAlphaColorF FBorderColor{0, 0, 0, 0};
    std::int32_t FDepth = 0;
    fmx::TTextureStyles FStyleEx;
    bool FImageAccessable = false;
    std::int32_t FMipMapLevels = 0;
    std::int32_t FCurrentMipMapLevel = 0;
    TZorvaneCubeMapFace FAttachedCubeMapFace = TZorvaneCubeMapFace::PositiveX;
    bool FIsCompressed = false;
    TTextureBuffer FBuffer;
    std::int64_t FBufferSize = 0;
};

// The engine's texture bitmap: every GPU setting of its texture, a setup bracket, and a CPU
// buffer for pixel data the framework's 32-bit image cannot hold.
class TZorvaneTextureBitmap : public fmx::TTextureBitmap {
public:
    TZorvaneTextureBitmap();
    ~TZorvaneTextureBitmap() override;

    const char* ClassName() const noexcept override { return "TZorvaneTextureBitmap"; }

    // New instances of ZorvaneTextureBitmapClass; the caller owns them.
    static std::unique_ptr<TZorvaneTextureBitmap> Create();
    static std::unique_ptr<TZorvaneTextureBitmap> Create(std::int32_t AWidth, std::int32_t AHeight);

    // Setup bracket: the CPU buffer follows the settings once, at the last EndSetup.
    void BeginSetup();
    void EndSetup();
    void Set3DSize(std::int32_t AWidth, std::int32_t AHeight, std::int32_t ADepth);
    void SetPixelFormat(fmx::TPixelFormat AValue);
    // ATexture's own formats when it is an engine texture; RGBA8, BGRA, unsigned bytes else.
    void GetFormatAndType(const fmx::TTexture* ATexture, std::uint32_t& AComps, std::uint32_t& AFormat,
                          std::uint32_t& ADataType) const;
    // Uploads a bitmap into one face of this cube map.
    void UpdateCubeMapFace(TZorvaneCubeMapFace ASide, fmx::TBitmap* ATexture);
    virtual void UpdateCubeMapFace(TZorvaneCubeMapFace ASide, fmx::TTexture* ATexture, const void* ABits,
                                   std::int32_t APitch);
    virtual void UpdateBuffer(const void* ABuffer, std::int64_t ASize);
    virtual void Update3DSlice(std::int32_t ASlice, const void* ABuffer, std::int64_t ASize);
    void ValidateBuffer() { ReallocBuffer(); }
    void UnsetTextureReference();
    // The framework texture when it has a GPU object, else none.
    fmx::TTexture* TextureReference() const noexcept;
    void SetTextureReference(fmx::TTexture* AValue);
    void ClearAfterCompression() {}
    void Recompress();
    void Decompress();

    // From an engine bitmap or texture: the engine settings (formats and data type only
    // without ProtectFormatSettings); from another texture its styles. Bitmaps then copy
    // their pixels: an engine bitmap's CPU buffer (a copy of its own) and the framework's image.
    void Assign(fmx::TPersistent* Source) override;

    // The bitmap's texture as an engine texture (made on first request); EInvalidCast when
    // it is of another class.
    virtual TZorvaneTexture* GetZorvaneTexture();
    TZorvaneTexture* ZorvaneTexture() { return GetZorvaneTexture(); }

    TZorvaneTextureBitmapStates BitmapStates() const noexcept { return FBitmapStates; }
    TZorvaneTextureKind Kind() const noexcept { return FKind; }
    virtual void SetKind(TZorvaneTextureKind AValue);
    TPixelFormatEx Components() const noexcept { return FComponents; }
    virtual void SetComponents(TPixelFormatEx AValue);
    TPixelFormatEx Format() const noexcept { return FFormat; }
    virtual void SetFormat(TPixelFormatEx AValue);
    TZorvaneTextureDataType DataType() const noexcept { return FDataType; }
    virtual void SetDataType(TZorvaneTextureDataType AValue);
    TZorvaneCubeMapFace AttachedCubeMapFace() const noexcept { return FAttachedCubeMapFace; }
    virtual void SetAttachedCubeMapFace(TZorvaneCubeMapFace AValue);
    fmx::TTextureFilter MinFilter() const noexcept { return FMinFilter; }
    void SetMinFilter(fmx::TTextureFilter AValue) noexcept { FMinFilter = AValue; }
    fmx::TTextureFilter MagFilter() const noexcept { return FMagFilter; }
    void SetMagFilter(fmx::TTextureFilter AValue) noexcept { FMagFilter = AValue; }
    TZorvaneTextureWrap WrapS() const noexcept { return FWrapS; }
    void SetWrapS(TZorvaneTextureWrap AValue) noexcept { FWrapS = AValue; }
    TZorvaneTextureWrap WrapT() const noexcept { return FWrapT; }
    void SetWrapT(TZorvaneTextureWrap AValue) noexcept { FWrapT = AValue; }
    TZorvaneTextureWrap WrapR() const noexcept { return FWrapR; }
    void SetWrapR(TZorvaneTextureWrap AValue) noexcept { FWrapR = AValue; }
    fmx::TTextureStyles Style() const noexcept { return FStyle; }
    void SetStyle(fmx::TTextureStyles AValue) noexcept { FStyle = AValue; }
    fmx::TAlphaColorF BorderColor() const noexcept { return FBorderColor; }
    void SetBorderColor(const fmx::TAlphaColorF& AValue) noexcept { FBorderColor = AValue; }
    std::int32_t Depth() const noexcept { return FDepth; }
    void SetDepth(std::int32_t AValue) noexcept { FDepth = AValue; }
    bool ProtectFormatSettings() const noexcept { return FProtectFormatSettings; }
    void SetProtectFormatSettings(bool AValue) noexcept { FProtectFormatSettings = AValue; }
    std::int32_t MipMapLevels() const noexcept { return FMipMapLevels; }
    void SetMipMapLevels(std::int32_t AValue) noexcept { FMipMapLevels = AValue; }
    bool IsCompressed() const noexcept { return FIsCompressed; }
    void SetIsCompressed(bool) noexcept {}
    // The compressed copy of the pixels; nothing here compresses them, so none.
    fmx::TMemoryStream* CompressedData() const noexcept { return FCompressedData.get(); }
    std::int32_t SettingUp() const noexcept { return FSettingUp; }
    std::uint8_t* Buffer() const noexcept { return FBuffer.get(); }
    std::int64_t BufferSize() const noexcept { return FBufferSize; }
    const TTextureBuffer& SharedBuffer() const noexcept { return FBuffer; }

    fmx::TRankedRecursiveMutex& Monitor() const noexcept { return FMonitor; }

    // The pixels as the bitmap holds them, with what says how to read them: kind, internal
    // format, format, data type, width, height and depth, then the CPU buffer's bytes or the
    // 32-bit image's words (none for a volume or array whose image was never made). Nothing is
    // converted, so float and 16-bit data read back bit for bit. Raises for an empty bitmap.
    std::vector<std::uint8_t> SavePixelsToBytes();
    // Takes bytes SavePixelsToBytes wrote: settings, size and pixels, with one change at the
    // end. Bytes that do not describe such pixels raise fmx::Exception naming what is wrong
    // and leave the bitmap as it was.
    void LoadPixelsFromBytes(std::span<const std::uint8_t> ABytes);
    // Forms keep a flat picture of 8-bit colours as PNG bytes under "PNG", as the framework's
    // bitmaps go, and any other layout under "Pixels" as SavePixelsToBytes writes it, so that
    // formats a picture file cannot hold stay exact; both are read. An empty bitmap writes none.
    void DefineProperties(fmx::TFiler& Filer) override;

protected:
    friend class TZorvaneTextureBitmapClass;

    virtual void ReallocBuffer();
    virtual void FreeBuffer();
    // Holds the buffer (none with size 0) and hands it to the bitmap's own texture.
    void SetBuffer(TTextureBuffer ABuffer, std::int64_t ASize);
    // The source's buffer, copied, when both lay their pixels out alike; else a zeroed buffer
    // of this bitmap's settings (none where the 32-bit image holds the pixels).
    void CopyBufferFrom(const TZorvaneTextureBitmap& ASource);
    // Kind, filters, wraps, border, depth, face, style and mip levels of an engine bitmap or
    // texture; formats and data type too unless they are protected.
    template <class TSource>
    void TakeSettings(const TSource& ASource);
    virtual void InitializeImage(fmx::TPixelFormat APixelFormat);
    virtual void FinalizeImage();
    void DestroyResources() override;

    TZorvaneTextureBitmapStates FBitmapStates;
    TZorvaneTextureKind FKind = TZorvaneTextureKind::Texture2D;
    TPixelFormatEx FComponents = TPixelFormatEx::RGBA8;
    TPixelFormatEx FFormat = TPixelFormatEx::BGRA;
    fmx::TTextureFilter FMinFilter = fmx::TTextureFilter::Linear;
    fmx::TTextureFilter FMagFilter = fmx::TTextureFilter::Linear;
    TZorvaneTextureWrap FWrapS = TZorvaneTextureWrap::ClampToEdge;
    TZorvaneTextureWrap FWrapT = TZorvaneTextureWrap::ClampToEdge;
    TZorvaneTextureWrap FWrapR = TZorvaneTextureWrap::ClampToEdge;
    TZorvaneTextureDataType FDataType = TZorvaneTextureDataType::dtUnsignedByte;
    fmx::TTextureStyles FStyle;
    fmx::TAlphaColorF FBorderColor{0, 0, 0, 0};
    std::int32_t FDepth = 0;
    TZorvaneCubeMapFace FAttachedCubeMapFace = TZorvaneCubeMapFace::PositiveX;
    bool FProtectFormatSettings = false;
    std::int32_t FSettingUp = 0;
    bool FIsCompressed = false;
    std::unique_ptr<fmx::TMemoryStream> FCompressedData;
    std::int32_t FMipMapLevels = 0;
    TTextureBuffer FBuffer;
    std::int64_t FBufferSize = 0;
    mutable fmx::TRankedRecursiveMutex FMonitor{fmx::TLockRank::TextureBitmap};
};

} // namespace zorvane
