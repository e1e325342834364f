#pragma once
// Materials described apart from any renderer: a material's kind, shading and switches,
// colours and factors, with its textures (Zorvane.DefTypes.Texture), shader sources, behaviour
// references, extensions and, for a layered material, its layers. A model keeps its materials
// by id; meshes and materials refer to other definitions by id through references whose own id
// is the id of the definition they stand for, so that they can be resolved once that
// definition has been read.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Fmx.Collections.h"
#include "Fmx.Rtti.h"
#include "Zorvane.Context.Types.h"
#include "Zorvane.DefTypes.Meta.h"
#include "Zorvane.DefTypes.Texture.h"

namespace zorvane {

// Which material source the materials make from a definition.
enum class TMaterialDefKind : std::uint8_t {
    mkDefault,
    mkColor,
    mkLambert,
    mkPhong,
    mkBlinnPhong,
    mkNormalMap,
    mkBumpMap,
    mkLayered,
    mkVertexColor,
    mkCustom,
    mkPBR
};
inline constexpr std::int32_t MaterialDefKindCount = 11;

enum class TZorvaneShadingModel : std::uint8_t { smLambert, smPhong, smBlinnPhong, smPBR };
FMX_ENUM(TZorvaneShadingModel, smLambert, smPhong, smBlinnPhong, smPBR)
inline constexpr std::int32_t ShadingModelCount = 4;

enum class TZorvaneTonemapping : std::uint8_t {
    tmNone,
    tmExposure,
    tmNarkowicz,
    tmHill,
    tmHillBoost,
    tmReinhard,
    tmLumaBasedReinhard,
    tmWhitePreservingLumaBasedReinhard,
    tmRomBinDaHouse,
    tmFilmic,
    tmUncharted2
};
FMX_ENUM(TZorvaneTonemapping, tmNone, tmExposure, tmNarkowicz, tmHill, tmHillBoost, tmReinhard, tmLumaBasedReinhard,
         tmWhitePreservingLumaBasedReinhard, tmRomBinDaHouse, tmFilmic, tmUncharted2)
inline constexpr std::int32_t TonemappingCount = 11;

enum class TShaderLanguage : std::uint8_t { GLSL, HLSL, MSL };

// The source of one shader stage a material brings along.
class TShaderDef : public TCustomDef {
    ZV_DEFINITION_CLASS(TShaderDef)

public:
    TShaderDef() = default;

    TContextShaderKindEx Kind() const noexcept { return FKind; }
    void SetKind(TContextShaderKindEx AValue) noexcept { FKind = AValue; }
    TShaderLanguage Language() const noexcept { return FLanguage; }
    void SetLanguage(TShaderLanguage AValue) noexcept { FLanguage = AValue; }
    const fmx::TStringList& SourceCode() const noexcept { return FSourceCode; }
    void SetSourceCode(const fmx::TStringList& AValue) { FSourceCode = AValue; }
    // The lines of a text split at CR LF, LF or CR.
    void SetSourceText(std::string_view AText) { FSourceCode.SetText(AText); }

    // "Kind" (not for the tessellation stages, which read back as the kind a new shader has),
    // "Language", and "SourceCode" with CR LF after every line.
    TJSONObject ToJSON() const override;
    // "Kind" and "Language" compare without regard to ASCII case; names not listed keep the
    // current values. A missing "SourceCode" empties the source.
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;

private:
    TContextShaderKindEx FKind = TContextShaderKindEx::VertexShader;
    TShaderLanguage FLanguage = TShaderLanguage::GLSL;
    fmx::TStringList FSourceCode;
};

template <class T>
class TRefDef : public TCustomDef {
public:
    T* Reference() const noexcept { return FReference; }
    void SetReference(T* AValue) noexcept { FReference = AValue; }

private:
    T* FReference = nullptr;
};

// A material's behaviour, found in the model's behaviours by the reference's id.
class TBehaviourRefDef : public TRefDef<TBehaviourDef> {
    ZV_DEFINITION_CLASS(TBehaviourRefDef)

public:
    const std::string& DisplayName() const noexcept { return FDisplayName; }
    void SetDisplayName(std::string_view AValue) { FDisplayName = AValue; }

