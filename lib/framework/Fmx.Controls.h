#pragma once
// The 2D control: a rectangle in its parent with alignment, visibility, opacity, painting on
// the canvas of the scene (form) it sits in, mouse, key, click and drag input and hit testing.
// The input types and TControlInput, the input part, are shared with the 3D controls; the form
// routes the window's input to them (Fmx.Forms).
//
// Painting is asynchronous: Repaint and InvalidateRect only tell the scene which rectangle is
// out of date; the scene paints it later, on the main thread, by calling PaintTo of its
// controls, which runs Paint, OnPaint and then the children's painting.
//
// Coordinates: a control's Position is its top-left corner in its parent's space; "local"
// points are relative to the control's own top-left corner, "absolute" ones to the scene's.
// A control turned (RotationAngle, clockwise in degrees about RotationCenter) or scaled (Scale,
// from its top-left corner) is painted and hit through that transform: its local points map
// into its parent's by LocalMatrix. Painting such a control goes through a picture of it (a
// layer it keeps, as fine as the canvas pixels it covers: a control scaled down paints into a
// small one) drawn transformed; a control without a transform paints straight onto the canvas.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Fmx.Classes.h"
#include "Fmx.EnumSet.h"
#include "Fmx.Graphics.h"
#include "Fmx.Keys.h"
#include "Fmx.Types.h"

namespace fmx {

FMX_DEFINE_ENUM(TMouseButton, Left, Right, Middle)
// Double: the press is the second of a double click.
FMX_DEFINE_ENUM(TShiftStateItem, Shift, Ctrl, Alt, Left, Right, Middle, Double)
using TShiftState = TEnumSet<TShiftStateItem>;

// How a control takes its place in its parent's client area (the parent's bounds less its
// padding): MostTop and MostBottom controls first, then Top and Bottom ones, each along the
// edge at the full width and its own height, then Client controls over what is left; each kind
// in creation order, every control with its margins around it, invisible ones taking no room.
// None keeps the control's own bounds.
FMX_DEFINE_ENUM(TAlignLayout, None, Client, Top, Bottom, MostTop, MostBottom)
// The sides of its parent a control aligned None keeps its distance to when the parent's
// client area changes size: both sides of an axis stretch the control along it, one keeps
// that side's distance (the control moves with a right or bottom side), none keeps the
// control where it was relative to the middle.
FMX_DEFINE_ENUM(TAnchorKind, akLeft, akTop, akRight, akBottom)
using TAnchors = TEnumSet<TAnchorKind>;

// The frame a control that accepts a drag is drawn with while the drag is over it
// (EnableDragHighlight).
inline constexpr TAlphaColor DragHighlightColor = 0xFF1E90FFu;
inline constexpr float DragHighlightThickness = 2.0f;

// What a drag carries, and what a control under it would do with a drop.
FMX_DEFINE_ENUM(TDragOperation, None, Move, Copy, Link)
// Automatic: pressing the control and moving the pointer a few pixels starts dragging it.
FMX_DEFINE_ENUM(TDragMode, dmManual, dmAutomatic)
struct TDragObject {
    TObject* Source = nullptr;
    std::vector<std::string> Files;
};
// Sets the operation to anything but None to accept the drag at the point.
using TDragOverEvent = TEventHandler<TObject*, const TDragObject&, const TPointF&, TDragOperation&>;
using TDragEnterEvent = TEventHandler<TObject*, const TDragObject&, const TPointF&>;
using TDragDropEvent = TEventHandler<TObject*, const TDragObject&, const TPointF&>;

using TMouseEvent = TEventHandler<TObject*, TMouseButton, TShiftState, float, float>;
using TMouseMoveEvent = TEventHandler<TObject*, TShiftState, float, float>;
using TMouseWheelEvent = TEventHandler<TObject*, TShiftState, int, bool&>;
// The key code and the character the layout gave it, both by reference: a handler that sets
// them to 0 has taken the key.
using TKeyEvent = TEventHandler<TObject*, TKeyCode&, char32_t&, TShiftState>;
using TOnPaintEvent = TEventHandler<TObject*, TCanvas*, const TRectF&>;

// The shape of the mouse pointer over a control. crDefault takes the parent's.
using TCursor = std::int16_t;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crNone = -1;
inline constexpr TCursor crArrow = -2;
inline constexpr TCursor crCross = -3;
inline constexpr TCursor crIBeam = -4;
inline constexpr TCursor crSizeNESW = -6;
inline constexpr TCursor crSizeNS = -7;
inline constexpr TCursor crSizeNWSE = -8;
inline constexpr TCursor crSizeWE = -9;
inline constexpr TCursor crUpArrow = -10;
inline constexpr TCursor crHourGlass = -11;
inline constexpr TCursor crDrag = -12;
inline constexpr TCursor crNoDrop = -13;
inline constexpr TCursor crHSplit = -14;
inline constexpr TCursor crVSplit = -15;
inline constexpr TCursor crMultiDrag = -16;
inline constexpr TCursor crSQLWait = -17;
inline constexpr TCursor crNo = -18;
inline constexpr TCursor crAppStart = -19;
inline constexpr TCursor crHelp = -20;
inline constexpr TCursor crHandPoint = -21;
inline constexpr TCursor crSizeAll = -22;
// Cursor properties name it: written as its identifier ("crHandPoint") or as a number.
const TTypeInfo* CursorTypeInfo();

class TControl;
class IScene;

// What every control answers, 2D or 3D: the searches a parent runs through its children for a
// point given in scene (screen) coordinates, and the input a form routes to the control it
// found. Mouse points are the control's own: local for a 2D control, the viewport's local
// point for a 3D one (ScreenToLocal turns a scene point into one).
class IControl {
public:
    virtual ~IControl() = default;
    virtual TFmxObject* GetObject() = 0;
    // The control under the point that takes hits; none when there is nothing.
    virtual IControl* ObjectAtPoint(const TPointF& P) = 0;
    // The control under the point that accepts the dragged data; none when none does.
    virtual IControl* FindTarget(const TPointF& P, const TDragObject& Data) = 0;
    virtual TPointF ScreenToLocal(const TPointF& P) = 0;
    // The form the control is shown on; none outside one.
    virtual IScene* GetScene() = 0;

