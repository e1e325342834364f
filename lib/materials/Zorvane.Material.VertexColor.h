#pragma once
// The VertexColor material source: the default material starting from lit vertex colours; its programs never sample a texture.

#include "Zorvane.Material.Default.h"

namespace zorvane {

class TZorvaneVertexColorMaterial : public TZorvaneDefaultMaterial {
public:
    using TZorvaneDefaultMaterial::TZorvaneDefaultMaterial;
    const char* ClassName() const noexcept override { return "TZorvaneVertexColorMaterial"; }

protected:
    void DoInitialize() override;
    // Both builds use the vertex colour and light it, and sample no texture, whatever the
    // switches say.
    void BuildVertexShaderSource() override;
    void BuildFragmentShaderSource() override;
    void FixDefines() override;
};

class TZorvaneVertexColorMaterialSource : public TZorvaneDefaultMaterialSource {
    FMX_CLASS(TZorvaneVertexColorMaterialSource, TZorvaneDefaultMaterialSource)
public:
    using TZorvaneDefaultMaterialSource::TZorvaneDefaultMaterialSource;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

} // namespace zorvane
