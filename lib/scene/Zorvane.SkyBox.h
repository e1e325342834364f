#pragma once
// The sky box: a large box drawn around the scene from the inside with its own material, in
// one of three modes: a cube map assembled from six side bitmaps, a procedural sky (Rayleigh
// and Mie scattering of sunlight, with sun, crescent moon, stars and clouds), or a flat
// colour. Its procedural parameters are saved and loaded as JSON presets.
//
// Every sky parameter lives in one record, TSkyBoxShaderData, which is also the std140
// uniform block "SkyBoxShaderData" of the sky box's programs and is pushed on every draw:
//
//   offset  fields                                                 offset  fields
//   0       ModelViewProjMatrix, ModelMatrix, ViewMatrix,          400     Primaries (vec3)
//           ProjMatrix (mat4 each)                                 412     NumMolecules
//   256     TimeInfo, EyePos, Diffuse, Emissive, Resolution        416..472 Rayleigh .. StarBrightness
//   336     CrescentOfs (vec2), CrescentMoon, MoonSurface          480     StarColor, CloudColor
//   352..372 DepolarizationFactor .. MieZenithLength               512     CloudIterations (int) ..
//   384     MieKCoefficient (vec4)                                 524     FogMode (int) .. FogEnd
//                                                                  544     FogColor, Settings (576)

#include "Fmx.Colors.h"
#include "Fmx.Materials.h"
#include "Fmx.Rtti.h"
#include "Fmx.Streams.h"
#include "Fmx.Time.h"
#include "Fmx.Types.h"
#include "Fmx.Types3D.h"
#include "Zorvane.Context.Texturing.h"
#include "Zorvane.Context.h"
#include "Zorvane.Context.Types.h"
#include "Zorvane.Cube.h"
#include "Zorvane.DefTypes.Json.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane {

class TZorvaneContext;

FMX_DEFINE_ENUM(TZorvaneSkyBoxMode, CubeMapSkyBox, ProceduralSkyBox, Blank)

inline constexpr std::string_view SInvalidSkyBoxTextureSize =
    "Invalid skybox texture size! Skybox texture needs to be even and dimension must be a power of 2 (2^x).";
inline constexpr std::string_view SUnequalCubeMapTextures =
    "All cubemap textures must have equal dimensions! (width %d <> %d or height %d <> %d)";
inline constexpr std::string_view SInvalidSkyBoxPreset = "invalid sky box preset - %s";

struct TSkyBoxShaderData {
    fmx::TMatrix3D ModelViewProjMatrix;
    fmx::TMatrix3D ModelMatrix;
    fmx::TMatrix3D ViewMatrix;
    fmx::TMatrix3D ProjMatrix;
    fmx::TVector3D TimeInfo;
    fmx::TVector3D EyePos;
    fmx::TAlphaColorF Diffuse;
    fmx::TAlphaColorF Emissive;
    fmx::TVector3D Resolution;
    fmx::TPointF CrescentOfs;
    float CrescentMoon;
    float MoonSurface;
    float DepolarizationFactor;
    float Luminance;
    float MieCoefficient;
    float MieDirectionalG;
    float MieV;
    float MieZenithLength;
    float Reserve1[2];
    fmx::TVector3D MieKCoefficient;
    fmx::TPoint3D Primaries;
    float NumMolecules;
    float Rayleigh;
    float RayleighZenithLength;
    float RefractiveIndex;
    float SunAngularDiameterDegrees;
    float SunIntensityFactor;
    float SunIntensityFalloffSteepness;
    float TonemapWeighting;
    float Turbidity;
    float Inclination;
    float Azimuth;
    float StarDensity;
    float StarProbe;
    float StarSize;
    float StarSpark;
    float StarBrightness;
    float Reserve2;
    fmx::TAlphaColorF StarColor;
    fmx::TAlphaColorF CloudColor;
    std::int32_t CloudIterations;
    float CloudFrequency;
    float CloudAmplitude;
    std::int32_t FogMode;
    float FogDensity;
    float FogStart;
    float FogEnd;
    float Reserve3;
    fmx::TAlphaColorF FogColor;
    fmx::TVector3D Settings;

