/*
 * Assembles GLSL source from fixed fragments, appending the ones a program's defines call for to
 * the caller's string. The fragments sit behind small functions that convert their text to CRLF on
 * first use and afterwards return a reference to the same string. The Print methods add no text of
 * their own beyond these fragments, except for tone mapping, which builds toneMap from a table row
 * picked by the index of the first define set. GLSL wants a function or constant declared before
 * its use, so the order in which nodes are printed matters: the light direction functions go
 * before GetLightDir, and the gamma text before toneMap.
 */
#include "Zorvane.Material.Default.GLSL.Library.h"

#include "Zorvane.Context.Shader.Library.h"

#include <algorithm>

namespace zorvane {

namespace {

// The texts are written with "\n" and printed with CRLF; each is converted once.
struct TCrlfText {
    // AText is read only while the constructor runs, so it may view a temporary string, as it does
    // in FogText. Text is empty at this point, so AppendCrlf fills it from the start.
    explicit TCrlfText(std::string_view AText) { AppendCrlf(Text, AText); }
    std::string Text;
};

// A function-local static is built on the first call, under the language's own lock, and the
// returned reference stays valid until static destruction. The raw string is a single token, so
// commas inside the GLSL do not split the macro's arguments. The GLSL itself must not contain a
// closing parenthesis followed directly by a double quote, as that ends the literal. Keep the line
// break before the closing delimiter: the next text is appended right behind it.
#define ZORVANE_GLSL_TEXT(Name, Source)                                                                                \
    const std::string& Name()                                                                                          \
    {                                                                                                                  \
        static const TCrlfText text(Source);                                                                           \
        return text.Text;                                                                                              \
    }

// The matrix products apply from right to left: model, then view, then projection. The normal is
// normalized after the multiplication because the matrix may change its length.
ZORVANE_GLSL_TEXT(TransformText, R"(vec4 TransformModel(in mat4 p_ModelMatrix, vec4 position){
  return p_ModelMatrix * position;
}
vec4 TransformModelViewProjection(in mat4 p_ProjMatrix, in mat4 p_ViewMatrix, in mat4 p_ModelMatrix, vec4 position){
  return p_ProjMatrix * p_ViewMatrix * p_ModelMatrix * position;
}
vec3 TransformModelNormal(in mat3 p_NormalMatrix, vec3 normal){
  return normalize(p_NormalMatrix * normal);
}
)")

ZORVANE_GLSL_TEXT(PackingText, R"(vec3 Common_UnpackNormal(in vec3 norm){
  return norm * 2.0 - 1.0;
}
vec3 Common_UnpackNormalLA(in vec4 norm){
  vec3 l_Normal = norm.agb;
  l_Normal.z = sqrt(max(1.0 - l_Normal.x * l_Normal.x - l_Normal.y * l_Normal.y, 0.0));
  return l_Normal * 2.0 - 1.0;
}
vec3 Common_PackNormal(in vec3 norm){
  return norm * 0.5 + 0.5;
}
)")

ZORVANE_GLSL_TEXT(DirLightText,
                  R"(float GetDirLightDir(in Light p_Light, in vec3 p_TransVertPos, inout vec4 p_LightDir){
  vec3 l_VP = p_Light._Position.xyz - p_TransVertPos;
  p_LightDir = -p_Light._Direction;
  return length(l_VP);
}
)")

ZORVANE_GLSL_TEXT(
    PointLightText,
    R"(float GetPointLightDir(in Light p_Light, in vec3 p_TransVertPos, inout vec4 p_LightDir, inout vec3 p_HalfVector){
  vec3 l_VP = p_Light._Position.xyz - p_TransVertPos;
  p_LightDir = vec4(normalize(l_VP), 0.0);
  p_HalfVector = normalize(l_VP - p_TransVertPos);
  return length(l_VP);
}
)")

ZORVANE_GLSL_TEXT(
    SpotLightText,
    R"(float GetSpotLightDir(in Light p_Light, in vec3 p_TransVertPos, inout vec4 p_LightDir, inout vec3 p_HalfVector){
  vec3 l_VP = p_Light._Position.xyz - p_TransVertPos;
  p_LightDir = -p_Light._Direction;
  p_HalfVector = normalize(l_VP);
  return length(l_VP);
}
)")

ZORVANE_GLSL_TEXT(
    LightDirText,
    R"(float GetLightDir(in Light p_Light, in vec3 p_TransVertPos, out vec4 p_LightDir, out vec3 p_HalfVector){
  if (p_Light._LightType == 0){
    p_HalfVector = vec3(0.0);
    return GetDirLightDir(p_Light, p_TransVertPos, p_LightDir);
  }
  if (p_Light._LightType == 1)
    return GetPointLightDir(p_Light, p_TransVertPos, p_LightDir, p_HalfVector);
  return GetSpotLightDir(p_Light, p_TransVertPos, p_LightDir, p_HalfVector);
}
)")