    virtual void MouseDown(TMouseButton button, TShiftState shift, float x, float y) = 0;
    virtual void MouseUp(TMouseButton button, TShiftState shift, float x, float y) = 0;
    virtual void MouseMove(TShiftState shift, float x, float y) = 0;
    virtual void MouseWheel(TShiftState shift, int wheelDelta, bool& handled) = 0;
    virtual void Click() = 0;
    virtual void DblClick() = 0;
    virtual void DoMouseEnter() = 0;
    virtual void DoMouseLeave() = 0;
    virtual void KeyDown(TKeyCode& Key, char32_t& KeyChar, TShiftState Shift) = 0;
    virtual void KeyUp(TKeyCode& Key, char32_t& KeyChar, TShiftState Shift) = 0;
    virtual void DragEnter(const TDragObject& Data, const TPointF& Point) = 0;
    virtual void DragOver(const TDragObject& Data, const TPointF& Point, TDragOperation& Operation) = 0;
    virtual void DragLeave() = 0;
    virtual void DragDrop(const TDragObject& Data, const TPointF& Point) = 0;
    virtual void DragEnd() = 0;
    virtual TCursor GetCursor() = 0;
    virtual TDragMode GetDragMode() = 0;
    // Whether a click or Tab may give the control the keyboard now.
    virtual bool CanTakeFocus() = 0;
};

// What a control needs of the form it is shown in.
class IScene {
public:
    virtual ~IScene() = default;
    virtual TFmxObject* GetObject() = 0;
    virtual TCanvas* GetCanvas() = 0;
    // Device pixels per scene unit.
    virtual float GetSceneScale() = 0;
    // The rectangle (scene coordinates) is painted anew on the next paint of the scene.
    virtual void AddUpdateRect(const TRectF& rect) = 0;
    // The area client-aligned controls fill.
    virtual TSizeF GetClientSize() = 0;
    // Whether the window showing the scene has come to another size than the one its picture
    // is laid out for: a picture painted now would stay off the window, and the layout at the
    // new size comes first. Asked cheaply (nothing waits for the display), so often.
    virtual bool SizeLeft() { return false; }
    // The control that takes the keys (none: the scene itself).
    virtual IControl* GetFocused() { return nullptr; }
    virtual void SetFocused(IControl*) {}
};

// A 2D point owned by a control (its Position, Scale, RotationCenter), with a change event.
class TPosition : public TPersistent {
    FMX_CLASS(TPosition, TPersistent)
public:
    // The default is the value a form leaves out (a scale's is (1, 1)).
    explicit TPosition(const TPointF& defaultValue = {}) : FPoint(defaultValue), FDefaultValue(defaultValue) {}

