#include "Zorvane.SkyBox.Shaders.h"

#include "Zorvane.Context.Shader.Library.h"

#include <array>
#include <initializer_list>
#include <string_view>

namespace zorvane {

namespace {

constexpr std::string_view SVersion = "#version 430\n\n\n";

// The std140 twin of TSkyBoxShaderData (576 bytes; the reserve fields are alignment).
constexpr std::string_view SBlock = R"(layout (binding=0, std140) uniform SkyBoxShaderData {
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

constexpr std::string_view SParamStructs = R"(struct TCloudParams {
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

constexpr std::string_view SSampling =
    R"(vec4 tex2D(sampler2D p_Sampler, vec2 p_Coord){ return texture(p_Sampler, p_Coord); }
vec4 tex2DProj(sampler2D p_Sampler, vec3 p_Coord){ return textureProj(p_Sampler, p_Coord); }
vec4 tex3D(sampler3D p_Sampler, vec3 p_Coord){ return texture(p_Sampler, p_Coord); }
vec4 texCube(samplerCube p_Sampler, vec3 p_Coord){ return texture(p_Sampler, p_Coord); }
)";

constexpr std::string_view SVertexOutputs = R"(out vec3 v_TexCoord0;
out vec4 v_Position;
out vec4 v_EyeVertPos;
out vec3 v_Normal;
)";

constexpr std::string_view SCubeMapVertexInputs = "in vec3 a_Position;\nin vec3 a_Normal;\n";
constexpr std::string_view SProceduralVertexInputs = "in vec3 a_Position;\nin vec2 a_TexCoord0;\nin vec3 a_Normal;\n";

constexpr std::string_view SCubeMapVertexMain = R"(void main(){
  vec4 l_Position = vec4(a_Position, 1.0);
  v_Position = _ModelViewProjMatrix * l_Position;
  v_EyeVertPos = _ModelMatrix * l_Position;
  v_TexCoord0 = a_Position;
  v_Normal = (_ModelMatrix * vec4(a_Normal, 1.0)).xyz;
  gl_Position = v_Position;
}
)";

// What the sky takes from the block alone is the same for every pixel: the procedural vertex
// program works it out once per vertex and hands it on unchanged (flat), so that the fragment
// program, run for millions of pixels a frame, keeps only what depends on the view direction.
constexpr std::string_view SSkyConstantsOutputs = R"(flat out vec4 v_SunDirection;
flat out vec4 v_ShiftedDirection;
flat out vec4 v_BetaR;
flat out vec4 v_BetaM;
flat out vec4 v_SunDisk;
flat out vec4 v_Tonemap;
)";

constexpr std::string_view SSkyConstantsMain = R"(void SkyConstants(){
  vec2 l_Resolution = max(_Resolution.xy, vec2(1.0));
  float l_Theta = SB_PI * (_Inclination - _EyePos.y / l_Resolution.y - 0.5);
  float l_Phi = 2.0 * SB_PI * (_Azimuth - _EyePos.x / l_Resolution.x - 0.5);
  vec3 l_SunPosition = vec3(SB_SUN_DISTANCE * cos(l_Phi), -SB_SUN_DISTANCE * sin(l_Phi) * sin(l_Theta), -SB_SUN_DISTANCE * sin(l_Phi) * cos(l_Theta));
  float l_SunFade = 1.0 - clamp(1.0 - exp(l_SunPosition.y / SB_SUN_COEFF), 0.0, 1.0);
  float l_RayleighCoefficient = max(_Rayleigh - (1.0 - l_SunFade), 0.0);
  vec3 l_SunDirection = normalize(l_SunPosition);
  vec3 l_Shifted = l_SunPosition + vec3(40000.0 * _CrescentOfs.xy, 0.0);
  float l_SunE = sunIntensity(dot(l_SunDirection, UP));
  v_SunDirection = vec4(l_SunDirection, l_SunE);
  v_ShiftedDirection = vec4(length(l_Shifted) > 0.0 ? normalize(l_Shifted) : l_SunDirection, clamp(pow(1.0 - dot(UP, l_SunDirection), 5.0), 0.0, 1.0));
  v_BetaR = vec4(clamp(totalRayleigh(_Primaries, _RefractiveIndex, _DepolarizationFactor, _NumMolecules) * l_RayleighCoefficient, vec3(0.0), vec3(1e30)), 1.0 - l_SunFade);
  v_BetaM = vec4(min(totalMie(_Primaries, _MieKCoefficient.xyz, _Turbidity, _MieV) * _MieCoefficient, vec3(1e30)), 0.0);
  v_SunDisk = vec4(cos(_SunAngularDiameterDegrees), cos(_SunAngularDiameterDegrees * 0.98), 0.0, 0.0);
  // The curve saturates long before 1e6; beyond, its products would overflow.
  float l_Luminance4 = max(_Luminance * _Luminance * _Luminance * _Luminance, 1e-20);
  v_Tonemap = vec4(1.0 / max(uncharted2Tonemap(vec3(_TonemapWeighting)).x, 1e-6), log2(2.0 / l_Luminance4), 1.0 / (1.2 + 1.2 * l_SunFade), 0.0);
}
)";

