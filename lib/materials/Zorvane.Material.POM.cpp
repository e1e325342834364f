/*
 * Adds parallax occlusion to the default material through shader defines, a depth map slot and a
 * definition extension. The material switches POM and POM_DISCARD on in both programs, and the
 * define list itself is where the discard setting is kept. The source passes that setting on to
 * its material, edits the displacement vector one component at a time and reaches the depth map by
 * its slot name. Loading and storing let the inherited class do its part first and then handle the
 * extension.
 */
#include "Zorvane.Material.POM.h"

#include <algorithm>
#include <limits>

namespace zorvane {

// ---- The material --------------------------------------------------------------------------

void TZorvanePOMMaterial::DoInitialize()
{
    // The settings below replace what the inherited step left. TZorvanePBRMaterial runs this whole
    // method and then puts its own values on top.
    TZorvaneDefaultMaterial::DoInitialize();
    SetNormalIntensity(0.1f);
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
}

void TZorvanePOMMaterial::CreateVertexShaderBuilder()
{
    TZorvaneDefaultMaterial::CreateVertexShaderBuilder();
    // Parallax builds on normal mapping, so its defines go in as well.
    AddNormalMapDefines(*FVSNode);
    FVSNode->AddDefine("POM");
    // On from the start; SetParallaxDiscardEdges can take it out again.
    FVSNode->AddDefine("POM_DISCARD");
}

void TZorvanePOMMaterial::CreateFragmentShaderBuilder()
{
    TZorvaneDefaultMaterial::CreateFragmentShaderBuilder();
    AddNormalMapDefines(*FFSNode);
    FFSNode->AddDefine("POM");
    FFSNode->AddDefine("POM_DISCARD");
}

bool TZorvanePOMMaterial::ParallaxDiscardEdges() const
{
    // There is no field for this setting, so the answer comes from the define list. Asking one
    // program is enough as both start with the define.
    return DefinedInFragment("POM_DISCARD");
}

void TZorvanePOMMaterial::SetParallaxDiscardEdges(bool AValue)
{
    // The define has to change before the change is announced, or a rebuild would still use the
    // old set.
    SetDefine("POM_DISCARD", AValue);
    DoChange();
}

// ---- The source ----------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvanePOMMaterialSource, "Zorvane.Material.POM")
{
    using S = TZorvanePOMMaterialSource;
    b.Property("UseLighting", &S::UseLighting, &S::SetUseLighting).NoDefault();
    b.Property("UseSpecular", &S::UseSpecular, &S::SetUseSpecular).NoDefault();
    b.Property("UseTexturing", &S::UseTexturing, &S::SetUseTexturing).NoDefault();
    b.Property("UseTexture0", &S::UseTexture0, &S::SetUseTexture0).NoDefault();
    b.Property("Texture", &S::Texture, &S::SetTexture).Stored(false);
    b.Property("NormalMap", &S::NormalMap, &S::SetNormalMap).Stored(false);
    b.Property("ParallaxOcclusionMap", &S::ParallaxOcclusionMap, &S::SetParallaxOcclusionMap).Stored(false);
    b.Property("DisplacementMap", &S::DisplacementMap, &S::SetDisplacementMap).Stored(false);
    b.Property("ParallaxDiscardEdges", &S::ParallaxDiscardEdges, &S::SetParallaxDiscardEdges).NoDefault();
    // Publishes the displacement by component; TZorvanePBRMaterialSource later replaces the
    // defaults of those properties by name.
    PublishDisplacement(b);
}

float TZorvanePOMMaterialSource::GetDisplacement(std::int32_t AIndex) const
{
    return DisplacementComponent(Displacement(), AIndex);
}

void TZorvanePOMMaterialSource::SetDisplacement(std::int32_t AIndex, float AValue)
{
    // Reads the whole vector, swaps one component and hands it to the overload that takes a
    // vector. Index 1 with 0.2 turns (0.1, 0.1, 0.1, 1) into (0.1, 0.2, 0.1, 1).
    SetDisplacement(WithDisplacementComponent(Displacement(), AIndex, AValue));
}

fmx::TBitmap* TZorvanePOMMaterialSource::ParallaxOcclusionMap() const
{
    return NamedSlotBitmap("POMTexture", SPOMMapName);
}

void TZorvanePOMMaterialSource::SetParallaxOcclusionMap(fmx::TBitmap* AValue)
{
    // Null while designing without the slot; the given image is then ignored.
    if (fmx::TBitmap* bitmap = ParallaxOcclusionMap())
        bitmap->Assign(AValue);
}

void TZorvanePOMMaterialSource::AddDefaultSlots(std::vector<TZorvaneDefaultSlot>& ASlots) const
{
    TZorvaneDefaultMaterialSource::AddDefaultSlots(ASlots);
    // The name must stay the one ParallaxOcclusionMap looks up.
    KeepDefaultSlot(ASlots, {"POMTexture", true, TPixelFormatEx::RGBA, TZorvaneTextureKind::Texture2D,
                             fmx::TContextShaderKind::PixelShader, false, true, true});
}

void TZorvanePOMMaterialSource::LoadFromDefinition(TMaterialDef* ADef)
{
    TZorvaneDefaultMaterialSource::LoadFromDefinition(ADef);
    const TExtensionDef* extension = ADef ? ADef->GetExtension(SParallaxOcclusionExtension) : nullptr;
    if (!extension)
        return;
    // Presence is what counts here, so a stored 0 still reaches the setter. A missing value leaves
    // the present level count alone.
    if (const auto levels = ExtensionInteger(*extension, "ParallaxLevels"))
        SetParallaxLevels(*levels);
    if (const auto on = ExtensionBoolean(*extension, "UseParallaxOcclusion"))
        SetUseParallaxOcclusion(*on);
}

void TZorvanePOMMaterialSource::StoreToDefinition(TMaterialDef* ADef)
{
    TZorvaneDefaultMaterialSource::StoreToDefinition(ADef);
    if (!ADef)
        return;
    TExtensionDef* extension = ADef->GetExtension(SParallaxOcclusionExtension);
    // Added on the first store, reused and overwritten on later ones.
    if (!extension)
        extension = ADef->AddExtension(SParallaxOcclusionExtension);
    TProperties& properties = extension->Properties();
    properties.AddOrSetValue("UseParallaxOcclusion", fmx::TValue::From<bool>(UseParallaxOcclusion()));
    properties.AddOrSetValue("ParallaxLevels", fmx::TValue::From<std::int32_t>(ParallaxLevels()));
    if (fmx::TBitmap* map = ParallaxOcclusionMap())
        properties.AddOrSetValue("ParallaxOcclusionMap", fmx::TValue::From<bool>(!map->IsEmpty()));
}

std::unique_ptr<fmx::TMaterial> TZorvanePOMMaterialSource::CreateMaterial()
{
    // POMMaterial casts statically to this class, so an override in a descendant must create a
    // material derived from it.
    return fmx::TMaterial::Create<TZorvanePOMMaterial>(this);
}

} // namespace zorvane