    // All 576 bytes zero, then the defaults (style 0: a sun of 0.1, any other 0.05).
    static TSkyBoxShaderData Create(std::int32_t AStyle);
    void Reset(std::int32_t AStyle);

    // The preset: one object of 34 members in a fixed order.
    TJSONObject ToJSON() const;
    // Reset with style 0, then every member present with the right JSON kind replaces its
    // field (array elements component by component as far as they are numbers); no clamping.
    void FromJSON(TJSONValue AJSON);
};

static_assert(sizeof(TSkyBoxShaderData) == 576);
static_assert(offsetof(TSkyBoxShaderData, TimeInfo) == 256 && offsetof(TSkyBoxShaderData, Resolution) == 320);
static_assert(offsetof(TSkyBoxShaderData, CrescentOfs) == 336 && offsetof(TSkyBoxShaderData, MieZenithLength) == 372);
static_assert(offsetof(TSkyBoxShaderData, MieKCoefficient) == 384 && offsetof(TSkyBoxShaderData, Primaries) == 400);
static_assert(offsetof(TSkyBoxShaderData, NumMolecules) == 412 && offsetof(TSkyBoxShaderData, StarBrightness) == 472);
static_assert(offsetof(TSkyBoxShaderData, StarColor) == 480 && offsetof(TSkyBoxShaderData, CloudIterations) == 512);
static_assert(offsetof(TSkyBoxShaderData, FogMode) == 524 && offsetof(TSkyBoxShaderData, FogColor) == 544);
static_assert(offsetof(TSkyBoxShaderData, Settings) == 560);

class TZorvaneSkyBoxMaterialSource;

// The float parameters of the sky with the ranges the material's setters keep them in
// (CrescentMoon, 0..1 in magnitude, has its own rule below).
// clang-format off
#define ZORVANE_SKYBOX_FLOAT_PARAMS(X)                                                                   \
    X(Azimuth, -1.0f, 1.0f) X(Inclination, -1.0f, 1.0f) X(CloudAmplitude, -10.0f, 10.0f)                 \
    X(CloudFrequency, 0.0f, 1.0f) X(DepolarizationFactor, 0.0f, 1.0f)        \
    X(MieCoefficient, 0.0f, 1.0f) X(MoonSurface, 0.0f, 1.0f) X(StarSpark, 0.0f, 1.0f)                    \
    X(SunAngularDiameterDegrees, 0.0f, 1.0f) X(Luminance, 0.0f, 10.0f) X(MieV, 0.0f, 10.0f)              \
    X(StarBrightness, 0.0f, 10.0f) X(SunIntensityFalloffSteepness, 0.0f, 10.0f)                          \
    X(MieDirectionalG, 0.0f, 2.0f) X(RefractiveIndex, 0.0f, 2.0f) X(MieZenithLength, 0.0f, 10000.0f)    \
    X(RayleighZenithLength, 0.0f, 10000.0f) X(SunIntensityFactor, 0.0f, 10000.0f)                        \
    X(Rayleigh, 0.0f, 100.0f) X(StarProbe, 0.0f, 100.0f) X(TonemapWeighting, 0.0f, 100.0f)              \
    X(Turbidity, 0.0f, 100.0f) X(StarDensity, 0.0f, 1000.0f) X(StarSize, 0.0f, 1000.0f)                  \
    X(NumMolecules, 100000.0f, std::numeric_limits<float>::max())

// Colour parameters (not clamped).
#define ZORVANE_SKYBOX_COLOR_PARAMS(X) X(Diffuse) X(Emissive) X(StarColor) X(CloudColor)
// clang-format on