// The w of the direction packs the inner cone's cosine times 1000 in its integer part and the
// outer cone's in its fraction; a w of at most 0.001 means no cone.
ZORVANE_GLSL_TEXT(SpotFalloffText, R"(float computeSpotFalloff(in vec4 p_LightDirection, in vec3 p_HalfVector){
  if (p_LightDirection.w <= 0.001)
    return 1.0;
  float l_Inner = floor(p_LightDirection.w) * 0.001;
  float l_Outer = fract(p_LightDirection.w);
  float l_Cur = dot(-normalize(p_HalfVector), normalize(p_LightDirection.xyz));
  return clamp((l_Cur - l_Outer) / (l_Inner - l_Outer), 0.0, 1.0);
}
)")

ZORVANE_GLSL_TEXT(AttenuationText, R"(float getAttenuation(in Light p_Light, in float p_Distance, in vec3 p_HalfVector){
  float l_Attenuation = 1.0 / (p_Light._ConstantAttenuation + p_Light._LinearAttenuation * p_Distance + p_Light._QuadraticAttenuation * p_Distance * p_Distance);
  if (p_Light._LightType == 2){
    float l_SpotDot = dot(-p_HalfVector, normalize(p_Light._Direction.xyz));
    if (l_SpotDot < p_Light._SpotCosCutoff)
      l_Attenuation *= 0.0;
    else
      l_Attenuation *= pow(max(l_SpotDot, 0.0), p_Light._SpotExponent);
  }
  return l_Attenuation;
}
)")

ZORVANE_GLSL_TEXT(DiffuseText, R"(float lightComputeDiffuse(in vec3 p_Normal, in vec3 p_LightDir){
  return max(0.0, dot(p_Normal, p_LightDir));
}
)")

ZORVANE_GLSL_TEXT(
    PhongText,
    R"(float lightComputeSpecularPhong(in vec3 p_Normal, in vec3 p_ViewDir, in vec3 p_LightDir, in float p_Shiny){
  return pow(max(dot(-reflect(p_LightDir, p_Normal), p_ViewDir), 0.0), p_Shiny);
}
)")

ZORVANE_GLSL_TEXT(
    BlinnPhongText,
    R"(float lightComputeSpecular(in vec3 p_Normal, in vec3 p_ViewDir, in vec3 p_LightDir, in float p_Shiny){
  return pow(max(0.0, dot(normalize(p_ViewDir + p_LightDir), p_Normal)), p_Shiny);
}
)")

ZORVANE_GLSL_TEXT(GammaText, R"(const float GAMMA = 2.2;
const float INV_GAMMA = 1.0 / GAMMA;
vec3 linearTosRGB(vec3 color){
  return pow(color, vec3(INV_GAMMA));
}
vec3 sRGBToLinear(vec3 srgbIn){
  return pow(srgbIn, vec3(GAMMA));
}
vec4 sRGBToLinear(vec4 srgbIn){
  return vec4(sRGBToLinear(srgbIn.xyz), srgbIn.w);
}
float sFloatToLinear(float srgbIn){
  return pow(srgbIn, GAMMA);
}
)")

ZORVANE_GLSL_TEXT(SamplingText, R"(vec4 tex2D(in sampler2D p_Texture, in vec2 p_TexCoord){
  return texture(p_Texture, p_TexCoord);
}
vec4 tex2DProj(in sampler2D p_Texture, in vec4 p_TexCoord){
  return textureProj(p_Texture, p_TexCoord);
}
vec4 tex3D(in sampler3D p_Texture, in vec3 p_TexCoord){
  return texture(p_Texture, p_TexCoord);
}
vec4 texCube(in samplerCube p_Texture, in vec3 p_TexCoord){
  return texture(p_Texture, p_TexCoord);
}
)")

// Sampled directly, so that they need neither the wrappers nor the packing functions.
ZORVANE_GLSL_TEXT(PackedTextureText, R"(vec3 Texture_GetNormal(in sampler2D normalMap, in vec2 texCoord){
  return texture(normalMap, texCoord).rgb * 2.0 - 1.0;
}
vec4 Texture_GetColor(in sampler2D colorMap, in vec2 texCoord){
  return texture(colorMap, texCoord);
}
)")

ZORVANE_GLSL_TEXT(
    AtlasText,
    R"(bool GetTextureAtlasColor(in sampler2D p_Texture, in vec2 p_TexCoord0, in vec4 p_Settings, in vec2 p_PointCoord, in vec2 p_TexSize, out vec4 p_Color){
  vec2 l_Coord = p_PointCoord;
  if (abs(p_Settings.y) > 0.0001){
    float l_Rotation = radians(p_Settings.y);
    float l_Cos = cos(l_Rotation);
    float l_Sin = sin(l_Rotation);
    l_Coord = vec2(l_Cos * (p_PointCoord.x - 0.5) + l_Sin * (p_PointCoord.y - 0.5) + 0.5,
                   l_Cos * (p_PointCoord.y - 0.5) - l_Sin * (p_PointCoord.x - 0.5) + 0.5);
  }
  p_Color = texture(p_Texture, p_TexCoord0 + l_Coord * p_TexSize);
  p_Color.a = clamp(log(1.0 + p_Color.a), 0.0, 1.0) * p_Settings.z;
  if (p_Settings.w > 0.1)
    p_Color.a *= clamp(pow(max(1.0 - distance(p_PointCoord, vec2(0.5)), 0.0), p_Settings.w), 0.0, 1.0);
  return p_Color.a > 0.04;
}
)")

