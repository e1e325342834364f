#include "Fmx.Controls.h"

#include "Fmx.Ani.h"
#include "Fmx.ScopeGuard.h"

#include <algorithm>

namespace fmx {

// ---------------------------------------------------------------------------------------
// TPosition

FMX_IMPLEMENT_CLASS(TPosition, "Fmx.Controls")
{
    b.Property("X", &TPosition::X, &TPosition::SetX);
    b.Property("Y", &TPosition::Y, &TPosition::SetY);
}

void TPosition::SetPoint(const TPointF& value)
{
    if (value == FPoint)
        return;
    FPoint = value;
    FOnChange(this);
}

void TPosition::Assign(TPersistent* Source)
{
    if (auto* position = dynamic_cast<TPosition*>(Source)) {
        SetPoint(position->Point());
        return;
    }
    TPersistent::Assign(Source);
}

// ---------------------------------------------------------------------------------------
// TControl

FMX_IMPLEMENT_CLASS(TControl, "Fmx.Controls")
{
    b.Property("Align", &TControl::Align, &TControl::SetAlign);
    b.Property("Position", &TControl::Position).Owned();
    b.Property("Width", &TControl::Width, &TControl::SetWidth);
    b.Property("Height", &TControl::Height, &TControl::SetHeight);
    b.Property("Visible", &TControl::Visible, &TControl::SetVisible).Default(true);
    b.Property("HitTest", &TControl::HitTest, &TControl::SetHitTest).Default(true);
    b.Property("Opacity", &TControl::Opacity, &TControl::SetOpacity).Default(1.0f);
    b.Property("OnMouseDown", &TControl::OnMouseDown, &TControl::SetOnMouseDown);
    b.Property("OnMouseUp", &TControl::OnMouseUp, &TControl::SetOnMouseUp);
    b.Property("OnMouseMove", &TControl::OnMouseMove, &TControl::SetOnMouseMove);
    b.Property("OnMouseWheel", &TControl::OnMouseWheel, &TControl::SetOnMouseWheel);
    b.Property("OnPaint", &TControl::OnPaint, &TControl::SetOnPaint);
    b.Property("OnResize", &TControl::OnResize, &TControl::SetOnResize);
}

TControl::TControl(TComponent* AOwner) : TFmxObject(AOwner), FPosition(MakeObject<TPosition>())
{
    FPosition->SetOnChange(TNotifyEvent(this, &TControl::PositionChanged));
}

TControl::~TControl() = default;

void TControl::PositionChanged(TObject*)
{
    Repaint();
}

void TControl::SetSize(float width, float height)
{
    SetBounds(FPosition->X(), FPosition->Y(), width, height);
}

void TControl::SetBounds(float x, float y, float width, float height)
{
    width = std::max(width, 0.0f);
    height = std::max(height, 0.0f);
    const bool resized = width != FWidth || height != FHeight;
    if (!resized && x == FPosition->X() && y == FPosition->Y())
        return;
    Repaint();
    FWidth = width;
    FHeight = height;
    FPosition->SetPoint({x, y});
    if (resized) {
        Realign();
        Resize();
    }
    Repaint();
}

TRectF TControl::AbsoluteRect() const
{
    const TPointF topLeft = LocalToAbsolute({0, 0});
    return {topLeft, FWidth, FHeight};
}

TPointF TControl::LocalToAbsolute(const TPointF& point) const
{
    TPointF result = point;
    for (const TFmxObject* o = this; o != nullptr; o = o->Parent())
        if (auto* control = dynamic_cast<const TControl*>(o))
            result += control->FPosition->Point();
    return result;
}

TPointF TControl::AbsoluteToLocal(const TPointF& point) const
{
    return point - LocalToAbsolute({0, 0});
}

void TControl::SetAlign(TAlignLayout value)
{
    if (value == FAlign)
        return;
    FAlign = value;
    ApplyAlign();
}

void TControl::ApplyAlign()
{
    if (FAlign != TAlignLayout::Client)
        return;
    if (auto* parent = dynamic_cast<TControl*>(Parent()))
        SetBounds(0, 0, parent->Width(), parent->Height());
    else if (auto* scene = dynamic_cast<IScene*>(Parent()))
        SetBounds(0, 0, scene->GetClientSize().Width, scene->GetClientSize().Height);
}

void TControl::Realign()
{
    for (TFmxObject* child : Children())
        if (auto* control = dynamic_cast<TControl*>(child))
            control->ApplyAlign();
}

void TControl::SetVisible(bool value)
{
    if (value == FVisible)
        return;
    // Hiding must paint over the control's rectangle, so mark it while it is still visible.
    if (!value)
        Repaint();
    FVisible = value;
    if (value)
        Repaint();
    TAnimation::StartTriggerAnimation(this, "IsVisible");
}

bool TControl::ParentedVisible() const
{
    for (const TFmxObject* o = this; o != nullptr; o = o->Parent())
        if (auto* control = dynamic_cast<const TControl*>(o); control != nullptr && !control->FVisible)
            return false;
    return true;
}

void TControl::SetOpacity(float value)
{
    value = std::clamp(value, 0.0f, 1.0f);
    if (value == FOpacity)
        return;
    FOpacity = value;
    Repaint();
}

float TControl::AbsoluteOpacity() const
{
    if (auto* parent = dynamic_cast<const TControl*>(Parent()))
        return FOpacity * parent->AbsoluteOpacity();
    return FOpacity;
}

IScene* TControl::Scene() const
{
    for (TFmxObject* o = Parent(); o != nullptr; o = o->Parent())
        if (auto* scene = dynamic_cast<IScene*>(o))
            return scene;
    return nullptr;
}

TCanvas* TControl::Canvas() const
{
    if (FPaintCanvas != nullptr)
        return FPaintCanvas;
    IScene* scene = Scene();
    return scene != nullptr ? scene->GetCanvas() : nullptr;
}

void TControl::Repaint()
{
    if (!FVisible)
        return;
    InvalidateRect(LocalRect());
}

void TControl::InvalidateRect(const TRectF& rect)
{
    IScene* scene = Scene();
    if (scene == nullptr || !ParentedVisible())
        return;
    TRectF absolute = rect;
    const TPointF topLeft = LocalToAbsolute({0, 0});
    absolute.Offset(topLeft.X, topLeft.Y);
    scene->AddUpdateRect(absolute);
}

void TControl::PaintTo(TCanvas& canvas, const TRectF& rect, TFmxObject*)
{
    TCanvas* const savedCanvas = FPaintCanvas;
    const TPointF savedOffset = canvas.Offset();
    FPaintCanvas = &canvas;
    canvas.SetOffset(rect.TopLeft());
    const TFinally restore([&] {
        canvas.SetOffset(savedOffset);
        FPaintCanvas = savedCanvas;
    });
    Paint();
    FOnPaint(this, &canvas, LocalRect());
    PaintChildren();
}

void TControl::PaintChildren()
{
    TCanvas* canvas = FPaintCanvas;
    if (canvas == nullptr)
        return;
    const TPointF origin = canvas->Offset();
    for (TFmxObject* child : std::vector<TFmxObject*>(Children())) {
        auto* control = dynamic_cast<TControl*>(child);
        if (control == nullptr || !control->Visible())
            continue;
        const TPointF at = origin + control->Position()->Point();
        control->PaintTo(*canvas, TRectF(at, control->Width(), control->Height()), this);
    }
}

IControl* TControl::ObjectAtPoint(const TPointF& absolutePoint)
{
    if (!FVisible)
        return nullptr;
    for (auto child = Children().rbegin(); child != Children().rend(); ++child)
        if (auto* control = dynamic_cast<TControl*>(*child))
            if (IControl* hit = control->ObjectAtPoint(absolutePoint))
                return hit;
    if (CheckHitTest(FHitTest) && AbsoluteRect().Contains(absolutePoint))
        return this;
    return nullptr;
}

IControl* TControl::FindTarget(const TPointF& absolutePoint, const TDragObject& Data)
{
    if (!FVisible)
        return nullptr;
    for (auto child = Children().rbegin(); child != Children().rend(); ++child)
        if (auto* control = dynamic_cast<TControl*>(*child))
            if (IControl* target = control->FindTarget(absolutePoint, Data))
                return target;
    if (!CheckHitTest(FHitTest) || !AbsoluteRect().Contains(absolutePoint))
        return nullptr;
    TDragOperation operation = TDragOperation::None;
    DragOver(Data, absolutePoint, operation);
    return operation != TDragOperation::None ? this : nullptr;
}

void TControl::DragOver(const TDragObject& Data, const TPointF& Point, TDragOperation& Operation)
{
    FOnDragOver(this, Data, Point, Operation);
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, float x, float y)
{
    FOnMouseDown(this, button, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, float x, float y)
{
    FOnMouseUp(this, button, shift, x, y);
}

void TControl::MouseMove(TShiftState shift, float x, float y)
{
    FOnMouseMove(this, shift, x, y);
}

void TControl::MouseWheel(TShiftState shift, int wheelDelta, bool& handled)
{
    FOnMouseWheel(this, shift, wheelDelta, handled);
}

void TControl::Resize()
{
    FOnResize(this);
}

void TControl::DoRemoveObject(TFmxObject* AObject)
{
    if (auto* control = dynamic_cast<TControl*>(AObject))
        control->Repaint();
    TFmxObject::DoRemoveObject(AObject);
}

void TControl::ParentChanged()
{
    TFmxObject::ParentChanged();
    ApplyAlign();
    Repaint();
}

} // namespace fmx
