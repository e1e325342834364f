/*
 * Picks the shader variable type from an output's component count: 1 gives a float, 3 a vec3, and
 * any other count a vec4.
 */
#include "Zorvane.Material.GBuffer.h"

namespace zorvane {

TZorvaneShaderNodeVariableType GBufferVariableType(const TGBufferOutput& AOutput) noexcept
{
    switch (AOutput.Components) {
    case 1: return TZorvaneShaderNodeVariableType::stFloat;
    case 3: return TZorvaneShaderNodeVariableType::stVec3;
    default: return TZorvaneShaderNodeVariableType::stVec4;
    }
}

} // namespace zorvane