    float X() const noexcept { return FPoint.X; }
    float Y() const noexcept { return FPoint.Y; }
    void SetX(float value) { SetPoint({value, FPoint.Y}); }
    void SetY(float value) { SetPoint({FPoint.X, value}); }
    const TPointF& Point() const noexcept { return FPoint; }
    // Fires OnChange when the point differs.
    void SetPoint(const TPointF& value);
    const TPointF& DefaultValue() const noexcept { return FDefaultValue; }

    void Assign(TPersistent* Source) override;

    const TNotifyEvent& OnChange() const noexcept { return FOnChange; }
    void SetOnChange(const TNotifyEvent& value) { FOnChange = value; }

private:
    TPointF FPoint;
    TPointF FDefaultValue;
    TNotifyEvent FOnChange;
};

// Four edge distances (Margins, Padding), with a change event.
class TBounds : public TPersistent {
    FMX_CLASS(TBounds, TPersistent)
public:
    TBounds() = default;
    float Left() const noexcept { return FRect.Left; }
    float Top() const noexcept { return FRect.Top; }
    float Right() const noexcept { return FRect.Right; }
    float Bottom() const noexcept { return FRect.Bottom; }
    void SetLeft(float value) { SetRect({value, FRect.Top, FRect.Right, FRect.Bottom}); }
    void SetTop(float value) { SetRect({FRect.Left, value, FRect.Right, FRect.Bottom}); }
    void SetRight(float value) { SetRect({FRect.Left, FRect.Top, value, FRect.Bottom}); }
    void SetBottom(float value) { SetRect({FRect.Left, FRect.Top, FRect.Right, value}); }
    // The four distances as Left, Top, Right, Bottom.
    const TRectF& Rect() const noexcept { return FRect; }
    void SetRect(const TRectF& value);
    // The rectangle shrunk by the four distances.
    TRectF PaddingRect(const TRectF& rect) const;

    void Assign(TPersistent* Source) override;
    const TNotifyEvent& OnChange() const noexcept { return FOnChange; }
    void SetOnChange(const TNotifyEvent& value) { FOnChange = value; }

private:
    TRectF FRect;
    TNotifyEvent FOnChange;
};

// A control's size as one object; Width and Height are the control's own (the form keeps
// those), PlatformDefault is kept.
class TControlSize : public TPersistent {
    FMX_CLASS(TControlSize, TPersistent)
public:
    explicit TControlSize(TControl* control = nullptr) : FControl(control) {}
    float Width() const;
    float Height() const;
    void SetWidth(float value);
    void SetHeight(float value);
    bool PlatformDefault() const noexcept { return FPlatformDefault; }
    void SetPlatformDefault(bool value) noexcept { FPlatformDefault = value; }
    // PlatformDefault only: the sizes are the controls' own values.
    void Assign(TPersistent* Source) override;

private:
    // The control the size is part of (it makes and frees the size).
    TControl* FControl;
    bool FPlatformDefault = false;
};

// A context menu a control names (PopupMenu). It holds no items and shows nothing: the
// reference streams.
class TPopupMenu : public TFmxObject {
    FMX_CLASS(TPopupMenu, TFmxObject)
public:
    explicit TPopupMenu(TComponent* AOwner) : TFmxObject(AOwner) {}
};

// The input part that 2D and 3D controls share: the events a form routes to them, the
// pointer's shape, the drag mode and whether they take the keyboard. Each handler fires its
// event with the control as sender.
class TControlInput : public IControl {
public:
    void MouseWheel(TShiftState shift, int wheelDelta, bool& handled) override;
    void Click() override;
    void DblClick() override;
    void DoMouseEnter() override;
    void DoMouseLeave() override;
    void KeyDown(TKeyCode& Key, char32_t& KeyChar, TShiftState Shift) override;
    void KeyUp(TKeyCode& Key, char32_t& KeyChar, TShiftState Shift) override;
    void DragEnter(const TDragObject& Data, const TPointF& Point) override;
    void DragOver(const TDragObject& Data, const TPointF& Point, TDragOperation& Operation) override;
    void DragLeave() override;
    void DragDrop(const TDragObject& Data, const TPointF& Point) override;
    void DragEnd() override;
    TCursor GetCursor() override { return FCursor; }
    TDragMode GetDragMode() override { return FDragMode; }
    bool CanTakeFocus() override { return FCanFocus; }

