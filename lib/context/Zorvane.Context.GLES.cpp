/*
 * Implements the engine's rendering context on OpenGL, together with the class object that answers
 * for driver limits, errors, textures and shaders. Draw batches go through RunDrawBatch, which
 * calls back into TGLDrawCommands; shader variables reach the current program through the
 * SetVariable helpers; textures are described by SetupOf and then created or filled from that
 * description. Much of the GL state passes through the tracker returned by GLState(), so a change
 * made directly in GL has to be told to it. The read-back buffer, the client attribute depth and
 * the direct read-back switch are shared by the whole process.
 */
#include "Zorvane.Context.GLES.h"

#include "Fmx.Format.h"
#include "Fmx.Log.h"
#include "Fmx.ScopeGuard.h"
#include "Fmx.Streams.h"
#include "Platform.Folders.h"
#include "Zorvane.Context.Buffers.h"
#include "Zorvane.Context.Capabilities.OpenGL.h"
#include "Zorvane.Context.DriverAccess.h"
#include "Zorvane.Context.Extension.h"
#include "Zorvane.Context.GBuffer.h"
#include "Zorvane.Context.GLObjects.h"
#include "Zorvane.Context.GLState.h"
#include "Zorvane.Context.MipChain.OpenGL.h"
#include "Zorvane.Context.Shader.OpenGL.h"
#include "Zorvane.Context.Shader.h"
#include "Zorvane.Context.Texturing.OpenGL.h"
#include "Zorvane.Context.Types.OpenGL.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <vector>

namespace zorvane {

namespace {

// Thrown by InitializeTexture and DoInitializeShader when no context is available; both stop
// before touching GL.
constexpr std::string_view SInvalidContext = "TZorvaneContextOpenGLES.CreateFromTexture failed - invalid context";
constexpr std::string_view SCubeMapStorage = "failed to create texture storage for cubemap @%d (error = %d)";
constexpr std::string_view SEngineTextureError = "%s (Error = %d) internal-format=%s, format=%s, type=%s";
constexpr std::string_view SFrameworkTextureError = "%s (Error = %d) internal-format=%d, format=%d";
constexpr std::string_view SClearFailed = "DoClear (Error = %d)";
constexpr std::string_view STextureInitFailed = "Failed to initialize texture: %s";
constexpr std::string_view SClearExFailed = "error in context method \"%s\" (error = %d)";
constexpr std::string_view SSetGlobalBlendingFailed =
    "(TZorvaneContextOpenGLES.SetGlobalBlending failed: %d, %d: %d > %d, %d > %d (Error = %d)";
constexpr std::string_view SFramebufferNotContextSize =
    "context default framebuffer size is not equal to context size: width=%d<>%d, height=%d<>%d";
constexpr std::string_view SFramebufferNotDestSize =
    "context default framebuffer size is not equal to destination render size: width=%d<>%d, height=%d<>%d";
constexpr std::string_view SCopyToBitsFailed = "TZorvaneContextOpenGLES.DoCopyToBits: %s";
// The placeholders are filled by position in WriteDiagnosticLog: five texts, then eight limits. A
// line added here needs its argument at the same place there.
constexpr std::string_view SDiagnosticLog =
    "Error: %s\r\nVendor-Name: %s\r\nRenderer-Name: %s\r\nVersion: %s\r\nExtensions: %s\r\n"
    "MaxTextureSize: %d\r\nMaxTexture3DSize: %d\r\nTextureUnitCount: %d\r\nMaxTextureImageUnits: %d\r\n"
    "MaxVertexShaderUniformBlocks: %d\r\nMaxFragmentShaderUniformBlocks: %d\r\nMaxUniformBlockSize: %d\r\n"
    "MaxDrawBuffers: %d\r\n";
constexpr std::string_view SDiagnosticLogFile = "zorvane3d.context.log";

// ---- process-wide state of the backend ----------------------------------------------------

struct TReadBack {
    // Holds one frame of 4-byte pixels in GL's bottom-up row order. It is used only when the
    // driver cannot write straight into the destination.
    std::unique_ptr<std::uint8_t[]> Buffer;
    // Size of Buffer in bytes, not pixels: a 1920 x 1080 frame gives 1080 * 7680 = 8294400. It
    // must change together with Buffer, since DoCopyToBits compares it to decide whether the
    // buffer can be used again.
    std::int32_t Size = 0;
    // Counts allocations over the life of the process. ReleaseReadBackBuffer leaves it alone, so
    // two equal readings around some frames show that they reused the buffer.
    std::int64_t Allocations = 0;
};

TReadBack& ReadBack()
{
    // Never destroyed: the holder of the process's GL context is a static object too, and
    // its destructor releases the buffer, possibly after this record's destructor would have
    // run at exit.
    static TReadBack* const readBack = new TReadBack();
    return *readBack;
}

// Depth of the client attribute stack after the last push of the pixel-store state.
std::int32_t& ClientAttribStackDepth()
{
    // One value serves every context of the process. PushPixelStoreState and PopPixelStoreState
    // both read it back from the driver instead of counting by hand.
    static std::int32_t depth = 0;
    return depth;
}

std::int32_t GLInteger(GLenum AName)
{
    // Starts at zero because a failing glGetIntegerv leaves the value as it was, for example when
    // the driver does not know the name asked for.
    GLint value = 0;
    glGetIntegerv(AName, &value);
    return value;
}

// The texture unit (from 0) of a texture index, as GetTextureByTextureIndex picks it.
std::uint32_t TextureUnitOf(std::int32_t AIndex)
{
    // With the mapping of TZorvaneContextOpenGLESClass::GetTextureByTextureIndex, index 5 gives
    // GL_TEXTURE5 and so unit 5. An index below 1 or above 31 gives GL_TEXTURE0, so the difference
    // is 0 and cannot wrap around as an unsigned value.
    return static_cast<std::uint32_t>(TZorvaneContext::GetTextureByTextureIndex(AIndex) - GL_TEXTURE0);
}

// Where a texture's data goes on the GPU, from the engine texture or the framework defaults.
struct TTextureSetup {
    // Borrowed, and null for a plain framework texture. Later code tests it to tell the two sorts
    // of texture apart.
    TZorvaneTexture* Engine = nullptr;
    TZorvaneTextureKind Kind = TZorvaneTextureKind::Texture2D;
    std::int32_t Unit = 0;
    GLenum Target = GL_TEXTURE_2D;
    // Stays 0 for framework textures. UnpackRowLength takes a depth above 0 to mean that no row
    // length is to be set.
    std::int32_t Depth = 0;
    GLint WrapS = GL_REPEAT;
    GLint WrapT = GL_REPEAT;
    GLint WrapR = GL_REPEAT;
    fmx::TTextureStyles Styles;
    GLenum InternalFormat = GL_RGBA8;
    GLenum Format = GL_BGRA;
    GLenum DataType = GL_UNSIGNED_BYTE;
    // Comes from the component format for an engine texture, so it can differ from ClientBytes.
    // InitializeTexture uses it for the pixel state, where no client data is read.
    std::int32_t BytesPerPixel = 4;
    // Bytes of one pixel as the driver reads it from client memory (the client format and
    // type): what sizes an upload.
    std::int32_t ClientBytes = 4;
};

// Starts from defaults that fit a plain framework texture and overwrites them when the cast finds
// an engine texture. ATexture is dereferenced at once, so callers test it for null first. The
// result is a snapshot: changing the texture afterwards does not change it.
TTextureSetup SetupOf(fmx::TTexture* ATexture)
{
    TTextureSetup setup;
    setup.Styles = ATexture->Style();
    setup.Engine = dynamic_cast<TZorvaneTexture*>(ATexture);
    if (TZorvaneTexture* texture = setup.Engine) {
        setup.Kind = texture->Kind();
        // A negative unit, such as -1, becomes 0, so a texture that has no unit yet is worked on
        // through the first one.
        setup.Unit = std::max(texture->TextureUnit(), 0);
        std::uint32_t binding = 0;
        std::uint32_t kind = 0;
        texture->GetBindingAndKind(binding, kind);
        setup.Target = kind;
        setup.Depth = texture->Depth();
        setup.WrapS = static_cast<GLint>(TZorvaneTextureWrapHelper::ToValue(texture->WrapS()));
        setup.WrapT = static_cast<GLint>(TZorvaneTextureWrapHelper::ToValue(texture->WrapT()));
        setup.WrapR = static_cast<GLint>(TZorvaneTextureWrapHelper::ToValue(texture->WrapR()));
        // The engine's extra styles are added to the framework's, so the MipMaps and RenderTarget
        // tests further on see both sets in one value.
        setup.Styles = setup.Styles | texture->StyleEx();
        std::uint32_t comps = 0;
        std::uint32_t format = 0;
        std::uint32_t dataType = 0;
        texture->GetFormatAndType(comps, format, dataType);
        setup.InternalFormat = comps;
        setup.Format = format;
        setup.DataType = dataType;
        setup.BytesPerPixel = PixelFormatExBytes[static_cast<std::size_t>(texture->Components())];
        // The client format GetFormatAndType hands over keeps the component count of Format.
        setup.ClientBytes = ClientPixelBytes(texture->Format(), texture->DataType());
    } else {
        setup.InternalFormat = static_cast<GLenum>(TPixelFormatExHelper::ToValue(TPixelFormatEx::RGBA8));
        setup.Format = static_cast<GLenum>(TPixelFormatExHelper::ToValue(TPixelFormatEx::BGRA));
        setup.DataType =
            static_cast<GLenum>(TZorvaneTextureDataTypeHelper::ToValue(TZorvaneTextureDataType::dtUnsignedByte));
        const auto format = static_cast<std::size_t>(ATexture->PixelFormat());
        // A format value beyond the table counts as 4 bytes. ClientBytes keeps its default of 4 in
        // this branch whatever the format.
        setup.BytesPerPixel = format < PixelFormatExBytes.size() ? PixelFormatExBytes[format] : 4;
    }
    // A render target is drawn into, not sampled at smaller sizes (cube maps excepted).
    if (setup.Styles.Contains(fmx::TTextureStyle::RenderTarget) && setup.Kind != TZorvaneTextureKind::CubeMap)
        setup.Styles.Exclude(fmx::TTextureStyle::MipMaps);
    return setup;
}

// The pixels an upload of a whole level hands the driver (width x height client pixels) and
// the pitch of their rows: the engine texture's CPU buffer when it has one, else the caller's
// rows; zeros in place of a source that holds fewer bytes than the driver reads. An engine
// texture whose pixels belong in a CPU buffer not made yet (its bitmap offers only its 32-bit
// image, a quarter of a float texture's bytes) takes zeros without a word: its texels are
// zeros until the buffer exists. No source at all stays none.
struct TUploadSource {
    TUploadPixels Pixels;
    std::int32_t Pitch = 0;
};

TUploadSource UploadSourceOf(const TTextureSetup& ASetup, std::int32_t AWidth, std::int32_t AHeight, const void* ABits,
                             std::int32_t APitch, std::string AWhat)
{
    // Widened to 64 bits before multiplying: 16384 x 16384 pixels of 16 bytes need 4294967296
    // bytes, which no 32-bit integer holds.
    const std::int64_t rowBytes = static_cast<std::int64_t>(AWidth) * ASetup.ClientBytes;
    const std::int64_t needed = rowBytes * AHeight;
    // The engine's own buffer wins over the caller's ABits. Its rows follow each other without
    // gaps, so the pitch returned is rowBytes and APitch is ignored.
    if (ASetup.Engine && ASetup.Engine->Buffer())
        return {TUploadPixels(ASetup.Engine->Buffer(), ASetup.Engine->BufferSize(), needed, std::move(AWhat)),
                static_cast<std::int32_t>(rowBytes)};
    // Rows narrower than the driver reads hold too few bytes.
    const std::int64_t held = std::max<std::int64_t>(APitch, 0) * AHeight;
    // Only client pixels of a size other than 4 bytes count here, because a 4-byte pixel can be
    // served by the bitmap's 32-bit image. The flag decides whether the description of the upload
    // is passed on.
    const bool bufferNotMade = ASetup.Engine && ASetup.ClientBytes != 4;
    TUploadPixels pixels(ABits, held, needed, bufferNotMade ? std::string() : std::move(AWhat));
    // A short source gets a pitch for tight rows, since its rows no longer come from the caller.
    // With 100 pixels of 16 bytes and a pitch of 400, each row holds 400 of the 1600 bytes needed,
    // so this branch is taken.
    if (pixels.Short())
        return {std::move(pixels), static_cast<std::int32_t>(rowBytes)};
    // The driver reads each row where the pixel state puts it.
    const std::int32_t rowLength = UnpackRowLength(AWidth, ASetup.Depth, ASetup.ClientBytes, APitch);
    // Tells the upload object which stride the driver will really use. For 100 pixels of 4 bytes
    // and a pitch of 512 the row length is 128 pixels, so rows start 512 bytes apart while 400
    // bytes of each are read.
    pixels.ReadsRows(AHeight, rowBytes,
                     rowLength > 0 ? static_cast<std::int64_t>(rowLength) * ASetup.ClientBytes : rowBytes);
    return {std::move(pixels), APitch};
}

// glTexParameteri acts on the texture bound to the target on the active unit, so the caller has to
// activate the unit and bind the texture first. The R direction is set only for volume kinds, the
// others having no third coordinate.
void ApplyWraps(const TTextureSetup& ASetup)
{
    glTexParameteri(ASetup.Target, GL_TEXTURE_WRAP_S, ASetup.WrapS);
    glTexParameteri(ASetup.Target, GL_TEXTURE_WRAP_T, ASetup.WrapT);
    if (IsVolumeKind(ASetup.Kind))
        glTexParameteri(ASetup.Target, GL_TEXTURE_WRAP_R, ASetup.WrapR);
}

// Builds the detail text for a failed creation or upload. An engine texture can name its formats
// in words; for a framework texture the raw GL numbers are printed.
std::string TextureErrorText(const TTextureSetup& ASetup, const char* AClassName, GLenum AError)
{
    if (TZorvaneTexture* texture = ASetup.Engine)
        return fmx::Format(SEngineTextureError, AClassName, static_cast<std::int64_t>(AError),
                           TPixelFormatExHelper::ToString(texture->Components()),
                           TPixelFormatExHelper::ToString(texture->Format()),
                           TZorvaneTextureDataTypeHelper::ToString(texture->DataType()));
    return fmx::Format(SFrameworkTextureError, AClassName, static_cast<std::int64_t>(AError),
                       static_cast<std::int64_t>(ASetup.InternalFormat), static_cast<std::int64_t>(ASetup.Format));
}

// Limits the bound cube map to levels 0 to 9, ten in all, which is the same cap InitializeTexture
// puts on the levels it allocates. AName serves only the error text; the calls act on whatever
// cube map is bound.
void SetCubeMapLevels(GLuint AName)
{
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, 9);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        throw fmx::Exception(
            fmx::Format(SCubeMapStorage, static_cast<std::int64_t>(AName), static_cast<std::int64_t>(error)));
}

// The texture-access seam of a framework texture: the backend writes the GL name through it.
void SetTextureHandle(fmx::TTexture* ATexture, fmx::TTextureHandle AHandle)
{
    // A texture that does not offer the access interface keeps the handle it has.
    if (auto* access = dynamic_cast<fmx::ITextureAccess*>(ATexture))
        access->SetHandle(AHandle);
}

// A blend setting the GL way.
GLenum Equation(TBlendEquationFunc AFunc)
{
    return BlendEquationToGL(AFunc);
}

GLenum Factor(TBlendFactor AFactor)
{
    return BlendFactorToGL(AFactor);
}

// Value count, type and normalisation of a vertex component (its location is the plan's).
struct TAttribute {
    GLint Size;
    GLenum Type;
    GLboolean Normalized;
};

// Must describe the memory layout of each component exactly, because the driver reads the vertex
// data by it. The byte colours are normalised, so a stored 255 reaches the shader as 1.0 and a
// stored 0 as 0.0; the float colours pass unchanged.
TAttribute AttributeOf(fmx::TVertexFormat AFormat)
{
    using F = fmx::TVertexFormat;
    switch (AFormat) {
    case F::Vertex:
    case F::Normal:
    case F::BiNormal:
    case F::Tangent: return {3, GL_FLOAT, GL_FALSE};
    case F::Color0:
    case F::Color1:
    case F::Color2:
    case F::Color3: return {4, GL_UNSIGNED_BYTE, GL_TRUE};
    case F::ColorF0:
    case F::ColorF1:
    case F::ColorF2:
    case F::ColorF3: return {4, GL_FLOAT, GL_FALSE};
    case F::TexCoord0:
    case F::TexCoord1:
    case F::TexCoord2:
    case F::TexCoord3: return {2, GL_FLOAT, GL_FALSE};
    }
    // Reached only by a value outside the listed ones, which is then read as three floats.
    return {3, GL_FLOAT, GL_FALSE};
}

// The size is in bytes. Only 4 selects 32-bit indices; any other value is read as 16-bit.
GLenum IndexType(std::int32_t AIndexSize)
{
    return AIndexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
}

// The GL calls of a draw batch; the context's RunDrawBatch decides which.
class TGLDrawCommands final : public IDrawCommands {
public:
    void UnbindArrayBuffer() override { glBindBuffer(GL_ARRAY_BUFFER, 0); }
    void UnbindElementBuffer() override { glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0); }
    void KeepAttributes(std::uint32_t AFed) override { GLState().DisableAttributes(AFed); }
    void FeedAttribute(const TAttributeFeed& AFeed, const void* AData) override
    {
        const TAttribute attribute = AttributeOf(AFeed.Format);
        const GLuint location = AttributeLocation(AFeed.Format);
        // AData is a client address or a byte offset, depending on whether a buffer is bound to
        // GL_ARRAY_BUFFER at this moment. The binding must therefore be settled before a component
        // is fed.
        glVertexAttribPointer(location, attribute.Size, attribute.Type, attribute.Normalized, AFeed.Stride, AData);
        GLState().EnableAttribute(location);
    }
    void FeedInstanceMatrices() override
    {
        // A row-major matrix of 16 floats per instance, one column of four per location.
        for (GLuint column = 0; column < 4; ++column) {
            // The four columns take locations 12 to 15. The stride of 64 is one whole matrix of 16
            // floats, and the offsets 0, 16, 32 and 48 pick its four groups, so the buffer with
            // the matrices must be bound to GL_ARRAY_BUFFER.
            GLState().EnableAttribute(12 + column);
            glVertexAttribPointer(12 + column, 4, GL_FLOAT, GL_FALSE, 64,
                                  reinterpret_cast<const void*>(static_cast<std::uintptr_t>(16 * column)));
            // A divisor of 1 moves on to the next matrix once per instance. With the default of 0
            // each vertex would take the next one.
            glVertexAttribDivisor(12 + column, 1);
        }
    }
    void SetInstanceMatrix(const float* AMatrix) override
    {
        // Sets constant attribute values, which GL uses only while the arrays at locations 12 to
        // 15 are off. Column 2, for example, reads floats 8 to 11 of the matrix.
        for (GLuint column = 0; column < 4; ++column)
            glVertexAttrib4fv(12 + column, AMatrix + 4 * column);
    }
    void SetLineWidth(float AWidth) override { glLineWidth(AWidth); }
    // A draw reads the client arrays and indices the batch told of (TDrawBatch::Draw).
    void DrawArrays(std::uint8_t AKind, std::int32_t ACount) override
    {
        // Has to come after the program of the draw is chosen, because the mask depends on which
        // outputs that program writes.
        GLState().MaskUnwrittenOutputs();
        // A scope object: it must live until the draw call below has returned, since that is when
        // the driver reads the client memory.
        const TDriverCall call;
        glDrawArrays(TZorvaneContextOpenGLES::PrimitiveKindToMode(AKind), 0, ACount);
    }
    void DrawElements(std::uint8_t AKind, std::int32_t ACount, std::int32_t AIndexSize, const void* AIndices,
                      std::int32_t AInstances) override
    {
        const GLenum mode = TZorvaneContextOpenGLES::PrimitiveKindToMode(AKind);
        GLState().MaskUnwrittenOutputs();
        const TDriverCall call;
        // Zero instances means an ordinary draw, not a draw of nothing. A single instance still
        // takes the instanced call, so per-instance attributes work for it too.
        if (AInstances > 0)
            glDrawElementsInstanced(mode, ACount, IndexType(AIndexSize), AIndices, AInstances);
        else
            glDrawElements(mode, ACount, IndexType(AIndexSize), AIndices);
    }
    void EndBatch(bool AKeepArrays) override
    {
        // Arrays kept on save the next batch from enabling them again; DoEndScene turns off
        // whatever is left at the end of the scene.
        if (!AKeepArrays)
            GLState().DisableAttributes();
    }
};

} // namespace

