#pragma once
// The program's one form. Its text, compiled in under the name "TFORM1" (Unit1.fmx), holds the
// whole scene; reading it makes every component with the form as owner, and FormCreate then
// finishes the wiring that the text cannot hold.

#include "Fmx.Ani.h"
#include "Fmx.Forms.h"

namespace zorvane {
class TZorvaneBlinnMaterialSource;
class TZorvaneCapsule;
class TZorvaneCone;
class TZorvaneCube;
class TZorvaneLambertMaterialSource;
class TZorvaneLight;
class TZorvanePhongMaterialSource;
class TZorvaneRenderPassEnvironment;
class TZorvaneRimLightingMaterialSource;
class TZorvaneSkyBox;
class TZorvaneSphere;
class TZorvaneTorus;
class TZorvaneViewport;
} // namespace zorvane

class TForm1 : public fmx::TForm {
    FMX_CLASS(TForm1, fmx::TForm)
public:
    explicit TForm1(fmx::TComponent* AOwner) : fmx::TForm(AOwner) {}

    // Set by the reader from the components of the same name.
    zorvane::TZorvaneViewport* ZorvaneViewport1 = nullptr;
    zorvane::TZorvaneCube* ZorvaneCube1 = nullptr;
    zorvane::TZorvaneLight* ZorvaneLight1 = nullptr;
    zorvane::TZorvaneBlinnMaterialSource* ZorvaneBlinnMaterialSource1 = nullptr;
    zorvane::TZorvaneSkyBox* ZorvaneSkyBox1 = nullptr;
    zorvane::TZorvaneCone* ZorvaneCone1 = nullptr;
    zorvane::TZorvaneBlinnMaterialSource* ZorvaneBlinnMaterialSource2 = nullptr;
    zorvane::TZorvaneRenderPassEnvironment* ZorvaneRenderPassEnvironment1 = nullptr;
    fmx::TFloatAnimation* FloatAnimation1 = nullptr;
    zorvane::TZorvaneSphere* ZorvaneSphere1 = nullptr;
    zorvane::TZorvanePhongMaterialSource* ZorvanePhongMaterialSource1 = nullptr;
    fmx::TFloatAnimation* FloatAnimation2 = nullptr;
    zorvane::TZorvaneTorus* ZorvaneTorus1 = nullptr;
    zorvane::TZorvaneLambertMaterialSource* ZorvaneLambertMaterialSource1 = nullptr;
    fmx::TFloatAnimation* FloatAnimation4 = nullptr;
    zorvane::TZorvaneCapsule* ZorvaneCapsule1 = nullptr;
    zorvane::TZorvaneRimLightingMaterialSource* ZorvaneRimLightingMaterialSource1 = nullptr;
    fmx::TFloatAnimation* FloatAnimation3 = nullptr;

    // The light goes under the design camera (the scene is lit from where it is seen), and the
    // environment pass renders 512 x 512 faces around the cube every frame.
    void FormCreate(fmx::TObject* Sender);
};

// The main form, once the program made it.
extern TForm1* Form1;