class TZorvaneSkyBoxMaterial : public fmx::TCustomMaterial {
public:
    explicit TZorvaneSkyBoxMaterial(TZorvaneSkyBoxMaterialSource* ASource);
    ~TZorvaneSkyBoxMaterial() override;
    const char* ClassName() const noexcept override { return "TZorvaneSkyBoxMaterial"; }

#define ZORVANE_SKYBOX_FLOAT_ACCESSORS(Name, Min, Max)                                                                 \
    float Name() const noexcept                                                                                        \
    {                                                                                                                  \
        return FShaderData.Name;                                                                                       \
    }                                                                                                                  \
    void Set##Name(float AValue);
    ZORVANE_SKYBOX_FLOAT_PARAMS(ZORVANE_SKYBOX_FLOAT_ACCESSORS)
#undef ZORVANE_SKYBOX_FLOAT_ACCESSORS
#define ZORVANE_SKYBOX_COLOR_ACCESSORS(Name)                                                                           \
    const fmx::TAlphaColorF& Name() const noexcept                                                                     \
    {                                                                                                                  \
        return FShaderData.Name;                                                                                       \
    }                                                                                                                  \
    void Set##Name(const fmx::TAlphaColorF& AValue) noexcept                                                           \
    {                                                                                                                  \
        FShaderData.Name = AValue;                                                                                     \
    }
    ZORVANE_SKYBOX_COLOR_PARAMS(ZORVANE_SKYBOX_COLOR_ACCESSORS)
#undef ZORVANE_SKYBOX_COLOR_ACCESSORS

    // 0..16.
    std::int32_t CloudIterations() const noexcept
    {
        return FShaderData.CloudIterations;
    }
    void SetCloudIterations(std::int32_t AValue) noexcept;
    // Each component 0..1.
    const fmx::TVector3D& MieKCoefficient() const noexcept
    {
        return FShaderData.MieKCoefficient;
    }
    void SetMieKCoefficient(const fmx::TVector3D& AValue) noexcept;
    // Each component 1e-9..1.
    const fmx::TPoint3D& Primaries() const noexcept
    {
        return FShaderData.Primaries;
    }
    void SetPrimaries(const fmx::TPoint3D& AValue) noexcept;
    const fmx::TPointF& CrescentOfs() const noexcept
    {
        return FShaderData.CrescentOfs;
    }
    void SetCrescentOfs(const fmx::TPointF& AValue) noexcept
    {
        FShaderData.CrescentOfs = AValue;
    }
    // The crescent switch is kept in the sign of CrescentMoon: true reads CrescentMoon > 0;
    // setting makes CrescentMoon its magnitude with that sign. Setting CrescentMoon keeps the
    // switch unless the value is negative (which turns it off), its magnitude within 0..1:
    // so the switch survives a store and a reload in either order.
    float CrescentMoon() const noexcept
    {
        return FShaderData.CrescentMoon;
    }
    void SetCrescentMoon(float AValue) noexcept;
    bool Crescent() const noexcept
    {
        return FShaderData.CrescentMoon > 0;
    }
    void SetCrescent(bool AValue) noexcept;

    TZorvaneSkyBoxMode Mode() const noexcept
    {
        return FMode;
    }
    void SetMode(TZorvaneSkyBoxMode AValue) noexcept
    {
        FMode = AValue;
        if (AValue != TZorvaneSkyBoxMode::ProceduralSkyBox)
            ReleaseSkyTables();
    }
    bool AllowFog() const noexcept
    {
        return FAllowFog;
    }
    void SetAllowFog(bool AValue) noexcept
    {
        FAllowFog = AValue;
    }
    bool StarsEnabled() const noexcept
    {
        return FStarsEnabled;
    }
    void SetStarsEnabled(bool AValue) noexcept
    {
        FStarsEnabled = AValue;
    }
    bool CloudsEnabled() const noexcept
    {
        return FCloudsEnabled;
    }
    void SetCloudsEnabled(bool AValue) noexcept
    {
        FCloudsEnabled = AValue;
    }
    // The texture bound as "CubeMap" (not owned); setting always signals a change.
    fmx::TTexture* CubeMap() const noexcept
    {
        return FCubeMap;
    }
    void SetCubeMap(fmx::TTexture* AValue);

