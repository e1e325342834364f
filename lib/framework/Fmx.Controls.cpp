/*
 * Implements the visual control: its published properties, its position and size, layout by
 * anchors and alignment, repaint requests, painting, hit-testing and drag targets. Changes of
 * bounds pass through SetBounds, which marks the old place, stores the new values, lays the
 * children out, raises the resize events and marks the new place. Marking goes up the parent chain
 * to the scene as an absolute rectangle; painting comes down again through PaintTo, PaintContent
 * and PaintChildren, with a detour over a layer bitmap for transformed controls. Event handlers
 * may free a control or its whole form, so code that runs after one asks a watch before it touches
 * members or the canvas.
 */
#include "Fmx.Controls.h"

#include "Fmx.Ani.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.ScopeGuard.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <numbers>

namespace fmx {

namespace {

struct TCursorIdent {
    TCursor Value;
    std::string_view Name;
};
// Both directions of the mapping scan this one table, so an entry added here can be read and
// written at once. The names are views of string literals, which live as long as the program.
constexpr TCursorIdent CursorIdents[] = {
    {crDefault, "crDefault"},     {crNone, "crNone"},           {crArrow, "crArrow"},
    {crCross, "crCross"},         {crIBeam, "crIBeam"},         {crSizeNESW, "crSizeNESW"},
    {crSizeNS, "crSizeNS"},       {crSizeNWSE, "crSizeNWSE"},   {crSizeWE, "crSizeWE"},
    {crUpArrow, "crUpArrow"},     {crHourGlass, "crHourGlass"}, {crDrag, "crDrag"},
    {crNoDrop, "crNoDrop"},       {crHSplit, "crHSplit"},       {crVSplit, "crVSplit"},
    {crMultiDrag, "crMultiDrag"}, {crSQLWait, "crSQLWait"},     {crNo, "crNo"},
    {crAppStart, "crAppStart"},   {crHelp, "crHelp"},           {crHandPoint, "crHandPoint"},
    {crSizeAll, "crSizeAll"}};

} // namespace

// The type info is built on the first call and kept in a static, so later calls return the same
// pointer.
const TTypeInfo* CursorTypeInfo()
{
    static const TTypeInfo* const info =
        TTypeInfo::NewIdentInteger(typeid(TCursor), "TCursor", TOrdType::SWord,
                                   TIdentMapper{[](std::int64_t value, std::string& ident) {
                                                    for (const TCursorIdent& c : CursorIdents)
                                                        if (c.Value == value) {
                                                            ident = c.Name;
                                                            return true;
                                                        }
                                                    // A value without a name leaves ident untouched and
                                                    // answers false.
                                                    return false;
                                                },
                                                [](std::string_view ident, std::int64_t& value) {
                                                    for (const TCursorIdent& c : CursorIdents)
                                                        if (SameText(c.Name, ident)) {
                                                            value = c.Value;
                                                            return true;
                                                        }
                                                    return false;
                                                }},
                                   false);
    return info;
}

// ---------------------------------------------------------------------------------------
// TPosition, TBounds, TControlSize, TPopupMenu

FMX_IMPLEMENT_CLASS(TPosition, "Fmx.Controls")
{
    // A component is written when it differs from the point's own default.
    b.Property("X", &TPosition::X, &TPosition::SetX).NoDefault().Stored([](const TPosition& p) {
        return p.X() != p.DefaultValue().X;
    });
    b.Property("Y", &TPosition::Y, &TPosition::SetY).NoDefault().Stored([](const TPosition& p) {
        return p.Y() != p.DefaultValue().Y;
    });
}

// Both coordinates are stored before the one notification, so the handler reads the complete new
// point. An equal value notifies nobody, which also ends chains in which a handler sets the same
// point again.
void TPosition::SetPoint(const TPointF& value)
{
    if (value == FPoint)
        return;
    FPoint = value;
    FOnChange(this);
}

// Goes through SetPoint, so the owner hears of the copy like any other move. A null source or one
// of another class fails the cast and is left to the base class.
void TPosition::Assign(TPersistent* Source)
{
    if (auto* position = dynamic_cast<TPosition*>(Source)) {
        SetPoint(position->Point());
        return;
    }
    TPersistent::Assign(Source);
}

FMX_IMPLEMENT_CLASS(TBounds, "Fmx.Controls")
{
    b.Property("Left", &TBounds::Left, &TBounds::SetLeft);
    b.Property("Top", &TBounds::Top, &TBounds::SetTop);
    b.Property("Right", &TBounds::Right, &TBounds::SetRight);
    b.Property("Bottom", &TBounds::Bottom, &TBounds::SetBottom);
}

// As with TPosition::SetPoint, the new value is in place before the notification and an equal one
// raises none; for a control's margins and padding the notification starts a layout.
void TBounds::SetRect(const TRectF& value)
{
    if (value == FRect)
        return;
    FRect = value;
    FOnChange(this);
}

// Each side moves inwards by its own distance: (0, 0, 100, 50) with distances 5, 5, 10, 10 gives
// (5, 5, 90, 40). Nothing is clamped here, so distances larger than the rectangle give a negative
// width or height; AlignChildren caps the sizes it derives at 0.
TRectF TBounds::PaddingRect(const TRectF& rect) const
{
    return {rect.Left + FRect.Left, rect.Top + FRect.Top, rect.Right - FRect.Right, rect.Bottom - FRect.Bottom};
}

void TBounds::Assign(TPersistent* Source)
{
    if (auto* bounds = dynamic_cast<TBounds*>(Source)) {
        SetRect(bounds->Rect());
        return;
    }
    TPersistent::Assign(Source);
}

FMX_IMPLEMENT_CLASS(TControlSize, "Fmx.Controls")
{
    // The control writes its Width and Height itself.
    b.Property("Width", &TControlSize::Width, &TControlSize::SetWidth).Stored(false);
    b.Property("Height", &TControlSize::Height, &TControlSize::SetHeight).Stored(false);
    b.Property("PlatformDefault", &TControlSize::PlatformDefault, &TControlSize::SetPlatformDefault);
}

// Only PlatformDefault is copied. Width and Height are kept by the control itself and stay as they
// are.
void TControlSize::Assign(TPersistent* Source)
{
    if (auto* size = dynamic_cast<TControlSize*>(Source)) {
        FPlatformDefault = size->FPlatformDefault;
        return;
    }
    TPersistent::Assign(Source);
}

// Holds no number of its own: the value is read from the control, and is 0 without one.
float TControlSize::Width() const
{
    return FControl != nullptr ? FControl->Width() : 0;
}

float TControlSize::Height() const
{
    return FControl != nullptr ? FControl->Height() : 0;
}

// Forwards to the control, with all that a resize there brings about; without a control the value
// is dropped.
void TControlSize::SetWidth(float value)
{
    if (FControl != nullptr)
        FControl->SetWidth(value);
}

void TControlSize::SetHeight(float value)
{
    if (FControl != nullptr)
        FControl->SetHeight(value);
}

FMX_IMPLEMENT_CLASS(TPopupMenu, "Fmx.Controls") {}

// ---------------------------------------------------------------------------------------
// TControlInput

void TControlInput::MouseWheel(TShiftState shift, int wheelDelta, bool& handled)
{
    FOnMouseWheel(GetObject(), shift, wheelDelta, handled);
}

void TControlInput::Click()
{
    FOnClick(GetObject());
}

void TControlInput::DblClick()
{
    FOnDblClick(GetObject());
}

void TControlInput::DoMouseEnter()
{
    // The flag changes before the event, so the handler sees the new state and nothing touches
    // this object after a handler that may have freed it.
    FMouseOver = true;
    FOnMouseEnter(GetObject());
}

void TControlInput::DoMouseLeave()
{
    FMouseOver = false;
    FOnMouseLeave(GetObject());
}

void TControlInput::KeyDown(TKeyCode& Key, char32_t& KeyChar, TShiftState Shift)
{
    // Key and KeyChar are references, so what a handler writes into them reaches the caller.
    FOnKeyDown(GetObject(), Key, KeyChar, Shift);
}

void TControlInput::KeyUp(TKeyCode& Key, char32_t& KeyChar, TShiftState Shift)
{
    FOnKeyUp(GetObject(), Key, KeyChar, Shift);
}

void TControlInput::DragEnter(const TDragObject& Data, const TPointF& Point)
{
    FOnDragEnter(GetObject(), Data, Point);
}

void TControlInput::DragOver(const TDragObject& Data, const TPointF& Point, TDragOperation& Operation)
{
    // The handler answers through Operation. FindTarget passes None in and takes None coming back
    // as a refusal.
    FOnDragOver(GetObject(), Data, Point, Operation);
}

void TControlInput::DragLeave()
{
    FOnDragLeave(GetObject());
}

void TControlInput::DragDrop(const TDragObject& Data, const TPointF& Point)
{
    FOnDragDrop(GetObject(), Data, Point);
}

void TControlInput::DragEnd()
{
    FOnDragEnd(GetObject());
}

// Does nothing when the control is in no scene or cannot take the focus; the caller gets no sign
// of it.
void TControlInput::SetFocus()
{
    if (IScene* scene = GetScene(); scene != nullptr && CanTakeFocus())
        scene->SetFocused(this);
}

bool TControlInput::IsFocused()
{
    IScene* scene = GetScene();
    return scene != nullptr && scene->GetFocused() == this;
}

// ---------------------------------------------------------------------------------------
// TControl

FMX_IMPLEMENT_CLASS(TControl, "Fmx.Controls")
{
    b.Property("Align", &TControl::Align, &TControl::SetAlign);
    b.Property("Anchors", &TControl::Anchors, &TControl::SetAnchors)
        .Default(TAnchors{TAnchorKind::akLeft, TAnchorKind::akTop});
    b.Property("ClipChildren", &TControl::ClipChildren, &TControl::SetClipChildren);
    b.Property("ClipParent", &TControl::ClipParent, &TControl::SetClipParent);
    b.Property("EnableDragHighlight", &TControl::EnableDragHighlight, &TControl::SetEnableDragHighlight).Default(true);
    b.Property("Enabled", &TControl::Enabled, &TControl::SetEnabled).Default(true);
    b.Property("Locked", &TControl::Locked, &TControl::SetLocked);
    // Margins, Padding, Position, RotationCenter, Scale and Size have no setter here: the
    // constructor makes these objects, and changes are made inside them.
    b.Property("Margins", &TControl::Margins).Owned();
    b.Property("Padding", &TControl::Padding).Owned();
    b.Property("PopupMenu", &TControl::PopupMenu, &TControl::SetPopupMenu);
    b.Property("Position", &TControl::Position).Owned();
    b.Property("RotationAngle", &TControl::RotationAngle, &TControl::SetRotationAngle);
    b.Property("RotationCenter", &TControl::RotationCenter).Owned();
    b.Property("Scale", &TControl::Scale).Owned();
    b.Property("Size", &TControl::ControlSize).Owned();
    b.Property("Width", &TControl::Width, &TControl::SetWidth);
    b.Property("Height", &TControl::Height, &TControl::SetHeight);
    b.Property("Visible", &TControl::Visible, &TControl::SetVisible).Default(true);
    b.Property("HitTest", &TControl::HitTest, &TControl::SetHitTest).Default(true);
    b.Property("Opacity", &TControl::Opacity, &TControl::SetOpacity).Default(1.0f);
    // The input events are published by the input base into the same builder, so they become
    // properties of TControl.
    TControlInput::PublishInput(b);
    b.Property("OnMouseDown", &TControl::OnMouseDown, &TControl::SetOnMouseDown);
    b.Property("OnMouseUp", &TControl::OnMouseUp, &TControl::SetOnMouseUp);
    b.Property("OnMouseMove", &TControl::OnMouseMove, &TControl::SetOnMouseMove);
    b.Property("OnPainting", &TControl::OnPainting, &TControl::SetOnPainting);
    b.Property("OnPaint", &TControl::OnPaint, &TControl::SetOnPaint);
    b.Property("OnResize", &TControl::OnResize, &TControl::SetOnResize);
    b.Property("OnResized", &TControl::OnResized, &TControl::SetOnResized);
}

// RotationCenter is a fraction of the size, so (0.5, 0.5) is the middle whatever the size is.
// Scale starts at (1, 1) and, with no rotation, leaves the picture as it is.
TControl::TControl(TComponent* AOwner)
    : TFmxObject(AOwner), FPosition(MakeObject<TPosition>()), FControlSize(MakeObject<TControlSize>(this)),
      FMargins(MakeObject<TBounds>()), FPadding(MakeObject<TBounds>()),
      FRotationCenter(MakeObject<TPosition>(TPointF(0.5f, 0.5f))), FScale(MakeObject<TPosition>(TPointF(1, 1)))
{
    // Each part reports to the handler that knows its reach: a move renews the anchor distances,
    // margins concern the parent's layout, padding the layout of the children, and rotation centre
    // and scale only the picture.
    FPosition->SetOnChange(TNotifyEvent(this, &TControl::PositionChanged));
    FMargins->SetOnChange(TNotifyEvent(this, &TControl::MarginsChanged));
    FPadding->SetOnChange(TNotifyEvent(this, &TControl::PaddingChanged));
    FRotationCenter->SetOnChange(TNotifyEvent(this, &TControl::TransformChanged));
    FScale->SetOnChange(TNotifyEvent(this, &TControl::TransformChanged));
}

TControl::~TControl() = default;

void TControl::PositionChanged(TObject*)
{
    // While FollowAnchors is moving the control, the recorded distances are the base it computes
    // from and must not be replaced by the result.
    if (!FAnchoring)
        KeepAnchorDistances();
    Repaint();
}

void TControl::TransformChanged(TObject*)
{
    // The area the control covered before is not known any more: the parent paints anew.
    if (auto* parent = dynamic_cast<TControl*>(Parent()))
        parent->Repaint();
    else if (IScene* scene = Scene(); scene != nullptr && FVisible)
        scene->AddUpdateRect(TRectF(0, 0, scene->GetClientSize().Width, scene->GetClientSize().Height));
    Repaint();
}

void TControl::SetRotationAngle(float value)
{
    if (value == FRotationAngle)
        return;
    FRotationAngle = value;
    TransformChanged(this);
}

// Scales, then turns about the rotation centre, then moves by Position, for points written as rows
// (x' = x*m11 + y*m21 + m31). A 100 x 50 control turned by 90 degrees about its middle has cx = 50
// and cy = 25, so the shift is (75, -25) before Position is added: the corner (0, 0) goes to (75,
// -25) and the middle (50, 25) stays where it was.
TMatrix TControl::LocalMatrix() const
{
    // Degrees to radians. The cosine of 90 degrees comes out near 6e-17 rather than 0, which is
    // what the two thresholds below catch.
    const double angle = double(FRotationAngle) * std::numbers::pi / 180.0;
    double c = std::cos(angle), s = std::sin(angle);
    // Quarter turns exactly, so that a turned picture keeps whole pixels.
    if (std::fabs(c) < 1e-12)
        c = 0;
    if (std::fabs(s) < 1e-12)
        s = 0;
    const double sx = FScale->X(), sy = FScale->Y();
    // The centre is taken on the scaled size, because the scaling comes before the turn.
    const double cx = double(FRotationCenter->X()) * FWidth * sx, cy = double(FRotationCenter->Y()) * FHeight * sy;
    const TPointF& p = FPosition->Point();
    return TMatrix(float(sx * c), float(sx * s), 0, float(-sy * s), float(sy * c), 0,
                   float(cx - (cx * c - cy * s) + p.X), float(cy - (cx * s + cy * c) + p.Y), 1);
}

// Counts this control as well as its ancestors. When it answers false, coordinates along the chain
// differ only by sums of positions, and callers take that shorter way.
bool TControl::TransformedChain() const
{
    for (const TFmxObject* o = this; o != nullptr; o = o->Parent())
        if (auto* control = dynamic_cast<const TControl*>(o); control != nullptr && control->HasTransform())
            return true;
    return false;
}

void TControl::SetSize(float width, float height)
{
    if (!RunEvent(this, [&] { SetBounds(FPosition->X(), FPosition->Y(), width, height); }))
        return;
    // The size of an aligned control moves its siblings.
    if (FAlign != TAlignLayout::None)
        ApplyAlign();
}

void TControl::SetBounds(float x, float y, float width, float height)
{
    // Negative sizes become 0 before the comparison, so asking for -5 on a control of width 0 is
    // no change.
    width = std::max(width, 0.0f);
    height = std::max(height, 0.0f);
    const bool resized = width != FWidth || height != FHeight;
    if (!resized && x == FPosition->X() && y == FPosition->Y()) {
        // Even unchanged bounds are recorded anew, since the parent's area may have changed since
        // the last record.
        if (!FAnchoring)
            KeepAnchorDistances();
        return;
    }
    // Marks the rectangle still in force, so that the place the control leaves is painted over;
    // the call at the end marks the new one.
    Repaint();
    FWidth = width;
    FHeight = height;
    // Set after the sizes, because PositionChanged records the bounds and must find the new width
    // and height. When only the size changes, SetPoint raises nothing, so the distances are
    // recorded again below.
    FPosition->SetPoint({x, y});
    if (!FAnchoring)
        KeepAnchorDistances();
    // The resize handlers may free the control or its form.
    if (resized && !RunEvent(this, [this] {
            // The children are laid out first, so the resize handlers find them in their new
            // places.
            Realign();
            Resize();
        }))
        return;
    Repaint();
}

TMatrix TControl::AbsoluteMatrix() const
{
    TMatrix result = TMatrix::Identity();
    // From the inside out: points are rows, so the matrix applied first stands on the left.
    // Ancestors that are not controls add nothing.
    for (const TFmxObject* o = this; o != nullptr; o = o->Parent())
        if (auto* control = dynamic_cast<const TControl*>(o))
            result = result * control->LocalMatrix();
    return result;
}

TRectF TControl::AbsoluteRect() const
{
    if (TransformedChain())
        return MapRect(LocalRect(), AbsoluteMatrix());
    const TPointF topLeft = LocalToAbsolute({0, 0});
    return {topLeft, FWidth, FHeight};
}

// Climbs one level at a time. The origin of a control at (10, 5) in a parent at (100, 50) becomes
// (10, 5), then (110, 55); a level with a transform takes its whole matrix instead of the sum.
TPointF TControl::LocalToAbsolute(const TPointF& point) const
{
    TPointF result = point;
    for (const TFmxObject* o = this; o != nullptr; o = o->Parent())
        if (auto* control = dynamic_cast<const TControl*>(o))
            result = control->HasTransform() ? MapPoint(result, control->LocalMatrix())
                                             : result + control->FPosition->Point();
    return result;
}

// Undoes LocalToAbsolute from the outermost control inwards: the recursion first brings the point
// into the coordinates of the nearest control above, then this control's own step is reversed.
TPointF TControl::AbsoluteToLocal(const TPointF& point) const
{
    const TControl* parent = nullptr;
    for (const TFmxObject* o = Parent(); o != nullptr && parent == nullptr; o = o->Parent())
        parent = dynamic_cast<const TControl*>(o);
    const TPointF inParent = parent != nullptr ? parent->AbsoluteToLocal(point) : point;
    if (!HasTransform())
        return inParent - FPosition->Point();
    TMatrix back;
    // A scale of 0, for one, leaves a matrix without inverse, so no single local point belongs to
    // the absolute one. NaN says so, and fails every ordered comparison.
    if (!InvertAffine(LocalMatrix(), back))
        return {NAN, NAN};
    return MapPoint(inParent, back);
}

// Gives the size anchors are measured against: the padded area of a parent control or the client
// size of a parent scene. It has to agree with the areas Realign and ApplyAlign hand to
// AlignChildren, or controls would drift at the next layout. With another parent or none, size is
// left untouched.
bool TControl::ParentArea(TSizeF& size) const
{
    if (auto* parent = dynamic_cast<const TControl*>(Parent())) {
        size = parent->FPadding->PaddingRect(parent->LocalRect()).Size();
        return true;
    }
    if (auto* scene = dynamic_cast<IScene*>(Parent())) {
        size = scene->GetClientSize();
        return true;
    }
    return false;
}

// Records the present bounds together with the parent area they belong to, the pair from which
// FollowAnchors computes. Without a usable parent the pair is marked unknown and FollowAnchors
// completes it later.
void TControl::KeepAnchorDistances()
{
    FAnchorsKnown = ParentArea(FAnchorArea);
    FAnchorBounds = BoundsRect();
}

void TControl::SetAnchors(TAnchors value)
{
    // The control does not move now; the new anchors count from the present bounds onwards.
    FAnchors = value;
    KeepAnchorDistances();
}

void TControl::FollowAnchors(const TSizeF& area)
{
    // The first area seen becomes the base and nothing moves, for there is no earlier area to
    // compare it with.
    if (!FAnchorsKnown) {
        FAnchorsKnown = true;
        FAnchorArea = area;
        FAnchorBounds = BoundsRect();
        return;
    }
    // From the bounds and area last set, not from the present bounds: a control squeezed to
    // nothing gets its size back when the area grows again.
    TRectF bounds = FAnchorBounds;
    // Treats one axis. With a recorded span of 10..60 and an area that grew by 60, both anchors
    // give 10..120, the far one alone 70..120, none 40..90, and the near one alone leaves 10..60.
    const auto follow = [](float& low, float& high, bool nearSide, bool farSide, float delta) {
        if (nearSide && farSide) {
            high += delta;
        } else if (farSide) {
            low += delta;
            high += delta;
        } else if (!nearSide) {
            low += delta / 2;
            high += delta / 2;
        }
    };
    using K = TAnchorKind;
    follow(bounds.Left, bounds.Right, FAnchors.Contains(K::akLeft), FAnchors.Contains(K::akRight),
           area.Width - FAnchorArea.Width);
    follow(bounds.Top, bounds.Bottom, FAnchors.Contains(K::akTop), FAnchors.Contains(K::akBottom),
           area.Height - FAnchorArea.Height);
    // Keeps SetBounds and PositionChanged from recording the result as the new base. The flag is
    // cleared on the way out, also after an exception, but only if the resize handlers left the
    // control alive.
    FAnchoring = true;
    const TLifeWatch self(this);
    const TFinally done([&] {
        if (self.Alive())
            FAnchoring = false;
    });
    // With both anchors, a span of 10..60 in an area shrunk from 100 to 20 becomes 10..-20, which
    // SetBounds turns into width 0. The record still says 10..60, so an area of 100 brings the
    // width of 50 back.
    SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
}

void TControl::SetAlign(TAlignLayout value)
{
    if (value == FAlign)
        return;
    FAlign = value;
    // Runs for None too, so that the siblings can take the room this control gives up.
    ApplyAlign();
}

void TControl::MarginsChanged(TObject*)
{
    // Margins count only in the aligned passes of AlignChildren, so a control without alignment
    // needs no new layout.
    if (FAlign != TAlignLayout::None)
        ApplyAlign();
}

void TControl::PaddingChanged(TObject*)
{
    Realign();
}

void TControl::SetMargins(float left, float top, float right, float bottom)
{
    FMargins->SetRect(TRectF(left, top, right, bottom));
}

void TControl::SetPadding(float left, float top, float right, float bottom)
{
    FPadding->SetRect(TRectF(left, top, right, bottom));
}

namespace {

// The parents laying their children out now: a child's resize that asks its parent to lay
// out again while that is going on has nothing to add.
thread_local std::vector<const TFmxObject*> Aligning;

} // namespace

// Places the children in passes: anchored ones first, then the outer edges, the inner edges and
// the rest. The area is a copy that each edge control makes smaller for those after it. Within a
// pass the order of the children decides.
void AlignChildren(TFmxObject& parent, TRectF area)
{
    // Placing a child can come back here through ApplyAlign; the pass already running for this
    // parent goes on alone.
    if (std::find(Aligning.begin(), Aligning.end(), &parent) != Aligning.end())
        return;
    Aligning.push_back(&parent);
    // Layouts nest, a child laying out its own children inside this one, so the last entry is this
    // parent's. It is removed also when a handler raises.
    const TFinally done([] { Aligning.pop_back(); });
    using A = TAlignLayout;
    // A copy: a resize handler may add, remove or free children, and free the parent or its
    // form, which ends the layout.
    const TWatchedList<TFmxObject> order(parent.Children());
    const TEventWatch parentWatch(&parent);
    // Stops as soon as the parent is gone. The cast answers null for a null entry as for an object
    // that is no control, so both are passed over.
    const auto each = [&](auto&& accept, auto&& place) {
        for (std::size_t i = 0; i < order.Count() && parentWatch.Survived(); ++i)
            if (auto* control = dynamic_cast<TControl*>(order[i]); control != nullptr && accept(*control))
                place(*control);
    };
    // Anchors measure from the whole area, before aligned controls take their parts of it.
    each([](TControl& control) { return control.Align() == A::None; },
         [&](TControl& control) { control.FollowAnchors(area.Size()); });
    const auto aligned = [&](auto&& kinds, auto&& place) {
        each(
            [&](TControl& control) {
                // A hidden control takes no room in these passes, while the anchor pass above
                // moves hidden controls as well, so they are in the right place when shown.
                return control.Visible() && std::count(kinds.begin(), kinds.end(), control.Align());
            },
            [&](TControl& control) { place(control, control.Margins()->Rect()); });
    };
    // Margins as a rectangle: Left, Top, Right, Bottom are the four distances.
    const auto width = [&](const TRectF& margins) {
        return std::max(area.Width() - margins.Left - margins.Right, 0.0f);
    };
    const auto edges = [&](TControl& control, const TRectF& m) {
        // Read before SetBounds, whose resize handlers may change it; the area shrinks by the
        // height that was placed.
        const float height = control.Height();
        if (control.Align() == A::MostTop || control.Align() == A::Top) {
            control.SetBounds(area.Left + m.Left, area.Top + m.Top, width(m), height);
            // With the area starting at 0, margins of 4 above and 6 below and a height of 20, the
            // control lies at 4..24 and the next one starts from 30.
            area.Top += m.Top + height + m.Bottom;
        } else {
            // The mirror image from below: in an area ending at 100, the same margins and height
            // put the control at 74..94 and leave 70 as the new bottom.
            control.SetBounds(area.Left + m.Left, area.Bottom - m.Bottom - height, width(m), height);
            area.Bottom -= m.Bottom + height + m.Top;
        }
    };
    // The Most kinds go first and so hold the outermost edges, wherever they stand among the
    // children.
    aligned(std::array{A::MostTop, A::MostBottom}, edges);
    aligned(std::array{A::Top, A::Bottom}, edges);
    // Last, because it takes what the edges left. The area is not reduced here, so several Client
    // controls get the same space and lie on top of each other.
    aligned(std::array{A::Client}, [&](TControl& control, const TRectF& m) {
        control.SetBounds(area.Left + m.Left, area.Top + m.Top, width(m),
                          std::max(area.Height() - m.Top - m.Bottom, 0.0f));
    });
}

// A control's alignment is settled by its direct parent, as it depends on the siblings: a parent
// control lays out its padded area, a scene its whole client area. With neither, nothing happens.
void TControl::ApplyAlign()
{
    if (auto* parent = dynamic_cast<TControl*>(Parent()))
        parent->Realign();
    else if (auto* scene = dynamic_cast<IScene*>(Parent()))
        AlignChildren(*Parent(), TRectF(0, 0, scene->GetClientSize().Width, scene->GetClientSize().Height));
}

void TControl::Realign()
{
    AlignChildren(*this, FPadding->PaddingRect(LocalRect()));
}

void TControl::SetVisible(bool value)
{
    if (value == FVisible)
        return;
    // Hiding must paint over the control's rectangle, so mark it while it is still visible.
    if (!value)
        Repaint();
    // Set before the layout below, which asks Visible to decide whether the control takes room.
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
    // Clamped before the comparison, so setting 1.5 on an opaque control changes nothing and asks
    // for no painting.
    value = std::clamp(value, 0.0f, 1.0f);
    if (value == FOpacity)
        return;
    FOpacity = value;
    Repaint();
}

void TControl::SetEnabled(bool value)
{
    if (value == FEnabled)
        return;
    FEnabled = value;
    Repaint();
}

bool TControl::AbsoluteEnabled() const
{
    for (const TFmxObject* o = this; o != nullptr; o = o->Parent())
        if (auto* control = dynamic_cast<const TControl*>(o); control != nullptr && !control->FEnabled)
            return false;
    return true;
}

void TControl::SetClipChildren(bool value)
{
    if (value == FClipChildren)
        return;
    // Switched off, what the children paint outside the control appears; switched on, it has
    // to go: the children's whole unclipped extent is out of date either way.
    FClipChildren = false;
    // PaintExtent stops at the control's own rectangle while clipping is on, hence the flag is
    // switched off for the measurement and given its new value right after.
    const TRectF extent = PaintExtent();
    FClipChildren = value;
    if (FVisible)
        InvalidateRect(extent);
}

void TControl::SetClipParent(bool value)
{
    if (value == FClipParent)
        return;
    // The parent paints anew because its own picture changes: TParentCut keeps it out of the area
    // of children with this flag.
    FClipParent = value;
    if (auto* parent = dynamic_cast<TControl*>(Parent()))
        parent->Repaint();
    Repaint();
}

void TControl::SetEnableDragHighlight(bool value)
{
    // Switching the property off in the middle of a drag also takes away a frame already showing.
    FEnableDragHighlight = value;
    if (!value)
        SetDragHighlighted(false);
}

void TControl::SetDragHighlighted(bool value)
{
    if (value == FDragHighlighted)
        return;
    FDragHighlighted = value;
    Repaint();
}

void TControl::SetPopupMenu(TPopupMenu* value)
{
    FPopupMenu = value;
}

// Multiplies the opacities up the chain: 0.5 inside a parent of 0.5 gives 0.25. The chain ends at
// the first parent that is no control.
float TControl::AbsoluteOpacity() const
{
    if (auto* parent = dynamic_cast<const TControl*>(Parent()))
        return FOpacity * parent->AbsoluteOpacity();
    return FOpacity;
}

// The nearest scene above, or null while the control is not in one; callers have to expect that.
IScene* TControl::Scene() const
{
    for (TFmxObject* o = Parent(); o != nullptr; o = o->Parent())
        if (auto* scene = dynamic_cast<IScene*>(o))
            return scene;
    return nullptr;
}

TCanvas* TControl::Canvas() const
{
    // During painting this is the canvas being painted to, which may be a layer bitmap rather than
    // the scene's canvas.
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

// Takes a rectangle in local coordinates. Without a scene, or with a hidden control anywhere up
// the chain, nothing is on show and nothing is marked.
void TControl::InvalidateRect(const TRectF& rect)
{
    IScene* scene = Scene();
    if (scene == nullptr || !ParentedVisible())
        return;
    TRectF absolute = rect;
    if (TransformedChain()) {
        absolute = MapRect(rect, AbsoluteMatrix());
        // A transformed picture is filtered: its edges reach into the pixels around it.
        absolute.Inflate(1, 1);
    } else {
        // Without transforms the way up is a plain shift, so mapping the origin once is enough for
        // the whole rectangle.
        const TPointF topLeft = LocalToAbsolute({0, 0});
        absolute.Offset(topLeft.X, topLeft.Y);
    }
    scene->AddUpdateRect(absolute);
}

// Only the top left corner of rect is used, in the pixels of the canvas; the extent follows from
// LocalRect and the scale the canvas already has.
void TControl::PaintTo(TCanvas& canvas, const TRectF& rect, TFmxObject*)
{
    if (HasTransform()) {
        PaintTransformed(canvas, rect.TopLeft());
        return;
    }
    // The former canvas is put back afterwards, as paintings can nest, for instance when a layer
    // is painted within the painting of the form.
    TCanvas* const savedCanvas = FPaintCanvas;
    const TPointF savedOffset = canvas.Offset();
    FPaintCanvas = &canvas;
    canvas.SetOffset(rect.TopLeft());
    // The paint handlers may free the control, or its form with the canvas.
    const TEventWatch watch(this);
    const TFinally restore([&] {
        // The canvas offset and the FPaintCanvas member can die separately, the one with the form
        // and the other with the control, so each is put back under its own condition.
        if (watch.RootAlive())
            canvas.SetOffset(savedOffset);
        if (watch.ObjectAlive())
            FPaintCanvas = savedCanvas;
    });
    PaintContent();
}

// Needs FPaintCanvas set and the canvas offset at the control's origin, as PaintTo and
// PaintTransformed leave them. The order is OnPainting, Paint, OnPaint, the children, and the drag
// frame on top of them.
void TControl::PaintContent()
{
    TCanvas& canvas = *FPaintCanvas;
    // The handlers may free the control or its form, and the canvas with either (the form's
    // bitmap, the control's layer): the painting ends then, and touches neither.
    const TEventWatch watch(this);
    {
        // Made before the first handler draws, so that it saves what lay behind the control.
        TParentCut cut(canvas, *this, canvas.Offset());
        const auto gone = [&] {
            if (watch.Survived())
                return false;
            // Otherwise the destructor of the cut would write the saved pixels into a canvas that
            // may no longer exist.
            cut.Abandon();
            return true;
        };
        FOnPainting(this, &canvas, LocalRect());
        if (gone())
            return;
        Paint();
        if (gone())
            return;
        FOnPaint(this, &canvas, LocalRect());
        if (gone())
            return;
        // Here rather than in the destructor, so that what the bitmap's OnChange raises
        // reaches the caller.
        cut.Restore();
    }
    // Only after the cut is restored: a ClipParent child then draws over what lies behind its
    // parent, and its own picture is not overwritten by the saved pixels.
    PaintChildren();
    if (!watch.Survived())
        return;
    if (FDragHighlighted) {
        const TStrokeBrush stroke = canvas.Stroke();
        canvas.Stroke() = {DragHighlightColor, DragHighlightThickness, TStrokeDash::Solid};
        TRectF frame = LocalRect();
        // A stroke lies half on each side of its path, so the frame is drawn half a thickness
        // further in and stays within the control.
        frame.Inflate(-DragHighlightThickness / 2, -DragHighlightThickness / 2);
        canvas.DrawRect(frame, 1.0f);
        canvas.Stroke() = stroke;
    }
}

// In local coordinates, the area that the control and its visible descendants cover. Children are
// followed recursively through their own matrices, so one that sticks out or is turned enlarges
// the result.
TRectF TControl::PaintExtent() const
{
    TRectF extent = LocalRect();
    if (FClipChildren)
        return extent;
    for (TFmxObject* child : Children())
        if (auto* control = dynamic_cast<const TControl*>(child); control != nullptr && control->Visible())
            extent = TRectF::Union(extent, MapRect(control->PaintExtent(), control->LocalMatrix()));
    return extent;
}

// Paints the control with its children upright into a bitmap of its own, then draws that bitmap
// through the matrix. Thus handlers and children draw in plain local coordinates and need not know
// of the turn.
void TControl::PaintTransformed(TCanvas& canvas, const TPointF& origin)
{
    // Local points to the canvas's bitmap: through the control's transform into the parent's
    // coordinates, which the canvas scales, placed so that Position lands on origin.
    const TPointF scale = canvas.Scale();
    TMatrix local = LocalMatrix();
    // The origin passed in already contains Position, added by PaintChildren, so it is taken out
    // of the matrix lest it count twice.
    local.m31 -= FPosition->X();
    local.m32 -= FPosition->Y();
    const TMatrix matrix = OntoCanvas(local, scale, origin);
    TMatrix back;
    // A matrix without inverse squeezes the control to a line or a point, which leaves nothing to
    // draw.
    if (!InvertAffine(matrix, back))
        return;
    // Only the part the canvas can show is painted.
    const TRectF extent = TRectF::Intersect(PaintExtent(), MapRect(canvas.ClipRect(), back));
    if (extent.IsEmpty())
        return;
    // The layer has the resolution of the canvas pixels it covers: along each local axis as
    // many layer pixels per unit as that axis spans canvas pixels. Within a hair of 1 it is
    // the control's own (a turn alone).
    const auto resolution = [](float x, float y) {
        const float length = std::hypot(x, y);
        return std::abs(length - 1.0f) < 1e-4f ? 1.0f : length;
    };
    // A row of the matrix is the image of one local unit. On a canvas scaled by 2, a control
    // turned by 30 degrees has the first row (1.73, 1), of length 2, so the layer gets two pixels
    // per unit and the picture stays sharp.
    const TPointF layerScale(resolution(matrix.m11, matrix.m12), resolution(matrix.m21, matrix.m22));
    const TRectF area(extent.Left * layerScale.X, extent.Top * layerScale.Y, extent.Right * layerScale.X,
                      extent.Bottom * layerScale.Y);
    // A NaN would pass through the clamp below, and converting it to an integer is undefined.
    if (!std::isfinite(area.Left) || !std::isfinite(area.Top) || !std::isfinite(area.Right) ||
        !std::isfinite(area.Bottom))
        return;
    // Sizes capped while they are floats: a far corner does not pass through an integer.
    const float left = std::floor(area.Left), top = std::floor(area.Top);
    const float maxSide = float(TCanvas::MaxBitmapSize);
    // Whole pixels are taken on both sides: an area from 10.3 to 50.2 starts at 10, ends at 51 and
    // needs 41 pixels.
    const auto width = std::int32_t(std::clamp(std::ceil(area.Right) - left, 0.0f, maxSide));
    const auto height = std::int32_t(std::clamp(std::ceil(area.Bottom) - top, 0.0f, maxSide));
    if (width <= 0 || height <= 0)
        return;
    // The layer is kept between paintings and gets a new size only when the measure changes.
    if (FLayer == nullptr)
        FLayer = std::make_unique<TBitmap>();
    if (FLayer->Width() != width || FLayer->Height() != height)
        FLayer->SetSize(width, height);
    TCanvas& layer = FLayer->Canvas();
    if (!layer.BeginScene())
        return;
    // The layer is the control's and the canvas its form's: the paint handlers may free both.
    const TEventWatch watch(this);
    {
        TCanvas* const savedCanvas = FPaintCanvas;
        // PaintContent and PaintChildren draw to FPaintCanvas, so this turns the whole subtree
        // onto the layer.
        FPaintCanvas = &layer;
        const TFinally end([&] {
            // The layer is a member and goes with the control, so there is neither a scene to end
            // nor a pointer to put back.
            if (!watch.ObjectAlive())
                return;
            FPaintCanvas = savedCanvas;
            layer.EndScene();
        });
        // The bitmap is reused, so the picture of the last painting has to go first.
        layer.Clear(0);
        layer.SetScale(layerScale);
        // Brings the corner of the visible part to pixel (0, 0), even when that corner lies far
        // inside the control or left of it.
        layer.SetOffset({-left, -top});
        PaintContent();
    }
    if (!watch.Survived())
        return;
    // The layer's pixel u is the local point (u + (left, top)) / layerScale.
    TMatrix place = matrix;
    // Puts that relation into the matrix. The shift uses the entries already divided, so the order
    // counts. With m11 = 2, m31 = 5, layerScale 2 and left = 20, m11 becomes 1 and m31 becomes 25:
    // layer pixel 0 is local 10, and 2 * 10 + 5 is 25 as well.
    place.m11 /= layerScale.X;
    place.m12 /= layerScale.X;
    place.m21 /= layerScale.Y;
    place.m22 /= layerScale.Y;
    place.m31 += left * place.m11 + top * place.m21;
    place.m32 += left * place.m12 + top * place.m22;
    const TPointF savedOffset = canvas.Offset();
    // The matrix leads straight to the pixels of the bitmap; the offset and scale of the canvas
    // would be applied a second time.
    canvas.SetOffset({0, 0});
    canvas.SetScale({1, 1});
    const TFinally restore([&] {
        canvas.SetOffset(savedOffset);
        canvas.SetScale(scale);
    });
    canvas.DrawBitmap(*FLayer, TRectF(0, 0, float(width), float(height)), place, 1.0f, false);
}

void TControl::PaintChildren()
{
    TCanvas* canvas = FPaintCanvas;
    if (canvas == nullptr)
        return;
    // Read once, before the children move the offset while they paint.
    const TPointF origin = canvas->Offset();
    const bool clip = FClipChildren;
    const TRectF savedClip = canvas->ClipRect();
    if (clip)
        canvas->IntersectClipRect(LocalRect());
    // The children's paint handlers may free children, this control or its form (the canvas
    // with it).
    const TEventWatch watch(this);
    const TFinally unclip([&] {
        // With the form or this control gone there may be no canvas left whose clipping could be
        // put back.
        if (clip && watch.Survived())
            canvas->SetClipRect(savedClip);
    });
    const TWatchedList<TFmxObject> children(Children());
    // In list order, so later children lie over earlier ones; ObjectAtPoint and FindTarget search
    // from the end for that reason.
    for (std::size_t i = 0; i < children.Count() && watch.Survived(); ++i) {
        auto* control = dynamic_cast<TControl*>(children[i]);
        if (control == nullptr || !control->Visible())
            continue;
        const TPointF scale = canvas->Scale();
        // Position counts in local units and the origin in pixels: at origin (10, 10) and scale 2,
        // a child at (5, 3) starts at (20, 16).
        const TPointF at(origin.X + control->Position()->X() * scale.X, origin.Y + control->Position()->Y() * scale.Y);
        control->PaintTo(*canvas, TRectF(at, control->Width() * scale.X, control->Height() * scale.Y), this);
    }
}

// Finds the topmost control under the point, children before their parent. A disabled control
// hides its whole subtree from the search, except while designing.
IControl* TControl::ObjectAtPoint(const TPointF& absolutePoint)
{
    if (!FVisible || !(FEnabled || IsDesigning()))
        return nullptr;
    // Children that are not clipped may reach outside their parent, so a point outside still has
    // to be offered to them.
    const bool inside = LocalRect().Contains(AbsoluteToLocal(absolutePoint));
    if (inside || !FClipChildren)
        for (auto child = Children().rbegin(); child != Children().rend(); ++child)
            if (auto* control = dynamic_cast<TControl*>(*child))
                if (IControl* hit = control->ObjectAtPoint(absolutePoint))
                    return hit;
    // Checked after the children, so a control that takes no hits itself still lets its children
    // be hit.
    if (CheckHitTest(FHitTest) && inside)
        return this;
    return nullptr;
}

// The same search as ObjectAtPoint, but a control must also accept the drag in DragOver. One that
// refuses lets the search go on with what lies beneath it. Disabled controls are left out even
// while designing.
IControl* TControl::FindTarget(const TPointF& absolutePoint, const TDragObject& Data)
{
    if (!FVisible || !FEnabled)
        return nullptr;
    const bool inside = LocalRect().Contains(AbsoluteToLocal(absolutePoint));
    // DragOver handlers may free controls, this one among them: the search goes on over the
    // children still there, and answers none once this one is gone.
    const TEventWatch self(this);
    if (inside || !FClipChildren)
        for (int i = ChildrenCount() - 1; i >= 0; --i) {
            // Handlers called deeper down may have removed children, so the index can lie past the
            // present end of the list.
            if (i >= ChildrenCount())
                continue;
            if (auto* control = dynamic_cast<TControl*>(Child(i)))
                if (IControl* target = control->FindTarget(absolutePoint, Data))
                    return target;
            if (!self.Survived())
                return nullptr;
        }
    if (!CheckHitTest(FHitTest) || !inside)
        return nullptr;
    TDragOperation operation = TDragOperation::None;
    DragOver(Data, absolutePoint, operation);
    // The result must not be this control once its own DragOver handler has freed it.
    return self.Survived() && operation != TDragOperation::None ? this : nullptr;
}

void TControl::DragEnter(const TDragObject& Data, const TPointF& Point)
{
    // The form enters only a control that accepted the drag (FindTarget).
    if (FEnableDragHighlight)
        SetDragHighlighted(true);
    TControlInput::DragEnter(Data, Point);
}

void TControl::DragLeave()
{
    // Before the handler, which may free the control.
    SetDragHighlighted(false);
    TControlInput::DragLeave();
}

void TControl::DragDrop(const TDragObject& Data, const TPointF& Point)
{
    // The highlight goes first, as the drop handler may free the control.
    SetDragHighlighted(false);
    TControlInput::DragDrop(Data, Point);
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

void TControl::Resize()
{
    // OnResized follows only when RunEvent lets the sequence go on after OnResize, whose handler
    // may free the control.
    if (RunEvent(this, FOnResize, this))
        FOnResized(this);
}

void TControl::DoRemoveObject(TFmxObject* AObject)
{
    auto* control = dynamic_cast<TControl*>(AObject);
    // Must come before the removal: the child finds the scene through its parents, and without
    // them could no longer mark its place.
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
    // Measured against the new parent first, so that its next layout does not apply a difference
    // taken from the old one.
    KeepAnchorDistances();
    if (FAlign != TAlignLayout::None)
        ApplyAlign();
    Repaint();
}

} // namespace fmx

namespace fmx {

// Saves the pixels behind each visible ClipParent child before the parent paints; Restore puts
// them back afterwards, so the parent's picture has a hole in the shape of the child.
TParentCut::TParentCut(TCanvas& canvas, const TFmxObject& parent, const TPointF& origin) : FCanvas(canvas)
{
    for (TFmxObject* child : parent.Children()) {
        auto* control = dynamic_cast<TControl*>(child);
        if (control == nullptr || !control->ClipParent() || !control->Visible())
            continue;
        // The child's points to the bitmap's: into the parent's, then as the canvas scales.
        const TMatrix matrix = OntoCanvas(control->LocalMatrix(), canvas.Scale(), origin);
        const TRectF bounds = TRectF::Intersect(MapRect(control->LocalRect(), matrix), canvas.ClipRect());
        if (bounds.IsEmpty())
            continue;
        // Every pixel the bounds touch is saved; those whose centres lie in the control, the
        // pixels drawing counts as the control's, go back.
        TArea area;
        if (!InvertAffine(matrix, area.Inverse))
            continue;
        area.Shape = control->LocalRect();
        area.Pixels = bounds.Ceiling();
        // All areas share one pixel buffer. An area begins at First and ends where the next one
        // begins, so this must be noted before SavePixels adds to the buffer.
        area.First = FSaved.size();
        canvas.SavePixels(area.Pixels, FSaved);
        FAreas.push_back(area);
    }
}

TParentCut::~TParentCut()
{
    // Reached with the areas still saved only when the parent's painting raised: that error
    // is on its way out, and one the bitmap's OnChange raises now cannot join it.
    try {
        Restore();
    } catch (...) {
    }
}

void TParentCut::Restore()
{
    // Taken out first: a handler that raises leaves nothing to put back twice.
    const std::vector<TArea> areas = std::move(FAreas);
    const std::vector<std::uint32_t> saved = std::move(FSaved);
    // A moved-from vector is valid, but its content is not specified. Clearing makes sure that the
    // call from the destructor finds nothing to do.
    FAreas.clear();
    FSaved.clear();
    // Every area goes back even when the bitmap's OnChange raises on one; the first error
    // goes on afterwards.
    std::exception_ptr failure;
    // The order does not matter even where areas overlap: they were all saved before the parent
    // painted and hold the same pixels there.
    for (std::size_t i = 0; i < areas.size(); ++i) {
        const TArea& area = areas[i];
        // With First at 0 and 120 and 200 pixels saved, the first area takes 120 and the last the
        // remaining 80.
        const std::size_t end = i + 1 < areas.size() ? areas[i + 1].First : saved.size();
        try {
            FCanvas.RestorePixels(area.Pixels,
                                  std::span<const std::uint32_t>(saved).subspan(area.First, end - area.First),
                                  area.Inverse, area.Shape);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace fmx
