#include "Fmx.Controls.h"

#include "Fmx.Ani.h"
#include "Fmx.ScopeGuard.h"

#include <algorithm>
#include <array>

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
    // The size of an aligned control moves its siblings.
    if (FAlign != TAlignLayout::None)
        ApplyAlign();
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

void TControl::SetMargins(const TBounds& value)
{
    if (value == FMargins)
        return;
    FMargins = value;
    if (FAlign != TAlignLayout::None)
        ApplyAlign();
}

void TControl::SetPadding(const TBounds& value)
{
    if (value == FPadding)
        return;
    FPadding = value;
    Realign();
}

namespace {

// The parents laying their children out now: a child's resize that asks its parent to lay
// out again while that is going on has nothing to add.
thread_local std::vector<const TFmxObject*> Aligning;

} // namespace

void AlignChildren(TFmxObject& parent, TRectF area)
{
    if (std::find(Aligning.begin(), Aligning.end(), &parent) != Aligning.end())
        return;
    Aligning.push_back(&parent);
    const TFinally done([] { Aligning.pop_back(); });
    using A = TAlignLayout;
    // A copy: a resize handler may add or remove children.
    const std::vector<TFmxObject*> order(parent.Children());
    const auto each = [&](auto&& kinds, auto&& place) {
        for (TFmxObject* child : order)
            if (auto* control = dynamic_cast<TControl*>(child);
                control != nullptr && control->Visible() && std::count(kinds.begin(), kinds.end(), control->Align()))
                place(*control, control->Margins());
    };
    const auto width = [&](const TBounds& margins) {
        return std::max(area.Width() - margins.Left - margins.Right, 0.0f);
    };
    each(std::array{A::MostTop, A::MostBottom}, [&](TControl& control, const TBounds& m) {
        const float height = control.Height();
        if (control.Align() == A::MostTop) {
            control.SetBounds(area.Left + m.Left, area.Top + m.Top, width(m), height);
            area.Top += m.Top + height + m.Bottom;
        } else {
            control.SetBounds(area.Left + m.Left, area.Bottom - m.Bottom - height, width(m), height);
            area.Bottom -= m.Bottom + height + m.Top;
        }
    });
    each(std::array{A::Top, A::Bottom}, [&](TControl& control, const TBounds& m) {
        const float height = control.Height();
        if (control.Align() == A::Top) {
            control.SetBounds(area.Left + m.Left, area.Top + m.Top, width(m), height);
            area.Top += m.Top + height + m.Bottom;
        } else {
            control.SetBounds(area.Left + m.Left, area.Bottom - m.Bottom - height, width(m), height);
            area.Bottom -= m.Bottom + height + m.Top;
        }
    });
    each(std::array{A::Client}, [&](TControl& control, const TBounds& m) {
        control.SetBounds(area.Left + m.Left, area.Top + m.Top, width(m),
                          std::max(area.Height() - m.Top - m.Bottom, 0.0f));
    });
}

void TControl::ApplyAlign()
{
    if (auto* parent = dynamic_cast<TControl*>(Parent()))
        parent->Realign();
    else if (auto* scene = dynamic_cast<IScene*>(Parent()))
        AlignChildren(*Parent(), TRectF(0, 0, scene->GetClientSize().Width, scene->GetClientSize().Height));
}

void TControl::Realign()
{
    const TRectF area(FPadding.Left, FPadding.Top, FWidth - FPadding.Right, FHeight - FPadding.Bottom);
    AlignChildren(*this, area);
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
    // An invisible aligned control takes no room.
    if (FAlign != TAlignLayout::None)
        ApplyAlign();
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
    auto* control = dynamic_cast<TControl*>(AObject);
    if (control != nullptr)
        control->Repaint();
    TFmxObject::DoRemoveObject(AObject);
    // The room an aligned child took goes to the others.
    if (control != nullptr && control->Align() != TAlignLayout::None)
        Realign();
}

void TControl::ParentChanged()
{
    TFmxObject::ParentChanged();
    if (FAlign != TAlignLayout::None)
        ApplyAlign();
    Repaint();
}

} // namespace fmx
