#pragma once
// The program's one form. Its text, compiled in under the name "TFORM1" (Unit1.fmx), holds the
// whole scene; reading it makes every component with the form as owner, and FormCreate then
// finishes the wiring that the text cannot hold.

#include "Fmx.Ani.h"
#include "Fmx.Forms.h"

namespace zorvane {
class TZorvaneViewport;
class TZorvaneCube;
class TZorvaneCone;
class TZorvaneSphere;
class TZorvaneTorus;
class TZorvaneCapsule;
} // namespace zorvane

class TForm1 : public fmx::TForm
{
    FMX_CLASS(TForm1, fmx::TForm)
public:
    explicit TForm1(fmx::TComponent* AOwner) : fmx::TForm(AOwner) {}

    // Set by the reader from the components of the same name.
    zorvane::TZorvaneViewport* ZorvaneViewport1 = nullptr;
    zorvane::TZorvaneCube* ZorvaneCube1 = nullptr;
    zorvane::TZorvaneCone* ZorvaneCone1 = nullptr;
    fmx::TFloatAnimation* FloatAnimation1 = nullptr;
    zorvane::TZorvaneSphere* ZorvaneSphere1 = nullptr;
    fmx::TFloatAnimation* FloatAnimation2 = nullptr;
    zorvane::TZorvaneTorus* ZorvaneTorus1 = nullptr;
    fmx::TFloatAnimation* FloatAnimation4 = nullptr;
    zorvane::TZorvaneCapsule* ZorvaneCapsule1 = nullptr;
    fmx::TFloatAnimation* FloatAnimation3 = nullptr;

    void FormCreate(fmx::TObject* Sender);
};

// The main form, once the program made it.
extern TForm1* Form1;
