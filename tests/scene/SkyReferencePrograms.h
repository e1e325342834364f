/*
 * Holds the sky's GLSL as string pieces and glues them into a vertex and a fragment program, then
 * supplies what is needed to draw with them. The pieces lean on each other: the uniform block,
 * constants and helper functions are declared in one and used in later ones, so their order in the
 * Join calls is part of the code. Building the text and computing a face are plain CPU work, while
 * LinkSky makes GL calls and needs a current context. A face's projection is meant for
 * _ModelViewProjMatrix in the uniform block, and its vertex layout follows the three attributes
 * that LinkSky binds.
 */
#pragma once
// The procedural sky's two programs in their first, straightforward form: every constant of
// the sun and the sky worked out per pixel, the stars searched over all 27 cells, each pow and
// acos as the formulas write them. The shipped programs must draw the same picture. Also what
// a test and a benchmark need to draw the sky's six faces with either.

#include "Zorvane.Context.Shader.Library.h"

#include <epoxy/gl.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace skyreference {

using zorvane::SGLSLFogDefines;
using zorvane::SGLSLFogFunction;

// Has to be the first piece of both programs, because GLSL accepts only white space and comments
// before the version directive. The trailing newlines keep the directive on a line of its own once
// the next piece is appended.
inline constexpr std::string_view SVersion = "#version 430\n\n\n";

// The std140 twin of TSkyBoxShaderData (576 bytes; the reserve fields are alignment).
inline constexpr std::string_view SBlock = R"(layout (binding=0, std140) uniform SkyBoxShaderData {
  mat4 _ModelViewProjMatrix;
  mat4 _ModelMatrix;
  mat4 _ViewMatrix;
  mat4 _ProjMatrix;
  vec4 _TimeInfo;
  vec4 _EyePos;
  vec4 _Diffuse;
  vec4 _Emissive;
  vec4 _Resolution;
  vec2 _CrescentOfs;
  float _CrescentMoon;
  float _MoonSurface;
  float _DepolarizationFactor;
  float _Luminance;
  float _MieCoefficient;
  float _MieDirectionalG;
  float _MieV;
  float _MieZenithLength;
  vec4 _MieKCoefficient;
  vec3 _Primaries;
  float _NumMolecules;
  float _Rayleigh;
  float _RayleighZenithLength;
  float _RefractiveIndex;
  float _SunAngularDiameterDegrees;
  float _SunIntensityFactor;
  float _SunIntensityFalloffSteepness;
  float _TonemapWeighting;
  float _Turbidity;
  float _Inclination;
  float _Azimuth;
  float _StarDensity;
  float _StarProbe;
  float _StarSize;
  float _StarSpark;
  float _StarBrightness;
  vec4 _StarColor;
  vec4 _CloudColor;
  int _CloudIterations;
  float _CloudFrequency;
  float _CloudAmplitude;
  int _FogMode;
  float _FogDensity;
  float _FogStart;
  float _FogEnd;
  vec4 _FogColor;
  vec4 _Settings;
};
)";

// ProceduralSky builds both structs with positional constructors, so the member order here must
// match the argument order there. Swapping two neighbouring floats, such as StarProbe and
// StarSize, would still compile and silently exchange their values.
inline constexpr std::string_view SParamStructs = R"(struct TCloudParams {
  vec3 EyeVertPos;
  vec3 Fade;
  vec4 CloudColor;
  int CloudIterations;
  float CloudFrequency;
  float CloudAmplitude;
};
struct TStarsParams {
  vec3 EyeVertPos;
  vec2 TexCoord;
  float TimeInfo;
  float StarDensity;
  float StarProbe;
  float StarSize;
  float StarSpark;
  float StarBrightness;
  vec4 StarColor;
};
)";

// Thin wrappers whose sampler type selects the texture overload. tex2DProj divides the first two
// coordinates by the third before the lookup.
inline constexpr std::string_view SSampling =
    R"(vec4 tex2D(sampler2D p_Sampler, vec2 p_Coord){ return texture(p_Sampler, p_Coord); }
