#pragma once
// The generated vertex program of the default-family materials. Its tree is the same for
// every material; the defines decide which nodes print and which variant each prints:
//
//   #version 430
//   struct Light, Texture, Material, PassData, TLocals        Globals.Types
//   in a_Position ... a_ModelMatrix                          Globals.Attributes
//   samplers, "ShaderData" (binding 0)                       Globals.Uniforms (Textures first)
//   struct TVaryingStruct ... out TVaryingStruct vars        Globals.Varying
//   transform and texture functions, VertexShader()          Globals.Functions
//   main: position, displacement, clip plane, transforms and normal frame, point size,
//         VertexShader(LOCALS), varyings and gl_Position     EntryPoint (SurfaceShader last)
//
// Positions come from the per-instance a_ModelMatrix with _ViewMatrix and _ProjectionMatrix.
// Only the form with the varying record (VARYING_STRUCTS) and in/out qualifiers (INOUTVARS) is
// printed; a builder without them refuses to print.

#include "Zorvane.Material.Default.GLSL.h"

namespace zorvane {

class TZorvaneGLSLVertexShader : public TZorvaneGLSLNodeBuilder {
public:
    using TZorvaneGLSLNodeBuilder::TZorvaneGLSLNodeBuilder;

    // The user function VertexShader, whose text materials may replace.
    TZorvaneVertexShaderFuncNode* VertexShaderFunc() const noexcept { return FVertexShaderFunc; }

protected:
    void DoCreateDefines() override;
    void DoCreateNodes() override;
    void CheckPrintable() const override;

private:
    TZorvaneVertexShaderFuncNode* FVertexShaderFunc = nullptr;
};

// Raises when a builder's defines ask for a form the generated programs do not have: without
// VARYING_STRUCTS or INOUTVARS, or with DEPRECATED (whose built-ins GLSL 4.30 does not know).
void CheckGLSL430Defines(const TZorvaneNodeBuilder& ABuilder);

// An empty line under VERTEXSHADER and another under SHADOW (both programs).
class TZorvaneGLSLMatricesOutNode : public TZorvaneNodeEntity {
public:
    using TZorvaneNodeEntity::TZorvaneNodeEntity;
    void Print(std::string& AOut) const override;
};

#define ZORVANE_GLSL_STEP_NODE(Name)                                                                                   \
    class Name : public TZorvaneNodeEntity {                                                                           \
    public:                                                                                                            \
        using TZorvaneNodeEntity::TZorvaneNodeEntity;                                                                  \
        void Print(std::string& AOut) const override;                                                                  \
    }

// The steps of main in print order.
ZORVANE_GLSL_STEP_NODE(TZorvaneGLSLGetVertexPositionNode);
ZORVANE_GLSL_STEP_NODE(TZorvaneGLSLDisplacementMappingGetNode);
ZORVANE_GLSL_STEP_NODE(TZorvaneGLSLDisplacementMappingApplyNode);
ZORVANE_GLSL_STEP_NODE(TZorvaneGLSLClippingPlaneGetNode);
ZORVANE_GLSL_STEP_NODE(TZorvaneGLSLVertexShaderOutputNode);
ZORVANE_GLSL_STEP_NODE(TZorvaneGLSLAdjustPointSizeNode);
ZORVANE_GLSL_STEP_NODE(TZorvaneGLSLVertexPositionOutputNode);

#undef ZORVANE_GLSL_STEP_NODE

} // namespace zorvane
