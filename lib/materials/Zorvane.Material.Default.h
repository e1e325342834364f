#pragma once
// The default material and its source: what every engine material source and scene material
// is made of.
//
// The material owns a vertex and a fragment builder. Its switches add and remove defines on
// them, and each switch prints both builders again (the change step); the next draw takes the
// two texts as shaders (shared with every material that prints the same texts), links them
// once, and from then on only fills its "ShaderData" record and uploads it. A draw:
//
//   program    the linked program kept from the last draw, made current without a search;
//              found again (and its block and samplers with it) only after the texts changed
//              or a program left the process's list
//   fill       behaviours, time, matrices, texture pool, pass inputs, shadow maps,
//              reflection, refraction, depth map, environment, lights, fog (in this order:
//              later binds replace earlier ones of the same name)
//   upload     the record, once
//
// The source is the streamed component: it publishes the material's settings, keeps the
// render passes whose outputs the material binds (Inputs) and owns the bitmap slots
// (Bitmaps) that become the material's texture pool. A switch that changes which default
// slots the material can use makes the source add or remove them at once.

#include "Fmx.Collections.h"
#include "Fmx.ComponentRefList.h"
#include "Fmx.Materials.h"
#include "Fmx.Time.h"
#include "Zorvane.DefTypes.Material.h"
#include "Zorvane.Material.Behaviour.h"
#include "Zorvane.Material.Default.GLSL.Fragment.h"
#include "Zorvane.Material.Default.GLSL.Vertex.h"
#include "Zorvane.Material.Default.Programs.h"
#include "Zorvane.Material.Types.h"
#include "Zorvane.Mesh.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvane {

class TShaderProgram;
class TZorvaneContext;
class TZorvaneDefaultMaterial;
class TZorvaneDefaultMaterialSource;
struct TUniformBufferStruct;

FMX_DEFINE_ENUM(TZorvaneShadowMethod, ShadowMapping, VarianceShadowMapping)

inline constexpr std::string_view SInvalidShaderKind =
    "TZorvaneDefaultMaterial.DoGetTextureShaderVariables - invalid shader kind";
inline constexpr std::string_view STextureNodeNotFound = "texture node not found in uniform globals";
inline constexpr std::string_view SFailedToCompileShader = "%s - failed to compile shader ...";
inline constexpr std::string_view SPoolLimitReached =
    "failed to add bitmap to pool - maximum number of textures in pool reached = %d";
inline constexpr std::string_view SNoEntryName = "failed to add bitmap to pool - no entry name supplied!";
inline constexpr std::string_view SNotActivated = "%s not activated in material";

// The inputs a material reads by their own step (the others it binds by name only).
enum class TZorvaneNamedInput : std::uint8_t { Depth, Reflection, Refraction, Environment };

// The prefix of the shadow-map inputs ("ShadowMapTexture0" to "ShadowMapTexture7").
inline constexpr std::string_view ShadowMapInputPrefix = "ShadowMapTexture";
inline constexpr std::int32_t MaxShadowMaps = 8;

// The material as a persistent object: the owner of its texture pool and behaviours.
class TZorvaneDefaultMaterialRef : public fmx::TPersistent {
    FMX_CLASS(TZorvaneDefaultMaterialRef, fmx::TPersistent)
public:
    explicit TZorvaneDefaultMaterialRef(TZorvaneDefaultMaterial* AMaterial = nullptr) : FMaterial(AMaterial) {}
    TZorvaneDefaultMaterial* Material() const noexcept { return FMaterial; }

private:
    TZorvaneDefaultMaterial* FMaterial;
};

// ---- The material --------------------------------------------------------------------------

class TZorvaneDefaultMaterial : public fmx::TCustomMaterial {
public:
    explicit TZorvaneDefaultMaterial(TZorvaneDefaultMaterialSource* ASource);
    // Takes its program out of the process's list when no other material uses it.
    ~TZorvaneDefaultMaterial() override;

    const char* ClassName() const noexcept override { return "TZorvaneDefaultMaterial"; }

    TZorvaneDefaultMaterialSource* Source() const noexcept { return FSource; }
    TZorvaneDefaultMaterialRef* Ref() const noexcept { return FRef.get(); }
    const TZorvaneShaderData& ShaderData() const noexcept { return FShaderData; }
    TZorvaneTexturePool* Textures() const noexcept { return FTextures.get(); }
    TZorvaneGLSLVertexShader* VertexShaderNode() const noexcept { return FVSNode.get(); }
    TZorvaneGLSLFragmentShader* FragmentShaderNode() const noexcept { return FFSNode.get(); }
    const fmx::TContextShaderSource& VertexShaderSource() const noexcept { return FVSShaderSource; }
    const fmx::TContextShaderSource& FragmentShaderSource() const noexcept { return FFSShaderSource; }
    TZorvaneMaterialBehaviourCollection* Behaviours() const noexcept { return FBehaviours.get(); }
    void SetBehaviours(TZorvaneMaterialBehaviourCollection* AValue);
    // The last registration failed to compile while the source was being designed: the
    // material draws nothing until the next change.
    bool ErrorOnBuildingShader() const noexcept { return FErrorOnBuildingShader; }
    bool UpdateShaderProgramPending() const noexcept { return FUpdateShaderProgram; }

