/*
 * Hands the framework's registry the class objects of fourteen scene classes in a single call, so
 * that a form can name them.
 */
#include "Zorvane.Scene.Startup.h"

#include "Fmx.Rtti.h"
#include "Zorvane.Camera.h"
#include "Zorvane.Capsule.h"
#include "Zorvane.Cone.h"
#include "Zorvane.Control.h"
#include "Zorvane.Cube.h"
#include "Zorvane.Group.h"
#include "Zorvane.Light.h"
#include "Zorvane.Mesh.h"
#include "Zorvane.Segment.h"
#include "Zorvane.SkyBox.h"
#include "Zorvane.Sphere.h"
#include "Zorvane.Torus.h"
#include "Zorvane.Transform.h"

namespace zorvane {

void RegisterSceneLayer()
{
    // A scene class that forms are to name needs its entry here and its header included above.
    // StaticClass() passes the class object, so no node is made by this.
    fmx::RegisterClasses({TZorvaneControl::StaticClass(), TZorvaneTransform::StaticClass(),
                          TZorvaneSegment::StaticClass(), TZorvaneGroup::StaticClass(), TZorvaneMesh::StaticClass(),
                          TZorvaneCube::StaticClass(), TZorvaneCone::StaticClass(), TZorvaneSphere::StaticClass(),
                          TZorvaneTorus::StaticClass(), TZorvaneCapsule::StaticClass(), TZorvaneSkyBox::StaticClass(),
                          TZorvaneLight::StaticClass(), TZorvaneCamera::StaticClass(),
                          TZorvaneSmoothCameraController::StaticClass()});
}

} // namespace zorvane
