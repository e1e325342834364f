// Every property and event the viewport and the scene nodes publish for input, layout and
// painting goes through a form text and comes back the same, byte for byte: values that differ
// from their defaults, references by name and events by the name of the form's method.

#include "Zorvane3D.Program.h"

#include "Fmx.Controls3D.h"
#include "Fmx.Forms.h"
#include "Fmx.Streaming.h"
#include "GLTestFixture.h"
#include "Zorvane.Control.h"
#include "Zorvane.Viewport.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// A form with one method for every event type the text binds.
class TEventsForm : public fmx::TForm {
    FMX_CLASS(TEventsForm, fmx::TForm)
public:
    explicit TEventsForm(fmx::TComponent* AOwner) : fmx::TForm(AOwner) {}
    // The handlers are empty because no assertion depends on one running. The test only needs
    // methods that can be looked up by name and whose parameters fit the events they are bound to.
    void Notify(fmx::TObject*) {}
    void Mouse(fmx::TObject*, fmx::TMouseButton, fmx::TShiftState, float, float) {}
    void MouseMove(fmx::TObject*, fmx::TShiftState, float, float) {}
    void Mouse3D(fmx::TObject*, fmx::TMouseButton, fmx::TShiftState, float, float, const fmx::TPoint3D&,
                 const fmx::TPoint3D&)
    {
    }
    void MouseMove3D(fmx::TObject*, fmx::TShiftState, float, float, const fmx::TPoint3D&, const fmx::TPoint3D&) {}
    void Wheel(fmx::TObject*, fmx::TShiftState, int, bool&) {}
    void Key(fmx::TObject*, fmx::TKeyCode&, char32_t&, fmx::TShiftState) {}
    void Drag(fmx::TObject*, const fmx::TDragObject&, const fmx::TPointF&) {}
    void DragOver(fmx::TObject*, const fmx::TDragObject&, const fmx::TPointF&, fmx::TDragOperation&) {}
    void Paint(fmx::TObject*, fmx::TCanvas*, const fmx::TRectF&) {}
    void Render(fmx::TObject*, fmx::TContext3D*) {}
};

// The form text names its handlers by these strings, so each name on the right of an event line in
// SForm needs an entry here. One method can serve several events of the same signature: Mouse3D
// takes both OnMouseDown and OnMouseUp of the control.
FMX_IMPLEMENT_CLASS(TEventsForm, "RepublishedPropertiesTest")
{
    b.Method("Notify", &TEventsForm::Notify);
    b.Method("Mouse", &TEventsForm::Mouse);
    b.Method("MouseMove", &TEventsForm::MouseMove);
    b.Method("Mouse3D", &TEventsForm::Mouse3D);
    b.Method("MouseMove3D", &TEventsForm::MouseMove3D);
    b.Method("Wheel", &TEventsForm::Wheel);
    b.Method("Key", &TEventsForm::Key);
    b.Method("Drag", &TEventsForm::Drag);
    b.Method("DragOver", &TEventsForm::DragOver);
    b.Method("Paint", &TEventsForm::Paint);
    b.Method("Render", &TEventsForm::Render);
}