    // ---- values (stored, no rebuild; ShadingModel rebuilds) --------------------------------
    TZorvaneShadingModel ShadingModel() const noexcept;
    virtual void SetShadingModel(TZorvaneShadingModel AValue);
    float ShadingIntensity() const noexcept { return FShaderData.ShadingIntensity; }
    void SetShadingIntensity(float AValue);
    float Brightness() const noexcept { return FShaderData.Brightness; }
    void SetBrightness(float AValue);
    const fmx::TAlphaColorF& Emissive() const noexcept { return FShaderData.Material.Emissive; }
    void SetEmissive(const fmx::TAlphaColorF& AValue) noexcept { FShaderData.Material.Emissive = AValue; }
    const fmx::TAlphaColorF& Diffuse() const noexcept { return FShaderData.Material.Diffuse; }
    void SetDiffuse(const fmx::TAlphaColorF& AValue) noexcept { FShaderData.Material.Diffuse = AValue; }
    const fmx::TAlphaColorF& Ambient() const noexcept { return FShaderData.Material.Ambient; }
    void SetAmbient(const fmx::TAlphaColorF& AValue) noexcept { FShaderData.Material.Ambient = AValue; }
    const fmx::TAlphaColorF& Specular() const noexcept { return FShaderData.Material.Specular; }
    void SetSpecular(const fmx::TAlphaColorF& AValue) noexcept { FShaderData.Material.Specular = AValue; }
    const fmx::TAlphaColorF& ClippingColor() const noexcept { return FShaderData.Material.Clipping; }
    void SetClippingColor(const fmx::TAlphaColorF& AValue) noexcept { FShaderData.Material.Clipping = AValue; }
    float Shininess() const noexcept { return FShaderData.Material.Shininess; }
    void SetShininess(float AValue);
    float AlphaCutoff() const noexcept { return FShaderData.Material.AlphaCutoff.Y; }
    void SetAlphaCutoff(float AValue) noexcept { FShaderData.Material.AlphaCutoff.Y = AValue; }
    float TonemappingExposure() const noexcept { return FShaderData.Material.ToneMapExp; }
    void SetTonemappingExposure(float AValue);
    float NormalIntensity() const noexcept { return FNormalIntensity; }
    void SetNormalIntensity(float AValue);
    bool InverseNormalMapping() const noexcept { return FInverseNormalMapping; }
    void SetInverseNormalMapping(bool AValue) noexcept { FInverseNormalMapping = AValue; }
    std::int32_t ParallaxLevels() const noexcept { return FShaderData.PassData.ParallaxLevels; }
    void SetParallaxLevels(std::int32_t AValue);
    float MetallicBias() const noexcept { return FShaderData.PassData.PBRMetallic; }
    void SetMetallicBias(float AValue);
    float RoughnessBias() const noexcept { return FShaderData.PassData.PBRRoughness; }
    void SetRoughnessBias(float AValue);
    float AOBias() const noexcept { return FShaderData.PassData.PBRAO; }
    void SetAOBias(float AValue);
    float NearLimit() const noexcept { return FShaderData.ViewSize.Z; }
    void SetNearLimit(float AValue) noexcept { FShaderData.ViewSize.Z = AValue; }
    float FarLimit() const noexcept { return FShaderData.ViewSize.W; }
    void SetFarLimit(float AValue) noexcept { FShaderData.ViewSize.W = AValue; }
    float ReflectionPower() const noexcept { return FShaderData.PassData.ReflectionPower; }
    void SetReflectionPower(float AValue) noexcept { FShaderData.PassData.ReflectionPower = AValue; }
    float RefractionPower() const noexcept { return FShaderData.PassData.RefractionPower; }
    void SetRefractionPower(float AValue) noexcept { FShaderData.PassData.RefractionPower = AValue; }
    const fmx::TVector3D& Displacement() const noexcept { return FShaderData.Material.Displacement; }
    void SetDisplacement(const fmx::TVector3D& AValue) noexcept { FShaderData.Material.Displacement = AValue; }

    // ---- time (seconds) -----------------------------------------------------------------------
    bool MeasureTime() const noexcept { return FMeasureTime; }
    // On: the stopwatch starts again and start, render and last time become now.
    void SetMeasureTime(bool AValue);
    double StartTime() const noexcept { return FShaderData.TimeInfo.X; }
    void SetStartTime(double AValue) noexcept { FShaderData.TimeInfo.X = static_cast<float>(AValue); }
    double RenderTime() const noexcept { return FShaderData.TimeInfo.Y; }
    void SetRenderTime(double AValue) noexcept { FShaderData.TimeInfo.Y = static_cast<float>(AValue); }
    double LastTime() const noexcept { return FShaderData.TimeInfo.Z; }
    void SetLastTime(double AValue) noexcept { FShaderData.TimeInfo.Z = static_cast<float>(AValue); }
    double DeltaTime() const noexcept { return FShaderData.TimeInfo.W; }

    // ---- switches: defines of the builders (the getters read the builders) -----------------
    bool UseLighting() const;
    void SetUseLighting(bool AValue);
    bool UseSpecular() const;
    void SetUseSpecular(bool AValue);
    bool UseTexturing() const;
    void SetUseTexturing(bool AValue);
    bool UseTexture0() const;
    void SetUseTexture0(bool AValue);
    bool UseDisplacementMapping() const;
    void SetUseDisplacementMapping(bool AValue);
    bool UseNormalMapping() const;
    void SetUseNormalMapping(bool AValue);
    bool UseSpecularMapping() const;
    void SetUseSpecularMapping(bool AValue);
    bool UseEmissiveTexture() const;
    void SetUseEmissiveTexture(bool AValue);
    bool UseDepthMap() const;
    void SetUseDepthMap(bool AValue);
    bool UseParallaxOcclusion() const;
    void SetUseParallaxOcclusion(bool AValue);
    bool UsePBRAlbedoTexture() const;
    void SetUsePBRAlbedoTexture(bool AValue);
    bool UsePBRMetallicTexture() const;
    void SetUsePBRMetallicTexture(bool AValue);
    bool UsePBRRoughnessTexture() const;
    void SetUsePBRRoughnessTexture(bool AValue);
    bool UsePBRAOTexture() const;
    void SetUsePBRAOTexture(bool AValue);
    bool UsePBREmissiveTexture() const;
    void SetUsePBREmissiveTexture(bool AValue);
    bool UsePBRSpecularTexture() const;
    void SetUsePBRSpecularTexture(bool AValue);
    bool UseVertexColor() const;
    void SetUseVertexColor(bool AValue);
    bool UseColorClipping() const;
    void SetUseColorClipping(bool AValue);
    bool UseAlphaCutoff() const;
    void SetUseAlphaCutoff(bool AValue);
    TZorvaneTonemapping Tonemapping() const noexcept { return FTonemapping; }
    void SetTonemapping(TZorvaneTonemapping AValue);
    bool Shadows() const noexcept { return FShadows; }
    void SetShadows(bool AValue);
    TZorvaneShadowMethod ShadowMethod() const noexcept { return FShadowMethod; }
    void SetShadowMethod(TZorvaneShadowMethod AValue);
    void SetDepthMapping(bool AValue);
    bool Reflections() const noexcept { return FReflections; }
    void SetReflections(bool AValue);
    bool Refractions() const noexcept { return FRefractions; }
    void SetRefractions(bool AValue);
    bool Environment() const noexcept { return FEnvironment; }
    void SetEnvironment(bool AValue);

