#pragma once
// The deferred composite pass: merges the G-buffer a composite renderer filled during the main
// pass into that renderer's composite texture (opaque colour, weighted translucent colour, the
// emissive channel and, with global illumination, the illumination pass's result).
//
// The pass is embedded in its composite renderer, which draws with it: the pass never makes
// or frees a renderer of its own and is never registered with a context.

#include "Fmx.EnumSet.h"
#include "Zorvane.Context.Types.h"
#include "Zorvane.Controller.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane {

class TDeferredCompositeMaterial;
class TShaderProgram;
class TZorvaneContext;

// The CPU image of the std140 block "CompositeShaderData":
//
//   offset  member            GLSL
//        0  VoxelCenter       vec3  _VoxelCenter
//       12  GlobalIllum       int   _GlobalIllum
//       16  Saturation        vec3  _Saturation      x opaque, y translucent, z composite
//       28  EmissiveBlur      int   _EmissiveBlur
//       32  VoxelSize         int   _VoxelSize
//       36  ShadowLimit       float _ShadowLimit     0.1
//       40  Reflection        float _Reflection      1.0
//       44  NumberOfLights    int   _NumberOfLights
//       48  Lights[8]         Light _Lights[MAX_LIGHTS]  (144 bytes each)
//     1200  end
struct TCompositeShaderData {
    fmx::TPoint3D VoxelCenter;
    std::int32_t GlobalIllum = 0;
    fmx::TPoint3D Saturation;
    std::int32_t EmissiveBlur = 0;
    std::int32_t VoxelSize = 0;
    float ShadowLimit = 0.1f;
    float Reflection = 1.0f;
    std::int32_t NumberOfLights = 0;
    TZorvaneShaderLight Lights[8];
};
static_assert(sizeof(TCompositeShaderData) == 1200);
static_assert(offsetof(TCompositeShaderData, GlobalIllum) == 12 && offsetof(TCompositeShaderData, Saturation) == 16);
static_assert(offsetof(TCompositeShaderData, EmissiveBlur) == 28 && offsetof(TCompositeShaderData, VoxelSize) == 32);
static_assert(offsetof(TCompositeShaderData, ShadowLimit) == 36 && offsetof(TCompositeShaderData, Reflection) == 40);
static_assert(offsetof(TCompositeShaderData, NumberOfLights) == 44 && offsetof(TCompositeShaderData, Lights) == 48);

// Pieces of the pass programs' fixed texts that several passes share: the light record as
// the blocks declare it (std140 mirror of TZorvaneShaderLight) and the texture-read wrappers.
inline constexpr std::string_view ShaderLightStructGLSL = R"(struct Light
{
    int _LightType;
    vec4 _Position;
    vec4 _Direction;
    vec4 _Ambient;
    vec4 _Diffuse;
    vec4 _Specular;
    vec4 _Scattering;
    float _SpotCutOff;
    float _SpotCosCutoff;
    float _SpotExponent;
    float _ConstantAttenuation;
    float _LinearAttenuation;
    float _QuadraticAttenuation;
    float _Intensity;
    int _Enabled;
};
)";

inline constexpr std::string_view TextureWrappersGLSL = R"(
vec4 tex2D(sampler2D s, vec2 uv) { return texture(s, uv); }
vec4 tex2DProj(sampler2D s, vec4 uv) { return textureProj(s, uv); }
vec4 tex3D(sampler3D s, vec3 uv) { return texture(s, uv); }
vec4 texCube(samplerCube s, vec3 uv) { return texture(s, uv); }
)";

// The inputs a composite program reads beside the opaque albedo: the translucent targets (when
// the frame's translucent list drew anything), the emissive target (emissive blur above 0) and
// the global illumination.
enum class TCompositeInput { Translucent, EmissiveBlur, GlobalIllum };
using TCompositeInputs = fmx::TEnumSet<TCompositeInput>;

// The vertex program's text, and the pixel program's with every input behind a branch on the
// block's values.
extern const char* const CompositeVertexShaderText;
extern const std::string CompositePixelShaderText;
// The pixel program the material draws with for a frame with those inputs: the same picture as
// CompositePixelShaderText given the block values that select them (EmissiveBlur above 0 with
// the emissive input, GlobalIllum 1 with the illumination) and, without the translucent input,
// translucent targets that hold nothing.
std::string CompositePixelShaderVariantText(TCompositeInputs AInputs);

