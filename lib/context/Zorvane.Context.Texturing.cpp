/*
 * Keeps the engine's texture settings and CPU-side pixels, and leaves GPU work to a backend. A
 * constant table by format ordinal answers sizes, client formats and data types, while the static
 * helper calls and the Create factories go through replaceable class pointers, whose base objects
 * throw on whatever needs a GPU. A texture bitmap holds its pixels either in the framework's
 * 32-bit image or, for layouts that are not four bytes a pixel, in a shared CPU buffer that its
 * own texture is pointed at too. That buffer is sized from kind, format, data type and size, so
 * settings are changed between BeginSetup and EndSetup and texels are written afterwards.
 * Streaming and Assign follow the same order and report one change at the end.
 */
#include "Zorvane.Context.Texturing.h"

#include "Fmx.Collections.h"
#include "Fmx.Format.h"
#include "Fmx.ImageCodecs.h"
#include "Fmx.Log.h"
#include "Fmx.ScopeGuard.h"
#include "Fmx.Streaming.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace zorvane {

namespace {

using F = TPixelFormatEx;
using D = TZorvaneTextureDataType;

// One row of the table. Bytes describes the format itself, not the client data: BGR_565 lists 2,
// while ClientPixelBytes of its basis BGR with unsigned bytes gives 3 * 1 = 3. Buffers are sized
// from the latter.
struct TFormatInfo {
    std::int32_t Bytes;
    TPixelFormatEx Basis;
    TZorvaneTextureDataType DataType;
    const char* Name;
};

// Bytes per pixel, basis (client) format, data type and name of every format, by ordinal.
constexpr TFormatInfo FormatTable[PixelFormatExCount] = {
    {0, F::None, D::dtUnsignedByte, "None"},                   // 0
    {3, F::RGB, D::dtUnsignedByte, "RGB"},                     // 1
    {4, F::RGBA, D::dtUnsignedByte, "RGBA"},                   // 2
    {3, F::BGR, D::dtUnsignedByte, "BGR"},                     // 3
    {4, F::BGRA, D::dtUnsignedByte, "BGRA"},                   // 4
    {8, F::RGBA, D::dtUnsignedShort, "RGBA16"},                // 5
    {2, F::BGR, D::dtUnsignedByte, "BGR_565"},                 // 6
    {2, F::BGRA, D::dtUnsignedByte, "BGRA4"},                  // 7
    {2, F::BGR, D::dtUnsignedByte, "BGR4"},                    // 8
    {2, F::BGRA, D::dtUnsignedByte, "BGR5_A1"},                // 9
    {2, F::BGR, D::dtUnsignedByte, "BGR5"},                    // 10
    {4, F::BGRA, D::dtUnsignedInt, "BGR10_A2"},                // 11
    {4, F::RGBA, D::dtUnsignedInt, "RGB10_A2"},                // 12
    {1, F::L, D::dtUnsignedByte, "L"},                         // 13
    {2, F::LA, D::dtUnsignedByte, "LA"},                       // 14
    {1, F::LA4, D::dtUnsignedByte, "LA4"},                     // 15
    {2, F::L16, D::dtUnsignedShort, "L16"},                    // 16
    {1, F::Alpha, D::dtUnsignedByte, "Alpha"},                 // 17
    {2, F::R, D::dtHalfFloat, "R16F"},                         // 18
    {4, F::RG, D::dtHalfFloat, "RG16F"},                       // 19
    {8, F::RGBA, D::dtHalfFloat, "RGBA16F"},                   // 20
    {4, F::R, D::dtFloat, "R32F"},                             // 21
    {8, F::RG, D::dtFloat, "RG32F"},                           // 22
    {16, F::RGBA, D::dtFloat, "RGBA32F"},                      // 23
    {1, F::R, D::dtUnsignedByte, "R"},                         // 24
    {1, F::R, D::dtUnsignedByte, "R8"},                        // 25
    {1, F::R, D::dtByte, "R8_SNORM"},                          // 26
    {1, F::RedInteger, D::dtInt, "RedInteger"},                // 27
    {1, F::RedInteger, D::dtUnsignedByte, "R8UI"},             // 28
    {1, F::RedInteger, D::dtByte, "R8I"},                      // 29
    {2, F::RedInteger, D::dtUnsignedShort, "R16UI"},           // 30
    {2, F::RedInteger, D::dtShort, "R16I"},                    // 31
    {4, F::RedInteger, D::dtUnsignedInt, "R32UI"},             // 32
    {4, F::RedInteger, D::dtInt, "R32I"},                      // 33
    {2, F::RG, D::dtUnsignedByte, "RG"},                       // 34
    {2, F::RG, D::dtUnsignedByte, "RG8"},                      // 35
    {2, F::RG, D::dtByte, "RG8_SNORM"},                        // 36
    {2, F::RGInteger, D::dtInt, "RGInteger"},                  // 37
    {2, F::RGInteger, D::dtUnsignedByte, "RG8UI"},             // 38
    {2, F::RGInteger, D::dtByte, "RG8I"},                      // 39
    {4, F::RGInteger, D::dtUnsignedShort, "RG16UI"},           // 40
    {4, F::RGInteger, D::dtShort, "RG16I"},                    // 41
    {8, F::RGInteger, D::dtUnsignedInt, "RG32UI"},             // 42
    {8, F::RGInteger, D::dtInt, "RG32I"},                      // 43
    {3, F::BGR, D::dtUnsignedByte, "RGB8"},                    // 44
    {3, F::RGB, D::dtUnsignedByte, "SRGB8"},                   // 45
    {2, F::RGB, D::dtUnsignedByte, "RGB565"},                  // 46
    {3, F::RGB, D::dtByte, "RGB8_SNORM"},                      // 47
    {4, F::RGB, D::dtHalfFloat, "R11F_G11F_B10F"},             // 48
    {4, F::RGB, D::dtFloat, "RGB9_E5"},                        // 49
    {6, F::RGB, D::dtHalfFloat, "RGB16F"},                     // 50
    {12, F::RGB, D::dtFloat, "RGB32F"},                        // 51
    {3, F::RGBInteger, D::dtInt, "RGBInteger"},                // 52
    {3, F::RGBInteger, D::dtUnsignedByte, "RGB8UI"},           // 53
    {3, F::RGBInteger, D::dtByte, "RGB8I"},                    // 54
    {6, F::RGBInteger, D::dtUnsignedShort, "RGB16UI"},         // 55
    {6, F::RGBInteger, D::dtShort, "RGB16I"},                  // 56
    {12, F::RGBInteger, D::dtUnsignedInt, "RGB32UI"},          // 57
    {12, F::RGBInteger, D::dtInt, "RGB32I"},                   // 58
    {4, F::BGRA, D::dtUnsignedByte, "RGBA8"},                  // 59
    {4, F::RGBA, D::dtUnsignedByte, "SRGB8_ALPHA8"},           // 60
    {4, F::RGBA, D::dtByte, "RGBA8_SNORM"},                    // 61
    {2, F::RGBA, D::dtUnsignedByte, "RGB5_A1"},                // 62
    {2, F::RGBA, D::dtUnsignedByte, "RGBA4"},                  // 63
    {4, F::RGBAInteger, D::dtInt, "RGBAInteger"},              // 64
    {4, F::RGBAInteger, D::dtUnsignedByte, "RGBA8UI"},         // 65
    {4, F::RGBAInteger, D::dtByte, "RGBA8I"},                  // 66
    {4, F::RGBAInteger, D::dtUnsignedInt, "RGB10_A2UI"},       // 67
    {8, F::RGBAInteger, D::dtUnsignedShort, "RGBA16UI"},       // 68
    {8, F::RGBAInteger, D::dtShort, "RGBA16I"},                // 69
    {16, F::RGBAInteger, D::dtInt, "RGBA32I"},                 // 70
    {16, F::RGBAInteger, D::dtUnsignedInt, "RGBA32UI"},        // 71
    {4, F::StencilIndex, D::dtUnsignedByte, "StencilIndex"},   // 72
    {1, F::Depth, D::dtUnsignedByte, "Depth"},                 // 73
    {2, F::Depth, D::dtUnsignedShort, "Depth16"},              // 74
    {3, F::Depth, D::dtUnsignedInt, "Depth24"},                // 75
    {4, F::Depth, D::dtFloat, "Depth32"},                      // 76
    {4, F::DepthStencil, D::dtUnsignedInt, "Depth24Stencil8"}, // 77
    {5, F::DepthStencil, D::dtFloat, "Depth32Stencil8"},       // 78
    {1, F::DepthStencil, D::dtUnsignedInt, "DepthStencil"},    // 79
};

// An ordinal outside the table, a negative one included since the cast makes it huge, answers row
// 0: no bytes, basis None. That lets the callers stay noexcept without a check of their own.
constexpr const TFormatInfo& Info(TPixelFormatEx AFormat) noexcept
{
    return FormatTable[static_cast<std::size_t>(AFormat) < PixelFormatExCount ? static_cast<std::size_t>(AFormat) : 0];
}

// Components of the data of a client format (the format's basis when it is not one itself).
std::int32_t ClientComponents(TPixelFormatEx AFormat) noexcept
{
    // The switch is on the basis, so sized formats need no case: RGBA16F has basis RGBA and gives
    // 4. Formats that reach the default, such as R, L16 or Depth, count as one component.
    switch (Info(AFormat).Basis) {
    case F::RGB:
    case F::BGR:
    case F::RGBInteger: return 3;
    case F::RGBA:
    case F::BGRA:
    case F::RGBAInteger: return 4;
    case F::LA:
    case F::LA4:
    case F::RG:
    case F::RGInteger: return 2;
    case F::None: return 0;
    default: return 1;
    }
}

// The three- and four-component members of a family of client formats.
TPixelFormatEx WithComponents(TPixelFormatEx AFormat, std::int32_t ACount) noexcept
{
    // Any count other than 4 picks the three-component member. CompatibleFormat calls this only
    // with the components of BGR or BGRA, so 3 and 4 are the counts that arrive.
    const bool four = ACount == 4;
    switch (AFormat) {
    case F::RGB:
    case F::RGBA: return four ? F::RGBA : F::RGB;
    case F::BGR:
    case F::BGRA: return four ? F::BGRA : F::BGR;
    case F::RGBInteger:
    case F::RGBAInteger: return four ? F::RGBAInteger : F::RGBInteger;
    default: return AFormat;
    }
}

// Being noreturn, it lets the value-returning base methods end in this call without a return
// statement.
[[noreturn]] void Abstract()
{
    throw fmx::EAbstractError();
}

// In the order of the TZorvaneTextureDataType ordinals, as TextureDataTypeBytes is: a new data
// type needs an entry at the same place in both.
constexpr const char* DataTypeNames[TextureDataTypeCount] = {"Byte",   "UnsignedByte", "Short",  "UnsignedShort",
                                                             "Int",    "UnsignedInt",  "Float",  "HalfFloat",
                                                             "2Bytes", "3Bytes",       "4Bytes", "Double"};

// Constant initialisation puts these objects in place before any dynamic initialiser runs, so the
// class pointers below can be used from the start-up code of other units.
constinit const TPixelFormatExHelper PixelFormatExHelperBase;
constinit const TZorvaneTextureWrapHelper TextureWrapHelperBase;
constinit const TZorvaneTextureDataTypeHelper TextureDataTypeHelperBase;
constinit const TZorvaneTextureClass ZorvaneTextureBase;
constinit const TZorvaneTextureBitmapClass ZorvaneTextureBitmapBase;

} // namespace