    // ---- building ---------------------------------------------------------------------------
    // Registers the programs again at the next draw, after a change step.
    void UpdateShaderProgram();
    // The change step: both texts printed again, behaviours told, users told.
    void Changed() { DoChange(); }
    // The default slots the defines allow; answers whether any of them changed.
    bool UpdateAllowedTextures();
    bool AllowTexture0() const noexcept { return FAllowTexture0; }
    bool AllowNormalMapTexture() const noexcept { return FAllowNormalMapTexture; }
    bool AllowDisplacementMapTexture() const noexcept { return FAllowDisplacementMapTexture; }
    bool AllowDepthTexture() const noexcept { return FAllowDepthTexture; }
    bool AllowReflectionTexture() const noexcept { return FAllowReflectionTexture; }
    bool AllowRefractionTexture() const noexcept { return FAllowRefractionTexture; }
    bool AllowEnvironmentTexture() const noexcept { return FAllowEnvironmentTexture; }
    bool AllowShadowMapTexture() const noexcept { return FAllowShadowMapTexture; }
    // The slots the fragment program samples only under a combination of defines: the
    // parallax depth map (POM with texturing), the specular map (lit SPECULARMAP, or lit PBR
    // specular-glossiness), and the PBR maps (lit PBR with their switches).
    bool AllowPOMTexture() const noexcept { return FAllowPOMTexture; }
    bool AllowSpecularMapTexture() const noexcept { return FAllowSpecularMapTexture; }
    bool AllowEmissiveTexture() const noexcept { return FAllowEmissiveTexture; }
    bool AllowMetalnessTexture() const noexcept { return FAllowMetalnessTexture; }
    bool AllowRoughnessTexture() const noexcept { return FAllowRoughnessTexture; }
    bool AllowAmbientOcclusionTexture() const noexcept { return FAllowAmbientOcclusionTexture; }
    void ResetTexturePool();
    // The texture pool made again from the bitmap slots (each bitmap's texture reference
    // dropped first, as after a context reset).
    void CopyTexturePool(TZorvaneBitmapPool* ABitmaps);
    TZorvaneTexturePoolEntry* FindTexturePoolEntryByName(std::string_view AName) const;
    // The texture variables of a stage's slots, whose samplers the stage's builder then
    // declares; AIndex counts on over the variables.
    std::vector<fmx::TContextShaderVariable> DoGetTextureShaderVariables(fmx::TContextShaderKind AKind,
                                                                         std::int32_t& AIndex);

    // Both texts as the variant of a draw state prints them; the builders keep the defines
    // they had.
    std::pair<std::string, std::string> VariantTexts(const TZorvaneGLSLVariantKey& AKey);

    // The program was bound anew (new texts, another program, changed inputs): the next draw
    // finds the program, its block and its samplers again.
    void InvalidateProgramBinding() noexcept
    {
        FBinding.Program = nullptr;
        FBinding.BehaviourBlocks.clear();
    }
    // Gives every uniform block of the two builders one binding in both: "ShaderData" 0, the
    // others 1, 2 and so on in the order they first appear (vertex builder first). A block
    // declared in both stages must have one binding in both, and a binding must stay below the
    // GPU's count of binding points however often behaviours come and go.
    void NumberUniformBlocks();

protected:
    friend class TZorvaneMaterialBehaviourItem;
    friend class TZorvaneMaterialBehaviourCollection;

    void DoInitialize() override;
    void DoApply(fmx::TContext3D& AContext) override;
    void DoReset(fmx::TContext3D& AContext) override;
    void DoChange() override;

    virtual void CreateVertexShaderBuilder();
    virtual void BuildVertexShaderSource();
    virtual void UpdateVertexShader();
    virtual void CreateFragmentShaderBuilder();
    virtual void BuildFragmentShaderSource();
    virtual void UpdateFragmentShader();
    virtual void RegisterShaders();
    virtual void ReleaseShaders();
    virtual TUniformBufferStruct* RegisterUniformBuffers(TZorvaneContext* AContext, TShaderProgram* AProgram);
    // A variant finds the variables of its own uniforms in a newly bound program here.
    virtual void BindProgramVariables(TShaderProgram& AProgram) {}
    // The program of the last draw while it is still listed (what BindProgramVariables found
    // belongs to it), else none.
    TShaderProgram* BoundProgram() const noexcept;

