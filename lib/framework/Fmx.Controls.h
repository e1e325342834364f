#pragma once
// The 2D control: a rectangle in its parent with alignment, visibility, opacity, painting on
// the canvas of the scene (form) it sits in, mouse events and hit testing. Mouse and shift
// types are shared with the 3D controls.
//
// Painting is asynchronous: Repaint and InvalidateRect only tell the scene which rectangle is
// out of date; the scene paints it later, on the main thread, by calling PaintTo of its
// controls, which runs Paint, OnPaint and then the children's painting.
//
// Coordinates: a control's Position is its top-left corner in its parent's space; "local"
// points are relative to the control's own top-left corner, "absolute" ones to the scene's.

#include <cstdint>
#include <string>
#include <vector>

#include "Fmx.Classes.h"
#include "Fmx.EnumSet.h"
#include "Fmx.Graphics.h"
#include "Fmx.Types.h"

namespace fmx {

FMX_DEFINE_ENUM(TMouseButton, Left, Right, Middle)
FMX_DEFINE_ENUM(TShiftStateItem, Shift, Ctrl, Alt, Left, Right, Middle)
using TShiftState = TEnumSet<TShiftStateItem>;

// Client fills the parent's client area; None keeps the control's own bounds. The edge values
// (Top, Bottom and the Most- ones, which go before them) are kept for the windows built in code;
// only Client is laid out.
FMX_DEFINE_ENUM(TAlignLayout, None, Client, Top, Bottom, MostTop, MostBottom)

// What a drag carries, and what a control under it would do with a drop.
FMX_DEFINE_ENUM(TDragOperation, None, Move, Copy, Link)
struct TDragObject {
    TObject* Source = nullptr;
    std::vector<std::string> Files;
};
// Sets the operation to anything but None to accept the drag at the point.
using TDragOverEvent = TEventHandler<TObject*, const TDragObject&, const TPointF&, TDragOperation&>;

// A key's virtual key code (the framework's numbering, which names keys whatever the
// keyboard's layout) and its character; a handler may set either to 0 to swallow the key.
using TKeyEvent = TEventHandler<TObject*, std::uint16_t&, char16_t&, TShiftState>;
inline constexpr std::uint16_t vkEscape = 0x1B;

using TMouseEvent = TEventHandler<TObject*, TMouseButton, TShiftState, float, float>;
using TMouseMoveEvent = TEventHandler<TObject*, TShiftState, float, float>;
using TMouseWheelEvent = TEventHandler<TObject*, TShiftState, int, bool&>;
using TOnPaintEvent = TEventHandler<TObject*, TCanvas*, const TRectF&>;

class TControl;

// What every control answers, 2D or 3D: the searches a parent runs through its children for a
// point given in scene (screen) coordinates.
class IControl {
public:
    virtual ~IControl() = default;
    virtual TFmxObject* GetObject() = 0;
    // The control under the point that takes hits; none when there is nothing.
    virtual IControl* ObjectAtPoint(const TPointF& P) = 0;
    // The control under the point that accepts the dragged data; none when none does.
    virtual IControl* FindTarget(const TPointF& P, const TDragObject& Data) = 0;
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
};

// A 2D point owned by a control (its Position), with a change event.
class TPosition : public TPersistent {
    FMX_CLASS(TPosition, TPersistent)
public:
    TPosition() = default;

    float X() const noexcept { return FPoint.X; }
    float Y() const noexcept { return FPoint.Y; }
    void SetX(float value) { SetPoint({value, FPoint.Y}); }
    void SetY(float value) { SetPoint({FPoint.X, value}); }
    const TPointF& Point() const noexcept { return FPoint; }
    // Fires OnChange when the point differs.
    void SetPoint(const TPointF& value);

    void Assign(TPersistent* Source) override;

    const TNotifyEvent& OnChange() const noexcept { return FOnChange; }
    void SetOnChange(const TNotifyEvent& value) { FOnChange = value; }

private:
    TPointF FPoint;
    TNotifyEvent FOnChange;
};

class TControl : public TFmxObject, public IControl {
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
    // Position and size in one step: Resize runs once, and only when the size changed.
    void SetBounds(float x, float y, float width, float height);
    // (0, 0, Width, Height).
    TRectF LocalRect() const noexcept { return {0, 0, FWidth, FHeight}; }
    // The control's rectangle in scene coordinates.
    TRectF AbsoluteRect() const;
    TPointF LocalToAbsolute(const TPointF& point) const;
    TPointF AbsoluteToLocal(const TPointF& point) const;