    // The base keys, "Name", then "Reference" with the behaviour's id when there is one.
    TJSONObject ToJSON() const override;
    // The id and "Name"; the reference is looked up by the id ("Reference" is not read), and
    // again in the model's late pass when it is not found yet.
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;
    // Looks the behaviour up again when it is still unresolved.
    bool LateResolveFromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;

private:
    std::string FDisplayName;
};

// A mesh's material, found in the model's materials by id.
class TMaterialRefDef : public TRefDef<TMaterialDef> {
    ZV_DEFINITION_CLASS(TMaterialRefDef)

public:
    // The base keys, then "Reference" with the referenced material's id when there is one.
    TJSONObject ToJSON() const override;
    // Looks the material up by the reference's id when it is still unresolved.
    bool LateResolveFromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;
};

using TTextureDefList = std::vector<std::unique_ptr<TTextureDef>>;
using TShaderDefList = std::vector<std::unique_ptr<TShaderDef>>;
using TBehaviourRefDefList = std::vector<std::unique_ptr<TBehaviourRefDef>>;
using TMaterialDefList = std::vector<std::unique_ptr<TMaterialDef>>;

class TMaterialDef : public TCustomDef {
    ZV_DEFINITION_CLASS(TMaterialDef)

public:
    // With a model and an id the material enters the model's materials, which own it from then
    // on (so such a material is made with new); a duplicate id fails and the material is not
    // made.
    explicit TMaterialDef(IDefinitionModel* AModel = nullptr, std::string_view AId = {});
    ~TMaterialDef() override;

    const std::string& TypeName() const noexcept { return FTypeName; }
    void SetTypeName(std::string_view AValue) { FTypeName = AValue; }
    IDefinitionModel* Model() const noexcept { return FModel; }
    // A layer of another material: owned by that material's layer list and never by the model.
    bool IsLayer() const noexcept { return FIsLayer; }