constexpr std::string_view SProceduralVertexMain = R"(void main(){
  SkyConstants();
  vec4 l_Position = vec4(a_Position, 1.0);
  v_Position = _ModelViewProjMatrix * l_Position;
  v_EyeVertPos = _ModelMatrix * l_Position;
  v_TexCoord0 = vec3(a_TexCoord0.xy, 1.0);
  v_Normal = normalize((_ModelMatrix * vec4(a_Normal, 1.0)).xyz);
  gl_Position = v_Position;
}
)";

constexpr std::string_view SSkyConstantsInputs = R"(flat in vec4 v_SunDirection;
flat in vec4 v_ShiftedDirection;
flat in vec4 v_BetaR;
flat in vec4 v_BetaM;
flat in vec4 v_SunDisk;
flat in vec4 v_Tonemap;
)";

constexpr std::string_view SFragmentInputsOutputs = R"(in vec3 v_TexCoord0;
in vec4 v_Position;
in vec4 v_EyeVertPos;
in vec3 v_Normal;
layout (location = 0) out vec4 o_Albedo;
layout (location = 1) out float o_Alpha;
layout (location = 2) out vec4 o_Position;
layout (location = 3) out vec3 o_Normals;
layout (location = 4) out vec3 o_Emissive;
)";

constexpr std::string_view SFragmentTail =
    R"(  o_Albedo = mix(o_Albedo, _FogColor, 1.0 - computeFog(_FogMode, _FogStart, _FogEnd, _FogDensity, v_EyeVertPos.xyz, _EyePos.xyz));
  o_Alpha = 0.0;
  o_Position = vec4(v_EyeVertPos.xyz, v_Position.z);
  o_Normals = v_Normal;
}
)";

constexpr std::string_view SCubeMapFragmentMain = R"(void main(){
  vec4 l_Albedo = texCube(_CubeMap, v_TexCoord0) * _Diffuse;
  o_Albedo = l_Albedo;
  o_Emissive = l_Albedo.rgb * (_Emissive.rgb * _Emissive.a);
)";

constexpr std::string_view SBlankFragmentMain = R"(void main(){
  o_Albedo = _Diffuse;
  o_Emissive = vec3(0.0);
)";

constexpr std::string_view SConstants = R"(const float SB_PI = 3.141592653589793;
const vec3 UP = vec3(0.0, -1.0, 0.0);
const float SB_SUN_DISTANCE = 400000.0;
const float SB_SUN_COEFF = 450000.0;
)";

constexpr std::string_view SHash = R"(float hash(vec3 p){
  return fract(sin(p.x * 15.32758341 + p.y * 39.786792357 + p.z * 59.4583127 + 7.5312) * 43758.236237153) - 0.5;
}
)";

constexpr std::string_view SNoise = R"(vec3 hash3(vec3 p){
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
constexpr std::string_view SScattering = R"(vec3 totalRayleigh(vec3 p_Lambda, float p_N, float p_Pn, float p_Molecules){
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
  float l_D = max(1.0 - 2.0 * p_G * p_CosTheta + l_G2, 1e-6);
  return (1.0 / (4.0 * SB_PI)) * ((1.0 - l_G2) / (l_D * sqrt(l_D)));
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