// ---- pixel-store state around uploads ----------------------------------------------------

void PushPixelStoreState(std::int32_t AWidth, std::int32_t AHeight, std::int32_t ADepth, std::int32_t ABytesPerPixel,
                         std::int32_t APitch, bool ADirectStateAccess)
{
    // The default variant saves the pixel-store state and resets it to GL's initial values; the
    // plain push saves it and keeps the current values, so that only the two settings made below
    // are certain. Either way a matching PopPixelStoreState is needed to bring the old values
    // back.
    if (ADirectStateAccess)
        glPushClientAttribDefaultEXT(GL_CLIENT_PIXEL_STORE_BIT);
    else
        glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    // The depth is asked from the driver, so a push that failed because the stack was full is not
    // counted as one.
    ClientAttribStackDepth() = GLInteger(GL_CLIENT_ATTRIB_STACK_DEPTH);
    const GLint rowLength = UnpackRowLength(AWidth, ADepth, ABytesPerPixel, APitch);
    // Tight rows need alignment 1: a row of 5 one-byte pixels takes 5 bytes, and alignment 4 would
    // make the driver step 8. With a row length set the pixels are 4 bytes wide, so alignment 4
    // adds no padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, rowLength > 0 ? 4 : 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
}

std::int32_t UnpackRowLength(std::int32_t AWidth, std::int32_t ADepth, std::int32_t ABytesPerPixel,
                             std::int32_t APitch) noexcept
{
    // A row length is needed only when rows of 4-byte pixels carry padding. Width 100 with pitch
    // 400 is tight and gives 0; pitch 512 gives 128 pixels; pitch 0, used when there is no data,
    // gives 0. GL takes 0 to mean rows as wide as the image.
    if (ADepth <= 0 && APitch != AWidth * ABytesPerPixel && ABytesPerPixel == 4)
        return APitch / ABytesPerPixel;
    return 0;
}

void PopPixelStoreState()
{
    // With nothing on the stack the call does nothing, where glPopClientAttrib would raise a stack
    // underflow error.
    if (ClientAttribStackDepth() > 0) {
        glPopClientAttrib();
        ClientAttribStackDepth() = GLInteger(GL_CLIENT_ATTRIB_STACK_DEPTH);
    }
}

// ---- GL state the backend remembers ----------------------------------------------------------

void ForgetGLStateCache() noexcept
{
    GLState().Reset();
}

// ---- read-back buffer ----------------------------------------------------------------------

void ReleaseReadBackBuffer() noexcept
{
    // Buffer and Size are cleared together. The next DoCopyToBits that needs the buffer finds none
    // and allocates it again, so this may be called between any two frames.
    ReadBack().Buffer.reset();
    ReadBack().Size = 0;
}

