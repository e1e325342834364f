#include "Zorvane.Rendering.SceneNodes.h"

namespace zorvane::scenenodes {

// The engine's scene nodes are not built yet: each query gives the answer for a plain
// framework control. The scene-node classes answer here once they exist.

bool IsSkyBox(const fmx::TControl3D*)
{
    return false;
}

bool EngineNodeBounds(const fmx::TControl3D*, fmx::TBoundingBox&, bool&)
{
    return false;
}

std::vector<fmx::TControl3D*> ChildMeshes(fmx::TControl3D*)
{
    return {};
}

void ClearRenderingList(fmx::TControl3D*) {}

bool EngineShaderLight(const fmx::TLight*, TZorvaneShaderLight&)
{
    return false;
}

void UpdateCamera(fmx::TCamera*) {}

} // namespace zorvane::scenenodes
