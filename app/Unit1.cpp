/*
 * Ties the form class to the form text that describes the scene. The class registration maps names
 * to members, so that the reader can fill the component pointers and find the creation handler.
 * That handler then uses those pointers to attach the light and start the environment pass.
 */
#include "Unit1.h"

#include "Zorvane.Capsule.h"
#include "Zorvane.Cone.h"
#include "Zorvane.Controller.Passes.Environment.h"
#include "Zorvane.Cube.h"
#include "Zorvane.Light.h"
#include "Zorvane.Material.Blinn.h"
#include "Zorvane.Material.Lambert.h"
#include "Zorvane.Material.Phong.h"
#include "Zorvane.Material.RimLighting.h"
#include "Zorvane.SkyBox.h"
#include "Zorvane.Sphere.h"
#include "Zorvane.Torus.h"
#include "Zorvane.Viewport.h"

// Run has CreateForm fill this, and TProgramEnd sets it back to null once DoneApplication has run.
TForm1* Form1 = nullptr;

FMX_IMPLEMENT_CLASS(TForm1, "Unit1")
{
    // Each string is what the reader matches against a component's name, so renaming a member
    // means changing its string and the form's text together.
    b.Field("ZorvaneViewport1", &TForm1::ZorvaneViewport1).Published();
    b.Field("ZorvaneCube1", &TForm1::ZorvaneCube1).Published();
    b.Field("ZorvaneLight1", &TForm1::ZorvaneLight1).Published();
    b.Field("ZorvaneBlinnMaterialSource1", &TForm1::ZorvaneBlinnMaterialSource1).Published();
    b.Field("ZorvaneSkyBox1", &TForm1::ZorvaneSkyBox1).Published();
    b.Field("ZorvaneCone1", &TForm1::ZorvaneCone1).Published();
    b.Field("ZorvaneBlinnMaterialSource2", &TForm1::ZorvaneBlinnMaterialSource2).Published();
    b.Field("ZorvaneRenderPassEnvironment1", &TForm1::ZorvaneRenderPassEnvironment1).Published();
    b.Field("FloatAnimation1", &TForm1::FloatAnimation1).Published();
    b.Field("ZorvaneSphere1", &TForm1::ZorvaneSphere1).Published();
    b.Field("ZorvanePhongMaterialSource1", &TForm1::ZorvanePhongMaterialSource1).Published();
    b.Field("FloatAnimation2", &TForm1::FloatAnimation2).Published();
    b.Field("ZorvaneTorus1", &TForm1::ZorvaneTorus1).Published();
    b.Field("ZorvaneLambertMaterialSource1", &TForm1::ZorvaneLambertMaterialSource1).Published();
    b.Field("FloatAnimation4", &TForm1::FloatAnimation4).Published();
    b.Field("ZorvaneCapsule1", &TForm1::ZorvaneCapsule1).Published();
    b.Field("ZorvaneRimLightingMaterialSource1", &TForm1::ZorvaneRimLightingMaterialSource1).Published();
    b.Field("FloatAnimation3", &TForm1::FloatAnimation3).Published();
    b.Method("FormCreate", &TForm1::FormCreate);
}

// Dereferences the pointers unchecked, so the reader must have set them first.
void TForm1::FormCreate(fmx::TObject*)
{
    ZorvaneLight1->SetParent(ZorvaneViewport1->GetDesignCamera());
    ZorvaneRenderPassEnvironment1->SetMapSize(512);
    ZorvaneRenderPassEnvironment1->SetIsDynamic(true);
    ZorvaneRenderPassEnvironment1->SetTarget(ZorvaneCube1);
    // Switched on last, when size, dynamic flag and target are already set.
    ZorvaneRenderPassEnvironment1->SetEnabled(true);
}