// Computed at compile time from the table, so the two cannot drift apart: a size is changed in
// FormatTable only.
constinit const std::array<std::int32_t, PixelFormatExCount> PixelFormatExBytes = [] {
    std::array<std::int32_t, PixelFormatExCount> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = FormatTable[i].Bytes;
    return bytes;
}();

constinit const std::array<std::int32_t, TextureDataTypeCount> TextureDataTypeBytes = {1, 1, 2, 2, 4, 4,
                                                                                       4, 2, 2, 3, 4, 8};

// Bytes of one pixel as handed over by the client: components times the size of the data type.
// RGBA with half floats gives 4 * 2 = 8, and RGB with unsigned bytes gives 3. Format None gives 0.
std::int32_t ClientPixelBytes(TPixelFormatEx AFormat, TZorvaneTextureDataType ADataType) noexcept
{
    // Depth and stencil travel packed into one 32-bit word, or a float plus a word.
    if (Info(AFormat).Basis == F::DepthStencil)
        return ADataType == D::dtFloat ? 8 : 4;
    // A data type outside the enumeration counts as 0 bytes instead of indexing past the array.
    const auto type = static_cast<std::size_t>(ADataType);
    return ClientComponents(AFormat) * (type < TextureDataTypeBytes.size() ? TextureDataTypeBytes[type] : 0);
}

// The class references that the static methods and factories go through. They are dereferenced
// without a null check and changed without a lock, so they must point at an object at all times
// and be switched while no other thread uses the texture model.
const TPixelFormatExHelper* PixelFormatExHelperClass = &PixelFormatExHelperBase;
const TZorvaneTextureWrapHelper* TextureWrapHelperClass = &TextureWrapHelperBase;
const TZorvaneTextureDataTypeHelper* TextureDataTypeHelperClass = &TextureDataTypeHelperBase;
const TZorvaneTextureClass* ZorvaneTextureClass = &ZorvaneTextureBase;
const TZorvaneTextureBitmapClass* ZorvaneTextureBitmapClass = &ZorvaneTextureBitmapBase;

