#pragma once
// Small value types shared by the context, its backend, the materials and the render passes,
// and the three error reporters through which every failure of the GPU layer is logged and
// raised.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "Fmx.Colors.h"
#include "Fmx.Context3D.h"
#include "Fmx.EnumSet.h"
#include "Fmx.Format.h"
#include "Fmx.Types.h"
#include "Fmx.Types3D.h"

namespace zorvane {

using fmx::TAlphaColorF;
using fmx::TLightDescription;
using fmx::TPoint3D;
using fmx::TPointF;
using fmx::TVector3D;

// ---- Enumerations -----------------------------------------------------------------------

enum class TZorvanePrimitivesKind : std::uint8_t {
    Points,
    Lines,
    Triangles,
    LineLoop,
    LineStrip,
    TriangleStrip,
    TriangleFan
};

// Shader stages as the engine counts them: the framework's vertex and pixel kinds first.
enum class TContextShaderKindEx : std::uint8_t {
    VertexShader,
    PixelShader,
    GeometryShader,
    TessEvalShader,
    TessCtrlShader
};

// Shader-variable kinds the engine adds after the framework's, which end at Texture (5): the
// integers set through SetShaderVariableInt, one or an array.
inline constexpr auto ShaderVariableKindInt = static_cast<fmx::TContextShaderVariableKind>(6);
inline constexpr auto ShaderVariableKindIntArray = static_cast<fmx::TContextShaderVariableKind>(7);
// A writable image: its texture binds to an image unit while it is not ImageAccessable.
inline constexpr auto ShaderVariableKindImage = static_cast<fmx::TContextShaderVariableKind>(9);

enum TBlendFactor : std::uint8_t {
    bfZero,
    bfOne,
    bfSrcColor,
    bfOneMinusSrcColor,
    bfSrcAlpha,
    bfOneMinusSrcAlpha,
    bfDstAlpha,
    bfOneMinusDstAlpha,
    bfDstColor,
    bfOneMinusDstColor,
    bfSrcAlphaSaturate
};

enum TBlendEquationFunc : std::uint8_t { befAdd, befSubtract, befReverseSubtract, befMin, befMax };

enum TSmoothTarget : std::uint8_t { stPoints, stLines, stPolygons };
using TSmoothTargets = fmx::TEnumSet<TSmoothTarget>;

enum class TStencilOpEx : std::uint8_t { Keep, Zero, Replace, Increase, Decrease, Invert, IncreaseWrap, DecreaseWrap };

enum TPolygonOffsetFill : std::uint8_t { pofOffsetFillOn, pofOffsetFillOff };

// Each member stands for the OpenGL memory-barrier bit of the same name.
enum class TMemoryBarrierFlag : std::uint8_t {
    VertexAttribArrayBarrierBit,
    ElementArrayBarrierBit,
    UniformBarrierBit,
    TextureFetchBarrierBit,
    ShaderImageAccessBarrierBit,
    CommandBarrierBit,
    PixelBufferBarrierBit,
    TextureUpdateBarrierBit,
    BufferUpdateBarrierBit,
    FrameBufferBarrierBit,
    TransformFeedbackBarrierBit,
    AtomicCounterBarrierBit,
    ShaderStorageBarrierBit
};
using TMemoryBarrierFlags = fmx::TEnumSet<TMemoryBarrierFlag>;

// ---- Shader records (std140) ------------------------------------------------------------

// The GLSL structure "Light" of the materials' uniform blocks, byte for byte:
//
//   offset  field                  GLSL
//   0       LightType              int   (+12 bytes reserved)
//   16      Position               vec4
//   32      Direction              vec4
//   48      Ambient                vec4
//   64      Diffuse                vec4
//   80      Specular               vec4
//   96      Scattering             vec4
//   112     SpotCutoff             float
//   116     SpotCosCutoff          float
//   120     SpotExponent           float
//   124     ConstantAttenuation    float
//   128     LinearAttenuation      float
//   132     QuadraticAttenuation   float
//   136     Intensity              float
//   140     Enabled                int
struct TZorvaneShaderLight {
    std::int32_t LightType = 0;
    std::int32_t Reserved1[3] = {0, 0, 0};
    TVector3D Position;
    TVector3D Direction;
    TAlphaColorF Ambient;
    TAlphaColorF Diffuse;
    TAlphaColorF Specular;
    TVector3D Scattering;
    float SpotCutoff = 0;
    float SpotCosCutoff = 0;
    float SpotExponent = 0;
    float ConstantAttenuation = 0;
    float LinearAttenuation = 0;
    float QuadraticAttenuation = 0;
    float Intensity = 0;
    std::int32_t Enabled = 0;