vec4 tex2DProj(sampler2D p_Sampler, vec3 p_Coord){ return textureProj(p_Sampler, p_Coord); }
vec4 tex3D(sampler3D p_Sampler, vec3 p_Coord){ return texture(p_Sampler, p_Coord); }
vec4 texCube(samplerCube p_Sampler, vec3 p_Coord){ return texture(p_Sampler, p_Coord); }
)";

// There are no explicit locations, so the linker pairs these with the fragment inputs by name. A
// rename or type change here has to be repeated in SFragmentInputsOutputs.
inline constexpr std::string_view SVertexOutputs = R"(out vec3 v_TexCoord0;
out vec4 v_Position;
out vec4 v_EyeVertPos;
out vec3 v_Normal;
)";

// Carries no locations either; LinkSky assigns them by these exact names. The sizes 3, 2 and 3 add
// up to the eight floats of a TSkyFace vertex.
inline constexpr std::string_view SProceduralVertexInputs =
    "in vec3 a_Position;\nin vec2 a_TexCoord0;\nin vec3 a_Normal;\n";

// v_EyeVertPos gets only the model matrix, so it is a position in world space; the eye is
// subtracted later, in ProceduralSky. v_Position repeats the clip position because the fragment
// stage stores its z, before any division by w, in o_Position.w.
inline constexpr std::string_view SProceduralVertexMain = R"(void main(){
  vec4 l_Position = vec4(a_Position, 1.0);
  v_Position = _ModelViewProjMatrix * l_Position;
  v_EyeVertPos = _ModelMatrix * l_Position;
  v_TexCoord0 = vec3(a_TexCoord0.xy, 1.0);
  v_Normal = normalize((_ModelMatrix * vec4(a_Normal, 1.0)).xyz);
  gl_Position = v_Position;
}
)";

// The output locations index the draw buffers, so a framebuffer has to supply its attachments in
// this order to receive all five. o_Albedo is also read back in SFragmentTail, which GLSL allows
// once it has been written.
inline constexpr std::string_view SFragmentInputsOutputs = R"(in vec3 v_TexCoord0;
in vec4 v_Position;
in vec4 v_EyeVertPos;
in vec3 v_Normal;
layout (location = 0) out vec4 o_Albedo;
layout (location = 1) out float o_Alpha;
layout (location = 2) out vec4 o_Position;
layout (location = 3) out vec3 o_Normals;
layout (location = 4) out vec3 o_Emissive;
)";

// Begins inside main and supplies its closing brace, so it must directly follow a piece that
// leaves main open and has already set o_Albedo. A computeFog result of 1 keeps the sky colour and
// 0 replaces it with _FogColor, alpha included.
inline constexpr std::string_view SFragmentTail =
    R"(  o_Albedo = mix(o_Albedo, _FogColor, 1.0 - computeFog(_FogMode, _FogStart, _FogEnd, _FogDensity, v_EyeVertPos.xyz, _EyePos.xyz));
  o_Alpha = 0.0;
  o_Position = vec4(v_EyeVertPos.xyz, v_Position.z);
  o_Normals = v_Normal;
}
)";

// Leaves main open for SFragmentTail. l_Emissive must start at zero because ProceduralSky assigns
// it only when the stars are switched on; with them off, o_Emissive is black.
inline constexpr std::string_view SProceduralFragmentMain = R"(void main(){
  vec3 l_Emissive = vec3(0.0);
  o_Albedo = vec4(ProceduralSky(l_Emissive), 1.0) * _Diffuse;
  o_Emissive = l_Emissive * (_Emissive.rgb * _Emissive.a);
)";

// UP is the negative y axis, so a sun with negative y stands high in this sky. The signs in
// l_SunPosition and the fade in ProceduralSky depend on this; flipping UP alone would pull the
// scattering and the fade apart.
inline constexpr std::string_view SConstants = R"(const float SB_PI = 3.141592653589793;
const vec3 UP = vec3(0.0, -1.0, 0.0);
const float SB_SUN_DISTANCE = 400000.0;
const float SB_SUN_COEFF = 450000.0;
)";