// The base objects have internal linkage; this accessor and the four after it are the way for
// another unit to get at them, for instance to put a class reference back.
const TPixelFormatExHelper* PixelFormatExHelperBaseClass() noexcept
{
    return &PixelFormatExHelperBase;
}
const TZorvaneTextureWrapHelper* TextureWrapHelperBaseClass() noexcept
{
    return &TextureWrapHelperBase;
}
const TZorvaneTextureDataTypeHelper* TextureDataTypeHelperBaseClass() noexcept
{
    return &TextureDataTypeHelperBase;
}
const TZorvaneTextureClass* ZorvaneTextureBaseClass() noexcept
{
    return &ZorvaneTextureBase;
}
const TZorvaneTextureBitmapClass* ZorvaneTextureBitmapBaseClass() noexcept
{
    return &ZorvaneTextureBitmapBase;
}

// --- TPixelFormatExHelper ---------------------------------------------------------------

std::intptr_t TPixelFormatExHelper::DoToValue(TPixelFormatEx) const
{
    Abstract();
}
bool TPixelFormatExHelper::DoIsIntegerTexture(std::intptr_t) const
{
    Abstract();
}

std::intptr_t TPixelFormatExHelper::ToValue(TPixelFormatEx AFormat)
{
    return PixelFormatExHelperClass->DoToValue(AFormat);
}

// The framework's formats share their ordinals with the first formats of TPixelFormatEx, so a
// plain cast widens them. ToPixelFormat relies on the same agreement in the other direction.
std::intptr_t TPixelFormatExHelper::ToValue(fmx::TPixelFormat AFormat)
{
    return ToValue(static_cast<TPixelFormatEx>(AFormat));
}

fmx::TPixelFormat TPixelFormatExHelper::ToPixelFormat(TPixelFormatEx AFormat)
{
    // Ordinals from PixelFormatCount on exist only in the engine's enumeration; casting one would
    // give the framework a value it has no name for, so it is refused with the format's name in
    // the message.
    if (static_cast<int>(AFormat) >= fmx::PixelFormatCount)
        throw fmx::Exception(
            fmx::Format("failed to convert to TPixelFormat: %s is only valid in TPixelFormatEx", ToString(AFormat)));
    return static_cast<fmx::TPixelFormat>(AFormat);
}

TPixelFormatEx TPixelFormatExHelper::GetCorrespondingFormat(TPixelFormatEx AComp) noexcept
{
    return Info(AComp).Basis;
}

TZorvaneTextureDataType TPixelFormatExHelper::GetCorrespondingDataType(TPixelFormatEx AComp) noexcept
{
    return Info(AComp).DataType;
}

// Fits the client format to the internal one. Internal RGBA32F with client BGRA expects basis RGBA
// and gives RGBA; internal RGBA8 has basis BGRA and keeps BGRA; internal RGB8UI with client BGRA
// expects RGBInteger, and the four components of the data make it RGBAInteger.
TPixelFormatEx TPixelFormatExHelper::CompatibleFormat(TPixelFormatEx AComp, TPixelFormatEx AFormat)
{
    // Only the two BGR orders are ever adapted. A caller that names any other client format gets
    // it back unchanged, without a look at the internal format.
    if (AFormat != F::BGRA && AFormat != F::BGR)
        return AFormat;
    const auto comp = static_cast<int>(AComp);
    // The range runs over ordinals 44 to 71, the sized three- and four-component formats; the
    // single ones named before it lie outside that range. Reordering the enumeration would change
    // what this test takes in.
    const bool followsComponents = AComp == F::RGB || AComp == F::RGBA || AComp == F::RGBA16 || AComp == F::RGB10_A2 ||
                                   AComp == F::RGBA16F || AComp == F::RGBA32F ||
                                   (comp >= static_cast<int>(F::RGB8) && comp <= static_cast<int>(F::RGBA32UI));
    const TPixelFormatEx expected = GetCorrespondingFormat(AComp);
    if (followsComponents) {
        // The channel order and the integer-ness follow the internal format; the component
        // count stays that of the data, so GL never reads more bytes a pixel than were given.
        return WithComponents(expected, ClientComponents(AFormat));
    }
    // One- and two-component, depth and packed BGR internal formats come here. A mismatch, such as
    // internal R8 with client BGRA, is logged and the given format is kept.
    if (expected != AFormat)
        fmx::Log::d("TPixelFormatExHelper.CompatibleFormat failed, but ignored:\r\n%s (given) <> %s (expected) "
                    "(expected basis formats is different)",
                    ToString(AFormat), ToString(expected));
    return AFormat;
}

std::string TPixelFormatExHelper::ToString(TPixelFormatEx AFormat)
{
    // An unknown ordinal gives an empty text here. Info alone would answer row 0 and name it None.
    return static_cast<std::size_t>(AFormat) < PixelFormatExCount ? Info(AFormat).Name : "";
}

bool TPixelFormatExHelper::IsIntegerTexture(TPixelFormatEx AFormat) noexcept
{
    // The ranges are table ordinals: the red, RG, RGB and RGBA integer families. The last one
    // holds eight formats instead of seven because of RGB10_A2UI. A format inserted into the
    // enumeration shifts these bounds.
    const auto f = static_cast<int>(AFormat);
    return (f >= 27 && f <= 33) || (f >= 37 && f <= 43) || (f >= 52 && f <= 58) || (f >= 64 && f <= 71);
}

// This overload takes a value in the numbering of the helper class in force, not an ordinal, so
// the ranges above cannot answer it. A cast to an integer type at the call is enough to end up
// here instead of in the other overload.
bool TPixelFormatExHelper::IsIntegerTexture(std::intptr_t AFormat)
{
    return PixelFormatExHelperClass->DoIsIntegerTexture(AFormat);
}

// The formats SetFormat and LoadPixelsFromBytes accept as client formats. Being one's own basis in
// the table is not enough: LA4 and L16 are that and still answer false.
bool TPixelFormatExHelper::IsBasisFormat(TPixelFormatEx AFormat) noexcept
{
    switch (AFormat) {
    case F::RGB:
    case F::RGBA:
    case F::BGR:
    case F::BGRA:
    case F::L:
    case F::LA:
    case F::Alpha:
    case F::R:
    case F::RedInteger:
    case F::RG:
    case F::RGInteger:
    case F::RGBInteger:
    case F::RGBAInteger:
    case F::StencilIndex:
    case F::Depth:
    case F::DepthStencil: return true;
    default: return false;
    }
}

// --- wrap and data-type helpers ----------------------------------------------------------

std::intptr_t TZorvaneTextureWrapHelper::DoToValue(TZorvaneTextureWrap) const
{
    Abstract();
}

std::intptr_t TZorvaneTextureWrapHelper::ToValue(TZorvaneTextureWrap AType)
{
    return TextureWrapHelperClass->DoToValue(AType);
}

std::intptr_t TZorvaneTextureDataTypeHelper::DoToValue(TZorvaneTextureDataType) const
{
    Abstract();
}

// Without a backend that cares, the format plays no part. A backend overrides this where the
// type's value depends on the format, as with packed depth-stencil data.
std::intptr_t TZorvaneTextureDataTypeHelper::DoToValueFor(TPixelFormatEx, TZorvaneTextureDataType AType) const
{
    return DoToValue(AType);
}

std::intptr_t TZorvaneTextureDataTypeHelper::ToValue(TZorvaneTextureDataType AType)
{
    return TextureDataTypeHelperClass->DoToValue(AType);
}

