// The default source's material definitions: loading its settings from a definition and
// storing them into one, with the extensions "Shading", "Maps" and "Displacement".

#include "Zorvane.Material.Default.h"

#include "Fmx.Format.h"
#include "Fmx.Log.h"
#include "Fmx.ScopeGuard.h"
#include "Zorvane.Control.h"
#include "Zorvane.DefTypes.Assets.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorvane {

using S = TZorvaneDefaultMaterialSource;
// Each row ties a property name to its getter and setter. StoreToDefinition writes the switches
// under these names and LoadExtensionsFromDefinition looks them up by the same text, so renaming a
// row makes values stored under the old name go unread.
const std::array<TZorvaneMapSwitch, 11> MapSwitches = {{
    {"UseNormalMapping", &S::UseNormalMapping, &S::SetUseNormalMapping},
    {"UseSpecularMapping", &S::UseSpecularMapping, &S::SetUseSpecularMapping},
    {"UseEmissiveTexture", &S::UseEmissiveTexture, &S::SetUseEmissiveTexture},
    {"UseDepthMap", &S::UseDepthMap, &S::SetUseDepthMap},
    {"UseDisplacementMapping", &S::UseDisplacementMapping, &S::SetUseDisplacementMapping},
    {"UsePBRAlbedoTexture", &S::UsePBRAlbedoTexture, &S::SetUsePBRAlbedoTexture},
    {"UsePBRMetallicTexture", &S::UsePBRMetallicTexture, &S::SetUsePBRMetallicTexture},
    {"UsePBRRoughnessTexture", &S::UsePBRRoughnessTexture, &S::SetUsePBRRoughnessTexture},
    {"UsePBRAOTexture", &S::UsePBRAOTexture, &S::SetUsePBRAOTexture},
    {"UsePBREmissiveTexture", &S::UsePBREmissiveTexture, &S::SetUsePBREmissiveTexture},
    {"UsePBRSpecularTexture", &S::UsePBRSpecularTexture, &S::SetUsePBRSpecularTexture},
}};

// An empty result covers a missing property, a value without type information and a value of
// another type alike. The callers then leave the setting as it is.
std::optional<bool> ExtensionBoolean(const TExtensionDef& AExtension, std::string_view AName)
{
    const fmx::TValue* value = AExtension.Properties().Find(std::string(AName));
    if (!value || !value->TypeInfo() || !value->TypeInfo()->IsBoolean())
        return std::nullopt;
    return value->AsBoolean();
}

// Accepts both integer kinds, since a number may be held in 32 or 64 bits, and refuses floats
// instead of rounding them.
std::optional<std::int32_t> ExtensionInteger(const TExtensionDef& AExtension, std::string_view AName)
{
    const fmx::TValue* value = AExtension.Properties().Find(std::string(AName));
    if (!value || (value->Kind() != fmx::TTypeKind::tkInteger && value->Kind() != fmx::TTypeKind::tkInt64))
        return std::nullopt;
    constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
    // Clamping comes before the narrowing cast, so a large number saturates instead of wrapping:
    // 5000000000 becomes 2147483647.
    return static_cast<std::int32_t>(std::clamp(value->AsInt64(), low, high));
}

// Reads floats and whole numbers through one double, so that 2 and 2.0 give the same setting.
// Other kinds give an empty result.
std::optional<float> ExtensionFloat(const TExtensionDef& AExtension, std::string_view AName)
{
    const fmx::TValue* value = AExtension.Properties().Find(std::string(AName));
    if (!value)
        return std::nullopt;
    double number = 0;
    switch (value->Kind()) {
    case fmx::TTypeKind::tkFloat: number = value->AsExtended(); break;
    // A whole number written without a point reads back as an integer.
    case fmx::TTypeKind::tkInteger:
    case fmx::TTypeKind::tkInt64: number = static_cast<double>(value->AsInt64()); break;
    default: return std::nullopt;
    }
    // The range is tested while the number is still a double, because converting a double beyond
    // the float range is undefined. 1e39 is refused here, and so are infinities and NaN; 1e38
    // passes.
    if (!std::isfinite(number) || std::abs(number) > std::numeric_limits<float>::max())
        return std::nullopt;
    return static_cast<float>(number);
}