std::int32_t ReadBackBufferSize() noexcept
{
    return ReadBack().Size;
}

std::int64_t ReadBackBufferAllocations() noexcept
{
    return ReadBack().Allocations;
}

namespace {
bool& DirectReadBackAllowed() noexcept
{
    // On by default; AllowDirectReadBack turns it off to force the path through the process-wide
    // buffer even where the driver offers the extension.
    static bool allowed = true;
    return allowed;
}
} // namespace

void AllowDirectReadBack(bool AAllowed) noexcept
{
    DirectReadBackAllowed() = AAllowed;
}

bool DirectReadBack()
{
    // Every context of the process comes from the same driver.
    static const bool offered = epoxy_has_gl_extension("GL_MESA_pack_invert");
    // The answer about the extension is kept from the first call for the rest of the process, so
    // that call needs a current GL context. DoCopyToBits asks only after its Valid() test. The
    // switch is read anew each time and can be flipped later.
    return DirectReadBackAllowed() && offered;
}

// ---- construction --------------------------------------------------------------------------

void TZorvaneContextOpenGLES::CreateFromWindow(fmx::TWindowHandle* AParent, std::int32_t AWidth, std::int32_t AHeight,
                                               fmx::TMultisample AMultisample, bool ADepthStencil)
{
    // DoSetPointSprites hands this value to GL as the origin of the point sprite coordinates. From
    // the lower left, the vertical coordinate grows upwards across the sprite.
    FPointOrigin = GL_LOWER_LEFT;
    TZorvaneContext::CreateFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
}

void TZorvaneContextOpenGLES::CreateFromTexture(fmx::TTexture* ATexture, fmx::TMultisample AMultisample,
                                                bool ADepthStencil)
{
    // While the first context is being made there may be no GL context to set state in, so the two
    // switches are left out then.
    if (TZorvaneContext::IsContextAvailable()) {
        GLState().Switch(TGLSwitch::Texture3D, true);
        GLState().Switch(TGLSwitch::TextureCubeMap, true);
    }
    FPointOrigin = GL_LOWER_LEFT;
    TZorvaneContext::CreateFromTexture(ATexture, AMultisample, ADepthStencil);
}

void TZorvaneContextOpenGLES::BeforeDestruction()
{
    ReleaseReadBackBuffer();
    // Programs linked from a colour shader are removed before the shader itself goes, since they
    // are looked up by the shader object. All of this comes before the base call, while the
    // context can still be used.
    for (auto* shader : {&FColorVertexShader, &FColorPixelShader})
        if (*shader) {
            RemoveProgramsOf(shader->get());
            shader->reset();
        }
    TZorvaneContext::BeforeDestruction();
}

TZorvaneContextOpenGLES::~TZorvaneContextOpenGLES()
{
    // Repeats the release made by BeforeDestruction, for an object destroyed without that step. A
    // second release finds an empty buffer and changes nothing.
    ReleaseReadBackBuffer();
}

// ---- the colour program ----------------------------------------------------------------------

const char* const ColorVertexShaderText = R"(#version 430
uniform vec4 _ModelMatrix[4];
uniform vec4 _ViewProjMatrix[4];
uniform float _Instanced;
in vec3 a_Position;
in mat4 a_ModelMatrix;
out vec3 v_WorldVertPos;
out float v_ClipZ;
void main()
{
    vec4 l_Position = vec4(a_Position, 1.0);
    vec4 l_World = _Instanced > 0.5 ? a_ModelMatrix * l_Position
                                    : vec4(dot(_ModelMatrix[0], l_Position), dot(_ModelMatrix[1], l_Position),
                                           dot(_ModelMatrix[2], l_Position), dot(_ModelMatrix[3], l_Position));
    gl_Position = vec4(dot(_ViewProjMatrix[0], l_World), dot(_ViewProjMatrix[1], l_World),
                       dot(_ViewProjMatrix[2], l_World), dot(_ViewProjMatrix[3], l_World));
    v_WorldVertPos = l_World.xyz;
    v_ClipZ = gl_Position.z;
}
)";

// Built on first use and kept, so the G-buffer table is walked once per process. The caller gets a
// reference to that one text.
const std::string& ColorPixelShaderText()
{
    // The outputs are the G-buffer table's that every program declares: the renderers' targets
    // take what a material's program writes.
    static const std::string text = [] {
        std::string result = R"(#version 430
uniform vec4 _Color;
uniform float _Translucent;
in vec3 v_WorldVertPos;
in float v_ClipZ;
)";
        // Deferred outputs are left undeclared. The main function below assigns o_Normals,
        // o_Emissive, o_Albedo, o_Alpha and o_Position, so each of these must stay among the
        // table's outputs that are not deferred, or the shader will not compile.
        for (const TGBufferOutput& output : GBufferOutputs())
            if (!output.Deferred)
                result += GBufferDeclaration(output) + "\n";
        // In the translucent case the colour is multiplied by its alpha: (1, 0.5, 0) with alpha
        // 0.5 is written as (0.5, 0.25, 0, 0.5). The position output is zeroed there, while an
        // opaque pixel stores its world position and clip depth.
        return result + R"(void main()
{
    o_Normals = vec3(0.0);
    o_Emissive = vec3(0.0);
    if (_Translucent > 0.5) {
        o_Albedo = vec4(_Color.rgb * _Color.a, _Color.a);
        o_Alpha = _Color.a;
        o_Position = vec4(0.0);
    } else {
        o_Albedo = _Color;
        o_Alpha = 1.0;
        o_Position = vec4(v_WorldVertPos, v_ClipZ);
    }
}
)";
    }();
    return text;
}

void TZorvaneContextOpenGLES::DoSetColorProgram(fmx::TAlphaColor AColor)
{
    // The shader pair is made once for each context and reused by later calls; BeforeDestruction
    // releases it. The sizes of 4 count vec4 rows, so each matrix is an array of four vectors, as
    // the GLSL text declares.
    if (!FColorVertexShader) {
        using TKind = fmx::TContextShaderVariableKind;
        // The address of the context keeps the names of two contexts alive at the same time apart.
        const std::string name = "Color-" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
        FColorVertexShader =
            std::make_unique<fmx::TContextShader>(name + ".fvs", fmx::TContextShaderKind::VertexShader, std::string(),
                                                  std::vector<fmx::TContextShaderSource>{fmx::TContextShaderSource(
                                                      fmx::TContextShaderArch::GLSL, std::string(ColorVertexShaderText),
                                                      {{"ModelMatrix", TKind::Matrix, 0, 4},
                                                       {"ViewProjMatrix", TKind::Matrix, 0, 4},
                                                       {"Instanced", TKind::Float, 0, 1}})});
        FColorPixelShader = std::make_unique<fmx::TContextShader>(
            name + ".fps", fmx::TContextShaderKind::PixelShader, std::string(),
            std::vector<fmx::TContextShaderSource>{
                fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, ColorPixelShaderText(),
                                          {{"Color", TKind::Vector, 0, 1}, {"Translucent", TKind::Float, 0, 1}})});
    }
    // Must precede the SetShaderVariable calls, because values go to the program that is current.
    SetShaders(FColorVertexShader.get(), nullptr, nullptr, nullptr, FColorPixelShader.get());
    // Instanced (a mesh's draw), every copy is placed by its own model matrix.
    const bool instanced = FInstanceCount > 0;
    // Used by the vertex shader only when Instanced is 0. In an instanced draw the shader takes
    // a_ModelMatrix from locations fed for each copy and ignores this value.
    SetShaderVariable("ModelMatrix", FCurrentMatrix);
    // A 2D scene has no camera, so the screen matrix alone takes the place of camera times
    // projection. The order of the product follows row vectors: camera first, then projection.
    SetShaderVariable("ViewProjMatrix", FCurrentStates.Contains(fmx::TContextState::cs2DScene)
                                            ? GetCurrentScreenMatrix()
                                            : FCurrentCameraMatrix * GetCurrentProjectionMatrix());
    const fmx::TAlphaColorF color = fmx::TAlphaColorF::Create(AColor);
    // Opacity scales alpha only: a colour alpha of 0.5 at opacity 0.5 arrives as 0.25. The two
    // flags travel in the X part of a vector, because SetVectors reads just X for a Float
    // variable; the shader compares them with 0.5.
    const fmx::TVector3D values[3] = {{color.R, color.G, color.B, color.A * FCurrentOpacity},
                                      {instanced ? 1.0f : 0.0f, 0, 0, 0},
                                      {FTranslucentRendering ? 1.0f : 0.0f, 0, 0, 0}};
    SetShaderVariable("Color", std::span<const fmx::TVector3D>(&values[0], 1));
    SetShaderVariable("Instanced", std::span<const fmx::TVector3D>(&values[1], 1));
    SetShaderVariable("Translucent", std::span<const fmx::TVector3D>(&values[2], 1));
}

// ---- viewport and projection ---------------------------------------------------------------

void TZorvaneContextOpenGLES::StorePreviousContextSize()
{
    // Leaves the current viewport in FOldViewport, so a later resize can be undone from there.
    GetContextSize(FOldViewport);
}

void TZorvaneContextOpenGLES::SetContextSize(std::int32_t AXOfs, std::int32_t AYOfs, std::int32_t AWidth,
                                             std::int32_t AHeight)
{
    GLState().Viewport({AXOfs, AYOfs, AWidth, AHeight});
}

void TZorvaneContextOpenGLES::SetContextSize(const TZorvaneContextSize& ASize)
{
    GLState().Viewport(ASize);
}

void TZorvaneContextOpenGLES::GetContextSize(TZorvaneContextSize& ASize)
{
    // Every scene and pass saves the viewport it changes: the tracker answers without a query.
    ASize = GLState().Viewport();
}

void TZorvaneContextOpenGLES::BeginOrtho(float ALeft, float ATop, float ARight, float ABottom, float ANear, float AFar)
{
    // glOrtho multiplies the matrix that is current; nothing is saved or reset here, so the caller
    // chooses the matrix mode and does any push and pop. Note the order: bottom comes before top
    // in GL, while the parameters list top second.
    glOrtho(ALeft, ARight, ABottom, ATop, ANear, AFar);
}

void TZorvaneContextOpenGLES::BeginOrtho(const TOrthographicData& AData)
{
    // Same effect as the overload with six numbers, and the same demands on the caller's matrix
    // state.
    glOrtho(AData.Left, AData.Right, AData.Bottom, AData.Top, AData._Near, AData._Far);
}

void TZorvaneContextOpenGLES::SetFlatShading()
{
    glShadeModel(GL_FLAT);
}

void TZorvaneContextOpenGLES::SetSmoothShading()
{
    glShadeModel(GL_SMOOTH);
}