ZORVANE_GLSL_TEXT(
    DepthShadowText,
    R"(float ShadowCalculation(sampler2D p_ShadowMapTexture, mat4 p_ShadowMapMatrix, mat4 p_ModelMatrix, vec4 p_LightDir){
  const float c_MinVal = 0.5;
  vec4 l_Position = p_ShadowMapMatrix * (p_ModelMatrix * vars.v_VertPos);
  l_Position.xyz /= l_Position.w;
  if (l_Position.z > 1.0)
    return c_MinVal;
  float l_Closest = texture(p_ShadowMapTexture, l_Position.xy).r;
  float l_Bias = max(0.05 * (1.0 - dot(vars.v_TBN[2], p_LightDir.xyz)), 0.005);
  float l_Shadow = (l_Position.z - l_Bias > l_Closest) ? 0.0 : 1.0;
  return max(l_Shadow, c_MinVal);
}
)")

// Chebyshev's upper bound of the share of light that reaches the fragment.
ZORVANE_GLSL_TEXT(VarianceShadowText,
                  R"(float ShadowCalculation(sampler2D p_ShadowMapTexture, mat4 p_ShadowMapMatrix, mat4 p_ModelMatrix){
  vec4 l_Position = p_ShadowMapMatrix * vec4(vars.v_TransfVertPos, 1.0);
  l_Position.xyz /= l_Position.w;
  vec2 l_Moments = texture(p_ShadowMapTexture, l_Position.xy).rg;
  if (l_Position.z <= l_Moments.x)
    return 1.0;
  float l_Variance = max(l_Moments.y - l_Moments.x * l_Moments.x, 0.00002);
  float l_D = l_Position.z - l_Moments.x;
  return l_Variance / (l_Variance + l_D * l_D);
}
)")

ZORVANE_GLSL_TEXT(
    BumpHeadText,
    R"(vec3 CalcBumpedNormal(in mat3 p_TBN, in float p_NormalIntensity, sampler2D p_NormalMap, vec2 p_TexCoord){
  vec3 l_Normal = texture(p_NormalMap, p_TexCoord).rgb;
  if (length(l_Normal) < 0.001)
    return normalize(p_TBN[2]);
  l_Normal = normalize(l_Normal * 2.0 - 1.0);
)")

ZORVANE_GLSL_TEXT(BumpIntensityText, R"(  l_Normal.z *= p_NormalIntensity;
  l_Normal = normalize(l_Normal);
)")

ZORVANE_GLSL_TEXT(BumpTailText, R"(  return normalize(mat3(p_TBN[2], p_TBN[1], p_TBN[0]) * l_Normal);
}
vec4 BumpSum(sampler2D p_BaseTex, vec2 p_TexCoord, vec3 p_Normal){
  return texture(p_BaseTex, p_TexCoord.xy);
}
)")

ZORVANE_GLSL_TEXT(DirectXNormalText, R"(vec3 ConvertDirectXNormalToOpenGL(vec3 p_Normal){
  return vec3(p_Normal.x, p_Normal.y, sqrt(max(1.0 - dot(p_Normal.xy, p_Normal.xy), 0.0)));
}
)")

// Layers of the depth map are stepped through along the view direction, then the last two
// samples are interpolated. Sampled at level 0: the loop's control flow is not uniform.
ZORVANE_GLSL_TEXT(
    POMText,
    R"(vec2 ParallaxOcclusionMapping(in float p_NormalIntensity, in int p_ParallaxLevels, sampler2D p_DepthMap, vec2 p_Uv, vec3 p_FragViewDir, float p_Pivot){
  float l_Layers = mix(float(p_ParallaxLevels), 4.0, max(dot(vec3(0.0, 0.0, 1.0), p_FragViewDir), 0.0));
  float l_LayerDepth = 1.0 / l_Layers;
  vec2 l_Step = p_FragViewDir.xy / p_FragViewDir.z / l_Layers * p_NormalIntensity;
  vec2 l_CurrentUv = p_Uv + p_Pivot * l_Step;
  float l_SurfaceDepth = textureLod(p_DepthMap, l_CurrentUv, 0.0).r;
  float l_CurrentDepth = 0.0;
  int l_Count = int(l_Layers);
  for (int l_Index = 0; l_Index < l_Count; l_Index++){
    if (l_CurrentDepth > l_SurfaceDepth)
      break;
    l_CurrentUv -= l_Step;
    l_SurfaceDepth = textureLod(p_DepthMap, l_CurrentUv, 0.0).r;
    l_CurrentDepth += l_LayerDepth;
  }
  vec2 l_PreviousUv = l_CurrentUv + l_Step;
  float l_After = l_SurfaceDepth - l_CurrentDepth;
  float l_Before = textureLod(p_DepthMap, l_PreviousUv, 0.0).r - l_CurrentDepth + l_LayerDepth;
  float l_Weight = l_After / (l_After - l_Before);
  return mix(l_CurrentUv, l_PreviousUv, l_Weight);
}
)")