// hash yields -0.5 up to 0.5 and hash3 yields 0 up to 1 per component. noiseGrad masks the scaled
// hash to 0..15, which also works for negatives: a hash of -0.00035 gives -3.5, truncates to -3,
// and -3 & 15 is 13, so the result is -p.y + p.z. The fade has zero first and second derivatives
// at 0 and 1, which hides the cell borders; at 0.5 it returns 0.5. On whole-number coordinates the
// noise is 0.
inline constexpr std::string_view SNoise = R"(float hash(vec3 p){
  return fract(sin(p.x * 15.32758341 + p.y * 39.786792357 + p.z * 59.4583127 + 7.5312) * 43758.236237153) - 0.5;
}
vec3 hash3(vec3 p){
  return fract(sin(vec3(dot(p, vec3(1.0, 57.0, 113.0)), dot(p, vec3(57.0, 113.0, 1.0)), dot(p, vec3(113.0, 1.0, 57.0)))) * 43758.5453);
}
vec3 noiseFade(vec3 t){
  return t * t * t * (t * (t * 6.0 - 15.0) + 10.0);
}
float noiseGrad(float p_Hash, vec3 p){
  int h = int(10000.0 * p_Hash) & 15;
  float u = h < 8 ? p.x : p.y;
  float v = h < 4 ? p.y : ((h == 12 || h == 14) ? p.x : p.z);
  return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
}
float perlinNoise3D(vec3 p){
  vec3 i = floor(p);
  vec3 f = p - i;
  vec3 u = noiseFade(f);
  float n000 = noiseGrad(hash(i), f);
  float n100 = noiseGrad(hash(i + vec3(1.0, 0.0, 0.0)), f - vec3(1.0, 0.0, 0.0));
  float n010 = noiseGrad(hash(i + vec3(0.0, 1.0, 0.0)), f - vec3(0.0, 1.0, 0.0));
  float n110 = noiseGrad(hash(i + vec3(1.0, 1.0, 0.0)), f - vec3(1.0, 1.0, 0.0));
  float n001 = noiseGrad(hash(i + vec3(0.0, 0.0, 1.0)), f - vec3(0.0, 0.0, 1.0));
  float n101 = noiseGrad(hash(i + vec3(1.0, 0.0, 1.0)), f - vec3(1.0, 0.0, 1.0));
  float n011 = noiseGrad(hash(i + vec3(0.0, 1.0, 1.0)), f - vec3(0.0, 1.0, 1.0));
  float n111 = noiseGrad(hash(i + vec3(1.0, 1.0, 1.0)), f - vec3(1.0, 1.0, 1.0));
  return mix(mix(mix(n000, n100, u.x), mix(n010, n110, u.x), u.y),
             mix(mix(n001, n101, u.x), mix(n011, n111, u.x), u.y), u.z);
}
)";