// This is both the input and, less one line, the expected output, so property order, indentation
// and number format must be the writer's own. Some values depend on others: with Align = Client
// and margins of 1, 2, 3 and 4, the viewport gets Position 1, 2, Width 200 - 1 - 3 = 196 and
// Height 100 - 2 - 4 = 94. Likewise RotationAngle.Z = 90 goes with a quaternion whose last two
// parts are the sine and cosine of 45 degrees. Change such values together.
const char* const SForm = R"(object Form1: TEventsForm
  ClientWidth = 200
  ClientHeight = 100
  object PopupMenu1: TPopupMenu
  end
  object ZorvaneViewport1: TZorvaneViewport
    Align = Client
    Anchors = [akLeft, akTop, akRight]
    ClipChildren = True
    ClipParent = True
    EnableDragHighlight = False
    Enabled = False
    Locked = True
    Margins.Left = 1
    Margins.Top = 2
    Margins.Right = 3
    Margins.Bottom = 4
    Padding.Left = 5
    Padding.Top = 6
    Padding.Right = 7
    Padding.Bottom = 8
    PopupMenu = PopupMenu1
    Position.X = 1
    Position.Y = 2
    RotationAngle = 30
    RotationCenter.X = 0.25
    RotationCenter.Y = 0.75
    Scale.X = 2
    Scale.Y = 3
    Size.PlatformDefault = True
    Width = 196
    Height = 94
    Visible = False
    HitTest = False
    Opacity = 0.5
    Cursor = crHandPoint
    DragMode = dmAutomatic
    OnClick = Notify
    OnDblClick = Notify
    OnMouseEnter = Notify
    OnMouseLeave = Notify
    OnMouseWheel = Wheel
    OnKeyDown = Key
    OnKeyUp = Key
    OnDragEnter = Drag
    OnDragOver = DragOver
    OnDragLeave = Notify
    OnDragDrop = Drag
    OnDragEnd = Notify
    OnMouseDown = Mouse
    OnMouseUp = Mouse
    OnMouseMove = MouseMove
    OnPainting = Paint
    OnPaint = Paint
    OnResize = Notify
    OnResized = Notify
    RendererType = ForwardRenderer
    FogColor = claBlack
    Color = claBlack
    Multisample = TwoSamples
    object ZorvaneControl1: TZorvaneControl
      Position.X = 1
      Scale.Y = 2
      RotationAngle.Z = 90
      Width = 2
      Height = 3
      Depth = 4
      Visible = False
      Opacity = 0.25
      Opaque = False
      ZWrite = False
      TwoSide = True
      Projection = Screen
      HitTest = False
      Locked = True
      VisibleContextMenu = False
      Cursor = crIBeam
      DragMode = dmAutomatic
      OnClick = Notify
      OnDblClick = Notify
      OnMouseEnter = Notify
      OnMouseLeave = Notify
      OnMouseWheel = Wheel
      OnKeyDown = Key
      OnKeyUp = Key
      OnDragEnter = Drag
      OnDragOver = DragOver
      OnDragLeave = Notify
      OnDragDrop = Drag
      OnDragEnd = Notify
      OnRender = Render
      OnMouseDown = Mouse3D
      OnMouseUp = Mouse3D
      OnMouseMove = MouseMove3D
      QualifiedName = 'Node'
      Quanternion = '(0,0,0.70710676908493,0.70710676908493)'
    end
  end
end
)";

class RepublishedPropertiesGL : public zvtest::GLTestFixture {};

TEST_F(RepublishedPropertiesGL, EveryRepublishedPropertyAndEventRoundTripsThroughAFormText)
{
    demo::InitializeUnits();
    fmx::Application().Initialize();
    // The form's class is local to this test, so it is registered by hand before the text that
    // names it is read.
    fmx::RegisterClasses({TEventsForm::StaticClass()});
    // The form has no owner, so the test frees it itself at the end.
    auto* form = fmx::Create<TEventsForm>(nullptr);
    fmx::ReadComponentFromText(SForm, form);
    auto* viewport = dynamic_cast<zorvane::TZorvaneViewport*>(form->FindComponent("ZorvaneViewport1"));
    ASSERT_NE(viewport, nullptr);
    // The written text alone would only show that the name survived; comparing pointers shows that
    // the reference was resolved to the menu object.
    EXPECT_EQ(viewport->PopupMenu(), form->FindComponent("PopupMenu1"));
    EXPECT_EQ(viewport->Cursor(), fmx::crHandPoint);
    // A viewport fills its parent's client area as made: the writer leaves that out.
    EXPECT_EQ(viewport->Align(), fmx::TAlignLayout::Client);
    std::string written = SForm;
    // The erased piece includes the indentation and the line break, so no blank line is left
    // behind. If the line is ever dropped from SForm or indented differently, find returns npos
    // and erase throws std::out_of_range.
    written.erase(written.find("    Align = Client\n"), std::string_view("    Align = Client\n").size());
    // The whole text is compared at once, so a missing, extra, reordered or differently formatted
    // line fails the test.
    EXPECT_EQ(fmx::WriteComponentToText(form), written);
    form->Free();
}

} // namespace
