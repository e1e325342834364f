#include "Zorvane.Rendering.SceneNodes.h"

#include "Zorvane.Camera.h"
#include "Zorvane.Control.h"
#include "Zorvane.Light.h"
#include "Zorvane.Mesh.h"
#include "Zorvane.SkyBox.h"

namespace zorvane::scenenodes {

// The class chain of the framework's metaclasses: a few pointer steps, where a failing
// dynamic_cast compares type names along the whole hierarchy (picking and culling ask for
// every control of the rendering list).
bool IsOfClass(const fmx::TControl3D* ACtrl, const fmx::TMetaClass* AClass)
{
    return ACtrl && ACtrl->ClassType()->InheritsFrom(AClass);
}

bool IsSkyBox(const fmx::TControl3D* ACtrl)
{
    return IsOfClass(ACtrl, TZorvaneSkyBox::StaticClass());
}

bool EngineNodeBounds(const fmx::TControl3D* ACtrl, fmx::TBoundingBox& ABox, bool& AFrustumCullingCheck)
{
    if (!IsOfClass(ACtrl, TZorvaneControl::StaticClass()))
        return false;
    auto* control = static_cast<TZorvaneControl*>(const_cast<fmx::TControl3D*>(ACtrl));
    ABox = control->GetAbsoluteBoundingBox();
    AFrustumCullingCheck = control->FrustumCullingCheck();
    return true;
}

fmx::TControl3D* ModelOf(fmx::TControl3D* ACtrl)
{
    auto* mesh = dynamic_cast<TZorvaneMesh*>(ACtrl);
    return mesh ? mesh->Model() : nullptr;
}

std::vector<fmx::TControl3D*> ChildMeshes(fmx::TControl3D* ACtrl)
{
    auto* mesh = dynamic_cast<TZorvaneMesh*>(ACtrl);
    if (!mesh)
        return {};
    return std::vector<fmx::TControl3D*>(mesh->Meshes().begin(), mesh->Meshes().end());
}

// Engine nodes render through the viewport's flat list and keep no list of their own.
void ClearRenderingList(fmx::TControl3D*) {}

bool EngineShaderLight(const fmx::TLight* ALight, TZorvaneShaderLight& ALightRecord)
{
    auto* light = dynamic_cast<const TZorvaneLight*>(ALight);
    if (!light)
        return false;
    ALightRecord = light->LightDescriptionEx();
    return true;
}

void UpdateCamera(fmx::TCamera* ACamera)
{
    if (auto* camera = dynamic_cast<TZorvaneCamera*>(ACamera); camera && camera->UpdateNeeded())
        camera->Update();
}

bool DrawsOutsideDesign(const fmx::TControl3D* ACtrl)
{
    if (IsOfClass(ACtrl, TZorvaneSmoothCameraController::StaticClass()))
        return static_cast<const TZorvaneSmoothCameraController*>(ACtrl)->ShowController();
    return !(IsOfClass(ACtrl, fmx::TCamera::StaticClass()) || IsOfClass(ACtrl, fmx::TLight::StaticClass()) ||
             IsOfClass(ACtrl, fmx::TDummy::StaticClass()));
}

} // namespace zorvane::scenenodes