// Image-based lighting is computed without a lookup table: the single-scattering Fresnel term
// stands in for the table's scale and bias (1, 0).
ZORVANE_GLSL_TEXT(PBRText, R"(const float PBR_PI = 3.141592653589793;
const float PBR_Epsilon = 0.002;
const float PBR_EmissiveFac = 0.3;
const vec3 Fdielectric = vec3(0.04);
vec2 getIBLSamplePointGGXLUT(float p_NdotV, float p_Roughness){
  return clamp(vec2(p_NdotV, p_Roughness), vec2(0.0), vec2(1.0));
}
vec3 getIBLRadianceLambertian(vec3 p_Irradiance, float p_NdotV, float p_Roughness, vec3 p_DiffuseColor, vec3 p_F0, float p_SpecularWeight){
  vec3 l_Fr = max(vec3(1.0 - p_Roughness), p_F0) - p_F0;
  vec3 l_KS = p_F0 + l_Fr * pow(clamp(1.0 - p_NdotV, 0.0, 1.0), 5.0);
  vec3 l_FssEss = p_SpecularWeight * l_KS;
  float l_Ems = 1.0;
  vec3 l_FAvg = p_SpecularWeight * (p_F0 + (1.0 - p_F0) / 21.0);
  vec3 l_FmsEms = l_Ems * l_FssEss * l_FAvg / (1.0 - l_FAvg * l_Ems);
  vec3 l_KD = p_DiffuseColor * (1.0 - l_FssEss + l_FmsEms);
  return (l_FmsEms + l_KD) * p_Irradiance;
}
vec3 getIBLRadianceGGX(vec3 p_SpecularLight, float p_NdotV, float p_Roughness, vec3 p_F0, float p_SpecularWeight){
  vec3 l_Fr = max(vec3(1.0 - p_Roughness), p_F0) - p_F0;
  vec3 l_KS = p_F0 + l_Fr * pow(clamp(1.0 - p_NdotV, 0.0, 1.0), 5.0);
  return p_SpecularWeight * p_SpecularLight * l_KS;
}
float applyIorToRoughness(float p_Roughness, float p_Ior){
  return p_Roughness * clamp(p_Ior * 2.0 - 2.0, 0.0, 1.0);
}
vec3 F_Schlick(vec3 p_F0, vec3 p_F90, float p_VdotH){
  return p_F0 + (p_F90 - p_F0) * pow(clamp(1.0 - p_VdotH, 0.0, 1.0), 5.0);
}
float F_Schlick(float p_F0, float p_F90, float p_VdotH){
  return p_F0 + (p_F90 - p_F0) * pow(clamp(1.0 - p_VdotH, 0.0, 1.0), 5.0);
}
vec3 F_Schlick(vec3 p_F0, float p_F90, float p_VdotH){
  return F_Schlick(p_F0, vec3(p_F90), p_VdotH);
}
float F_Schlick(float p_F0, float p_VdotH){
  return F_Schlick(p_F0, 1.0, p_VdotH);
}
vec3 F_Schlick(vec3 p_F0, float p_VdotH){
  return F_Schlick(p_F0, vec3(1.0), p_VdotH);
}
vec3 Schlick_to_F0(vec3 p_F, vec3 p_F90, float p_VdotH){
  float l_X5 = clamp(pow(clamp(1.0 - p_VdotH, 0.0, 1.0), 5.0), 0.0, 0.9999);
  return (p_F - p_F90 * l_X5) / (1.0 - l_X5);
}
float Schlick_to_F0(float p_F, float p_F90, float p_VdotH){
  float l_X5 = clamp(pow(clamp(1.0 - p_VdotH, 0.0, 1.0), 5.0), 0.0, 0.9999);
  return (p_F - p_F90 * l_X5) / (1.0 - l_X5);
}
vec3 Schlick_to_F0(vec3 p_F, float p_VdotH){
  return Schlick_to_F0(p_F, vec3(1.0), p_VdotH);
}
float Schlick_to_F0(float p_F, float p_VdotH){
  return Schlick_to_F0(p_F, 1.0, p_VdotH);
}
float V_GGX(float p_NdotL, float p_NdotV, float p_AlphaRoughness){
  float l_A2 = p_AlphaRoughness * p_AlphaRoughness;
  float l_GGXV = p_NdotL * sqrt(p_NdotV * p_NdotV * (1.0 - l_A2) + l_A2);
  float l_GGXL = p_NdotV * sqrt(p_NdotL * p_NdotL * (1.0 - l_A2) + l_A2);
  float l_GGX = l_GGXV + l_GGXL;
  if (l_GGX > 0.0)
    return 0.5 / l_GGX;
  return 0.0;
}
float D_GGX(float p_NdotH, float p_AlphaRoughness){
  float l_A2 = p_AlphaRoughness * p_AlphaRoughness;
  float l_F = (p_NdotH * p_NdotH) * (l_A2 - 1.0) + 1.0;
  return l_A2 / (PBR_PI * l_F * l_F);
}
float lambdaSheenNumericHelper(float p_X, float p_AlphaG){
  float l_OneMinusAlphaSq = (1.0 - p_AlphaG) * (1.0 - p_AlphaG);
  float l_A = mix(21.5473, 25.3245, l_OneMinusAlphaSq);
  float l_B = mix(3.82987, 3.32435, l_OneMinusAlphaSq);
  float l_C = mix(0.19823, 0.16801, l_OneMinusAlphaSq);
  float l_D = mix(-1.97760, -1.27393, l_OneMinusAlphaSq);
  float l_E = mix(-4.32054, -4.85967, l_OneMinusAlphaSq);
  return l_A / (1.0 + l_B * pow(max(p_X, 0.0), l_C)) + l_D * p_X + l_E;
}
float lambdaSheen(float p_CosTheta, float p_AlphaG){
  if (abs(p_CosTheta) < 0.5)
    return exp(lambdaSheenNumericHelper(p_CosTheta, p_AlphaG));
  return exp(2.0 * lambdaSheenNumericHelper(0.5, p_AlphaG) - lambdaSheenNumericHelper(1.0 - p_CosTheta, p_AlphaG));
}
float V_Sheen(float p_NdotL, float p_NdotV, float p_SheenRoughness){
  float l_Roughness = max(p_SheenRoughness, 0.000001);
  float l_AlphaG = l_Roughness * l_Roughness;
  return clamp(1.0 / ((1.0 + lambdaSheen(p_NdotV, l_AlphaG) + lambdaSheen(p_NdotL, l_AlphaG)) * (4.0 * p_NdotV * p_NdotL)), 0.0, 1.0);
}
float D_Charlie(float p_SheenRoughness, float p_NdotH){
  float l_Roughness = max(p_SheenRoughness, 0.000001);
  float l_AlphaG = l_Roughness * l_Roughness;
  float l_InvR = 1.0 / l_AlphaG;
  float l_Sin2H = 1.0 - p_NdotH * p_NdotH;
  return (2.0 + l_InvR) * pow(max(l_Sin2H, 0.0), l_InvR * 0.5) / (2.0 * PBR_PI);
}
vec3 BRDF_lambertian(vec3 p_F0, vec3 p_F90, vec3 p_DiffuseColor, float p_SpecularWeight, float p_VdotH){
  return (1.0 - p_SpecularWeight * F_Schlick(p_F0, p_F90, p_VdotH)) * (p_DiffuseColor / PBR_PI);
}
vec3 BRDF_specularGGX(vec3 p_F0, vec3 p_F90, float p_AlphaRoughness, float p_SpecularWeight, float p_VdotH, float p_NdotL, float p_NdotV, float p_NdotH){
  vec3 l_F = F_Schlick(p_F0, p_F90, p_VdotH);
  float l_Vis = V_GGX(p_NdotL, p_NdotV, p_AlphaRoughness);
  float l_D = D_GGX(p_NdotH, p_AlphaRoughness);
  return p_SpecularWeight * l_F * l_Vis * l_D;
}
vec3 BRDF_specularSheen(vec3 p_SheenColor, float p_SheenRoughness, float p_NdotL, float p_NdotV, float p_NdotH){
  return p_SheenColor * D_Charlie(p_SheenRoughness, p_NdotH) * V_Sheen(p_NdotL, p_NdotV, p_SheenRoughness);
}
)")