// Takes a record holding either a vector or a point, and tries the vector first, because that is
// the type StoreToDefinition writes.
std::optional<fmx::TVector3D> ExtensionVector(const TExtensionDef& AExtension, std::string_view AName)
{
    const fmx::TValue* value = AExtension.Properties().Find(std::string(AName));
    if (!value || value->Kind() != fmx::TTypeKind::tkRecord)
        return std::nullopt;
    if (fmx::TVector3D vector; value->TryAsType(vector))
        return vector;
    // A point has no fourth component, so it is widened with w = 1: (1, 2, 3) becomes (1, 2, 3,
    // 1).
    if (fmx::TPoint3D point; value->TryAsType(point))
        return fmx::TVector3D(point, 1.0f);
    return std::nullopt;
}

// Reuses an extension already in the definition, so storing again updates its properties instead
// of adding a second extension with the same id.
TExtensionDef& TakeExtension(TMaterialDef& ADef, std::string_view AId)
{
    TExtensionDef* extension = ADef.GetExtension(AId);
    return extension ? *extension : *ADef.AddExtension(AId);
}

namespace {

// Shininess from a definition's specular power as loading reads it: the power itself below 1,
// else the next whole number, at most 100; whatever the number, a finite value the material
// takes.
float LoadedShininess(float ASpecPow)
{
    // NaN needs its own test: it fails every comparison, so it would slip past the limit below 1
    // and come out of std::min still NaN.
    if (std::isnan(ASpecPow))
        return 0.0f;
    if (ASpecPow < 1.0f)
        return ASpecPow;
    // For example 0.4 was returned unchanged above, 20.3 becomes 21 here and 250 is held at 100.
    return std::min(std::ceil(ASpecPow), 100.0f);
}

constexpr std::string_view ShadingExtension = "Shading";
constexpr std::string_view MapsExtension = "Maps";
constexpr std::string_view DisplacementExtension = "Displacement";

std::vector<std::string> LinesOf(const fmx::TStringList& AList)
{
    return {AList.begin(), AList.end()};
}

// The channel a slot's name stands for: its place in the channel table, the user's own for
// every other name.
TColorChannelDef ChannelOfSlot(std::string_view AName)
{
    // The position found is itself the channel's number, so TextureChannelSlotNames must stay in
    // the order of TColorChannelDef, with the user's channel last. LoadTexturesFromDefinition
    // indexes the same table the other way, from channel to name.
    const auto named = std::find(TextureChannelSlotNames.begin(), TextureChannelSlotNames.end(), AName);
    return static_cast<TColorChannelDef>(named == TextureChannelSlotNames.end()
                                             ? TextureChannelSlotNames.size() - 1
                                             : static_cast<std::size_t>(named - TextureChannelSlotNames.begin()));
}

// Puts a line break between lines but none after the last. An empty list gives an empty text,
// which StoreToDefinition takes to mean that there is no shader to write.
std::string TextOf(const std::vector<std::string>& ALines)
{
    std::string text;
    for (std::size_t i = 0; i < ALines.size(); ++i) {
        if (i > 0)
            text += "\r\n";
        text += ALines[i];
    }
    return text;
}

// The slot a user texture loads into: "Texture%d" with the number of the material's texture
// definitions, or the next number no slot has taken, so that no two user textures share one.
std::string UserSlotName(const TZorvaneDefaultMaterialSource& ASource, std::size_t ATextureCount)
{
    // With three texture definitions the first user texture tries "Texture3"; once that slot
    // exists, the next one moves on to "Texture4". The loop has no limit of its own and ends at
    // the first free name.
    for (std::size_t number = ATextureCount;; ++number) {
        std::string name = "Texture" + std::to_string(number);
        if (!ASource.FindBitmapEntryByName(name))
            return name;
    }
}

} // namespace

TZorvaneDefaultMaterialSource* TZorvaneDefaultMaterialSource::CreateFromDefinition(fmx::TComponent* AOwner,
                                                                                   TMaterialDef* ADef)
{
    if (!ADef)
        return nullptr;
    auto* source = fmx::Create<TZorvaneDefaultMaterialSource>(AOwner);
    // Covers the load that follows: if it throws, the half-filled source is freed instead of
    // staying with its owner.
    const fmx::TOnFailure discard([source] { source->Free(); });
    source->LoadFromDefinition(ADef);
    return source;
}