    // All zero.
    TZorvaneShaderLight() = default;
    // The record of a framework light: type, position and direction (W = 1), colour as
    // diffuse, spot values, ambient (0, 0, 0, 1), specular white, scattering
    // (0.1, 0.0034, 1.0, 0.84), constant attenuation 1, intensity 1.
    static TZorvaneShaderLight Create(const TLightDescription& ALight);

    bool IsEnabled() const { return Enabled > 0; }
    // Ambient, specular, scattering, attenuation and intensity are not carried.
    TLightDescription ToLightDescription() const;
};

static_assert(sizeof(TZorvaneShaderLight) == 144);
static_assert(offsetof(TZorvaneShaderLight, Position) == 16 && offsetof(TZorvaneShaderLight, Direction) == 32);
static_assert(offsetof(TZorvaneShaderLight, Ambient) == 48 && offsetof(TZorvaneShaderLight, Diffuse) == 64);
static_assert(offsetof(TZorvaneShaderLight, Specular) == 80 && offsetof(TZorvaneShaderLight, Scattering) == 96);
static_assert(offsetof(TZorvaneShaderLight, SpotCutoff) == 112 && offsetof(TZorvaneShaderLight, SpotCosCutoff) == 116);
static_assert(offsetof(TZorvaneShaderLight, SpotExponent) == 120);
static_assert(offsetof(TZorvaneShaderLight, ConstantAttenuation) == 124);
static_assert(offsetof(TZorvaneShaderLight, LinearAttenuation) == 128);
static_assert(offsetof(TZorvaneShaderLight, QuadraticAttenuation) == 132);
static_assert(offsetof(TZorvaneShaderLight, Intensity) == 136 && offsetof(TZorvaneShaderLight, Enabled) == 140);

// One element of the material's texture array (GLSL structure "Texture", 32 bytes).
struct TZorvaneShaderTexture {
    TVector3D Feature; // _Feature   vec4 at 0
    TPointF Tiling;    // _Tiling    vec2 at 16
    float Reserved[2] = {0, 0};
};

static_assert(sizeof(TZorvaneShaderTexture) == 32 && offsetof(TZorvaneShaderTexture, Tiling) == 16);

// The material block (GLSL structure "Material", 656 bytes) inside the materials' uniform
// block:
//
//   offset  field                GLSL                 offset  field                GLSL
//   0       Emissive             vec4                 112     Features             vec4
//   16      Ambient              vec4                 128     Shininess            float
//   32      Diffuse              vec4                 132     Textures             int
//   48      Specular             vec4                 136     PoolTexturesOffset   int
//   64      Clipping             vec4                 140     PoolTextures         int
//   80      AlphaCutoff          vec2                 144     Texture[16]          Texture (32 each)
//   88      ToneMapExp           float (+4 padding)
//   96      Displacement         vec4
struct TZorvaneShaderMaterial {
    TAlphaColorF Emissive;
    TAlphaColorF Ambient;
    TAlphaColorF Diffuse;
    TAlphaColorF Specular;
    TAlphaColorF Clipping;
    TPointF AlphaCutoff;
    float ToneMapExp = 0;
    float Reserved1 = 0;
    TVector3D Displacement;
    TVector3D Features;
    float Shininess = 0;
    std::int32_t Textures = 0;
    std::int32_t PoolTexturesOffset = 0;
    std::int32_t PoolTextures = 0;
    std::array<TZorvaneShaderTexture, 16> Texture{};
};

static_assert(sizeof(TZorvaneShaderMaterial) == 656);
static_assert(offsetof(TZorvaneShaderMaterial, Clipping) == 64 && offsetof(TZorvaneShaderMaterial, AlphaCutoff) == 80);
static_assert(offsetof(TZorvaneShaderMaterial, ToneMapExp) == 88 &&
              offsetof(TZorvaneShaderMaterial, Displacement) == 96);
static_assert(offsetof(TZorvaneShaderMaterial, Features) == 112 && offsetof(TZorvaneShaderMaterial, Shininess) == 128);
static_assert(offsetof(TZorvaneShaderMaterial, Textures) == 132);
static_assert(offsetof(TZorvaneShaderMaterial, PoolTexturesOffset) == 136);
static_assert(offsetof(TZorvaneShaderMaterial, PoolTextures) == 140 &&
              offsetof(TZorvaneShaderMaterial, Texture) == 144);

// Zero-fills the block, then sets the defaults: emissive (0, 0, 0, 1), ambient
// (0.5, 0.5, 0.5, 1), diffuse white, specular (0.75, 0.75, 0.75, 1), tone-map exposure 1,
// displacement (0.1, 0.1, 0.1, 1), features (1, 0, 0, 0), shininess 32, one texture, and the
// tiling (1, 1) of every texture element.
void DefaultShaderMaterial(TZorvaneShaderMaterial& AMaterial);
TZorvaneShaderMaterial DefaultShaderMaterial();

// ---- Context records --------------------------------------------------------------------

// A viewport: x and y offset, width, height.
struct TZorvaneContextSize {
    std::int32_t X = 0;
    std::int32_t Y = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;

