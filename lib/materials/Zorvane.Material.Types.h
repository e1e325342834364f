#pragma once
// Types the default-family materials share: the "ShaderData" record every generated program
// reads, what a material needs of a render pass whose output it binds, and the two texture
// pools. The source's bitmap pool holds named slots, each owning a texture bitmap with its
// pixel format, wrapping, filters and border colour, and is streamed with the form; the
// material's texture pool holds the same settings with the bitmap's GPU texture, and is what
// the material declares samplers for and binds. A slot's name is its sampler's name.

#include "Fmx.Classes.h"
#include "Fmx.Colors.h"
#include "Fmx.Shaders.h"
#include "Fmx.Textures.h"
#include "Fmx.Types3D.h"
#include "Zorvane.Context.Texturing.h"
#include "Zorvane.Context.Types.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace fmx {
class TContext3D;
}

namespace zorvane {

class TMaterialDef;
class TTextureDef;

// The material definition a source was made from (not owned). Sources made for a model's meshes
// are found again by it; the framework's TagObject holds framework objects only.
class TZorvaneDefinitionTag {
public:
    TMaterialDef* TagDefinition() const noexcept { return FTagDefinition; }
    void SetTagDefinition(TMaterialDef* AValue) noexcept { FTagDefinition = AValue; }

protected:
    ~TZorvaneDefinitionTag() = default;

private:
    TMaterialDef* FTagDefinition = nullptr;
};

// ---- "ShaderData" ------------------------------------------------------------------------
//
// The std140 block "ShaderData" (binding 0) of every generated program, 6352 bytes. The GPU
// reads the record's bytes as they are: a matrix is stored row by row and read by GLSL as a
// column-major mat4, so GLSL's M * v is the framework's v x M.
//
//   offset  field                       GLSL                           type
//   0       ModelViewProjectionMatrix   _ModelViewProjectionMatrix     mat4
//   64      ViewMatrix                  _ViewMatrix                    mat4
//   128     ProjectionMatrix            _ProjectionMatrix              mat4
//   192     TimeInfo                    _TimeInfo                      vec4  start, render, last, delta (s)
//   208     EyePos                      _EyePos                        vec4
//   224     ViewDir                     _ViewDir                       vec3
//   236     ShadingModel                _ShadingModel                  int
//   240     Material                    _Material[1]                   Material (656)
//   896     Lights                      _Lights[32]                    Light (144 each)
//   5504    LightsCount                 _LightsCount                   int
//   5508    Options                     _Options                       int   bit 0 clip plane 0, bit 1 translucent
//   5512    ShadingIntensity, Brightness                               float x2
//   5520    FogMode                     _FogMode                       int   1 on, 2 linear, 4 exp, 8 exp2
//   5524    FogDensity, FogStart, FogEnd                               float x3
//   5536    FogColor                    _FogColor                      vec4
//   5552    FrustumMin/Max, SceneMin/Max, BoundaryMin/Max              vec4 x6 (w = 1)
//   5648    ViewSize                    _ViewSize                      vec4  width, height, near, far
//   5664    ClippingPlane               _ClippingPlane                 vec4
//   5680    PassData                    _PassData[1]                   PassData (672)
//
//   PassData: 0 ShadowMapMatrix[8] mat4, 512 ReflectTextureMatrix, 576 RefractTextureMatrix,
//   640 ReflectionPower, 644 RefractionPower, 648 TranslucentDistance, 652 NormalIntensity,
//   656 ParallaxLevels (int), 660 PBRMetallic, 664 PBRRoughness, 668 PBRAO.
struct TZorvaneShaderPassData {
    std::array<fmx::TMatrix3D, 8> ShadowMapMatrix{};
    fmx::TMatrix3D ReflectTextureMatrix;
    fmx::TMatrix3D RefractTextureMatrix;
    float ReflectionPower = 0;
    float RefractionPower = 0;
    float TranslucentDistance = 0;
    float NormalIntensity = 0;
    std::int32_t ParallaxLevels = 0;
    float PBRMetallic = 0;
    float PBRRoughness = 0;
    float PBRAO = 0;
};

static_assert(sizeof(TZorvaneShaderPassData) == 672);
static_assert(offsetof(TZorvaneShaderPassData, ReflectTextureMatrix) == 512);
static_assert(offsetof(TZorvaneShaderPassData, RefractTextureMatrix) == 576);
static_assert(offsetof(TZorvaneShaderPassData, ReflectionPower) == 640);
static_assert(offsetof(TZorvaneShaderPassData, TranslucentDistance) == 648);
static_assert(offsetof(TZorvaneShaderPassData, NormalIntensity) == 652);
static_assert(offsetof(TZorvaneShaderPassData, ParallaxLevels) == 656);
static_assert(offsetof(TZorvaneShaderPassData, PBRAO) == 668);

struct TZorvaneShaderData {
    fmx::TMatrix3D ModelViewProjectionMatrix;
    fmx::TMatrix3D ViewMatrix;
    fmx::TMatrix3D ProjectionMatrix;
    TVector3D TimeInfo;
    TVector3D EyePos;
    TPoint3D ViewDir;
    std::int32_t ShadingModel = 0;
    TZorvaneShaderMaterial Material;
    std::array<TZorvaneShaderLight, 32> Lights{};
    std::int32_t LightsCount = 0;
    std::int32_t Options = 0;
    float ShadingIntensity = 0;
    float Brightness = 0;
    std::int32_t FogMode = 0;
    float FogDensity = 0;
    float FogStart = 0;
    float FogEnd = 0;
    TAlphaColorF FogColor;
    TVector3D FrustumMin;
    TVector3D FrustumMax;
    TVector3D SceneMin;
    TVector3D SceneMax;
    TVector3D BoundaryMin;
    TVector3D BoundaryMax;
    TVector3D ViewSize;
    TVector3D ClippingPlane;
    TZorvaneShaderPassData PassData;

