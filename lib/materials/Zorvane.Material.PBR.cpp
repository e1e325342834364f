/*
 * Turns the parallax material into a physically shaded one and gives its source the extra maps and
 * switches. The material runs the inherited step first each time, then lays its own values and
 * shader defines on top. The source keeps its maps in named bitmap slots: AddDefaultSlots lists
 * the names, and the getters and setters find the bitmaps by the same names. Publishing, loading
 * and storing all walk the table MapSwitches and pick the entries with IsPBR, so a switch has one
 * name in the form and in a definition.
 */
#include "Zorvane.Material.PBR.h"

#include <utility>

namespace zorvane {

namespace {

// Both programs take this list, so a define added here reaches the vertex and the fragment side
// alike. Defines meant for the fragment side alone go into CreateFragmentShaderBuilder.
void AddPBRDefines(TZorvaneNodeBuilder& ABuilder)
{
    for (const char* define : {"LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP", "PBR"})
        ABuilder.AddDefine(define);
}

} // namespace

// ---- The material --------------------------------------------------------------------------

void TZorvanePBRMaterial::DoInitialize()
{
    // First, because the displacement halved below is the one this call leaves behind.
    TZorvanePOMMaterial::DoInitialize();
    SetAmbient(fmx::TAlphaColorF(0.03f, 0.03f, 0.03f, 1.0f));
    const fmx::TVector3D& displacement = Displacement();
    // All four components are halved, w included: (0.1, 0.1, 0.1, 1) becomes (0.05, 0.05, 0.05,
    // 0.5), the defaults the source publishes. The new vector is complete before the setter runs,
    // so the reference is not read while its target changes.
    SetDisplacement(
        fmx::TVector3D(displacement.X * 0.5f, displacement.Y * 0.5f, displacement.Z * 0.5f, displacement.W * 0.5f));
    // The shader data holds the model as a plain number, hence the cast.
    FShaderData.ShadingModel = static_cast<std::int32_t>(TZorvaneShadingModel::smPBR);
    SetNormalIntensity(0.1f);
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
    // These four maps are the ones whose PBR_TEX defines CreateFragmentShaderBuilder adds; keep
    // the two lists in step.
    SetUsePBRAlbedoTexture(true);
    SetUsePBRMetallicTexture(true);
    SetUsePBRRoughnessTexture(true);
    SetUsePBRAOTexture(true);
}

void TZorvanePBRMaterial::CreateVertexShaderBuilder()
{
    // The inherited call already adds the normal map and POM defines to FVSNode, so the PBR ones
    // join them rather than replace them.
    TZorvanePOMMaterial::CreateVertexShaderBuilder();
    AddPBRDefines(*FVSNode);
}

void TZorvanePBRMaterial::CreateFragmentShaderBuilder()
{
    TZorvanePOMMaterial::CreateFragmentShaderBuilder();
    AddPBRDefines(*FFSNode);
    // The vertex program gets none of these. PBR_TEX stands beside the four defines that each name
    // one map.
    for (const char* define : {"PBR_TEX", "PBR_TEX_ALBEDO", "PBR_TEX_METALLIC", "PBR_TEX_ROUGHNESS", "PBR_TEX_AO"})
        FFSNode->AddDefine(define);
}

// ---- The source ----------------------------------------------------------------------------

FMX_IMPLEMENT_CLASS(TZorvanePBRMaterialSource, "Zorvane.Material.PBR")
{
    using P = TZorvanePBRMaterialSource;
    // Its material halves the parallax source's displacement.
    b.Default("DisplacementX", 0.05f);
    b.Default("DisplacementY", 0.05f);
    b.Default("DisplacementZ", 0.05f);
    b.Default("DisplacementDir", 0.5f);
    // Stored(false) keeps the maps from being written as properties of the source; the pixels
    // travel with the slots that own them.
    b.Property("MetalnessTexture", &P::MetalnessTexture, &P::SetMetalnessTexture).Stored(false);
    b.Property("RoughnessTexture", &P::RoughnessTexture, &P::SetRoughnessTexture).Stored(false);
    b.Property("AmbientOcclusionTexture", &P::AmbientOcclusionTexture, &P::SetAmbientOcclusionTexture).Stored(false);
    b.Property("EmissiveTexture", &P::EmissiveTexture, &P::SetEmissiveTexture).Stored(false);
    b.Property("SpecularMap", &P::SpecularMap, &P::SetSpecularMap).Stored(false);
    b.Property("UseParallaxOcclusion", &P::UseParallaxOcclusion, &P::SetUseParallaxOcclusion).NoDefault();
    // The property names come from the table, so renaming an entry there changes what forms and
    // definitions are read by.
    for (const TZorvaneMapSwitch& item : MapSwitches)
        if (item.IsPBR())
            b.Property(item.Name, item.Get, item.Set).NoDefault();
}

void TZorvanePBRMaterialSource::CopyInto(fmx::TBitmap* ATarget, fmx::TBitmap* AValue) const
{
    // The target is null while designing without the slot, and the assignment is then dropped
    // silently. Otherwise the slot keeps its own bitmap object and the caller keeps AValue.
    if (ATarget)
        ATarget->Assign(AValue);
}

// Writes one getter and setter pair. For MetalnessTexture the second argument becomes
// "TZorvanePBRMaterialSource.MetalnessTexture". The setter goes through the getter, so overriding
// a virtual getter redirects the setter too.
#define ZORVANE_PBR_MAP(Property, Slot)                                                                                \
    fmx::TBitmap* TZorvanePBRMaterialSource::Property() const                                                          \
    {                                                                                                                  \
        return NamedSlotBitmap(Slot, "TZorvanePBRMaterialSource." #Property);                                          \
    }                                                                                                                  \
    void TZorvanePBRMaterialSource::Set##Property(fmx::TBitmap* AValue)                                                \
    {                                                                                                                  \
        CopyInto(Property(), AValue);                                                                                  \
    }
// The slot names must match those in AddDefaultSlots, or the lookup would not find the slot.
ZORVANE_PBR_MAP(MetalnessTexture, "MetalnessTexture")
ZORVANE_PBR_MAP(RoughnessTexture, "RoughnessTexture")
ZORVANE_PBR_MAP(AmbientOcclusionTexture, "AmbientOcclusionTexture")
ZORVANE_PBR_MAP(EmissiveTexture, "EmissiveTexture")
#undef ZORVANE_PBR_MAP

fmx::TBitmap* TZorvanePBRMaterialSource::SpecularMap() const
{
    // Written out by hand because the slot is called "SpecularMapTexture" and the second argument
    // does not follow the macro's pattern.
    return NamedSlotBitmap("SpecularMapTexture", "TZorvanePBRMaterialSource.GetSpecularMap");
}

void TZorvanePBRMaterialSource::SetSpecularMap(fmx::TBitmap* AValue)
{
    CopyInto(SpecularMap(), AValue);
}

void TZorvanePBRMaterialSource::AddDefaultSlots(std::vector<TZorvaneDefaultSlot>& ASlots) const
{
    TZorvanePOMMaterialSource::AddDefaultSlots(ASlots);
    // Five slots of one make, differing in name alone. Unlike "POMTexture" they are BGRA.
    for (const char* name :
         {"MetalnessTexture", "RoughnessTexture", "AmbientOcclusionTexture", "EmissiveTexture", "SpecularMapTexture"})
        KeepDefaultSlot(ASlots, {name, true, TPixelFormatEx::BGRA, TZorvaneTextureKind::Texture2D,
                                 fmx::TContextShaderKind::PixelShader, false, true, false});
}

void TZorvanePBRMaterialSource::LoadFromDefinition(TMaterialDef* ADef)
{
    TZorvanePOMMaterialSource::LoadFromDefinition(ADef);
    const TExtensionDef* extension = ADef ? ADef->GetExtension(SPBRExtension) : nullptr;
    // Without a definition or its extension the switches keep their present state.
    if (!extension)
        return;
    for (const TZorvaneMapSwitch& item : MapSwitches) {
        if (!item.IsPBR())
            continue;
        // The test asks whether a value was found, not whether it is true: a stored false enters
        // the branch and turns the switch off.
        if (const auto on = ExtensionBoolean(*extension, item.Name))
            (this->*item.Set)(*on);
    }
}

void TZorvanePBRMaterialSource::StoreToDefinition(TMaterialDef* ADef)
{
    TZorvanePOMMaterialSource::StoreToDefinition(ADef);
    if (!ADef)
        return;
    // An extension already there is reused, so storing twice into one definition overwrites the
    // values instead of adding a second extension.
    TExtensionDef* extension = ADef->GetExtension(SPBRExtension);
    if (!extension)
        extension = ADef->AddExtension(SPBRExtension);
    TProperties& properties = extension->Properties();
    for (const TZorvaneMapSwitch& item : MapSwitches)
        if (item.IsPBR())
            properties.AddOrSetValue(std::string(item.Name), fmx::TValue::From<bool>((this->*item.Get)()));
    const std::pair<const char*, fmx::TBitmap*> maps[] = {{"NormalMap", NormalMap()},
                                                          {"SpecularMap", SpecularMap()},
                                                          {"MetalnessTexture", MetalnessTexture()},
                                                          {"RoughnessTexture", RoughnessTexture()},
                                                          {"AmbientOcclusionTexture", AmbientOcclusionTexture()},
                                                          {"EmissiveTexture", EmissiveTexture()}};
    // A missing bitmap leaves no entry, an empty one writes false and one with an image writes
    // true. The pixels themselves are not stored here.
    for (const auto& [name, bitmap] : maps)
        if (bitmap)
            properties.AddOrSetValue(name, fmx::TValue::From<bool>(!bitmap->IsEmpty()));
}

std::unique_ptr<fmx::TMaterial> TZorvanePBRMaterialSource::CreateMaterial()
{
    // The inherited POMMaterial casts statically to TZorvanePOMMaterial, so the class created here
    // has to descend from it.
    return fmx::TMaterial::Create<TZorvanePBRMaterial>(this);
}

} // namespace zorvane