// Only the nearest of the 27 cells counts for a star, and no distance beyond 100 / density
// counts at all. A cell on the far side of a cell wall lies at least half a cell away, so
// while density / 4 exceeds 100 the eight cells on the near side of each wall hold every
// distance that can count: the search visits those eight and gives the 27-cell answer.
constexpr std::string_view SStars = R"(float voronoiNearest(vec3 p_X, float p_Density){
  vec3 l_P = floor(p_X);
  vec3 l_F = fract(p_X);
  ivec3 l_Low = ivec3(-1);
  ivec3 l_High = ivec3(1);
  if (p_Density > 402.0){
    l_Low = ivec3(lessThan(l_F, vec3(0.5))) * -1;
    l_High = l_Low + 1;
  }
  float l_Nearest = 100.0;
  for (int k = l_Low.z; k <= l_High.z; k++)
    for (int j = l_Low.y; j <= l_High.y; j++)
      for (int i = l_Low.x; i <= l_High.x; i++){
        vec3 l_B = vec3(float(i), float(j), float(k));
        vec3 l_R = l_B - l_F + hash3(l_P + l_B);
        l_Nearest = min(l_Nearest, dot(l_R, l_R) * p_Density);
      }
  return l_Nearest;
}
float starsNearest(TStarsParams p){
  if (p.StarDensity < 1.0 || p.StarSize < 0.0001)
    return 100.0;
  float l_Density = max(1000.0 - p.StarDensity, 1e-6);
  float l_Size = 1.0 / (p.StarSize * 0.1);
  return voronoiNearest(p.EyeVertPos * l_Size, l_Density);
}
vec3 clouds(TCloudParams p){
  if (p.CloudIterations <= 0 || p.CloudColor.a <= 0.0001)
    return vec3(0.0);
  float l_Sum = 0.0;
  float l_Frequency = p.CloudFrequency;
  float l_Amplitude = p.CloudAmplitude;
  // Without fade the sum is multiplied by zero: the loop is left out.
  int l_Iterations = p.Fade == vec3(0.0) ? 0 : min(p.CloudIterations, 16);
  for (int i = 0; i < l_Iterations; i++){
    l_Sum += perlinNoise3D(p.EyeVertPos * l_Frequency) * l_Amplitude;
    l_Amplitude *= 0.5;
    l_Frequency *= 2.0;
  }
  return p.CloudColor.rgb * l_Sum * p.Fade * p.CloudColor.a;
}
)";