std::intptr_t TZorvaneTextureDataTypeHelper::ToValueFor(TPixelFormatEx AFormat, TZorvaneTextureDataType AType)
{
    return TextureDataTypeHelperClass->DoToValueFor(AFormat, AType);
}

std::string TZorvaneTextureDataTypeHelper::ToString(TZorvaneTextureDataType AType)
{
    const auto i = static_cast<std::size_t>(AType);
    return i < TextureDataTypeCount ? DataTypeNames[i] : "";
}

// There is no error for an unknown word: an empty text, a misspelling and the name of the edge
// wrap itself all fall through to ClampToEdge.
TZorvaneTextureWrap TextureWrapFromString(std::string_view AText)
{
    const std::string_view text = fmx::TrimBlanks(AText);
    if (fmx::SameText(text, "clamp"))
        return TZorvaneTextureWrap::Clamp;
    if (fmx::SameText(text, "clamp_to_border"))
        return TZorvaneTextureWrap::ClampToBorder;
    if (fmx::SameText(text, "repeat"))
        return TZorvaneTextureWrap::Repeated;
    if (fmx::SameText(text, "mirrored_repeat"))
        return TZorvaneTextureWrap::MirroredRepeat;
    return TZorvaneTextureWrap::ClampToEdge;
}

// --- TZorvaneTexture ---------------------------------------------------------------------

std::unique_ptr<TZorvaneTexture> TZorvaneTextureClass::CreateInstance() const
{
    return std::make_unique<TZorvaneTexture>();
}

TZorvaneTexture::TZorvaneTexture() = default;

// Goes through the class reference, so the caller gets the backend's texture once one is set.
// Before that it gets a plain TZorvaneTexture, whose GPU methods throw.
std::unique_ptr<TZorvaneTexture> TZorvaneTexture::Create()
{
    return ZorvaneTextureClass->CreateInstance();
}

void TZorvaneTexture::GetFormatAndType(std::uint32_t& AComps, std::uint32_t& AFormat, std::uint32_t& ADataType) const
{
    // The client format is settled first, because the data type's value is asked for that adapted
    // format and not for FFormat. All three values come from the helper classes in force, so this
    // throws while they are the base ones.
    const TPixelFormatEx client = TPixelFormatExHelper::CompatibleFormat(FComponents, FFormat);
    AComps = static_cast<std::uint32_t>(TPixelFormatExHelper::ToValue(FComponents));
    AFormat = static_cast<std::uint32_t>(TPixelFormatExHelper::ToValue(client));
    ADataType = static_cast<std::uint32_t>(TZorvaneTextureDataTypeHelper::ToValueFor(client, FDataType));
}

void TZorvaneTexture::GetBindingAndKind(std::uint32_t&, std::uint32_t&) const
{
    Abstract();
}
void TZorvaneTexture::Clear()
{
    Abstract();
}
void TZorvaneTexture::GenerateMipMap()
{
    Abstract();
}
bool TZorvaneTexture::RequestTextureData(std::vector<std::uint8_t>&, std::int64_t&, std::int32_t)
{
    Abstract();
}

void TZorvaneTexture::SetBuffer(TTextureBuffer ABuffer, std::int64_t ASize) noexcept
{
    FBuffer = std::move(ABuffer);
    // Tests FBuffer and not ABuffer, which the move has just emptied. No buffer forces the size to
    // 0, so a non-zero size always comes with a buffer.
    FBufferSize = FBuffer ? ASize : 0;
}

namespace {

// The settings an engine texture takes from an engine texture or texture bitmap (both answer
// them under the same names); the styles become both the framework's and the engine's copy,
// and the CPU buffer is shared.
template <class TSource>
void TakeTextureSettings(TZorvaneTexture& ATarget, const TSource& ASource)
{
    ATarget.SetKind(ASource.Kind());
    ATarget.SetComponents(ASource.Components());
    ATarget.SetFormat(ASource.Format());
    ATarget.SetWrapS(ASource.WrapS());
    ATarget.SetWrapT(ASource.WrapT());
    ATarget.SetWrapR(ASource.WrapR());
    ATarget.SetDataType(ASource.DataType());
    ATarget.SetBorderColor(ASource.BorderColor());
    ATarget.SetDepth(ASource.Depth());
    ATarget.SetAttachedCubeMapFace(ASource.AttachedCubeMapFace());
    ATarget.SetMipMapLevels(ASource.MipMapLevels());
    ATarget.SetStyleEx(ASource.Style());
    ATarget.SetStyle(ASource.Style());
    ATarget.SetMinFilter(ASource.MinFilter());
    ATarget.SetMagFilter(ASource.MagFilter());
    // Pointer and size travel together and no texels are copied: what is written into the buffer
    // through the source is seen through the target as well, until one of them is given another
    // buffer.
    ATarget.SetBuffer(ASource.SharedBuffer(), ASource.BufferSize());
}

} // namespace

void TZorvaneTexture::Assign(fmx::TPersistent* Source)
{
    if (Source == this)
        return;
    if (auto* source = dynamic_cast<TZorvaneTexture*>(Source)) {
        TakeTextureSettings(*this, *source);
        // Only a texture carries a texture unit. After an assignment from a bitmap the target
        // keeps the unit it had.
        FTextureUnit = source->FTextureUnit;
    } else if (auto* bitmap = dynamic_cast<TZorvaneTextureBitmap*>(Source)) {
        TakeTextureSettings(*this, *bitmap);
    }
    // Runs for every source but the object itself, after the engine's settings are in place. For a
    // source that is neither an engine texture nor an engine bitmap it is the whole assignment.
    fmx::TTexture::Assign(Source);
}

// --- TZorvaneTextureBitmap ---------------------------------------------------------------

std::unique_ptr<TZorvaneTextureBitmap> TZorvaneTextureBitmapClass::CreateInstance() const
{
    return std::make_unique<TZorvaneTextureBitmap>();
}

TZorvaneTextureBitmap::TZorvaneTextureBitmap()
{
    // The framework part is complete here; the engine defaults are the member initialisers.
    FBitmapStates = {};
}

TZorvaneTextureBitmap::~TZorvaneTextureBitmap()
{
    // Set before anything is released: from here on DestroyResources no longer holds back because
    // a canvas is in a scene.
    FBitmapStates.Include(TZorvaneTextureBitmapState::bsDestroying);
    FIsCompressed = false;
    FCompressedData.reset();
    // Needs the framework part, which is still alive here: SetBuffer asks it for the bitmap's own
    // texture and takes the buffer away from that too.
    FreeBuffer();
}

std::unique_ptr<TZorvaneTextureBitmap> TZorvaneTextureBitmap::Create()
{
    return ZorvaneTextureBitmapClass->CreateInstance();
}

std::unique_ptr<TZorvaneTextureBitmap> TZorvaneTextureBitmap::Create(std::int32_t AWidth, std::int32_t AHeight)
{
    auto bitmap = Create();
    bitmap->SetSize(AWidth, AHeight);
    return bitmap;
}