    constexpr bool operator==(const TZorvaneContextSize&) const = default;
};

// The blending of one draw buffer.
struct TBlendSetting {
    bool Enabled = true;
    TBlendEquationFunc Func = befAdd; // colour equation
    TBlendEquationFunc AlphaFunc = befAdd;
    TBlendFactor ColorSource = bfOne;
    TBlendFactor ColorDest = bfOneMinusSrcColor;
    TBlendFactor AlphaSource = bfOne;
    TBlendFactor AlphaDest = bfOneMinusSrcAlpha;

    // Enabled; add; One, OneMinusSrcColor for colour; One, OneMinusSrcAlpha for alpha.
    static constexpr TBlendSetting Create() { return {}; }
    static constexpr TBlendSetting Create(bool AEnabled)
    {
        TBlendSetting s;
        s.Enabled = AEnabled;
        return s;
    }
    static constexpr TBlendSetting Create(bool AEnabled, TBlendEquationFunc AFunc, TBlendFactor AColorSource,
                                          TBlendFactor AColorDest, TBlendFactor AAlphaSource, TBlendFactor AAlphaDest)
    {
        return {AEnabled, AFunc, AFunc, AColorSource, AColorDest, AAlphaSource, AAlphaDest};
    }
    // The alpha factors repeat the colour factors.
    static constexpr TBlendSetting Create(bool AEnabled, TBlendEquationFunc AFunc, TBlendFactor AColorSource,
                                          TBlendFactor AColorDest)
    {
        return {AEnabled, AFunc, AFunc, AColorSource, AColorDest, AColorSource, AColorDest};
    }
    // Premultiplied alpha, as the framework's own drawing blends.
    static constexpr TBlendSetting CreateForFMX()
    {
        return {true, befAdd, befAdd, bfOne, bfOneMinusSrcAlpha, bfOne, bfOneMinusSrcAlpha};
    }

    constexpr bool operator==(const TBlendSetting&) const = default;
};

static_assert(sizeof(TBlendSetting) == 7);

// One blend setting per draw buffer.
using TBlendSettings = std::array<TBlendSetting, 32>;

struct TSmoothSetting {
    TSmoothTargets Targets;

    // All three targets.
    static constexpr TSmoothSetting Create() { return {TSmoothTargets{stPoints, stLines, stPolygons}}; }
};

struct TOrthographicData {
    float Left = 0;
    float Top = 0;
    float Right = 0;
    float Bottom = 0;
    float _Near = 0;
    float _Far = 0;