    // Zeros, then the defaults: shading model Blinn-Phong, shading intensity and brightness 1,
    // the default material block, fog mode 3 with density 0.001 from 100 to 500 in opaque
    // black, view size (0, 0, 1, 1000). Time and the per-pass defaults are the material's.
    static TZorvaneShaderData Create();
};

static_assert(sizeof(TZorvaneShaderData) == 6352);
static_assert(offsetof(TZorvaneShaderData, TimeInfo) == 192 && offsetof(TZorvaneShaderData, ViewDir) == 224);
static_assert(offsetof(TZorvaneShaderData, ShadingModel) == 236 && offsetof(TZorvaneShaderData, Material) == 240);
static_assert(offsetof(TZorvaneShaderData, Lights) == 896 && offsetof(TZorvaneShaderData, LightsCount) == 5504);
static_assert(offsetof(TZorvaneShaderData, Options) == 5508 && offsetof(TZorvaneShaderData, FogMode) == 5520);
static_assert(offsetof(TZorvaneShaderData, FogColor) == 5536 && offsetof(TZorvaneShaderData, FrustumMin) == 5552);
static_assert(offsetof(TZorvaneShaderData, BoundaryMax) == 5632 && offsetof(TZorvaneShaderData, ViewSize) == 5648);
static_assert(offsetof(TZorvaneShaderData, ClippingPlane) == 5664 && offsetof(TZorvaneShaderData, PassData) == 5680);

inline constexpr std::int32_t ShaderDataSize = sizeof(TZorvaneShaderData);
inline constexpr std::int32_t MaxShaderLights = 32;

// Scales by one half and adds one half to x, y and z: clip space to texture space.
inline constexpr fmx::TMatrix3D ShaderDataBiasMatrix(0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 1);

// ---- Render passes as materials see them ------------------------------------------------

// The passes whose class decides what a material takes from them.
enum class TZorvaneMaterialPassKind : std::uint8_t {
    Other,
    Environment,
    Reflection,
    Refraction,
    CustomDepth,
    SMStoreDepth,
    VSMStoreDepth,
    VSMBlur
};

// What a material reads of a render pass whose output it binds (the render-pass controllers
// implement it; materials hold passes as components).
class IZorvaneMaterialPass {
public:
    virtual TZorvaneMaterialPassKind MaterialPassKind() const = 0;
    virtual bool Enabled() const = 0;
    // The texture the pass renders into (a cube map for the environment pass); none before it
    // has one.
    virtual fmx::TTexture* GetOutputTexture() = 0;
    virtual fmx::TMatrix3D GetTextureMatrix(fmx::TContext3D* AContext, bool AUseBias) = 0;
    // The pass this one reads from (a blur pass's source), or none.
    virtual IZorvaneMaterialPass* MaterialInputPass() const = 0;

protected:
    ~IZorvaneMaterialPass() = default;
};

// ---- Texture pools ------------------------------------------------------------------------

inline constexpr std::int32_t MaxPoolTextures = 16;

// What a slot says of its texture, alike in both pools and copied whole between them.
struct TZorvaneSlotSettings {
    bool IsDynamic = false;
    bool IgnoreInArray = false;
    fmx::TContextShaderKind ShaderKind = fmx::TContextShaderKind::PixelShader;
    TZorvaneTextureKind TextureKind = TZorvaneTextureKind::Texture2D;
    TPixelFormatEx InternalFormat = TPixelFormatEx::RGBA8;
    TPixelFormatEx Format = TPixelFormatEx::BGRA;
    TZorvaneTextureDataType DataType = TZorvaneTextureDataType::dtUnsignedByte;
    std::array<TZorvaneTextureWrap, 3> Wrapping{TZorvaneTextureWrap::Clamp, TZorvaneTextureWrap::Clamp,
                                                TZorvaneTextureWrap::Clamp};
    std::array<fmx::TTextureFilter, 2> MinMagFilter{fmx::TTextureFilter::Linear, fmx::TTextureFilter::Linear};
    fmx::TAlphaColorF BorderColor{};
};

// The reading side of a slot's settings and the flags that take effect on the next build,
// alike on both kinds of slot (what else a setter does is the slot's own).
class TZorvaneSlotSettingsHolder {
public:
    const TZorvaneSlotSettings& Settings() const noexcept { return FSettings; }
    bool IsDynamic() const noexcept { return FSettings.IsDynamic; }
    void SetIsDynamic(bool AValue) noexcept { FSettings.IsDynamic = AValue; }
    bool IgnoreInArray() const noexcept { return FSettings.IgnoreInArray; }
    void SetIgnoreInArray(bool AValue) noexcept { FSettings.IgnoreInArray = AValue; }
    fmx::TContextShaderKind ShaderKind() const noexcept { return FSettings.ShaderKind; }
    void SetShaderKind(fmx::TContextShaderKind AValue) noexcept { FSettings.ShaderKind = AValue; }
    TZorvaneTextureKind TextureKind() const noexcept { return FSettings.TextureKind; }
    TPixelFormatEx InternalFormat() const noexcept { return FSettings.InternalFormat; }
    TPixelFormatEx Format() const noexcept { return FSettings.Format; }
    TZorvaneTextureDataType DataType() const noexcept { return FSettings.DataType; }
    TZorvaneTextureWrap WrapS() const noexcept { return FSettings.Wrapping[0]; }
    TZorvaneTextureWrap WrapT() const noexcept { return FSettings.Wrapping[1]; }
    TZorvaneTextureWrap WrapR() const noexcept { return FSettings.Wrapping[2]; }
    fmx::TTextureFilter MinFilter() const noexcept { return FSettings.MinMagFilter[0]; }
    fmx::TTextureFilter MagFilter() const noexcept { return FSettings.MinMagFilter[1]; }
    fmx::TAlphaColor BorderColor() const { return FSettings.BorderColor.ToAlphaColor(); }

protected:
    TZorvaneSlotSettingsHolder() = default;
    explicit TZorvaneSlotSettingsHolder(const TZorvaneSlotSettings& ASettings) : FSettings(ASettings) {}