fmx::TFmxObject* TZorvaneDefaultMaterialSource::FindModel()
{
    // The model is looked up by the text of its class name, so renaming that class would still
    // compile but the search would no longer match.
    return FindComponentUpwardsByClassName(this, "Zorvane.Model.TZorvaneModel");
}

// Runs the loading steps in a fixed order, in which later steps may override earlier ones. A null
// definition leaves the source untouched, its tag included.
void TZorvaneDefaultMaterialSource::LoadFromDefinition(TMaterialDef* ADef)
{
    if (!ADef)
        return;
    SetTagDefinition(ADef);
    LoadValuesFromDefinition(*ADef);
    LoadShadersFromDefinition(*ADef);
    LoadTexturesFromDefinition(*ADef);
    LoadBehavioursFromDefinition(*ADef);
    // Has to come last: loading the textures clears the map switches and turns on those of the
    // channels it meets, and the values stored under "Maps" must win over that guess.
    LoadExtensionsFromDefinition(*ADef);
}

// Mirrors the block of setters in StoreToDefinition. A new setting needs a line in both places, or
// it is lost between storing and loading.
void TZorvaneDefaultMaterialSource::LoadValuesFromDefinition(const TMaterialDef& ADef)
{
    SetShadingModel(ADef.ShadingModel());
    SetUseTexturing(ADef.UseTexturing());
    SetUseTexture0(ADef.UseTexture0());
    SetUseLighting(ADef.UseLighting());
    SetUseVertexColor(ADef.UseVertexColor());
    SetUseSpecular(ADef.UseSpecular());
    SetUseColorClipping(ADef.UseClipping());
    SetClippingColorF(ADef.Clipping());
    SetUseAlphaCutoff(ADef.UseAlphaCutoff());
    SetAlphaCutoff(ADef.AlphaCutoff());
    SetParallaxLevels(ADef.ParallaxLevels());
    SetNormalIntensity(ADef.NormalIntensity());
    SetTonemapping(ADef.Tonemapping());
    SetTonemappingExposure(ADef.TonemappingExposure());
    SetDiffuseF(ADef.Diffuse());
    SetAmbientF(ADef.Ambient());
    SetEmissiveF(ADef.Emissive());
    SetSpecularF(ADef.Specular());
    // Shininess is the one value here that is reshaped on the way in; the others pass straight
    // from the definition to their setters.
    SetShininess(LoadedShininess(ADef.SpecPow()));
    SetBrightness(ADef.Brightness());
    SetReflectionPower(ADef.ReflectionPower());
    SetReflections(ADef.UseReflection());
    SetRefractionPower(ADef.RefractionPower());
    SetRefractions(ADef.UseRefraction());
    SetMetallicBias(ADef.Metallic());
    SetRoughnessBias(ADef.Roughness());
    SetAOBias(ADef.AO());
}

void TZorvaneDefaultMaterialSource::LoadShadersFromDefinition(const TMaterialDef& ADef)
{
    // Shaders of kinds other than vertex and pixel are passed over, and a definition without a
    // shader list leaves the current sources as they are.
    if (const TShaderDefList* shaders = ADef.Shaders())
        for (const auto& shader : *shaders) {
            if (!shader)
                continue;
            if (shader->Kind() == TContextShaderKindEx::VertexShader)
                SetVertexShader(LinesOf(shader->SourceCode()));
            else if (shader->Kind() == TContextShaderKindEx::PixelShader)
                SetSurfaceShader(LinesOf(shader->SourceCode()));
        }
}