// Setups may nest, and the buffer is made once, by the outermost EndSetup. With two calls open the
// first EndSetup takes the count from 2 to 1 and allocates nothing; the second reaches 0 and sizes
// the buffer for the final settings.
void TZorvaneTextureBitmap::BeginSetup()
{
    ++FSettingUp;
    FBitmapStates.Include(TZorvaneTextureBitmapState::bsUpdating);
}

void TZorvaneTextureBitmap::EndSetup()
{
    // An EndSetup without its BeginSetup finds the count at 0 and leaves both count and buffer
    // alone, so the count never turns negative.
    if (FSettingUp > 0) {
        --FSettingUp;
        if (FSettingUp == 0)
            ReallocBuffer();
    }
    FBitmapStates.Exclude(TZorvaneTextureBitmapState::bsUpdating);
}

void TZorvaneTextureBitmap::Set3DSize(std::int32_t AWidth, std::int32_t AHeight, std::int32_t ADepth)
{
    {
        // The depth is stored before the size changes, so whatever reacts to SetSize already finds
        // the new depth. The lock covers this store only and is released before SetSize is called.
        std::lock_guard lock(FMonitor);
        FDepth = ADepth;
    }
    SetSize(AWidth, AHeight);
}

void TZorvaneTextureBitmap::SetPixelFormat(fmx::TPixelFormat AValue)
{
    // The image is dropped and made again for the new format, so pixels have to be written after
    // the format is set. LoadPixelsFromBytes keeps that order.
    FinalizeImage();
    InitializeImage(AValue);
}

void TZorvaneTextureBitmap::InitializeImage(fmx::TPixelFormat APixelFormat)
{
    fmx::TTextureBitmap::InitializeImage(APixelFormat);
}

void TZorvaneTextureBitmap::FinalizeImage()
{
    fmx::TTextureBitmap::FinalizeImage();
}

void TZorvaneTextureBitmap::GetFormatAndType(const fmx::TTexture* ATexture, std::uint32_t& AComps,
                                             std::uint32_t& AFormat, std::uint32_t& ADataType) const
{
    // An engine texture answers from its own settings. Any other texture, and none at all since
    // the cast of a null pointer is null, is taken as RGBA8 fed with BGRA unsigned bytes, four
    // bytes a pixel.
    if (auto* texture = dynamic_cast<const TZorvaneTexture*>(ATexture)) {
        texture->GetFormatAndType(AComps, AFormat, ADataType);
        return;
    }
    AComps = static_cast<std::uint32_t>(TPixelFormatExHelper::ToValue(TPixelFormatEx::RGBA8));
    AFormat = static_cast<std::uint32_t>(TPixelFormatExHelper::ToValue(TPixelFormatEx::BGRA));
    ADataType = static_cast<std::uint32_t>(TZorvaneTextureDataTypeHelper::ToValue(D::dtUnsignedByte));
}

void TZorvaneTextureBitmap::UpdateCubeMapFace(TZorvaneCubeMapFace ASide, fmx::TBitmap* ATexture)
{
    // A bitmap that is no cube map, or a source that is no texture bitmap, makes the call do
    // nothing; the caller is not told.
    if (FKind != TZorvaneTextureKind::CubeMap)
        return;
    auto* source = dynamic_cast<fmx::TTextureBitmap*>(ATexture);
    if (!source)
        return;
    auto* engineSource = dynamic_cast<TZorvaneTextureBitmap*>(source);
    // With a CPU buffer the 32-bit image does not hold the texels, so it is not mapped. Null bits
    // and pitch 0 tell the overload to read the buffer of the texture it is given.
    if (engineSource && engineSource->Buffer()) {
        // The pixels come from the source texture's CPU buffer.
        UpdateCubeMapFace(ASide, engineSource->ZorvaneTexture(), nullptr, 0);
        return;
    }
    // The mapped pointer holds only while the callback runs, so the upload has to be done with the
    // pixels before it returns.
    fmx::WithMappedPixels(*source, fmx::TMapAccess::Read, [&](const fmx::TBitmapData& data) {
        UpdateCubeMapFace(ASide, source->Texture(), data.Data, data.Pitch);
    });
}

void TZorvaneTextureBitmap::UpdateCubeMapFace(TZorvaneCubeMapFace, fmx::TTexture*, const void*, std::int32_t)
{
    Abstract();
}

void TZorvaneTextureBitmap::UpdateBuffer(const void*, std::int64_t)
{
    Abstract();
}
void TZorvaneTextureBitmap::Update3DSlice(std::int32_t, const void*, std::int64_t)
{
    Abstract();
}

// Makes the CPU buffer match kind, format, data type and size. A 256 x 128 bitmap with client RGBA
// floats has 32768 pixels of 16 bytes and gets 524288 bytes. Layouts that live in the 32-bit
// image, and empty bitmaps, end with no buffer.
void TZorvaneTextureBitmap::ReallocBuffer()
{
    const std::optional<std::int32_t> pixelBytes = BufferPixelBytes(FKind, FFormat, FDataType);
    // Widened before the multiplication, as the product of two 32-bit sides can pass the 32-bit
    // range.
    const std::int64_t pixels = static_cast<std::int64_t>(Width()) * Height();
    if (!pixelBytes || pixels == 0) {
        // A buffer left from earlier settings would only be read past its end by an upload
        // sized for the new ones.
        FreeBuffer();
        return;
    }
    const std::int64_t needed = pixels * *pixelBytes;
    // Only the byte count is compared: when it is unchanged the buffer stays together with the
    // texels in it, so a repeated setup does not wipe a picture.
    if (needed == FBufferSize && FBuffer)
        return;
    // Zeros until the owner writes texels: an upload before that shows no stale heap.
    SetBuffer(std::make_shared<std::uint8_t[]>(static_cast<std::size_t>(needed)), needed);
}

void TZorvaneTextureBitmap::SetBuffer(TTextureBuffer ABuffer, std::int64_t ASize)
{
    // ASize is taken as given and later bounds what is read, so it must not be more than the
    // buffer holds.
    FBuffer = std::move(ABuffer);
    FBufferSize = FBuffer ? ASize : 0;
    // The bitmap's own texture uploads from the buffer the bitmap holds now; textures assigned
    // from it elsewhere keep the one they were given.
    if (OwnsTexture())
        if (auto* texture = dynamic_cast<TZorvaneTexture*>(CurrentTexture()))
            texture->SetBuffer(FBuffer, FBufferSize);
}