    TCursor Cursor() const noexcept { return FCursor; }
    void SetCursor(TCursor value) noexcept { FCursor = value; }
    TDragMode DragMode() const noexcept { return FDragMode; }
    void SetDragMode(TDragMode value) noexcept { FDragMode = value; }
    // False by default: a control that takes keys says so.
    bool CanFocus() const noexcept { return FCanFocus; }
    void SetCanFocus(bool value) noexcept { FCanFocus = value; }
    // Gives the control the keyboard of its form (when it can take it); IsFocused answers
    // whether it has it.
    void SetFocus();
    bool IsFocused();
    // The mouse is over the control (between DoMouseEnter and DoMouseLeave).
    bool IsMouseOver() const noexcept { return FMouseOver; }

    const TNotifyEvent& OnClick() const noexcept { return FOnClick; }
    void SetOnClick(const TNotifyEvent& value) { FOnClick = value; }
    const TNotifyEvent& OnDblClick() const noexcept { return FOnDblClick; }
    void SetOnDblClick(const TNotifyEvent& value) { FOnDblClick = value; }
    const TNotifyEvent& OnMouseEnter() const noexcept { return FOnMouseEnter; }
    void SetOnMouseEnter(const TNotifyEvent& value) { FOnMouseEnter = value; }
    const TNotifyEvent& OnMouseLeave() const noexcept { return FOnMouseLeave; }
    void SetOnMouseLeave(const TNotifyEvent& value) { FOnMouseLeave = value; }
    const TMouseWheelEvent& OnMouseWheel() const noexcept { return FOnMouseWheel; }
    void SetOnMouseWheel(const TMouseWheelEvent& value) { FOnMouseWheel = value; }
    const TKeyEvent& OnKeyDown() const noexcept { return FOnKeyDown; }
    void SetOnKeyDown(const TKeyEvent& value) { FOnKeyDown = value; }
    const TKeyEvent& OnKeyUp() const noexcept { return FOnKeyUp; }
    void SetOnKeyUp(const TKeyEvent& value) { FOnKeyUp = value; }
    const TDragEnterEvent& OnDragEnter() const noexcept { return FOnDragEnter; }
    void SetOnDragEnter(const TDragEnterEvent& value) { FOnDragEnter = value; }
    const TDragOverEvent& OnDragOver() const noexcept { return FOnDragOver; }
    void SetOnDragOver(const TDragOverEvent& value) { FOnDragOver = value; }
    const TNotifyEvent& OnDragLeave() const noexcept { return FOnDragLeave; }
    void SetOnDragLeave(const TNotifyEvent& value) { FOnDragLeave = value; }
    const TDragDropEvent& OnDragDrop() const noexcept { return FOnDragDrop; }
    void SetOnDragDrop(const TDragDropEvent& value) { FOnDragDrop = value; }
    const TNotifyEvent& OnDragEnd() const noexcept { return FOnDragEnd; }
    void SetOnDragEnd(const TNotifyEvent& value) { FOnDragEnd = value; }