// The switch a slot of the channel turns on (a PBR material's own for its channels).
void TZorvaneDefaultMaterialSource::UseTextureOfChannel(TColorChannelDef AChannel, bool APBR)
{
    switch (AChannel) {
    // Outside PBR the diffuse channel needs no switch here, since UseTexture0 has already been
    // loaded with the plain values.
    case TColorChannelDef::Diffuse:
        if (APBR)
            SetUsePBRAlbedoTexture(true);
        break;
    case TColorChannelDef::Emissive: APBR ? SetUsePBREmissiveTexture(true) : SetUseEmissiveTexture(true); break;
    case TColorChannelDef::Specular:
        if (APBR)
            SetUsePBRSpecularTexture(true);
        else {
            // Outside PBR a specular map turns on two switches, specular light itself and the
            // mapping of it.
            SetUseSpecular(true);
            SetUseSpecularMapping(true);
        }
        break;
    case TColorChannelDef::Normal: SetUseNormalMapping(true); break;
    case TColorChannelDef::Environment: SetEnvironment(true); break;
    case TColorChannelDef::Displacement: SetUseDisplacementMapping(true); break;
    // Metalness, roughness and occlusion have PBR switches alone, so these are set without looking
    // at APBR.
    case TColorChannelDef::Metalness: SetUsePBRMetallicTexture(true); break;
    case TColorChannelDef::Roughness: SetUsePBRRoughnessTexture(true); break;
    case TColorChannelDef::AO: SetUsePBRAOTexture(true); break;
    case TColorChannelDef::POM: SetUseParallaxOcclusion(true); break;
    case TColorChannelDef::Depth: SetUseDepthMap(true); break;
    // Channels without a switch are listed by name instead of falling under a default, so a
    // compiler that checks enum switches can point out a newly added channel.
    case TColorChannelDef::Ambient:
    case TColorChannelDef::Opacity:
    case TColorChannelDef::Reflection:
    case TColorChannelDef::Refraction:
    case TColorChannelDef::Lightmap:
    case TColorChannelDef::HeightMap:
    case TColorChannelDef::UserSpecific: break;
    }
}

void TZorvaneDefaultMaterialSource::LoadTexturesFromDefinition(const TMaterialDef& ADef)
{
    const TTextureDefList* textures = ADef.Textures();
    // Without textures the function leaves before the switches are cleared, so they keep the state
    // they had.
    if (!textures || textures->empty())
        return;
    SetUseTexturing(true);
    // The switches start from off, so that a map left over from an earlier load does not stay on
    // when the new definition has no texture for it. Parallax occlusion is named here because
    // MapSwitches has no row for it.
    for (auto setter : {&S::SetUseDisplacementMapping, &S::SetUseNormalMapping, &S::SetUseSpecularMapping,
                        &S::SetUseEmissiveTexture, &S::SetUseDepthMap, &S::SetUseParallaxOcclusion})
        (this->*setter)(false);
    for (const TZorvaneMapSwitch& item : MapSwitches)
        if (item.IsPBR())
            (this->*item.Set)(false);
    const bool pbr = ADef.ShadingModel() == TZorvaneShadingModel::smPBR;
    for (const auto& texture : *textures) {
        if (!texture)
            continue;
        // The table's last name belongs to the user's channel, hence the size less one. A channel
        // at or beyond that place gets a numbered name of its own from UserSlotName.
        const auto channel = static_cast<std::size_t>(texture->Channel());
        const std::string name = channel < TextureChannelSlotNames.size() - 1
                                     ? std::string(TextureChannelSlotNames[channel])
                                     : UserSlotName(*this, textures->size());
        const TSamplerDef& sampler = texture->Sampler();
        // The slot has to exist before its switch is turned on and before the image is loaded into
        // it.
        AddBitmapEntry(name, sampler.InternalFormat(), sampler.Format(), sampler.DataType(), texture->IsDynamic(),
                       texture->IgnoreInArray(), true, texture->Destination(), sampler.TextureKind());
        UseTextureOfChannel(texture->Channel(), pbr);
        // Found again: a switch may have made the slot anew with the kind it samples.
        if (TZorvaneBitmapPoolEntry* entry = FindBitmapEntryByName(name))
            entry->LoadFromDefinition(texture.get());
    }
    UpdateDefaultBitmaps();
}