// Every parameter range the material allows keeps these finite: divisions get a floor,
// powers of values that may turn negative take max(x, 0), and the Mie term is formed in
// logarithms so that a large exponent cannot meet a zero factor (inf * 0).
inline constexpr std::string_view SScattering =
    R"(vec3 totalRayleigh(vec3 p_Lambda, float p_N, float p_Pn, float p_Molecules){
  float l_N2 = p_N * p_N - 1.0;
  vec3 l_Denom = 3.0 * p_Molecules * pow(p_Lambda, vec3(4.0)) * (6.0 - 7.0 * p_Pn);
  l_Denom = mix(l_Denom, vec3(1e-30), lessThan(abs(l_Denom), vec3(1e-30)));
  return (8.0 * SB_PI * SB_PI * SB_PI * l_N2 * l_N2 * (6.0 + 3.0 * p_Pn)) / l_Denom;
}
vec3 totalMie(vec3 p_Lambda, vec3 p_K, float p_T, float p_V){
  float l_C = 0.2 * p_T * 10e-18;
  vec3 l_Base = 0.434 * l_C * SB_PI * p_K;
  vec3 l_Log = log2(max(l_Base, vec3(1e-37))) + (p_V - 2.0) * log2((2.0 * SB_PI) / p_Lambda);
  return step(vec3(1e-37), l_Base) * exp2(min(l_Log, vec3(100.0)));
}
float rayleighPhase(float p_CosTheta){
  return (3.0 / (16.0 * SB_PI)) * (1.0 + p_CosTheta * p_CosTheta);
}
float hgPhase(float p_CosTheta, float p_G){
  float l_G2 = p_G * p_G;
  return (1.0 / (4.0 * SB_PI)) * ((1.0 - l_G2) / pow(max(1.0 - 2.0 * p_G * p_CosTheta + l_G2, 1e-6), 1.5));
}
float sunIntensity(float p_ZenithAngleCos){
  float l_Cos = clamp(p_ZenithAngleCos, -1.0, 1.0);
  return _SunIntensityFactor * max(0.0, 1.0 - exp(-((SB_PI / 1.95 - acos(l_Cos)) / max(_SunIntensityFalloffSteepness, 1e-4))));
}
vec3 uncharted2Tonemap(vec3 W){
  const float A = 0.15;
  const float B = 0.50;
  const float C = 0.10;
  const float D = 0.20;
  const float E = 0.02;
  const float F = 0.30;
  return ((W * (A * W + C * B) + D * E) / (W * (A * W + B) + D * F)) - E / F;
}
)";

// voronoi3 keeps the two smallest scaled squared distances to one random point per cell; stars
// uses only the brightness. With StarDensity 900 the scale is 100: a distance of 0.1 gives 1 and
// brightness 1, while 0.2 gives 4 and a base of 0.5, raised to sparkle times StarProbe, so a
// larger probe makes sharper points. The early return also guards the division by StarSize. clouds
// stops at 16 octaves, and its sum may be negative, which darkens the sky.
inline constexpr std::string_view SStars = R"(vec3 voronoi3(vec3 p_X, float p_Density, float p_Probe, float p_S){
  vec3 l_P = floor(p_X);
  vec3 l_F = fract(p_X);
  float l_Id = 0.0;
  vec2 l_Res = vec2(100.0);
  for (int k = -1; k <= 1; k++)
    for (int j = -1; j <= 1; j++)
      for (int i = -1; i <= 1; i++){
        vec3 l_B = vec3(float(i), float(j), float(k));
        vec3 l_R = l_B - l_F + hash3(l_P + l_B);
        float l_D = dot(l_R, l_R) * p_Density;
        if (l_D < l_Res.x){
          l_Id = dot(l_P + l_B, vec3(1.0, 57.0, 113.0));
          l_Res = vec2(l_D, l_Res.x);
        } else if (l_D < l_Res.y)
          l_Res.y = l_D;
      }
  float l_Star = min(pow(1.0 / sqrt(max(l_Res.x, 1e-12)), p_S * p_Probe), 1e6);
  return vec3(l_Star, sqrt(l_Res.y), abs(l_Id));
}
vec3 stars(TStarsParams p){
  if (p.StarDensity < 1.0 || p.StarSize < 0.0001)
    return vec3(0.0);
  float l_Density = max(1000.0 - p.StarDensity, 1e-6);
  float l_Size = 1.0 / (p.StarSize * 0.1);
  float l_Sparkle = max(sin((p.TimeInfo * p.StarSpark + hash(p.EyeVertPos)) * 4.0), 0.1);
  vec3 l_V = voronoi3(p.EyeVertPos * l_Size, l_Density, p.StarProbe, l_Sparkle);
  return p.StarColor.rgb * l_V.x * p.StarBrightness;
}
vec3 clouds(TCloudParams p){
  if (p.CloudIterations <= 0 || p.CloudColor.a <= 0.0001)
    return vec3(0.0);
  float l_Sum = 0.0;
  float l_Frequency = p.CloudFrequency;
  float l_Amplitude = p.CloudAmplitude;
  int l_Iterations = min(p.CloudIterations, 16);
  for (int i = 0; i < l_Iterations; i++){
    l_Sum += perlinNoise3D(p.EyeVertPos * l_Frequency) * l_Amplitude;
    l_Amplitude *= 0.5;
    l_Frequency *= 2.0;
  }
  return p.CloudColor.rgb * l_Sum * p.Fade * p.CloudColor.a;
}
)";

