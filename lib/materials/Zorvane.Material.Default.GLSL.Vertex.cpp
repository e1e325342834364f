/*
 * Builds the node tree of the vertex program and holds the nodes that print the steps of its main.
 * The stage adds its defines, takes the common tree from CreateProgramNodes and appends its
 * attributes, functions and main steps. At print time each step tests the builder's defines and
 * appends GLSL text or nothing. The printed steps share the record LOCALS: the position is set,
 * displaced and transformed there, and most varyings are copied from it at the end. The order of
 * the Append calls is therefore the order of the GLSL statements.
 */
#include "Zorvane.Material.Default.GLSL.Vertex.h"

#include "Fmx.Exceptions.h"
#include "Fmx.Format.h"
#include "Zorvane.Material.Default.GLSL.Library.h"

namespace zorvane {

namespace {

// "  <left>n = <right>n;" for each further coordinate set n that is switched on.
void AppendTexCoordSets(std::string& AOut, const TZorvaneNodeBuilder& ABuilder, std::string_view ALeft,
                        std::string_view ARight)
{
    // Set 0 is not in the list because the callers write it unconditionally. With USE_TEXCOORD2
    // alone, "LOCALS.TexCoord" and "a_TexCoord" give "  LOCALS.TexCoord2 = a_TexCoord2;".
    for (const char* set : {"1", "2", "3"})
        if (ABuilder.Defined(std::string("USE_TEXCOORD") + set)) {
            AOut += "  ";
            (AOut += ALeft) += set;
            AOut += " = ";
            (AOut += ARight) += set;
            AOut += ";\r\n";
        }
}

} // namespace

void CheckGLSL430Defines(const TZorvaneNodeBuilder& ABuilder)
{
    for (std::string_view define : {"VARYING_STRUCTS", "INOUTVARS"})
        if (!ABuilder.Defined(define))
            throw fmx::Exception(fmx::Format("the generated programs need the define %s", define));
    if (ABuilder.Defined("DEPRECATED"))
        throw fmx::Exception("the define DEPRECATED is not supported: the generated programs are GLSL 4.30 without "
                             "deprecated built-ins");
}

void TZorvaneGLSLVertexShader::DoCreateDefines()
{
    TZorvaneGLSLNodeBuilder::DoCreateDefines();
    // The members of the vertex TLocals record are guarded by this define, and the variant flats
    // take their "flat out" qualifier from it.
    AddDefine("VERTEXSHADER");
    AddDefine("VARYING_STRUCTS");
    AddDefine("INOUTVARS");
}

void TZorvaneGLSLVertexShader::DoCreateNodes()
{
    auto locals = std::make_unique<TZorvaneGLSLVertexShaderLocalsStructNode>(this);
    // Taken before the move: the record then belongs to the types group, and the locals node needs
    // a plain pointer to it.
    TZorvaneGLSLLocalsStructNode* record = locals.get();
    TZorvaneGLSLMainNode* main = CreateProgramNodes(std::move(locals), TZorvaneGLSLInOutMode::VaryingOut);
    Globals()->Attributes()->Append(std::make_unique<TZorvaneGLSLAttributesNode>(this));
    TZorvaneCompositeNode& functions = *Globals()->Functions();
    functions.Append(std::make_unique<TZorvaneGLSLTransformFuncsNode>(this));
    functions.Append(std::make_unique<TZorvaneGLSLGetTextureFuncsNode>(this));
    FVertexShaderFunc = functions.Append(std::make_unique<TZorvaneVertexShaderFuncNode>(this));

    main->Append(std::make_unique<TZorvaneGLSLVertexShaderLocalsNode>(this))->SetStruct(record);
    main->Append(std::make_unique<TZorvaneGLSLMatricesOutNode>(this));
    // Displacement has to come before the transforms that read LOCALS.Position, and the point size
    // after them, since it divides by LOCALS.WorldViewProjVertPos.w.
    main->Append(std::make_unique<TZorvaneGLSLGetVertexPositionNode>(this));
    main->Append(std::make_unique<TZorvaneGLSLDisplacementMappingGetNode>(this));
    main->Append(std::make_unique<TZorvaneGLSLDisplacementMappingApplyNode>(this));
    main->Append(std::make_unique<TZorvaneGLSLClippingPlaneGetNode>(this));
    main->Append(std::make_unique<TZorvaneGLSLVertexShaderOutputNode>(this));
    main->Append(std::make_unique<TZorvaneGLSLAdjustPointSizeNode>(this));
    auto* surface = main->Append(std::make_unique<TZorvaneSurfaceShaderNode>(this));
    surface->Append(std::make_unique<TZorvaneGLSLVertexShaderExec>(this));
    surface->Append(std::make_unique<TZorvaneGLSLVertexPositionOutputNode>(this));
    main->Append(std::make_unique<TZorvaneGLSLVariantFlatsOutNode>(this));
    SetCurrentSurfaceShader(surface);
}

void TZorvaneGLSLVertexShader::CheckPrintable() const
{
    CheckGLSL430Defines(*this);
}

void TZorvaneGLSLMatricesOutNode::Print(std::string& AOut) const
{
    if (Has("VERTEXSHADER"))
        AOut += "\r\n";
    if (Has("SHADOW"))
        AOut += "\r\n";
}

void TZorvaneGLSLGetVertexPositionNode::Print(std::string& AOut) const
{
    AOut += "  LOCALS.Position = vec4(a_Position, 1.0);\r\n";
}

void TZorvaneGLSLDisplacementMappingGetNode::Print(std::string& AOut) const
{
    if (!Has("DISPLACEMENT"))
        return;
    // The fourth component stays 0, so adding the result leaves the position's w at 1. Normal (0,
    // 0, 1), texel (0.5, 0.5, 0.5) and _Displacement (1, 1, 1, 2) give (0, 0, 1, 0).
    AppendCrlf(AOut, "  LOCALS.Displace = vec4(texture(_DisplacementMapTexture, a_TexCoord0.xy).rgb, 0.0);\n"
                     "  LOCALS.Displace = _Material[0]._Displacement.w * (vec4(a_Normal, 0.0) * LOCALS.Displace * "
                     "vec4(_Material[0]._Displacement.xyz, 0.0));\n");
}

void TZorvaneGLSLDisplacementMappingApplyNode::Print(std::string& AOut) const
{
    if (Has("DISPLACEMENT"))
        AOut += "  LOCALS.Position += LOCALS.Displace;\r\n\r\n";
}

void TZorvaneGLSLClippingPlaneGetNode::Print(std::string& AOut) const
{
    if (Has("CLIPPINGPLANE"))
        AOut += "  LOCALS.ClippingPlane = _ClippingPlane;\r\n";
}

void TZorvaneGLSLVertexShaderOutputNode::Print(std::string& AOut) const
{
    AppendCrlf(AOut,
               "  LOCALS.TransfVertexPos = a_ModelMatrix * LOCALS.Position;\n"
               "  LOCALS.TransfVertexPos.xyz /= LOCALS.TransfVertexPos.w;\n"
               "  LOCALS.WorldViewProjVertPos = _ProjectionMatrix * _ViewMatrix * a_ModelMatrix * LOCALS.Position;\n"
               "  LOCALS.TexCoord0 = a_TexCoord0;\n"
               "  LOCALS.Color0 = a_Color;\n");
    AppendTexCoordSets(AOut, *Builder(), "LOCALS.TexCoord", "a_TexCoord");
    // The second form uses the inverse transpose, which keeps normals perpendicular to the surface
    // under uneven scaling. With a scale of (2, 1, 1) the normal (1, 1, 0) becomes (0.5, 1, 0)
    // before normalizing, where the plain matrix gives (2, 1, 0).
    if (Has("POM") || Has("NORMALMAP"))
        AppendCrlf(AOut, "  LOCALS.Normal = normalize(a_ModelMatrix * vec4(a_Normal, 0.0)).xyz;\n"
                         "  LOCALS.Tangent = normalize(a_ModelMatrix * vec4(a_Tangent, 0.0)).xyz;\n");
    else
        AppendCrlf(AOut, "  mat4 l_TIMMat = transpose(inverse(a_ModelMatrix));\n"
                         "  mat3 l_NormalMatrix = mat3(l_TIMMat);\n"
                         "  LOCALS.Normal = normalize(l_NormalMatrix * a_Normal);\n"
                         "  LOCALS.Tangent = normalize(l_NormalMatrix * a_Tangent);\n");
    AppendCrlf(AOut, "  LOCALS.Binormal = normalize(a_ModelMatrix * vec4(cross(a_Normal, a_Tangent), 0.0)).xyz;\n\n");
    if (Has("REFLECTION"))
        AOut += "  vars.v_ReflProjTextureCoords = (_PassData[0]._ReflectTextureMatrix * a_ModelMatrix) * "
                "LOCALS.Position;\r\n";
}

void TZorvaneGLSLAdjustPointSizeNode::Print(std::string& AOut) const
{
    if (!Has("USE_POINTSPRITE"))
        return;
    // The lower clamp keeps the divisor above zero for points at or behind the eye. With
    // a_Color2.x = 4, a 1600 by 800 view and w = 10 the size is 4 * 2 * 2 / 10 * 2 = 3.2.
    AppendCrlf(AOut,
               "  const float SIZE_MULTIPLIER = 2.0;\n"
               "  float l_SpriteDist = clamp(LOCALS.WorldViewProjVertPos.w, 0.00001, 1000.0);\n"
               "  float l_SpriteSize = (length(a_Color2) < 0.00001) ? 1.0 : a_Color2.x;\n"
               "  gl_PointSize = ((l_SpriteSize * SIZE_MULTIPLIER * (_ViewSize.x / _ViewSize.y)) / l_SpriteDist) * "
               "(_ViewSize.x / _ViewSize.y);\n"
               "  vars.v_ParticleSettings = a_Color2;\n"
               "  vars.v_ParticleTimeInfo = a_Color3;\n");
}

void TZorvaneGLSLVertexPositionOutputNode::Print(std::string& AOut) const
{
    // The transform step divided only xyz by w and left w as it was, so the plane is tested
    // against xyz with a fresh 1.0.
    if (Has("CLIPPINGPLANE"))
        AOut += "  vars.v_ClipDistance = dot(vec4(LOCALS.TransfVertexPos.xyz, 1.0), LOCALS.ClippingPlane);\r\n";
    AppendCrlf(AOut, "  vars.v_TBN = mat3(LOCALS.Tangent, LOCALS.Binormal, LOCALS.Normal);\n"
                     "  vars.v_TBN_UT = mat3(a_Tangent, cross(a_Normal, a_Tangent), a_Normal);\n\n"
                     "  vars.v_TexCoord0 = LOCALS.TexCoord0;\n");
    AppendTexCoordSets(AOut, *Builder(), "vars.v_TexCoord", "LOCALS.TexCoord");
    AppendCrlf(AOut, "  vars.v_Color0 = LOCALS.Color0;\n"
                     "  vars.v_VertPos = LOCALS.Position;\n"
                     "  vars.v_TransfVertPos = LOCALS.TransfVertexPos.xyz;\n"
                     "  vars.v_WorldViewProjVertPos = LOCALS.WorldViewProjVertPos;\n"
                     "  gl_Position = LOCALS.WorldViewProjVertPos;\n"
                     "  vars.v_ModelMatrix = a_ModelMatrix;\n");
    // Must agree with the guards of v_Displace in the varying record; otherwise the program would
    // assign to a member that is not declared.
    if (Has("DISPLACEMENT") && Has("DISPLACE_VAR"))
        AOut += "  vars.v_Displace = LOCALS.Displace;\r\n";
}

} // namespace zorvane