void TZorvaneDefaultMaterialSource::LoadBehavioursFromDefinition(const TMaterialDef& ADef)
{
    // References are resolved at this moment against the model found above the source. If
    // FindModel finds none, no behaviour is attached and nothing is logged.
    if (const TBehaviourRefDefList* references = ADef.BehaviourRefs(); references && !references->empty())
        if (fmx::TFmxObject* model = FindModel())
            for (const auto& reference : *references) {
                if (!reference)
                    continue;
                // An unresolved reference is logged but not skipped: the search below goes by id
                // and may still find the behaviour in the model.
                if (!reference->Reference())
                    fmx::Log::d(fmx::Format(SBehaviourReferenceNotFound, reference->Id(), reference->DisplayName()));
                const std::string& id = reference->Id();
                fmx::TComponent* found = FindComponentDeepSearchByFilter(model, [&id](fmx::TComponent* AComponent) {
                    const auto* behaviour = dynamic_cast<TZorvaneMaterialBehaviour*>(AComponent);
                    return behaviour && behaviour->Def() && behaviour->Def()->Id() == id;
                });
                // The static cast holds because the filter accepts a component only after a
                // dynamic cast to the same type has succeeded.
                if (found)
                    AttachMaterialBehaviour(static_cast<TZorvaneMaterialBehaviour*>(found));
            }
}

// Each property is optional: where the extension or the value is missing or has the wrong type,
// the setting keeps what the earlier steps gave it.
void TZorvaneDefaultMaterialSource::LoadExtensionsFromDefinition(const TMaterialDef& ADef)
{
    if (const TExtensionDef* shading = ADef.GetExtension(ShadingExtension)) {
        if (const auto intensity = ExtensionFloat(*shading, "ShadingIntensity"))
            SetShadingIntensity(*intensity);
        if (const auto shadows = ExtensionBoolean(*shading, "Shadows"))
            SetShadows(*shadows);
        // The number is checked before it becomes an enum value, so a stored 2 or -1 is ignored
        // and the current method stays.
        if (const auto method = ExtensionInteger(*shading, "ShadowMethod"); method && *method >= 0 && *method <= 1)
            SetShadowMethod(static_cast<TZorvaneShadowMethod>(*method));
    }
    if (const TExtensionDef* maps = ADef.GetExtension(MapsExtension))
        for (const TZorvaneMapSwitch& item : MapSwitches)
            if (const auto on = ExtensionBoolean(*maps, item.Name))
                (this->*item.Set)(*on);
    // The displacement switch is stored both here and under "Maps". This block is read second, so
    // its value decides if the two differ.
    if (const TExtensionDef* displacement = ADef.GetExtension(DisplacementExtension)) {
        if (const auto on = ExtensionBoolean(*displacement, "UseDisplacementMapping"))
            SetUseDisplacementMapping(*on);
        if (const auto vector = ExtensionVector(*displacement, "Displacement"))
            SetDisplacement(*vector);
    }
}

