#pragma once
// The 3D scene graph: TControl3D with its transform, the 3D-viewport interface that links a
// tree of 3D controls to the 2D control showing it, and the dummy, camera and light nodes.
//
// Transform. Position, Scale and RotationAngle (degrees) are owned TPosition3D points. The
// orientation itself is the quaternion FQuaternion, changed incrementally: a new RotationAngle
// component is compared with the angle saved at the last step, the difference d (brought into
// [0, 360)) turns the quaternion by d degrees about that local axis (q := q * rot(axis, d)),
// the written value is saved and the component is brought into [0, 360) without events.
// Angles therefore compose in the order they are written, and writing 370 turns by 10 and
// reads back 10. The local matrix is S * R(q) * T (row vectors: scale, then rotation, then
// translation); the absolute matrix is Local * Parent.Absolute, where a parent that is no 3D
// control (the viewport) contributes the identity. Absolute matrices are computed lazily.
//
// Conventions: the world is Y-down (up is (0, -1, 0)); an unrotated camera looks along +Z;
// view and projection matrices are right-handed.
//
// Viewport. A 3D control reaches the viewport that shows it only through IViewport3D, handed
// down the branch by SetNewViewport: the viewport hands itself to a 3D child it receives and
// none to one it loses, and a 3D control does the same for its own 3D children. A light
// registers with the viewport it is given and unregisters from the one it loses, so moving a
// light from one place in a viewport's tree to another leaves it in that viewport's list.

#include <cstdint>
#include <vector>

#include "Fmx.Classes.h"
#include "Fmx.Colors.h"
#include "Fmx.Context3D.h"
#include "Fmx.Controls.h"
#include "Fmx.Types3D.h"

namespace fmx {

class TControl3D;
class TCamera;
class TLight;

// An angle in degrees brought into [0, 360).
float NormalizeAngle(float angle);
// The incremental rotation step of 3D controls and mesh instances: turns the rotation about
// the unit axis (0 X, 1 Y, 2 Z) by the difference of the written angle and the saved one,
// brought into [0, 360). False when there is no difference.
bool TurnByAngleStep(TQuaternion3D& rotation, int axis, float angle, float saved);

// A 3D point owned by a control (Position, Scale, RotationAngle). Writing the whole point
// fires OnChange; writing one component fires that component's event, or OnChange when the
// component has none. Nothing fires when the value stays the same.
class TPosition3D : public TPersistent {
    FMX_CLASS(TPosition3D, TPersistent)
public:
    // The default is the value a form leaves out (a scale's is (1, 1, 1)).
    explicit TPosition3D(const TPoint3D& defaultValue = {});

    float X() const noexcept { return FPoint.X; }
    float Y() const noexcept { return FPoint.Y; }
    float Z() const noexcept { return FPoint.Z; }
    void SetX(float value);
    void SetY(float value);
    void SetZ(float value);
    const TPoint3D& Point() const noexcept { return FPoint; }
    void SetPoint(const TPoint3D& value);
    // The point with W 1; writing takes X, Y and Z.
    TVector3D Vector() const noexcept { return TVector3D(FPoint, 1); }
    void SetVector(const TVector3D& value) { SetPoint(TPoint3D(value.X, value.Y, value.Z)); }
    // Stores the point without firing any event.
    void SetPointNoChange(const TPoint3D& value) noexcept { FPoint = value; }
    const TPoint3D& DefaultValue() const noexcept { return FDefaultValue; }

    void Assign(TPersistent* Source) override;

    const TNotifyEvent& OnChange() const noexcept { return FOnChange; }
    void SetOnChange(const TNotifyEvent& value) { FOnChange = value; }
    const TNotifyEvent& OnChangeX() const noexcept { return FOnChangeX; }
    void SetOnChangeX(const TNotifyEvent& value) { FOnChangeX = value; }
    const TNotifyEvent& OnChangeY() const noexcept { return FOnChangeY; }
    void SetOnChangeY(const TNotifyEvent& value) { FOnChangeY = value; }
    const TNotifyEvent& OnChangeZ() const noexcept { return FOnChangeZ; }
    void SetOnChangeZ(const TNotifyEvent& value) { FOnChangeZ = value; }

private:
    void SetComponent(float& component, float value, const TNotifyEvent& event);

