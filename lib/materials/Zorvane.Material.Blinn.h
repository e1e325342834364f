#pragma once
// The Blinn material source: the default material starting from Blinn-Phong shading with shininess 50; the cube and the cone of the scene.

#include "Zorvane.Material.Default.h"

namespace zorvane {

class TZorvaneBlinnMaterial : public TZorvaneDefaultMaterial {
public:
    using TZorvaneDefaultMaterial::TZorvaneDefaultMaterial;
    const char* ClassName() const noexcept override { return "TZorvaneBlinnMaterial"; }

protected:
    void DoInitialize() override;
};

class TZorvaneBlinnMaterialSource : public TZorvaneDefaultMaterialSource {
    FMX_CLASS(TZorvaneBlinnMaterialSource, TZorvaneDefaultMaterialSource)
public:
    using TZorvaneDefaultMaterialSource::TZorvaneDefaultMaterialSource;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

} // namespace zorvane