    virtual void ApplyBehaviours(TZorvaneContext& AContext);
    virtual void ApplyTime(TZorvaneContext& AContext);
    virtual void ApplyMatrices(TZorvaneContext& AContext);
    virtual void ApplyTexturePool(TZorvaneContext& AContext);
    virtual void ApplyPassInputs(TZorvaneContext& AContext);
    virtual void ApplyShadowMaps(TZorvaneContext& AContext);
    virtual void ApplyReflection(TZorvaneContext& AContext);
    virtual void ApplyRefraction(TZorvaneContext& AContext);
    virtual void ApplyDepthMap(TZorvaneContext& AContext);
    virtual void ApplyEnvironment(TZorvaneContext& AContext);
    virtual void ApplyLights(TZorvaneContext& AContext);
    virtual void ApplyFog(TZorvaneContext& AContext);

    // Defines a variant's build always sets or removes, whatever the switches say: put on the
    // builders before the allowed slots are worked out, so that they follow what is printed.
    virtual void FixDefines() {}
    // The starting values of the shading-model materials: the model written directly, then
    // the shininess and lighting, specular, texturing and texture 0 through their setters.
    void StartShadingModel(TZorvaneShadingModel AModel, float AShininess, bool ASpecular);
    // Ends a switch: the source adds or removes default slots when the allowed ones changed
    // (which rebuilds), else the change step runs. A switch the source refuses (its slots do
    // not fit the pool) goes back whole before the error leaves.
    void SwitchChanged();
    // Both builders, or the fragment builder only.
    void SetDefine(std::string_view ADefine, bool AOn, bool AVertexToo = true);
    bool DefinedInBoth(std::string_view ADefine) const;
    bool DefinedInFragment(std::string_view ADefine) const;
    // USE_TEXTURE in both builders.
    void TexturingFirst();

    TZorvaneDefaultMaterialSource* FSource;
    TZorvaneShaderData FShaderData;
    std::unique_ptr<TZorvaneGLSLVertexShader> FVSNode;
    std::unique_ptr<TZorvaneGLSLFragmentShader> FFSNode;
    fmx::TContextShaderSource FVSShaderSource;
    fmx::TContextShaderSource FFSShaderSource;
    std::int32_t FVSVarIndex = 0;
    std::int32_t FFSVarIndex = 0;

private:
    // What the switches had set at the last change step, which a refused switch returns to.
    struct TSwitchState {
        TZorvaneNodeBuilder::TDefines VertexDefines;
        TZorvaneNodeBuilder::TDefines FragmentDefines;
        bool Shadows = false;
        TZorvaneShadowMethod ShadowMethod = TZorvaneShadowMethod::ShadowMapping;
        TZorvaneTonemapping Tonemapping = TZorvaneTonemapping::tmNone;
        bool Reflections = false;
        bool Refractions = false;
        bool DepthMapping = false;
        bool Environment = false;
        float AlphaCutoffOn = 0;
        std::int32_t ShadingModel = 0;
    };
    void KeepSwitches();
    void RestoreSwitches();

    // What the material keeps of the program it draws with, from one draw to the next.
    struct TProgramBinding {
        TShaderProgram* Program = nullptr;
        std::uint64_t Revision = 0;
        TUniformBufferStruct* ShaderData = nullptr;
        // Per texture-pool entry and per input of the source, in their order; none for a
        // slot the program has no sampler for.
        std::vector<const fmx::TContextShaderVariable*> PoolSamplers;
        std::vector<const fmx::TContextShaderVariable*> InputSamplers;
        const fmx::TContextShaderVariable* DepthSampler = nullptr;
        // The program's entries of the behaviours' blocks, with the item whose block each
        // draw uploads.
        std::vector<std::pair<TUniformBufferStruct*, TZorvaneMaterialBehaviourItem*>> BehaviourBlocks;
    };

    // The draw state a variant is printed for (see VariantLights): the block's light count
    // (-1 past MaxVariantLights) and the one kind of its lights (-1 when they differ or there
    // are none), and the block's shininess, clip, translucent and fog bits.
    using TVariantKey = TZorvaneGLSLVariantKey;
    struct TVariant {
        TVariantKey Key;
        TZorvaneGLSLProgram Shaders;
    };
    static constexpr std::int32_t MaxVariantLights = 8;
    static TVariantKey VariantKeyOf(const TZorvaneShaderData& AData) noexcept;
    // Makes the variant of a key the one the material draws with, printing and acquiring its
    // program when the key is new.
    void SelectVariant(const TVariantKey& AKey);
    void ReleaseVariants();

    // Makes the program current and answers it (none when there is none); finds it again
    // only when the binding is stale.
    TShaderProgram* BindProgram(fmx::TContext3D& AContext, TZorvaneContext* AEngine);
    void BindProgramOf(TShaderProgram* AProgram, TZorvaneContext* AEngine);
    void ReportBuildFailure(const std::exception& AError);

    std::unique_ptr<TZorvaneDefaultMaterialRef> FRef;
    float FNormalIntensity = 1.0f;
    bool FInverseNormalMapping = false;
    bool FErrorOnBuildingShader = false;
    bool FUpdateShaderProgram = false;
    bool FAllowTexture0 = false;
    bool FAllowNormalMapTexture = false;
    bool FAllowDisplacementMapTexture = false;
    bool FAllowDepthTexture = false;
    bool FAllowReflectionTexture = false;
    bool FAllowRefractionTexture = false;
    bool FAllowEnvironmentTexture = false;
    bool FAllowShadowMapTexture = false;
    bool FAllowPOMTexture = false;
    bool FAllowSpecularMapTexture = false;
    bool FAllowEmissiveTexture = false;
    bool FAllowMetalnessTexture = false;
    bool FAllowRoughnessTexture = false;
    bool FAllowAmbientOcclusionTexture = false;
    fmx::TStopwatch FStopWatch;
    bool FMeasureTime = false;
    fmx::TObjectPtr<TZorvaneTexturePool> FTextures;
    fmx::TObjectPtr<TZorvaneMaterialBehaviourCollection> FBehaviours;
    bool FShadows = false;
    TZorvaneShadowMethod FShadowMethod = TZorvaneShadowMethod::ShadowMapping;
    TZorvaneTonemapping FTonemapping = TZorvaneTonemapping::tmNone;
    bool FReflections = false;
    bool FRefractions = false;
    bool FDepthMapping = false;
    bool FEnvironment = false;
    TProgramBinding FBinding;
    TSwitchState FKeptSwitches;
    // The shaders of the full texts; the variants printed from them since they last changed,
    // and the one drawn with (whose shaders are also the framework material's).
    TZorvaneGLSLProgram FTextShaders;
    std::vector<TVariant> FVariants;
    std::size_t FVariant = 0;
};

