#pragma once
// The G-buffer table (Zorvane.Context.GBuffer) as the fragment generator declares its outputs.

#include "Zorvane.Context.GBuffer.h"
#include "Zorvane.Material.Default.Nodes.h"

namespace zorvane {

// The generator's variable type of the output.
TZorvaneShaderNodeVariableType GBufferVariableType(const TGBufferOutput& AOutput) noexcept;

} // namespace zorvane