ZORVANE_GLSL_TEXT(NarkowiczText, R"(vec3 toneMapACES_Narkowicz(vec3 color){
  const float A = 2.51;
  const float B = 0.03;
  const float C = 2.43;
  const float D = 0.59;
  const float E = 0.14;
  return clamp((color * (A * color + B)) / (color * (C * color + D) + E), 0.0, 1.0);
}
)")

ZORVANE_GLSL_TEXT(
    HillText,
    R"(const mat3 ACESInputMat = mat3(0.59719, 0.07600, 0.02840, 0.35458, 0.90834, 0.13383, 0.04823, 0.01566, 0.83777);
const mat3 ACESOutputMat = mat3(1.60475, -0.10208, -0.00327, -0.53108, 1.10813, -0.07276, -0.07367, -0.00605, 1.07602);
vec3 RRTAndODTFit(vec3 color){
  vec3 l_A = color * (color + 0.0245786) - 0.000090537;
  vec3 l_B = color * (0.983729 * color + 0.4329510) + 0.238081;
  return l_A / l_B;
}
vec3 toneMapACES_Hill(vec3 color){
  color = ACESInputMat * color;
  color = RRTAndODTFit(color);
  color = ACESOutputMat * color;
  return clamp(color, 0.0, 1.0);
}
)")

