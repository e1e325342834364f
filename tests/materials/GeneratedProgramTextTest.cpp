// The texts of the generated vertex and fragment programs: which key lines each define set
// prints, in which order, and which it leaves out. No GPU needed.

#include "Zorvane.Material.Default.GLSL.Fragment.h"
#include "Zorvane.Material.Default.GLSL.Library.h"
#include "Zorvane.Material.Default.GLSL.Vertex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zorvane;

namespace {

// One row of the table below: the defines to set, then what each text must hold and lack. Rows are
// filled by position, so a field added in the middle shifts the meaning of every row. An empty
// list expects nothing of that stage.
struct TTextCase {
    // Ends up in the name of the test, so it must be unique in the table and made of letters,
    // digits or underscores, without spaces.
    const char* Name;
    std::vector<std::string> Both;     // defines of both builders
    std::vector<std::string> Fragment; // defines of the fragment builder only
    // Other text may lie between two pieces, but not inside one. A piece that holds its own line
    // ends therefore pins neighbouring lines, as in DepthShadows, where "TLocals LOCALS;" must be
    // followed by exactly two blank lines and then LOCALS.Position.
    std::vector<std::string> VertexInOrder;
    // Use these for what a define replaces as well as for what it should not bring in:
    // NormalMapFrame forbids l_TIMMat, because with NORMALMAP the normal goes through
    // a_ModelMatrix directly.
    std::vector<std::string> VertexAbsent;
    // Leading spaces set only a least indent. The search is not tied to the start of a line, so a
    // piece that begins with two spaces also matches a line indented by four.
    std::vector<std::string> FragmentInOrder;
    // These are plain substrings, so a short piece forbids a lot: "TexCoord1" rules out
    // v_TexCoord1 and LOCALS.TexCoord1 alike, in declarations as well as in statements.
    std::vector<std::string> FragmentAbsent;
};

// Each piece appears, after the previous one.
void ExpectInOrder(const std::string& AText, const std::vector<std::string>& APieces, const char* AStage)
{
    // Where the search for the next piece begins. As it only moves forward, pieces cannot overlap,
    // and a piece listed twice has to occur twice.
    std::size_t at = 0;
    for (const std::string& piece : APieces) {
        // Taking the earliest match leaves the most text for the pieces that follow, so if some
        // placement in the right order exists, this finds it.
        const std::size_t found = AText.find(piece, at);
        if (found == std::string::npos) {
            // The second search covers the whole text and tells two failures apart: with the note
            // the piece exists but starts too early, so the order is wrong; without it the piece
            // is nowhere in the text.
            ADD_FAILURE() << AStage << ": missing or out of order: " << piece
                          << (AText.find(piece) != std::string::npos ? " (found earlier)" : "");
            // After a miss there is no sound place to look for the next piece, and going on would
            // only report follow-up errors. The failure is not fatal, so the caller's remaining
            // checks still run.
            return;
        }
        // Steps over the whole match: a piece of 10 characters found at 40 makes the next search
        // start at 50.
        at = found + piece.size();
    }
}

// Reports each unwanted piece rather than stopping at the first, since one find says nothing about
// the others. An empty piece would fail every time, because find matches it at 0.
void ExpectAbsent(const std::string& AText, const std::vector<std::string>& APieces, const char* AStage)
{
    for (const std::string& piece : APieces)
        EXPECT_EQ(AText.find(piece), std::string::npos) << AStage << ": unexpected " << piece;
}

// The fixture holds no state. The body makes its own builders, so no define carries over from one
// row to the next.
class GeneratedProgramTextTest : public ::testing::TestWithParam<TTextCase> {};

TEST_P(GeneratedProgramTextTest, PrintsTheKeyLines)
{
    const TTextCase& c = GetParam();
    // No define is added here beyond those of the row, not even CLIPPINGPLANE, so
    // NoMaterialDefines shows the text a builder gives when it is asked for nothing.
    auto vertex = TZorvaneNodeBuilder::Create<TZorvaneGLSLVertexShader>(nullptr);
    auto fragment = TZorvaneNodeBuilder::Create<TZorvaneGLSLFragmentShader>(nullptr);
    // Features that pass data between the stages belong in this list. DISPLACE_VAR is an example:
    // it has to add v_Displace to the output struct of the vertex text and to the input struct of
    // the fragment text.
    for (const std::string& define : c.Both) {
        vertex->AddDefine(define);
        fragment->AddDefine(define);
    }
    // The rows use this list for choices the fragment stage makes by itself, such as USE_TEXTURE0,
    // POM_DISCARD or a tone map.
    for (const std::string& define : c.Fragment)
        fragment->AddDefine(define);
    // The texts are read only once all defines are in. None of the four checks ends the test, so a
    // single run reports the trouble in both stages.
    ExpectInOrder(vertex->Text(), c.VertexInOrder, "vertex");
    ExpectAbsent(vertex->Text(), c.VertexAbsent, "vertex");
    ExpectInOrder(fragment->Text(), c.FragmentInOrder, "fragment");
    // The whole text is searched, library functions included, so a function that is printed but
    // not called counts as present. PhongWinsOverBlinn relies on this; the opening parenthesis in
    // "lightComputeSpecular(" keeps that piece from matching lightComputeSpecularPhong.
    ExpectAbsent(fragment->Text(), c.FragmentAbsent, "fragment");
}

// Several rows are best read against each other. The two displacement rows differ by DISPLACE_VAR
// alone, and the two shadow rows show that only the depth version passes LightDir to
// ShadowCalculation. PhongWinsOverBlinn and FirstToneMapWins set two rival defines and expect the
// text of one. MapsWithoutTexturing expects vars.v_TexCoord0 where textured rows read
// LOCALS.TexCoord0, which is not declared without USE_TEXTURE. The function at the end of the list
// takes the test name from the row, giving for instance
// Defines/GeneratedProgramTextTest.PrintsTheKeyLines/Lambert.
INSTANTIATE_TEST_SUITE_P(
    Defines, GeneratedProgramTextTest,
    ::testing::Values(
        TTextCase{
            "NoMaterialDefines",
            {},
            {},
            {"#version 430\r\n\r\n\r\nstruct Light{\r\n  int _LightType;\r\n",
             "struct Texture{",
             "struct Material{",
             "  Texture _Texture[16];\r\n",
             "struct PassData{",
             "  mat4 _ShadowMapMatrix[8];\r\n",
             "struct TLocals{\r\n  vec4 Position;\r\n",
             "in vec3 a_Position;\r\n",
             "in mat4 a_ModelMatrix;\r\n\r\n",
             "layout (binding=0, std140) uniform ShaderData{\r\n",
             "  Material _Material[1];\r\n  Light _Lights[32];\r\n",
             "  PassData _PassData[1];\r\n};\r\n\r\n",
             "struct TVaryingStruct{",
             "};\r\nout TVaryingStruct vars;\r\n",
             "vec4 TransformModel(",
             "const float GAMMA = 2.2;",
             "void VertexShader(inout TLocals DATA){\r\n\r\n}\r\n",
             "void main(){\r\n  TLocals LOCALS;\r\n\r\n  LOCALS.Position = vec4(a_Position, 1.0);\r\n",
             "  LOCALS.WorldViewProjVertPos = _ProjectionMatrix * _ViewMatrix * a_ModelMatrix * LOCALS.Position;\r\n",
             "  mat4 l_TIMMat = transpose(inverse(a_ModelMatrix));\r\n",
             "  VertexShader(LOCALS);\r\n",
             "  vars.v_TBN = mat3(LOCALS.Tangent, LOCALS.Binormal, LOCALS.Normal);\r\n",
             "  vars.v_TexCoord0 = LOCALS.TexCoord0;\r\n",
             "  gl_Position = LOCALS.WorldViewProjVertPos;\r\n",
             "  vars.v_ModelMatrix = a_ModelMatrix;\r\n}\r\n"},
            {"LOCALS.Displace", "LOCALS.ClippingPlane", "v_ClipDistance", "v_ReflProjTextureCoords", "gl_PointSize",
             "vec4 tex2D("},
            {"struct TLocals{",
             "  vec3 Emissive;\r\n",
             "in TVaryingStruct vars;\r\n",
             "#define GLI_FOG_ENABLED        1\r\n",
             "float computeFog(",
             "void SurfaceShader(inout TLocals DATA){\r\n\r\n}\r\n",
             "layout (location = 0) out vec4 o_Albedo;\r\n\r\nlayout (location = 1) out float o_Alpha;\r\n\r\n",
             "layout (location = 4) out vec3 o_Emissive;\r\n\r\nvoid main(){\r\n  TLocals LOCALS;\r\n",
             "  LOCALS.Emissive = vec3(0.00, 0.00, 0.00);\r\n",
             "  LOCALS.BaseColor = vec4(1.00, 1.00, 1.00, 1.00);\r\n  LOCALS.SumColor = vec3(1.00, 1.00, 1.00);\r\n"
             "  LOCALS.Alpha = 1.0;\r\n  LOCALS.BumpSum = vec2(1.00, 1.00);\r\n",
             "  LOCALS.Emissive = _Material[0]._Emissive.rgb * _Material[0]._Emissive.a;\r\n",
             "  LOCALS.Normal = vars.v_TBN[2];\r\n",
             "  LOCALS.BaseColor = _Material[0]._Diffuse;\r\n",
             "  SurfaceShader(LOCALS);\r\n",
             "  LOCALS.SumColor = (_Material[0]._Emissive.rgb",
             "  LOCALS.SumColor *= _Brightness;\r\n",
             "  o_Albedo = vec4(LOCALS.SumColor, LOCALS.Alpha);\r\n",
             "  o_Albedo = mix(o_Albedo, _FogColor, 1.0 - computeFog(",
             "  const int c_IsTranslucent = 0x02;\r\n",
             "    o_Alpha = 1.0;\r\n  }\r\n}\r\n"},
            {"for(int i", "GetLightDir", "c_ClipPlaneFlag", "o_Components", "toneMap", "LOCALS.Attenuation",
             "vec4 tex2D(", "LOCALS.TexCoord0"}},
        TTextCase{"BlinnTextured",
                  {"LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "BLINNPHONG", "CLIPPINGPLANE"},
                  {"USE_TEXTURE0"},
                  {"  vec4 ClippingPlane;\r\n", "  float v_ClipDistance;\r\n", "vec4 tex2D(in sampler2D p_Texture",
                   "  LOCALS.ClippingPlane = _ClippingPlane;\r\n",
                   "  vars.v_ClipDistance = dot(vec4(LOCALS.TransfVertexPos.xyz, 1.0), LOCALS.ClippingPlane);\r\n"},
                  {},
                  {"  vec2 TexCoord0;\r\n",
                   "float GetDirLightDir(in Light p_Light",
                   "float GetLightDir(",
                   "float computeSpotFalloff(",
                   "float getAttenuation(",
                   "float lightComputeDiffuse(",
                   "float lightComputeSpecular(",
                   "const float GAMMA = 2.2;",
                   "vec4 texCube(",
                   "  const int c_ClipPlaneFlag = 0x01;\r\n",
                   "  LOCALS.Attenuation = 1.0;\r\n  LOCALS.SceneAttenuation = 0.0;\r\n"
                   "  LOCALS.Ambient = vec3(0.00, 0.00, 0.00);\r\n",
                   "  LOCALS.SpecularColor = _Material[0]._Specular.rgb;\r\n",
                   "  vec2 l_Tiling0 = _Material[0]._Texture[0]._Tiling;\r\n",
                   "  for(int i = 0; i < _LightsCount; i++){\r\n",
                   "lightComputeSpecular(LOCALS.Normal, LOCALS.FragViewDir",
                   "    LOCALS.Diffuse += _Lights[i]._Diffuse.rgb * _Lights[i]._Intensity * LOCALS.Shading.x;\r\n",
                   "    LOCALS.Specular += _Lights[i]._Specular.rgb * LOCALS.Shading.y;\r\n  }\r\n",
                   "  LOCALS.BaseColor = texture(_Texture0, LOCALS.TexCoord0);\r\n",
                   "  SurfaceShader(LOCALS);\r\n",
                   "  LOCALS.Specular *= LOCALS.SpecularColor;\r\n"},
                  {"lightComputeSpecularPhong", "ShadowCalculation", "toneMap", "ParallaxOcclusionMapping", "PBR_PI"}},
        TTextCase{"PhongWinsOverBlinn",
                  {"LIGHTING", "PHONG", "BLINNPHONG"},
                  {},
                  {},
                  {},
                  {"float lightComputeSpecularPhong(", "LOCALS.Shading.y = lightComputeSpecularPhong("},
                  {"float lightComputeSpecular(", "vec4 tex2D("}},
        TTextCase{"Lambert",
                  {"LIGHTING"},
                  {},
                  {},
                  {},
                  {"float lightComputeDiffuse(", "  LOCALS.SpecularColor = vec3(0.0);\r\n",
                   "    LOCALS.Shading.y = 0.0;\r\n    LOCALS.Shading = LOCALS.Shading * LOCALS.Attenuation * "
                   "l_Falloff;\r\n"},
                  {"lightComputeSpecular", "_Shininess > 0.001", "LOCALS.Specular += "}},
        TTextCase{"DisplacementWithoutItsVarying",
                  {"DISPLACEMENT"},
                  {},
                  {"  vec4 Displace;\r\n", "vec4 tex2D(",
                   "  LOCALS.Displace = vec4(texture(_DisplacementMapTexture, a_TexCoord0.xy).rgb, 0.0);\r\n",
                   "  LOCALS.Position += LOCALS.Displace;\r\n\r\n"},
                  {"v_Displace"},
                  {},
                  {}},
        TTextCase{"DisplacementWithItsVarying",
                  {"DISPLACEMENT", "DISPLACE_VAR"},
                  {},
                  {"  vec4 v_Displace;\r\n", "  vars.v_Displace = LOCALS.Displace;\r\n}"},
                  {},
                  {"  vec4 v_Displace;\r\n"},
                  {}},
        TTextCase{"NormalMapFrame",
                  {"NORMALMAP"},
                  {},
                  {"  LOCALS.Normal = normalize(a_ModelMatrix * vec4(a_Normal, 0.0)).xyz;\r\n"
                   "  LOCALS.Tangent = normalize(a_ModelMatrix * vec4(a_Tangent, 0.0)).xyz;\r\n"
                   "  LOCALS.Binormal = normalize(a_ModelMatrix * vec4(cross(a_Normal, a_Tangent), 0.0)).xyz;\r\n\r\n"},
                  {"l_TIMMat"},
                  {},
                  {}},
        TTextCase{"ParallaxFrame",
                  {"POM", "NORMALMAP", "USE_TEXTURE"},
                  {"POM_DISCARD"},
                  {"  LOCALS.Normal = normalize(a_ModelMatrix * vec4(a_Normal, 0.0)).xyz;\r\n"},
                  {"l_TIMMat"},
                  {"vec2 ParallaxOcclusionMapping(",
                   "  vec2 l_POM_UV = vec2(LOCALS.TexCoord0.x, 1.0 - LOCALS.TexCoord0.y);\r\n",
                   "_PassData[0]._ParallaxLevels, _POMTexture, l_POM_UV, l_POMViewDir.xyz, 0.0);\r\n",
                   "    discard;\r\n"},
                  {}},
        TTextCase{"SecondTexCoordSetAlone",
                  {"USE_TEXCOORD2", "USE_TEXTURE"},
                  {},
                  {"  vec2 TexCoord2;\r\n", "  vec2 v_TexCoord2;\r\n", "  LOCALS.TexCoord2 = a_TexCoord2;\r\n",
                   "  vars.v_TexCoord2 = LOCALS.TexCoord2;\r\n"},
                  {"LOCALS.TexCoord1", "LOCALS.TexCoord3", "v_TexCoord1", "v_TexCoord3"},
                  {"  vec2 TexCoord2;\r\n", "  LOCALS.TexCoord2 = vars.v_TexCoord2;\r\n  vec2 l_Tiling2"},
                  {"TexCoord1", "TexCoord3"}},
        TTextCase{"Reflection",
                  {"REFLECTION", "USE_TEXTURE"},
                  {},
                  {"  vec4 v_ReflProjTextureCoords;\r\n",
                   "  vars.v_ReflProjTextureCoords = (_PassData[0]._ReflectTextureMatrix * a_ModelMatrix) * "
                   "LOCALS.Position;\r\n"},
                  {},
                  {"    vec4 l_ReflTex = textureProj(_ReflectionTexture, vars.v_ReflProjTextureCoords);\r\n"},
                  {}},
        TTextCase{"EnvironmentWithoutTexturing",
                  {"ENVIRONMENT"},
                  {},
                  {"vec4 texCube("},
                  {},
                  {"vec4 texCube(", "  vec3 l_EnvNormal = vars.v_TBN[2];\r\n",
                   "    l_EnvTex = texture(_EnvironmentTexture, l_RefrViewDir);\r\n",
                   "    l_EnvTex = texture(_EnvironmentTexture, l_ReflViewDir);\r\n"},
                  {"LOCALS.TexCoord0"}},
        TTextCase{"FirstToneMapWins",
                  {"LIGHTING"},
                  {"TONEMAP_FILMIC", "TONEMAP_REINHARD"},
                  {},
                  {},
                  {"vec3 toneMap(vec3 color, in float exposure){\r\n  float l_Exposure = exposure * 1.5;\r\n",
                   "  LOCALS.SumColor = toneMap(LOCALS.SumColor, _Material[0]._ToneMapExp);\r\n"
                   "  LOCALS.SumColor *= _Brightness;\r\n"},
                  {"6.2 * color"}},
        TTextCase{"DepthShadows",
                  {"LIGHTING", "SHADOW", "SHADOWMAPPING"},
                  {},
                  {"  TLocals LOCALS;\r\n\r\n\r\n  LOCALS.Position"},
                  {},
                  {"  const float c_MinVal = 0.5;\r\n", "  LOCALS.ShadowSum = 0.0;\r\n",
                   "    LOCALS.ShadowSum += ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0], "
                   "vars.v_ModelMatrix, LOCALS.LightDir);\r\n  }\r\n",
                   "  LOCALS.SumColor *= LOCALS.ShadowSum;\r\n"},
                  {"0.00002"}},
        TTextCase{"VarianceShadows",
                  {"LIGHTING", "SHADOW", "VARIANCESHADOWMAPPING"},
                  {},
                  {},
                  {},
                  {"0.00002",
                   "    LOCALS.ShadowSum += ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0], "
                   "vars.v_ModelMatrix);\r\n"},
                  {"c_MinVal"}},
        // Without texturing the specular map and the normal map read the interpolated coordinates.
        TTextCase{"MapsWithoutTexturing",
                  {"LIGHTING", "SPECULARMAP", "NORMALMAP", "BUMP"},
                  {},
                  {},
                  {},
                  {"vec3 CalcBumpedNormal(", "vec3 ConvertDirectXNormalToOpenGL(",
                   "  LOCALS.Normal = CalcBumpedNormal(vars.v_TBN, _PassData[0]._NormalIntensity, _NormalMapTexture, "
                   "vars.v_TexCoord0);\r\n",
                   "  LOCALS.BaseColor = _Material[0]._Diffuse;\r\n",
                   "  LOCALS.SpecularColor += texture(_SpecularMapTexture, vars.v_TexCoord0).rgb;\r\n"},
                  {"LOCALS.TexCoord0", "  LOCALS.Normal = vars.v_TBN[2];\r\n"}},
        TTextCase{
            "PhysicallyBased",
            {"LIGHTING", "PBR", "USE_TEXTURE"},
            {"PBR_TEX", "PBR_TEX_ALBEDO", "USE_TEXTURE0"},
            {},
            {},
            {"const float PBR_PI = 3.141592653589793;\r\n", "vec3 BRDF_specularSheen(",
             "  vec4 l_AlbedoTexColor = texture(_Texture0, LOCALS.TexCoord0);\r\n",
             "  float l_GrayScaleFlt = (0.299 * l_Albedo.r + 0.587 * l_Albedo.g + 0.114 * l_Albedo.b) * 2.25;\r\n",
             "  l_CDiff = mix(l_Albedo, vec3(0.0), l_Metallic);\r\n", "BRDF_specularGGX(F0, F90, l_AlphaRoughness",
             "  LOCALS.SumColor = linearTosRGB(LOCALS.SumColor);\r\n"},
            {"LOCALS.Shading.x = lightComputeDiffuse", "LOCALS.Ambient += _Lights[i]._Ambient.rgb"}}),
    [](const auto& info) { return std::string(info.param.Name); });

// Takes one builder through a series of define changes and compares only the toneMap function
// after each. The suite needs a name of its own, because googletest does not allow TEST to share a
// suite name with a fixture class.
TEST(GeneratedProgramTextTest2, ToneMapsFollowPhysicallyBasedShading)
{
    auto fragment = TZorvaneNodeBuilder::Create<TZorvaneGLSLFragmentShader>(nullptr);
    // Cuts toneMap out of the program, so that a linearTosRGB elsewhere, such as the one PBR
    // applies to SumColor in main, cannot be taken for part of it. Gives an empty string when no
    // tone map is printed.
    auto toneMapOf = [&] {
        const std::string& text = fragment->Text();
        const std::size_t start = text.find("vec3 toneMap(");
        // The cut ends before the first closing brace that is followed by a line end. It covers
        // the whole function only as long as no inner block of toneMap closes that way.
        return start == std::string::npos ? std::string() : text.substr(start, text.find("}\r\n", start) - start);
    };
    fragment->AddDefine("TONEMAP_EXPOSURE");
    // Without PBR the tone map must hand the colour on without the sRGB step.
    EXPECT_EQ(toneMapOf().find("linearTosRGB"), std::string::npos);
    fragment->AddDefine("PBR");
    // The same tone map define now has to give a different body, so PBR changes a function that
    // was printed before it was added.
    EXPECT_NE(toneMapOf().find("  color = linearTosRGB(color);\r\n"), std::string::npos);
    // Filmic is the same function with or without PBR.
    fragment->RemoveDefine("TONEMAP_EXPOSURE");
    // Exposure was taken out first, so only one tone map is set and the choice between rivals
    // plays no part here.
    fragment->AddDefine("TONEMAP_FILMIC");
    // Kept as a copy, because the builder's text changes once PBR is removed.
    const std::string pbr = toneMapOf();
    fragment->RemoveDefine("PBR");
    EXPECT_EQ(toneMapOf(), pbr);
    // Two empty strings would compare equal too, so this makes sure that a tone map was really
    // there to compare.
    EXPECT_FALSE(pbr.empty());
}

// Sets a wide range of features together, so that pieces from many parts of the generator meet in
// one text, and then checks the line ends character by character.
TEST(GeneratedProgramTextTest2, EveryLineEndsWithCrLf)
{
    auto vertex = TZorvaneNodeBuilder::Create<TZorvaneGLSLVertexShader>(nullptr);
    auto fragment = TZorvaneNodeBuilder::Create<TZorvaneGLSLFragmentShader>(nullptr);
    // The casts give both pointers one type; a braced list of two different builder types could
    // not be looped over.
    for (TZorvaneNodeBuilder* builder :
         {static_cast<TZorvaneNodeBuilder*>(vertex.get()), static_cast<TZorvaneNodeBuilder*>(fragment.get())})
        for (const char* define : {"LIGHTING",
                                   "USE_SPECULAR",
                                   "PHONG",
                                   "USE_TEXTURE",
                                   "USE_TEXTURE0",
                                   "PACKED_NORMAL",
                                   "USE_TEXTURE_ATLAS",
                                   "SHADOW",
                                   "SHADOWMAPPING",
                                   "BUMP",
                                   "NORMALMAP",
                                   "POM",
                                   "PBR",
                                   "TONEMAP_UNCHARTED2",
                                   "DISPLACEMENT",
                                   "DISPLACE_VAR",
                                   "USE_POINTSPRITE",
                                   "REFLECTION",
                                   "REFRACTION",
                                   "ENVIRONMENT",
                                   "CLIPPINGPLANE",
                                   "USE_ALPHACUTOFF",
                                   "USE_COLORCLIP"})
            builder->AddDefine(define);
    // Text returns a reference, so its address can be taken. The pointers stay good because no
    // define changes after this point.
    for (const std::string* text : {&vertex->Text(), &fragment->Text()}) {
        // Each line feed needs a carriage return before it, and each carriage return a line feed
        // after it, which leaves only whole pairs. For example, "a\r\nb" passes, while "a\n" and
        // "a\r\r\n" both fail at index 1.
        for (std::size_t i = 0; i < text->size(); ++i) {
            if ((*text)[i] == '\n') {
                // The position is tested before the neighbour is read, so a line feed at index 0
                // fails without looking in front of the string. The assertion ends the test at the
                // first bad character, which avoids a message for every line.
                ASSERT_TRUE(i > 0 && (*text)[i - 1] == '\r') << "bare line feed at " << i;
            } else if ((*text)[i] == '\r') {
                ASSERT_TRUE(i + 1 < text->size() && (*text)[i + 1] == '\n') << "bare carriage return at " << i;
            }
        }
        // The last three characters are the brace that closes main and its line end, so nothing
        // may be printed after main.
        EXPECT_EQ(text->substr(text->size() - 3), "}\r\n");
    }
    // The fog's preprocessor lines start lines of their own after whatever precedes them.
    EXPECT_NE(fragment->Text().find("}\r\n#define GLI_FOG_ENABLED        1\r\n#define GLI_FOG_MODE_LINEAR    2\r\n"
                                    "#define GLI_FOG_MODE_EXP       4\r\n#define GLI_FOG_MODE_EXP2      8\r\n"),
              std::string::npos);
    // These shared texts are joined with others, so each has to finish its own last line.
    // Otherwise the next piece would continue that line, and a #define there would not compile,
    // since GLSL wants such a directive on a line of its own.
    for (const std::string* text : {&GLSLFogFunctionText(), &GLSLGammaFunctionsText(), &GLSLSamplingFunctionsText()})
        EXPECT_EQ(text->substr(text->size() - 2), "\r\n");
}

// A program printed for one draw state keeps the steps that state runs, without the tests
// the state decides, and leaves out the rest.
TEST(GeneratedProgramTextTest2, DrawStateVariantsLeaveOutWhatTheStateNeverRuns)
{
    // One draw state with the fragment text expected for it; the vertex text is not looked at
    // here.
    struct TVariantCase {
        // Appears only in the trace of a failure, so unlike the Name of TTextCase it may be a
        // phrase with spaces and commas.
        const char* Name;
        // The value counts here, not just the presence. VariantLights set to 0 removes the
        // lighting code per light, whereas leaving VariantLights out keeps the loop over
        // _LightsCount.
        std::vector<std::pair<std::string_view, std::int32_t>> Values;
        std::vector<std::string> InOrder;
        // Mostly tests that the state has already decided and branches it can never take. With
        // VariantTranslucent at 1, both the test of c_IsTranslucent and the opaque branch's
        // "o_Alpha = 1.0" have to be gone.
        std::vector<std::string> Absent;
    };
    // A value that a row leaves out stays a test in the shader. The spot light row does not set
    // VariantShiny and so keeps the _Shininess test; the first row sets it to 1, which drops the
    // test but keeps the specular call, and the second sets 0, which drops the call. Two lights
    // become two blocks, with i fixed at 0 and at 1, so a block for 2 must not appear. When the
    // kind is not given, each block still tests LightType. VariantClipping at 1 keeps the clip
    // test whole, flag included.
    const TVariantCase cases[] = {
        {"two directional lights, opaque, no clip, no fog",
         {{VariantLights, 2},
          {VariantLightKind, 0},
          {VariantShiny, 1},
          {VariantClipping, 0},
          {VariantTranslucent, 0},
          {VariantFog, 0}},
         {"  {\r\n    const int i = 0;\r\n    LOCALS.LightType = _Lights[i]._LightType;\r\n    LOCALS.LightVec = "
          "vec3(0.0);\r\n"
          "    LOCALS.LightDist = GetDirLightDir(_Lights[i], vars.v_TransfVertPos, LOCALS.LightDir);\r\n"
          "    float l_Falloff = 1.0;\r\n    LOCALS.Attenuation = 1.0;\r\n",
          "    LOCALS.Shading.y = lightComputeSpecular(", "  }\r\n  {\r\n    const int i = 1;\r\n",
          "  const int c_IsTranslucent = 0x02;\r\n    o_Position = vec4(LOCALS.TransfVertPos.xyz, "
          "vars.v_WorldViewProjVertPos.z);\r\n"},
         {"for(int i", "GetLightDir(_Lights", "_Shininess > 0.001", "c_ClipPlaneFlag", "computeFog(_FogMode",
          "(_Options &", "l_WBOITColor", "const int i = 2;"}},
        {"a point light, matte, clipped, fogged, translucent",
         {{VariantLights, 1},
          {VariantLightKind, 1},
          {VariantShiny, 0},
          {VariantClipping, 1},
          {VariantTranslucent, 1},
          {VariantFog, 1}},
         {"  if (((_Options & c_ClipPlaneFlag) != 0) && (vars.v_ClipDistance < 0.0))\r\n",
          "    LOCALS.LightDist = GetPointLightDir(_Lights[i], vars.v_TransfVertPos, LOCALS.LightDir, "
          "LOCALS.LightVec);\r\n"
          "    float l_Falloff = 1.0;\r\n    LOCALS.Attenuation = 1.0 / (_Lights[i]._ConstantAttenuation + ",
          "  o_Albedo = mix(o_Albedo, _FogColor, 1.0 - computeFog(", "    if (LOCALS.Alpha >= 0.003){\r\n",
          "    vec4 l_WBOITColor = o_Albedo;\r\n"},
         {"LOCALS.Shading.y = lightComputeSpecular", "(_Options & c_IsTranslucent)", "    o_Alpha = 1.0;\r\n"}},
        {"a spot light keeps its falloff and cone",
         {{VariantLights, 1}, {VariantLightKind, 2}},
         {"GetSpotLightDir(_Lights[i]",
          "    float l_Falloff = computeSpotFalloff(LOCALS.LightDir, LOCALS.LightVec);\r\n",
          "    LOCALS.Attenuation = getAttenuation(_Lights[i], LOCALS.LightDist, LOCALS.LightVec);\r\n",
          "    if (_Material[0]._Shininess > 0.001)\r\n"},
         {"for(int i"}},
        {"lights of another kind: a spot's direction, no falloff, the distance term only",
         {{VariantLights, 1}, {VariantLightKind, 3}},
         {"GetSpotLightDir(_Lights[i]", "    float l_Falloff = 1.0;\r\n    LOCALS.Attenuation = 1.0 / ("},
         {"getAttenuation(_Lights", "computeSpotFalloff(LOCALS"}},
        {"lights of mixed kinds: the full body once per light",
         {{VariantLights, 2}},
         {"    const int i = 0;\r\n", "GetLightDir(_Lights[i]", "    if (LOCALS.LightType == 2)\r\n",
          "    const int i = 1;\r\n"},
         {"for(int i"}},
        {"no lights: no loop",
         {{VariantLights, 0}},
         {"  SurfaceShader(LOCALS);\r\n"},
         {"for(int i", "const int i", "_Lights[i]"}},
    };
    for (const TVariantCase& c : cases) {
        // The helpers name only the stage in their messages, so the trace is what tells which row
        // failed.
        SCOPED_TRACE(c.Name);
        auto fragment = TZorvaneNodeBuilder::Create<TZorvaneGLSLFragmentShader>(nullptr);
        // The same base for all rows. LIGHTING brings the light code, BLINNPHONG the specular call
        // and CLIPPINGPLANE the clip test; without them the absent pieces would be missing for
        // another reason than the draw state.
        for (const char* define : {"LIGHTING", "USE_SPECULAR", "BLINNPHONG", "CLIPPINGPLANE"})
            fragment->AddDefine(define);
        // Has to be a copy: Text returns a reference to the builder's own string, and the defines
        // added next change what it holds.
        const std::string full = fragment->Text();
        // The values go in as 32-bit integers, unlike the defines above, which are added by name
        // alone.
        for (const auto& [name, value] : c.Values)
            fragment->AddDefine(std::string(name), fmx::TValue::From<std::int32_t>(value));
        ExpectInOrder(fragment->Text(), c.InOrder, "variant");
        ExpectAbsent(fragment->Text(), c.Absent, "variant");
        // All the values of the row have to go before the last check, since a single one left
        // behind would still shape the text.
        for (const auto& [name, value] : c.Values)
            fragment->RemoveDefine(name);
        // Comparing the full strings shows that the values leave no trace, so a builder can take
        // on a draw state and return to its general text.
        EXPECT_EQ(fragment->Text(), full) << "the full text comes back without the variant's defines";
    }
}

} // namespace