// Takes a private copy of the source's texels. This bitmap's size and settings must be in place
// first, since they decide how many bytes are needed; Assign calls SetSize just before.
void TZorvaneTextureBitmap::CopyBufferFrom(const TZorvaneTextureBitmap& ASource)
{
    const std::optional<std::int32_t> pixelBytes = BufferPixelBytes(FKind, FFormat, FDataType);
    const std::int64_t needed = static_cast<std::int64_t>(Width()) * Height() * pixelBytes.value_or(0);
    // The internal format is left out of the comparison: the bytes of the buffer depend on kind,
    // client format and data type alone. They can differ even after TakeSettings, when the bitmap
    // protects its format settings.
    const bool sameLayout = ASource.FKind == FKind && ASource.FFormat == FFormat && ASource.FDataType == FDataType;
    if (!pixelBytes || needed == 0 || !sameLayout || !ASource.FBuffer || ASource.FBufferSize != needed) {
        // Nothing to take in this layout: a buffer of the bitmap's own settings, zeroed.
        ReallocBuffer();
        return;
    }
    // A copy of its own: the source may change or reallocate its texels afterwards.
    TTextureBuffer copy = std::make_shared_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(needed));
    // The new block starts uninitialised, so it is filled in full before SetBuffer shows it to the
    // texture.
    std::copy_n(ASource.FBuffer.get(), needed, copy.get());
    SetBuffer(std::move(copy), needed);
}

namespace {

// First byte of the stream. The loader refuses every other value, so a change of the header, or of
// the ordinals of the enumerations written as bytes, TPixelStore included, calls for a new
// version.
constexpr std::uint8_t PixelsVersion = 1;
// Version, kind, internal format, format, data type, store; width, height, depth.
constexpr std::size_t PixelsHeaderSize = 6 + 3 * 4;

// Where the streamed pixels of a bitmap lie.
enum class TPixelStore : std::uint8_t { None, Image, Buffer };

// Writes the low byte first whatever the machine's own order: 258 becomes 2, 1, 0, 0. Going
// through unsigned keeps the bits of a negative value as they are.
void PutInt32(std::vector<std::uint8_t>& AOut, std::int32_t AValue)
{
    const auto bits = static_cast<std::uint32_t>(AValue);
    for (int shift = 0; shift < 32; shift += 8)
        AOut.push_back(static_cast<std::uint8_t>(bits >> shift));
}

// Reverses PutInt32. It does not check the length itself; the caller makes sure that AOffset + 4
// bytes are there. Each byte is widened to unsigned first, so that the shift by 24 cannot run into
// a sign bit.
std::int32_t GetInt32(std::span<const std::uint8_t> ABytes, std::size_t AOffset)
{
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i)
        bits |= static_cast<std::uint32_t>(ABytes[AOffset + i]) << (8 * i);
    return static_cast<std::int32_t>(bits);
}

[[noreturn]] void PixelsError(const std::string& AWhat)
{
    throw fmx::Exception("Texture bitmap pixels: " + AWhat);
}

// Kinds whose pixels go to the GPU slice by slice: their CPU image is never uploaded.
bool IsVolumeOrArrayKind(TZorvaneTextureKind AKind) noexcept
{
    // ImageTexture3D is not among them, although IsVolumeKind of the GL side counts it: here it
    // keeps an image or a buffer as a flat picture does.
    return AKind == TZorvaneTextureKind::Texture3D || AKind == TZorvaneTextureKind::Array2D;
}

} // namespace

// Decides where the pixels live: a value means a CPU buffer with that many bytes a pixel, none
// means the 32-bit image or, for volumes and arrays, slices handed over one by one. Allocation,
// copying, saving and loading all ask here, so they agree on the place.
std::optional<std::int32_t> BufferPixelBytes(TZorvaneTextureKind AKind, TPixelFormatEx AFormat,
                                             TZorvaneTextureDataType ADataType) noexcept
{
    if (IsVolumeOrArrayKind(AKind))
        return std::nullopt;
    const std::int32_t bytes = ClientPixelBytes(AFormat, ADataType);
    // Any four-byte pixel fits the 32-bit image, whatever its type: RGBA bytes, RG half floats and
    // a single R float all give 4. RGB bytes give 3 and RGBA floats 16, and both need the buffer.
    if (bytes == 4)
        return std::nullopt;
    return bytes;
}

std::vector<std::uint8_t> TZorvaneTextureBitmap::SavePixelsToBytes()
{
    if (IsEmpty())
        PixelsError("the bitmap is empty");
    // The last byte is the pixel store, written as 0 for None and overwritten below once pixels
    // are found. A volume or array without pixel data keeps it, and its stream is the 18-byte
    // header alone.
    std::vector<std::uint8_t> out{PixelsVersion,
                                  static_cast<std::uint8_t>(FKind),
                                  static_cast<std::uint8_t>(FComponents),
                                  static_cast<std::uint8_t>(FFormat),
                                  static_cast<std::uint8_t>(FDataType),
                                  0};
    PutInt32(out, Width());
    PutInt32(out, Height());
    PutInt32(out, FDepth);
    if (const std::optional<std::int32_t> pixelBytes = BufferPixelBytes(FKind, FFormat, FDataType)) {
        // A buffer not yet sized for the bitmap's size is made so, as an upload would.
        if (FBufferSize != static_cast<std::int64_t>(Width()) * Height() * *pixelBytes || !FBuffer)
            ReallocBuffer();
        out[5] = static_cast<std::uint8_t>(TPixelStore::Buffer);
        // The buffer is there for certain: the bitmap is not empty and its layout calls for one,
        // so the check above has left one of exactly width * height * pixel bytes.
        out.insert(out.end(), FBuffer.get(), FBuffer.get() + FBufferSize);
    } else if (HasPixelData() || !IsVolumeOrArrayKind(FKind)) {
        // A flat picture's image is written even when never made (transparent black): its
        // bytes are what bounds the size a form can ask for.
        fmx::TBitmapData data;
        if (!Map(fmx::TMapAccess::Read, data))
            PixelsError("the bitmap is mapped");
        // Set up only after Map has succeeded, so it never unmaps what was not mapped, and it also
        // runs when the output cannot grow and throws.
        const fmx::TFinally unmap([&] { Unmap(data); });
        out[5] = static_cast<std::uint8_t>(TPixelStore::Image);
        const auto* bytes = static_cast<const std::uint8_t*>(data.Data);
        // The loader accepts exactly width * height * 4 bytes for an image, so Size has to be that
        // of tight rows.
        out.insert(out.end(), bytes, bytes + data.Size);
    }
    return out;
}