    TZorvaneSlotSettings FSettings;
};

// A named slot of a source: settings and the texture bitmap it owns.
class TZorvaneBitmapPoolEntry : public fmx::TCollectionItem, public TZorvaneSlotSettingsHolder {
    FMX_CLASS(TZorvaneBitmapPoolEntry, fmx::TCollectionItem)
public:
    explicit TZorvaneBitmapPoolEntry(fmx::TCollection* ACollection);
    ~TZorvaneBitmapPoolEntry() override;
    void AfterConstruction() override;

    std::string DisplayName() const override { return FName; }
    void SetDisplayName(const std::string& AValue) override { SetName(AValue); }
    const std::string& Name() const noexcept { return FName; }
    void SetName(const std::string& AValue);
    const fmx::TPointF& Tiling() const noexcept { return FTiling; }
    virtual void SetTiling(const fmx::TPointF& AValue);
    float TilingX() const noexcept { return FTiling.X; }
    void SetTilingX(float AValue) { SetTiling({AValue, FTiling.Y}); }
    float TilingY() const noexcept { return FTiling.Y; }
    void SetTilingY(float AValue) { SetTiling({FTiling.X, AValue}); }
    virtual void SetTextureKind(TZorvaneTextureKind AValue);
    // Also makes the format one the new internal format accepts.
    virtual void SetInternalFormat(TPixelFormatEx AValue);
    virtual void SetFormat(TPixelFormatEx AValue);
    virtual void SetDataType(TZorvaneTextureDataType AValue);
    void SetWrapS(TZorvaneTextureWrap AValue) { SetWrap(0, AValue); }
    void SetWrapT(TZorvaneTextureWrap AValue) { SetWrap(1, AValue); }
    void SetWrapR(TZorvaneTextureWrap AValue) { SetWrap(2, AValue); }
    void SetMinFilter(fmx::TTextureFilter AValue) { SetFilter(0, AValue); }
    void SetMagFilter(fmx::TTextureFilter AValue) { SetFilter(1, AValue); }
    virtual void SetBorderColor(fmx::TAlphaColor AValue);
    bool ProtectFormatSettings() const noexcept { return FProtectFormatSettings; }
    void SetProtectFormatSettings(bool AValue) noexcept { FProtectFormatSettings = AValue; }
    TZorvaneTextureBitmap* Bitmap() const noexcept { return FBitmap.get(); }
    // Takes the given bitmap's content into the owned one.
    virtual void SetBitmap(TZorvaneTextureBitmap* AValue);