    TPoint3D FPoint;
    TPoint3D FDefaultValue;
    TNotifyEvent FOnChange;
    TNotifyEvent FOnChangeX;
    TNotifyEvent FOnChangeY;
    TNotifyEvent FOnChangeZ;
};

// What 3D controls ask of the viewport that shows them.
class IViewport3D {
public:
    virtual ~IViewport3D() = default;
    // The viewport as an object of the parent tree.
    virtual TFmxObject* GetObject() = 0;
    virtual TContext3D* GetContext() = 0;
    virtual bool GetUsingDesignCamera() = 0;
    // The camera assigned to the viewport (none when it shows through its design camera).
    virtual TCamera* GetCamera() = 0;
    virtual void SetCamera(TCamera* camera) = 0;
    // The camera the viewport renders through.
    virtual TCamera* GetCurrentCamera() = 0;
    virtual float GetViewportScale() = 0;
    // The lights of the scene, in the order they are loaded into contexts.
    virtual int GetLightCount() = 0;
    virtual TLight* GetLight(int index) = 0;
    virtual void AddLight(TLight* light) = 0;
    virtual void RemoveLight(TLight* light) = 0;
    // Between screen (scene) points and the viewport's own pixels.
    virtual TPointF ScreenToLocal(const TPointF& point) = 0;
    virtual TPointF LocalToScreen(const TPointF& point) = 0;
    // The scene changed: a new frame is wanted.
    virtual void NeedRender() = 0;
};

using TRenderEvent = TEventHandler<TObject*, TContext3D*>;
using TMouseEvent3D =
    TEventHandler<TObject*, TMouseButton, TShiftState, float, float, const TPoint3D&, const TPoint3D&>;
using TMouseMoveEvent3D = TEventHandler<TObject*, TShiftState, float, float, const TPoint3D&, const TPoint3D&>;

class TControl3D : public TFmxObject, public TControlInput {
    FMX_CLASS(TControl3D, TFmxObject)
public:
    explicit TControl3D(TComponent* AOwner);
    ~TControl3D() override;

    // Transform.
    TPosition3D* Position() const noexcept { return FPosition.get(); }
    TPosition3D* Scale() const noexcept { return FScale.get(); }
    TPosition3D* RotationAngle() const noexcept { return FRotationAngle.get(); }
    const TQuaternion3D& Quaternion() const noexcept { return FQuaternion; }
    // Sets the orientation directly (RotationAngle is left as it is) and rebuilds the matrix.
    void SetQuaternion(const TQuaternion3D& value);
    // Identity orientation; RotationAngle and the saved angles become (0, 0, 0) silently.
    void ResetRotationAngle();
    // For callers that set the whole transform at once: the local matrix as given (the
    // absolute matrices are left to RecalcAbsolute), and the orientation with the angles that
    // RotationAngle shows, which are also saved as the angles of the last step. Nothing fires.
    void SetLocalMatrixSilently(const TMatrix3D& value) noexcept { FLocalMatrix = value; }
    void SetOrientationSilently(const TQuaternion3D& rotation, const TPoint3D& angles) noexcept
    {
        FQuaternion = rotation;
        FRotationAngle->SetPointNoChange(angles);
        FSavedRotationAngle = angles;
    }

    const TMatrix3D& LocalMatrix() const noexcept { return FLocalMatrix; }
    const TMatrix3D& AbsoluteMatrix() const;
    const TMatrix3D& InvertAbsoluteMatrix() const;
    // Marks the absolute matrices of this control and its 3D descendants as out of date.
    void RecalcAbsolute();
    // Rebuilds the local matrix from Position, Scale and the quaternion, marks the absolute
    // matrices and asks for a frame. Position and Scale changes run it.
    virtual void MatrixChanged(TObject* Sender);

    // Row 4 of the absolute matrix. Setting it moves the control so that it lands there.
    TPoint3D AbsolutePosition() const;
    void SetAbsolutePosition(const TPoint3D& value);
    // The control's X, Y and Z axes in world space (rows 1 to 3 of the absolute matrix),
    // normalised. AbsoluteDirection is where an unrotated camera looks.
    TPoint3D AbsoluteLeft() const;
    TPoint3D AbsoluteUp() const;
    TPoint3D AbsoluteDirection() const;
    // Points carry the translation (w = 1), vectors do not (w = 0).
    TPoint3D LocalToAbsolute3D(const TPoint3D& point) const;
    TPoint3D AbsoluteToLocal3D(const TPoint3D& point) const;
    TVector3D LocalToAbsoluteVector(const TVector3D& vector) const;
    TVector3D AbsoluteToLocalVector(const TVector3D& vector) const;