// Reads what SavePixelsToBytes writes. All checks of the stream stand before the first change, so
// a refused stream leaves the bitmap as it was.
void TZorvaneTextureBitmap::LoadPixelsFromBytes(std::span<const std::uint8_t> ABytes)
{
    if (ABytes.size() < PixelsHeaderSize)
        PixelsError(fmx::Format("cut short at %d bytes", static_cast<std::int64_t>(ABytes.size())));
    if (ABytes[0] != PixelsVersion)
        PixelsError(fmx::Format("unknown version %d", static_cast<std::int64_t>(ABytes[0])));
    // Checks a header byte before it is cast to its enumeration. Bytes are unsigned, so the upper
    // bound is enough.
    const auto ordinal = [&](std::size_t AIndex, int ACount, const char* AWhat) {
        if (ABytes[AIndex] >= ACount)
            PixelsError(fmx::Format("unknown %s %d", AWhat, static_cast<std::int64_t>(ABytes[AIndex])));
        return ABytes[AIndex];
    };
    // The 5 is the number of texture kinds, as the 3 further down is that of pixel stores. A new
    // member of either enumeration must raise its count, or streams that use it are refused.
    const auto kind = static_cast<TZorvaneTextureKind>(ordinal(1, 5, "texture kind"));
    const auto components = static_cast<TPixelFormatEx>(ordinal(2, PixelFormatExCount, "internal format"));
    const auto format = static_cast<TPixelFormatEx>(ordinal(3, PixelFormatExCount, "format"));
    const auto dataType = static_cast<TZorvaneTextureDataType>(ordinal(4, TextureDataTypeCount, "data type"));
    const auto store = static_cast<TPixelStore>(ordinal(5, 3, "pixel store"));
    // SetFormat would throw on such a format as well, but only with other settings already
    // replaced.
    if (!TPixelFormatExHelper::IsBasisFormat(format))
        PixelsError("format " + TPixelFormatExHelper::ToString(format) + " is no client format");
    const std::int32_t width = GetInt32(ABytes, 6);
    const std::int32_t height = GetInt32(ABytes, 10);
    const std::int32_t depth = GetInt32(ABytes, 14);
    // Width and height start at 1, while depth may be 0, which is what a flat picture can carry.
    const auto inRange = [](std::int32_t AValue, std::int32_t ALow) {
        return AValue >= ALow && AValue <= fmx::TCanvas::MaxBitmapSize;
    };
    if (!inRange(width, 1) || !inRange(height, 1) || !inRange(depth, 0))
        PixelsError(fmx::Format("size %d x %d x %d out of range", static_cast<std::int64_t>(width),
                                static_cast<std::int64_t>(height), static_cast<std::int64_t>(depth)));
    // A volume's or array's depth is never backed by bytes here (its slices reach the GPU one by
    // one later), yet its texture is made whole: the texels it may ask for are bounded as a
    // picture's pixels are.
    const bool layered = IsVolumeOrArrayKind(kind) || kind == TZorvaneTextureKind::ImageTexture3D;
    // Depth 0 counts as one layer, so it cannot make the product vanish and slip under the limit.
    // A size of 512 x 512 x 64 asks for 16777216 texels.
    const std::int64_t texels = static_cast<std::int64_t>(width) * height * std::max(depth, 1);
    if (layered && texels > fmx::ImagePixelLimit())
        PixelsError(fmx::Format("%d x %d x %d texels past the limit of %d", static_cast<std::int64_t>(width),
                                static_cast<std::int64_t>(height), static_cast<std::int64_t>(depth),
                                fmx::ImagePixelLimit()));
    const std::optional<std::int32_t> pixelBytes = BufferPixelBytes(kind, format, dataType);
    if (store == TPixelStore::None && !IsVolumeOrArrayKind(kind))
        PixelsError("the pixels are missing");
    // The store named in the stream must be the one BufferPixelBytes picks for these settings;
    // otherwise the copy at the end would aim at a buffer that was never made. Volumes and arrays
    // have no buffer, so for them None and Image remain.
    if ((store == TPixelStore::Buffer) != pixelBytes.has_value())
        PixelsError(pixelBytes ? "pixels of this format belong in a buffer"
                               : "pixels of this format belong in the 32-bit image");
    const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
    // For 4 x 2 pixels of RGBA half floats this is 8 * 8 = 64 bytes, a stream of 82 with its
    // header. The count must match exactly, which is what keeps the copies below within ABytes.
    const std::int64_t expected = store == TPixelStore::None ? 0 : pixels * (pixelBytes ? *pixelBytes : 4);
    const auto given = static_cast<std::int64_t>(ABytes.size() - PixelsHeaderSize);
    if (given != expected)
        PixelsError(fmx::Format("%d pixel bytes where %d belong", given, expected));
    // Asked ahead of the changes, because the Map for writing further down counts on succeeding.
    if (IsMapped())
        PixelsError("the bitmap is mapped");

    // One change when the bitmap is whole: a change on the way would upload pixels into a
    // texture made for the old settings.
    {
        // The handler is taken out while the parts change and put back when this block ends, also
        // on an exception, so the DoChange after the block finds it again.
        const std::function<void(fmx::TBitmap&)> onChange = std::exchange(OnChange, nullptr);
        const fmx::TFinally restore([&] { OnChange = onChange; });
        // Compared before the new values are stored. A texture made for the same kind, formats and
        // data type is kept; a change of size or depth alone does not drop it here.
        if (kind != FKind || components != FComponents || format != FFormat || dataType != FDataType)
            UnsetTextureReference();
        BeginSetup();
        {
            // Ends the setup when the inner block closes, which is before the pixels are copied:
            // the outermost EndSetup is what makes the buffer they go into.
            const fmx::TFinally endSetup([this] { EndSetup(); });
            FKind = kind;
            SetComponents(components);
            SetDataType(dataType);
            FDepth = depth;
            SetSize(width, height);
            // Also makes the image afresh, so pixels never made stay so.
            SetFormat(format);
        }
        const std::uint8_t* pixelData = ABytes.data() + PixelsHeaderSize;
        if (store == TPixelStore::Buffer) {
            // ReallocBuffer sized the buffer from the same width, height and pixel bytes that gave
            // the expected count, so the copy fills it exactly.
            std::copy_n(pixelData, expected, FBuffer.get());
        } else if (store == TPixelStore::Image) {
            fmx::TBitmapData data;
            Map(fmx::TMapAccess::Write, data);
            std::copy_n(pixelData, expected, static_cast<std::uint8_t*>(data.Data));
            Unmap(data);
        }
    }
    // Stands outside the block, so the handler is back in place and settings and pixels are
    // complete when the change is reported.
    DoChange();
}

void TZorvaneTextureBitmap::DefineProperties(fmx::TFiler& Filer)
{
    // A flat picture of 8-bit colours goes as the framework's bitmaps go, as PNG bytes (which
    // hold it exactly, and which forms of such pictures hold already); any other keeps its own
    // layout, which PNG would turn into 8-bit colours. Both are read.
    const bool picture = FKind == TZorvaneTextureKind::Texture2D && FComponents == TPixelFormatEx::RGBA8 &&
                         FFormat == TPixelFormatEx::BGRA && FDataType == TZorvaneTextureDataType::dtUnsignedByte;
    fmx::TPersistent::DefineProperties(Filer);
    // The last argument governs writing only. A bitmap that is not empty writes one of the two
    // properties, PNG or Pixels, and an empty one writes neither.
    Filer.DefineBinaryProperty(
        "PNG", [this](const std::vector<std::uint8_t>& ABytes) { LoadFromBytes(ABytes); },
        [this](std::vector<std::uint8_t>& ABytes) { ABytes = SaveToBytes(".png"); }, picture && !IsEmpty());
    Filer.DefineBinaryProperty(
        "Pixels", [this](const std::vector<std::uint8_t>& ABytes) { LoadPixelsFromBytes(ABytes); },
        [this](std::vector<std::uint8_t>& ABytes) { ABytes = SavePixelsToBytes(); }, !picture && !IsEmpty());
}