// Everything of the sky but the stars' twinkle: the scattered light with sun, moon and clouds
// before the tone map (rgb), and log2 of the squared distance to the nearest star (a; 100
// when no star is near or the stars are off). It depends on the block and the pixel's point
// on the box, never on the time. The sun's and the sky's constants come from the vertex
// program (SSkyConstantsMain). Where the formulas take acos and then cos of it, or raise to
// 1.5 and 0.5, the exact equivalents (the value itself, x * sqrt(x), sqrt(x)) stand in.
constexpr std::string_view SSkyTerms = R"(vec4 SkyTerms(){
  vec3 l_ViewDir = normalize(v_EyeVertPos.xyz - _EyePos.xyz);
  vec3 l_SunDirection = v_SunDirection.xyz;
  float l_SunE = v_SunDirection.w;
  vec3 l_BetaR = v_BetaR.xyz;
  vec3 l_BetaM = v_BetaM.xyz;
  float l_CosZenith = clamp(dot(UP, l_ViewDir), 0.0, 1.0);
  float l_ZenithAngle = acos(l_CosZenith);
  float l_Denom = l_CosZenith + 0.15 * pow(93.885 - ((l_ZenithAngle * 180.0) / SB_PI), -1.253);
  float l_SR = _RayleighZenithLength / l_Denom;
  float l_SM = _MieZenithLength / l_Denom;
  vec3 l_Fex = exp(-(l_BetaR * l_SR + l_BetaM * l_SM));
  float l_CosTheta = dot(l_ViewDir, l_SunDirection);
  vec3 l_BetaRTheta = l_BetaR * rayleighPhase(l_CosTheta * 0.5 + 0.5);
  vec3 l_BetaMTheta = l_BetaM * hgPhase(l_CosTheta, _MieDirectionalG);
  vec3 l_Ratio = (l_BetaRTheta + l_BetaMTheta) / max(l_BetaR + l_BetaM, vec3(1e-30));
  vec3 l_Out = max(l_SunE * l_Ratio * (1.0 - l_Fex), vec3(0.0));
  vec3 l_Lin = l_Out * sqrt(l_Out);
  l_Lin *= mix(vec3(1.0), sqrt(max(l_SunE * l_Ratio * l_Fex, vec3(0.0))), v_ShiftedDirection.w);
  float l_SunDisk = smoothstep(v_SunDisk.x, v_SunDisk.x + 0.00002, l_CosTheta);
  // Outside the disk every term of the moon is a multiple of zero.
  if (abs(_CrescentMoon) > 0.0001 && l_SunDisk > 0.0){
    if (_MoonSurface > 0.0){
      float l_S = perlinNoise3D(v_EyeVertPos.xyz);
      l_SunDisk *= 1.0 - clamp(smoothstep(l_S, l_S + 1.0, _MoonSurface), 0.0, 1.0);
    }
    float l_C1 = v_SunDisk.y;
    float l_CosThetaShifted = dot(l_ViewDir, v_ShiftedDirection.xyz);
    float l_Shadow = l_SunDisk * _CrescentMoon * 0.005;
    float l_Edge = smoothstep(l_C1, l_C1 + 0.00002, l_CosThetaShifted);
    if (_CrescentMoon > 0.0)
      l_SunDisk = mix(l_SunDisk, 0.0, l_Edge) + l_Shadow;
    else
      l_SunDisk = mix(0.0, l_SunDisk, l_Edge) + l_Shadow;
  }
  vec3 l_L0 = 0.1 * l_Fex + l_SunE * 19000.0 * l_Fex * l_SunDisk;
  vec3 l_TexColor = (l_Lin + l_L0) * 0.04 + vec3(0.0, 0.001, 0.0025) * 0.3;
  if (_Settings.y > 0.1){
    TCloudParams l_Clouds = TCloudParams(v_EyeVertPos.xyz, vec3(v_BetaR.w), _CloudColor, _CloudIterations, _CloudFrequency, _CloudAmplitude);
    l_TexColor += clouds(l_Clouds);
  }
  float l_Nearest = 100.0;
  if (_Settings.x > 0.1){
    TStarsParams l_Stars = TStarsParams(v_EyeVertPos.xyz, v_TexCoord0.xy, _TimeInfo.x, _StarDensity, _StarProbe, _StarSize, _StarSpark, _StarBrightness, _StarColor);
    l_Nearest = starsNearest(l_Stars);
  }
  return vec4(l_TexColor, log2(max(l_Nearest, 1e-12)));
}
)";

// The sky's colour from its terms: the stars' light for this moment (each pixel twinkles at
// its own phase) added to the scattered light, then the tone map. The star is
// (1 / sqrt(nearest)) ^ (sparkle * probe), written with the logarithm the terms keep.
constexpr std::string_view SSkyColor = R"(vec3 SkyColor(vec4 p_Terms, inout vec3 p_Emissive){
  vec3 l_TexColor = p_Terms.rgb;
  if (_Settings.x > 0.1 && _StarDensity >= 1.0 && _StarSize >= 0.0001){
    float l_Sparkle = max(sin((_TimeInfo.x * _StarSpark + hash(v_EyeVertPos.xyz)) * 4.0), 0.1);
    float l_Star = min(exp2(-0.5 * p_Terms.a * l_Sparkle * _StarProbe), 1e6);
    p_Emissive = _StarColor.rgb * l_Star * _StarBrightness;
    l_TexColor += p_Emissive;
  }
  vec3 l_Curve = uncharted2Tonemap(clamp(v_Tonemap.y * l_TexColor, vec3(0.0), vec3(1e6)));
  vec3 l_Color = l_Curve * v_Tonemap.x;
  return pow(max(l_Color, vec3(0.0)), vec3(v_Tonemap.z));
}
)";