    void GetPixelFormat(TPixelFormatEx& AInternalFormat, TPixelFormatEx& AFormat,
                        TZorvaneTextureDataType& ADataType) const;
    // Nothing happens when the bitmap has pixels and the three formats are the ones given
    // (the kind and the protection are not compared).
    virtual void SetPixelFormat(TZorvaneTextureKind AKind, TPixelFormatEx AInternalFormat, TPixelFormatEx AFormat,
                                TZorvaneTextureDataType ADataType, bool AProtectFormatSettings);
    // The same, storing the values without touching the bitmap or telling the pool.
    virtual void SetPixelFormatNoUpdate(TZorvaneTextureKind AKind, TPixelFormatEx AInternalFormat,
                                        TPixelFormatEx AFormat, TZorvaneTextureDataType ADataType,
                                        bool AProtectFormatSettings);
    // One mode for S, T and R (R reaches the bitmap only for volume and array kinds).
    void SetTextureWrapping(TZorvaneTextureWrap AMode);
    void SetTextureWrapping(TZorvaneTextureWrap AWrapS, TZorvaneTextureWrap AWrapT, TZorvaneTextureWrap AWrapR);
    void SetTextureMinMagFilter(fmx::TTextureFilter AMin, fmx::TTextureFilter AMag);
    void SetExtendedProperties(TZorvaneTextureWrap AWrapS, TZorvaneTextureWrap AWrapT, TZorvaneTextureWrap AWrapR,
                               fmx::TTextureFilter AMin, fmx::TTextureFilter AMag, fmx::TAlphaColor ABorderColor,
                               fmx::TTextureStyles AStyles);
    // Tiling, flags, stage and the sampler settings (the bitmap is the source's to store).
    virtual void StoreToDefinition(TTextureDef* ADef) const;
    // The texture asset's image (when the definition has an asset; an asset whose image is not
    // there raises), the tiling, wraps, filters and border colour. Flags, stage and formats are
    // the slot's already (the source sets them when it adds the slot). Read back so that a
    // source stored into a definition and loaded from it (CreateFromDefinition, a material's
    // JSON) keeps its slots' images and sampler settings: nothing else hands them over on
    // that path, and without them the loaded source would draw untextured.
    virtual void LoadFromDefinition(TTextureDef* ADef);

    // Tells the pool (its OnUpdate) that the slot changed.
    virtual void NotifyPoolUpdate();

protected:
    void AssignTo(fmx::TPersistent* Dest) override;

private:
    friend class TZorvaneTexturePoolEntry;