    // Size of the local box (-Width/2 .. Width/2 and so on); 1 by default. A change runs
    // Resize3D.
    float Width() const noexcept { return FWidth; }
    float Height() const noexcept { return FHeight; }
    float Depth() const noexcept { return FDepth; }
    virtual void SetWidth(float value);
    virtual void SetHeight(float value);
    virtual void SetDepth(float value);
    // The axis-aligned world box around the local box under the absolute matrix.
    TBoundingBox GlobalBounds() const;

    // Appearance.
    bool Visible() const noexcept { return FVisible; }
    virtual void SetVisible(bool value);
    // Visible, and so is every control (2D or 3D) up the parent chain.
    bool ParentedVisible() const;
    float Opacity() const noexcept { return FOpacity; }
    // Kept within [0, 1].
    void SetOpacity(float value);
    // Opacity times the parent control's absolute opacity.
    float AbsoluteOpacity() const;
    bool Opaque() const noexcept { return FOpaque; }
    void SetOpaque(bool value);
    bool ZWrite() const noexcept { return FZWrite; }
    void SetZWrite(bool value);
    bool TwoSide() const noexcept { return FTwoSide; }
    void SetTwoSide(bool value);
    TProjection Projection() const noexcept { return FProjection; }
    void SetProjection(TProjection value);
    bool HitTest() const noexcept { return FHitTest; }
    void SetHitTest(bool value) noexcept { FHitTest = value; }
    bool Locked() const noexcept { return FLocked; }
    void SetLocked(bool value) noexcept { FLocked = value; }
    // Kept: no context menu is shown.
    bool VisibleContextMenu() const noexcept { return FVisibleContextMenu; }
    void SetVisibleContextMenu(bool value) noexcept { FVisibleContextMenu = value; }

    // The viewport showing the control, and its context (none outside a viewport).
    IViewport3D* Viewport() const noexcept { return FViewport; }
    TContext3D* Context() const;
    // Takes the viewport and hands it down to the 3D children.
    virtual void SetNewViewport(IViewport3D* AViewport);
    // Asks the viewport for a frame.
    void Repaint();

    // Draws the control when it is visible: the context's model matrix becomes the absolute
    // matrix; depth test on, depth writes as ZWrite says; a 3D or 2D scene as Projection
    // says; both faces or the front one as TwoSide says; blending off for opaque controls and
    // on otherwise; then Render, OnRender and RenderChildren.
    void RenderInternal();

    // Picking. RayCastIntersect answers whether a ray given in local space hits the control
    // (the base tests the local box) and where, in local space. FindAtPoint looks for the
    // nearest control under a screen point, children first (the last child first, each answer
    // replacing the last), the control itself only when none answered: a hit closer than
    // GlobalDistance becomes the new GlobalDistance and the answer; only controls that are
    // visible (or hidden while the scene is being designed, so that a designer can pick
    // them), whose Projection is GlobalProjection and that pass their hit-test check take
    // part. Callers reset both first. The screen point becomes the viewport's own point and then,
    // by the viewport's scale, the context's pixel, where the ray is picked. RayPos and RayDir
    // get the ray (absolute space) of the last control that was tried, Intersection the hit
    // (absolute space) of the answer; a point without a finite ray answers none.
    virtual bool RayCastIntersect(const TPoint3D& RayPos, const TPoint3D& RayDir, TPoint3D& Intersection);
    TControl3D* FindAtPoint(const TPointF& screenPoint, TPoint3D& RayPos, TPoint3D& RayDir, TPoint3D& Intersection);
    TFmxObject* GetObject() override { return this; }
    // FindAtPoint without the ray.
    TControl3D* ObjectAtPoint(const TPointF& screenPoint) override;
    // The drag-target search: FindAtPoint's rules, with the children's FindTarget, visible
    // controls only, and a hit on the control itself counting only when DragOver accepts the
    // data.
    IControl* FindTarget(const TPointF& screenPoint, const TDragObject& Data) override;
    // Whether the control takes part in hit tests (HitTest, or the scene is being designed).
    bool CheckHitTest(bool AHitTest) const noexcept { return AHitTest || IsDesigning(); }
    static float GlobalDistance() noexcept;
    static void SetGlobalDistance(float value) noexcept;
    static TProjection GlobalProjection() noexcept;
    static void SetGlobalProjection(TProjection value) noexcept;

