#pragma once
// The Lambert material source: the default material starting from the Lambert shading model without specular highlights; the torus of the scene.

#include "Zorvane.Material.Default.h"

namespace zorvane {

class TZorvaneLambertMaterial : public TZorvaneDefaultMaterial {
public:
    using TZorvaneDefaultMaterial::TZorvaneDefaultMaterial;
    const char* ClassName() const noexcept override { return "TZorvaneLambertMaterial"; }

protected:
    void DoInitialize() override;
};

class TZorvaneLambertMaterialSource : public TZorvaneDefaultMaterialSource {
    FMX_CLASS(TZorvaneLambertMaterialSource, TZorvaneDefaultMaterialSource)
public:
    using TZorvaneDefaultMaterialSource::TZorvaneDefaultMaterialSource;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

} // namespace zorvane
