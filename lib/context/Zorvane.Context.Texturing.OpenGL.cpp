/*
 * Implements textures on OpenGL: it translates pixel formats, wrap modes and data types to GL
 * values, clears textures, builds their mip chains, reads them back and uploads CPU pixels into
 * bitmap textures. The uploads share one path: make the GL object if its handle is 0, compute the
 * bytes GL will read, wrap the source in TUploadPixels, which puts zeros in place of a source that
 * is too short, then bind, upload and check for errors. Bindings and pixel-store settings are
 * changed through scope objects that restore them. InitializeTexturingOpenGL has to run before the
 * class references lead here.
 */
#include "Zorvane.Context.Texturing.OpenGL.h"

#include "Fmx.Format.h"
#include "Fmx.Log.h"
#include "Zorvane.Context.Capabilities.OpenGL.h"
#include "Zorvane.Context.DriverAccess.h"
#include "Zorvane.Context.GLState.h"
#include "Zorvane.Context.MipChain.OpenGL.h"
#include "Zorvane.Context.h"
#include "Zorvane.Context.Types.h"
#include "Zorvane.Context.Types.OpenGL.h"

#include <epoxy/gl.h>

namespace zorvane {

namespace {

// GL value of every extended pixel format, by ordinal; the same value serves as internal and
// as client format.
constexpr GLenum FormatValues[PixelFormatExCount] = {
    0,                    //  0 None
    GL_RGB,               //  1 RGB
    GL_RGBA,              //  2 RGBA
    GL_BGR,               //  3 BGR
    GL_BGRA,              //  4 BGRA
    GL_RGBA16F,           //  5 RGBA16
    GL_BGR,               //  6 BGR_565
    GL_BGRA,              //  7 BGRA4
    GL_BGR,               //  8 BGR4
    GL_BGRA,              //  9 BGR5_A1
    GL_BGR,               // 10 BGR5
    GL_BGRA,              // 11 BGR10_A2
    GL_RGBA,              // 12 RGB10_A2
    GL_LUMINANCE,         // 13 L
    GL_LUMINANCE_ALPHA,   // 14 LA
    GL_LUMINANCE_ALPHA,   // 15 LA4
    GL_LUMINANCE,         // 16 L16
    GL_ALPHA,             // 17 Alpha
    GL_R16F,              // 18 R16F
    GL_RG16F,             // 19 RG16F
    GL_RGBA16F,           // 20 RGBA16F
    GL_R32F,              // 21 R32F
    GL_RG32F,             // 22 RG32F
    GL_RGBA32F,           // 23 RGBA32F
    GL_RED,               // 24 R
    GL_R8,                // 25 R8
    GL_R8_SNORM,          // 26 R8_SNORM
    GL_RED_INTEGER,       // 27 RedInteger
    GL_R8UI,              // 28 R8UI
    GL_R8I,               // 29 R8I
    GL_R16UI,             // 30 R16UI
    GL_R16I,              // 31 R16I
    GL_R32UI,             // 32 R32UI
    GL_R32I,              // 33 R32I
    GL_RG,                // 34 RG
    GL_RG8,               // 35 RG8
    GL_RG8_SNORM,         // 36 RG8_SNORM
    GL_RG_INTEGER,        // 37 RGInteger
    GL_RG8UI,             // 38 RG8UI
    GL_RG8I,              // 39 RG8I
    GL_RG16UI,            // 40 RG16UI
    GL_RG16I,             // 41 RG16I
    GL_RG32UI,            // 42 RG32UI
    GL_RG32I,             // 43 RG32I
    GL_RGB8,              // 44 RGB8
    GL_SRGB8,             // 45 SRGB8
    GL_RGB565,            // 46 RGB565
    GL_RGB8_SNORM,        // 47 RGB8_SNORM
    GL_R11F_G11F_B10F,    // 48 R11F_G11F_B10F
    GL_RGB9_E5,           // 49 RGB9_E5
    GL_RGB16F,            // 50 RGB16F
    GL_RGB32F,            // 51 RGB32F
    GL_RGB_INTEGER,       // 52 RGBInteger
    GL_RGB8UI,            // 53 RGB8UI
    GL_RGB8I,             // 54 RGB8I
    GL_RGB16UI,           // 55 RGB16UI
    GL_RGB16I,            // 56 RGB16I
    GL_RGB32UI,           // 57 RGB32UI
    GL_RGB32I,            // 58 RGB32I
    GL_RGBA8,             // 59 RGBA8
    GL_SRGB8_ALPHA8,      // 60 SRGB8_ALPHA8
    GL_RGBA8_SNORM,       // 61 RGBA8_SNORM
    GL_RGB5_A1,           // 62 RGB5_A1
    GL_RGBA4,             // 63 RGBA4
    GL_RGBA_INTEGER,      // 64 RGBAInteger
    GL_RGBA8UI,           // 65 RGBA8UI
    GL_RGBA8I,            // 66 RGBA8I
    GL_RGB10_A2UI,        // 67 RGB10_A2UI
    GL_RGBA16UI,          // 68 RGBA16UI
    GL_RGBA16I,           // 69 RGBA16I
    GL_RGBA32I,           // 70 RGBA32I
    GL_RGBA32UI,          // 71 RGBA32UI
    GL_STENCIL_INDEX,     // 72 StencilIndex
    GL_DEPTH_COMPONENT,   // 73 Depth
    GL_DEPTH_COMPONENT16, // 74 Depth16
    GL_DEPTH_COMPONENT24, // 75 Depth24
    GL_DEPTH_COMPONENT32, // 76 Depth32
    GL_DEPTH24_STENCIL8,  // 77 Depth24Stencil8
    GL_DEPTH32F_STENCIL8, // 78 Depth32Stencil8
    GL_DEPTH_STENCIL,     // 79 DepthStencil
};

// Binds a texture for the length of a scope and binds the name that was bound before again
// when it ends, also when an exception leaves the scope.
class TTextureBindingScope {
public:
    // Texture bindings belong to the active texture unit, so the unit has to be chosen before a
    // scope opens and must stay the same until it ends.
    TTextureBindingScope(GLenum ATarget, GLuint ATexture) : FTarget(ATarget)
    {
        // The old name is read before the new one is bound, otherwise the destructor would restore
        // ATexture itself.
        FPrevious = GLState().BoundTexture(ATarget);
        GLState().BindTexture(ATarget, ATexture);
    }
    ~TTextureBindingScope() { GLState().BindTexture(FTarget, FPrevious); }
    // A copy would restore the old binding a second time, possibly in the middle of the other
    // scope.
    TTextureBindingScope(const TTextureBindingScope&) = delete;
    TTextureBindingScope& operator=(const TTextureBindingScope&) = delete;

private:
    GLenum FTarget;
    GLuint FPrevious = 0;
};

// Tightly packed client rows (alignment 1, no row length) for the length of a scope. The
// sizes of every CPU copy here are computed without row padding.
class TPixelStoreScope {
public:
    // The two setting names are parameters so that one class serves both directions: the UNPACK
    // pair for uploads and the PACK pair for reading back.
    TPixelStoreScope(GLenum AAlignment, GLenum ARowLength) : FAlignmentName(AAlignment), FRowLengthName(ARowLength)
    {
        glGetIntegerv(AAlignment, &FAlignment);
        glGetIntegerv(ARowLength, &FRowLength);
        // With GL's default alignment of 4, a row of five 3-byte pixels would be stepped over as
        // 16 bytes. Alignment 1 keeps it at 15, which is what the size computations here assume.
        glPixelStorei(AAlignment, 1);
        glPixelStorei(ARowLength, 0);
    }
    ~TPixelStoreScope()
    {
        glPixelStorei(FAlignmentName, FAlignment);
        glPixelStorei(FRowLengthName, FRowLength);
    }
    TPixelStoreScope(const TPixelStoreScope&) = delete;
    TPixelStoreScope& operator=(const TPixelStoreScope&) = delete;

private:
    GLenum FAlignmentName;
    GLenum FRowLengthName;
    // These are GL's initial values, so the destructor restores something sensible even if a query
    // wrote nothing.
    GLint FAlignment = 4;
    GLint FRowLength = 0;
};

// Depth starts at 1 so that flat textures and cube faces multiply out to width times height. Width
// and height start at 0, which gives zero texels when GL reports no size.
struct TLevelSize {
    GLint Width = 0;
    GLint Height = 0;
    GLint Depth = 1;
    // The cast comes first so that the whole product is computed in 64 bits: 65536 x 65536 is
    // 4294967296, which no longer fits in 32.
    std::int64_t Texels() const noexcept { return static_cast<std::int64_t>(Width) * Height * Depth; }
};

// The size of a level of the texture bound to ATarget (a face target for cube maps).
TLevelSize LevelSize(GLenum ATarget, GLint ALevel, bool AVolume)
{
    TLevelSize size;
    glGetTexLevelParameteriv(ATarget, ALevel, GL_TEXTURE_WIDTH, &size.Width);
    glGetTexLevelParameteriv(ATarget, ALevel, GL_TEXTURE_HEIGHT, &size.Height);
    // Flat textures and cube faces keep the depth of 1. For an array texture GL reports the number
    // of layers as the depth.
    if (AVolume)
        glGetTexLevelParameteriv(ATarget, ALevel, GL_TEXTURE_DEPTH, &size.Depth);
    return size;
}

// The bitmap's GPU texture with its GL object made; none for an empty bitmap.
TZorvaneTexture* InitializedTexture(TZorvaneTextureBitmap& ABitmap)
{
    TZorvaneTexture* texture = ABitmap.ZorvaneTexture();
    // Handle 0 means that no GL object exists yet. Initialising here lets an upload be the first
    // use of a bitmap.
    if (texture && texture->Handle() == 0)
        texture->Initialize();
    return texture;
}

// Builds the mip chain of the bound texture when the styles ask for it.
void GenerateMipMapsOf(const TZorvaneTexture& ATexture, GLenum ATarget, const char* AOperation)
{
    // Style and StyleEx are joined, so the request may stand in either set.
    if (!(ATexture.Style() | ATexture.StyleEx()).Contains(fmx::TTextureStyle::MipMaps))
        return;
    glGenerateMipmap(ATarget);
    if (const std::uint32_t code = GLFetchErrors())
        throw fmx::Exception(
            fmx::Format("failed to generate mipmaps by %s (Error = %d)", AOperation, static_cast<std::int32_t>(code)));
}

// A GL error after an upload is a context error naming the bitmap's class.
void CheckUpload(const TZorvaneTextureBitmap& ABitmap)
{
    // GL keeps an error until it is fetched, so this check belongs directly behind the upload,
    // before later calls can add errors of their own.
    if (GLHasErrors())
        RaiseContextError(&ABitmap, "Cannot upload texture for %s", ABitmap.ClassName());
}

[[noreturn]] void RaiseRequestError(std::uint32_t ACode)
{
    throw fmx::Exception(fmx::Format("failed to request texture data [error = %d]", static_cast<std::int32_t>(ACode)));
}

// The placeholders stand for what was uploaded, the bytes held and the bytes needed, in the order
// in which Data() passes them.
constexpr std::string_view SShortUploadSource =
    "%s: the source holds %d bytes, the upload reads %d; zeros are uploaded instead";

// The class references hold plain pointers to these objects. Static lifetime keeps the pointers
// valid, and constant initialisation has the objects ready before any dynamic initialiser runs.
constinit const TOpenGLPixelFormatExHelper PixelFormatHelper;
constinit const TOpenGLZorvaneTextureWrapHelper WrapHelper;
constinit const TOpenGLZorvaneTextureDataTypeHelper DataTypeHelper;
constinit const TOpenGLZorvaneTextureClass TextureClass;
constinit const TOpenGLZorvaneTextureBitmapClass TextureBitmapClass;

} // namespace

// Relies on the enumerators following GL's face order +X, -X, +Y, -Y, +Z, -Z, whose values are
// consecutive: ordinal 2 gives GL_TEXTURE_CUBE_MAP_POSITIVE_Y.
std::uint32_t CubeMapFaceToGL(TZorvaneCubeMapFace AFace) noexcept
{
    return GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<std::uint32_t>(AFace);
}

TScopedPixelState::TScopedPixelState(std::int32_t AWidth, std::int32_t AHeight, std::int32_t ADepth,
                                     std::int32_t ABytesPerPixel, std::int32_t APitch)
{
    TZorvaneContext::SetPixelState(AWidth, AHeight, ADepth, ABytesPerPixel, APitch);
}

// Undoing the state in a destructor covers the error paths too, such as the exception CheckUpload
// raises in UpdateBuffer.
TScopedPixelState::~TScopedPixelState()
{
    TZorvaneContext::UnsetPixelState();
}

// --- helpers -----------------------------------------------------------------------------

std::intptr_t TOpenGLPixelFormatExHelper::DoToValue(TPixelFormatEx AFormat) const
{
    // An ordinal beyond the table answers 0, the same as None. The mapping cannot be reversed,
    // since several formats share a GL value: ordinals 5 and 20 both give GL_RGBA16F.
    const auto i = static_cast<std::size_t>(AFormat);
    return i < PixelFormatExCount ? static_cast<std::intptr_t>(FormatValues[i]) : 0;
}

// Takes a GL value, not a format ordinal, and recognises both the sized internal formats and the
// _INTEGER client formats. An integer format added to FormatValues needs its case here as well, or
// it is treated as a normalised or float one.
bool TOpenGLPixelFormatExHelper::DoIsIntegerTexture(std::intptr_t AFormat) const
{
    switch (AFormat) {
    case GL_RED_INTEGER:
    case GL_RG_INTEGER:
    case GL_RGB_INTEGER:
    case GL_RGBA_INTEGER:
    case GL_R8I:
    case GL_R8UI:
    case GL_R16I:
    case GL_R16UI:
    case GL_R32I:
    case GL_R32UI:
    case GL_RG8I:
    case GL_RG8UI:
    case GL_RG16I:
    case GL_RG16UI:
    case GL_RG32I:
    case GL_RG32UI:
    case GL_RGBA32UI:
    case GL_RGB32UI:
    case GL_RGBA16UI:
    case GL_RGB16UI:
    case GL_RGBA8UI:
    case GL_RGB8UI:
    case GL_RGBA32I:
    case GL_RGB32I:
    case GL_RGBA16I:
    case GL_RGB16I:
    case GL_RGBA8I:
    case GL_RGB8I:
    case GL_RGB10_A2UI: return true;
    default: return false;
    }
}

std::intptr_t TOpenGLZorvaneTextureWrapHelper::DoToValue(TZorvaneTextureWrap AType) const
{
    // There is no default case, so compilers can warn about an enumerator without a case. A value
    // outside the enumeration falls through to 0.
    switch (AType) {
    case TZorvaneTextureWrap::Clamp: return GL_CLAMP;
    case TZorvaneTextureWrap::ClampToEdge: return GL_CLAMP_TO_EDGE;
    case TZorvaneTextureWrap::ClampToBorder: return GL_CLAMP_TO_BORDER;
    case TZorvaneTextureWrap::Repeated: return GL_REPEAT;
    case TZorvaneTextureWrap::MirroredRepeat: return GL_MIRRORED_REPEAT;
    }
    return 0;
}

std::intptr_t TOpenGLZorvaneTextureDataTypeHelper::DoToValue(TZorvaneTextureDataType AType) const
{
    using D = TZorvaneTextureDataType;
    switch (AType) {
    case D::dtByte: return GL_BYTE;
    case D::dtUnsignedByte: return GL_UNSIGNED_BYTE;
    case D::dtShort: return GL_SHORT;
    case D::dtUnsignedShort: return GL_UNSIGNED_SHORT;
    case D::dtInt: return GL_INT;
    case D::dtUnsignedInt: return GL_UNSIGNED_INT;
    case D::dtFloat: return GL_FLOAT;
    case D::dtHalfFloat: return GL_HALF_FLOAT;
    case D::dt2Bytes: return GL_2_BYTES;
    case D::dt3Bytes: return GL_3_BYTES;
    case D::dt4Bytes: return GL_4_BYTES;
    case D::dtDouble: return GL_DOUBLE;
    }
    return 0;
}

std::intptr_t TOpenGLZorvaneTextureDataTypeHelper::DoToValueFor(TPixelFormatEx AFormat,
                                                                TZorvaneTextureDataType AType) const
{
    // GL accepts packed depth-stencil data only with a packed type, so the plain data type cannot
    // be used. dtFloat selects the 8-byte texel with a 32-bit float depth, every other type the
    // 4-byte texel with 24 bits of depth and 8 of stencil.
    if (TPixelFormatExHelper::GetCorrespondingFormat(AFormat) == TPixelFormatEx::DepthStencil)
        return AType == TZorvaneTextureDataType::dtFloat ? GL_FLOAT_32_UNSIGNED_INT_24_8_REV : GL_UNSIGNED_INT_24_8;
    return DoToValue(AType);
}

TUploadPixels::TUploadPixels(const void* ASource, std::int64_t AHeld, std::int64_t ANeeded, std::string AWhat)
    : FSource(ASource), FHeld(AHeld), FWhat(std::move(AWhat))
{
    // FNeeded is set only for a source that is present but too short, and Data() takes that as the
    // sign to hand out zeros. A 64 x 64 image of 4-byte pixels needs 16384 bytes: a source of
    // 16000 is replaced, one of exactly 16384 is used. A sufficient source counts as one single
    // row until ReadsRows describes it more closely.
    if (ASource && AHeld < ANeeded)
        FNeeded = ANeeded;
    else if (ASource)
        ReadsRows(1, ANeeded, ANeeded);
}

// Replaces the single row assumed by the constructor with the real layout, for example 4 rows of
// 12 bytes at a pitch of 16. It has no effect without a source or when zeros will be uploaded.
void TUploadPixels::ReadsRows(std::int64_t ARows, std::int64_t ARowBytes, std::int64_t APitch) noexcept
{
    if (!FSource || FNeeded > 0)
        return;
    // Negative values become 0 because Data() casts them to size_t, where -1 would turn into an
    // enormous length.
    FRows = std::max<std::int64_t>(ARows, 0);
    FRowBytes = std::max<std::int64_t>(ARowBytes, 0);
    FPitch = std::max<std::int64_t>(APitch, 0);
}

// The pointer may lead into FZeros, so this object has to live until the GL call that reads it has
// returned.
const void* TUploadPixels::Data() const
{
    if (FNeeded == 0) {
        DriverReadsRows(FSource, static_cast<std::size_t>(FRows), static_cast<std::size_t>(FRowBytes),
                        static_cast<std::size_t>(FPitch));
        return FSource;
    }
    // The zeros are made on the first call and kept. Further calls return the same buffer and do
    // not log the shortage again.
    if (FZeros.empty()) {
        if (!FWhat.empty())
            fmx::Log::d(SShortUploadSource, FWhat, FHeld, FNeeded);
        FZeros.assign(static_cast<std::size_t>(FNeeded), 0);
    }
    return FZeros.data();
}

// A null pointer or a texture of another class fails the cast and is counted as BGRA with one
// unsigned byte per component.
std::int32_t ClientPixelBytesOf(const fmx::TTexture* ATexture) noexcept
{
    // The client format GetFormatAndType hands over keeps the component count of Format.
    if (auto* texture = dynamic_cast<const TZorvaneTexture*>(ATexture))
        return ClientPixelBytes(texture->Format(), texture->DataType());
    return ClientPixelBytes(TPixelFormatEx::BGRA, TZorvaneTextureDataType::dtUnsignedByte);
}

// --- TOpenGLZorvaneTexture ---------------------------------------------------------------

bool TOpenGLZorvaneTexture::SetClearTextureAvailable(bool AValue) noexcept
{
    return SetClearTextureCapability(AValue);
}

void TOpenGLZorvaneTexture::GetBindingAndKind(std::uint32_t& ABinding, std::uint32_t& AKind) const
{
    // Image textures share the 3D target with ordinary 3D textures. A kind without a case is
    // treated as a flat 2D texture below the switch.
    switch (FKind) {
    case TZorvaneTextureKind::Texture2D:
        AKind = GL_TEXTURE_2D;
        ABinding = GL_TEXTURE_BINDING_2D;
        return;
    case TZorvaneTextureKind::Texture3D:
    case TZorvaneTextureKind::ImageTexture3D:
        AKind = GL_TEXTURE_3D;
        ABinding = GL_TEXTURE_BINDING_3D;
        return;
    case TZorvaneTextureKind::CubeMap:
        AKind = GL_TEXTURE_CUBE_MAP;
        ABinding = GL_TEXTURE_BINDING_CUBE_MAP;
        return;
    case TZorvaneTextureKind::Array2D:
        AKind = GL_TEXTURE_2D_ARRAY;
        ABinding = GL_TEXTURE_BINDING_2D_ARRAY;
        return;
    }
    AKind = GL_TEXTURE_2D;
    ABinding = GL_TEXTURE_BINDING_2D;
}

// Fills with zeros in one of two ways. With glClearTexImage, level 0 and all further levels up to
// FMipMapLevels are cleared. Without it, blocks of zeros are uploaded: to level 0 of each face of
// a cube map, and to the current mip level of the other kinds.
void TOpenGLZorvaneTexture::Clear()
{
    const auto handle = static_cast<GLuint>(Handle());
    if (handle == 0)
        return;
    std::uint32_t comps = 0, format = 0, type = 0;
    GetFormatAndType(comps, format, type);
    if (GLCapabilities().ClearTexture) {
        // Null data means zeros to GL. The call works on the name without binding the texture and
        // covers all layers or cube faces of the level. Level 0 stands outside the loop so that it
        // is cleared even when FMipMapLevels is 0.
        glClearTexImage(handle, 0, format, type, nullptr);
        for (GLint level = 1; level < FMipMapLevels; ++level)
            glClearTexImage(handle, level, format, type, nullptr);
        return;
    }

    std::uint32_t binding = 0, target = 0;
    GetBindingAndKind(binding, target);
    const TPixelFormatEx client = TPixelFormatExHelper::CompatibleFormat(FComponents, FFormat);
    // The buffer is sized by the client pixels GL reads from it, which may differ in size from the
    // texels stored inside the texture.
    const std::int64_t pixelBytes = ClientPixelBytes(client, FDataType);
    // Binding comes before the size queries, because LevelSize asks about whatever texture is
    // bound to the target.
    TTextureBindingScope bound(target, handle);
    TPixelStoreScope unpack(GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH);
    std::vector<std::uint8_t> zeros;
    if (FKind == TZorvaneTextureKind::CubeMap) {
        for (int face = 0; face < 6; ++face) {
            // Size queries and 2D uploads take a single face as their target, not
            // GL_TEXTURE_CUBE_MAP. A 256 x 256 face with 4-byte pixels takes 262144 zeros.
            const GLenum faceTarget = GL_TEXTURE_CUBE_MAP_POSITIVE_X + face;
            const TLevelSize size = LevelSize(faceTarget, 0, false);
            zeros.assign(static_cast<std::size_t>(size.Texels() * pixelBytes), 0);
            glTexSubImage2D(faceTarget, 0, 0, 0, size.Width, size.Height, format, type, zeros.data());
        }
        return;
    }
    // GL is asked for the size of this very level, since levels shrink: level 2 of a 1024 x 1024
    // texture is 256 x 256.
    const TLevelSize size = LevelSize(target, FCurrentMipMapLevel, IsVolumeKind(FKind));
    zeros.assign(static_cast<std::size_t>(size.Texels() * pixelBytes), 0);
    if (IsVolumeKind(FKind))
        glTexSubImage3D(target, FCurrentMipMapLevel, 0, 0, 0, size.Width, size.Height, size.Depth, format, type,
                        zeros.data());
    else
        glTexSubImage2D(target, FCurrentMipMapLevel, 0, 0, size.Width, size.Height, format, type, zeros.data());
}

void TOpenGLZorvaneTexture::GenerateMipMap()
{
    const auto handle = static_cast<GLuint>(Handle());
    if (handle == 0)
        return;
    std::uint32_t binding = 0, target = 0;
    GetBindingAndKind(binding, target);
    // Other kinds go straight to glGenerateMipmap. A cube map tries BuildCubeMipChain first and
    // comes here only when that answers false.
    if (FKind != TZorvaneTextureKind::CubeMap || !BuildCubeMipChain(handle)) {
        TTextureBindingScope bound(target, handle);
        glGenerateMipmap(target);
    }
    // Stands outside the branch so that errors of either way of building the chain are caught.
    if (const std::uint32_t code = GLFetchErrors())
        RaiseRequestError(code);
}

// Reads one level back into ABytes, which is resized to fit. A texture without a GL object is told
// by ASize 0 and not by the return value, which is false in both cases. GL errors arrive as an
// exception.
bool TOpenGLZorvaneTexture::RequestTextureData(std::vector<std::uint8_t>& ABytes, std::int64_t& ASize,
                                               std::int32_t ALevel)
{
    const auto handle = static_cast<GLuint>(Handle());
    if (handle == 0) {
        ABytes.clear();
        ASize = 0;
        return false;
    }
    std::uint32_t binding = 0, target = 0, comps = 0, format = 0, type = 0;
    GetBindingAndKind(binding, target);
    GetFormatAndType(comps, format, type);
    const TPixelFormatEx client = TPixelFormatExHelper::CompatibleFormat(FComponents, FFormat);
    const std::int64_t pixelBytes = ClientPixelBytes(client, FDataType);
    {
        // glGetTextureImage takes the name directly. The binding is there for LevelSize, which
        // queries the bound texture.
        TTextureBindingScope bound(target, handle);
        TPixelStoreScope pack(GL_PACK_ALIGNMENT, GL_PACK_ROW_LENGTH);
        const bool cube = FKind == TZorvaneTextureKind::CubeMap;
        const GLenum firstTarget = cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : target;
        // The size of one image, for a cube map that of its first face. A 128 x 128 face of 4-byte
        // pixels has 65536 bytes, and the six faces together 393216.
        const std::int64_t imageSize = LevelSize(firstTarget, ALevel, IsVolumeKind(FKind)).Texels() * pixelBytes;
        ASize = imageSize * (cube ? 6 : 1);
        ABytes.resize(static_cast<std::size_t>(ASize));
        // GL is told the room it has, so a wrong size ends in an error, never past the buffer.
        // A cube map answers its six faces in face order. (Not glGetnTexImage: the quirk
        // TGLQuirk::GetnTexImageWritesNothing.)
        DriverWrites(ABytes.data(), ABytes.size());
        const TDriverCall call;
        glGetTextureImage(handle, ALevel, format, type, static_cast<GLsizei>(ASize), ABytes.data());
    }
    if (const std::uint32_t code = GLFetchErrors())
        RaiseRequestError(code);
    return false;
}

// --- TOpenGLZorvaneTextureBitmap ---------------------------------------------------------

void TOpenGLZorvaneTextureBitmap::UpdateCubeMapFace(TZorvaneCubeMapFace ASide, fmx::TTexture* ATexture,
                                                    const void* ABits, std::int32_t APitch)
{
    // Does nothing unless this bitmap is a cube map and a source texture is given. That texture
    // describes the size and format of the pixels even when they come from ABits.
    if (FKind != TZorvaneTextureKind::CubeMap || !ATexture)
        return;
    const std::int32_t side = ATexture->Width();
    // A power of two has a single bit set, so side & (side - 1) is 0: 256 & 255 gives 0, while 384
    // & 383 gives 256 and is refused. Cube faces must also be square.
    if (side <= 0 || (side & (side - 1)) != 0 || ATexture->Height() != side)
        throw fmx::Exception("Invalid cube map face texture size! Cubemap texture needs to be even and dimension "
                             "must be a power of 2 (2^x).");
    // The bitmap takes on the size of the face before its texture is fetched, so that the upload
    // below covers the whole face.
    if (Width() != side || Height() != side)
        SetSize(side, side);

    fmx::TTexture* texture = Texture();
    if (!texture)
        return;
    // The scale has to be set ahead of Initialize, which makes the GL object.
    if (texture->Handle() == 0) {
        texture->SetTextureScale(ATexture->TextureScale());
        texture->Initialize();
    }

    const GLenum faceTarget = CubeMapFaceToGL(ASide);
    std::uint32_t comps = 0, format = 0, type = 0;
    // Format and type are those of the source texture, because they describe the client pixels and
    // not the cube map's storage.
    GetFormatAndType(ATexture, comps, format, type);
    // The caller's rows are APitch bytes apart when it says so; without a pitch it vouches for
    // tight rows. An engine texture's CPU buffer holds what its size says.
    const std::int64_t needed = static_cast<std::int64_t>(side) * side * ClientPixelBytesOf(ATexture);
    const void* source = ABits;
    // With side 256, 4-byte pixels and a pitch of 512, the caller holds 131072 bytes where 262144
    // are needed, so zeros are uploaded. Without a pitch, held equals needed and the check passes.
    std::int64_t held = APitch > 0 ? static_cast<std::int64_t>(APitch) * side : needed;
    // A CPU buffer of the source texture takes precedence over ABits, and its real size replaces
    // the one derived from the pitch.
    if (auto* engineTexture = dynamic_cast<TZorvaneTexture*>(ATexture); engineTexture && engineTexture->Buffer()) {
        source = engineTexture->Buffer();
        held = engineTexture->BufferSize();
    }
    const TUploadPixels pixels(source, held, needed, std::string(ClassName()) + ".UpdateCubeMapFace");

    TTextureBindingScope bound(GL_TEXTURE_CUBE_MAP, static_cast<GLuint>(texture->Handle()));
    {
        TPixelStoreScope unpack(GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH);
        // Data() runs ahead of the TDriverCall scope, so its allocation and its log line stay
        // outside it.
        const void* data = pixels.Data();
        const TDriverCall call;
        glTexSubImage2D(faceTarget, 0, 0, 0, side, side, format, type, data);
    }
    CheckUpload(*this);
}

void TOpenGLZorvaneTextureBitmap::UpdateBuffer(const void* ABuffer, std::int64_t ASize)
{
    // Cube maps are left alone here: their pixels come in face by face through UpdateCubeMapFace.
    if (FKind == TZorvaneTextureKind::CubeMap)
        return;
    TZorvaneTexture* texture = InitializedTexture(*this);
    if (!texture)
        return;
    std::uint32_t binding = 0, target = 0, comps = 0, format = 0, type = 0;
    texture->GetBindingAndKind(binding, target);
    texture->GetFormatAndType(comps, format, type);
    const TPixelFormatEx client = TPixelFormatExHelper::CompatibleFormat(texture->Components(), texture->Format());
    // Flat kinds carry depth 0 into the pixel state, while the size below counts them as one
    // layer.
    const std::int32_t depth = IsVolumeKind(FKind) ? texture->Depth() : 0;
    const std::int32_t pixelBytes = ClientPixelBytes(client, texture->DataType());
    // A volume of 64 x 32 x 16 with 4-byte pixels needs 131072 bytes, a flat 64 x 32 image 8192.
    // The first cast keeps the product in 64 bits.
    const std::int64_t needed = static_cast<std::int64_t>(texture->Width()) * texture->Height() *
                                (IsVolumeKind(FKind) ? std::max(depth, 0) : 1) * pixelBytes;
    const TUploadPixels pixels(ABuffer, ASize, needed, std::string(ClassName()) + ".UpdateBuffer");

    // The unit is chosen before the binding scope opens, so saving, binding and restoring all
    // concern the same unit. A negative unit counts as 0.
    GLState().ActiveTexture(static_cast<std::uint32_t>(std::max(texture->TextureUnit(), 0)));
    TTextureBindingScope bound(target, static_cast<GLuint>(texture->Handle()));
    // The rows are as wide as the client pixels GL reads, not as the internal texels.
    const TScopedPixelState pixelState(texture->Width(), texture->Height(), depth, pixelBytes, 0);
    {
        const void* data = pixels.Data();
        const TDriverCall call;
        // Volume kinds get level 0 specified anew, with comps as its internal format. Flat
        // textures are written into the storage they already have.
        if (IsVolumeKind(FKind))
            glTexImage3D(target, 0, static_cast<GLint>(comps), texture->Width(), texture->Height(), depth, 0, format,
                         type, data);
        else
            glTexSubImage2D(target, 0, 0, 0, texture->Width(), texture->Height(), format, type, data);
    }
    CheckUpload(*this);
    // Filtering and mipmaps act on the bound texture, so both have to happen while the binding
    // scope is still open.
    TZorvaneContext::DoSetTextureFiltering(texture, texture->Style() | texture->StyleEx(), target, comps);
    // Comes last because the smaller levels are computed from the level 0 that was just written.
    GenerateMipMapsOf(*texture, target, "UpdateBuffer");
}

void TOpenGLZorvaneTextureBitmap::Update3DSlice(std::int32_t ASlice, const void* ABuffer, std::int64_t ASize)
{
    if (!IsVolumeKind(FKind))
        return;
    TZorvaneTexture* texture = InitializedTexture(*this);
    if (!texture)
        return;
    // Only volume kinds get past the check at the top, so whatever is not an array uses the 3D
    // target.
    const GLenum target = FKind == TZorvaneTextureKind::Array2D ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_3D;
    std::uint32_t comps = 0, format = 0, type = 0;
    texture->GetFormatAndType(comps, format, type);
    // The first ASlice layers, tightly packed.
    const std::int64_t needed = static_cast<std::int64_t>(texture->Width()) * texture->Height() * std::max(ASlice, 0) *
                                ClientPixelBytesOf(texture);
    const TUploadPixels pixels(ABuffer, ASize, needed, std::string(ClassName()) + ".Update3DSlice");

    TTextureBindingScope bound(target, static_cast<GLuint>(texture->Handle()));
    {
        TPixelStoreScope unpack(GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH);
        const void* data = pixels.Data();
        const TDriverCall call;
        // ASlice is the depth of the upload and not its offset: a value of 3 writes layers 0 to 2,
        // which for 64 x 64 layers of 4-byte pixels reads 49152 bytes. GL rejects a negative
        // value, and CheckUpload turns that into an exception.
        glTexSubImage3D(target, 0, 0, 0, 0, texture->Width(), texture->Height(), ASlice, format, type, data);
    }
    CheckUpload(*this);
    GenerateMipMapsOf(*texture, target, "Update3DSlice");
}

// --- class references --------------------------------------------------------------------

std::unique_ptr<TZorvaneTexture> TOpenGLZorvaneTextureClass::CreateInstance() const
{
    return std::make_unique<TOpenGLZorvaneTexture>();
}

std::unique_ptr<TZorvaneTextureBitmap> TOpenGLZorvaneTextureBitmapClass::CreateInstance() const
{
    return std::make_unique<TOpenGLZorvaneTextureBitmap>();
}

// Only pointers are stored, so running it again changes nothing. Textures and bitmaps created
// through these references from now on are the OpenGL ones.
void InitializeTexturingOpenGL() noexcept
{
    PixelFormatExHelperClass = &PixelFormatHelper;
    TextureWrapHelperClass = &WrapHelper;
    TextureDataTypeHelperClass = &DataTypeHelper;
    ZorvaneTextureClass = &TextureClass;
    ZorvaneTextureBitmapClass = &TextureBitmapClass;
}

// Puts the base classes back for later creations. Objects that already exist keep the class they
// were made with.
void FinalizeTexturingOpenGL() noexcept
{
    PixelFormatExHelperClass = PixelFormatExHelperBaseClass();
    TextureWrapHelperClass = TextureWrapHelperBaseClass();
    TextureDataTypeHelperClass = TextureDataTypeHelperBaseClass();
    ZorvaneTextureClass = ZorvaneTextureBaseClass();
    ZorvaneTextureBitmapClass = ZorvaneTextureBitmapBaseClass();
}

} // namespace zorvane
