#pragma once
// The PBR material source: the parallax-occlusion material shaded physically (metalness and
// roughness, or specular-glossiness with UsePBRSpecularTexture), with metalness (blue),
// roughness (green), ambient-occlusion (red), emissive and specular maps in slots of their own,
// always there. Its switches travel in a material definition's extension "PBR".

#include "Zorvane.Material.POM.h"

namespace zorvane {

inline constexpr std::string_view SPBRExtension = "PBR";

class TZorvanePBRMaterial : public TZorvanePOMMaterial {
public:
    using TZorvanePOMMaterial::TZorvanePOMMaterial;
    const char* ClassName() const noexcept override { return "TZorvanePBRMaterial"; }

protected:
    void DoInitialize() override;
    void CreateVertexShaderBuilder() override;
    void CreateFragmentShaderBuilder() override;
};

class TZorvanePBRMaterialSource : public TZorvanePOMMaterialSource {
    FMX_CLASS(TZorvanePBRMaterialSource, TZorvanePOMMaterialSource)
public:
    using TZorvanePOMMaterialSource::TZorvanePOMMaterialSource;

    // The maps' bitmaps: none while designing without the slot, else the slot must be there;
    // the setters copy the given bitmap's content.
    virtual fmx::TBitmap* MetalnessTexture() const;
    virtual void SetMetalnessTexture(fmx::TBitmap* AValue);
    virtual fmx::TBitmap* RoughnessTexture() const;
    virtual void SetRoughnessTexture(fmx::TBitmap* AValue);
    virtual fmx::TBitmap* AmbientOcclusionTexture() const;
    virtual void SetAmbientOcclusionTexture(fmx::TBitmap* AValue);
    virtual fmx::TBitmap* SpecularMap() const;
    virtual void SetSpecularMap(fmx::TBitmap* AValue);
    fmx::TBitmap* EmissiveTexture() const;
    void SetEmissiveTexture(fmx::TBitmap* AValue);

    void AddDefaultSlots(std::vector<TZorvaneDefaultSlot>& ASlots) const override;
    // The extension "PBR": the six PBR switches by their names, each only when present and a
    // Boolean; storing writes them, then whether each map the source has holds an image.
    void LoadFromDefinition(TMaterialDef* ADef) override;
    void StoreToDefinition(TMaterialDef* ADef) override;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;

private:
    void CopyInto(fmx::TBitmap* ATarget, fmx::TBitmap* AValue) const;
};

} // namespace zorvane