ZORVANE_GLSL_TEXT(Uncharted2Text, R"(vec3 toneMapUncharted2Curve(vec3 x){
  const float A = 0.15;
  const float B = 0.50;
  const float C = 0.10;
  const float D = 0.20;
  const float E = 0.02;
  const float F = 0.30;
  return ((x * (A * x + C * B) + D * E) / (x * (A * x + B) + D * F)) - E / F;
}
)")

const std::string& FogText()
{
    // The defines come first because a macro works only in the lines after its #define. Nothing is
    // put between the two parts, so the line break at the joint has to come from the texts
    // themselves.
    static const TCrlfText text(std::string(SGLSLFogDefines) + std::string(SGLSLFogFunction));
    return text.Text;
}

#undef ZORVANE_GLSL_TEXT

// One row of the tone-mapping table: the helpers printed before toneMap, the lines of toneMap
// before its return, and whether the result goes to sRGB under PBR.
struct TToneMap {
    // A function pointer instead of a string, so building the table converts no helper text; that
    // happens when a row is first printed. The two Hill rows point to the same function and share
    // one converted string.
    const std::string& (*Helpers)();
    // Written with "\n" and converted at each print, unlike the helpers. The lines work on the
    // parameters color and exposure and must leave the result in color, because Print adds the
    // return statement.
    std::string_view Body;
    // True for the rows whose body leaves the colour linear. The others already produce display
    // values, either by the INV_GAMMA power or, in the filmic row, by a curve with the gamma built
    // in; a true here would encode them twice.
    bool SRGBUnderPBR;
};

// Gives rows without helpers something to call, so Print needs no null check.
const std::string& NoHelpers()
{
    // Static because the function returns a reference; a local string would be gone by the time
    // the caller appends it.
    static const std::string none;
    return none;
}

// Same order as GLSLToneMapDefines. The luma-based Reinhard scale (L / (1 + L)) / L is written
// 1 / (1 + L): the same value, also for black, where the other form divides zero by zero.
const std::array<TToneMap, 10>& ToneMaps()
{
    // A new define needs a row at the same index and a larger size in both arrays; a row left out
    // would still compile, with a null Helpers that Print would call. Some numbers at exposure 1:
    // the luma-based row takes white (luma 1) to 0.5 before gamma. The next row has its white
    // point at luma 2, where the scale is (1 + 2 / 4) / (1 + 2) = 0.5 and the result 1. The last
    // row divides by the curve at 11.2, so an input of 5.6, doubled to 11.2, comes out as 1.
    static const std::array<TToneMap, 10> maps = {{
        {&NoHelpers, "  color *= exposure;\n", true},
        {&NarkowiczText, "  color = toneMapACES_Narkowicz(color * exposure);\n", true},
        {&HillText, "  color = toneMapACES_Hill(color * exposure);\n", true},
        {&HillText, "  color = toneMapACES_Hill(color * exposure / 0.6);\n", true},
        {&NoHelpers,
         "  float l_Exposure = exposure * 1.5;\n"
         "  color = color * l_Exposure / (1.0 + color / l_Exposure);\n"
         "  color = pow(color, vec3(INV_GAMMA));\n",
         false},
        {&NoHelpers,
         "  color *= exposure;\n"
         "  float l_Luma = dot(color, vec3(0.2126, 0.7152, 0.0722));\n"
         "  color *= 1.0 / (1.0 + l_Luma);\n"
         "  color = pow(color, vec3(INV_GAMMA));\n",
         false},
        {&NoHelpers,
         "  color *= exposure;\n"
         "  float l_Luma = dot(color, vec3(0.2126, 0.7152, 0.0722));\n"
         "  color *= (1.0 + l_Luma / 4.0) / (1.0 + l_Luma);\n"
         "  color = pow(color, vec3(INV_GAMMA));\n",
         false},
        {&NoHelpers,
         "  color = exp(-1.0 / (2.72 * color * exposure + 0.15));\n"
         "  color = pow(color, vec3(INV_GAMMA));\n",
         false},
        {&NoHelpers,
         "  color = max(vec3(0.0), color * exposure - 0.004);\n"
         "  color = (color * (6.2 * color + 0.5)) / (color * (6.2 * color + 1.7) + 0.06);\n",
         false},
        {&Uncharted2Text,
         "  const float c_White = 11.2;\n"
         "  color = toneMapUncharted2Curve(color * 2.0 * exposure);\n"
         "  color *= 1.0 / toneMapUncharted2Curve(vec3(c_White));\n"
         "  color = pow(color, vec3(INV_GAMMA));\n",
         false},
    }};
    return maps;
}

} // namespace

// Expects bare "\n" line ends: text that is already CRLF would come out with two carriage returns
// per line, so the converted fragments are appended with += instead. AText must not view into
// AOut, whose buffer may move as it grows.
void AppendCrlf(std::string& AOut, std::string_view AText)
{
    std::size_t start = 0;
    // Each turn copies one line without its "\n" and moves start past it. For "a\n\nb" the first
    // turn has start 0 and end 1, the second start 2 and end 2, which copies nothing and adds only
    // the line end, so blank lines survive.
    for (std::size_t end; (end = AText.find('\n', start)) != std::string_view::npos; start = end + 1) {
        AOut += AText.substr(start, end - start);
        AOut += "\r\n";
    }
    // Copies what follows the last "\n", without adding a line end to it. When the text ends with
    // "\n" or is empty, start equals the size, which substr accepts and answers with an empty
    // view.
    AOut += AText.substr(start);
}