void TZorvaneContextOpenGLES::DrawScreenRectangle(const fmx::TAlphaColorF& AColor)
{
    // Fixed-function drawing: program 0 must be current.
    ShaderProgramClass->ActivatePendingDefault();
    // Both matrix stacks are pushed and popped again, so the caller's matrices survive. The pops
    // run in reverse order, projection first, and the modelview mode is the one left active.
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Maps the unit square to the whole viewport with y pointing down, so (0, 0) is the top left
    // corner. The vertices have z = 0, which lies on the near plane and so gives the smallest
    // depth.
    glOrtho(0.0, 1.0, 1.0, 0.0, 0.0, 1.0);
    // Sets GL's current colour and does not put it back. Blending, depth test and masks apply as
    // the caller left them.
    glColor4f(AColor.R, AColor.G, AColor.B, AColor.A);
    glBegin(GL_QUADS);
    glVertex2f(0.0f, 0.0f);
    glVertex2f(0.0f, 1.0f);
    glVertex2f(1.0f, 1.0f);
    glVertex2f(1.0f, 0.0f);
    glEnd();
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

void TZorvaneContextOpenGLES::DoEndScene()
{
    // The arrays the batches of the scene left on go off with it, also when the end raises.
    const fmx::TFinally disableArrays([this] {
        // The context may be gone when the scene ends with an error, and then there is no GL state
        // left to clean.
        if (ContextAvailable())
            GLState().DisableAttributes();
    });
    TZorvaneContext::DoEndScene();
}

// ---- memory barriers -----------------------------------------------------------------------

std::uint32_t TZorvaneContextOpenGLES::MemoryBarrierFlagToValue(TMemoryBarrierFlag AFlag)
{
    using M = TMemoryBarrierFlag;
    // Each engine flag maps to exactly one GL bit. A value outside the list gives 0, which asks
    // for no barrier at all.
    switch (AFlag) {
    case M::VertexAttribArrayBarrierBit: return GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT;
    case M::ElementArrayBarrierBit: return GL_ELEMENT_ARRAY_BARRIER_BIT;
    case M::UniformBarrierBit: return GL_UNIFORM_BARRIER_BIT;
    case M::TextureFetchBarrierBit: return GL_TEXTURE_FETCH_BARRIER_BIT;
    case M::ShaderImageAccessBarrierBit: return GL_SHADER_IMAGE_ACCESS_BARRIER_BIT;
    case M::CommandBarrierBit: return GL_COMMAND_BARRIER_BIT;
    case M::PixelBufferBarrierBit: return GL_PIXEL_BUFFER_BARRIER_BIT;
    case M::TextureUpdateBarrierBit: return GL_TEXTURE_UPDATE_BARRIER_BIT;
    case M::BufferUpdateBarrierBit: return GL_BUFFER_UPDATE_BARRIER_BIT;
    case M::FrameBufferBarrierBit: return GL_FRAMEBUFFER_BARRIER_BIT;
    case M::TransformFeedbackBarrierBit: return GL_TRANSFORM_FEEDBACK_BARRIER_BIT;
    case M::AtomicCounterBarrierBit: return GL_ATOMIC_COUNTER_BARRIER_BIT;
    case M::ShaderStorageBarrierBit: return GL_SHADER_STORAGE_BARRIER_BIT;
    }
    return 0;
}

// A barrier orders only what programs wrote through images, storage buffers and atomic
// counters; where no such program ran since the last barrier it has nothing to order, and the
// tracker says so (on llvmpipe every barrier that reaches GL is a full finish).
void TZorvaneContextOpenGLES::SetMemoryBarrierBits(TMemoryBarrierFlags ABits)
{
    if (const std::uint32_t bits = GLState().TakeShaderWrites(MemoryBarrierFlagsToValue(ABits)))
        glMemoryBarrier(bits);
}

void TZorvaneContextOpenGLES::SetMemoryBarrierBit(TMemoryBarrierFlag ABit)
{
    if (const std::uint32_t bits = GLState().TakeShaderWrites(MemoryBarrierFlagToValue(ABit)))
        glMemoryBarrier(bits);
}

void TZorvaneContextOpenGLES::FetchMemoryBarrierBit()
{
    if (const std::uint32_t bits = GLState().TakeShaderWrites(GL_TEXTURE_FETCH_BARRIER_BIT))
        glMemoryBarrier(bits);
}

void TZorvaneContextOpenGLES::BindImageForWriting(std::uint32_t AUnit, fmx::TTexture* ATexture)
{
    // Without a texture, or with one that has no GL name yet, the unit is emptied. GL still
    // demands a valid format in that call, hence the GL_RGBA8.
    if (!ATexture || ATexture->Handle() == 0) {
        glBindImageTexture(AUnit, 0, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
        return;
    }
    // GL_RGBA8 stands for a plain framework texture. An engine texture replaces it with its own
    // internal format, which has to be one GL allows for image stores; the other two values are
    // only there to satisfy the call.
    std::uint32_t components = GL_RGBA8, format = 0, type = 0;
    if (const auto* engine = dynamic_cast<const TZorvaneTexture*>(ATexture))
        engine->GetFormatAndType(components, format, type);
    // Binds level 0 for writing only, without layers, so a program can store to a single 2D image
    // through this unit.
    glBindImageTexture(AUnit, static_cast<GLuint>(ATexture->Handle()), 0, GL_FALSE, 0, GL_WRITE_ONLY, components);
}

// ---- enumerations to GL ---------------------------------------------------------------------

std::uint32_t TZorvaneContextOpenGLES::PrimitiveKindToMode(std::uint8_t AKind)
{
    // The byte comes from the batch code and may hold the framework's or the engine's kinds. An
    // unknown value draws as triangles.
    switch (static_cast<TZorvanePrimitivesKind>(AKind)) {
    case TZorvanePrimitivesKind::Points: return GL_POINTS;
    case TZorvanePrimitivesKind::Lines: return GL_LINES;
    case TZorvanePrimitivesKind::Triangles: return GL_TRIANGLES;
    case TZorvanePrimitivesKind::LineLoop: return GL_LINE_LOOP;
    case TZorvanePrimitivesKind::LineStrip: return GL_LINE_STRIP;
    case TZorvanePrimitivesKind::TriangleStrip: return GL_TRIANGLE_STRIP;
    case TZorvanePrimitivesKind::TriangleFan: return GL_TRIANGLE_FAN;
    }
    return GL_TRIANGLES;
}

std::uint32_t TZorvaneContextOpenGLES::StencilOpToValue(fmx::TStencilOp AOp)
{
    // The framework's six operations are the first six of the extended set, in the same order.
    static_assert(static_cast<int>(fmx::TStencilOp::Invert) == static_cast<int>(TStencilOpEx::Invert));
    return StencilOpExToValue(static_cast<TStencilOpEx>(AOp));
}

std::uint32_t TZorvaneContextOpenGLES::StencilOpExToValue(TStencilOpEx AOp)
{
    using S = TStencilOpEx;
    // A value outside the list falls through to GL_KEEP, which leaves the stencil buffer as it is.
    switch (AOp) {
    case S::Keep: return GL_KEEP;
    case S::Zero: return GL_ZERO;
    case S::Replace: return GL_REPLACE;
    case S::Increase: return GL_INCR;
    case S::Decrease: return GL_DECR;
    case S::Invert: return GL_INVERT;
    case S::IncreaseWrap: return GL_INCR_WRAP;
    case S::DecreaseWrap: return GL_DECR_WRAP;
    }
    return GL_KEEP;
}

std::uint32_t TZorvaneContextOpenGLES::StencilFuncToValue(fmx::TStencilFunc AFunc)
{
    using S = fmx::TStencilFunc;
    // A value outside the list becomes GL_ALWAYS, so the stencil test then rejects nothing.
    switch (AFunc) {
    case S::Never: return GL_NEVER;
    case S::Less: return GL_LESS;
    case S::Lequal: return GL_LEQUAL;
    case S::Greater: return GL_GREATER;
    case S::Gequal: return GL_GEQUAL;
    case S::Equal: return GL_EQUAL;
    case S::NotEqual: return GL_NOTEQUAL;
    case S::Always: return GL_ALWAYS;
    }
    return GL_ALWAYS;
}

// ---- clearing ------------------------------------------------------------------------------

void TZorvaneContextOpenGLES::ClearBuffers(fmx::TClearTargets ATarget, fmx::TAlphaColor AColor, double ADepth,
                                           std::uint32_t AStencil, bool& ADepthMaskSaved,
                                           unsigned char& ASavedDepthMask)
{
    // Gathers the buffers to clear into one glClear call. Without a depth-stencil buffer the depth
    // and stencil targets are dropped, and with no bits left the glClear(0) at the end clears
    // nothing.
    GLbitfield bits = 0;
    ADepthMaskSaved = false;
    if (FDepthStencil && ATarget.Contains(fmx::TClearTarget::Depth)) {
        // glClear respects the depth mask, so with depth writes off the depth buffer would keep
        // its old content. The old mask goes to the caller, which has to restore it after the
        // clear.
        ASavedDepthMask = GLState().DepthMask() ? GL_TRUE : GL_FALSE;
        // Tells the caller whether ASavedDepthMask was filled. When depth is not cleared that
        // argument stays untouched and must not be used to restore anything.
        ADepthMaskSaved = true;
        GLState().DepthMask(true);
        glClearDepth(ADepth);
        bits |= GL_DEPTH_BUFFER_BIT;
    }
    if (FDepthStencil && ATarget.Contains(fmx::TClearTarget::Stencil)) {
        glClearStencil(static_cast<GLint>(AStencil));
        bits |= GL_STENCIL_BUFFER_BIT;
    }
    if (ATarget.Contains(fmx::TClearTarget::Color)) {
        const fmx::TAlphaColorF color = fmx::TAlphaColorF::Create(AColor);
        glClearColor(color.R, color.G, color.B, color.A);
        bits |= GL_COLOR_BUFFER_BIT;
        // Colour masks limit glClear as well. Draws mask the outputs their program does not write,
        // and a clear has to reach those buffers too.
        GLState().UnmaskOutputs();
    }
    glClear(bits);
}

void TZorvaneContextOpenGLES::DoClear(fmx::TClearTargets ATarget, fmx::TAlphaColor AColor, float ADepth,
                                      std::uint32_t AStencil)
{
    if (!Valid())
        return;
    bool depthMaskSaved = false;
    unsigned char savedDepthMask = GL_TRUE;
    ClearBuffers(ATarget, AColor, ADepth, AStencil, depthMaskSaved, savedDepthMask);
    const GLenum error = glGetError();
    // The saved depth mask comes back before an error is reported: a failed clear must not
    // leave depth writes switched on.
    if (depthMaskSaved)
        GLState().DepthMask(savedDepthMask == GL_TRUE);
    if (error != GL_NO_ERROR)
        RaiseContextError(this, fmx::SContextFailed, fmx::Format(SClearFailed, static_cast<std::int64_t>(error)));
    // Restoring the mask is a GL call of its own, so it gets its own check. The first check came
    // before the restore could be judged.
    if (depthMaskSaved) {
        const GLenum maskError = glGetError();
        if (maskError != GL_NO_ERROR)
            RaiseContextError(this, fmx::SContextFailed,
                              fmx::Format(SClearFailed, static_cast<std::int64_t>(maskError)));
    }
}

void TZorvaneContextOpenGLES::DoClearEx(fmx::TClearTargets ATarget, fmx::TAlphaColor AColor, double ADepth,
                                        std::uint32_t AStencil)
{
    if (!Valid())
        return;
    bool depthMaskSaved = false;
    unsigned char savedDepthMask = GL_TRUE;
    ClearBuffers(ATarget, AColor, ADepth, AStencil, depthMaskSaved, savedDepthMask);
    // Here the mask is restored before the only glGetError, so one check covers both the clear and
    // the restore. An error is still raised after the mask is back.
    if (depthMaskSaved)
        GLState().DepthMask(savedDepthMask == GL_TRUE);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        RaiseContextError(this, SClearExFailed, "DoClearEx", static_cast<std::int64_t>(error));
}

void TZorvaneContextOpenGLES::DoClearBufferFloat(std::int32_t ABuf, const float* APtr)
{
    // glClearBufferfv is subject to the colour masks just like glClear, so the masking left by the
    // last draw is lifted first. ABuf is the index of a draw buffer, and APtr must point to four
    // floats.
    GLState().UnmaskOutputs();
    glClearBufferfv(GL_COLOR, ABuf, APtr);
}

// ---- render states -------------------------------------------------------------------------

void TZorvaneContextOpenGLES::ApplyState(fmx::TContextState AState)
{
    using S = fmx::TContextState;
    // Translates one framework state into tracker calls. The two scene states need no GL work,
    // because they only decide which matrices are used.
    TGLStateTracker& state = GLState();
    switch (AState) {
    case S::cs2DScene:
    case S::cs3DScene: return;
    case S::csZTestOn:
        // Turning the depth test on also sets its comparison. Less-or-equal lets a second pass
        // over the same geometry through, whose depth equals what the first pass wrote.
        state.Switch(TGLSwitch::DepthTest, true);
        state.DepthFunc(GL_LEQUAL);
        return;
    case S::csZTestOff: state.Switch(TGLSwitch::DepthTest, false); return;
    case S::csZWriteOn: state.DepthMask(true); return;
    case S::csZWriteOff: state.DepthMask(false); return;
    case S::csAlphaBlendOn: state.Blend(true); return;
    case S::csAlphaBlendOff: state.Blend(false); return;
    case S::csStencilOn: state.Switch(TGLSwitch::StencilTest, true); return;
    case S::csStencilOff: state.Switch(TGLSwitch::StencilTest, false); return;
    case S::csColorWriteOn: state.ColorMask(true); return;
    case S::csColorWriteOff: state.ColorMask(false); return;
    case S::csScissorOn: state.Switch(TGLSwitch::ScissorTest, true); return;
    case S::csScissorOff: state.Switch(TGLSwitch::ScissorTest, false); return;
    // Clockwise triangles count as front faces in both culling modes. For the front side the back
    // faces are culled.
    case S::csFrontFace:
        state.FrontFace(GL_CW);
        state.CullFace(GL_BACK);
        state.Switch(TGLSwitch::CullFace, true);
        return;
    // The winding stays clockwise and the culled side changes: only back faces remain. Setting the
    // winding again keeps the result independent of what ran before.
    case S::csBackFace:
        state.FrontFace(GL_CW);
        state.CullFace(GL_FRONT);
        state.Switch(TGLSwitch::CullFace, true);
        return;
    case S::csAllFace: state.Switch(TGLSwitch::CullFace, false); return;
    }
}

void TZorvaneContextOpenGLES::DoSetContextState(fmx::TContextState AState)
{
    // While SetContextStates applies a whole set, the combined hook does the GL work once.
    if (FMultipleSetContextState.load() > 0 || !ContextAvailable())
        return;
    ApplyState(AState);
}

void TZorvaneContextOpenGLES::SetContextStatesCombined(fmx::TContextStates AStates)
{
    using S = fmx::TContextState;
    if (!ContextAvailable())
        return;
    // Of each pair the "off" member wins when both are present; of the faces the front wins
    // over the back, and either over all faces.
    const auto applyFirst = [&](std::initializer_list<S> AChoices) {
        // Applies at most one state, the first of the choices that the set contains. When it
        // contains none of them, that part of the GL state stays as it was.
        for (const S state : AChoices) {
            if (AStates.Contains(state)) {
                ApplyState(state);
                return;
            }
        }
    };
    // With both csZWriteOn and csZWriteOff in the set, csZWriteOff stands first and is applied,
    // and csZWriteOn is never looked at.
    applyFirst({S::csZWriteOff, S::csZWriteOn});
    applyFirst({S::csZTestOff, S::csZTestOn});
    applyFirst({S::csAlphaBlendOff, S::csAlphaBlendOn});
    applyFirst({S::csStencilOff, S::csStencilOn});
    applyFirst({S::csColorWriteOff, S::csColorWriteOn});
    applyFirst({S::csScissorOff, S::csScissorOn});
    applyFirst({S::csFrontFace, S::csBackFace, S::csAllFace});
}

void TZorvaneContextOpenGLES::DoSetStencilOp(fmx::TStencilOp AFail, fmx::TStencilOp AZFail, fmx::TStencilOp AZPass)
{
    if (!Valid())
        return;
    // The first two operations apply when the stencil test or the depth test fails, the third when
    // both pass.
    GLState().StencilOp(StencilOpToValue(AFail), StencilOpToValue(AZFail), StencilOpToValue(AZPass));
    if (HasAnyErrors())
        RaiseContextError(this, fmx::SContextFailed, "DoSetStencilOp");
}

void TZorvaneContextOpenGLES::DoSetStencilFunc(fmx::TStencilFunc AFunc, std::uint32_t ARef, std::uint32_t AMask)
{
    if (!Valid())
        return;
    // AMask is applied to both the reference and the stored value before they are compared.
    GLState().StencilFunc(StencilFuncToValue(AFunc), static_cast<GLint>(ARef), AMask);
    if (HasAnyErrors())
        RaiseContextError(this, fmx::SContextFailed, "DoSetStencilFunc");
}

void TZorvaneContextOpenGLES::DoSetTwoSidedRendering(TStencilOpEx AFrontFaceFail, TStencilOpEx AFrontFaceZFail,
                                                     TStencilOpEx AFrontFaceZPass, TStencilOpEx ABackFaceFail,
                                                     TStencilOpEx ABackFaceZFail, TStencilOpEx ABackFaceZPass,
                                                     std::uint32_t AFrontStencilMask, std::uint32_t ABackStencilMask)
{
    // The per-face calls below leave the stencil state of the one-sided calls unknown.
    GLState().ForgetStencil();
    // This extension keeps one set of stencil settings for each face, and glActiveStencilFaceEXT
    // selects which set the next calls change. The back face is written first and the front face
    // last, which leaves the front selected for later calls.
    glEnable(GL_STENCIL_TEST_TWO_SIDE_EXT);
    glActiveStencilFaceEXT(GL_BACK);
    glStencilOp(StencilOpExToValue(ABackFaceFail), StencilOpExToValue(ABackFaceZFail),
                StencilOpExToValue(ABackFaceZPass));
    glStencilMask(ABackStencilMask);
    glActiveStencilFaceEXT(GL_FRONT);
    glStencilOp(StencilOpExToValue(AFrontFaceFail), StencilOpExToValue(AFrontFaceZFail),
                StencilOpExToValue(AFrontFaceZPass));
    glStencilMask(AFrontStencilMask);
}

void TZorvaneContextOpenGLES::DoSetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits)
{
    // Factor and units are sent only when the offset is switched on. A mode that is neither on nor
    // off changes nothing.
    if (AMode == TPolygonOffsetFill::pofOffsetFillOn) {
        GLState().Switch(TGLSwitch::PolygonOffsetFill, true);
        glPolygonOffset(AFactor, AUnits);
    } else if (AMode == TPolygonOffsetFill::pofOffsetFillOff) {
        GLState().Switch(TGLSwitch::PolygonOffsetFill, false);
    }
}

void TZorvaneContextOpenGLES::DoSetSmoothMode(const TSmoothSetting& ASetting)
{
    // The targets are remembered in the context and the three switches are all set, so a target
    // missing from the new setting is turned off even if an earlier one had it on.
    FSmoothTargets = ASetting.Targets;
    TGLStateTracker& state = GLState();
    state.Switch(TGLSwitch::PointSmooth, ASetting.Targets.Contains(TSmoothTarget::stPoints));
    state.Switch(TGLSwitch::LineSmooth, ASetting.Targets.Contains(TSmoothTarget::stLines));
    state.Switch(TGLSwitch::PolygonSmooth, ASetting.Targets.Contains(TSmoothTarget::stPolygons));
}

void TZorvaneContextOpenGLES::DoSetPointSprites(bool AEnabled)
{
    // Switching off touches only the sprite mode; the program point size switch and the size
    // limits stay as they were last set.
    if (!AEnabled) {
        GLState().Switch(TGLSwitch::PointSprite, false);
        return;
    }
    // With this switch on, the vertex program decides the size of a point through gl_PointSize,
    // instead of one size for the whole draw.
    GLState().Switch(TGLSwitch::ProgramPointSize, true);
    glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE);
    glPointParameterf(GL_POINT_SIZE_MIN, FPointSizeMin);
    glPointParameterf(GL_POINT_SIZE_MAX, FPointSizeMax);
    glPointParameterf(GL_POINT_FADE_THRESHOLD_SIZE, FPointThreshold);
    glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, FPointOrigin);
    GLState().Switch(TGLSwitch::PointSprite, true);
}