// A fixed-text shader of a pass material registered under its name.
std::shared_ptr<fmx::TContextShader> RegisterPassShader(const std::string& AName, fmx::TContextShaderKind AKind,
                                                        const std::string& AText,
                                                        std::vector<fmx::TContextShaderVariable> AVariables);

// The current program (none without one), with the block registered on it when the program is
// not the one ARegisteredWith names (a program linked anew needs the block again).
TShaderProgram* CurrentProgramWithBlock(const char* ABlockName, const void* AData, std::int64_t ASize,
                                        TShaderProgram*& ARegisteredWith);

// The first eight enabled lights of the context, in list order, into ALights; answers how many.
std::int32_t CopyEnabledLights(const TZorvaneContext& AContext, TZorvaneShaderLight (&ALights)[8]);

class TDeferredCompositeMaterialSource : public TZorvaneRenderPassMaterialSource {
    FMX_CLASS(TDeferredCompositeMaterialSource, TZorvaneRenderPassMaterialSource)
public:
    using TZorvaneRenderPassMaterialSource::TZorvaneRenderPassMaterialSource;
    TDeferredCompositeMaterial* CompositeMaterial() const;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
    void ApplyInputPass() override {}
};

class TDeferredCompositeMaterial : public TZorvaneRenderPassMaterial {
public:
    explicit TDeferredCompositeMaterial(TZorvaneRenderPassMaterialSource* ASource);
    ~TDeferredCompositeMaterial() override;
    const char* ClassName() const noexcept override { return "TDeferredCompositeMaterial"; }

    fmx::TTexture* AlbedoTexture() const noexcept { return FAlbedoTexture; }
    virtual void SetAlbedoTexture(fmx::TTexture* AValue) { SetTexture(FAlbedoTexture, AValue); }
    fmx::TTexture* TranslucentAlbedoTexture() const noexcept { return FTranslucentAlbedoTexture; }
    virtual void SetTranslucentAlbedoTexture(fmx::TTexture* AValue) { SetTexture(FTranslucentAlbedoTexture, AValue); }
    fmx::TTexture* AlphaTexture() const noexcept { return FAlphaTexture; }
    virtual void SetAlphaTexture(fmx::TTexture* AValue) { SetTexture(FAlphaTexture, AValue); }
    fmx::TTexture* PositionTexture() const noexcept { return FPositionTexture; }
    virtual void SetPositionTexture(fmx::TTexture* AValue) { SetTexture(FPositionTexture, AValue); }
    fmx::TTexture* NormalsTexture() const noexcept { return FNormalsTexture; }
    virtual void SetNormalsTexture(fmx::TTexture* AValue) { SetTexture(FNormalsTexture, AValue); }
    fmx::TTexture* EmissiveTexture() const noexcept { return FEmissiveTexture; }
    virtual void SetEmissiveTexture(fmx::TTexture* AValue) { SetTexture(FEmissiveTexture, AValue); }
    const fmx::TPoint3D& Saturation() const noexcept { return FShaderData.Saturation; }
    void SetSaturation(const fmx::TPoint3D& AValue) noexcept { FShaderData.Saturation = AValue; }
    std::int32_t EmissiveBlur() const noexcept { return FShaderData.EmissiveBlur; }
    void SetEmissiveBlur(std::int32_t AValue) noexcept { FShaderData.EmissiveBlur = AValue; }
    const TCompositeShaderData& ShaderData() const noexcept { return FShaderData; }
    // Whether the translucent targets hold this frame's translucent list (true unless the
    // renderer says the list drew nothing): without, the program reads neither them nor alpha.
    bool TranslucentInput() const noexcept { return FTranslucentInput; }
    void SetTranslucentInput(bool AValue) noexcept { FTranslucentInput = AValue; }
    // The pixel shader of those inputs.
    fmx::TContextShader* PixelShaderFor(TCompositeInputs AInputs) const;

protected:
    void DoInitialize() override;
    void DoApply(fmx::TContext3D& AContext) override;

private:
    // A different texture is stored; the change is signalled in every case.
    void SetTexture(fmx::TTexture*& AField, fmx::TTexture* AValue);