// The zenith cosine is clamped to 0..1, so directions below the horizon count as 90 degrees; the
// pow base then stays at least 3.885, and the path there is about 36.5 zenith lengths. l_SunFade
// is 1 for sun y of 0 or more and falls to exp(-400000 / 450000), about 0.41, with the sun along
// UP, moving the final exponent from 0.42 to 0.59. A positive _CrescentMoon cuts the shifted disk
// out of the sun, a negative one keeps only the overlap. An offset of (-10, 0) can cancel a sun at
// (400000, 0, 0), hence the length test.
inline constexpr std::string_view SProceduralSky = R"(vec3 ProceduralSky(inout vec3 p_Emissive){
  vec3 l_ViewDir = normalize(v_EyeVertPos.xyz - _EyePos.xyz);
  vec2 l_Resolution = max(_Resolution.xy, vec2(1.0));
  float l_Theta = SB_PI * (_Inclination - _EyePos.y / l_Resolution.y - 0.5);
  float l_Phi = 2.0 * SB_PI * (_Azimuth - _EyePos.x / l_Resolution.x - 0.5);
  vec3 l_SunPosition = vec3(SB_SUN_DISTANCE * cos(l_Phi), -SB_SUN_DISTANCE * sin(l_Phi) * sin(l_Theta), -SB_SUN_DISTANCE * sin(l_Phi) * cos(l_Theta));
  float l_SunFade = 1.0 - clamp(1.0 - exp(l_SunPosition.y / SB_SUN_COEFF), 0.0, 1.0);
  float l_RayleighCoefficient = max(_Rayleigh - (1.0 - l_SunFade), 0.0);
  vec3 l_BetaR = clamp(totalRayleigh(_Primaries, _RefractiveIndex, _DepolarizationFactor, _NumMolecules) * l_RayleighCoefficient, vec3(0.0), vec3(1e30));
  vec3 l_BetaM = min(totalMie(_Primaries, _MieKCoefficient.xyz, _Turbidity, _MieV) * _MieCoefficient, vec3(1e30));
  float l_ZenithAngle = acos(clamp(dot(UP, l_ViewDir), 0.0, 1.0));
  float l_Denom = cos(l_ZenithAngle) + 0.15 * pow(93.885 - ((l_ZenithAngle * 180.0) / SB_PI), -1.253);
  float l_SR = _RayleighZenithLength / l_Denom;
  float l_SM = _MieZenithLength / l_Denom;
  vec3 l_Fex = exp(-(l_BetaR * l_SR + l_BetaM * l_SM));
  vec3 l_SunDirection = normalize(l_SunPosition);
  float l_CosTheta = dot(l_ViewDir, l_SunDirection);
  vec3 l_BetaRTheta = l_BetaR * rayleighPhase(l_CosTheta * 0.5 + 0.5);
  vec3 l_BetaMTheta = l_BetaM * hgPhase(l_CosTheta, _MieDirectionalG);
  float l_SunE = sunIntensity(dot(l_SunDirection, UP));
  vec3 l_Ratio = (l_BetaRTheta + l_BetaMTheta) / max(l_BetaR + l_BetaM, vec3(1e-30));
  vec3 l_Lin = pow(max(l_SunE * l_Ratio * (1.0 - l_Fex), vec3(0.0)), vec3(1.5));
  l_Lin *= mix(vec3(1.0), pow(max(l_SunE * l_Ratio * l_Fex, vec3(0.0)), vec3(0.5)), clamp(pow(1.0 - dot(UP, l_SunDirection), 5.0), 0.0, 1.0));
  float l_C0 = cos(_SunAngularDiameterDegrees);
  float l_SunDisk = smoothstep(l_C0, l_C0 + 0.00002, l_CosTheta);
  if (abs(_CrescentMoon) > 0.0001){
    if (_MoonSurface > 0.0){
      float l_S = perlinNoise3D(v_EyeVertPos.xyz);
      l_SunDisk *= 1.0 - clamp(smoothstep(l_S, l_S + 1.0, _MoonSurface), 0.0, 1.0);
    }
    float l_C1 = cos(_SunAngularDiameterDegrees * 0.98);
    vec3 l_Shifted = l_SunPosition + vec3(40000.0 * _CrescentOfs.xy, 0.0);
    vec3 l_ShiftedDir = length(l_Shifted) > 0.0 ? normalize(l_Shifted) : l_SunDirection;
    float l_CosThetaShifted = dot(l_ViewDir, l_ShiftedDir);
    float l_Shadow = l_SunDisk * _CrescentMoon * 0.005;
    float l_Edge = smoothstep(l_C1, l_C1 + 0.00002, l_CosThetaShifted);
    if (_CrescentMoon > 0.0)
      l_SunDisk = mix(l_SunDisk, 0.0, l_Edge) + l_Shadow;
    else
      l_SunDisk = mix(0.0, l_SunDisk, l_Edge) + l_Shadow;
  }
  vec3 l_L0 = 0.1 * l_Fex + l_SunE * 19000.0 * l_Fex * l_SunDisk;
  vec3 l_TexColor = (l_Lin + l_L0) * 0.04 + vec3(0.0, 0.001, 0.0025) * 0.3;
  if (_Settings.x > 0.1){
    TStarsParams l_Stars = TStarsParams(v_EyeVertPos.xyz, v_TexCoord0.xy, _TimeInfo.x, _StarDensity, _StarProbe, _StarSize, _StarSpark, _StarBrightness, _StarColor);
    p_Emissive = stars(l_Stars);
    l_TexColor += p_Emissive;
  }
  if (_Settings.y > 0.1){
    TCloudParams l_Clouds = TCloudParams(v_EyeVertPos.xyz, vec3(1.0 - l_SunFade), _CloudColor, _CloudIterations, _CloudFrequency, _CloudAmplitude);
    l_TexColor += clouds(l_Clouds);
  }
  // The curve saturates long before 1e6; beyond, its products would overflow.
  float l_WhiteScale = 1.0 / max(uncharted2Tonemap(vec3(_TonemapWeighting)).x, 1e-6);
  float l_Luminance4 = max(_Luminance * _Luminance * _Luminance * _Luminance, 1e-20);
  vec3 l_Curve = uncharted2Tonemap(clamp(log2(2.0 / l_Luminance4) * l_TexColor, vec3(0.0), vec3(1e6)));
  vec3 l_Color = l_Curve * l_WhiteScale;
  return pow(max(l_Color, vec3(0.0)), vec3(1.0 / (1.2 + 1.2 * l_SunFade)));
}
)";