void TZorvaneContextOpenGLES::DoSetPointSpriteTextureMode()
{
    // Acts on the 2D texture bound to the active unit, so that texture must be bound first. Its
    // filter and wrap values are overwritten and not restored here.
    glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// ---- blending ------------------------------------------------------------------------------

void TZorvaneContextOpenGLES::SetGlobalBlending(const TBlendSetting& AValue)
{
    // Comes first because it clears the whole table and switches blending off everywhere. Called
    // after the assignment to slot 0, it would wipe the new setting.
    DisableBlendingBuffers();
    GLState().Blend(AValue.Enabled);
    // Slot 0 stands for the global setting. It is recorded even without a context, where the
    // method then returns before sending the blend functions.
    FBlendingBuffers[0] = AValue;
    if (!ContextAvailable())
        return;
    GLState().BlendFunctions(AValue);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        // What GL took of the calls is unknown now.
        GLState().ForgetBlending();
        fmx::Log::d(SSetGlobalBlendingFailed, static_cast<std::int64_t>(Equation(AValue.Func)),
                    static_cast<std::int64_t>(Equation(AValue.AlphaFunc)),
                    static_cast<std::int64_t>(Factor(AValue.ColorSource)),
                    static_cast<std::int64_t>(Factor(AValue.ColorDest)),
                    static_cast<std::int64_t>(Factor(AValue.AlphaSource)),
                    static_cast<std::int64_t>(Factor(AValue.AlphaDest)), static_cast<std::int64_t>(error));
    }
}

void TZorvaneContextOpenGLES::SetBlendingByIndex(std::uint32_t AIndex, const TBlendSetting& AValue)
{
    // Indexes past the table are ignored; past the GL's draw buffers only recorded, disabled.
    if (AIndex >= FBlendingBuffers.size())
        return;
    // With 8 draw buffers, index 8 lands here and index 7 goes on. The record is forced to
    // disabled, so the table never shows blending as active on a buffer the driver does not have.
    if (MaxDrawBufferCount <= 0 || AIndex >= static_cast<std::uint32_t>(MaxDrawBufferCount)) {
        FBlendingBuffers[AIndex] = TBlendSetting::Create(false);
        return;
    }
    FBlendingBuffers[AIndex] = AValue;
    GLState().Blend(AIndex, AValue.Enabled);
    // The functions of a disabled buffer do not matter to GL, so they are sent only along with an
    // enabled setting.
    if (AValue.Enabled && ContextAvailable())
        GLState().BlendFunctions(AIndex, AValue);
}

void TZorvaneContextOpenGLES::DisableBlendingBuffers()
{
    // Clears the slots the loop may not reach. The loop then goes through SetBlendingByIndex,
    // which also turns the buffer off in GL and skips an index beyond the table.
    FBlendingBuffers = ZeroBlendSettings();
    for (std::int32_t i = 0; i < MaxDrawBufferCount; ++i)
        SetBlendingByIndex(static_cast<std::uint32_t>(i), TBlendSetting::Create(false));
    GLState().Blend(false);
}

void TZorvaneContextOpenGLES::EnableBlendingBuffers()
{
    FBlendingBuffers = ZeroBlendSettings();
    const TBlendSetting setting = TBlendSetting::Create(true);
    // Bounded by both the driver's count and the table: a driver offering more buffers than there
    // are slots fills just the slots.
    const std::int32_t count =
        std::min<std::int32_t>(MaxDrawBufferCount, static_cast<std::int32_t>(FBlendingBuffers.size()));
    for (std::int32_t i = 0; i < count; ++i)
        FBlendingBuffers[static_cast<std::size_t>(i)] = setting;
    GLState().Blend(true);
    // The calls without an index set all draw buffers at once, which is why the loop above only
    // fills in the records.
    GLState().BlendFunctions(setting);
}