    const TRenderEvent& OnRender() const noexcept { return FOnRender; }
    void SetOnRender(const TRenderEvent& value) { FOnRender = value; }
    const TMouseEvent3D& OnMouseDown() const noexcept { return FOnMouseDown; }
    void SetOnMouseDown(const TMouseEvent3D& value) { FOnMouseDown = value; }
    const TMouseEvent3D& OnMouseUp() const noexcept { return FOnMouseUp; }
    void SetOnMouseUp(const TMouseEvent3D& value) { FOnMouseUp = value; }
    const TMouseMoveEvent3D& OnMouseMove() const noexcept { return FOnMouseMove; }
    void SetOnMouseMove(const TMouseMoveEvent3D& value) { FOnMouseMove = value; }

    // Input a form routes. Points are the viewport's local ones (ScreenToLocal turns a scene
    // point into one); MouseDown, MouseMove and MouseUp pick the ray through the point (absolute
    // space, through the viewport's context and the control's projection) and run MouseDown3D,
    // MouseMove3D and MouseUp3D, which fire the events with the point and the ray. Without a
    // viewport (or a context) the ray is (0, 0, 0).
    TPointF ScreenToLocal(const TPointF& P) override;
    IScene* GetScene() override;
    bool CanTakeFocus() override { return CanFocus() && ParentedVisible(); }
    void MouseDown(TMouseButton button, TShiftState shift, float x, float y) override;
    void MouseUp(TMouseButton button, TShiftState shift, float x, float y) override;
    void MouseMove(TShiftState shift, float x, float y) override;
    virtual void MouseDown3D(TMouseButton button, TShiftState shift, float x, float y, const TPoint3D& RayPos,
                             const TPoint3D& RayDir);
    virtual void MouseUp3D(TMouseButton button, TShiftState shift, float x, float y, const TPoint3D& RayPos,
                           const TPoint3D& RayDir);
    virtual void MouseMove3D(TShiftState shift, float x, float y, const TPoint3D& RayPos, const TPoint3D& RayDir);

    // Streams the orientation as the text "Quanternion" = '(x,y,z,w)' (written when it is
    // not the identity; reading sets the quaternion directly).
    void DefineProperties(TFiler& Filer) override;

protected:
    // The control's own drawing; nothing here.
    virtual void Render() {}
    // Renders the visible 3D children in child order.
    virtual void RenderChildren();
    // Width, Height or Depth changed.
    virtual void Resize3D() {}
    void DoAddObject(TFmxObject* AObject) override;
    void DoInsertObject(int Index, TFmxObject* AObject) override;
    void DoRemoveObject(TFmxObject* AObject) override;
    void ParentChanged() override;

    // The incremental rotation handlers.
    virtual void RotationChanged(TObject* Sender);
    void RotationXChanged(TObject* Sender);
    void RotationYChanged(TObject* Sender);
    void RotationZChanged(TObject* Sender);

    TQuaternion3D FQuaternion = TQuaternion3D::Identity();
    // RotationAngle as written at the last rotation step, per axis.
    TPoint3D FSavedRotationAngle;
    TMatrix3D FLocalMatrix = TMatrix3D::Identity;
    IViewport3D* FViewport = nullptr;

private:
    void PositionChanged(TObject* Sender);
    // Whether a hidden control takes part in picks: while the scene is being designed.
    bool PickableWhenHidden() const noexcept;
    // The pick of this control alone: true when the ray through the screen point meets it
    // nearer than GlobalDistance, with that distance.
    bool PickAt(const TPointF& screenPoint, bool AVisibleOnly, TPoint3D& RayPos, TPoint3D& RayDir,
                TPoint3D& Intersection, float& Distance);
    // Turns the quaternion by the difference of one axis; false when there was none.
    bool RotateAxis(int axis, const TPoint3D& axisVector, float angle);
    void LinkChild3D(TFmxObject* AObject);
    // The ray through a viewport point, as MouseDown and its kin hand it on.
    void PickRay(float x, float y, TPoint3D& RayPos, TPoint3D& RayDir);