    // Registers the properties above (but CanFocus, which forms do not hold) for a class.
    template <class C>
    static void PublishInput(TClassBuilder<C>& b)
    {
        b.Property("Cursor", &C::Cursor, &C::SetCursor).Type(CursorTypeInfo());
        b.Property("DragMode", &C::DragMode, &C::SetDragMode);
        b.Property("OnClick", &C::OnClick, &C::SetOnClick);
        b.Property("OnDblClick", &C::OnDblClick, &C::SetOnDblClick);
        b.Property("OnMouseEnter", &C::OnMouseEnter, &C::SetOnMouseEnter);
        b.Property("OnMouseLeave", &C::OnMouseLeave, &C::SetOnMouseLeave);
        b.Property("OnMouseWheel", &C::OnMouseWheel, &C::SetOnMouseWheel);
        b.Property("OnKeyDown", &C::OnKeyDown, &C::SetOnKeyDown);
        b.Property("OnKeyUp", &C::OnKeyUp, &C::SetOnKeyUp);
        b.Property("OnDragEnter", &C::OnDragEnter, &C::SetOnDragEnter);
        b.Property("OnDragOver", &C::OnDragOver, &C::SetOnDragOver);
        b.Property("OnDragLeave", &C::OnDragLeave, &C::SetOnDragLeave);
        b.Property("OnDragDrop", &C::OnDragDrop, &C::SetOnDragDrop);
        b.Property("OnDragEnd", &C::OnDragEnd, &C::SetOnDragEnd);
    }

private:
    TCursor FCursor = crDefault;
    TDragMode FDragMode = TDragMode::dmManual;
    bool FCanFocus = false;
    bool FMouseOver = false;
    TNotifyEvent FOnClick;
    TNotifyEvent FOnDblClick;
    TNotifyEvent FOnMouseEnter;
    TNotifyEvent FOnMouseLeave;
    TMouseWheelEvent FOnMouseWheel;
    TKeyEvent FOnKeyDown;
    TKeyEvent FOnKeyUp;
    TDragEnterEvent FOnDragEnter;
    TDragOverEvent FOnDragOver;
    TNotifyEvent FOnDragLeave;
    TDragDropEvent FOnDragDrop;
    TNotifyEvent FOnDragEnd;
};

class TControl : public TFmxObject, public TControlInput {
    FMX_CLASS(TControl, TFmxObject)
public:
    explicit TControl(TComponent* AOwner);
    ~TControl() override;

    // Bounds.
    TPosition* Position() const noexcept { return FPosition.get(); }
    float Width() const noexcept { return FWidth; }
    float Height() const noexcept { return FHeight; }
    void SetWidth(float value) { SetSize(value, FHeight); }
    void SetHeight(float value) { SetSize(FWidth, value); }
    TSizeF Size() const noexcept { return {FWidth, FHeight}; }
    void SetSize(float width, float height);
    // The size as the object forms hold ("Size.PlatformDefault").
    TControlSize* ControlSize() const noexcept { return FControlSize.get(); }
    // Position and size in one step: Resize runs once, and only when the size changed.
    void SetBounds(float x, float y, float width, float height);
    // (0, 0, Width, Height).
    TRectF LocalRect() const noexcept { return {0, 0, FWidth, FHeight}; }
    // (Position, Width, Height): the rectangle in the parent before any turn or scale.
    TRectF BoundsRect() const noexcept { return {FPosition->Point(), FWidth, FHeight}; }
    // The control's rectangle in scene coordinates (for a transformed control, or one inside a
    // transformed parent, the bounds of its corners there).
    TRectF AbsoluteRect() const;
    // Through the transforms of the control and its parents; a point that has no local
    // counterpart (a scale of 0) answers (NaN, NaN), which no rectangle contains.
    TPointF LocalToAbsolute(const TPointF& point) const;
    TPointF AbsoluteToLocal(const TPointF& point) const;

    // Whether the control is turned or scaled.
    bool HasTransform() const noexcept { return FRotationAngle != 0 || FScale->X() != 1 || FScale->Y() != 1; }
    // Local points into the parent's: scaled from the top-left corner, turned about the
    // rotation centre (RotationCenter in parts of the scaled size), moved to Position.
    TMatrix LocalMatrix() const;
    // Local points into the scene's: LocalMatrix of the control and every control up its
    // parents.
    TMatrix AbsoluteMatrix() const;

