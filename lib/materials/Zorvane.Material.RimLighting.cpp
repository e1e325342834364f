/*
 * Adds a rim colour to the default material by extending its generated GLSL and feeding two
 * uniforms. While the fragment builder is made, the uniforms, a function and a statement calling
 * it are put into the shader tree. Building the source then lists matching variables, binding
 * looks them up in the program, and DoApply sends the current values with each draw. The names
 * must agree across these steps.
 */
#include "Zorvane.Material.RimLighting.h"

#include "Zorvane.Context.Shader.h"
#include "Zorvane.Context.h"
#include "Zorvane.Material.Default.GLSL.Library.h"

#include <algorithm>
#include <array>

namespace zorvane {

void TZorvaneGLSLRimLightFuncNode::Print(std::string& AOut) const
{
    // With a threshold of 0.9 and the normal at right angles to the view direction, l_Diff is 1
    // and l_Value is 0.1 / 0.9, about 0.11, so about 0.89 of the rim colour is added.
    AppendCrlf(
        AOut, "vec3 RimLightSurf(vec3 p_BaseColor, vec3 p_WorldNormal, vec3 p_ViewDir, float p_Rim, vec3 p_RimColor){\n"
              "  float l_Diff = 1.0 - dot(p_WorldNormal, p_ViewDir);\n"
              "  l_Diff = step(p_Rim, l_Diff) * l_Diff;\n"
              "  float l_Value = (p_Rim > 0.0) ? step(p_Rim, l_Diff) * (l_Diff - p_Rim) / p_Rim : 0.0;\n"
              "  return vec3(1.0 - l_Value) * p_RimColor + p_BaseColor.rgb;\n"
              "}\n");
}

void TZorvaneGLSLRimLightColorNode::Print(std::string& AOut) const
{
    // The threshold runs against the setting: a Rim of 0.1 gives 0.9. The statement reads and
    // rewrites o_Albedo, so it has to stand after the colour output that fills it.
    AOut +=
        "  o_Albedo.rgb = RimLightSurf(o_Albedo.rgb, LOCALS.Normal.xyz, _ViewDir.xyz, (1.0 - _Rim), _RimColor.rgb);\r\n"
        "\r\n";
}

void TZorvaneRimLightingMaterial::DoInitialize()
{
    TZorvaneDefaultMaterial::DoInitialize();
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexture0(true);
    SetUseTexturing(true);
    FRim = 0.1f;
    FRimColorF = fmx::TAlphaColorF::Create(0xFF6495EDu);
}

void TZorvaneRimLightingMaterial::SetRim(float AValue)
{
    // The range keeps the threshold 1 - _Rim within 0 and 1 too. Nothing is rebuilt; DoApply picks
    // the field up at the next draw.
    FRim = std::clamp(AValue, 0.0f, 1.0f);
}

void AddRimLightNodes(TZorvaneGLSLFragmentShader& ABuilder)
{
    auto uniforms = std::make_unique<TZorvaneGLSLUniformsNode>(&ABuilder);
    uniforms->AddDeclaration("_Rim", TZorvaneShaderNodeVariableType::stFloat);
    uniforms->AddDeclaration("_RimColor", TZorvaneShaderNodeVariableType::stVec4);
    ABuilder.Globals()->Uniforms()->Add(std::move(uniforms));
    ABuilder.Globals()->Functions()->Add(std::make_unique<TZorvaneGLSLRimLightFuncNode>(&ABuilder));
    // With the colour output at position 3 the statement goes in at 4; with none, -1 + 1 puts it
    // at the front.
    TZorvaneSurfaceShaderNode* surface = ABuilder.SurfaceShader();
    // IndexOf answers -1 when there is no colour output.
    surface->Insert(surface->IndexOf<TZorvaneGLSLFragColorOutputNode>() + 1,
                    std::make_unique<TZorvaneGLSLRimLightColorNode>(&ABuilder));
}

void TZorvaneRimLightingMaterial::CreateFragmentShaderBuilder()
{
    // The shader tree must exist before nodes can be placed in it.
    TZorvaneDefaultMaterial::CreateFragmentShaderBuilder();
    AddRimLightNodes(*FFSNode);
}

void TZorvaneRimLightingMaterial::BuildFragmentShaderSource()
{
    TZorvaneDefaultMaterial::BuildFragmentShaderSource();
    // The two variables take the next free indices: from 12, Rim gets 12, RimColor 13, and 14 is
    // left for whatever follows. Their names lack the underscore the GLSL uniforms carry.
    FFSShaderSource.Variables.emplace_back("Rim", fmx::TContextShaderVariableKind::Float, FFSVarIndex, 1);
    FFSShaderSource.Variables.emplace_back("RimColor", fmx::TContextShaderVariableKind::Vector, FFSVarIndex + 1, 1);
    FFSVarIndex += 2;
}

void TZorvaneRimLightingMaterial::BindProgramVariables(TShaderProgram& AProgram)
{
    // These pointers refer to variables of the given program and are not owned, so they must be
    // looked up anew for another program.
    FRimVariable = AProgram.FindVariable("Rim");
    FRimColorVariable = AProgram.FindVariable("RimColor");
}

void TZorvaneRimLightingMaterial::DoApply(fmx::TContext3D& AContext)
{
    TZorvaneDefaultMaterial::DoApply(AContext);
    auto* engine = dynamic_cast<TZorvaneContext*>(&AContext);
    // The variables belong to this material's own program, so nothing is sent when none is bound,
    // when a pass material is in place or when the context is of another kind.
    if (!engine || !BoundProgram() || engine->PassMaterialInPlace())
        return;
    if (FRimVariable) {
        // Values are passed as vectors, so the single float travels in x.
        const std::array<fmx::TVector3D, 1> rim = {fmx::TVector3D(FRim, 0, 0, 0)};
        engine->SetShaderVariable(*FRimVariable, rim);
    }
    if (FRimColorVariable) {
        const std::array<fmx::TVector3D, 1> color = {
            fmx::TVector3D(FRimColorF.R, FRimColorF.G, FRimColorF.B, FRimColorF.A)};
        engine->SetShaderVariable(*FRimColorVariable, color);
    }
}

FMX_IMPLEMENT_CLASS(TZorvaneRimLightingMaterialSource, "Zorvane.Material.RimLighting")
{
    using S = TZorvaneRimLightingMaterialSource;
    PublishShadingSwitches(b, true);
    b.Property("Rim", &S::Rim, &S::SetRim).NoDefault();
    // Published as an 8-bit colour although the material keeps floats; a finer value set through
    // SetRimColorF is rounded when read here.
    b.Property("RimColor", &S::RimColor, &S::SetRimColor).Type(fmx::AlphaColorTypeInfo()).NoDefault();
}

void TZorvaneRimLightingMaterialSource::AfterConstruction()
{
    TZorvaneDefaultMaterialSource::AfterConstruction();
    // Comes after the inherited step, so the change is announced on a source that is fully
    // constructed.
    DefaultMaterial().Changed();
}

std::unique_ptr<fmx::TMaterial> TZorvaneRimLightingMaterialSource::CreateMaterial()
{
    return fmx::TMaterial::Create<TZorvaneRimLightingMaterial>(this);
}

} // namespace zorvane