    static constexpr TOrthographicData Create(float ALeft, float ATop, float ARight, float ABottom, float ANear,
                                              float AFar)
    {
        return {ALeft, ATop, ARight, ABottom, ANear, AFar};
    }
};

// A plane as normal and distance. The same sixteen bytes read as Normal, Distance, Values or
// AsVector3D.
struct TPlaneF {
    float NX = 0;
    float NY = 0;
    float NZ = 0;
    float D = 0;

    static constexpr TPlaneF Create(const TPoint3D& ANormal, float ADistance)
    {
        return {ANormal.X, ANormal.Y, ANormal.Z, ADistance};
    }
    static constexpr TPlaneF Create(double ANX, double ANY, double ANZ, double ADistance)
    {
        return {float(ANX), float(ANY), float(ANZ), float(ADistance)};
    }

    constexpr TPoint3D Normal() const { return {NX, NY, NZ}; }
    constexpr float Distance() const { return D; }
    std::span<float, 4> Values() { return std::span<float, 4>(&NX, 4); }
    std::span<const float, 4> Values() const { return std::span<const float, 4>(&NX, 4); }
    constexpr TVector3D AsVector3D() const { return {NX, NY, NZ, D}; }
    const TPlaneF* GetPointer() const { return this; }
    TPlaneF* GetPointer() { return this; }

    constexpr bool operator==(const TPlaneF&) const = default;
};

static_assert(sizeof(TPlaneF) == 16);

struct TClipPlaneF {
    bool Enabled = false;
    TPlaneF Plane;
};

using PClipPlaneF = TClipPlaneF*;

// ---- Error reporters --------------------------------------------------------------------
// Each takes the object that failed (may be null; not part of the message), a format text
// and its arguments. The log line carries the bracketed prefix, the exception message does
// not.

inline constexpr std::string_view SInitializationExceptionPrefix = "[Initialization Exception]: ";
inline constexpr std::string_view SContextExceptionPrefix = "[Context Exception]: ";
inline constexpr std::string_view SShaderCompileExceptionPrefix = "[Shader Compile Exception]: ";

// Logs "[Initialization Exception]: " + message, raises fmx::Exception(message).
[[noreturn]] void RaiseInitializationErrorArgs(const void* ASender, std::string_view AResString,
                                               std::span<const fmx::TFormatArg> AArgs);
// Logs "[Context Exception]: " + message, raises fmx::EContext3DException(message).
[[noreturn]] void RaiseContextErrorArgs(const void* ASender, std::string_view AResString,
                                        std::span<const fmx::TFormatArg> AArgs);

template <typename... Args>
[[noreturn]] void RaiseInitializationError(const void* ASender, std::string_view AResString, const Args&... AArgs)
{
    const fmx::TFormatArg list[sizeof...(Args) + 1] = {fmx::TFormatArg(AArgs)..., fmx::TFormatArg()};
    RaiseInitializationErrorArgs(ASender, AResString, std::span<const fmx::TFormatArg>(list, sizeof...(Args)));
}

template <typename... Args>
[[noreturn]] void RaiseContextError(const void* ASender, std::string_view AResString, const Args&... AArgs)
{
    const fmx::TFormatArg list[sizeof...(Args) + 1] = {fmx::TFormatArg(AArgs)..., fmx::TFormatArg()};
    RaiseContextErrorArgs(ASender, AResString, std::span<const fmx::TFormatArg>(list, sizeof...(Args)));
}

// The compile report of a shader: every non-empty line of the driver's log, each followed,
// when its third ":"-separated field is a line number N below the source's line count, by a
// tab and source line N - 1. Message = Format(AResString, name, report); logged with
// "[Shader Compile Exception]: ", raised as EContext3DException only when ARaise is set.
void ReportShaderCompileError(const void* ASender, bool ARaise, std::string_view AResString, std::string_view AName,
                              std::string_view ALog, std::string_view ASource);

} // namespace zorvane