    TMaterialDefKind Kind() const noexcept { return FKind; }
    void SetKind(TMaterialDefKind AValue) noexcept { FKind = AValue; }
    TZorvaneShadingModel ShadingModel() const noexcept { return FShadingModel; }
    void SetShadingModel(TZorvaneShadingModel AValue) noexcept { FShadingModel = AValue; }
    bool UseTexturing() const noexcept { return FUseTexturing; }
    void SetUseTexturing(bool AValue) noexcept { FUseTexturing = AValue; }
    bool UseTexture0() const noexcept { return FUseTexture0; }
    void SetUseTexture0(bool AValue) noexcept { FUseTexture0 = AValue; }
    bool UseLighting() const noexcept { return FUseLighting; }
    void SetUseLighting(bool AValue) noexcept { FUseLighting = AValue; }
    bool UseVertexColor() const noexcept { return FUseVertexColor; }
    void SetUseVertexColor(bool AValue) noexcept { FUseVertexColor = AValue; }
    bool UseSpecular() const noexcept { return FUseSpecular; }
    void SetUseSpecular(bool AValue) noexcept { FUseSpecular = AValue; }
    const fmx::TAlphaColorF& Diffuse() const noexcept { return FDiffuse; }
    void SetDiffuse(const fmx::TAlphaColorF& AValue) noexcept { FDiffuse = AValue; }
    const fmx::TAlphaColorF& Ambient() const noexcept { return FAmbient; }
    void SetAmbient(const fmx::TAlphaColorF& AValue) noexcept { FAmbient = AValue; }
    const fmx::TAlphaColorF& Emissive() const noexcept { return FEmissive; }
    void SetEmissive(const fmx::TAlphaColorF& AValue) noexcept { FEmissive = AValue; }
    const fmx::TAlphaColorF& Specular() const noexcept { return FSpecular; }
    void SetSpecular(const fmx::TAlphaColorF& AValue) noexcept { FSpecular = AValue; }
    float SpecPow() const noexcept { return FSpecPow; }
    void SetSpecPow(float AValue) noexcept { FSpecPow = AValue; }
    float Brightness() const noexcept { return FBrightness; }
    void SetBrightness(float AValue) noexcept { FBrightness = AValue; }
    const fmx::TAlphaColorF& ReflectionColor() const noexcept { return FReflectionColor; }
    void SetReflectionColor(const fmx::TAlphaColorF& AValue) noexcept { FReflectionColor = AValue; }
    float ReflectionPower() const noexcept { return FReflectionPower; }
    void SetReflectionPower(float AValue) noexcept { FReflectionPower = AValue; }
    bool UseReflection() const noexcept { return FUseReflection; }
    void SetUseReflection(bool AValue) noexcept { FUseReflection = AValue; }
    const fmx::TAlphaColorF& RefractionColor() const noexcept { return FRefractionColor; }
    void SetRefractionColor(const fmx::TAlphaColorF& AValue) noexcept { FRefractionColor = AValue; }
    float RefractionPower() const noexcept { return FRefractionPower; }
    void SetRefractionPower(float AValue) noexcept { FRefractionPower = AValue; }
    bool UseRefraction() const noexcept { return FUseRefraction; }
    void SetUseRefraction(bool AValue) noexcept { FUseRefraction = AValue; }
    float Metallic() const noexcept { return FMetallic; }
    void SetMetallic(float AValue) noexcept { FMetallic = AValue; }
    float Roughness() const noexcept { return FRoughness; }
    void SetRoughness(float AValue) noexcept { FRoughness = AValue; }
    float AO() const noexcept { return FAO; }
    void SetAO(float AValue) noexcept { FAO = AValue; }
    bool UseClipping() const noexcept { return FUseClipping; }
    void SetUseClipping(bool AValue) noexcept { FUseClipping = AValue; }
    const fmx::TAlphaColorF& Clipping() const noexcept { return FClipping; }
    void SetClipping(const fmx::TAlphaColorF& AValue) noexcept { FClipping = AValue; }
    bool UseAlphaCutoff() const noexcept { return FUseAlphaCutoff; }
    void SetUseAlphaCutoff(bool AValue) noexcept { FUseAlphaCutoff = AValue; }
    float AlphaCutoff() const noexcept { return FAlphaCutoff; }
    void SetAlphaCutoff(float AValue) noexcept { FAlphaCutoff = AValue; }
    bool ParallaxOcclusionMapping() const noexcept { return FParallaxOcclusionMapping; }
    void SetParallaxOcclusionMapping(bool AValue) noexcept { FParallaxOcclusionMapping = AValue; }
    std::int32_t ParallaxLevels() const noexcept { return FParallaxLevels; }
    void SetParallaxLevels(std::int32_t AValue) noexcept { FParallaxLevels = AValue; }
    float NormalIntensity() const noexcept { return FNormalIntensity; }
    void SetNormalIntensity(float AValue) noexcept { FNormalIntensity = AValue; }
    TZorvaneTonemapping Tonemapping() const noexcept { return FTonemapping; }
    void SetTonemapping(TZorvaneTonemapping AValue) noexcept { FTonemapping = AValue; }
    float TonemappingExposure() const noexcept { return FTonemappingExposure; }
    void SetTonemappingExposure(float AValue) noexcept { FTonemappingExposure = AValue; }
    bool UseOpacity() const noexcept { return FUseOpacity; }
    void SetUseOpacity(bool AValue) noexcept { FUseOpacity = AValue; }
    float Opacity() const noexcept { return FOpacity; }
    void SetOpacity(float AValue) noexcept { FOpacity = AValue; }
    bool DoubleSided() const noexcept { return FDoubleSided; }
    void SetDoubleSided(bool AValue) noexcept { FDoubleSided = AValue; }

    // The lists exist after their first use only (none before).
    const TTextureDefList* Textures() const noexcept { return FTextures.get(); }
    const TShaderDefList* Shaders() const noexcept { return FShaders.get(); }
    const TBehaviourRefDefList* BehaviourRefs() const noexcept { return FBehaviourRefs.get(); }
    const TExtensionDefList* Extensions() const noexcept { return FExtensions.get(); }
    const TMaterialDefList* Materials() const noexcept { return FMaterials.get(); }

    // Textures. The list takes the given definition over.
    TTextureDef* AddTexture(std::unique_ptr<TTextureDef> ATexDef);
    TTextureDef* AddTexture(TColorChannelDef AChannel, IZorvaneAsset* AAsset, bool AIsAssetOwner);
    // The first texture from the front with that channel; none when absent.
    TTextureDef* GetTexture(TColorChannelDef AChannel) const;
    bool TextureChannelExists(TColorChannelDef AChannel) const { return GetTexture(AChannel) != nullptr; }
    void ClearTextures();

    // Shaders; look-ups take the first match from the front, removals free every match.
    TShaderDef* AddShader(std::string_view AId, TContextShaderKindEx AKind, std::string_view ASourceCode,
                          TShaderLanguage ALanguage = TShaderLanguage::GLSL);
    TShaderDef* GetShader(std::string_view AId) const;
    TShaderDef* GetShader(TContextShaderKindEx AKind) const;
    void RemoveShader(std::string_view AId);
    void RemoveShaders(TContextShaderKindEx AKind);
    void ClearShaders();

