#pragma once
// The rim-lighting material source: the default material with a colour added to the surface
// after lighting, weighted by the angle between the surface and the camera's view direction.
// Two uniforms (_Rim, _RimColor), one function and one statement right after the colour output
// go into the fragment program; the two uniforms are set on every draw, so changing them never
// rebuilds anything.

#include "Zorvane.Material.Default.h"

namespace zorvane {

// RimLightSurf(base colour, normal, view direction, threshold, rim colour). A threshold of 0
// (Rim 1) adds the full rim colour, where the fall-off would divide by zero.
class TZorvaneGLSLRimLightFuncNode : public TZorvaneDeclarationNode {
public:
    using TZorvaneDeclarationNode::TZorvaneDeclarationNode;
    void Print(std::string& AOut) const override;
};

// o_Albedo.rgb with the rim colour added, threshold 1 - _Rim.
class TZorvaneGLSLRimLightColorNode : public TZorvaneGLSLGetBaseColorNode {
public:
    using TZorvaneGLSLGetBaseColorNode::TZorvaneGLSLGetBaseColorNode;
    void Print(std::string& AOut) const override;
};

// Puts the rim into a fragment builder: the loose uniforms _Rim and _RimColor, the function,
// and the statement right behind the colour output (at the front when there is none).
void AddRimLightNodes(TZorvaneGLSLFragmentShader& ABuilder);

class TZorvaneRimLightingMaterial : public TZorvaneDefaultMaterial {
public:
    using TZorvaneDefaultMaterial::TZorvaneDefaultMaterial;
    const char* ClassName() const noexcept override { return "TZorvaneRimLightingMaterial"; }

    float Rim() const noexcept { return FRim; }
    // Clamped to [0, 1].
    virtual void SetRim(float AValue);
    const fmx::TAlphaColorF& RimColorF() const noexcept { return FRimColorF; }
    void SetRimColorF(const fmx::TAlphaColorF& AValue) noexcept { FRimColorF = AValue; }

protected:
    void DoInitialize() override;
    void DoApply(fmx::TContext3D& AContext) override;
    void CreateFragmentShaderBuilder() override;
    void BuildFragmentShaderSource() override;
    void BindProgramVariables(TShaderProgram& AProgram) override;

private:
    float FRim = 0.1f;
    fmx::TAlphaColorF FRimColorF = fmx::TAlphaColorF::Create(0xFF6495EDu);
    const fmx::TContextShaderVariable* FRimVariable = nullptr;
    const fmx::TContextShaderVariable* FRimColorVariable = nullptr;
};

class TZorvaneRimLightingMaterialSource : public TZorvaneDefaultMaterialSource {
    FMX_CLASS(TZorvaneRimLightingMaterialSource, TZorvaneDefaultMaterialSource)
public:
    using TZorvaneDefaultMaterialSource::TZorvaneDefaultMaterialSource;
    void AfterConstruction() override;

    TZorvaneRimLightingMaterial& RimMaterial() const
    {
        return static_cast<TZorvaneRimLightingMaterial&>(DefaultMaterial());
    }
    float Rim() const { return RimMaterial().Rim(); }
    void SetRim(float AValue) { RimMaterial().SetRim(AValue); }
    fmx::TAlphaColorF RimColorF() const { return RimMaterial().RimColorF(); }
    void SetRimColorF(const fmx::TAlphaColorF& AValue) { RimMaterial().SetRimColorF(AValue); }
    fmx::TAlphaColor RimColor() const { return RimColorF().ToAlphaColor(); }
    void SetRimColor(fmx::TAlphaColor AValue) { SetRimColorF(fmx::TAlphaColorF::Create(AValue)); }

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

} // namespace zorvane