// ---- drawing -------------------------------------------------------------------------------

void TZorvaneContextOpenGLES::DoDrawPrimitivesBatch(fmx::TPrimitivesKind AKind, const void* AVertices,
                                                    const void* AIndices,
                                                    const fmx::TVertexDeclaration& AVertexDeclaration,
                                                    std::int32_t AVertexSize, std::int32_t AVertexCount,
                                                    std::int32_t AIndexSize, std::int32_t AIndexCount)
{
    // The command object holds no data of its own, so one made on the stack for each batch is
    // enough. RunDrawBatch decides which of its methods run and in what order.
    TGLDrawCommands commands;
    RunDrawBatch(commands, AKind, AVertices, AIndices, AVertexDeclaration, AVertexSize, AVertexCount, AIndexSize,
                 AIndexCount);
}

// ---- shader variables ----------------------------------------------------------------------

namespace {

// The current program's variable of that name, or none (no context, no program, unknown name).
const fmx::TContextShaderVariable* FindVariable(const std::string& AName)
{
    if (!TZorvaneContext::IsContextAvailable() || !CurrentProgram)
        return nullptr;
    return CurrentProgram->FindVariable(AName);
}

template <typename TBody>
void SetVariable(const fmx::TContextShaderVariable& AVariable, TBody&& ABody)
{
    // Runs the body for one variable and then checks for GL errors. A failure raises an error
    // naming the variable; at design time an fmx::Exception is swallowed so that the editor keeps
    // running, and otherwise it goes on to the caller.
    try {
        // Uniforms go to the current program, which a deferred default switch changes.
        ShaderProgramClass->ActivatePendingDefault();
        ABody(AVariable);
        if (TZorvaneContext::HasAnyErrors())
            RaiseContextError(nullptr, fmx::SShaderVariableNotFound, AVariable.Name);
    } catch (const fmx::Exception&) {
        if (DesignTimeMode)
            return;
        throw;
    }
}

template <typename TBody>
void SetVariable(const std::string& AName, TBody&& ABody)
{
    // An unknown name is skipped without an error, so callers may set variables that the current
    // program does not use or that linking removed.
    if (const fmx::TContextShaderVariable* variable = FindVariable(AName))
        SetVariable(*variable, std::forward<TBody>(ABody));
}

void SetVectors(const fmx::TContextShaderVariable& AVariable, std::span<const fmx::TVector3D> AData)
{
    // An empty array sets nothing (there is no first vector to read).
    if (AData.empty())
        return;
    const fmx::TVector3D& first = AData.front();
    // Scalars and short vectors read only the parts they need of the first element. Every other
    // kind is sent as an array of vec4, which is how the rows of a matrix arrive as well.
    switch (AVariable.Kind) {
    case fmx::TContextShaderVariableKind::Float: glUniform1f(AVariable.Index, first.X); return;
    case fmx::TContextShaderVariableKind::Float2: glUniform2f(AVariable.Index, first.X, first.Y); return;
    case fmx::TContextShaderVariableKind::Float3: glUniform3f(AVariable.Index, first.X, first.Y, first.Z); return;
    default: {
        // Never sends more than the caller gave or the variable holds: six vectors for a variable
        // of size 4 send four, and two vectors send two. A negative size counts as 0. The cast
        // below relies on a vector being four floats in a row.
        const auto count = std::min<std::size_t>(AData.size(), static_cast<std::size_t>(std::max(AVariable.Size, 0)));
        DriverReads(AData.data(), count * sizeof(fmx::TVector3D));
        const TDriverCall call;
        glUniform4fv(AVariable.Index, static_cast<GLsizei>(count), reinterpret_cast<const GLfloat*>(AData.data()));
        return;
    }
    }
}

// The sampler's uniform holds its unit since the program was linked; binding puts the texture
// on that unit. No texture binds texture 0 on every target of the unit: the sampler reads the
// same neutral value whatever its type, never a texture another program left there.
void BindTexture(const fmx::TContextShaderVariable& AVariable, fmx::TTexture* ATexture)
{
    // A negative index means the program has no such uniform. Leaving early also avoids changing
    // the bindings of a unit that belongs to another sampler.
    if (AVariable.Index < 0)
        return;
    const std::int32_t unit = AVariable.TextureUnit;
    try {
        GLState().ActiveTexture(TextureUnitOf(unit));
        if (!ATexture) {
            for (GLenum target : {GL_TEXTURE_2D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_3D, GL_TEXTURE_2D_ARRAY})
                GLState().BindTexture(target, 0);
            return;
        }
        TZorvaneTextureKind kind = TZorvaneTextureKind::Texture2D;
        auto* engine = dynamic_cast<TZorvaneTexture*>(ATexture);
        if (engine) {
            // The texture remembers the unit it was last bound to, and SetupOf uses that unit when
            // the texture is updated later.
            engine->SetTextureUnit(unit);
            kind = engine->Kind();
        }
        // The target has to agree with the sampler type in the shader, so it follows the kind of
        // the engine texture. A framework texture is always 2D.
        GLenum target = GL_TEXTURE_2D;
        if (kind == TZorvaneTextureKind::CubeMap)
            target = GL_TEXTURE_CUBE_MAP;
        else if (IsVolumeKind(kind))
            target = GL_TEXTURE_3D;
        GLState().BindTexture(target, static_cast<GLuint>(ATexture->Handle()));
        // Layered: a 3D image bound as one layer receives no stores on the software rasteriser.
        if (engine && kind == TZorvaneTextureKind::ImageTexture3D && !engine->ImageAccessable())
            GLState().BindImage(0, static_cast<GLuint>(ATexture->Handle()), engine->CurrentMipMapLevel(), true,
                                GL_WRITE_ONLY, GL_RGBA8);
    } catch (const std::exception& error) {
        RaiseContextError(nullptr, STextureInitFailed, std::string(error.what()));
    }
}

} // namespace

void TZorvaneContextOpenGLES::DoSetShaderVariable(const std::string& AName, std::span<const fmx::TVector3D> AData)
{
    SetVariable(AName, [&](const fmx::TContextShaderVariable& AVariable) { SetVectors(AVariable, AData); });
}

void TZorvaneContextOpenGLES::DoSetShaderVariable(const std::string& AName, fmx::TTexture* ATexture)
{
    SetVariable(AName, [&](const fmx::TContextShaderVariable& AVariable) { BindTexture(AVariable, ATexture); });
}

void TZorvaneContextOpenGLES::DoSetShaderVariableOf(const fmx::TContextShaderVariable& AVariable,
                                                    std::span<const fmx::TVector3D> AData)
{
    // The variable came from the current program, so there is a context.
    if (CurrentProgram)
        SetVariable(AVariable, [&](const fmx::TContextShaderVariable& AFound) { SetVectors(AFound, AData); });
}

void TZorvaneContextOpenGLES::DoSetShaderTextureOf(const fmx::TContextShaderVariable& AVariable,
                                                   fmx::TTexture* ATexture)
{
    if (CurrentProgram)
        SetVariable(AVariable, [&](const fmx::TContextShaderVariable& AFound) { BindTexture(AFound, ATexture); });
}

void TZorvaneContextOpenGLES::DoSetShaderMatrixOf(const fmx::TContextShaderVariable& AVariable,
                                                  const fmx::TMatrix3D& AMatrix)
{
    // One matrix is given: a matrix array (Size above 1) takes it into its first element and
    // nothing is read past it.
    if (CurrentProgram)
        SetVariable(AVariable, [&](const fmx::TContextShaderVariable& AFound) {
            DriverReads(&AMatrix, sizeof AMatrix);
            const TDriverCall call;
            // GL_FALSE sends the 16 floats in memory order, and GL fills its matrix column by
            // column. A matrix stored by rows therefore appears transposed in the shader, which
            // suits row vectors here and matrix times column vector there.
            glUniformMatrix4fv(AFound.Index, 1, GL_FALSE, reinterpret_cast<const GLfloat*>(&AMatrix));
        });
}

void TZorvaneContextOpenGLES::DoSetShaderVariableMat4(const std::string& AName, const fmx::TMatrix3D& AMatrix)
{
    // Finds the variable by name and leaves the upload to DoSetShaderMatrixOf; a name the current
    // program does not know is ignored.
    if (const fmx::TContextShaderVariable* variable = FindVariable(AName))
        DoSetShaderMatrixOf(*variable, AMatrix);
}

void TZorvaneContextOpenGLES::DoSetShaderVariableInt(const std::string& AName, std::span<const std::int32_t> AValues)
{
    SetVariable(AName, [&](const fmx::TContextShaderVariable& AVariable) {
        // A single integer takes the first value and ignores the rest. An array sends as many
        // values as were given, and a variable of any other kind is left alone.
        if (AVariable.Kind == ShaderVariableKindInt && !AValues.empty())
            glUniform1i(AVariable.Index, AValues.front());
        else if (AVariable.Kind == ShaderVariableKindIntArray) {
            DriverReads(AValues.data(), AValues.size_bytes());
            const TDriverCall call;
            glUniform1iv(AVariable.Index, static_cast<GLsizei>(AValues.size()), AValues.data());
        }
    });
}

// ---- read-back -----------------------------------------------------------------------------

void TZorvaneContextOpenGLES::DoCopyToBitmap(fmx::TBitmap* ADest, const fmx::TRect& ARect)
{
    if (!Valid())
        return;
    // Bitmaps here live on the CPU: the frame is read back into the mapped pixels.
    TZorvaneContext::DoCopyToBitmap(ADest, ARect);
}

void TZorvaneContextOpenGLES::DoCopyToBits(void* ABits, std::int32_t APitch, const fmx::TRect& ARect)
{
    if (!Valid() || !FDefaultFrameBuf)
        return;
    // Each fmx::Exception raised in this block ends in the log below instead of reaching the
    // caller. The size and pitch tests come before any pixel is read, so when one of them fails
    // the destination has not been written.
    try {
        // The frame is copied one to one, without scaling. Context, frame buffer and rectangle
        // must therefore agree in size; the rectangle's position is not used.
        const fmx::TSize size = FDefaultFrameBuf->Size();
        if (size.Width != FWidth || size.Height != FHeight)
            throw fmx::EAbort(fmx::Format(SFramebufferNotContextSize, size.Width, FWidth, size.Height, FHeight));
        if (size.Width != ARect.Width() || size.Height != ARect.Height())
            throw fmx::EAbort(
                fmx::Format(SFramebufferNotDestSize, size.Width, ARect.Width(), size.Height, ARect.Height()));
        const std::int32_t rowSize = size.Width * 4;
        // The destination rows must hold a whole frame row each.
        if (!ABits)
            throw fmx::EAbort("no destination memory for the frame");
        if (APitch < rowSize)
            throw fmx::EAbort(fmx::Format("destination pitch %d is too small for %d bytes a row", APitch, rowSize));
        // Bound so that glReadPixels reads from this frame buffer. The guard below unbinds it on
        // every way out, the early return and the errors included.
        FDefaultFrameBuf->Bind(this);
        const fmx::TFinally unbind([this] { FDefaultFrameBuf->Unbind(this); });
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        const GLenum format = static_cast<GLenum>(TPixelFormatExHelper::ToValue(TPixelFormatEx::BGRA));
        // GL takes the pack row length in whole pixels, so the direct path needs a pitch divisible
        // by 4. A pitch of 7682 for 1920 pixels goes through the buffer instead.
        if (DirectReadBack() && APitch % 4 == 0) {
            // The driver writes the rows top-down straight into the destination: no buffer,
            // no copy.
            glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
            // For a pitch of 7680 this gives 1920 pixels. Padded rows work as well: a pitch of
            // 8192 gives 2048, and the driver skips the unused end of each row.
            glPixelStorei(GL_PACK_ROW_LENGTH, APitch / 4);
            DriverWritesRows(ABits, static_cast<std::size_t>(std::max(size.Height, 0)),
                             static_cast<std::size_t>(rowSize), static_cast<std::size_t>(APitch));
            {
                const TDriverCall call;
                glReadPixels(0, 0, size.Width, size.Height, format, GL_UNSIGNED_BYTE, ABits);
            }
            // Pack state outlives the call, so both values go back to GL's defaults before errors
            // are checked. Left set, they would flip and widen the next read-back.
            glPixelStorei(GL_PACK_ROW_LENGTH, 0);
            glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
            if (HasAnyErrors())
                RaiseContextError(this, fmx::SContextFailed, "DoCopyToBits");
            return;
        }
        const std::int32_t bytes = size.Height * rowSize;
        TReadBack& readBack = ReadBack();
        // Only a change in the number of bytes causes a new allocation. The old buffer is dropped
        // first, so the two never exist side by side, and Size is set only after the allocation
        // succeeded.
        if (!readBack.Buffer || readBack.Size != bytes) {
            readBack.Buffer.reset();
            readBack.Buffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(bytes));
            readBack.Size = bytes;
            ++readBack.Allocations;
        }
        glReadPixels(0, 0, size.Width, size.Height, format, GL_UNSIGNED_BYTE, readBack.Buffer.get());
        // GL rows run bottom-up; the bitmap's run top-down.
        auto* destination = static_cast<std::uint8_t*>(ABits);
        const std::int32_t rows = ARect.Height();
        // Of 1080 rows, row 0 from GL is the bottom of the picture and lands in destination row
        // 1079, while row 1079 lands in row 0. The destination advances by its own pitch and the
        // source by the tight row size.
        for (std::int32_t row = 0; row < rows; ++row)
            std::memcpy(destination + static_cast<std::ptrdiff_t>(APitch) * (rows - 1 - row),
                        readBack.Buffer.get() + static_cast<std::ptrdiff_t>(row) * rowSize,
                        static_cast<std::size_t>(ARect.Width()) * 4);
        if (HasAnyErrors())
            RaiseContextError(this, fmx::SContextFailed, "DoCopyToBits");
    } catch (const fmx::Exception& error) {
        fmx::Log::d(SCopyToBitsFailed, error.Message());
    }
}

