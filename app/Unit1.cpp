#include "Unit1.h"

#include "Zorvane.Capsule.h"
#include "Zorvane.Cone.h"
#include "Zorvane.Cube.h"
#include "Zorvane.Sphere.h"
#include "Zorvane.Torus.h"
#include "Zorvane.Viewport.h"

TForm1* Form1 = nullptr;

FMX_IMPLEMENT_CLASS(TForm1, "Unit1")
{
    b.Field("ZorvaneViewport1", &TForm1::ZorvaneViewport1).Published();
    b.Field("ZorvaneCube1", &TForm1::ZorvaneCube1).Published();
    b.Field("ZorvaneCone1", &TForm1::ZorvaneCone1).Published();
    b.Field("FloatAnimation1", &TForm1::FloatAnimation1).Published();
    b.Field("ZorvaneSphere1", &TForm1::ZorvaneSphere1).Published();
    b.Field("FloatAnimation2", &TForm1::FloatAnimation2).Published();
    b.Field("ZorvaneTorus1", &TForm1::ZorvaneTorus1).Published();
    b.Field("FloatAnimation4", &TForm1::FloatAnimation4).Published();
    b.Field("ZorvaneCapsule1", &TForm1::ZorvaneCapsule1).Published();
    b.Field("FloatAnimation3", &TForm1::FloatAnimation3).Published();
    b.Method("FormCreate", &TForm1::FormCreate);
}

void TForm1::FormCreate(fmx::TObject*)
{
}