    const TSkyBoxShaderData& ShaderData() const noexcept
    {
        return FShaderData;
    }
    // The whole record, without the clamping of the setters.
    void SetShaderData(const TSkyBoxShaderData& AValue) noexcept
    {
        FShaderData = AValue;
    }
    // The shader registered for a mode (vertex or pixel); for the procedural sky the one that
    // works the whole sky out (and fills the sky table). The pixel shaders a first frame draws
    // with are registered twice with the same text, once for draws into one colour target (a
    // pass that draws its scene straight into its picture) and once for draws into a G-buffer,
    // so that each of their programs is only ever drawn with one set of targets: llvmpipe
    // compiles a variant of a program for each set, and Mesa's shader cache files the variant
    // a program gets second under a key that a later start does not look up (it found the
    // first start's entry only from the third start on, so every second start compiled the
    // largest variant of the frame again). A pass that draws into its picture alone takes the
    // view's targets for the whole sky where the view lends them (see DoApply), so the G-buffer
    // program serves its faces and the view with one variant. The table reader, first drawn in
    // a later frame, keeps one program (each program held costs the driver's memory).
    fmx::TContextShader* VertexShaderOf(TZorvaneSkyBoxMode AMode) const noexcept;
    fmx::TContextShader* PixelShaderOf(TZorvaneSkyBoxMode AMode, bool AGBuffer = false) const noexcept;
    // The procedural sky's pixel shader that reads the sky table.
    fmx::TContextShader* TableReaderShader() const noexcept
    {
        return FPixelShader4.get();
    }
    // Whether the context's draws go to a G-buffer (more than one colour target) rather than
    // to one colour target.
    static bool DrawsIntoGBuffer(const TZorvaneContext& AContext) noexcept;

    // The sky tables: what the procedural sky shows at each pixel of a view but for the time
    // (the scattered light with sun, moon and clouds, and the stars' distances), one table per
    // view, filled when a view is drawn whose block (time aside) or viewport no table was
    // filled for, and read by every later draw of that view. A view's first draw works the
    // sky out without a table unless a table of its size is free to take over; the second
    // makes and fills it. How many draws filled a table so far, and how many views are kept.
    std::int64_t SkyTableFills() const noexcept
    {
        return FSkyTableFills;
    }
    std::size_t SkyTableCount() const noexcept
    {
        return FSkyTables.size();
    }
    // Forgets the tables (their GPU textures go with them); the next draw of each view fills
    // one again.
    void ReleaseSkyTables() noexcept;
    // Views a material keeps tables for at most (the demo draws seven: six faces and its view).
    static constexpr std::size_t MaxSkyTables = 8;

protected:
    void DoInitialize() override;
    void DoApply(fmx::TContext3D& AContext) override;
    void DoReset(fmx::TContext3D& AContext) override;

private:
    struct TSkyTable {
        TSkyBoxShaderData Key{};
        TZorvaneContextSize View;
        std::unique_ptr<TZorvaneTexture> Texture;
        std::uint64_t LastUse = 0;
    };
    // The table of the view being drawn, and whether the draw must fill it first (a table
    // without texture: the draw works the sky out and stores nothing).
    TSkyTable* SkyTableFor(TZorvaneContext& AContext, bool& AFill);
    static std::unique_ptr<TZorvaneTexture> NewSkyTableTexture(std::int32_t AWidth, std::int32_t AHeight);
    // A table of three texels a side for the first draws of views (see DoApply).
    TZorvaneTexture* StandInTable();

