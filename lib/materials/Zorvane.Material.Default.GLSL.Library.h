#pragma once
// The GLSL function library of the generated programs: one node per group of functions, each
// printing fixed texts under its defines (and choosing variants by defines). Every text ends
// with CRLF, so a preprocessor line printed after it starts a line of its own.
//
//   node                                   prints when                         functions
//   TZorvaneGLSLTransformFuncsNode         always                              TransformModel, ...ViewProjection, ...Normal
//   TZorvaneGLSLPackingFuncsNode           LIGHTING and PACKED_NORMAL          Common_UnpackNormal(LA), Common_PackNormal
//   TZorvaneGLSLGet*LightDirection*        LIGHTING                            GetDirLightDir, GetPointLightDir,
//                                                                              GetSpotLightDir, GetLightDir
//   TZorvaneGLSLGetSpotFalloffFuncNode     LIGHTING                            computeSpotFalloff
//   TZorvaneGLSLGetLightAttenuationFuncNode LIGHTING                           getAttenuation
//   TZorvaneGLSLGetShadingFuncsNode        LIGHTING                            lightComputeDiffuse, then the Phong (PHONG)
//                                                                              or Blinn-Phong (BLINNPHONG) specular
//   TZorvaneGLSLGetTextureFuncsNode        always                              gamma; tex2D, tex2DProj, tex3D, texCube
//                                                                              with USE_TEXTURE, ENVIRONMENT or
//                                                                              DISPLACEMENT; Texture_Get* (PACKED_NORMAL)
//   TZorvaneGLSLGetTextureAtlasFuncNode    USE_TEXTURE_ATLAS                   GetTextureAtlasColor
//   TZorvaneGLSLBasicShadowFuncsNode       SHADOW with SHADOWMAPPING, or       ShadowCalculation (depth or variance)
//                                          SHADOW with VARIANCESHADOWMAPPING
//   TZorvaneGLSLBumpFuncsNode              BUMP                                CalcBumpedNormal, BumpSum,
//                                                                              ConvertDirectXNormalToOpenGL (not POM)
//   TZorvaneGLSLPOMFuncsNode               POM                                 ParallaxOcclusionMapping
//   TZorvaneGLSLPBRFuncsNode               PBR                                 the PBR constants and BRDF terms
//   TZorvaneGLSLToneMappingFuncsNode       the first TONEMAP_ define set       toneMap and its helpers
//   TZorvaneGLSLFogFuncNode                always                              GLI_FOG_* defines, computeFog
//
// The light functions take the light record (the programs always use the varying record).

#include "Zorvane.Material.Default.Nodes.h"

#include <array>
#include <string>
#include <string_view>

namespace zorvane {

// The ten tone-mapping defines; the first one set decides the toneMap function.
inline constexpr std::array<std::string_view, 10> GLSLToneMapDefines = {"TONEMAP_EXPOSURE",
                                                                        "TONEMAP_ACES_NARKOWICZ",
                                                                        "TONEMAP_ACES_HILL",
                                                                        "TONEMAP_ACES_HILL_EXPOSURE_BOOST",
                                                                        "TONEMAP_REINHARD",
                                                                        "TONEMAP_LUMABASED_REINHARD",
                                                                        "TONEMAP_WP_LUMABASED_REINHARD",
                                                                        "TONEMAP_ROMBINDAHOUSE",
                                                                        "TONEMAP_FILMIC",
                                                                        "TONEMAP_UNCHARTED2"};
// Whether a builder has any of them.
bool HasToneMapDefine(const TZorvaneNodeBuilder& ABuilder);

// Texts other programs reuse as they are: the fog defines with computeFog, the gamma
// functions, and the sampling wrappers.
const std::string& GLSLFogFunctionText();
const std::string& GLSLGammaFunctionsText();
const std::string& GLSLSamplingFunctionsText();

// Appends text written with "\n" line ends as CRLF text.
void AppendCrlf(std::string& AOut, std::string_view AText);

class TZorvaneGLSLLibraryNode : public TZorvaneDeclarationNode {
public:
    using TZorvaneDeclarationNode::TZorvaneDeclarationNode;
};

#define ZORVANE_GLSL_LIBRARY_NODE(Name)                                                                                \
    class Name : public TZorvaneGLSLLibraryNode {                                                                      \
    public:                                                                                                            \
        using TZorvaneGLSLLibraryNode::TZorvaneGLSLLibraryNode;                                                        \
        void Print(std::string& AOut) const override;                                                                  \
    }

ZORVANE_GLSL_LIBRARY_NODE(TZorvaneGLSLTransformFuncsNode);
ZORVANE_GLSL_LIBRARY_NODE(TZorvaneGLSLPackingFuncsNode);
ZORVANE_GLSL_LIBRARY_NODE(TZorvaneGLSLGetDirLightDirectionFuncNode);
ZORVANE_GLSL_LIBRARY_NODE(TZorvaneGLSLGetPointLightDirectionFuncNode);
ZORVANE_GLSL_LIBRARY_NODE(TZorvaneGLSLGetSpotLightDirectionFuncNode);
ZORVANE_GLSL_LIBRARY_NODE(TZorvaneGLSLGetLightDirectionFuncNode);
ZORVANE_GLSL_LIBRARY_NODE(TZorvaneGLSLGetSpotFalloffFuncNode);
ZORVANE_GLSL_LIBRARY_NODE(TZorvaneGLSLGetLightAttenuationFuncNode);
ZORVANE_GLSL_LIBRARY_NODE(TZorvaneGLSLGetShadingFuncsNode);
ZORVANE_GLSL_LIBRARY_NODE(TZorvaneGLSLGetTextureFuncsNode);
ZORVANE_GLSL_LIBRARY_NODE(TZorvaneGLSLGetTextureAtlasFuncNode);
ZORVANE_GLSL_LIBRARY_NODE(TZorvaneGLSLBasicShadowFuncsNode);
ZORVANE_GLSL_LIBRARY_NODE(TZorvaneGLSLBumpFuncsNode);
ZORVANE_GLSL_LIBRARY_NODE(TZorvaneGLSLPOMFuncsNode);
ZORVANE_GLSL_LIBRARY_NODE(TZorvaneGLSLPBRFuncsNode);
ZORVANE_GLSL_LIBRARY_NODE(TZorvaneGLSLToneMappingFuncsNode);
ZORVANE_GLSL_LIBRARY_NODE(TZorvaneGLSLFogFuncNode);

#undef ZORVANE_GLSL_LIBRARY_NODE

} // namespace zorvane