constexpr std::string_view SProceduralFragmentMain = R"(void main(){
  vec3 l_Emissive = vec3(0.0);
  o_Albedo = vec4(SkyColor(SkyTerms(), l_Emissive), 1.0) * _Diffuse;
  o_Emissive = l_Emissive * (_Emissive.rgb * _Emissive.a);
)";

// The sky table: per pixel of one view, the sky's terms, which stay as long as the view and
// the block but its time do. The table's texels are half floats: the program that fills it
// draws from the rounded terms too, so that its frame is the frames that read the table.
constexpr std::string_view STableImage = "layout (binding = 1, rgba16f) uniform writeonly image2D _SkyTableImage;\n";
constexpr std::string_view STableSampler = "uniform sampler2D _SkyTable;\n";

constexpr std::string_view STableFillMain = R"(void main(){
  vec4 l_Terms = SkyTerms();
  l_Terms = vec4(unpackHalf2x16(packHalf2x16(l_Terms.xy)), unpackHalf2x16(packHalf2x16(l_Terms.zw)));
  imageStore(_SkyTableImage, ivec2(gl_FragCoord.xy), l_Terms);
  vec3 l_Emissive = vec3(0.0);
  o_Albedo = vec4(SkyColor(l_Terms, l_Emissive), 1.0) * _Diffuse;
  o_Emissive = l_Emissive * (_Emissive.rgb * _Emissive.a);
)";

constexpr std::string_view STableReadMain = R"(void main(){
  vec3 l_Emissive = vec3(0.0);
  o_Albedo = vec4(SkyColor(texelFetch(_SkyTable, ivec2(gl_FragCoord.xy), 0), l_Emissive), 1.0) * _Diffuse;
  o_Emissive = l_Emissive * (_Emissive.rgb * _Emissive.a);
)";

std::string Join(std::initializer_list<std::string_view> APieces)
{
    std::string text;
    for (std::string_view piece : APieces)
        text += piece;
    return text;
}

} // namespace

const std::string& SkyBoxProgramText(TSkyBoxProgram AProgram)
{
    const auto procedural = [](std::string_view ATable, std::string_view AMain) {
        return Join({SVersion, SGLSLFogDefines, SSampling, SBlock, SParamStructs, SGLSLFogFunction, SConstants,
                     SFragmentInputsOutputs, SSkyConstantsInputs, ATable, SHash, SNoise, SScattering, SStars, SSkyTerms,
                     SSkyColor, AMain, SFragmentTail});
    };
    static const std::array<std::string, 7> texts{
        Join({SVersion, SCubeMapVertexInputs, SVertexOutputs, SBlock, SCubeMapVertexMain}),
        Join({SVersion, SProceduralVertexInputs, SVertexOutputs, SSkyConstantsOutputs, SBlock, SConstants, SScattering,
              SSkyConstantsMain, SProceduralVertexMain}),
        Join({SVersion, SGLSLFogDefines, SSampling, SBlock, "uniform samplerCube _CubeMap;\n", SGLSLFogFunction,
              SFragmentInputsOutputs, SCubeMapFragmentMain, SFragmentTail}),
        procedural({}, SProceduralFragmentMain),
        Join({SVersion, SGLSLFogDefines, SSampling, SBlock, SGLSLFogFunction, SFragmentInputsOutputs,
              SBlankFragmentMain, SFragmentTail}),
        procedural(STableImage, STableFillMain),
        // Reading the table leaves the scattering, the noise and the stars' search out.
        Join({SVersion, SGLSLFogDefines, SSampling, SBlock, SGLSLFogFunction, SConstants, SFragmentInputsOutputs,
              SSkyConstantsInputs, STableSampler, SHash, SScattering, SSkyColor, STableReadMain, SFragmentTail}),
    };
    return texts[static_cast<std::size_t>(AProgram)];
}

} // namespace zorvane