// Adds no separators, so each piece has to bring its own final newline. The views are read only
// during the call, and the result owns its text.
inline std::string Join(std::initializer_list<std::string_view> APieces)
{
    std::string text;
    for (std::string_view piece : APieces)
        text += piece;
    return text;
}

inline std::string VertexProgram()
{
    // The block has to precede the main that reads its matrices.
    return Join({SVersion, SProceduralVertexInputs, SVertexOutputs, SBlock, SProceduralVertexMain});
}

inline std::string FragmentProgram()
{
    // GLSL needs declarations before use: SScattering reads SB_PI and the uniform block, SStars
    // calls the noise functions and takes the parameter structs, and SProceduralSky uses all of
    // these plus the fragment inputs. The last two pieces form one main and must stay adjacent.
    return Join({SVersion, SGLSLFogDefines, SSampling, SBlock, SParamStructs, SGLSLFogFunction, SConstants,
                 SFragmentInputsOutputs, SNoise, SScattering, SStars, SProceduralSky, SProceduralFragmentMain,
                 SFragmentTail});
}

// Links a vertex and a fragment program with the sky's attributes at fixed locations 0, 1
// and 2; answers 0 with the driver's log in AError when a stage fails.
inline GLuint LinkSky(const std::string& AVertex, const std::string& AFragment, std::string& AError)
{
    // One buffer serves both compiles and the link, each overwriting the last message after it has
    // been appended to AError. Longer logs are cut to fit. AError is never cleared here, so text
    // the caller left in it stays in front.
    char log[2048] = {};
    const auto compile = [&](GLenum AStage, const std::string& AText) {
        const GLuint shader = glCreateShader(AStage);
        const char* text = AText.c_str();
        // The null length array makes GL read up to the terminating zero, which c_str provides. GL
        // copies the source, so the string need not outlive the call.
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            glGetShaderInfoLog(shader, sizeof log, nullptr, log);
            AError += log;
        }
        // The shader is returned even when it failed to compile. Linking then fails as well, so
        // both stages get to report their errors and the link status below is the single place
        // that decides the result.
        return shader;
    };
    const GLuint program = glCreateProgram();
    const GLuint vertex = compile(GL_VERTEX_SHADER, AVertex);
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, AFragment);
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    // Attribute bindings take effect only at the next link, so these calls must stay ahead of
    // glLinkProgram.
    glBindAttribLocation(program, 0, "a_Position");
    glBindAttribLocation(program, 1, "a_TexCoord0");
    glBindAttribLocation(program, 2, "a_Normal");
    glLinkProgram(program);
    // An attached shader is only marked for deletion here and goes away with the program, so
    // neither the success nor the failure path has to release it again.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        AError += log;
        glDeleteProgram(program);
        return 0;
    }
    // The caller owns the program and has to delete it.
    return program;
}