// ---- the class -----------------------------------------------------------------------------

bool TZorvaneContextOpenGLESClass::Valid() const
{
    return TZorvaneContext::IsContextAvailable();
}

fmx::TContext3D* TZorvaneContextOpenGLESClass::NewInstance() const
{
    return new TZorvaneContextOpenGLES();
}

std::int32_t TZorvaneContextOpenGLESClass::GetTextureByTextureIndex(std::int32_t ATextureIndex) const
{
    // Only 1 to 31 are turned into units. Index 0 and everything outside the range share
    // GL_TEXTURE0, so the result is always a valid unit name and TextureUnitOf stays between 0 and
    // 31.
    if (ATextureIndex >= 1 && ATextureIndex <= 31)
        return GL_TEXTURE0 + ATextureIndex;
    return GL_TEXTURE0;
}

TBlendSetting TZorvaneContextOpenGLESClass::GetDefaultBlending() const
{
    // Created on the first call and returned as a copy afterwards, so a caller may change its
    // result without affecting the default.
    static const TBlendSetting defaultBlending = TBlendSetting::CreateForFMX();
    return defaultBlending;
}

std::string TZorvaneContextOpenGLESClass::PlatformGetVendorName() const
{
    return GLString(GL_VENDOR);
}
std::string TZorvaneContextOpenGLESClass::PlatformGetRendererName() const
{
    return GLString(GL_RENDERER);
}
std::string TZorvaneContextOpenGLESClass::PlatformGetVersion() const
{
    return GLString(GL_VERSION);
}
std::string TZorvaneContextOpenGLESClass::PlatformGetExtensionString() const
{
    return GLString(GL_EXTENSIONS);
}

bool TZorvaneContextOpenGLESClass::PlatformHasAnyErrors() const
{
    return GLFetchErrors() != 0;
}

bool TZorvaneContextOpenGLESClass::PlatformHasAnyErrors(std::intptr_t& AError) const
{
    AError = static_cast<std::intptr_t>(GLFetchErrors());
    return AError != 0;
}

// The limits as read when the GL context was made.
std::int32_t TZorvaneContextOpenGLESClass::PlatformMaxTextureSize() const
{
    // Reports 0 while no context exists, as do the 3D size and the unit count below. A caller that
    // divides by the limit or sizes something with it has to expect that.
    return Valid() ? GLCapabilities().MaxTextureSize : 0;
}

std::int32_t TZorvaneContextOpenGLESClass::PlatformMaxTexture3DSize() const
{
    return Valid() ? GLCapabilities().MaxTexture3DSize : 0;
}

std::int32_t TZorvaneContextOpenGLESClass::PlatformTextureUnitCount() const
{
    return Valid() ? GLCapabilities().TextureUnitCount : 0;
}

std::int32_t TZorvaneContextOpenGLESClass::PlatformMaxTextureImageUnits() const
{
    return GLCapabilities().MaxTextureImageUnits;
}
std::int32_t TZorvaneContextOpenGLESClass::PlatformMaxVertexShaderUniformBlocks() const
{
    return GLCapabilities().MaxVertexUniformBlocks;
}
std::int32_t TZorvaneContextOpenGLESClass::PlatformMaxFragmentShaderUniformBlocks() const
{
    return GLCapabilities().MaxFragmentUniformBlocks;
}
std::int32_t TZorvaneContextOpenGLESClass::PlatformMaxUniformBlockSize() const
{
    return GLCapabilities().MaxUniformBlockSize;
}
std::int32_t TZorvaneContextOpenGLESClass::PlatformMaxDrawBuffers() const
{
    return GLCapabilities().MaxDrawBuffers;
}

std::int32_t TZorvaneContextOpenGLESClass::PlatformDirectStateAccess() const
{
    // Without a context the answer is that direct state access is missing, whatever the driver
    // could offer later.
    if (!TZorvaneContext::IsContextAvailable())
        return DirectStateAccessNone;
    return GLCapabilities().DirectStateAccess;
}

void TZorvaneContextOpenGLESClass::PlatformSetTextureFiltering(fmx::TTexture* ATexture, fmx::TTextureStyles AStyles,
                                                               std::uint32_t ATextureKind,
                                                               std::uint32_t AInternalFormat) const
{
    const GLenum target = ATextureKind;
    // Integer textures cannot be filtered in GL: with a linear filter they count as incomplete and
    // cannot be sampled properly. The filters the texture asks for are therefore ignored here.
    if (TPixelFormatExHelper::IsIntegerTexture(static_cast<std::intptr_t>(AInternalFormat))) {
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    } else {
        const bool mipMaps = AStyles.Contains(fmx::TTextureStyle::MipMaps);
        const bool magLinear = ATexture->MagFilter() == fmx::TTextureFilter::Linear;
        const bool minLinear = ATexture->MinFilter() == fmx::TTextureFilter::Linear;
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
        GLint minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
        // With mip maps, linear blends between levels too, and nearest picks one level and one
        // texel. Without them the plain filter is needed, because a mip map filter on a texture
        // with a single level would make it incomplete.
        if (mipMaps)
            minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, minFilter);
    }
    // Levels 0 to 16 cover a full chain from an edge of 65536 pixels down to 1. A smaller texture
    // simply ends earlier.
    if (AStyles.Contains(fmx::TTextureStyle::MipMaps)) {
        glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 16);
    }
}

void TZorvaneContextOpenGLESClass::PlatformUnsetPixelState() const
{
    PopPixelStoreState();
}

// ---- textures ------------------------------------------------------------------------------

std::string TZorvaneContextOpenGLESClass::DiagnosticLogFileName()
{
    // An empty folder gives an empty file name, which WriteDiagnosticLog takes as the sign to
    // write nothing but a log line.
    const std::string folder = platform::UserStateFolder();
    if (folder.empty())
        return {};
    // No separator is put in between, so the folder text has to bring its own at the end.
    return folder + std::string(SDiagnosticLogFile);
}

void TZorvaneContextOpenGLESClass::WriteDiagnosticLog(const std::string& AErrorMessage) const
{
    try {
        const std::string fileName = DiagnosticLogFileName();
        if (fileName.empty()) {
            fmx::Log::d("TZorvaneContextOpenGLES: no folder for the diagnostic log; not written");
            return;
        }
        // The argument order follows the placeholders of SDiagnosticLog. The driver texts and
        // limits are fetched here, on failure only, so a successful texture creation costs nothing
        // extra.
        const std::string text = fmx::Format(
            SDiagnosticLog, AErrorMessage, PlatformGetVendorName(), PlatformGetRendererName(), PlatformGetVersion(),
            PlatformGetExtensionString(), PlatformMaxTextureSize(), PlatformMaxTexture3DSize(),
            PlatformTextureUnitCount(), PlatformMaxTextureImageUnits(), PlatformMaxVertexShaderUniformBlocks(),
            PlatformMaxFragmentShaderUniformBlocks(), PlatformMaxUniformBlockSize(), PlatformMaxDrawBuffers());
        platform::WritePrivateFile(fileName, text);
    } catch (const std::exception& error) {
        // The texture's own error is what the caller must see.
        fmx::Log::d("TZorvaneContextOpenGLES: writing the diagnostic log failed: %s", error.what());
    }
}

void TZorvaneContextOpenGLESClass::DoInitializeTexture(fmx::TTexture* ATexture) const
{
    // Wraps the real work only to record a failure. The log is written before the exception is
    // thrown on unchanged, and WriteDiagnosticLog keeps its own standard exceptions to itself.
    try {
        InitializeTexture(ATexture);
    } catch (const fmx::Exception& error) {
        WriteDiagnosticLog(error.Message());
        throw;
    }
}