bool HasToneMapDefine(const TZorvaneNodeBuilder& ABuilder)
{
    // Goes through the same list as the tone-mapping node's Print, so a define added there is
    // covered here as well.
    return std::any_of(GLSLToneMapDefines.begin(), GLSLToneMapDefines.end(),
                       [&](std::string_view define) { return ABuilder.Defined(define); });
}

// This and the next two functions give access to texts that are local to this source file. They
// return the very strings the nodes print, already in CRLF, so a program that takes a text from
// here and also prints the matching node would define the same functions twice.
const std::string& GLSLFogFunctionText()
{
    return FogText();
}
const std::string& GLSLGammaFunctionsText()
{
    // The conversions are a plain 2.2 power, not the piecewise sRGB curve: linear 0.5 becomes
    // about 0.73. The vec4 overload leaves w as it is.
    return GammaText();
}
const std::string& GLSLSamplingFunctionsText()
{
    return SamplingText();
}

void TZorvaneGLSLTransformFuncsNode::Print(std::string& AOut) const
{
    AOut += TransformText();
}

void TZorvaneGLSLPackingFuncsNode::Print(std::string& AOut) const
{
    // The pack and unpack functions map between [-1, 1] and [0, 1]: 0.5 packs to 0.75, and 0.75
    // unpacks to 0.5.
    if (Has("LIGHTING") && Has("PACKED_NORMAL"))
        AOut += PackingText();
}

void TZorvaneGLSLGetDirLightDirectionFuncNode::Print(std::string& AOut) const
{
    // The direction handed back is the stored one negated, so it points towards the light; it is
    // not normalized, and w changes sign too. There is no half vector parameter, which is why
    // GetLightDir sets that output itself.
    if (Has("LIGHTING"))
        AOut += DirLightText();
}

void TZorvaneGLSLGetPointLightDirectionFuncNode::Print(std::string& AOut) const
{
    if (Has("LIGHTING"))
        AOut += PointLightText();
}

void TZorvaneGLSLGetSpotLightDirectionFuncNode::Print(std::string& AOut) const
{
    // Here p_HalfVector is the unit vector from the surface to the light, not a half vector.
    // computeSpotFalloff and getAttenuation count on that: they negate it and take the dot product
    // with the light's direction to get the cosine of the angle off the beam's axis.
    if (Has("LIGHTING"))
        AOut += SpotLightText();
}

void TZorvaneGLSLGetLightDirectionFuncNode::Print(std::string& AOut) const
{
    // Calls the three functions above, so their nodes have to be printed earlier. Type 0 is
    // directional and 1 is point; any other value is handled as a spot.
    if (Has("LIGHTING"))
        AOut += LightDirText();
}

void TZorvaneGLSLGetSpotFalloffFuncNode::Print(std::string& AOut) const
{
    // Worked example: an inner cosine of 0.9 and an outer one of 0.8 are packed as w = 900.8.
    // floor gives 900, times 0.001 is 0.9, and fract gives 0.8. A fragment at cosine 0.85 then
    // gets (0.85 - 0.8) / (0.9 - 0.8) = 0.5. The outer cosine must be below 1 to fit in the
    // fraction, and the inner one must be larger than the outer.
    if (Has("LIGHTING"))
        AOut += SpotFalloffText();
}

void TZorvaneGLSLGetLightAttenuationFuncNode::Print(std::string& AOut) const
{
    // With factors 1, 0 and 1 and a distance of 2, the result is 1 / (1 + 4) = 0.2. For type 2,
    // _SpotCosCutoff is compared as a cosine, so a smaller value means a wider cone; outside it
    // the result is 0. Inside, a spot cosine of 0.5 with exponent 2 multiplies by 0.25, giving
    // 0.05. The max keeps the base of pow from going negative, which GLSL leaves undefined.
    if (Has("LIGHTING"))
        AOut += AttenuationText();
}

void TZorvaneGLSLGetShadingFuncsNode::Print(std::string& AOut) const
{
    if (!Has("LIGHTING"))
        return;
    AOut += DiffuseText();
    // PHONG wins when both are defined, and with neither only the diffuse function exists. The two
    // specular functions have different names, so the code that calls them must choose by the same
    // defines in the same order.
    if (Has("PHONG"))
        AOut += PhongText();
    else if (Has("BLINNPHONG"))
        AOut += BlinnPhongText();
}

void TZorvaneGLSLGetTextureFuncsNode::Print(std::string& AOut) const
{
    // Printed without a condition because toneMap bodies use INV_GAMMA and, under PBR,
    // linearTosRGB even in programs without textures. This node therefore has to come before the
    // tone-mapping node.
    AOut += GammaText();
    if (Has("USE_TEXTURE") || Has("ENVIRONMENT") || Has("DISPLACEMENT"))
        AOut += SamplingText();
    // Independent of the test above, so a program may define PACKED_NORMAL alone.
    if (Has("PACKED_NORMAL"))
        AOut += PackedTextureText();
}

