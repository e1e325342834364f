#pragma once
// The Phong material source: the default material starting from Phong shading with shininess 50; the sphere of the scene.

#include "Zorvane.Material.Default.h"

namespace zorvane {

class TZorvanePhongMaterial : public TZorvaneDefaultMaterial {
public:
    using TZorvaneDefaultMaterial::TZorvaneDefaultMaterial;
    const char* ClassName() const noexcept override { return "TZorvanePhongMaterial"; }

protected:
    void DoInitialize() override;
};

class TZorvanePhongMaterialSource : public TZorvaneDefaultMaterialSource {
    FMX_CLASS(TZorvanePhongMaterialSource, TZorvaneDefaultMaterialSource)
public:
    using TZorvaneDefaultMaterialSource::TZorvaneDefaultMaterialSource;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

} // namespace zorvane