void TZorvaneTextureBitmap::FreeBuffer()
{
    // Goes through SetBuffer and does not just reset the field, so that the bitmap's own texture
    // lets go of the buffer too.
    SetBuffer(nullptr, 0);
}

void TZorvaneTextureBitmap::DestroyResources()
{
    // While a canvas is in a scene the call does nothing and the resources stay; only a bitmap
    // being destroyed releases them regardless.
    if (FBitmapStates.Contains(TZorvaneTextureBitmapState::bsDestroying) || !CanvasInScene())
        fmx::TTextureBitmap::DestroyResources();
}

void TZorvaneTextureBitmap::UnsetTextureReference()
{
    std::lock_guard lock(FMonitor);
    DestroyResources();
    // Calls the framework's version directly: the override in this class would take the lock and
    // release the resources a second time.
    fmx::TTextureBitmap::SetTextureReference(nullptr);
}

fmx::TTexture* TZorvaneTextureBitmap::TextureReference() const noexcept
{
    // A texture without a GPU handle counts as no reference, so a caller that gets a pointer can
    // use its handle.
    fmx::TTexture* texture = CurrentTexture();
    return texture && texture->Handle() != 0 ? texture : nullptr;
}

void TZorvaneTextureBitmap::SetTextureReference(fmx::TTexture* AValue)
{
    std::lock_guard lock(FMonitor);
    DestroyResources();
    fmx::TTextureBitmap::SetTextureReference(AValue);
}

void TZorvaneTextureBitmap::Recompress()
{
    std::lock_guard lock(FMonitor);
}

void TZorvaneTextureBitmap::Decompress()
{
    std::lock_guard lock(FMonitor);
}

// No texture gives null, but a texture of a foreign class throws instead of passing for none.
// Callers such as SetAttachedCubeMapFace pass that exception on.
TZorvaneTexture* TZorvaneTextureBitmap::GetZorvaneTexture()
{
    fmx::TTexture* texture = Texture();
    if (!texture)
        return nullptr;
    auto* result = dynamic_cast<TZorvaneTexture*>(texture);
    if (!result)
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    return result;
}

// Only stores the value, as SetComponents and SetDataType do. None of them resizes the CPU buffer,
// although kind and data type decide its size, so they belong between BeginSetup and EndSetup.
void TZorvaneTextureBitmap::SetKind(TZorvaneTextureKind AValue)
{
    FKind = AValue;
}

void TZorvaneTextureBitmap::SetComponents(TPixelFormatEx AValue)
{
    std::lock_guard lock(FMonitor);
    FComponents = AValue;
}

void TZorvaneTextureBitmap::SetFormat(TPixelFormatEx AValue)
{
    // Checked before anything changes. RGBA32F is refused, for instance: it is an internal format,
    // and its client side is RGBA with the float data type.
    if (!TPixelFormatExHelper::IsBasisFormat(AValue))
        throw fmx::Exception("invalid texture format");
    FFormat = AValue;
    // Formats past the framework's pass their ordinal on; the image only tags its layout.
    SetPixelFormat(static_cast<fmx::TPixelFormat>(AValue));
}

void TZorvaneTextureBitmap::SetDataType(TZorvaneTextureDataType AValue)
{
    std::lock_guard lock(FMonitor);
    FDataType = AValue;
}

void TZorvaneTextureBitmap::SetAttachedCubeMapFace(TZorvaneCubeMapFace AValue)
{
    std::lock_guard lock(FMonitor);
    // The bitmap keeps the face itself, so the setting holds without a texture; one that exists is
    // brought into line.
    FAttachedCubeMapFace = AValue;
    if (TZorvaneTexture* texture = GetZorvaneTexture())
        texture->SetAttachedCubeMapFace(AValue);
}

namespace {

// Marks a bitmap as updating for the length of a scope.
class TUpdatingScope {
public:
    explicit TUpdatingScope(TZorvaneTextureBitmapStates& AStates) : FStates(AStates)
    {
        FStates.Include(TZorvaneTextureBitmapState::bsUpdating);
    }
    // Clears the flag whatever it was before the scope, as there is no count behind it: an inner
    // scope would end the outer one's marking.
    ~TUpdatingScope() { FStates.Exclude(TZorvaneTextureBitmapState::bsUpdating); }

private:
    TZorvaneTextureBitmapStates& FStates;
};

} // namespace

// Takes the settings of an engine bitmap or texture, which answer them under the same names. The
// fields are written directly, as SetFormat would remake the image at once; image and buffer are
// left to the steps of Assign that follow.
template <class TSource>
void TZorvaneTextureBitmap::TakeSettings(const TSource& ASource)
{
    FKind = ASource.Kind();
    // A protected bitmap keeps its own three format settings while kind, filters, wraps and the
    // rest still follow the source. CopyBufferFrom then finds a different layout and does not take
    // the source's texels.
    if (!FProtectFormatSettings) {
        FComponents = ASource.Components();
        FFormat = ASource.Format();
        FDataType = ASource.DataType();
    }
    FMinFilter = ASource.MinFilter();
    FMagFilter = ASource.MagFilter();
    FWrapS = ASource.WrapS();
    FWrapT = ASource.WrapT();
    FWrapR = ASource.WrapR();
    FBorderColor = ASource.BorderColor();
    FDepth = ASource.Depth();
    FAttachedCubeMapFace = ASource.AttachedCubeMapFace();
    FStyle = ASource.Style();
    FMipMapLevels = ASource.MipMapLevels();
}

void TZorvaneTextureBitmap::Assign(fmx::TPersistent* Source)
{
    if (Source == this)
        return;
    // A texture has no CPU pixels to copy; bitmaps copy theirs.
    const bool pixels = dynamic_cast<fmx::TTexture*>(Source) == nullptr;
    {
        TUpdatingScope updating(FBitmapStates);
        // One report of the change, its last step: the bitmap's owner may go with it.
        const THeldChanges held(*this);
        // The casts go from the most specific class to the general one: an engine texture is also
        // a framework texture, so it must be tried first or only its style would be taken.
        auto* source = dynamic_cast<TZorvaneTextureBitmap*>(Source);
        if (source)
            TakeSettings(*source);
        else if (auto* texture = dynamic_cast<TZorvaneTexture*>(Source))
            TakeSettings(*texture);
        else if (auto* other = dynamic_cast<fmx::TTexture*>(Source))
            FStyle = other->Style();
        if (source && !source->IsEmpty()) {
            // An engine bitmap's pixels may live in its CPU buffer (float and 16-bit texels, the
            // formats the 32-bit image cannot hold): they are copied too, before the framework's
            // assignment reports the change that uploads them.
            SetSize(source->Width(), source->Height());
            CopyBufferFrom(*source);
        }
        if (pixels)
            fmx::TTextureBitmap::Assign(Source);
    }
    // Outside the block, so the updating mark and the hold on changes are gone when the change is
    // reported, and no member is touched afterwards. Assigning a texture changes settings only and
    // reports nothing here.
    if (pixels)
        DoChange();
}

} // namespace zorvane
