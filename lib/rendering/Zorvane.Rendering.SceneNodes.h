#pragma once
// What the viewport and the passes ask of the engine's own scene nodes (sky box, engine
// control, mesh, light, camera), beyond what every framework 3D control answers. The scene
// layer lies below this one, so these queries look at the scene's classes directly; any other
// control answers as a plain framework control does.

#include "Fmx.Types3D.h"
#include "Zorvane.Context.Types.h"

#include <vector>

namespace fmx {
class TMetaClass;
class TCamera;
class TControl3D;
class TLight;
} // namespace fmx

namespace zorvane::scenenodes {

// Whether the control is of the class or inherits from it (by the framework's metaclasses).
bool IsOfClass(const fmx::TControl3D* ACtrl, const fmx::TMetaClass* AClass);
// Sky boxes go first in the rendering list and are never culled.
bool IsSkyBox(const fmx::TControl3D* ACtrl);
// For an engine node: its absolute bounding box and its FrustumCullingCheck, answering true;
// false for any other control.
bool EngineNodeBounds(const fmx::TControl3D* ACtrl, fmx::TBoundingBox& ABox, bool& AFrustumCullingCheck);
// The model an engine mesh belongs to; none for other controls.
fmx::TControl3D* ModelOf(fmx::TControl3D* ACtrl);
// The child meshes of an engine mesh; none for other controls.
std::vector<fmx::TControl3D*> ChildMeshes(fmx::TControl3D* ACtrl);
// Empties the control's own rendering list (engine nodes keep one).
void ClearRenderingList(fmx::TControl3D* ACtrl);
// The shader light an engine light publishes; false for other lights.
bool EngineShaderLight(const fmx::TLight* ALight, TZorvaneShaderLight& ALightRecord);
// Brings an engine camera up to date when it asks for it.
void UpdateCamera(fmx::TCamera* ACamera);
// Whether the control draws anything outside design time: cameras, lights and dummies draw
// nothing then, except a smooth camera controller that shows itself.
bool DrawsOutsideDesign(const fmx::TControl3D* ACtrl);

} // namespace zorvane::scenenodes