    // The parent when it is a 3D control, and the 3D children (in no particular order): the
    // matrix updates walk them without type tests.
    // The parent, seen as a 3D control (kept with FParent).
    TControl3D* FParent3D = nullptr;
    std::vector<TControl3D*> FChildren3D;
    TObjectPtr<TPosition3D> FPosition;
    TObjectPtr<TPosition3D> FScale;
    TObjectPtr<TPosition3D> FRotationAngle;
    mutable TMatrix3D FAbsoluteMatrix = TMatrix3D::Identity;
    mutable TMatrix3D FInvAbsoluteMatrix = TMatrix3D::Identity;
    mutable bool FRecalcAbsolute = true;
    mutable bool FRecalcInvAbsolute = true;
    float FWidth = 1;
    float FHeight = 1;
    float FDepth = 1;
    bool FVisible = true;
    float FOpacity = 1;
    bool FOpaque = false;
    bool FZWrite = true;
    bool FTwoSide = false;
    TProjection FProjection = TProjection::Camera;
    bool FHitTest = true;
    bool FLocked = false;
    TRenderEvent FOnRender;
    TMouseEvent3D FOnMouseDown;
    TMouseEvent3D FOnMouseUp;
    TMouseMoveEvent3D FOnMouseMove;
    bool FVisibleContextMenu = true;
};

// A node that stands for another control (its SourceObject) without copying it.
class TProxyObject : public TControl3D {
    FMX_CLASS(TProxyObject, TControl3D)
public:
    explicit TProxyObject(TComponent* AOwner) : TControl3D(AOwner) {}
    TControl3D* SourceObject() const noexcept { return FSourceObject; }
    void SetSourceObject(TControl3D* value);
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    TComponentRef<TControl3D> FSourceObject;
};

// An invisible node that only carries children.
class TDummy : public TControl3D {
    FMX_CLASS(TDummy, TControl3D)
public:
    explicit TDummy(TComponent* AOwner) : TControl3D(AOwner) {}

    // A dummy draws nothing when the scene runs: its box is something to pick only while the
    // scene is being designed (a designer selects it there); otherwise rays pass through it,
    // or an invisible carrier, such as the one of the viewport's design camera, would take
    // the clicks meant for what lies behind it.
    bool RayCastIntersect(const TPoint3D& RayPos, const TPoint3D& RayDir, TPoint3D& Intersection) override;
};

class TCamera : public TControl3D {
    FMX_CLASS(TCamera, TControl3D)
public:
    explicit TCamera(TComponent* AOwner);
    ~TCamera() override;

    // Degrees; 45 by default.
    float AngleOfView() const noexcept { return FAngleOfView; }
    void SetAngleOfView(float value);
    // The control the camera looks at (none: it looks along its own Z axis).
    TControl3D* Target() const noexcept { return FTarget; }
    void SetTarget(TControl3D* value);

    // The view matrix. With a target: right-handed look-at from AbsolutePosition to the
    // target's absolute position with the world's ceiling (0, -1, 0) as up; without one (or
    // when the target lies straight above or below): right-handed look along
    // AbsoluteDirection with the camera's own ceiling, -AbsoluteUp, as up. Needs neither a
    // parent nor a viewport.
    TMatrix3D CameraMatrix() const;

    // A camera is a point of view, not a body: rays pass through it (the rays a viewport picks
    // start at its current camera, which would otherwise always be the nearest hit).
    bool RayCastIntersect(const TPoint3D&, const TPoint3D&, TPoint3D&) override { return false; }

    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    float FAngleOfView = 45;
    TComponentRef<TControl3D> FTarget;
};

class TLight : public TControl3D {
    FMX_CLASS(TLight, TControl3D)
public:
    explicit TLight(TComponent* AOwner);
    ~TLight() override;

    bool Enabled() const noexcept { return FEnabled; }
    void SetEnabled(bool value);
    TLightType LightType() const noexcept { return FLightType; }
    void SetLightType(TLightType value);
    TAlphaColor Color() const noexcept { return FColor; }
    void SetColor(TAlphaColor value);
    // Degrees.
    float SpotCutOff() const noexcept { return FSpotCutOff; }
    void SetSpotCutOff(float value);
    float SpotExponent() const noexcept { return FSpotExponent; }
    void SetSpotExponent(float value);

    // The light as contexts take it: its settings, AbsolutePosition and AbsoluteDirection.
    TLightDescription LightDescription() const;

    // Leaves the old viewport's light list and joins the new one's.
    void SetNewViewport(IViewport3D* AViewport) override;
    // A light has no body either (it often rides on the camera): rays pass through it.
    bool RayCastIntersect(const TPoint3D&, const TPoint3D&, TPoint3D&) override { return false; }

private:
    bool FEnabled = true;
    TLightType FLightType = TLightType::Directional;
    TAlphaColor FColor = 0xFFFFFFFFu;
    float FSpotCutOff = 180;
    float FSpotExponent = 0;
};

} // namespace fmx