// ---- The source ----------------------------------------------------------------------------

// A render pass the material binds, under its input name. ShadowIndex is the map index of a
// "ShadowMapTexture" input (-2 when the rest of the name is no index from 0 to 7), -1 for the
// other inputs.
struct TZorvaneMaterialInput {
    // Kept by the source's reference to it: a pass that goes is set to none (InputPassFreed).
    fmx::TComponent* Pass = nullptr;
    IZorvaneMaterialPass* Interface = nullptr;
    std::int32_t ShadowIndex = -1;
};
using TZorvaneMaterialInputs = fmx::TOrderedDictionary<std::string, TZorvaneMaterialInput>;

// A default texture slot: opened while Allowed, taken out otherwise; every slot is RGBA8 on the
// GPU with unsigned bytes.
struct TZorvaneDefaultSlot {
    std::string Name;
    bool Allowed = false;
    TPixelFormatEx Format = TPixelFormatEx::BGRA;
    TZorvaneTextureKind Kind = TZorvaneTextureKind::Texture2D;
    fmx::TContextShaderKind Stage = fmx::TContextShaderKind::PixelShader;
    bool Dynamic = false;
    bool IgnoreInArray = true;
    bool Protect = false;
};
// The slot replaces the one of the same name in the table, or joins it; at the front when
// AFirst, else at the end.
void KeepDefaultSlot(std::vector<TZorvaneDefaultSlot>& ASlots, TZorvaneDefaultSlot ASlot, bool AFirst = false);

