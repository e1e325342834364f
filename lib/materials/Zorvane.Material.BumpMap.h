#pragma once
// The bump-map material source: the normal-map material with a specular map, whose colour the
// lit program adds to the specular colour (SPECULARMAP in both programs). Its slot
// "SpecularMapTexture" is always there, first among the slots.

#include "Zorvane.Material.NormalMap.h"

namespace zorvane {

inline constexpr std::string_view SBumpSpecularMapName = "TZorvaneBumpMapMaterialSource.GetSpecularMap";

class TZorvaneBumpMapMaterial : public TZorvaneNormalMapMaterial {
public:
    using TZorvaneNormalMapMaterial::TZorvaneNormalMapMaterial;
    const char* ClassName() const noexcept override { return "TZorvaneBumpMapMaterial"; }

protected:
    void CreateVertexShaderBuilder() override;
    void CreateFragmentShaderBuilder() override;
};

class TZorvaneBumpMapMaterialSource : public TZorvaneNormalMapMaterialSource {
    FMX_CLASS(TZorvaneBumpMapMaterialSource, TZorvaneNormalMapMaterialSource)
public:
    using TZorvaneNormalMapMaterialSource::TZorvaneNormalMapMaterialSource;

    // None while designing without the slot; otherwise the slot must be there.
    virtual fmx::TBitmap* SpecularMap() const;
    // Copies the bitmap's content into the slot's bitmap.
    virtual void SetSpecularMap(fmx::TBitmap* AValue);

    void AddDefaultSlots(std::vector<TZorvaneDefaultSlot>& ASlots) const override;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

} // namespace zorvane
