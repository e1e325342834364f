/*
 * Gives the default material a fixed look: lit, specular, coloured by its vertices and never
 * textured. The start switches set this up, and VertexColorOnly then forces the matching defines
 * onto a shader node before each inherited build and again in FixDefines.
 */
#include "Zorvane.Material.VertexColor.h"

namespace zorvane {

void TZorvaneVertexColorMaterial::DoInitialize()
{
    // The inherited set-up goes first, so that the five switches below have the last word.
    TZorvaneDefaultMaterial::DoInitialize();
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(false);
    SetUseTexture0(false);
    SetUseVertexColor(true);
}

namespace {

void VertexColorOnly(TZorvaneNodeBuilder& ABuilder)
{
    ABuilder.AddDefine("USE_VERTEXCOLOR");
    ABuilder.AddDefine("LIGHTING");
    ABuilder.RemoveDefine("USE_TEXTURE");
    ABuilder.RemoveDefine("USE_TEXTURE0");
}

} // namespace

void TZorvaneVertexColorMaterial::FixDefines()
{
    // Both nodes or neither are changed here, whereas the two builds below use their node without
    // a test.
    if (FVSNode && FFSNode) {
        VertexColorOnly(*FVSNode);
        VertexColorOnly(*FFSNode);
    }
}

void TZorvaneVertexColorMaterial::BuildVertexShaderSource()
{
    VertexColorOnly(*FVSNode);
    TZorvaneDefaultMaterial::BuildVertexShaderSource();
}

void TZorvaneVertexColorMaterial::BuildFragmentShaderSource()
{
    VertexColorOnly(*FFSNode);
    TZorvaneDefaultMaterial::BuildFragmentShaderSource();
}

FMX_IMPLEMENT_CLASS(TZorvaneVertexColorMaterialSource, "Zorvane.Material.VertexColor")
{
    PublishShadingSwitches(b, false);
}

std::unique_ptr<fmx::TMaterial> TZorvaneVertexColorMaterialSource::CreateMaterial()
{
    return fmx::TMaterial::Create<TZorvaneVertexColorMaterial>(this);
}

} // namespace zorvane