    TZorvaneSkyBoxMode FMode = TZorvaneSkyBoxMode::ProceduralSkyBox;
    fmx::TTexture* FCubeMap = nullptr;
    bool FAllowFog = true;
    bool FStarsEnabled = true;
    bool FCloudsEnabled = true;
    fmx::TStopwatch FStopWatch;
    TSkyBoxShaderData FShaderData;
    fmx::TContextShader* FPrevVS = nullptr;
    fmx::TContextShader* FPrevFS = nullptr;
    std::shared_ptr<fmx::TContextShader> FVertexShader2;
    std::shared_ptr<fmx::TContextShader> FPixelShader2;
    std::shared_ptr<fmx::TContextShader> FPixelShader3;
    std::shared_ptr<fmx::TContextShader> FPixelShader4;
    // The pixel shaders registered again for draws into a G-buffer (see PixelShaderOf).
    std::shared_ptr<fmx::TContextShader> FGBufferPixelShader;
    std::shared_ptr<fmx::TContextShader> FGBufferPixelShader2;
    std::shared_ptr<fmx::TContextShader> FGBufferPixelShader3;
    std::vector<TSkyTable> FSkyTables;
    std::unique_ptr<TZorvaneTexture> FStandInTable;
    // The context's lent targets, attached for the draw being made (see DoApply) and given back
    // by DoReset, or by DoApply itself when it fails.
    std::optional<TZorvaneContext::TLentTargetsAttachment> FLentTargets;
    std::uint64_t FSkyTableUses = 0;
    std::int64_t FSkyTableFills = 0;
};

class TZorvaneSkyBoxMaterialSource : public fmx::TMaterialSource {
    FMX_CLASS(TZorvaneSkyBoxMaterialSource, fmx::TMaterialSource)
public:
    explicit TZorvaneSkyBoxMaterialSource(fmx::TComponent* AOwner);
    ~TZorvaneSkyBoxMaterialSource() override;

    TZorvaneSkyBoxMaterial* SkyBoxMaterial() const noexcept;
    TZorvaneSkyBoxMode Mode() const;
    void SetMode(TZorvaneSkyBoxMode AValue);
    bool AllowFog() const;
    void SetAllowFog(bool AValue);
    fmx::TAlphaColorF Diffuse() const;
    void SetDiffuse(const fmx::TAlphaColorF& AValue);
    fmx::TAlphaColorF Emissive() const;
    void SetEmissive(const fmx::TAlphaColorF& AValue);
    // The cube map (owned); writing copies the given bitmap into it.
    TZorvaneTextureBitmap* CubeMap() const noexcept { return FCubeMap.get(); }
    void SetCubeMap(fmx::TBitmap* AValue);
    // Hands the cube map's texture to the material (none while the cube map is empty).
    void CubeMapChanged();

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;

private:
    std::unique_ptr<TZorvaneTextureBitmap> FCubeMap;
    int FContextResetOvrId = 0;
};

class TZorvaneSkyBox : public TZorvaneCube {
    FMX_CLASS(TZorvaneSkyBox, TZorvaneCube)
public:
    explicit TZorvaneSkyBox(fmx::TComponent* AOwner);
    ~TZorvaneSkyBox() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;

    // The sky box's own material source, which holds every sky parameter: one a program freed
    // is made anew (with the defaults, the sides uploaded again) when it is next needed, and
    // becomes the mesh's material source again unless another took its place. None only while
    // the sky box is being freed.
    TZorvaneSkyBoxMaterialSource* SkyBoxMaterialSource() const;
    TZorvaneSkyBoxMaterial* SkyBoxMaterial() const;