class TZorvaneDefaultMaterialSource : public fmx::TMaterialSource,
                                      public IZorvaneDefaultMaterialSource,
                                      public TZorvaneDefinitionTag {
    FMX_CLASS(TZorvaneDefaultMaterialSource, fmx::TMaterialSource)
public:
    explicit TZorvaneDefaultMaterialSource(fmx::TComponent* AOwner);
    ~TZorvaneDefaultMaterialSource() override;

    void AfterConstruction() override;
    void Loaded() override;

    TZorvaneDefaultMaterial& DefaultMaterial() const { return *static_cast<TZorvaneDefaultMaterial*>(Material()); }

    // ---- forwarded to the material -----------------------------------------------------------
#define ZORVANE_SOURCE_FORWARD(Type, Name)                                                                             \
    Type Name() const                                                                                                  \
    {                                                                                                                  \
        return DefaultMaterial().Name();                                                                               \
    }                                                                                                                  \
    void Set##Name(Type AValue)                                                                                        \
    {                                                                                                                  \
        DefaultMaterial().Set##Name(AValue);                                                                           \
    }
    ZORVANE_SOURCE_FORWARD(TZorvaneShadingModel, ShadingModel)
    ZORVANE_SOURCE_FORWARD(float, ShadingIntensity)
    ZORVANE_SOURCE_FORWARD(float, Brightness)
    ZORVANE_SOURCE_FORWARD(bool, MeasureTime)
    ZORVANE_SOURCE_FORWARD(float, Shininess)
    ZORVANE_SOURCE_FORWARD(float, NormalIntensity)
    ZORVANE_SOURCE_FORWARD(bool, InverseNormalMapping)
    ZORVANE_SOURCE_FORWARD(std::int32_t, ParallaxLevels)
    ZORVANE_SOURCE_FORWARD(float, NearLimit)
    ZORVANE_SOURCE_FORWARD(float, FarLimit)
    ZORVANE_SOURCE_FORWARD(float, AlphaCutoff)
    ZORVANE_SOURCE_FORWARD(float, TonemappingExposure)
    ZORVANE_SOURCE_FORWARD(TZorvaneTonemapping, Tonemapping)
    ZORVANE_SOURCE_FORWARD(bool, UseLighting)
    ZORVANE_SOURCE_FORWARD(bool, UseSpecular)
    ZORVANE_SOURCE_FORWARD(bool, UseTexturing)
    ZORVANE_SOURCE_FORWARD(bool, UseTexture0)
    ZORVANE_SOURCE_FORWARD(bool, UseVertexColor)
    ZORVANE_SOURCE_FORWARD(bool, UseDisplacementMapping)
    ZORVANE_SOURCE_FORWARD(bool, UseNormalMapping)
    ZORVANE_SOURCE_FORWARD(bool, UseSpecularMapping)
    ZORVANE_SOURCE_FORWARD(bool, UseEmissiveTexture)
    ZORVANE_SOURCE_FORWARD(bool, UseDepthMap)
    ZORVANE_SOURCE_FORWARD(bool, UseParallaxOcclusion)
    ZORVANE_SOURCE_FORWARD(bool, UsePBRAlbedoTexture)
    ZORVANE_SOURCE_FORWARD(bool, UsePBRMetallicTexture)
    ZORVANE_SOURCE_FORWARD(bool, UsePBRRoughnessTexture)
    ZORVANE_SOURCE_FORWARD(bool, UsePBRAOTexture)
    ZORVANE_SOURCE_FORWARD(bool, UsePBREmissiveTexture)
    ZORVANE_SOURCE_FORWARD(bool, UsePBRSpecularTexture)
    ZORVANE_SOURCE_FORWARD(bool, UseColorClipping)
    ZORVANE_SOURCE_FORWARD(bool, UseAlphaCutoff)
    ZORVANE_SOURCE_FORWARD(bool, Shadows)
    ZORVANE_SOURCE_FORWARD(TZorvaneShadowMethod, ShadowMethod)
    ZORVANE_SOURCE_FORWARD(const fmx::TVector3D&, Displacement)
#undef ZORVANE_SOURCE_FORWARD
    float ReflectionPower() const
    {
        return DefaultMaterial().ReflectionPower();
    }
    float RefractionPower() const
    {
        return DefaultMaterial().RefractionPower();
    }
    bool Reflections() const
    {
        return DefaultMaterial().Reflections();
    }
    bool Refractions() const
    {
        return DefaultMaterial().Refractions();
    }
    bool Environment() const
    {
        return DefaultMaterial().Environment();
    }
    // The colours as the material holds them, and as packed colours (converted both ways;
    // Color and Diffuse are one value).
    fmx::TAlphaColorF DiffuseF() const
    {
        return DefaultMaterial().Diffuse();
    }
    void SetDiffuseF(const fmx::TAlphaColorF& AValue)
    {
        DefaultMaterial().SetDiffuse(AValue);
    }
    fmx::TAlphaColorF EmissiveF() const
    {
        return DefaultMaterial().Emissive();
    }
    void SetEmissiveF(const fmx::TAlphaColorF& AValue)
    {
        DefaultMaterial().SetEmissive(AValue);
    }
    fmx::TAlphaColorF AmbientF() const
    {
        return DefaultMaterial().Ambient();
    }
    void SetAmbientF(const fmx::TAlphaColorF& AValue)
    {
        DefaultMaterial().SetAmbient(AValue);
    }
    fmx::TAlphaColorF SpecularF() const
    {
        return DefaultMaterial().Specular();
    }
    void SetSpecularF(const fmx::TAlphaColorF& AValue)
    {
        DefaultMaterial().SetSpecular(AValue);
    }
    fmx::TAlphaColorF ClippingColorF() const
    {
        return DefaultMaterial().ClippingColor();
    }
    void SetClippingColorF(const fmx::TAlphaColorF& AValue)
    {
        DefaultMaterial().SetClippingColor(AValue);
    }
    fmx::TAlphaColor Color() const
    {
        return DiffuseF().ToAlphaColor();
    }
    void SetColor(fmx::TAlphaColor AValue)
    {
        SetDiffuseF(fmx::TAlphaColorF::Create(AValue));
    }
    fmx::TAlphaColor Diffuse() const
    {
        return Color();
    }
    void SetDiffuse(fmx::TAlphaColor AValue)
    {
        SetColor(AValue);
    }
    fmx::TAlphaColor Emissive() const
    {
        return EmissiveF().ToAlphaColor();
    }
    void SetEmissive(fmx::TAlphaColor AValue)
    {
        SetEmissiveF(fmx::TAlphaColorF::Create(AValue));
    }
    fmx::TAlphaColor Ambient() const
    {
        return AmbientF().ToAlphaColor();
    }
    void SetAmbient(fmx::TAlphaColor AValue)
    {
        SetAmbientF(fmx::TAlphaColorF::Create(AValue));
    }
    fmx::TAlphaColor Specular() const
    {
        return SpecularF().ToAlphaColor();
    }
    void SetSpecular(fmx::TAlphaColor AValue)
    {
        SetSpecularF(fmx::TAlphaColorF::Create(AValue));
    }
    fmx::TAlphaColor ClippingColor() const
    {
        return ClippingColorF().ToAlphaColor();
    }
    void SetClippingColor(fmx::TAlphaColor AValue)
    {
        SetClippingColorF(fmx::TAlphaColorF::Create(AValue));
    }

    // ---- what meshes hand over (IZorvaneDefaultMaterialSource) ------------------------------
    fmx::TComponent* EnvironmentPass() const override
    {
        return InputPass("EnvironmentTexture");
    }
    void SetEnvironmentPass(fmx::TComponent* AValue) override
    {
        SetInputPass("EnvironmentTexture", AValue);
    }
    void SetEnvironment(bool AValue) override
    {
        DefaultMaterial().SetEnvironment(AValue);
    }
    void SetReflectionPower(float AValue) override
    {
        DefaultMaterial().SetReflectionPower(AValue);
    }
    void SetReflections(bool AValue) override
    {
        DefaultMaterial().SetReflections(AValue);
    }
    void SetRefractionPower(float AValue) override
    {
        DefaultMaterial().SetRefractionPower(AValue);
    }
    void SetRefractions(bool AValue) override
    {
        DefaultMaterial().SetRefractions(AValue);
    }
    float AOBias() const
    {
        return DefaultMaterial().AOBias();
    }
    void SetAOBias(float AValue) override
    {
        DefaultMaterial().SetAOBias(AValue);
    }
    float RoughnessBias() const
    {
        return DefaultMaterial().RoughnessBias();
    }
    void SetRoughnessBias(float AValue) override
    {
        DefaultMaterial().SetRoughnessBias(AValue);
    }
    float MetallicBias() const
    {
        return DefaultMaterial().MetallicBias();
    }
    void SetMetallicBias(float AValue) override
    {
        DefaultMaterial().SetMetallicBias(AValue);
    }
    // Attaching a behaviour held already, or to a source whose material is being destroyed,
    // does nothing; a component that is no behaviour is not attached. The item is named
    // "<source>_<behaviour>".
    void AttachMaterialBehaviour(fmx::TComponent* ABehaviour) override;
    void AttachMaterialBehaviour(TZorvaneMaterialBehaviour* ABehaviour);
    // Deleting an item takes the behaviour's nodes out of the builders and releases the
    // programs that hold its block before the block is freed.
    void DetachMaterialBehaviour(fmx::TComponent* ABehaviour) override;
    bool MaterialBehaviourAttached(fmx::TComponent* ABehaviour) const override;
    std::vector<fmx::TComponent*> MaterialBehaviours() const override;
    std::int32_t IndexOfMaterialBehaviour(const fmx::TComponent* ABehaviour) const;
    void ClearMaterialsBehaviours();

    // ---- render passes by input name ----------------------------------------------------------
    // Render-pass controllers: a component that is no render pass raises EInvalidCast. A pass
    // set to none keeps its name in Inputs.
    const TZorvaneMaterialInputs& Inputs() const noexcept
    {
        return FInputs;
    }
    IZorvaneMaterialPass* NamedInput(TZorvaneNamedInput AInput) const noexcept
    {
        return FNamedInputs[static_cast<std::size_t>(AInput)];
    }
    fmx::TComponent* InputPass(std::string_view AName) const;
    fmx::TComponent* DepthPass() const
    {
        return InputPass("DepthTexture");
    }
    // Depth mapping follows whether a pass is given.
    void SetDepthPass(fmx::TComponent* AValue);
    fmx::TComponent* ReflectionPass() const
    {
        return InputPass("ReflectionTexture");
    }
    void SetReflectionPass(fmx::TComponent* AValue)
    {
        SetInputPass("ReflectionTexture", AValue);
    }
    fmx::TComponent* RefractionPass() const
    {
        return InputPass("RefractionTexture");
    }
    void SetRefractionPass(fmx::TComponent* AValue)
    {
        SetInputPass("RefractionTexture", AValue);
    }
    fmx::TComponent* ShadowMapPass(std::int32_t AIndex) const;
    void SetShadowMapPass(std::int32_t AIndex, fmx::TComponent* AValue);
    fmx::TComponent* MainShadowMapPass() const
    {
        return ShadowMapPass(0);
    }
    void SetMainShadowMapPass(fmx::TComponent* AValue)
    {
        SetShadowMapPass(0, AValue);
    }

    // ---- user code of the two programs --------------------------------------------------------
    std::vector<std::string> VertexShader() const;
    void SetVertexShader(const std::vector<std::string>& AValue);
    std::vector<std::string> SurfaceShader() const;
    void SetSurfaceShader(const std::vector<std::string>& AValue);

    // ---- slots --------------------------------------------------------------------------------
    TZorvaneBitmapPool* Bitmaps() const noexcept
    {
        return FBitmaps.get();
    }
    void SetBitmaps(TZorvaneBitmapPool* AValue);
    TZorvaneMaterialBehaviourCollection* Behaviours() const;
    void SetBehaviours(TZorvaneMaterialBehaviourCollection* AValue);
    // The material's allowed slots, then the default slots added or removed accordingly.
    void UpdateDefaultBitmaps()
    {
        DoUpdateDefaultBitmaps();
    }
    virtual void DoUpdateDefaultBitmaps();
    // Brings the slots in line with the table of default slots: the room is checked first (a
    // table that does not fit changes nothing and raises the pool-limit message), slots that
    // go are taken out, then the allowed ones added in table order; one rebuild at the end.
    virtual void RefreshDefaultBitmaps();
    // The table of default slots: the slots the material's defines make it sample. A variant
    // that always has slots of its own keeps them here.
    virtual void AddDefaultSlots(std::vector<TZorvaneDefaultSlot>& ASlots) const;
    // Finds or adds the slot (a slot of another kind is replaced) and sets it up. A new slot
    // past 16 raises the pool-limit message, an empty name its own message; a slot that exists
    // is found even in a full pool.
    virtual TZorvaneBitmapPoolEntry* AddBitmapEntry(const std::string& AName, TPixelFormatEx AInternalFormat,
                                                    TPixelFormatEx AFormat, TZorvaneTextureDataType ADataType,
                                                    bool AIsDynamic, bool AIgnoreInArray, bool AProtectFormatSettings,
                                                    fmx::TContextShaderKind AShaderKind, TZorvaneTextureKind AKind);
    // Removes the slot; the material's pool follows.
    void RemoveBitmapEntry(std::string_view AName);
    // The material's texture pool made again from the slots, then its change step.
    virtual void UpdateMaterialTextures();
    TZorvaneBitmapPoolEntry* FindBitmapEntryByName(std::string_view AName) const;
    TZorvaneTextureBitmap* FindBitmapByName(std::string_view AName) const;
    fmx::TPointF GetTextureTiling(std::int32_t AIndex) const;
    void SetTextureTiling(std::int32_t AIndex, const fmx::TPointF& AValue);
    // The bitmaps of the default slots: none while designing when the slot is missing, else
    // the slot must exist ("... not activated in material").
    fmx::TBitmap* Texture() const;
    void SetTexture(fmx::TBitmap* AValue);
    fmx::TBitmap* NormalMap() const;
    void SetNormalMap(fmx::TBitmap* AValue);
    fmx::TBitmap* DisplacementMap() const;
    void SetDisplacementMap(fmx::TBitmap* AValue);

    // ---- material definitions ---------------------------------------------------------------
    // A new default source owned by AOwner, loaded from the definition; none for none.
    static TZorvaneDefaultMaterialSource* CreateFromDefinition(fmx::TComponent* AOwner, TMaterialDef* ADef);
    // The nearest model component up the parent chain; none outside a model (or before the
    // model component's class is registered).
    fmx::TFmxObject* FindModel();
    // The definition's settings, in the order of the fields: values, user code, slots with
    // their images and sampler settings, behaviours found in the model, then the extensions
    // "Shading", "Maps" and "Displacement". Keeps the definition as TagDefinition. A slot past
    // the pool's 16 raises the pool-limit message; a texture asset whose image is not there
    // raises its own. Extension values of another kind than the key's are skipped.
    virtual void LoadFromDefinition(TMaterialDef* ADef);
    // The same settings into the definition; each slot becomes a texture definition with a
    // standalone texture asset of its own copy of the slot's image.
    virtual void StoreToDefinition(TMaterialDef* ADef);

    // The material reports a switch: when the default slots it allows changed, they are added
    // or removed now (and the material rebuilt); false when nothing was to be done.
    bool MaterialSwitchChanged(TZorvaneDefaultMaterial& AMaterial);

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
    virtual void HandleContextReset();
    void SetInputPass(std::string_view AName, fmx::TComponent* AValue);
    // The bitmap of a slot for the Texture-like getters.
    fmx::TBitmap* SlotBitmap(std::string_view AName) const
    {
        return NamedSlotBitmap(AName, AName);
    }
    // The same, the missing slot's message naming AProperty ("... not activated in material").
    fmx::TBitmap* NamedSlotBitmap(std::string_view AName, std::string_view AProperty) const;

private:
    void CreateBitmapPool();
    void BitmapPoolChanged(fmx::TObject* ASender);
    // LoadFromDefinition's blocks, in its order.
    void LoadValuesFromDefinition(const TMaterialDef& ADef);
    void LoadShadersFromDefinition(const TMaterialDef& ADef);
    void LoadTexturesFromDefinition(const TMaterialDef& ADef);
    void UseTextureOfChannel(TColorChannelDef AChannel, bool APBR);
    void LoadBehavioursFromDefinition(const TMaterialDef& ADef);
    void LoadExtensionsFromDefinition(const TMaterialDef& ADef);
    // A pass the inputs named was freed (still whole): each input it was becomes none.
    void InputPassFreed(fmx::TComponent* AGone);

    int FContextResetOvrId = -1;
    fmx::TObjectPtr<TZorvaneBitmapPool> FBitmaps;
    TZorvaneMaterialInputs FInputs;
    // One reference per pass FInputs names: a pass that goes leaves every input it was.
    fmx::TComponentRefList<fmx::TComponent> FInputLinks{[this](fmx::TComponent* AGone) { InputPassFreed(AGone); }};
    std::array<IZorvaneMaterialPass*, 4> FNamedInputs{};
    // Slot changes made together end in one rebuild.
    bool FUpdatingSlots = false;
};