void TZorvaneContextOpenGLESClass::InitializeTexture(fmx::TTexture* ATexture) const
{
    if (!Valid())
        throw fmx::Exception(SInvalidContext);
    // A texture without a pixel format has no storage to describe, so it is left without a handle
    // and without an error.
    if (!TZorvaneContext::IsContextAvailable() || !ATexture || ATexture->PixelFormat() == fmx::TPixelFormat::None)
        return;
    // An error left by an earlier, unrelated call would otherwise make the texture silently
    // not exist; it is reported here and the texture is made.
    if (const GLenum stale = glGetError(); stale != GL_NO_ERROR)
        fmx::Log::d("TZorvaneContextOpenGLES.DoInitializeTexture: earlier GL error %d ignored",
                    static_cast<std::int64_t>(stale));

    const TTextureSetup setup = SetupOf(ATexture);
    TGLStateTracker& state = GLState();
    // What the texture's unit held comes back after (not what the unit active before held).
    state.ActiveTexture(TextureUnitOf(setup.Unit));
    const GLuint previous = state.BoundTexture(setup.Target);
    // A name made here for a texture that does not come into being is given back.
    TGLTexture made;
    GLuint name = static_cast<GLuint>(ATexture->Handle());
    // A texture that already has a name is given new storage under the same name. In that case the
    // guard stays empty, so a failure further on does not delete a name the texture still holds.
    if (name == 0) {
        made = TGLTexture::Create();
        name = made.Name();
    }
    // Declared after the guard of the new name and so destroyed before it: on failure the previous
    // texture is bound again first, and only then is the new name deleted.
    const fmx::TOnFailure rebind([&] { state.BindTexture(setup.Target, previous); });
    state.BindTexture(setup.Target, name);
    ApplyWraps(setup);
    if (TZorvaneTexture* texture = setup.Engine) {
        const fmx::TAlphaColorF border = texture->BorderColor();
        const GLfloat color[4] = {border.R, border.G, border.B, border.A};
        // The border colour matters only where a wrap mode reads outside the image. Framework
        // textures have none and keep GL's default.
        glTexParameterfv(setup.Target, GL_TEXTURE_BORDER_COLOR, color);
    }
    TZorvaneContext::DoSetTextureFiltering(ATexture, setup.Styles, setup.Target, setup.InternalFormat);
    if (setup.Kind == TZorvaneTextureKind::CubeMap)
        SetCubeMapLevels(name);

    const std::int32_t width = ATexture->Width();
    const std::int32_t height = ATexture->Height();
    // Immutable storage holds every level from the start: there is nothing to generate.
    bool allLevels = false;
    {
        // Lives only for this block, so the pixel-store state is restored even when the error
        // check at its end raises. The pitch is 0 because the storage is made without data.
        const TScopedPixelState pixelState(width, height, setup.Depth, setup.BytesPerPixel, 0);
        switch (setup.Kind) {
        case TZorvaneTextureKind::CubeMap:
            // An RGBA8 chain gets immutable storage, which its box-filter mip chain reads
            // through views (Zorvane.Context.MipChain.OpenGL).
            if (made && setup.InternalFormat == GL_RGBA8 && width == height && width > 0) {
                // Width 256 has bit width 9 and gives nine levels, from 256 down to 1. Width 1024
                // would give eleven and is cut to ten, which agrees with the highest level 9 set
                // by SetCubeMapLevels.
                const GLsizei levels =
                    setup.Styles.Contains(fmx::TTextureStyle::MipMaps)
                        ? std::min(static_cast<GLsizei>(std::bit_width(static_cast<unsigned>(width))), 10)
                        : 1;
                // Immutable storage can be given to a name only once, which is why this branch
                // requires a name made in this very call.
                glTexStorage2D(GL_TEXTURE_CUBE_MAP, levels, GL_RGBA8, width, height);
                allLevels = true;
                break;
            }
            for (GLenum face = 0; face < 6; ++face)
                glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, static_cast<GLint>(setup.InternalFormat), width,
                             height, 0, setup.Format, setup.DataType, nullptr);
            break;
        case TZorvaneTextureKind::Texture3D:
        case TZorvaneTextureKind::ImageTexture3D:
        case TZorvaneTextureKind::Array2D: {
            // Part of the fixed-function texture environment: the texel replaces the vertex
            // colour. It belongs to the active unit and not to the texture, so it stays set after
            // this method.
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
            const std::int32_t levels = setup.Engine ? setup.Engine->MipMapLevels() : 1;
            if (setup.Kind == TZorvaneTextureKind::ImageTexture3D && levels > 1) {
                glTexParameteri(setup.Target, GL_TEXTURE_BASE_LEVEL, 0);
                glTexParameteri(setup.Target, GL_TEXTURE_MAX_LEVEL, levels);
                for (std::int32_t level = 0; level < levels; ++level)
                    glTexImage3D(setup.Target, level, static_cast<GLint>(setup.InternalFormat), width, height,
                                 setup.Depth, 0, setup.Format, setup.DataType, nullptr);
            } else {
                glTexImage3D(setup.Target, 0, static_cast<GLint>(setup.InternalFormat), width, height, setup.Depth, 0,
                             setup.Format, setup.DataType, nullptr);
            }
            break;
        }
        case TZorvaneTextureKind::Texture2D:
            glTexImage2D(setup.Target, 0, static_cast<GLint>(setup.InternalFormat), width, height, 0, setup.Format,
                         setup.DataType, nullptr);
            break;
        }
        // Checked before the mip maps are generated, so a failed allocation is reported with the
        // formats involved and not as a later, less clear error.
        const GLenum error = glGetError();
        if (error != GL_NO_ERROR)
            RaiseContextError(nullptr, fmx::SCannotCreateTexture, TextureErrorText(setup, ClassName(), error));
    }

    // SetupOf has already removed the style from render targets other than cube maps, so no chain
    // is generated for them.
    if (setup.Styles.Contains(fmx::TTextureStyle::MipMaps) && !allLevels)
        glGenerateMipmap(setup.Target);
    state.BindTexture(setup.Target, previous);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        RaiseContextError(nullptr, fmx::SCannotCreateTexture,
                          fmx::Format(SClassErrorCode, ClassName(), static_cast<std::int64_t>(error)));
    (void)made.Release();
    // Up to this point the guard owned a newly made name. It has let go on the line above, and
    // from here the texture's handle is the only record of it, until DoFinalizeTexture deletes it.
    SetTextureHandle(ATexture, name);
}

void TZorvaneContextOpenGLESClass::DoUpdateTexture(fmx::TTexture* ATexture, const void* ABits,
                                                   std::int32_t APitch) const
{
    if (!TZorvaneContext::IsContextAvailable() || !ATexture)
        return;
    const TTextureSetup setup = SetupOf(ATexture);
    TGLStateTracker& state = GLState();
    // Works on the texture's own unit, so the binding saved next is the one this method disturbs.
    // That unit stays active afterwards.
    state.ActiveTexture(TextureUnitOf(setup.Unit));
    const GLuint previous = state.BoundTexture(setup.Target);
    const GLuint name = static_cast<GLuint>(ATexture->Handle());
    state.BindTexture(setup.Target, name);
    // Wrap and filter settings are sent again on every update, so a change made to the texture
    // since its creation takes effect here.
    ApplyWraps(setup);
    TZorvaneContext::DoSetTextureFiltering(ATexture, setup.Styles, setup.Target, setup.InternalFormat);
    if (setup.Kind == TZorvaneTextureKind::CubeMap)
        SetCubeMapLevels(name);

    const std::int32_t width = ATexture->Width();
    const std::int32_t height = ATexture->Height();
    // The content of a render target comes from drawing, and an upload would overwrite it, so only
    // the sampling settings are refreshed.
    if (!setup.Styles.Contains(fmx::TTextureStyle::RenderTarget)) {
        // Must outlive the upload calls below: it may own the zeros that stand in for a source
        // that is too short.
        const TUploadSource source =
            UploadSourceOf(setup, width, height, ABits, APitch, std::string(ClassName()) + ".DoUpdateTexture");
        // The rows are as wide as the client pixels the driver reads.
        const TScopedPixelState pixelState(width, height, setup.Depth, setup.ClientBytes, source.Pitch);
        switch (setup.Kind) {
        case TZorvaneTextureKind::Texture3D:
        case TZorvaneTextureKind::Array2D:
            glTexImage3D(setup.Target, 0, static_cast<GLint>(setup.InternalFormat), width, height, setup.Depth, 0,
                         setup.Format, setup.DataType, nullptr);
            break;
        case TZorvaneTextureKind::CubeMap: {
            const void* pixels = source.Pixels.Data();
            const TDriverCall call;
            // All six faces are filled from the same pixels, so one face's worth of data, width x
            // height, is what UploadSourceOf has to provide.
            for (GLenum face = 0; face < 6; ++face)
                glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, 0, 0, width, height, setup.Format,
                                setup.DataType, pixels);
            break;
        }
        // An image volume is written by shader programs, so nothing is uploaded for it here.
        case TZorvaneTextureKind::ImageTexture3D: break;
        case TZorvaneTextureKind::Texture2D: {
            const void* pixels = source.Pixels.Data();
            const TDriverCall call;
            glTexSubImage2D(setup.Target, 0, 0, 0, width, height, setup.Format, setup.DataType, pixels);
            break;
        }
        }
        // Raised while the pixel state object is still alive, whose destructor then puts the
        // pixel-store settings back.
        const GLenum error = glGetError();
        if (error != GL_NO_ERROR)
            RaiseContextError(nullptr, fmx::SCannotUploadTexture, TextureErrorText(setup, ClassName(), error));
    }
    // Level 0 has just changed, and the smaller levels would otherwise still show the old picture.
    // Among render targets only cube maps can get here with the style set.
    if (setup.Styles.Contains(fmx::TTextureStyle::MipMaps))
        glGenerateMipmap(setup.Target);
    state.BindTexture(setup.Target, previous);
    if (TZorvaneContext::HasAnyErrors())
        RaiseContextError(nullptr, fmx::SCannotUploadTexture, std::string(ClassName()));
}

void TZorvaneContextOpenGLESClass::DoFinalizeTexture(fmx::TTexture* ATexture) const
{
    if (!ATexture)
        return;
    // The handle is cleared on every way out, also when the deletion raises or no context is left.
    // A later finalize then finds handle 0 and does not delete the same name twice.
    const fmx::TFinally forget([ATexture] { SetTextureHandle(ATexture, 0); });
    if (TZorvaneContext::IsContextAvailable() && ATexture->Handle() != 0) {
        const GLuint name = static_cast<GLuint>(ATexture->Handle());
        // Both records are cleared before GL frees the name. The driver may hand the same number
        // to the next texture, and a tracker still believing it bound would skip a bind that is
        // needed.
        ForgetCubeMipChain(name);
        GLState().Deleted(TGLObjectKind::Texture, name);
        glDeleteTextures(1, &name);
        if (TZorvaneContext::HasAnyErrors())
            RaiseContextError(nullptr, fmx::SContextFailed, "DoFinalizeTexture");
    }
}

// ---- shaders -------------------------------------------------------------------------------

void TZorvaneContextOpenGLESClass::DoInitializeShader(fmx::TContextShader* AShader) const
{
    if (!Valid())
        throw fmx::Exception(SInvalidContext);
    if (!TZorvaneContext::IsContextAvailable() || !AShader)
        return;
    // The kind is read as the engine's extended enumeration, which adds geometry and tessellation
    // stages. A value outside it compiles as a fragment shader.
    GLenum type = GL_FRAGMENT_SHADER;
    switch (static_cast<TContextShaderKindEx>(AShader->Kind())) {
    case TContextShaderKindEx::VertexShader: type = GL_VERTEX_SHADER; break;
    case TContextShaderKindEx::GeometryShader: type = GL_GEOMETRY_SHADER; break;
    case TContextShaderKindEx::TessEvalShader: type = GL_TESS_EVALUATION_SHADER; break;
    case TContextShaderKindEx::TessCtrlShader: type = GL_TESS_CONTROL_SHADER; break;
    case TContextShaderKindEx::PixelShader: type = GL_FRAGMENT_SHADER; break;
    }
    // The source for the context's own shader architecture comes first and plain GLSL second. If
    // neither is defined, the shader keeps its current handle and nothing is compiled.
    const fmx::TContextShaderSource* source = &AShader->GetSourceByArch(TZorvaneContext::GetShaderArch());
    if (!source->IsDefined())
        source = &AShader->GetSourceByArch(fmx::TContextShaderArch::GLSL);
    if (source->IsDefined())
        AShader->SetHandle(TZorvaneContext::CompileShaderSource(type, source->Code));
}

void TZorvaneContextOpenGLESClass::DoFinalizeShader(fmx::TContextShader* AShader) const
{
    if (!AShader)
        return;
    // As with textures, the handle goes to 0 even when an error is raised or the context is
    // already gone, so the GL name is not deleted a second time.
    const fmx::TFinally forget([AShader] { AShader->SetHandle(0); });
    if (TZorvaneContext::IsContextAvailable() && AShader->Handle() != 0) {
        // Programs are found by shader object and GL name; both may come back for a new
        // shader, which must not be handed a program linked from this one.
        TZorvaneContext::RemoveProgramsOf(AShader);
        // Uses the handle, so it has to run before the guard above resets it at the end of the
        // method.
        ForgetPendingShader(AShader->Handle());
        glDeleteShader(static_cast<GLuint>(AShader->Handle()));
        if (TZorvaneContext::HasAnyErrors())
            RaiseContextError(nullptr, fmx::SContextFailed, "DoFinalizeShader");
    }
}

} // namespace zorvane
