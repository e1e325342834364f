/*
 * Extends the normal-map material with a specular map by adding one define to both shader builders
 * and one slot to the source. CreateMaterial builds the material, while the bitmap property reads
 * and writes through the slot that AddDefaultSlots declares, so both must use the same slot name.
 */
#include "Zorvane.Material.BumpMap.h"

namespace zorvane {

void TZorvaneBumpMapMaterial::CreateVertexShaderBuilder()
{
    // The inherited call comes first, because the define is added to the builder it leaves in
    // FVSNode.
    TZorvaneNormalMapMaterial::CreateVertexShaderBuilder();
    FVSNode->AddDefine("SPECULARMAP");
}

void TZorvaneBumpMapMaterial::CreateFragmentShaderBuilder()
{
    TZorvaneNormalMapMaterial::CreateFragmentShaderBuilder();
    FFSNode->AddDefine("SPECULARMAP");
}

FMX_IMPLEMENT_CLASS(TZorvaneBumpMapMaterialSource, "Zorvane.Material.BumpMap")
{
    using S = TZorvaneBumpMapMaterialSource;
    b.Property("SpecularMap", &S::SpecularMap, &S::SetSpecularMap).Stored(false);
}

fmx::TBitmap* TZorvaneBumpMapMaterialSource::SpecularMap() const
{
    return NamedSlotBitmap("SpecularMapTexture", SBumpSpecularMapName);
}

void TZorvaneBumpMapMaterialSource::SetSpecularMap(fmx::TBitmap* AValue)
{
    if (fmx::TBitmap* bitmap = SpecularMap())
        bitmap->Assign(AValue);
}

void TZorvaneBumpMapMaterialSource::AddDefaultSlots(std::vector<TZorvaneDefaultSlot>& ASlots) const
{
    TZorvaneNormalMapMaterialSource::AddDefaultSlots(ASlots);
    KeepDefaultSlot(ASlots,
                    {"SpecularMapTexture", true, TPixelFormatEx::BGRA, TZorvaneTextureKind::Texture2D,
                     fmx::TContextShaderKind::PixelShader, false, true, true},
                    true);
}

std::unique_ptr<fmx::TMaterial> TZorvaneBumpMapMaterialSource::CreateMaterial()
{
    return fmx::TMaterial::Create<TZorvaneBumpMapMaterial>(this);
}

} // namespace zorvane