// The slot a texture channel loads into, by the channel's ordinal (the last is the user's own).
inline constexpr std::array<std::string_view, 18> TextureChannelSlotNames = {"Texture0",
                                                                             "AmbientTexture",
                                                                             "EmissiveTexture",
                                                                             "SpecularMapTexture",
                                                                             "NormalMapTexture",
                                                                             "OpacityTexture",
                                                                             "ReflectionTexture",
                                                                             "RefractionTexture",
                                                                             "EnvironmentTexture",
                                                                             "LightMap",
                                                                             "DisplacementMapTexture",
                                                                             "MetalnessTexture",
                                                                             "RoughnessTexture",
                                                                             "AmbientOcclusionTexture",
                                                                             "HeightMap",
                                                                             "POMTexture",
                                                                             "DepthTexture",
                                                                             "UserTexture"};

inline constexpr std::string_view SBehaviourReferenceNotFound =
    "failed to find material behaviour reference \"%s\" (\"%s\") on loading material from definition";

// The map switches by the names definitions give them: the extension "Maps" holds all eleven,
// the PBR source's extension the six PBR ones.
struct TZorvaneMapSwitch {
    std::string_view Name;
    bool (TZorvaneDefaultMaterialSource::*Get)() const;
    void (TZorvaneDefaultMaterialSource::*Set)(bool);
    bool IsPBR() const noexcept { return Name.starts_with("UsePBR"); }
};
extern const std::array<TZorvaneMapSwitch, 11> MapSwitches;