    TAlignLayout Align() const noexcept { return FAlign; }
    void SetAlign(TAlignLayout value);
    // Lays out the aligned controls of the parent (a control or a scene), this one among them;
    // nothing without such a parent.
    void ApplyAlign();
    // Lays the aligned children out over this control's client area.
    void Realign();
    // See TAnchorKind. The distances are those of the control's bounds when they were last
    // set (or when it came into its parent), to the parent's client area of that moment.
    TAnchors Anchors() const noexcept { return FAnchors; }
    void SetAnchors(TAnchors value);
    // Space kept free around the control when it is aligned, and inside it around its aligned
    // children.
    TBounds* Margins() const noexcept { return FMargins.get(); }
    TBounds* Padding() const noexcept { return FPadding.get(); }
    void SetMargins(float left, float top, float right, float bottom);
    void SetPadding(float left, float top, float right, float bottom);

    // Appearance.
    bool Visible() const noexcept { return FVisible; }
    virtual void SetVisible(bool value);
    // Visible, and so is every control up the parent chain.
    bool ParentedVisible() const;
    float Opacity() const noexcept { return FOpacity; }
    // Kept within [0, 1].
    void SetOpacity(float value);
    // Opacity times the absolute opacity of the parent control.
    float AbsoluteOpacity() const;
    // A disabled control (or one in a disabled parent) takes no input: hits go past it.
    bool Enabled() const noexcept { return FEnabled; }
    void SetEnabled(bool value);
    bool AbsoluteEnabled() const;
    // Children are painted, and hit, only inside the control's rectangle.
    bool ClipChildren() const noexcept { return FClipChildren; }
    void SetClipChildren(bool value);
    // The control's area is cut out of its parent's own painting (what the parent, or the
    // form's fill, puts there is left out; the control paints over what lay under the parent).
    bool ClipParent() const noexcept { return FClipParent; }
    void SetClipParent(bool value);
    // Degrees, clockwise on the screen; see LocalMatrix.
    float RotationAngle() const noexcept { return FRotationAngle; }
    void SetRotationAngle(float value);
    TPosition* RotationCenter() const noexcept { return FRotationCenter.get(); }
    TPosition* Scale() const noexcept { return FScale.get(); }
    bool Locked() const noexcept { return FLocked; }
    void SetLocked(bool value) noexcept { FLocked = value; }
    // While a drag the control accepts is over it (between DragEnter and DragLeave or
    // DragDrop), it is framed in DragHighlightColor.
    bool EnableDragHighlight() const noexcept { return FEnableDragHighlight; }
    void SetEnableDragHighlight(bool value);
    bool IsDragHighlighted() const noexcept { return FDragHighlighted; }
    // The form keeps the pointer for the control a press went to until the release (for every
    // control: the moves and the release go to it, also outside it); AutoCapture says a control
    // relies on that. ShowHint is kept: no hint text is published and nothing shows hints.
    bool AutoCapture() const noexcept { return FAutoCapture; }
    void SetAutoCapture(bool value) noexcept { FAutoCapture = value; }
    bool ShowHint() const noexcept { return FShowHint; }
    void SetShowHint(bool value) noexcept { FShowHint = value; }
    // The context menu the control names; none by default.
    TPopupMenu* PopupMenu() const noexcept { return FPopupMenu; }
    void SetPopupMenu(TPopupMenu* value);

    // The scene (form) up the parent chain, and its canvas; none outside a scene.
    IScene* Scene() const;
    TCanvas* Canvas() const;