    TAlignLayout Align() const noexcept { return FAlign; }
    void SetAlign(TAlignLayout value);
    // Takes the bounds Align asks for in the parent's client area (a control's local
    // rectangle, a scene's client size); nothing for None or without such a parent.
    void ApplyAlign();
    // Lays the aligned children out over this control's client area.
    void Realign();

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

    // The scene (form) up the parent chain, and its canvas; none outside a scene.
    IScene* Scene() const;
    TCanvas* Canvas() const;

    // Marks the control's rectangle for the next paint of the scene.
    void Repaint();
    // The rectangle is given in local coordinates.
    void InvalidateRect(const TRectF& rect);
    // Paints the control and its children onto the canvas with the control's top-left corner
    // at rect's top-left corner (the parent is the one the control is painted for).
    void PaintTo(TCanvas& canvas, const TRectF& rect, TFmxObject* parent = nullptr);

    TFmxObject* GetObject() override { return this; }

    // Hit testing: the control under an absolute point, children first (the last child is
    // on top); none when nothing visible that passes its hit-test check is there.
    bool HitTest() const noexcept { return FHitTest; }
    void SetHitTest(bool value) noexcept { FHitTest = value; }
    // Whether the control takes hits: HitTest, or the scene is being designed.
    virtual bool CheckHitTest(bool AHitTest) { return AHitTest || IsDesigning(); }
    IControl* ObjectAtPoint(const TPointF& absolutePoint) override;
    // The drag-target search: children first, as ObjectAtPoint; the control itself when it
    // would take a hit there and DragOver accepts the data.
    IControl* FindTarget(const TPointF& absolutePoint, const TDragObject& Data) override;
    // Fires OnDragOver; Operation comes in as None.
    virtual void DragOver(const TDragObject& Data, const TPointF& Point, TDragOperation& Operation);

    // Mouse input in local coordinates; each runs the matching event.
    virtual void MouseDown(TMouseButton button, TShiftState shift, float x, float y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, float x, float y);
    virtual void MouseMove(TShiftState shift, float x, float y);
    virtual void MouseWheel(TShiftState shift, int wheelDelta, bool& handled);

    const TMouseEvent& OnMouseDown() const noexcept { return FOnMouseDown; }
    void SetOnMouseDown(const TMouseEvent& value) { FOnMouseDown = value; }
    const TMouseEvent& OnMouseUp() const noexcept { return FOnMouseUp; }
    void SetOnMouseUp(const TMouseEvent& value) { FOnMouseUp = value; }
    const TMouseMoveEvent& OnMouseMove() const noexcept { return FOnMouseMove; }
    void SetOnMouseMove(const TMouseMoveEvent& value) { FOnMouseMove = value; }
    const TMouseWheelEvent& OnMouseWheel() const noexcept { return FOnMouseWheel; }
    void SetOnMouseWheel(const TMouseWheelEvent& value) { FOnMouseWheel = value; }
    const TDragOverEvent& OnDragOver() const noexcept { return FOnDragOver; }
    void SetOnDragOver(const TDragOverEvent& value) { FOnDragOver = value; }
    const TOnPaintEvent& OnPaint() const noexcept { return FOnPaint; }
    void SetOnPaint(const TOnPaintEvent& value) { FOnPaint = value; }
    const TNotifyEvent& OnResize() const noexcept { return FOnResize; }
    void SetOnResize(const TNotifyEvent& value) { FOnResize = value; }

protected:
    // Paints the control itself, in local coordinates on Canvas(); nothing here.
    virtual void Paint() {}
    // Paint, OnPaint, then the visible child controls, each at its position.
    virtual void PaintChildren();
    // The size changed (after the children were realigned); fires OnResize.
    virtual void Resize();
    // A child control that leaves has its rectangle painted over.
    void DoRemoveObject(TFmxObject* AObject) override;
    // A new parent: Align is applied in it and the control painted there.
    void ParentChanged() override;

    // The canvas a paint in progress draws on (the scene's otherwise).
    TCanvas* FPaintCanvas = nullptr;

private:
    void PositionChanged(TObject* Sender);

    TObjectPtr<TPosition> FPosition;
    float FWidth = 0;
    float FHeight = 0;
    TAlignLayout FAlign = TAlignLayout::None;
    bool FVisible = true;
    bool FHitTest = true;
    float FOpacity = 1;
    TMouseEvent FOnMouseDown;
    TMouseEvent FOnMouseUp;
    TMouseMoveEvent FOnMouseMove;
    TMouseWheelEvent FOnMouseWheel;
    TDragOverEvent FOnDragOver;
    TOnPaintEvent FOnPaint;
    TNotifyEvent FOnResize;
};

} // namespace fmx