    // Kind, internal format, format and data type to the bitmap in one setup.
    void PassFormatsToBitmap();
    // The bitmap has pixels and these formats (what makes SetPixelFormat change nothing).
    bool HasPixelFormat(TPixelFormatEx AInternalFormat, TPixelFormatEx AFormat,
                        TZorvaneTextureDataType ADataType) const;
    // Wrap S, T or R (0 to 2), min or mag filter (0, 1): stored, on the bitmap, told.
    void SetWrap(std::size_t AIndex, TZorvaneTextureWrap AValue);
    void SetFilter(std::size_t AIndex, fmx::TTextureFilter AValue);

    std::string FName;
    fmx::TPointF FTiling{1, 1};
    std::unique_ptr<TZorvaneTextureBitmap> FBitmap;
    bool FProtectFormatSettings = false;
};

// The slots of a source, streamed as its Bitmaps.
class TZorvaneBitmapPool : public fmx::TOwnedCollection {
    FMX_CLASS(TZorvaneBitmapPool, fmx::TOwnedCollection)
public:
    explicit TZorvaneBitmapPool(fmx::TPersistent* AOwner);

    TZorvaneBitmapPoolEntry* Item(std::int32_t AIndex) const;
    bool DeclareAsArray() const noexcept { return FDeclareAsArray; }
    void SetDeclareAsArray(bool AValue) noexcept { FDeclareAsArray = AValue; }
    // Called with the entry whenever a slot changes (the source rebuilds its material's pool).
    const fmx::TNotifyEvent& OnUpdate() const noexcept { return FOnUpdate; }
    void SetOnUpdate(const fmx::TNotifyEvent& AValue) { FOnUpdate = AValue; }
    // The slots and DeclareAsArray of another bitmap pool.
    void Assign(fmx::TPersistent* Source) override;

private:
    bool FDeclareAsArray = false;
    fmx::TNotifyEvent FOnUpdate;
};

// A slot of a material: the settings of a bitmap slot and the bitmap's GPU texture (not owned).
class TZorvaneTexturePoolEntry : public fmx::TCollectionItem, public TZorvaneSlotSettingsHolder {
    FMX_CLASS(TZorvaneTexturePoolEntry, fmx::TCollectionItem)
public:
    explicit TZorvaneTexturePoolEntry(fmx::TCollection* ACollection);

    std::string DisplayName() const override { return FName; }
    void SetDisplayName(const std::string& AValue) override { FName = AValue; }
    const std::string& Name() const noexcept { return FName; }
    const fmx::TPointF& Tiling() const noexcept { return FTiling; }
    void SetTiling(const fmx::TPointF& AValue) noexcept { FTiling = AValue; }
    fmx::TTexture* Texture() const noexcept { return FTexture; }
    void SetTexture(fmx::TTexture* AValue) noexcept { FTexture = AValue; }
    void SetBorderColor(fmx::TAlphaColor AValue) { FSettings.BorderColor = fmx::TAlphaColorF::Create(AValue); }

    void SetPixelFormat(TZorvaneTextureKind AKind, TPixelFormatEx AInternalFormat, TPixelFormatEx AFormat,
                        TZorvaneTextureDataType ADataType);
    // From a texture slot or a bitmap slot (which hands over its bitmap's GPU texture).
    void Assign(fmx::TPersistent* Source) override;

private:
    friend class TZorvaneBitmapPoolEntry;

    std::string FName;
    fmx::TPointF FTiling{1, 1};
    fmx::TTexture* FTexture = nullptr;
};

// The slots of a material. With DeclareAsArray the slots that are neither dynamic nor
// IgnoreInArray share one sampler array "PoolTexture".
class TZorvaneTexturePool : public fmx::TOwnedCollection {
    FMX_CLASS(TZorvaneTexturePool, fmx::TOwnedCollection)
public:
    explicit TZorvaneTexturePool(fmx::TPersistent* AOwner);

    TZorvaneTexturePoolEntry* Item(std::int32_t AIndex) const;
    bool DeclareAsArray() const noexcept { return FDeclareAsArray; }
    void SetDeclareAsArray(bool AValue) noexcept { FDeclareAsArray = AValue; }
    // The first entry holding the texture; -1 when none does.
    std::int32_t IndexOfTexture(const fmx::TTexture* ATexture) const;

private:
    bool FDeclareAsArray = false;
};

} // namespace zorvane