void TZorvaneGLSLGetTextureAtlasFuncNode::Print(std::string& AOut) const
{
    // In p_Settings, y is a rotation in degrees about the centre of the point, z multiplies the
    // alpha and w is the exponent of a fade towards the edge, skipped at 0.1 or less. The alpha
    // goes through log(1 + a) first, so a full 1.0 becomes about 0.69 before z applies. The
    // function returns false when the final alpha is at most 0.04, leaving the caller to decide
    // what to do with the fragment; p_Color is set either way.
    if (Has("USE_TEXTURE_ATLAS"))
        AOut += AtlasText();
}

void TZorvaneGLSLBasicShadowFuncsNode::Print(std::string& AOut) const
{
    if (!Has("SHADOW"))
        return;
    // Both variants are called ShadowCalculation, but only the depth one takes the light
    // direction, which it needs for its bias: 0.005 facing the light, 0.05 at a right angle. It
    // returns 0.5 or 1, never less. The variance one reads mean depth and mean squared depth: 0.5
    // and 0.26 give a variance of 0.01, and a fragment at depth 0.6 gets 0.01 / (0.01 + 0.01) =
    // 0.5. Both use the projected position directly as texture coordinates, so p_ShadowMapMatrix
    // must already map to the 0 to 1 range.
    if (Has("SHADOWMAPPING"))
        AOut += DepthShadowText();
    else if (Has("VARIANCESHADOWMAPPING"))
        AOut += VarianceShadowText();
}

void TZorvaneGLSLBumpFuncsNode::Print(std::string& AOut) const
{
    if (!Has("BUMP"))
        return;
    const bool pom = Has("POM");
    // The head opens CalcBumpedNormal and leaves its body open until the tail closes it, so the
    // pieces only form valid GLSL in this order. A nearly black texel is taken as having no
    // normal: the head returns p_TBN[2] instead of decoding it to a direction along (-1, -1, -1).
    AOut += BumpHeadText();
    // Under POM the parameter stays in the signature but has no effect here;
    // ParallaxOcclusionMapping takes a parameter of the same name and uses it to scale its steps.
    if (!pom)
        AOut += BumpIntensityText();
    AOut += BumpTailText();
    // Rebuilds z from x and y, so the z passed in is ignored: x = 0.6 and y = 0 give 0.8. Code
    // compiled with POM must not call it.
    if (!pom)
        AOut += DirectXNormalText();
}

void TZorvaneGLSLPOMFuncsNode::Print(std::string& AOut) const
{
    // The layer count runs from p_ParallaxLevels at a grazing view to 4 when looking straight
    // down: 32 levels with a view z of 0.5 give 18. The view direction must have its z along the
    // surface normal and not zero, as the step divides by it. The final weight leans towards the
    // closer sample: 0.02 below the surface after the last step and 0.06 above it before gives
    // -0.02 / (-0.02 - 0.06) = 0.25, a quarter of the way back to the previous coordinate.
    if (Has("POM"))
        AOut += POMText();
}

void TZorvaneGLSLPBRFuncsNode::Print(std::string& AOut) const
{
    // The full F_Schlick and Schlick_to_F0 forms stand before the shorter overloads that call
    // them. Schlick_to_F0 caps the power at 0.9999 because at p_VdotH = 0 it would be 1 and the
    // divisor zero. V_GGX already contains the division by 4 * NdotL * NdotV, so BRDF_specularGGX
    // multiplies its three terms without dividing again.
    if (Has("PBR"))
        AOut += PBRText();
}

void TZorvaneGLSLToneMappingFuncsNode::Print(std::string& AOut) const
{
    // Goes through the defines in array order, so with several set the lowest index decides. With
    // none set nothing is printed, and the program has no toneMap to call.
    for (std::size_t i = 0; i < GLSLToneMapDefines.size(); ++i) {
        if (!Has(GLSLToneMapDefines[i]))
            continue;
        const TToneMap& map = ToneMaps()[i];
        // GLSL has no nested functions, so the helpers must stand complete before toneMap opens.
        AOut += map.Helpers();
        AppendCrlf(AOut, "vec3 toneMap(vec3 color, in float exposure){\n");
        AppendCrlf(AOut, map.Body);
        // Placed after the body, so it encodes the tone-mapped colour. Without PBR these rows
        // return a linear colour, and any conversion is left to the caller.
        if (map.SRGBUnderPBR && Has("PBR"))
            AppendCrlf(AOut, "  color = linearTosRGB(color);\n");
        AppendCrlf(AOut, "  return color;\n}\n");
        // Stops at the first match: a second toneMap with the same parameters would be a
        // redefinition and the shader would not compile.
        return;
    }
}

void TZorvaneGLSLFogFuncNode::Print(std::string& AOut) const
{
    // Does not depend on any define, so computeFog is there even in programs that never call it.
    AOut += FogText();
}

} // namespace zorvane
