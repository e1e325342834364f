#include "Zorvane.Context.GLES.h"

#include "Fmx.Format.h"
#include "Fmx.Log.h"
#include "Fmx.Streams.h"
#include "Platform.Folders.h"
#include "Zorvane.Context.Buffers.h"
#include "Zorvane.Context.Extension.h"
#include "Zorvane.Context.MipChain.OpenGL.h"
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

namespace zorvane {

namespace {

constexpr std::string_view SInvalidContext = "TZorvaneContextOpenGLES.CreateFromTexture failed - invalid context";
constexpr std::string_view SCubeMapStorage = "failed to create texture storage for cubemap @%d (error = %d)";
constexpr std::string_view SEngineTextureError = "%s (Error = %d) internal-format=%s, format=%s, type=%s";
constexpr std::string_view SFrameworkTextureError = "%s (Error = %d) internal-format=%d, format=%d";
constexpr std::string_view STextureError = "%s (Error = %d)";
constexpr std::string_view STextureInitFailed = "Failed to initialize texture: %s";
constexpr std::string_view SClearExFailed = "error in context method \"%s\" (error = %d)";
constexpr std::string_view SBatchFailed = "Exception in TZorvaneContextOpenGLES.DoDrawPrimitivesBatch(): ";
constexpr std::string_view SSetGlobalBlendingFailed =
    "(TZorvaneContextOpenGLES.SetGlobalBlending failed: %d, %d: %d > %d, %d > %d (Error = %d)";
constexpr std::string_view SFramebufferNotContextSize =
    "context default framebuffer size is not equal to context size: width=%d<>%d, height=%d<>%d";
constexpr std::string_view SFramebufferNotDestSize =
    "context default framebuffer size is not equal to destination render size: width=%d<>%d, height=%d<>%d";
constexpr std::string_view SCopyToBitsFailed = "TZorvaneContextOpenGLES.DoCopyToBits: %s";
constexpr std::string_view SDiagnosticLog =
    "Error: %s\r\nVendor-Name: %s\r\nRenderer-Name: %s\r\nVersion: %s\r\nExtensions: %s\r\n"
    "MaxTextureSize: %d\r\nMaxTexture3DSize: %d\r\nTextureUnitCount: %d\r\nMaxTextureImageUnits: %d\r\n"
    "MaxVertexShaderUniformBlocks: %d\r\nMaxFragmentShaderUniformBlocks: %d\r\nMaxUniformBlockSize: %d\r\n"
    "MaxDrawBuffers: %d\r\n";
constexpr std::string_view SDiagnosticLogFile = "zorvane3d.context.log";

constexpr std::int32_t DirectStateAccessEXT = 2000;
constexpr std::int32_t DirectStateAccessARB = 1000;
constexpr std::int32_t DirectStateAccessNone = 1;

// ---- process-wide state of the backend ----------------------------------------------------

struct TReadBack {
    std::unique_ptr<std::uint8_t[]> Buffer;
    std::int32_t Size = 0;
    std::int64_t Allocations = 0;
};

TReadBack& ReadBack()
{
    // Contexts let go of the buffer when they are destroyed, the process's shared one while
    // the process exits: the record stays until the very end.
    static TReadBack* const readBack = new TReadBack();
    return *readBack;
}

std::int32_t& DirectStateAccessMode()
{
    static std::int32_t mode = 0;
    return mode;
}

// Depth of the client attribute stack after the last push of the pixel-store state.
std::int32_t& ClientAttribStackDepth()
{
    static std::int32_t depth = 0;
    return depth;
}

// What the backend last set of the GL's blend state and vertex attribute arrays, so that a
// draw sets only what changed (the viewport reads the blend settings, which re-applies draw
// buffer 0, before every draw). One GL context serves the process, so one record does too.
// GL calls outside the backend that change these must be followed by ForgetGLStateCache().
struct TGLStateCache {
    // Draw buffers whose GL_BLEND switch is known, and which of them are on.
    std::uint32_t BlendKnown = 0;
    std::uint32_t BlendOn = 0;
    // Draw buffers whose equations and factors are known, and what they are.
    std::uint32_t FunctionsKnown = 0;
    std::array<TBlendSetting, 32> Functions{};
    // Attribute arrays that may be enabled: all of them until the backend disabled them once.
    std::uint32_t AttributesMaybeOn = 0xFFFF;
};

TGLStateCache& StateCache()
{
    static TGLStateCache cache;
    return cache;
}

constexpr std::uint32_t AllDrawBuffers = 0xFFFFFFFFu;

bool SameFunctions(const TBlendSetting& A, const TBlendSetting& B)
{
    return A.Func == B.Func && A.AlphaFunc == B.AlphaFunc && A.ColorSource == B.ColorSource &&
           A.ColorDest == B.ColorDest && A.AlphaSource == B.AlphaSource && A.AlphaDest == B.AlphaDest;
}

// GL_BLEND for every draw buffer at once.
void SetBlendSwitch(bool AOn)
{
    TGLStateCache& cache = StateCache();
    if (cache.BlendKnown == AllDrawBuffers && cache.BlendOn == (AOn ? AllDrawBuffers : 0))
        return;
    if (AOn)
        glEnable(GL_BLEND);
    else
        glDisable(GL_BLEND);
    cache.BlendKnown = AllDrawBuffers;
    cache.BlendOn = AOn ? AllDrawBuffers : 0;
}

void SetBlendSwitch(std::uint32_t AIndex, bool AOn)
{
    TGLStateCache& cache = StateCache();
    const std::uint32_t bit = 1u << AIndex;
    if ((cache.BlendKnown & bit) && ((cache.BlendOn & bit) != 0) == AOn)
        return;
    if (AOn)
        glEnablei(GL_BLEND, AIndex);
    else
        glDisablei(GL_BLEND, AIndex);
    cache.BlendKnown |= bit;
    cache.BlendOn = AOn ? cache.BlendOn | bit : cache.BlendOn & ~bit;
}

void EnableAttribute(GLuint ALocation)
{
    glEnableVertexAttribArray(ALocation);
    StateCache().AttributesMaybeOn |= 1u << ALocation;
}

// Arrays 0 to 15 end every batch disabled.
void DisableAttributes()
{
    TGLStateCache& cache = StateCache();
    for (GLuint location = 0; cache.AttributesMaybeOn != 0; ++location) {
        if (cache.AttributesMaybeOn & (1u << location))
            glDisableVertexAttribArray(location);
        cache.AttributesMaybeOn &= ~(1u << location);
    }
}

std::int32_t GLInteger(GLenum AName)
{
    GLint value = 0;
    glGetIntegerv(AName, &value);
    return value;
}

std::int64_t ErrorCode(std::intptr_t AError)
{
    return static_cast<std::int64_t>(AError);
}

// Where a texture's data goes on the GPU, from the engine texture or the framework defaults.
struct TTextureSetup {
    TZorvaneTexture* Engine = nullptr;
    TZorvaneTextureKind Kind = TZorvaneTextureKind::Texture2D;
    std::int32_t Unit = 0;
    GLenum Target = GL_TEXTURE_2D;
    GLenum BindingQuery = GL_TEXTURE_BINDING_2D;
    std::int32_t Depth = 0;
    GLint WrapS = GL_REPEAT;
    GLint WrapT = GL_REPEAT;
    GLint WrapR = GL_REPEAT;
    fmx::TTextureStyles Styles;
    GLenum InternalFormat = GL_RGBA8;
    GLenum Format = GL_BGRA;
    GLenum DataType = GL_UNSIGNED_BYTE;
    std::int32_t BytesPerPixel = 4;
};

TTextureSetup SetupOf(fmx::TTexture* ATexture)
{
    TTextureSetup setup;
    setup.Styles = ATexture->Style();
    setup.Engine = dynamic_cast<TZorvaneTexture*>(ATexture);
    if (TZorvaneTexture* texture = setup.Engine) {
        setup.Kind = texture->Kind();
        setup.Unit = std::max(texture->TextureUnit(), 0);
        std::uint32_t binding = 0;
        std::uint32_t kind = 0;
        texture->GetBindingAndKind(binding, kind);
        setup.Target = kind;
        setup.BindingQuery = binding;
        setup.Depth = texture->Depth();
        setup.WrapS = static_cast<GLint>(TZorvaneTextureWrapHelper::ToValue(texture->WrapS()));
        setup.WrapT = static_cast<GLint>(TZorvaneTextureWrapHelper::ToValue(texture->WrapT()));
        setup.WrapR = static_cast<GLint>(TZorvaneTextureWrapHelper::ToValue(texture->WrapR()));
        setup.Styles = setup.Styles | texture->StyleEx();
        std::uint32_t comps = 0;
        std::uint32_t format = 0;
        std::uint32_t dataType = 0;
        texture->GetFormatAndType(comps, format, dataType);
        setup.InternalFormat = comps;
        setup.Format = format;
        setup.DataType = dataType;
        setup.BytesPerPixel = PixelFormatExBytes[static_cast<std::size_t>(texture->Components())];
    } else {
        setup.InternalFormat = static_cast<GLenum>(TPixelFormatExHelper::ToValue(TPixelFormatEx::RGBA8));
        setup.Format = static_cast<GLenum>(TPixelFormatExHelper::ToValue(TPixelFormatEx::BGRA));
        setup.DataType = static_cast<GLenum>(
            TZorvaneTextureDataTypeHelper::ToValue(TZorvaneTextureDataType::dtUnsignedByte));
        const auto format = static_cast<std::size_t>(ATexture->PixelFormat());
        setup.BytesPerPixel = format < PixelFormatExBytes.size() ? PixelFormatExBytes[format] : 4;
    }
    // A render target is drawn into, not sampled at smaller sizes (cube maps excepted).
    if (setup.Styles.Contains(fmx::TTextureStyle::RenderTarget) && setup.Kind != TZorvaneTextureKind::CubeMap)
        setup.Styles.Exclude(fmx::TTextureStyle::MipMaps);
    return setup;
}

void ApplyWraps(const TTextureSetup& ASetup)
{
    glTexParameteri(ASetup.Target, GL_TEXTURE_WRAP_S, ASetup.WrapS);
    glTexParameteri(ASetup.Target, GL_TEXTURE_WRAP_T, ASetup.WrapT);
    if (IsVolumeKind(ASetup.Kind))
        glTexParameteri(ASetup.Target, GL_TEXTURE_WRAP_R, ASetup.WrapR);
}

std::string TextureErrorText(const TTextureSetup& ASetup, const char* AClassName, GLenum AError)
{
    if (TZorvaneTexture* texture = ASetup.Engine)
        return fmx::Format(SEngineTextureError, AClassName, static_cast<std::int64_t>(AError),
                           TPixelFormatExHelper::ToString(texture->Components()),
                           TPixelFormatExHelper::ToString(texture->Format()),
                           TZorvaneTextureDataTypeHelper::ToString(texture->DataType()));
    return fmx::Format(SFrameworkTextureError, AClassName, static_cast<std::int64_t>(AError),
                       static_cast<std::int64_t>(ASetup.InternalFormat),
                       static_cast<std::int64_t>(ASetup.Format));
}

void SetCubeMapLevels(GLuint AName)
{
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, 9);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        throw fmx::Exception(fmx::Format(SCubeMapStorage, static_cast<std::int64_t>(AName),
                                         static_cast<std::int64_t>(error)));
}

// The texture-access seam of a framework texture: the backend writes the GL name through it.
void SetTextureHandle(fmx::TTexture* ATexture, fmx::TTextureHandle AHandle)
{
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

// Attribute location, value count, type and normalisation of a vertex component.
struct TAttribute {
    GLuint Location;
    GLint Size;
    GLenum Type;
    GLboolean Normalized;
};

TAttribute AttributeOf(fmx::TVertexFormat AFormat)
{
    using F = fmx::TVertexFormat;
    switch (AFormat) {
    case F::Vertex:
        return {0, 3, GL_FLOAT, GL_FALSE};
    case F::Normal:
        return {1, 3, GL_FLOAT, GL_FALSE};
    case F::Color0:
        return {2, 4, GL_UNSIGNED_BYTE, GL_TRUE};
    case F::Color1:
        return {3, 4, GL_UNSIGNED_BYTE, GL_TRUE};
    case F::Color2:
        return {4, 4, GL_UNSIGNED_BYTE, GL_TRUE};
    case F::Color3:
        return {5, 4, GL_UNSIGNED_BYTE, GL_TRUE};
    case F::ColorF0:
        return {2, 4, GL_FLOAT, GL_FALSE};
    case F::ColorF1:
        return {3, 4, GL_FLOAT, GL_FALSE};
    case F::ColorF2:
        return {4, 4, GL_FLOAT, GL_FALSE};
    case F::ColorF3:
        return {5, 4, GL_FLOAT, GL_FALSE};
    case F::TexCoord0:
        return {6, 2, GL_FLOAT, GL_FALSE};
    case F::TexCoord1:
        return {7, 2, GL_FLOAT, GL_FALSE};
    case F::TexCoord2:
        return {8, 2, GL_FLOAT, GL_FALSE};
    case F::TexCoord3:
        return {9, 2, GL_FLOAT, GL_FALSE};
    case F::BiNormal:
        return {10, 3, GL_FLOAT, GL_FALSE};
    case F::Tangent:
        return {11, 3, GL_FLOAT, GL_FALSE};
    }
    return {0, 3, GL_FLOAT, GL_FALSE};
}

const std::uint8_t* Offset(const std::uint8_t* ABase, std::int32_t AOffset)
{
    // Without a base the value is an offset into the bound array buffer.
    return ABase ? ABase + AOffset
                 : reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(AOffset));
}

// Points attribute 0 at the first Vertex element: at ABase + the element's offset, or at ABase
// itself when AAtBase (a stream of positions alone).
void FeedPositions(const fmx::TVertexDeclaration& ADeclaration, const std::uint8_t* ABase,
                   GLsizei AStride, bool AAtBase)
{
    for (const fmx::TVertexElement& element : ADeclaration) {
        if (element.Format != fmx::TVertexFormat::Vertex)
            continue;
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, AStride, Offset(ABase, AAtBase ? 0 : element.Offset));
        EnableAttribute(0);
        return;
    }
}