// One inner face of a sky box of 500 around the origin (0 +x, 1 -x, 2 +y, 3 -y, 4 +z, 5 -z):
// a strip of four vertices (position, texture coordinate, normal) and the column-major
// model-view-projection that maps the face's two other axes onto clip x and y.
struct TSkyFace {
    // Per vertex, floats 0 to 2 are the position, 3 and 4 the texture coordinate and 5 to 7 the
    // normal, a stride of 32 bytes. The zero defaults matter, since SkyFace writes just one normal
    // component.
    float Vertices[4][8] = {};
    // Entry column * 4 + row; SkyFace sets three entries and relies on the rest being zero.
    float Projection[16] = {};
};

// AFace must lie in 0..5, because it is turned into array indices without a check.
inline TSkyFace SkyFace(int AFace)
{
    TSkyFace face;
    // u and v follow the face's axis cyclically. Face 3 gives axis 1 and sign -1, so y is fixed at
    // -250, u is z and v is x.
    const int axis = AFace / 2, u = (axis + 1) % 3, v = (axis + 2) % 3;
    const float sign = AFace % 2 == 0 ? 1.0f : -1.0f;
    for (int corner = 0; corner < 4; ++corner) {
        float* vertex = face.Vertices[corner];
        vertex[axis] = 250 * sign;
        // Bit 0 of the corner selects the side along u and bit 1 the side along v, giving (-,-),
        // (+,-), (-,+), (+,+). That is strip order: the two triangles share the edge between
        // corners 1 and 2.
        vertex[u] = corner % 2 == 0 ? -250.0f : 250.0f;
        vertex[v] = corner / 2 == 0 ? -250.0f : 250.0f;
        vertex[3] = corner % 2 == 0 ? 0.0f : 1.0f;
        vertex[4] = corner / 2 == 0 ? 0.0f : 1.0f;
        // The normal points against the face's side, towards the origin, as the box is seen from
        // inside.
        vertex[5 + axis] = -sign;
    }
    // Column u feeds clip x and column v feeds clip y, so a coordinate of 250 lands on 1 and the
    // face exactly fills the viewport. The face's own axis has an empty column: clip z is 0 on all
    // faces, and opposite faces share the same winding on screen.
    face.Projection[u * 4 + 0] = 1.0f / 250;
    face.Projection[v * 4 + 1] = 1.0f / 250;
    // Keeps w at 1, so there is no perspective and positions interpolate linearly across the face.
    face.Projection[15] = 1;
    return face;
}

} // namespace skyreference