    // Marks the control's rectangle for the next paint of the scene.
    void Repaint();
    // The rectangle is given in local coordinates.
    void InvalidateRect(const TRectF& rect);
    // Paints the control and its children onto the canvas with the control's top-left corner
    // at rect's top-left corner, turned and scaled about it as the control is (the parent is
    // the one the control is painted for). A scene paints its controls at their BoundsRect.
    void PaintTo(TCanvas& canvas, const TRectF& rect, TFmxObject* parent = nullptr);
    // The pixels of the layer the last painting of the transformed control went through (none
    // before one): as many as it covered on the canvas, not as its own size asks.
    std::int32_t LayerWidth() const noexcept { return FLayer ? FLayer->Width() : 0; }
    std::int32_t LayerHeight() const noexcept { return FLayer ? FLayer->Height() : 0; }

    TFmxObject* GetObject() override { return this; }
    IScene* GetScene() override { return Scene(); }
    TPointF ScreenToLocal(const TPointF& P) override { return AbsoluteToLocal(P); }
    bool CanTakeFocus() override { return CanFocus() && ParentedVisible() && AbsoluteEnabled(); }

    // Hit testing: the control under an absolute point, children first (the last child is
    // on top); none when nothing visible and enabled that passes its hit-test check is there.
    bool HitTest() const noexcept { return FHitTest; }
    void SetHitTest(bool value) noexcept { FHitTest = value; }
    // Whether the control takes hits: HitTest, or the scene is being designed.
    virtual bool CheckHitTest(bool AHitTest) { return AHitTest || IsDesigning(); }
    IControl* ObjectAtPoint(const TPointF& absolutePoint) override;
    // The drag-target search: children first, as ObjectAtPoint; the control itself when it
    // would take a hit there and DragOver accepts the data.
    IControl* FindTarget(const TPointF& absolutePoint, const TDragObject& Data) override;

    // The drag events, with the highlight (EnableDragHighlight) shown and taken away.
    void DragEnter(const TDragObject& Data, const TPointF& Point) override;
    void DragLeave() override;
    void DragDrop(const TDragObject& Data, const TPointF& Point) override;

    // Mouse input in local coordinates; each runs the matching event.
    void MouseDown(TMouseButton button, TShiftState shift, float x, float y) override;
    void MouseUp(TMouseButton button, TShiftState shift, float x, float y) override;
    void MouseMove(TShiftState shift, float x, float y) override;

    const TMouseEvent& OnMouseDown() const noexcept { return FOnMouseDown; }
    void SetOnMouseDown(const TMouseEvent& value) { FOnMouseDown = value; }
    const TMouseEvent& OnMouseUp() const noexcept { return FOnMouseUp; }
    void SetOnMouseUp(const TMouseEvent& value) { FOnMouseUp = value; }
    const TMouseMoveEvent& OnMouseMove() const noexcept { return FOnMouseMove; }
    void SetOnMouseMove(const TMouseMoveEvent& value) { FOnMouseMove = value; }
    const TOnPaintEvent& OnPainting() const noexcept { return FOnPainting; }
    void SetOnPainting(const TOnPaintEvent& value) { FOnPainting = value; }
    const TOnPaintEvent& OnPaint() const noexcept { return FOnPaint; }
    void SetOnPaint(const TOnPaintEvent& value) { FOnPaint = value; }
    const TNotifyEvent& OnResize() const noexcept { return FOnResize; }
    void SetOnResize(const TNotifyEvent& value) { FOnResize = value; }
    const TNotifyEvent& OnResized() const noexcept { return FOnResized; }
    void SetOnResized(const TNotifyEvent& value) { FOnResized = value; }

protected:
    // Paints the control itself, in local coordinates on Canvas(); nothing here.
    virtual void Paint() {}
    // Paint, OnPaint, then the visible child controls, each at its position.
    virtual void PaintChildren();
    // The size changed (after the children were realigned); fires OnResize, then OnResized.
    virtual void Resize();
    // A child control that leaves has its rectangle painted over.
    void DoRemoveObject(TFmxObject* AObject) override;
    // A new parent: Align is applied in it and the control painted there.
    void ParentChanged() override;

    // The canvas a paint in progress draws on (the scene's otherwise).
    TCanvas* FPaintCanvas = nullptr;

private:
    friend void AlignChildren(TFmxObject& parent, TRectF area);