    fmx::TTexture* FAlbedoTexture = nullptr;
    fmx::TTexture* FTranslucentAlbedoTexture = nullptr;
    fmx::TTexture* FAlphaTexture = nullptr;
    fmx::TTexture* FPositionTexture = nullptr;
    fmx::TTexture* FNormalsTexture = nullptr;
    fmx::TTexture* FEmissiveTexture = nullptr;
    TCompositeShaderData FShaderData;
    bool FTranslucentInput = true;
    std::array<std::shared_ptr<fmx::TContextShader>, 8> FPixelShaders;
    // The program the block is registered with (a program linked anew needs it again).
    TShaderProgram* FShaderDataProgram = nullptr;
};

class TZorvaneRenderPassDeferredComposite : public TZorvaneRenderPassController {
    FMX_CLASS(TZorvaneRenderPassDeferredComposite, TZorvaneRenderPassController)
public:
    explicit TZorvaneRenderPassDeferredComposite(fmx::TComponent* AOwner);
    TZorvaneRenderPassDeferredComposite(fmx::TComponent* AOwner, const std::string& AId);
    ~TZorvaneRenderPassDeferredComposite() override;

    bool IsInternalRenderPass() const override { return true; }

    // The renderer the pass draws with (not owned): its composite renderer.
    void AssignRenderer(TRenderer* ARenderer);

    TDeferredCompositeMaterial& Material() const;
    fmx::TTexture* Albedo() const { return Material().AlbedoTexture(); }
    void SetAlbedo(fmx::TTexture* AValue) { Material().SetAlbedoTexture(AValue); }
    fmx::TTexture* TranslucentAlbedo() const { return Material().TranslucentAlbedoTexture(); }
    void SetTranslucentAlbedo(fmx::TTexture* AValue) { Material().SetTranslucentAlbedoTexture(AValue); }
    fmx::TTexture* Alpha() const { return Material().AlphaTexture(); }
    void SetAlpha(fmx::TTexture* AValue) { Material().SetAlphaTexture(AValue); }
    fmx::TTexture* Position() const { return Material().PositionTexture(); }
    void SetPosition(fmx::TTexture* AValue) { Material().SetPositionTexture(AValue); }
    fmx::TTexture* Normals() const { return Material().NormalsTexture(); }
    void SetNormals(fmx::TTexture* AValue) { Material().SetNormalsTexture(AValue); }
    fmx::TTexture* Emissive() const { return Material().EmissiveTexture(); }
    void SetEmissive(fmx::TTexture* AValue) { Material().SetEmissiveTexture(AValue); }
    // The six G-buffer inputs at once (what the renderer hands over every frame).
    void SetTextures(fmx::TTexture* AAlbedo, fmx::TTexture* ATranslucentAlbedo, fmx::TTexture* AAlpha,
                     fmx::TTexture* APosition, fmx::TTexture* ANormals, fmx::TTexture* AEmissive);
    const fmx::TPoint3D& Saturation() const { return Material().Saturation(); }
    void SetSaturation(const fmx::TPoint3D& AValue) { Material().SetSaturation(AValue); }
    std::int32_t EmissiveBlur() const { return Material().EmissiveBlur(); }
    // Clamped to 0..15.
    void SetEmissiveBlur(std::int32_t AValue);
    // Whether this frame's translucent targets hold anything (see the material's).
    bool TranslucentInput() const { return Material().TranslucentInput(); }
    void SetTranslucentInput(bool AValue) { Material().SetTranslucentInput(AValue); }
    TZorvaneRenderPassController* GlobalIllumPass() const noexcept { return FGlobalIllumPass; }
    void SetGlobalIllumPass(TZorvaneRenderPassController* AValue);

protected:
    void InitDefaults() override;
    void CreateRenderer() override;
    bool DoOnBeginSetup(std::int32_t ACount, TRenderPass* APass) override;
    TZorvaneRenderPassMaterialSource* NewShader() override;

private:
    fmx::TComponentRef<TZorvaneRenderPassController> FGlobalIllumPass;
};

} // namespace zorvane
