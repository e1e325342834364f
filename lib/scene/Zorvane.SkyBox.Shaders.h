#pragma once
// The GLSL texts of the sky box: two vertex and three fragment programs assembled from fixed
// pieces (the version line, the uniform block "SkyBoxShaderData", the fog function, the
// sampling helpers, the scattering sky with its noise, stars and clouds). The procedural
// vertex program also works out the sky's constants, the same for every pixel, and hands them
// to the fragment program as flat outputs.

#include <string>

namespace zorvane {

enum class TSkyBoxProgram { CubeMapVertex, ProceduralVertex, CubeMapFragment, ProceduralFragment, BlankFragment };

// The whole text of one program (built once per process).
const std::string& SkyBoxProgramText(TSkyBoxProgram AProgram);

} // namespace zorvane