    // Behaviour references; look-ups take the last match, removals free every match. Adding
    // gives none for an empty name or no behaviour.
    TBehaviourRefDef* AddMaterialBehaviourRef(std::string_view ADisplayName, TBehaviourDef* ABehaviour);
    TBehaviourRefDef* GetMaterialBehaviourRef(std::string_view AUniqueID) const;
    TBehaviourRefDef* GetMaterialBehaviourRef(const TBehaviourDef* ABehaviour) const;
    TBehaviourRefDef* GetMaterialBehaviourRefByDisplayName(std::string_view ADisplayName) const;
    void RemoveMaterialBehaviourRef(std::string_view AId);
    void RemoveMaterialBehaviourRef(const TBehaviourDef* ABehaviour);
    void ClearMaterialBehaviourRefs();

    // Extensions; the look-up takes the last match, the removal frees every match.
    TExtensionDef* AddExtension(std::string_view AId);
    TExtensionDef* GetExtension(std::string_view AId) const;
    void RemoveExtension(std::string_view AId);
    void ClearExtensions();

    // Layers, for a material of kind mkLayered only (the three raise for any other kind). The
    // list takes the layer over (the caller keeps it when adding raises); a layer the model held
    // leaves the model's materials, so that it has one owner. No material adds nothing.
    virtual TMaterialDef* AddLayeredMaterial(TMaterialDef* AMaterial);
    // The first layer with exactly that id; none when absent.
    virtual TMaterialDef* GetLayeredMaterial(std::string_view AId) const;
    // None outside the list or without one.
    virtual TMaterialDef* GetLayeredMaterialByIndex(std::int32_t AIdx) const;
    // Frees the layers whatever the kind.
    virtual void ClearLayeredMaterials();

    std::int64_t GetSize() const override;
    TJSONObject ToJSON() const override;
    // Reading appends to the lists. See the source for the keys a missing value resets.
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;

private:
    void CheckLayered(const char* AAction) const;

    std::string FTypeName;
    IDefinitionModel* FModel = nullptr;
    bool FIsLayer = false;
    TMaterialDefKind FKind = TMaterialDefKind::mkDefault;
    TZorvaneShadingModel FShadingModel = TZorvaneShadingModel::smLambert;
    bool FUseTexturing = true;
    bool FUseTexture0 = true;
    bool FUseLighting = true;
    bool FUseVertexColor = false;
    bool FUseSpecular = false;
    fmx::TAlphaColorF FDiffuse{0.75f, 0.75f, 0.75f, 1};
    fmx::TAlphaColorF FAmbient{0.35f, 0.35f, 0.35f, 1};
    fmx::TAlphaColorF FEmissive{0, 0, 0, 1};
    fmx::TAlphaColorF FSpecular{0.15f, 0.15f, 0.15f, 1};
    float FSpecPow = 0.5f;
    float FBrightness = 1;
    fmx::TAlphaColorF FReflectionColor{1, 1, 1, 1};
    float FReflectionPower = 0;
    bool FUseReflection = false;
    fmx::TAlphaColorF FRefractionColor{1, 1, 1, 1};
    float FRefractionPower = 0;
    bool FUseRefraction = false;
    float FMetallic = 1;
    float FRoughness = 1;
    float FAO = 1;
    bool FUseClipping = false;
    fmx::TAlphaColorF FClipping{0, 0, 0, 0};
    bool FUseAlphaCutoff = false;
    float FAlphaCutoff = 0;
    bool FParallaxOcclusionMapping = false;
    std::int32_t FParallaxLevels = 0;
    float FNormalIntensity = 0;
    TZorvaneTonemapping FTonemapping = TZorvaneTonemapping::tmNone;
    float FTonemappingExposure = 0;
    std::unique_ptr<TTextureDefList> FTextures;
    std::unique_ptr<TShaderDefList> FShaders;
    std::unique_ptr<TBehaviourRefDefList> FBehaviourRefs;
    std::unique_ptr<TExtensionDefList> FExtensions;
    std::unique_ptr<TMaterialDefList> FMaterials;
    bool FUseOpacity = false;
    float FOpacity = 1;
    bool FDoubleSided = false;
};

} // namespace zorvane