// Writes the current settings in the form the loading steps read back. A null definition is
// ignored.
void TZorvaneDefaultMaterialSource::StoreToDefinition(TMaterialDef* ADef)
{
    if (!ADef)
        return;
    TMaterialDef& def = *ADef;
    def.SetTypeName(QualifiedClassName());

    def.SetShadingModel(ShadingModel());
    def.SetUseTexturing(UseTexturing());
    def.SetUseTexture0(UseTexture0());
    def.SetUseLighting(UseLighting());
    def.SetUseVertexColor(UseVertexColor());
    def.SetUseSpecular(UseSpecular());
    def.SetUseClipping(UseColorClipping());
    def.SetClipping(ClippingColorF());
    def.SetUseAlphaCutoff(UseAlphaCutoff());
    def.SetAlphaCutoff(AlphaCutoff());
    def.SetParallaxLevels(ParallaxLevels());
    def.SetNormalIntensity(NormalIntensity());
    def.SetTonemapping(Tonemapping());
    def.SetTonemappingExposure(TonemappingExposure());
    def.SetDiffuse(DiffuseF());
    def.SetAmbient(AmbientF());
    def.SetEmissive(EmissiveF());
    def.SetSpecular(SpecularF());
    def.SetSpecPow(Shininess());
    def.SetBrightness(Brightness());
    def.SetReflectionPower(ReflectionPower());
    def.SetUseReflection(Reflections());
    def.SetRefractionPower(RefractionPower());
    def.SetUseRefraction(Refractions());
    def.SetMetallic(MetallicBias());
    def.SetRoughness(RoughnessBias());
    def.SetAO(AOBias());

    const std::pair<std::string, TContextShaderKindEx> shaders[] = {
        {TextOf(VertexShader()), TContextShaderKindEx::VertexShader},
        {TextOf(SurfaceShader()), TContextShaderKindEx::PixelShader}};
    // An empty source writes no shader. Otherwise the text replaces that of a shader of the same
    // kind, so storing again does not add another one.
    for (const auto& [text, kind] : shaders) {
        if (text.empty())
            continue;
        if (TShaderDef* shader = def.GetShader(kind))
            shader->SetSourceText(text);
        else
            def.AddShader(kind == TContextShaderKindEx::VertexShader ? "VertexShader" : "PixelShader", kind, text,
                          TShaderLanguage::GLSL);
    }

    // The texture list is rebuilt from the slots, so the old entries go first; without this a
    // second store would list each slot twice.
    def.ClearTextures();
    // The pool may not exist yet, which the condition tests before it asks for the count.
    for (std::int32_t i = 0; FBitmaps && i < FBitmaps->Count(); ++i) {
        const TZorvaneBitmapPoolEntry& entry = *FBitmaps->Item(i);
        const TColorChannelDef channel = ChannelOfSlot(entry.Name());
        TTextureDef* texture = nullptr;
        if (entry.Bitmap()->IsEmpty()) {
            // No image, no asset: an asset without one could not be read back.
            texture = def.AddTexture(channel, nullptr, false);
        } else {
            // The asset takes its own copy: the slot keeps owning its bitmap. The name carries the
            // image's kind, which the asset reads the image back by.
            TAssetPtr<IZorvaneTextureAsset> asset = CreateTextureAsset();
            auto image = std::make_unique<fmx::TBitmap>();
            image->Assign(entry.Bitmap());
            asset->ImportFromCachedBitmap(entry.Name() + ".png", std::move(image));
            asset->SetIsStandalone(true);
            texture = def.AddTexture(channel, asset.get(), true);
            // The holder lets go only after AddTexture has returned, so the asset still has an
            // owner if the import or the adding throws.
            asset.release();
        }
        // Filled in for empty slots too, so that a slot without an image still comes back when the
        // definition is loaded.
        entry.StoreToDefinition(texture);
    }

    // Items with no behaviour attached are passed over, since there is no definition to refer to.
    if (TZorvaneMaterialBehaviourCollection* behaviours = Behaviours())
        for (std::int32_t i = 0; i < behaviours->Count(); ++i)
            if (const TZorvaneMaterialBehaviourItem* item = behaviours->Item(i); item->Behaviour())
                def.AddMaterialBehaviourRef(item->DisplayName(), item->Behaviour()->Def());

    TProperties& shading = TakeExtension(def, ShadingExtension).Properties();
    shading.AddOrSetValue("ShadingIntensity", fmx::TValue::From<float>(ShadingIntensity()));
    shading.AddOrSetValue("Shadows", fmx::TValue::From<bool>(Shadows()));
    // The method is stored as a plain integer, because ExtensionInteger accepts integer kinds and
    // nothing else.
    shading.AddOrSetValue("ShadowMethod", fmx::TValue::From<std::int32_t>(static_cast<std::int32_t>(ShadowMethod())));
    TProperties& maps = TakeExtension(def, MapsExtension).Properties();
    for (const TZorvaneMapSwitch& item : MapSwitches)
        maps.AddOrSetValue(std::string(item.Name), fmx::TValue::From<bool>((this->*item.Get)()));
    TProperties& displacement = TakeExtension(def, DisplacementExtension).Properties();
    displacement.AddOrSetValue("UseDisplacementMapping", fmx::TValue::From<bool>(UseDisplacementMapping()));
    displacement.AddOrSetValue("Displacement", fmx::TValue::From<fmx::TVector3D>(Displacement()));
    const TZorvaneTextureBitmap* map = FindBitmapByName("DisplacementMapTexture");
    // True only when the slot exists and its bitmap holds an image.
    displacement.AddOrSetValue("DisplacementMap", fmx::TValue::From<bool>(map && !map->IsEmpty()));
}

} // namespace zorvane