    void PositionChanged(TObject* Sender);
    void MarginsChanged(TObject* Sender);
    void PaddingChanged(TObject* Sender);
    void TransformChanged(TObject* Sender);
    void SetDragHighlighted(bool value);
    // The size of the client area of the parent (a control's padded rectangle, a scene's
    // client size); false without such a parent.
    bool ParentArea(TSizeF& size) const;
    // The bounds and the parent's area anchoring measures from are the present ones.
    void KeepAnchorDistances();
    // The parent's client area is now of the size: the control follows its anchors.
    void FollowAnchors(const TSizeF& area);
    // Whether this control or a control up its parents is transformed.
    bool TransformedChain() const;
    // The part of the control's coordinates its painting may reach: its rectangle, and its
    // children's unless it clips them.
    TRectF PaintExtent() const;
    // Paints through the layer: the control and its children into the layer, at the
    // resolution of the canvas pixels the control covers, then the layer onto the canvas
    // through the control's transform placed at origin.
    void PaintTransformed(TCanvas& canvas, const TPointF& origin);
    // Paint, OnPaint, the children and the drag highlight, at the canvas's offset.
    void PaintContent();

    TObjectPtr<TPosition> FPosition;
    TObjectPtr<TControlSize> FControlSize;
    TObjectPtr<TBounds> FMargins;
    TObjectPtr<TBounds> FPadding;
    TObjectPtr<TPosition> FRotationCenter;
    TObjectPtr<TPosition> FScale;
    float FWidth = 0;
    float FHeight = 0;
    TAlignLayout FAlign = TAlignLayout::None;
    TAnchors FAnchors{TAnchorKind::akLeft, TAnchorKind::akTop};
    bool FVisible = true;
    bool FEnabled = true;
    bool FHitTest = true;
    bool FClipChildren = false;
    bool FClipParent = false;
    bool FLocked = false;
    bool FEnableDragHighlight = true;
    bool FDragHighlighted = false;
    bool FAutoCapture = false;
    bool FShowHint = false;
    // What anchoring measures from: the bounds and the parent's area when they were set.
    bool FAnchorsKnown = false;
    bool FAnchoring = false;
    TRectF FAnchorBounds;
    TSizeF FAnchorArea;
    // The picture a transformed control is painted into; kept from paint to paint.
    std::unique_ptr<TBitmap> FLayer;
    float FRotationAngle = 0;
    float FOpacity = 1;
    TComponentRef<TPopupMenu> FPopupMenu;
    TMouseEvent FOnMouseDown;
    TMouseEvent FOnMouseUp;
    TMouseMoveEvent FOnMouseMove;
    TOnPaintEvent FOnPainting;
    TOnPaintEvent FOnPaint;
    TNotifyEvent FOnResize;
    TNotifyEvent FOnResized;
};

// Lays the aligned controls among the parent's children out over the area (see TAlignLayout),
// after the children aligned None followed their anchors to the area's size; nothing while the
// same parent is being laid out already.
void AlignChildren(TFmxObject& parent, TRectF area);

// The areas of a parent's visible children that cut themselves out of its painting
// (ClipParent): saved when made, before the parent paints, and put back by Restore (or at the
// latest when it goes), after it painted. Origin: where the parent's (0, 0) lies on the
// canvas's bitmap (the canvas's Scale scales the parent's coordinates). Restore passes on what the bitmap's OnChange raises (after putting every
// area back); going without Restore, while an error of the parent's painting unwinds, it
// drops such an error.
class TParentCut {
public:
    TParentCut(TCanvas& canvas, const TFmxObject& parent, const TPointF& origin);
    ~TParentCut();
    TParentCut(const TParentCut&) = delete;
    TParentCut& operator=(const TParentCut&) = delete;
    void Restore();
    // Drops what was saved, the canvas gone or its painting given up.
    void Abandon() noexcept
    {
        FAreas.clear();
        FSaved.clear();
    }

private:
    struct TArea {
        TRect Pixels;
        TMatrix Inverse;
        TRectF Shape;
        std::size_t First = 0;
    };
    TCanvas& FCanvas;
    std::vector<TArea> FAreas;
    std::vector<std::uint32_t> FSaved;
};

} // namespace fmx
