#pragma once
// The GLSL texts of the sky box: two vertex and three fragment programs assembled from fixed
// pieces (the version line, the uniform block "SkyBoxShaderData", the fog function, the
// sampling helpers, the scattering sky with its noise, stars and clouds). The procedural
// vertex program also works out the sky's constants, the same for every pixel, and hands them
// to the fragment program as flat outputs.
//
// The procedural sky comes in three fragment programs with one picture: the whole sky worked
// out per pixel (ProceduralFragment), the same writing the sky's time-free terms into the sky
// table, an image of the view's size (ProceduralTableFill), and the one that reads them back
// and adds only the stars' twinkle and the tone map (ProceduralTableRead).

#include <string>

namespace zorvane {

enum class TSkyBoxProgram {
    CubeMapVertex,
    ProceduralVertex,
    CubeMapFragment,
    ProceduralFragment,
    BlankFragment,
    ProceduralTableFill,
    ProceduralTableRead
};

// The image unit the table-filling program writes the sky table through.
inline constexpr int SkyTableImageUnit = 1;

// The whole text of one program (built once per process).
const std::string& SkyBoxProgramText(TSkyBoxProgram AProgram);

} // namespace zorvane
