#pragma once
// The parallax-occlusion material source: the normal-mapped default material whose texture
// coordinates are first shifted along the view by a depth map ("POMTexture", read in its red
// channel). Both programs define POM, and POM_DISCARD (fragments shifted off the texture are
// dropped) unless ParallaxDiscardEdges is off. Its settings travel in a material definition's
// extension "ParallaxOcclusionMapping".

#include "Zorvane.DefTypes.Meta.h"
#include "Zorvane.Material.NormalMap.h"

#include <optional>

namespace zorvane {

inline constexpr std::string_view SParallaxOcclusionExtension = "ParallaxOcclusionMapping";
inline constexpr std::string_view SPOMMapName = "TZorvanePOMMaterialSource.ParallaxOcclusionMap";

class TZorvanePOMMaterial : public TZorvaneDefaultMaterial {
public:
    using TZorvaneDefaultMaterial::TZorvaneDefaultMaterial;
    const char* ClassName() const noexcept override { return "TZorvanePOMMaterial"; }

    // Whether the fragment program defines POM_DISCARD; a change sets both programs and
    // rebuilds them.
    virtual bool ParallaxDiscardEdges() const;
    virtual void SetParallaxDiscardEdges(bool AValue);

protected:
    void DoInitialize() override;
    void CreateVertexShaderBuilder() override;
    void CreateFragmentShaderBuilder() override;
};

class TZorvanePOMMaterialSource : public TZorvaneDefaultMaterialSource {
    FMX_CLASS(TZorvanePOMMaterialSource, TZorvaneDefaultMaterialSource)
public:
    using TZorvaneDefaultMaterialSource::SetDisplacement;
    using TZorvaneDefaultMaterialSource::TZorvaneDefaultMaterialSource;

    TZorvanePOMMaterial& POMMaterial() const { return static_cast<TZorvanePOMMaterial&>(DefaultMaterial()); }

    // The displacement vector by component: 0 x, 1 y, 2 z, any other index w.
    virtual float GetDisplacement(std::int32_t AIndex) const;
    virtual void SetDisplacement(std::int32_t AIndex, float AValue);
    float DisplacementX() const { return GetDisplacement(0); }
    void SetDisplacementX(float AValue) { SetDisplacement(0, AValue); }
    float DisplacementY() const { return GetDisplacement(1); }
    void SetDisplacementY(float AValue) { SetDisplacement(1, AValue); }
    float DisplacementZ() const { return GetDisplacement(2); }
    void SetDisplacementZ(float AValue) { SetDisplacement(2, AValue); }
    float DisplacementDir() const { return GetDisplacement(3); }
    void SetDisplacementDir(float AValue) { SetDisplacement(3, AValue); }
    // The depth map's bitmap: none while designing without the slot, else the slot must be there.
    virtual fmx::TBitmap* ParallaxOcclusionMap() const;
    virtual void SetParallaxOcclusionMap(fmx::TBitmap* AValue);
    virtual bool ParallaxDiscardEdges() const { return POMMaterial().ParallaxDiscardEdges(); }
    virtual void SetParallaxDiscardEdges(bool AValue) { POMMaterial().SetParallaxDiscardEdges(AValue); }

    void AddDefaultSlots(std::vector<TZorvaneDefaultSlot>& ASlots) const override;
    // The extension "ParallaxOcclusionMapping": "ParallaxLevels" (an integer, clamped as the
    // property is) and "UseParallaxOcclusion" (a Boolean), each only when present and of its
    // kind. Storing writes both and, with a depth map, "ParallaxOcclusionMap": whether it holds
    // an image.
    void LoadFromDefinition(TMaterialDef* ADef) override;
    void StoreToDefinition(TMaterialDef* ADef) override;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

} // namespace zorvane
