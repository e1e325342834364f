#pragma once
// GLSL texts that programs of several layers use as they are (the generated materials and the
// sky box): the fog mode bits and the fog factor.

#include <string_view>

namespace zorvane {

inline constexpr std::string_view SGLSLFogDefines = R"(#define GLI_FOG_ENABLED        1
#define GLI_FOG_MODE_LINEAR    2
#define GLI_FOG_MODE_EXP       4
#define GLI_FOG_MODE_EXP2      8
)";

// Fog factors: 1 is no fog. Linear fog with an end not beyond its start is a wall at the end.
inline constexpr std::string_view SGLSLFogFunction =
    R"(float computeFog(in int p_FogMode, in float p_FogStart, in float p_FogEnd, in float p_FogDensity, vec3 p_VertPos, vec3 p_EyePos){
  if ((p_FogMode & GLI_FOG_ENABLED) == 0)
    return 1.0;
  float l_Distance = length(p_VertPos - p_EyePos);
  float l_Fog;
  if ((p_FogMode & GLI_FOG_MODE_LINEAR) != 0){
    if (p_FogEnd <= p_FogStart)
      l_Fog = (l_Distance < p_FogEnd) ? 1.0 : 0.0;
    else
      l_Fog = (p_FogEnd - l_Distance) / (p_FogEnd - p_FogStart);
  } else if ((p_FogMode & GLI_FOG_MODE_EXP) != 0)
    l_Fog = exp(-(l_Distance * p_FogDensity));
  else
    l_Fog = exp(-((l_Distance * p_FogDensity) * (l_Distance * p_FogDensity)));
  return clamp(l_Fog, 0.0, 1.0);
}
)";

} // namespace zorvane