// An extension's value under a name when it is of the kind asked for; none otherwise (a value of
// another kind is skipped, never converted). Integers beyond 32 bits are clamped to them; a
// float is any finite number; a vector is a TVector3D or TPoint3D record.
std::optional<bool> ExtensionBoolean(const TExtensionDef& AExtension, std::string_view AName);
std::optional<std::int32_t> ExtensionInteger(const TExtensionDef& AExtension, std::string_view AName);
std::optional<float> ExtensionFloat(const TExtensionDef& AExtension, std::string_view AName);
std::optional<fmx::TVector3D> ExtensionVector(const TExtensionDef& AExtension, std::string_view AName);
// The extension of that id, added when the definition has none.
TExtensionDef& TakeExtension(TMaterialDef& ADef, std::string_view AId);

// What the shading-model sources publish besides the default source's properties: the
// switches, and (with texturing) the texture bitmap, which the form does not hold.
template <class C>
void PublishShadingSwitches(fmx::TClassBuilder<C>& b, bool ATexturing)
{
    b.Property("UseLighting", &C::UseLighting, &C::SetUseLighting).NoDefault();
    b.Property("UseSpecular", &C::UseSpecular, &C::SetUseSpecular).NoDefault();
    if (ATexturing) {
        b.Property("UseTexturing", &C::UseTexturing, &C::SetUseTexturing).NoDefault();
        b.Property("UseTexture0", &C::UseTexture0, &C::SetUseTexture0).NoDefault();
    }
    b.Property("UseVertexColor", &C::UseVertexColor, &C::SetUseVertexColor).NoDefault();
    b.Property("UseColorClipping", &C::UseColorClipping, &C::SetUseColorClipping).NoDefault();
    if (ATexturing)
        b.Property("Texture", &C::Texture, &C::SetTexture).Stored(false);
}

} // namespace zorvane
