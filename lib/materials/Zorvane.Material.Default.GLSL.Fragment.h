#pragma once
// The generated fragment program of the default-family materials: base colour (material,
// texture, vertex colour, atlas), normal (interpolated, bump-mapped, parallax), the lights
// with Lambert, Phong, Blinn-Phong or physically based shading, shadows, environment,
// reflection and refraction, emissive colour, tone mapping, brightness, colour clipping,
// alpha cut-off and fog, written to the G-buffer outputs with weighted blended transparency
// for translucent fragments.
//
//   #version 430
//   struct Light, Texture, Material, PassData, TLocals        Globals.Types
//   samplers, "ShaderData" (binding 0)                       Globals.Uniforms (Textures first)
//   struct TVaryingStruct ... in TVaryingStruct vars         Globals.Varying
//   the function library, SurfaceShader()                    Globals.Functions
//   o_Albedo 0, o_Alpha 1, o_Position 2, o_Normals 3,        outputs (5 to 7 under DEFERRED:
//   o_Emissive 4                                             o_Components, o_Ambient, o_Specular)
//   main: clip discard, locals, colours, position, normal, view direction, texture
//         coordinates, parallax, bump, PBR preparation, the light loop, then the surface
//         group: base colour ... SurfaceShader(LOCALS) ... fog, outputs
//
// The surface group (SurfaceShader) runs its children in order after the light loop; a node
// inserted right behind TZorvaneGLSLFragColorOutputNode sees the final o_Albedo before colour
// clipping, fog and transparency.

#include "Zorvane.Material.Default.GLSL.h"

namespace zorvane {

class TZorvaneGLSLFragmentShader : public TZorvaneGLSLNodeBuilder {
public:
    using TZorvaneGLSLNodeBuilder::TZorvaneGLSLNodeBuilder;

    // The user function SurfaceShader, whose text materials may replace.
    TZorvaneSurfaceShaderFuncNode* SurfaceShaderFunc() const noexcept { return FSurfaceShaderFunc; }

protected:
    void DoCreateDefines() override;
    void DoCreateNodes() override;
    void CheckPrintable() const override;

private:
    TZorvaneSurfaceShaderFuncNode* FSurfaceShaderFunc = nullptr;
};

// The step nodes print their GLSL under the defines the fragment builder holds. A node that
// samples with the first texture coordinates reads LOCALS.TexCoord0 (tiled) under USE_TEXTURE
// and the interpolated vars.v_TexCoord0 otherwise, so no variant names a missing member.
class TZorvaneGLSLFragmentStepNode : public TZorvaneNodeEntity {
public:
    using TZorvaneNodeEntity::TZorvaneNodeEntity;

protected:
    std::string_view TexCoord0() const;
    // A per-draw value: the block's expression, or its flat varying in a variant.
    std::string_view PerDraw(TZorvaneGLSLFlat AValue) const { return GLSLPerDraw(Builder(), AValue); }
};

#define ZORVANE_GLSL_FRAGMENT_NODE(Name, Base)                                                                         \
    class Name : public Base {                                                                                         \
    public:                                                                                                            \
        using Base::Base;                                                                                              \
        void Print(std::string& AOut) const override;                                                                  \
    }

// main, in print order.
ZORVANE_GLSL_FRAGMENT_NODE(TZorvaneGLSLClippingPlaneNode, TZorvaneGLSLFragmentStepNode);
ZORVANE_GLSL_FRAGMENT_NODE(TZorvaneGLSLSpecularColorNode, TZorvaneGLSLFragmentStepNode);
ZORVANE_GLSL_FRAGMENT_NODE(TZorvaneGLSLEmissiveColorNode, TZorvaneGLSLFragmentStepNode);
ZORVANE_GLSL_FRAGMENT_NODE(TZorvaneGLSLGetTransfVertPosNode, TZorvaneGLSLFragmentStepNode);
ZORVANE_GLSL_FRAGMENT_NODE(TZorvaneGLSLGetNormalNode, TZorvaneGLSLFragmentStepNode);
ZORVANE_GLSL_FRAGMENT_NODE(TZorvaneGLSLGetFragViewDirNode, TZorvaneGLSLFragmentStepNode);
ZORVANE_GLSL_FRAGMENT_NODE(TZorvaneGLSLTextureCoordsNode, TZorvaneGLSLFragmentStepNode);
ZORVANE_GLSL_FRAGMENT_NODE(TZorvaneGLSLPOMApplyNode, TZorvaneGLSLFragmentStepNode);
ZORVANE_GLSL_FRAGMENT_NODE(TZorvaneGLSLGetBumpNormalNode, TZorvaneGLSLFragmentStepNode);
ZORVANE_GLSL_FRAGMENT_NODE(TZorvaneGLSLPBRPrepareNode, TZorvaneGLSLFragmentStepNode);
// The body of the light loop.
ZORVANE_GLSL_FRAGMENT_NODE(TZorvaneGLSLGetLightShadingNode, TZorvaneGLSLFragmentStepNode);
ZORVANE_GLSL_FRAGMENT_NODE(TZorvaneGLSLLightingSumNode, TZorvaneGLSLFragmentStepNode);
ZORVANE_GLSL_FRAGMENT_NODE(TZorvaneGLSLAddShadowNode, TZorvaneGLSLFragmentStepNode);
// The surface group.
ZORVANE_GLSL_FRAGMENT_NODE(TZorvaneGLSLGetBaseColorNode, TZorvaneGLSLFragmentStepNode);
ZORVANE_GLSL_FRAGMENT_NODE(TZorvaneGLSLAlphaCutoffNode, TZorvaneGLSLFragmentStepNode);
ZORVANE_GLSL_FRAGMENT_NODE(TZorvaneGLSLSpecularMapNode, TZorvaneGLSLFragmentStepNode);
ZORVANE_GLSL_FRAGMENT_NODE(TZorvaneGLSLAddEnvironmentNode, TZorvaneGLSLFragmentStepNode);
ZORVANE_GLSL_FRAGMENT_NODE(TZorvaneGLSLAddReflectionNode, TZorvaneGLSLFragmentStepNode);
ZORVANE_GLSL_FRAGMENT_NODE(TZorvaneGLSLAddRefractionNode, TZorvaneGLSLFragmentStepNode);
ZORVANE_GLSL_FRAGMENT_NODE(TZorvaneGLSLMergedColorOutputNode, TZorvaneGLSLFragmentStepNode);
ZORVANE_GLSL_FRAGMENT_NODE(TZorvaneGLSLTonemappingNode, TZorvaneGLSLFragmentStepNode);
ZORVANE_GLSL_FRAGMENT_NODE(TZorvaneGLSLBrightnessColorNode, TZorvaneGLSLFragmentStepNode);
ZORVANE_GLSL_FRAGMENT_NODE(TZorvaneGLSLFragColorOutputNode, TZorvaneGLSLFragmentStepNode);
ZORVANE_GLSL_FRAGMENT_NODE(TZorvaneGLSLColorClipNode, TZorvaneGLSLFragmentStepNode);
ZORVANE_GLSL_FRAGMENT_NODE(TZorvaneGLSLFogApplyNode, TZorvaneGLSLFragmentStepNode);
ZORVANE_GLSL_FRAGMENT_NODE(TZorvaneGLSLWeightedBlendedOITNode, TZorvaneGLSLFragmentStepNode);

#undef ZORVANE_GLSL_FRAGMENT_NODE

} // namespace zorvane