void FeedOthers(const fmx::TVertexDeclaration& ADeclaration, const std::uint8_t* ABase, GLsizei AStride)
{
    for (const fmx::TVertexElement& element : ADeclaration) {
        if (element.Format == fmx::TVertexFormat::Vertex)
            continue;
        const TAttribute attribute = AttributeOf(element.Format);
        glVertexAttribPointer(attribute.Location, attribute.Size, attribute.Type, attribute.Normalized,
                              AStride, Offset(ABase, element.Offset));
        EnableAttribute(attribute.Location);
    }
}

} // namespace

// ---- pixel-store state around uploads ----------------------------------------------------

void PushPixelStoreState(std::int32_t AWidth, std::int32_t AHeight, std::int32_t ADepth,
                         std::int32_t ABytesPerPixel, std::int32_t APitch, bool ADirectStateAccess)
{
    if (ADirectStateAccess)
        glPushClientAttribDefaultEXT(GL_CLIENT_PIXEL_STORE_BIT);
    else
        glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    ClientAttribStackDepth() = GLInteger(GL_CLIENT_ATTRIB_STACK_DEPTH);
    GLint alignment = 1;
    GLint rowLength = 0;
    if (ADepth <= 0 && APitch != AWidth * ABytesPerPixel && ABytesPerPixel == 4) {
        alignment = 4;
        rowLength = APitch / ABytesPerPixel;
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
}

void PopPixelStoreState()
{
    if (ClientAttribStackDepth() > 0) {
        glPopClientAttrib();
        ClientAttribStackDepth() = GLInteger(GL_CLIENT_ATTRIB_STACK_DEPTH);
    }
}

// ---- GL state the backend remembers ----------------------------------------------------------

void ForgetGLStateCache() noexcept
{
    StateCache() = TGLStateCache{};
}

// ---- read-back buffer ----------------------------------------------------------------------

void ReleaseReadBackBuffer() noexcept
{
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

// ---- construction --------------------------------------------------------------------------

void TZorvaneContextOpenGLES::CreateFromWindow(fmx::TWindowHandle* AParent, std::int32_t AWidth,
                                               std::int32_t AHeight, fmx::TMultisample AMultisample,
                                               bool ADepthStencil)
{
    FPointOrigin = GL_LOWER_LEFT;
    TZorvaneContext::CreateFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
}

void TZorvaneContextOpenGLES::CreateFromTexture(fmx::TTexture* ATexture, fmx::TMultisample AMultisample,
                                                bool ADepthStencil)
{
    if (TZorvaneContext::IsContextAvailable()) {
        glEnable(GL_TEXTURE_3D);
        glEnable(GL_TEXTURE_CUBE_MAP);
    }
    FPointOrigin = GL_LOWER_LEFT;
    TZorvaneContext::CreateFromTexture(ATexture, AMultisample, ADepthStencil);
}

void TZorvaneContextOpenGLES::BeforeDestruction()
{
    ReleaseReadBackBuffer();
    TZorvaneContext::BeforeDestruction();
}

TZorvaneContextOpenGLES::~TZorvaneContextOpenGLES()
{
    ReleaseReadBackBuffer();
}

// ---- viewport and projection ---------------------------------------------------------------

void TZorvaneContextOpenGLES::StorePreviousContextSize()
{
    GetContextSize(FOldViewport);
}

void TZorvaneContextOpenGLES::SetContextSize(std::int32_t AXOfs, std::int32_t AYOfs,
                                             std::int32_t AWidth, std::int32_t AHeight)
{
    glViewport(AXOfs, AYOfs, AWidth, AHeight);
}

void TZorvaneContextOpenGLES::SetContextSize(const TZorvaneContextSize& ASize)
{
    glViewport(ASize.X, ASize.Y, ASize.Width, ASize.Height);
}

void TZorvaneContextOpenGLES::GetContextSize(TZorvaneContextSize& ASize)
{
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    ASize.X = viewport[0];
    ASize.Y = viewport[1];
    ASize.Width = viewport[2];
    ASize.Height = viewport[3];
}

void TZorvaneContextOpenGLES::BeginOrtho(float ALeft, float ATop, float ARight, float ABottom,
                                         float ANear, float AFar)
{
    glOrtho(ALeft, ARight, ABottom, ATop, ANear, AFar);
}

void TZorvaneContextOpenGLES::BeginOrtho(const TOrthographicData& AData)
{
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
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0.0, 1.0, 1.0, 0.0, 0.0, 1.0);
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

// ---- memory barriers -----------------------------------------------------------------------

std::uint32_t TZorvaneContextOpenGLES::MemoryBarrierFlagToValue(TMemoryBarrierFlag AFlag)
{
    using M = TMemoryBarrierFlag;
    switch (AFlag) {
    case M::VertexAttribArrayBarrierBit:
        return GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT;
    case M::ElementArrayBarrierBit:
        return GL_ELEMENT_ARRAY_BARRIER_BIT;
    case M::UniformBarrierBit:
        return GL_UNIFORM_BARRIER_BIT;
    case M::TextureFetchBarrierBit:
        return GL_TEXTURE_FETCH_BARRIER_BIT;
    case M::ShaderImageAccessBarrierBit:
        return GL_SHADER_IMAGE_ACCESS_BARRIER_BIT;
    case M::CommandBarrierBit:
        return GL_COMMAND_BARRIER_BIT;
    case M::PixelBufferBarrierBit:
        return GL_PIXEL_BUFFER_BARRIER_BIT;
    case M::TextureUpdateBarrierBit:
        return GL_TEXTURE_UPDATE_BARRIER_BIT;
    case M::BufferUpdateBarrierBit:
        return GL_BUFFER_UPDATE_BARRIER_BIT;
    case M::FrameBufferBarrierBit:
        return GL_FRAMEBUFFER_BARRIER_BIT;
    case M::TransformFeedbackBarrierBit:
        return GL_TRANSFORM_FEEDBACK_BARRIER_BIT;
    case M::AtomicCounterBarrierBit:
        return GL_ATOMIC_COUNTER_BARRIER_BIT;
    case M::ShaderStorageBarrierBit:
        return GL_SHADER_STORAGE_BARRIER_BIT;
    }
    return 0;
}

void TZorvaneContextOpenGLES::SetMemoryBarrierBits(TMemoryBarrierFlags ABits)
{
    glMemoryBarrier(MemoryBarrierFlagsToValue(ABits));
}

void TZorvaneContextOpenGLES::SetMemoryBarrierBit(TMemoryBarrierFlag ABit)
{
    glMemoryBarrier(MemoryBarrierFlagToValue(ABit));
}

void TZorvaneContextOpenGLES::FetchMemoryBarrierBit()
{
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
}

// ---- enumerations to GL ---------------------------------------------------------------------

std::uint32_t TZorvaneContextOpenGLES::PrimitiveKindToMode(std::uint8_t AKind)
{
    switch (static_cast<TZorvanePrimitivesKind>(AKind)) {
    case TZorvanePrimitivesKind::Points:
        return GL_POINTS;
    case TZorvanePrimitivesKind::Lines:
        return GL_LINES;
    case TZorvanePrimitivesKind::Triangles:
        return GL_TRIANGLES;
    case TZorvanePrimitivesKind::LineLoop:
        return GL_LINE_LOOP;
    case TZorvanePrimitivesKind::LineStrip:
        return GL_LINE_STRIP;
    case TZorvanePrimitivesKind::TriangleStrip:
        return GL_TRIANGLE_STRIP;
    case TZorvanePrimitivesKind::TriangleFan:
        return GL_TRIANGLE_FAN;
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
    switch (AOp) {
    case S::Keep:
        return GL_KEEP;
    case S::Zero:
        return GL_ZERO;
    case S::Replace:
        return GL_REPLACE;
    case S::Increase:
        return GL_INCR;
    case S::Decrease:
        return GL_DECR;
    case S::Invert:
        return GL_INVERT;
    case S::IncreaseWrap:
        return GL_INCR_WRAP;
    case S::DecreaseWrap:
        return GL_DECR_WRAP;
    }
    return GL_KEEP;
}

std::uint32_t TZorvaneContextOpenGLES::StencilFuncToValue(fmx::TStencilFunc AFunc)
{
    using S = fmx::TStencilFunc;
    switch (AFunc) {
    case S::Never:
        return GL_NEVER;
    case S::Less:
        return GL_LESS;
    case S::Lequal:
        return GL_LEQUAL;
    case S::Greater:
        return GL_GREATER;
    case S::Gequal:
        return GL_GEQUAL;
    case S::Equal:
        return GL_EQUAL;
    case S::NotEqual:
        return GL_NOTEQUAL;
    case S::Always:
        return GL_ALWAYS;
    }
    return GL_ALWAYS;
}

// ---- clearing ------------------------------------------------------------------------------

void TZorvaneContextOpenGLES::ClearBuffers(fmx::TClearTargets ATarget, fmx::TAlphaColor AColor,
                                           double ADepth, std::uint32_t AStencil,
                                           bool& ADepthMaskSaved, unsigned char& ASavedDepthMask)
{
    GLbitfield bits = 0;
    ADepthMaskSaved = false;
    if (FDepthStencil && ATarget.Contains(fmx::TClearTarget::Depth)) {
        GLboolean mask = GL_TRUE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
        ASavedDepthMask = mask;
        ADepthMaskSaved = true;
        glDepthMask(GL_TRUE);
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
        glDepthMask(savedDepthMask);
    if (error != GL_NO_ERROR)
        RaiseContextError(this, fmx::SContextFailed,
                          fmx::Format("DoClear (Error = %d)", static_cast<std::int64_t>(error)));
    if (depthMaskSaved) {
        const GLenum maskError = glGetError();
        if (maskError != GL_NO_ERROR)
            RaiseContextError(this, fmx::SContextFailed,
                              fmx::Format("DoClear (Error = %d)", static_cast<std::int64_t>(maskError)));
    }
}

void TZorvaneContextOpenGLES::DoClearEx(fmx::TClearTargets ATarget, fmx::TAlphaColor AColor,
                                        double ADepth, std::uint32_t AStencil)
{
    if (!Valid())
        return;
    bool depthMaskSaved = false;
    unsigned char savedDepthMask = GL_TRUE;
    ClearBuffers(ATarget, AColor, ADepth, AStencil, depthMaskSaved, savedDepthMask);
    if (depthMaskSaved)
        glDepthMask(savedDepthMask);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        RaiseContextError(this, SClearExFailed, "DoClearEx", static_cast<std::int64_t>(error));
}

void TZorvaneContextOpenGLES::DoClearBufferFloat(std::int32_t ABuf, const float* APtr)
{
    glClearBufferfv(GL_COLOR, ABuf, APtr);
}

// ---- render states -------------------------------------------------------------------------

void TZorvaneContextOpenGLES::ApplyState(fmx::TContextState AState)
{
    using S = fmx::TContextState;
    switch (AState) {
    case S::cs2DScene:
    case S::cs3DScene:
        return;
    case S::csZTestOn:
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        return;
    case S::csZTestOff:
        glDisable(GL_DEPTH_TEST);
        return;
    case S::csZWriteOn:
        glDepthMask(GL_TRUE);
        return;
    case S::csZWriteOff:
        glDepthMask(GL_FALSE);
        return;
    case S::csAlphaBlendOn:
        SetBlendSwitch(true);
        return;
    case S::csAlphaBlendOff:
        SetBlendSwitch(false);
        return;
    case S::csStencilOn:
        glEnable(GL_STENCIL_TEST);
        return;
    case S::csStencilOff:
        glDisable(GL_STENCIL_TEST);
        return;
    case S::csColorWriteOn:
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        return;
    case S::csColorWriteOff:
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        return;
    case S::csScissorOn:
        glEnable(GL_SCISSOR_TEST);
        return;
    case S::csScissorOff:
        glDisable(GL_SCISSOR_TEST);
        return;
    case S::csFrontFace:
        glFrontFace(GL_CW);
        glCullFace(GL_BACK);
        glEnable(GL_CULL_FACE);
        return;
    case S::csBackFace:
        glFrontFace(GL_CW);
        glCullFace(GL_FRONT);
        glEnable(GL_CULL_FACE);
        return;
    case S::csAllFace:
        glDisable(GL_CULL_FACE);
        return;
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
        for (const S state : AChoices) {
            if (AStates.Contains(state)) {
                ApplyState(state);
                return;
            }
        }
    };
    applyFirst({S::csZWriteOff, S::csZWriteOn});
    applyFirst({S::csZTestOff, S::csZTestOn});
    applyFirst({S::csAlphaBlendOff, S::csAlphaBlendOn});
    applyFirst({S::csStencilOff, S::csStencilOn});
    applyFirst({S::csColorWriteOff, S::csColorWriteOn});
    applyFirst({S::csScissorOff, S::csScissorOn});
    applyFirst({S::csFrontFace, S::csBackFace, S::csAllFace});
}

void TZorvaneContextOpenGLES::DoSetStencilOp(fmx::TStencilOp AFail, fmx::TStencilOp AZFail,
                                             fmx::TStencilOp AZPass)
{
    if (!Valid())
        return;
    glStencilOp(StencilOpToValue(AFail), StencilOpToValue(AZFail), StencilOpToValue(AZPass));
    if (HasAnyErrors())
        RaiseContextError(this, fmx::SContextFailed, "DoSetStencilOp");
}

void TZorvaneContextOpenGLES::DoSetStencilFunc(fmx::TStencilFunc AFunc, std::uint32_t ARef, std::uint32_t AMask)
{
    if (!Valid())
        return;
    glStencilFunc(StencilFuncToValue(AFunc), static_cast<GLint>(ARef), AMask);
    if (HasAnyErrors())
        RaiseContextError(this, fmx::SContextFailed, "DoSetStencilFunc");
}

void TZorvaneContextOpenGLES::DoSetTwoSidedRendering(TStencilOpEx AFrontFaceFail, TStencilOpEx AFrontFaceZFail,
                                                     TStencilOpEx AFrontFaceZPass, TStencilOpEx ABackFaceFail,
                                                     TStencilOpEx ABackFaceZFail, TStencilOpEx ABackFaceZPass,
                                                     std::uint32_t AFrontStencilMask,
                                                     std::uint32_t ABackStencilMask)
{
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
    if (AMode == TPolygonOffsetFill::pofOffsetFillOn) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(AFactor, AUnits);
    } else if (AMode == TPolygonOffsetFill::pofOffsetFillOff) {
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
}

void TZorvaneContextOpenGLES::DoSetSmoothMode(const TSmoothSetting& ASetting)
{
    FSmoothTargets = ASetting.Targets;
    const auto apply = [](GLenum ACap, bool AOn) {
        if (AOn)
            glEnable(ACap);
        else
            glDisable(ACap);
    };
    apply(GL_POINT_SMOOTH, ASetting.Targets.Contains(TSmoothTarget::stPoints));
    apply(GL_LINE_SMOOTH, ASetting.Targets.Contains(TSmoothTarget::stLines));
    apply(GL_POLYGON_SMOOTH, ASetting.Targets.Contains(TSmoothTarget::stPolygons));
}

void TZorvaneContextOpenGLES::DoSetPointSprites(bool AEnabled)
{
    if (!AEnabled) {
        glDisable(GL_POINT_SPRITE);
        return;
    }
    glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
    glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE);
    glPointParameterf(GL_POINT_SIZE_MIN, FPointSizeMin);
    glPointParameterf(GL_POINT_SIZE_MAX, FPointSizeMax);
    glPointParameterf(GL_POINT_FADE_THRESHOLD_SIZE, FPointThreshold);
    glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, FPointOrigin);
    glEnable(GL_POINT_SPRITE);
}

void TZorvaneContextOpenGLES::DoSetPointSpriteTextureMode()
{
    glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// ---- blending ------------------------------------------------------------------------------

void TZorvaneContextOpenGLES::ApplyBlendFunctions(const TBlendSetting& AValue)
{
    glBlendEquationSeparate(Equation(AValue.Func), Equation(AValue.AlphaFunc));
    glBlendFuncSeparate(Factor(AValue.ColorSource), Factor(AValue.ColorDest), Factor(AValue.AlphaSource),
                        Factor(AValue.AlphaDest));
    TGLStateCache& cache = StateCache();
    cache.FunctionsKnown = AllDrawBuffers;
    cache.Functions.fill(AValue);
}

void TZorvaneContextOpenGLES::ApplyBlendFunctions(std::uint32_t AIndex, const TBlendSetting& AValue)
{
    TGLStateCache& cache = StateCache();
    const std::uint32_t bit = 1u << AIndex;
    if ((cache.FunctionsKnown & bit) && SameFunctions(cache.Functions[AIndex], AValue))
        return;
    glBlendEquationSeparatei(AIndex, Equation(AValue.Func), Equation(AValue.AlphaFunc));
    glBlendFuncSeparatei(AIndex, Factor(AValue.ColorSource), Factor(AValue.ColorDest),
                         Factor(AValue.AlphaSource), Factor(AValue.AlphaDest));
    cache.FunctionsKnown |= bit;
    cache.Functions[AIndex] = AValue;
}

void TZorvaneContextOpenGLES::SetGlobalBlending(const TBlendSetting& AValue)
{
    DisableBlendingBuffers();
    SetBlendSwitch(AValue.Enabled);
    FBlendingBuffers[0] = AValue;
    if (!ContextAvailable())
        return;
    ApplyBlendFunctions(AValue);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        // What GL took of the calls is unknown now.
        ForgetGLStateCache();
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
    if (MaxDrawBufferCount <= 0 || AIndex >= static_cast<std::uint32_t>(MaxDrawBufferCount)) {
        FBlendingBuffers[AIndex] = TBlendSetting::Create(false);
        return;
    }
    FBlendingBuffers[AIndex] = AValue;
    SetBlendSwitch(AIndex, AValue.Enabled);
    if (AValue.Enabled && ContextAvailable())
        ApplyBlendFunctions(AIndex, AValue);
}

void TZorvaneContextOpenGLES::DisableBlendingBuffers()
{
    FBlendingBuffers = ZeroBlendSettings();
    for (std::int32_t i = 0; i < MaxDrawBufferCount; ++i)
        SetBlendingByIndex(static_cast<std::uint32_t>(i), TBlendSetting::Create(false));
    SetBlendSwitch(false);
}

void TZorvaneContextOpenGLES::EnableBlendingBuffers()
{
    FBlendingBuffers = ZeroBlendSettings();
    const TBlendSetting setting = TBlendSetting::Create(true);
    const std::int32_t count = std::min<std::int32_t>(MaxDrawBufferCount, static_cast<std::int32_t>(FBlendingBuffers.size()));
    for (std::int32_t i = 0; i < count; ++i)
        FBlendingBuffers[static_cast<std::size_t>(i)] = setting;
    SetBlendSwitch(true);
    ApplyBlendFunctions(setting);
}

// ---- drawing -------------------------------------------------------------------------------

void TZorvaneContextOpenGLES::IssueDraw(std::uint32_t AMode, std::int32_t AVertexCount,
                                        std::int32_t AIndexSize, std::int32_t AIndexCount,
                                        const void* AIndices)
{
    const std::int64_t instances = FInstanceCount > 0 ? FInstanceCount : 1;
    DrawCallCount.fetch_add(1);
    DrawVertexCount.fetch_add(static_cast<std::int64_t>(AVertexCount) * instances);
    DrawIndexCount.fetch_add(static_cast<std::int64_t>(AIndexCount) * instances);

    if (FInstanceCount > 0) {
        DrawInstanceCount.fetch_add(FInstanceCount);
        if (!FInstanceVAO)
            CreateInstanceBuffer();
        FInstanceVAO->Bind();
        try {
            for (GLuint column = 0; column < 4; ++column) {
                EnableAttribute(12 + column);
                glVertexAttribPointer(12 + column, 4, GL_FLOAT, GL_FALSE, 64,
                                      reinterpret_cast<const void*>(static_cast<std::uintptr_t>(16 * column)));
                glVertexAttribDivisor(12 + column, 1);
            }
            GLenum type = 0;
            if (AIndexSize == 2)
                type = GL_UNSIGNED_SHORT;
            else if (AIndexSize == 4)
                type = GL_UNSIGNED_INT;
            else
                throw fmx::Exception("DrawElements(1): invalid index size");
            glDrawElementsInstanced(AMode, AIndexCount, type, AIndices, FInstanceCount);
        } catch (...) {
            FInstanceVAO->Unbind();
            UnsetInstances();
            throw;
        }
        FInstanceVAO->Unbind();
        UnsetInstances();
        return;
    }

    DrawInstanceCount.fetch_add(1);
    if (AIndexSize == 2) {
        if (AIndexCount > 0)
            glDrawElements(AMode, AIndexCount, GL_UNSIGNED_SHORT, AIndices);
        else
            glDrawArrays(AMode, 0, AVertexCount);
    } else if (AIndexSize == 4) {
        glDrawElements(AMode, AIndexCount, GL_UNSIGNED_INT, AIndices);
    } else {
        throw fmx::Exception("DrawElements(2): invalid index size");
    }
}

void TZorvaneContextOpenGLES::DoDrawPrimitivesBatch(fmx::TPrimitivesKind AKind, const void* AVertices,
                                                    const void* AIndices,
                                                    const fmx::TVertexDeclaration& AVertexDeclaration,
                                                    std::int32_t AVertexSize, std::int32_t AVertexCount,
                                                    std::int32_t AIndexSize, std::int32_t AIndexCount)
{
    const TBlendSettings savedBlendings = GetBlendings();
    std::uint8_t kind = static_cast<std::uint8_t>(AKind);
    float lineWidth = 1.0f;
    if (!Valid())
        return;
    // The batch draws with whatever program is current: a default program the last draw
    // asked for becomes current now.
    ShaderProgramClass->ActivatePendingDefault();

    TMeshBufferObject* cache = FCurrentCache;
    // The static binds of this draw under one hold of the cache's monitor.
    TMeshStaticBinds staticBinds(cache);
    IZorvaneLayeredMaterial* layered = FCurrentLayeredMaterial;
    std::unique_ptr<fmx::TMemoryStream> inflated;
    bool staticVerticesBound = false;
    TBufferObject* positionBuffer = nullptr;
    bool layeredSetUp = false;
    bool alphaWasOn = false;
    bool depthWasOn = false;
    bool depthSwitchedOff = false;

    // Puts back what a layered draw changed (also after a failure).
    const auto restoreLayered = [&]() {
        if (!layeredSetUp)
            return;
        layeredSetUp = false;
        if (!alphaWasOn)
            SetContextState(fmx::TContextState::csAlphaBlendOff);
        SetBlendings(savedBlendings);
        if (depthSwitchedOff && depthWasOn)
            SetContextState(fmx::TContextState::csZTestOn);
        FCurrentLayeredMaterial = nullptr;
    };

    try {
        // ---- attribute sources ----
        if (cache) {
            kind = static_cast<std::uint8_t>(cache->Kind());
            lineWidth = cache->LineWidth();
            const auto* clientVertices = static_cast<const std::uint8_t*>(AVertices);
            const auto bindStaticOrClient = [&]() -> const std::uint8_t* {
                if (cache->IsStaticBufferAvailable()) {
                    staticBinds.BindVertices();
                    staticVerticesBound = true;
                    return nullptr;
                }
                // Client memory is addressed only while no array buffer is bound.
                glBindBuffer(GL_ARRAY_BUFFER, 0);
                return clientVertices;
            };
            if (cache->GetIsCompressed(TMeshBufferComponent::Vertex)) {
                inflated = cache->Decompress(TMeshBufferComponent::Vertex);
                glBindBuffer(GL_ARRAY_BUFFER, 0);
                FeedPositions(AVertexDeclaration, inflated->Memory(), 12, true);
                const std::uint8_t* base = bindStaticOrClient();
                FeedOthers(AVertexDeclaration, base, AVertexSize);
            } else if (cache->GetIsCompressed(TMeshBufferComponent::All)) {
                inflated = cache->Decompress(TMeshBufferComponent::All);
                glBindBuffer(GL_ARRAY_BUFFER, 0);
                FeedPositions(AVertexDeclaration, inflated->Memory(), AVertexSize, false);
                FeedOthers(AVertexDeclaration, inflated->Memory(), AVertexSize);
            } else if (cache->ComponentAvailable(TMeshBufferComponent::Vertex)) {
                positionBuffer = cache->GetComponent(TMeshBufferComponent::Vertex);
                if (!positionBuffer)
                    throw fmx::Exception("uncompressed vertex position framebuffer not available");
                const std::intptr_t size = positionBuffer->Bind();
                if (size < 1)
                    throw fmx::Exception("failed to draw buffer - buffer object empty");
                FeedPositions(AVertexDeclaration, nullptr, 12, false);
                const std::uint8_t* base = bindStaticOrClient();
                FeedOthers(AVertexDeclaration, base, AVertexSize);
            } else if (cache->ComponentAvailable(TMeshBufferComponent::All)) {
                const std::uint8_t* base = bindStaticOrClient();
                FeedPositions(AVertexDeclaration, base, AVertexSize, false);
                FeedOthers(AVertexDeclaration, base, AVertexSize);
            } else {
                throw fmx::Exception("cache used, but no meshbuffer object found ...");
            }
        } else {
            if (!AVertices) {
                // Nothing to draw; the layers and instances set for this draw must not pass
                // on to the next.
                FCurrentLayeredMaterial = nullptr;
                UnsetInstances();
                return;
            }
            const auto* base = static_cast<const std::uint8_t*>(AVertices);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
            FeedPositions(AVertexDeclaration, base, AVertexSize, false);
            FeedOthers(AVertexDeclaration, base, AVertexSize);
        }

        // ---- mode ----
        const GLenum mode = PrimitiveKindToMode(kind);
        if (mode == GL_LINES || mode == GL_LINE_LOOP || mode == GL_LINE_STRIP)
            glLineWidth(lineWidth);

        // ---- layered materials ----
        std::int32_t passes = 1;
        if (layered) {
            passes = layered->GetMaterialsCount() + 1;
            alphaWasOn = IsStateActive(fmx::TContextState::csAlphaBlendOn);
            layeredSetUp = true;
            if (!alphaWasOn)
                SetContextState(fmx::TContextState::csAlphaBlendOff);
            SetBlendings(ZeroBlendSettings());
        }

        for (std::int32_t pass = 0; pass < passes; ++pass) {
            fmx::TMaterial* layerMaterial = nullptr;
            if (pass > 0 && layered) {
                if (!alphaWasOn)
                    SetContextState(fmx::TContextState::csAlphaBlendOn);
                if (pass == 1) {
                    depthWasOn = IsStateActive(fmx::TContextState::csZTestOn);
                    depthSwitchedOff = true;
                    SetContextState(fmx::TContextState::csZTestOff);
                    TBlendSettings layerBlendings;
                    layerBlendings.fill(TBlendSetting::Create(true, TBlendEquationFunc::befAdd,
                                                              TBlendFactor::bfOne, TBlendFactor::bfOneMinusSrcColor,
                                                              TBlendFactor::bfOne, TBlendFactor::bfOneMinusSrcAlpha));
                    SetBlendings(layerBlendings);
                }
                IZorvaneLayeredMaterialItem* item = layered->GetMaterialItem(this, pass - 1);
                if (!item || !item->Material())
                    continue;
                layerMaterial = fmx::TMaterialSource::ValidMaterial(item->Material());
                ApplyMaterial(layerMaterial);
            }
            try {
                if (cache) {
                    const std::intptr_t size = staticBinds.BindIndices();
                    try {
                        if (size > 0) {
                            const std::int32_t count =
                                AIndexSize > 0 ? static_cast<std::int32_t>(size / AIndexSize) : 0;
                            IssueDraw(mode, AVertexCount, AIndexSize, count, nullptr);
                        }
                    } catch (...) {
                        staticBinds.UnbindIndices();
                        throw;
                    }
                    staticBinds.UnbindIndices();
                } else {
                    IssueDraw(mode, AVertexCount, AIndexSize, AIndexCount, AIndices);
                }
            } catch (...) {
                ResetMaterial(layerMaterial);
                throw;
            }
            ResetMaterial(layerMaterial);
        }

        restoreLayered();
        if (mode == GL_LINES)
            glLineWidth(1.0f);
        DisableAttributes();

        if (cache) {
            inflated.reset();
            if (staticVerticesBound) {
                staticVerticesBound = false;
                staticBinds.UnbindVertices();
                std::intptr_t error = 0;
                if (HasAnyErrors(error))
                    RaiseContextError(this, fmx::SContextFailed,
                                      fmx::Format("DoDrawPrimitivesBatch: Error = %d", ErrorCode(error)));
            }
            if (positionBuffer) {
                TBufferObject* buffer = std::exchange(positionBuffer, nullptr);
                buffer->Unbind();
                std::intptr_t error = 0;
                if (HasAnyErrors(error))
                    RaiseContextError(this, fmx::SContextFailed,
                                      fmx::Format("DoDrawPrimitivesBatch: Error = %d", ErrorCode(error)));
            }
            FCurrentCache = nullptr;
        }
    } catch (const std::exception& failure) {
        // A failed batch leaves nothing behind for the next draw: no bound buffers, no
        // enabled arrays, no layered state, no instances and no cache that another mesh
        // would draw with.
        try {
            restoreLayered();
            DisableAttributes();
            if (staticVerticesBound)
                staticBinds.UnbindVertices();
            if (positionBuffer)
                positionBuffer->Unbind();
        } catch (const std::exception& error) {
            fmx::Log::d("TZorvaneContextOpenGLES.DoDrawPrimitivesBatch: cleaning up raised: %s", error.what());
        }
        FCurrentLayeredMaterial = nullptr;
        FCurrentCache = nullptr;
        UnsetInstances();
        if (const auto* exception = dynamic_cast<const fmx::Exception*>(&failure))
            throw fmx::Exception(std::string(SBatchFailed) + exception->Message());
        throw;
    }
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
    if (const fmx::TContextShaderVariable* variable = FindVariable(AName))
        SetVariable(*variable, std::forward<TBody>(ABody));
}

void SetVectors(const fmx::TContextShaderVariable& AVariable, std::span<const fmx::TVector3D> AData)
{
    // An empty array sets nothing (there is no first vector to read).
    if (AData.empty())
        return;
    const fmx::TVector3D& first = AData.front();
    switch (AVariable.Kind) {
    case fmx::TContextShaderVariableKind::Float:
        glUniform1f(AVariable.Index, first.X);
        return;
    case fmx::TContextShaderVariableKind::Float2:
        glUniform2f(AVariable.Index, first.X, first.Y);
        return;
    case fmx::TContextShaderVariableKind::Float3:
        glUniform3f(AVariable.Index, first.X, first.Y, first.Z);
        return;
    default: {
        const auto count = std::min<std::size_t>(AData.size(), static_cast<std::size_t>(std::max(AVariable.Size, 0)));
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
    if (AVariable.Index < 0)
        return;
    const std::int32_t unit = AVariable.TextureUnit;
    try {
        glActiveTexture(static_cast<GLenum>(TZorvaneContext::GetTextureByTextureIndex(unit)));
        if (!ATexture) {
            for (GLenum target : {GL_TEXTURE_2D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_3D, GL_TEXTURE_2D_ARRAY})
                glBindTexture(target, 0);
            return;
        }
        TZorvaneTextureKind kind = TZorvaneTextureKind::Texture2D;
        auto* engine = dynamic_cast<TZorvaneTexture*>(ATexture);
        if (engine) {
            engine->SetTextureUnit(unit);
            kind = engine->Kind();
        }
        GLenum target = GL_TEXTURE_2D;
        if (kind == TZorvaneTextureKind::CubeMap)
            target = GL_TEXTURE_CUBE_MAP;
        else if (IsVolumeKind(kind))
            target = GL_TEXTURE_3D;
        glBindTexture(target, static_cast<GLuint>(ATexture->Handle()));
        if (engine && kind == TZorvaneTextureKind::ImageTexture3D && !engine->ImageAccessable())
            glBindImageTexture(0, static_cast<GLuint>(ATexture->Handle()), engine->CurrentMipMapLevel(), GL_TRUE, 0,
                               GL_WRITE_ONLY, GL_RGBA8);
    } catch (const std::exception& error) {
        RaiseContextError(nullptr, STextureInitFailed, std::string(error.what()));
    }
}

} // namespace

void TZorvaneContextOpenGLES::DoSetShaderVariable(const std::string& AName,
                                                  std::span<const fmx::TVector3D> AData)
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

void TZorvaneContextOpenGLES::DoSetShaderVariableMat4(const std::string& AName, const fmx::TMatrix3D& AMatrix)
{
    SetVariable(AName, [&](const fmx::TContextShaderVariable& AVariable) {
        // One matrix is given: a matrix array (Size above 1) takes it into its first element
        // and nothing is read past it.
        glUniformMatrix4fv(AVariable.Index, 1, GL_FALSE, reinterpret_cast<const GLfloat*>(&AMatrix));
    });
}

void TZorvaneContextOpenGLES::DoSetShaderVariableInt(const std::string& AName,
                                                     std::span<const std::int32_t> AValues)
{
    SetVariable(AName, [&](const fmx::TContextShaderVariable& AVariable) {
        const auto kind = static_cast<int>(AVariable.Kind);
        if (kind == 6 && !AValues.empty())
            glUniform1i(AVariable.Index, AValues.front());
        else if (kind == 7)
            glUniform1iv(AVariable.Index, static_cast<GLsizei>(AValues.size()), AValues.data());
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
    try {
        const fmx::TSize size = FDefaultFrameBuf->Size();
        if (size.Width != FWidth || size.Height != FHeight)
            throw fmx::EAbort(fmx::Format(SFramebufferNotContextSize, size.Width, FWidth, size.Height, FHeight));
        if (size.Width != ARect.Width() || size.Height != ARect.Height())
            throw fmx::EAbort(fmx::Format(SFramebufferNotDestSize, size.Width, ARect.Width(), size.Height,
                                          ARect.Height()));
        const std::int32_t rowSize = size.Width * 4;
        // The destination rows must hold a whole frame row each.
        if (!ABits)
            throw fmx::EAbort("no destination memory for the frame");
        if (APitch < rowSize)
            throw fmx::EAbort(fmx::Format("destination pitch %d is too small for %d bytes a row", APitch, rowSize));
        const std::int32_t bytes = size.Height * rowSize;
        TReadBack& readBack = ReadBack();
        if (!readBack.Buffer || readBack.Size != bytes) {
            readBack.Buffer.reset();
            readBack.Buffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(bytes));
            readBack.Size = bytes;
            ++readBack.Allocations;
        }
        FDefaultFrameBuf->Bind(this);
        try {
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            glReadPixels(0, 0, size.Width, size.Height,
                         static_cast<GLenum>(TPixelFormatExHelper::ToValue(TPixelFormatEx::BGRA)),
                         GL_UNSIGNED_BYTE, readBack.Buffer.get());
            // GL rows run bottom-up; the bitmap's run top-down.
            auto* destination = static_cast<std::uint8_t*>(ABits);
            const std::int32_t rows = ARect.Height();
            for (std::int32_t row = 0; row < rows; ++row)
                std::memcpy(destination + static_cast<std::ptrdiff_t>(APitch) * (rows - 1 - row),
                            readBack.Buffer.get() + static_cast<std::ptrdiff_t>(row) * rowSize,
                            static_cast<std::size_t>(ARect.Width()) * 4);
        } catch (...) {
            FDefaultFrameBuf->Unbind(this);
            throw;
        }
        FDefaultFrameBuf->Unbind(this);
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
    if (ATextureIndex >= 1 && ATextureIndex <= 31)
        return GL_TEXTURE0 + ATextureIndex;
    return GL_TEXTURE0;
}

TBlendSetting TZorvaneContextOpenGLESClass::GetDefaultBlending() const
{
    static const TBlendSetting defaultBlending = TBlendSetting::CreateForFMX();
    return defaultBlending;
}

std::string TZorvaneContextOpenGLESClass::PlatformGetVendorName() const { return GLString(GL_VENDOR); }
std::string TZorvaneContextOpenGLESClass::PlatformGetRendererName() const { return GLString(GL_RENDERER); }
std::string TZorvaneContextOpenGLESClass::PlatformGetVersion() const { return GLString(GL_VERSION); }
std::string TZorvaneContextOpenGLESClass::PlatformGetExtensionString() const { return GLString(GL_EXTENSIONS); }

bool TZorvaneContextOpenGLESClass::PlatformHasAnyErrors() const
{
    return HasContextErrors();
}

bool TZorvaneContextOpenGLESClass::PlatformHasAnyErrors(std::intptr_t& AError) const
{
    AError = static_cast<std::intptr_t>(FetchContextErrors());
    return AError != 0;
}

std::int32_t TZorvaneContextOpenGLESClass::PlatformMaxTextureSize() const
{
    return Valid() ? GLInteger(GL_MAX_TEXTURE_SIZE) : 0;
}

std::int32_t TZorvaneContextOpenGLESClass::PlatformMaxTexture3DSize() const
{
    return Valid() ? GLInteger(GL_MAX_3D_TEXTURE_SIZE) : 0;
}

std::int32_t TZorvaneContextOpenGLESClass::PlatformTextureUnitCount() const
{
    return Valid() ? GLInteger(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS) : 0;
}

std::int32_t TZorvaneContextOpenGLESClass::PlatformMaxTextureImageUnits() const { return GLInteger(GL_MAX_TEXTURE_IMAGE_UNITS); }
std::int32_t TZorvaneContextOpenGLESClass::PlatformMaxVertexShaderUniformBlocks() const { return GLInteger(GL_MAX_VERTEX_UNIFORM_BLOCKS); }
std::int32_t TZorvaneContextOpenGLESClass::PlatformMaxFragmentShaderUniformBlocks() const { return GLInteger(GL_MAX_FRAGMENT_UNIFORM_BLOCKS); }
std::int32_t TZorvaneContextOpenGLESClass::PlatformMaxUniformBlockSize() const { return GLInteger(GL_MAX_UNIFORM_BLOCK_SIZE); }
std::int32_t TZorvaneContextOpenGLESClass::PlatformMaxDrawBuffers() const { return GLInteger(GL_MAX_DRAW_BUFFERS); }

std::int32_t TZorvaneContextOpenGLESClass::PlatformDirectStateAccess() const
{
    std::int32_t& mode = DirectStateAccessMode();
    if (mode != 0)
        return mode;
    if (!TZorvaneContext::IsContextAvailable())
        return DirectStateAccessNone;
    TExtensions* registry = ExtensionRegistry();
    if (registry->GetExtension("GL_EXT_direct_state_access"))
        mode = DirectStateAccessEXT;
    else if (registry->GetExtension("GL_ARB_direct_state_access"))
        mode = DirectStateAccessARB;
    else
        mode = DirectStateAccessNone;
    return mode;
}

void TZorvaneContextOpenGLESClass::PlatformSetTextureFiltering(fmx::TTexture* ATexture, fmx::TTextureStyles AStyles,
                                                               std::uint32_t ATextureKind,
                                                               std::uint32_t AInternalFormat) const
{
    const GLenum target = ATextureKind;
    if (TPixelFormatExHelper::IsIntegerTexture(static_cast<std::intptr_t>(AInternalFormat))) {
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    } else {
        const bool mipMaps = AStyles.Contains(fmx::TTextureStyle::MipMaps);
        const bool magLinear = ATexture->MagFilter() == fmx::TTextureFilter::Linear;
        const bool minLinear = ATexture->MinFilter() == fmx::TTextureFilter::Linear;
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
        GLint minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
        if (mipMaps)
            minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, minFilter);
    }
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
    const std::string folder = platform::UserStateFolder();
    if (folder.empty())
        return {};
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
        const std::string text = fmx::Format(
            SDiagnosticLog, AErrorMessage, PlatformGetVendorName(), PlatformGetRendererName(),
            PlatformGetVersion(), PlatformGetExtensionString(), PlatformMaxTextureSize(),
            PlatformMaxTexture3DSize(), PlatformTextureUnitCount(), PlatformMaxTextureImageUnits(),
            PlatformMaxVertexShaderUniformBlocks(), PlatformMaxFragmentShaderUniformBlocks(),
            PlatformMaxUniformBlockSize(), PlatformMaxDrawBuffers());
        platform::WritePrivateFile(fileName, text);
    } catch (const std::exception& error) {
        // The texture's own error is what the caller must see.
        fmx::Log::d("TZorvaneContextOpenGLES: writing the diagnostic log failed: %s", error.what());
    }
}

void TZorvaneContextOpenGLESClass::DoInitializeTexture(fmx::TTexture* ATexture) const
{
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
    if (!TZorvaneContext::IsContextAvailable() || !ATexture ||
        ATexture->PixelFormat() == fmx::TPixelFormat::None)
        return;
    // An error left by an earlier, unrelated call would otherwise make the texture silently
    // not exist; it is reported here and the texture is made.
    if (const GLenum stale = glGetError(); stale != GL_NO_ERROR)
        fmx::Log::d("TZorvaneContextOpenGLES.DoInitializeTexture: earlier GL error %d ignored",
                    static_cast<std::int64_t>(stale));

    const TTextureSetup setup = SetupOf(ATexture);
    GLint previous = 0;
    glGetIntegerv(setup.BindingQuery, &previous);
    glActiveTexture(static_cast<GLenum>(GetTextureByTextureIndex(setup.Unit)));
    GLuint name = static_cast<GLuint>(ATexture->Handle());
    const bool generated = name == 0;
    if (generated)
        glGenTextures(1, &name);
    try {
        glBindTexture(setup.Target, name);
        ApplyWraps(setup);
        if (TZorvaneTexture* texture = setup.Engine) {
            const fmx::TAlphaColorF border = texture->BorderColor();
            const GLfloat color[4] = {border.R, border.G, border.B, border.A};
            glTexParameterfv(setup.Target, GL_TEXTURE_BORDER_COLOR, color);
        }
        TZorvaneContext::DoSetTextureFiltering(ATexture, setup.Styles, setup.Target, setup.InternalFormat);
        if (setup.Kind == TZorvaneTextureKind::CubeMap)
            SetCubeMapLevels(name);

        const std::int32_t width = ATexture->Width();
        const std::int32_t height = ATexture->Height();
        {
            const TScopedPixelState pixelState(width, height, setup.Depth, setup.BytesPerPixel, 0);
            switch (setup.Kind) {
            case TZorvaneTextureKind::CubeMap:
                // An RGBA8 chain gets immutable storage, which its box-filter mip chain reads
                // through views (Zorvane.Context.MipChain.OpenGL).
                if (generated && setup.InternalFormat == GL_RGBA8 && width == height && width > 0) {
                    const GLsizei levels = setup.Styles.Contains(fmx::TTextureStyle::MipMaps)
                                               ? std::min(static_cast<GLsizei>(std::bit_width(static_cast<unsigned>(width))), 10)
                                               : 1;
                    glTexStorage2D(GL_TEXTURE_CUBE_MAP, levels, GL_RGBA8, width, height);
                    break;
                }
                for (GLenum face = 0; face < 6; ++face)
                    glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, static_cast<GLint>(setup.InternalFormat),
                                 width, height, 0, setup.Format, setup.DataType, nullptr);
                break;
            case TZorvaneTextureKind::Texture3D:
            case TZorvaneTextureKind::ImageTexture3D:
            case TZorvaneTextureKind::Array2D: {
                glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
                const std::int32_t levels = setup.Engine ? setup.Engine->MipMapLevels() : 1;
                if (setup.Kind == TZorvaneTextureKind::ImageTexture3D && levels > 1) {
                    glTexParameteri(setup.Target, GL_TEXTURE_BASE_LEVEL, 0);
                    glTexParameteri(setup.Target, GL_TEXTURE_MAX_LEVEL, levels);
                    for (std::int32_t level = 0; level < levels; ++level)
                        glTexImage3D(setup.Target, level, static_cast<GLint>(setup.InternalFormat), width, height,
                                     setup.Depth, 0, setup.Format, setup.DataType, nullptr);
                } else {
                    glTexImage3D(setup.Target, 0, static_cast<GLint>(setup.InternalFormat), width, height,
                                 setup.Depth, 0, setup.Format, setup.DataType, nullptr);
                }
                break;
            }
            case TZorvaneTextureKind::Texture2D:
                glTexImage2D(setup.Target, 0, static_cast<GLint>(setup.InternalFormat), width, height, 0,
                             setup.Format, setup.DataType, nullptr);
                break;
            }
            const GLenum error = glGetError();
            if (error != GL_NO_ERROR)
                RaiseContextError(nullptr, fmx::SCannotCreateTexture, TextureErrorText(setup, ClassName(), error));
        }

        if (setup.Styles.Contains(fmx::TTextureStyle::MipMaps))
            glGenerateMipmap(setup.Target);
        glBindTexture(setup.Target, static_cast<GLuint>(previous));
        const GLenum error = glGetError();
        if (error != GL_NO_ERROR)
            RaiseContextError(nullptr, fmx::SCannotCreateTexture,
                              fmx::Format(STextureError, ClassName(), static_cast<std::int64_t>(error)));
    } catch (...) {
        glBindTexture(setup.Target, static_cast<GLuint>(previous));
        // A name made here for a texture that does not come into being is given back.
        if (generated)
            glDeleteTextures(1, &name);
        throw;
    }
    SetTextureHandle(ATexture, name);
}

void TZorvaneContextOpenGLESClass::DoUpdateTexture(fmx::TTexture* ATexture, const void* ABits,
                                                   std::int32_t APitch) const
{
    if (!TZorvaneContext::IsContextAvailable() || !ATexture)
        return;
    const TTextureSetup setup = SetupOf(ATexture);
    GLint previous = 0;
    glGetIntegerv(setup.BindingQuery, &previous);
    glActiveTexture(static_cast<GLenum>(GetTextureByTextureIndex(setup.Unit)));
    const GLuint name = static_cast<GLuint>(ATexture->Handle());
    glBindTexture(setup.Target, name);
    ApplyWraps(setup);
    TZorvaneContext::DoSetTextureFiltering(ATexture, setup.Styles, setup.Target, setup.InternalFormat);
    if (setup.Kind == TZorvaneTextureKind::CubeMap)
        SetCubeMapLevels(name);

    const std::int32_t width = ATexture->Width();
    const std::int32_t height = ATexture->Height();
    if (!setup.Styles.Contains(fmx::TTextureStyle::RenderTarget)) {
        const void* pixels = ABits;
        if (setup.Engine && setup.Engine->Buffer())
            pixels = setup.Engine->Buffer();
        const TScopedPixelState pixelState(width, height, setup.Depth, setup.BytesPerPixel, APitch);
        switch (setup.Kind) {
        case TZorvaneTextureKind::Texture3D:
        case TZorvaneTextureKind::Array2D:
            glTexImage3D(setup.Target, 0, static_cast<GLint>(setup.InternalFormat), width, height, setup.Depth,
                         0, setup.Format, setup.DataType, nullptr);
            break;
        case TZorvaneTextureKind::CubeMap:
            for (GLenum face = 0; face < 6; ++face)
                glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, 0, 0, width, height, setup.Format,
                                setup.DataType, pixels);
            break;
        case TZorvaneTextureKind::ImageTexture3D:
            break;
        case TZorvaneTextureKind::Texture2D:
            glTexSubImage2D(setup.Target, 0, 0, 0, width, height, setup.Format, setup.DataType, pixels);
            break;
        }
        const GLenum error = glGetError();
        if (error != GL_NO_ERROR)
            RaiseContextError(nullptr, fmx::SCannotUploadTexture, TextureErrorText(setup, ClassName(), error));
    }
    if (setup.Styles.Contains(fmx::TTextureStyle::MipMaps))
        glGenerateMipmap(setup.Target);
    glBindTexture(setup.Target, static_cast<GLuint>(previous));
    if (TZorvaneContext::HasAnyErrors())
        RaiseContextError(nullptr, fmx::SCannotUploadTexture, std::string(ClassName()));
}

void TZorvaneContextOpenGLESClass::DoFinalizeTexture(fmx::TTexture* ATexture) const
{
    if (!ATexture)
        return;
    try {
        if (TZorvaneContext::IsContextAvailable() && ATexture->Handle() != 0) {
            const GLuint name = static_cast<GLuint>(ATexture->Handle());
            ForgetCubeMipChain(name);
            glDeleteTextures(1, &name);
            if (TZorvaneContext::HasAnyErrors())
                RaiseContextError(nullptr, fmx::SContextFailed, "DoFinalizeTexture");
        }
    } catch (...) {
        SetTextureHandle(ATexture, 0);
        throw;
    }
    SetTextureHandle(ATexture, 0);
}

// ---- shaders -------------------------------------------------------------------------------

void TZorvaneContextOpenGLESClass::DoInitializeShader(fmx::TContextShader* AShader) const
{
    if (!Valid())
        throw fmx::Exception(SInvalidContext);
    if (!TZorvaneContext::IsContextAvailable() || !AShader)
        return;
    GLenum type = GL_FRAGMENT_SHADER;
    switch (static_cast<TContextShaderKindEx>(AShader->Kind())) {
    case TContextShaderKindEx::VertexShader:
        type = GL_VERTEX_SHADER;
        break;
    case TContextShaderKindEx::GeometryShader:
        type = GL_GEOMETRY_SHADER;
        break;
    case TContextShaderKindEx::TessEvalShader:
        type = GL_TESS_EVALUATION_SHADER;
        break;
    case TContextShaderKindEx::TessCtrlShader:
        type = GL_TESS_CONTROL_SHADER;
        break;
    case TContextShaderKindEx::PixelShader:
        type = GL_FRAGMENT_SHADER;
        break;
    }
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
    try {
        if (TZorvaneContext::IsContextAvailable() && AShader->Handle() != 0) {
            // Programs are found by shader object and GL name; both may come back for a new
            // shader, which must not be handed a program linked from this one.
            TZorvaneContext::RemoveProgramsOf(AShader);
            glDeleteShader(static_cast<GLuint>(AShader->Handle()));
            if (TZorvaneContext::HasAnyErrors())
                RaiseContextError(nullptr, fmx::SContextFailed, "DoFinalizeShader");
        }
    } catch (...) {
        AShader->SetHandle(0);
        throw;
    }
    AShader->SetHandle(0);
}

} // namespace zorvane