    TZorvaneSkyBoxMode Mode() const;
    // Also rebuilds the box.
    void SetMode(TZorvaneSkyBoxMode AValue);
    bool AllowFog() const;
    void SetAllowFog(bool AValue);

#define ZORVANE_SKYBOX_NODE_FLOAT(Name, Min, Max)                                                                      \
    float Name() const;                                                                                                \
    void Set##Name(float AValue);
    ZORVANE_SKYBOX_FLOAT_PARAMS(ZORVANE_SKYBOX_NODE_FLOAT)
#undef ZORVANE_SKYBOX_NODE_FLOAT
#define ZORVANE_SKYBOX_NODE_COLOR(Name)                                                                                \
    fmx::TAlphaColor Name() const;                                                                                     \
    void Set##Name(fmx::TAlphaColor AValue);
    ZORVANE_SKYBOX_COLOR_PARAMS(ZORVANE_SKYBOX_NODE_COLOR)
#undef ZORVANE_SKYBOX_NODE_COLOR
    float CrescentMoon() const;
    void SetCrescentMoon(float AValue);
    bool Crescent() const;
    void SetCrescent(bool AValue);
    fmx::TPointF CrescentOfs() const;
    void SetCrescentOfs(const fmx::TPointF& AValue);
    fmx::TVector3D MieKCoefficient() const;
    void SetMieKCoefficient(const fmx::TVector3D& AValue);
    fmx::TPoint3D Primaries() const;
    void SetPrimaries(const fmx::TPoint3D& AValue);
    std::int32_t CloudIterations() const;
    void SetCloudIterations(std::int32_t AValue);
    bool StarsEnabled() const;
    void SetStarsEnabled(bool AValue);
    bool CloudsEnabled() const;
    void SetCloudsEnabled(bool AValue);
    fmx::TPoint3D Size() const
    {
        return fmx::TPoint3D(Width(), Height(), Depth());
    }
    void SetSize(const fmx::TPoint3D& AValue);

    // Sides by TZorvaneCubeMapFace: right, left, top, bottom, back, front.
    TZorvaneTextureBitmap* GetTexture(std::int32_t AIndex) const;
    // A square side whose width is a power of two, copied into the side bitmap; anything
    // else raises SInvalidSkyBoxTextureSize and keeps the side.
    void SetTexture(std::int32_t AIndex, fmx::TBitmap* AValue);
    // Six files APath + "negz"/"posz"/"posy"/"negy"/"negx"/"posx" + AFileExt in that order;
    // the first failure stops the sequence, earlier sides stay.
    void LoadCubeMapFacesFromPath(const std::string& APath, const std::string& AFileExt);

    TSkyBoxShaderData GetConfiguration() const;
    void SetConfiguration(const TSkyBoxShaderData& AProps);
    TJSONObject ToJSON() const;
    void FromJSON(TJSONValue AJSON);
    // Compact JSON, UTF-8 without byte-order mark, at the stream's position.
    void SaveToStream(fmx::TStream& AStream) const;
    void SaveToFile(const std::string& AFileName) const;
    // The bytes from the stream's position to its end as one JSON object. Text that is not
    // JSON raises EJSONParseError, another JSON value EInvalidCast; either way the
    // configuration stays as it was.
    void LoadFromStream(fmx::TStream& AStream);
    void LoadFromFile(const std::string& AFileName);

    void RebuildMesh(bool AIsStatic) override;

    // Uploads the sides into the material's cube map when one changed.
    virtual void UpdateCubeMap();

protected:
    // Sides read from a form must pass SetTexture's rule too (SInvalidSkyBoxTextureSize).
    void Loaded() override;
    void Render() override;
    virtual void CreateTextures();
    virtual void FreeTextures();

private:
    void MakeMaterialSource();

    bool FDoUpdateCubeMap = false;
    std::array<std::unique_ptr<TZorvaneTextureBitmap>, 6> FTextures;
    // The sky box's own material source (it owns it; made anew when asked for once a program
    // freed it, also by a const reader).
    mutable fmx::TOwnedComponent<TZorvaneSkyBoxMaterialSource> FMaterial;
};

} // namespace zorvane
