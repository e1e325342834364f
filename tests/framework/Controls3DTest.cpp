#include "Fmx.Controls3D.h"

#include "FakeViewport3D.h"
#include "RecordingBackend.h"

#include "Fmx.Numbers.h"
#include "Fmx.Streaming.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace fmx;
using zvtest::TFakeViewport3D;

namespace {

void ExpectMatrixNear(const TMatrix3D& actual, const TMatrix3D& expected, float tolerance = 1E-5f)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual.M[r][c], expected.M[r][c], tolerance) << "m" << r + 1 << c + 1;
}

void ExpectPointNear(const TPoint3D& actual, const TPoint3D& expected, float tolerance = 1E-5f)
{
    EXPECT_NEAR(actual.X, expected.X, tolerance);
    EXPECT_NEAR(actual.Y, expected.Y, tolerance);
    EXPECT_NEAR(actual.Z, expected.Z, tolerance);
}

// Where the local matrix sends a local point.
TPoint3D Through(const TControl3D& control, const TPoint3D& point)
{
    return point * control.LocalMatrix();
}

// A component tree for one test: the root owns everything made through Make.
class Scene3DTest : public ::testing::Test {
protected:
    template <class T>
    T* Make(TFmxObject* parent = nullptr)
    {
        T* object = Create<T>(Root.get());
        if (parent != nullptr)
            object->SetParent(parent);
        return object;
    }

    TObjectPtr<TComponent> Root = MakeObject<TComponent>(nullptr);
};

// ---- camera matrix ---------------------------------------------------------------------

// Expected matrices are written out from the camera's axes as worked out by hand: a view
// matrix has the camera's right, up and backward vectors as its columns and -eye . axis in
// row 4 (the world is Y-down, so "up" on screen is world (0, -1, 0) for an upright camera).
struct CameraCase {
    const char* Name;
    TPoint3D ParentPosition; // the camera's parent dummy, when HasParent
    bool HasParent;
    TPoint3D CameraPosition;
    float CameraYaw; // RotationAngle.Y
    bool HasTarget;
    TPoint3D TargetPosition;
    TMatrix3D Expected;
};

constexpr float S = 0.70710678f; // 1 / sqrt(2)

const CameraCase CameraCases[] = {
    // Unrotated: looks along +Z; right +X, up -Y, backward -Z.
    {"NoParentNoTarget",
     {},
     false,
     {1, 2, 3},
     0,
     false,
     {},
     TMatrix3D(1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, -1, 2, 3, 1)},
    // Turned 90 degrees about Y: looks along +X; right (0,0,-1), up (0,-1,0), backward (-1,0,0).
    {"NoParentNoTargetTurned",
     {},
     false,
     {0, 0, 0},
     90,
     false,
     {},
     TMatrix3D(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1)},
    // The parent moves the eye to (0,0,5).
    {"ParentNoTarget",
     {0, 0, 10},
     true,
     {0, 0, -5},
     0,
     false,
     {},
     TMatrix3D(1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 5, 1)},
    // Eye (0,-10,-10) looking at the origin: forward (0,1,1)/sqrt2, right +X,
    // up (0,-1,1)/sqrt2, backward (0,-1,-1)/sqrt2; row 4 = (0, 0, -10 sqrt2).
    {"TargetNoParent",
     {},
     false,
     {0, -10, -10},
     0,
     true,
     {0, 0, 0},
     TMatrix3D(1, 0, 0, 0, 0, -S, -S, 0, 0, S, -S, 0, 0, 0, -20 * S, 1)},
    // The target decides, not the camera's own rotation: the turned camera at (5,0,-10)
    // under a parent at (5,0,0)... looking at (5,0,0) faces +Z again.
    {"TargetAndParent",
     {5, 0, 0},
     true,
     {0, 0, -10},
     90,
     true,
     {5, 0, 0},
     TMatrix3D(1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, -5, 0, -10, 1)},
};

class CameraMatrixTest : public Scene3DTest, public ::testing::WithParamInterface<CameraCase> {};

TEST_P(CameraMatrixTest, MatchesTheHandBuiltViewMatrix)
{
    const CameraCase& c = GetParam();
    auto* parent = c.HasParent ? Make<TDummy>() : nullptr;
    if (parent != nullptr)
        parent->Position()->SetPoint(c.ParentPosition);
    auto* camera = Make<TCamera>(parent);
    camera->Position()->SetPoint(c.CameraPosition);
    camera->RotationAngle()->SetY(c.CameraYaw);
    if (c.HasTarget) {
        auto* target = Make<TDummy>();
        target->Position()->SetPoint(c.TargetPosition);
        camera->SetTarget(target);
    }
    ExpectMatrixNear(camera->CameraMatrix(), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CameraMatrixTest, ::testing::ValuesIn(CameraCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Scene3DTest, CameraForgetsAFreedTargetAndFallsBackToItsOwnAxes)
{
    auto* camera = Make<TCamera>();
    auto* target = Make<TDummy>();
    target->Position()->SetPoint({10, 0, 0});
    camera->SetTarget(target);
    EXPECT_EQ(camera->AngleOfView(), 45);
    target->Free();
    EXPECT_EQ(camera->Target(), nullptr);
    ExpectMatrixNear(camera->CameraMatrix(), TMatrix3D(1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1));
}

// A part that hears of every component its owner's owner takes in or lets go, and so makes
// its owner hear of them too.
class TListeningPart : public TComponent {
public:
    explicit TListeningPart(TComponent* AOwner) : TComponent(AOwner) { ListenToOwner(true); }
};

// A reference a control or a 3D node holds follows its component, not the owner the component
// has: given to another owner it stays referred to, even by a holder that hears of its owner's
// components; freed, it reads none.
TEST_F(Scene3DTest, ReferencesFollowTheirComponentToAnotherOwner)
{
    const struct {
        const char* Name;
        TComponent* (*MakeHolder)(TComponent*);
        TComponent* (*MakeTarget)(TComponent*);
        void (*Set)(TComponent*, TComponent*);
        TComponent* (*Read)(TComponent*);
    } references[] = {
        {"a control's PopupMenu", [](TComponent* AOwner) -> TComponent* { return Create<TControl>(AOwner); },
         [](TComponent* AOwner) -> TComponent* { return Create<TPopupMenu>(AOwner); },
         [](TComponent* AHolder, TComponent* ATarget) {
             static_cast<TControl*>(AHolder)->SetPopupMenu(static_cast<TPopupMenu*>(ATarget));
         },
         [](TComponent* AHolder) -> TComponent* { return static_cast<TControl*>(AHolder)->PopupMenu(); }},
        {"a camera's Target", [](TComponent* AOwner) -> TComponent* { return Create<TCamera>(AOwner); },
         [](TComponent* AOwner) -> TComponent* { return Create<TDummy>(AOwner); },
         [](TComponent* AHolder, TComponent* ATarget) {
             static_cast<TCamera*>(AHolder)->SetTarget(static_cast<TControl3D*>(ATarget));
         },
         [](TComponent* AHolder) -> TComponent* { return static_cast<TCamera*>(AHolder)->Target(); }},
        {"a proxy's SourceObject", [](TComponent* AOwner) -> TComponent* { return Create<TProxyObject>(AOwner); },
         [](TComponent* AOwner) -> TComponent* { return Create<TDummy>(AOwner); },
         [](TComponent* AHolder, TComponent* ATarget) {
             static_cast<TProxyObject*>(AHolder)->SetSourceObject(static_cast<TControl3D*>(ATarget));
         },
         [](TComponent* AHolder) -> TComponent* { return static_cast<TProxyObject*>(AHolder)->SourceObject(); }},
    };
    for (const auto& reference : references) {
        SCOPED_TRACE(reference.Name);
        TObjectPtr<TComponent> elsewhere(Create<TComponent>(nullptr));
        TComponent* holder = reference.MakeHolder(Root.get());
        Create<TListeningPart>(holder);
        ASSERT_TRUE(holder->ListensToOwner());
        TComponent* target = reference.MakeTarget(Root.get());
        reference.Set(holder, target);
        elsewhere->InsertComponent(target);
        EXPECT_EQ(reference.Read(holder), target) << "given to another owner";
        target->Free();
        EXPECT_EQ(reference.Read(holder), nullptr) << "freed";
    }
}

TEST_F(Scene3DTest, TargetStraightBelowDoesNotMakeADegenerateMatrix)
{
    auto* camera = Make<TCamera>();
    auto* target = Make<TDummy>();
    target->Position()->SetPoint({0, 10, 0});
    camera->SetTarget(target);
    const TMatrix3D view = camera->CameraMatrix();
    for (float value : view.M[0])
        EXPECT_TRUE(std::isfinite(value));
    EXPECT_NEAR(view.Determinant(), 1.0f, 1E-5f);
}

// ---- rotation model --------------------------------------------------------------------

struct RotationCase {
    const char* Name;
    std::vector<std::pair<char, float>> Writes; // axis ('X', 'Y', 'Z', or 'P' for the point) and value
    TPoint3D WholePoint;                        // for 'P'
    TPoint3D ExpectedAngles;
    TPoint3D ExpectedImageOfZ; // local Z axis under the local matrix
};

// Rotations about X take Y to Z and Z to -Y; about Y, Z to X and X to -Z (right-hand rule).
// Each step turns about the control's own (already turned) axis.
const RotationCase RotationCases[] = {
    {"WrapsPast360",
     {{'X', 370}},
     {},
     {10, 0, 0},
     {0, -std::sin(10 * 3.14159265f / 180), std::cos(10 * 3.14159265f / 180)}},
    {"NegativeComesBackIn", {{'X', -90}}, {}, {270, 0, 0}, {0, 1, 0}},
    {"StepsAddUp", {{'X', 90}, {'X', 180}}, {}, {180, 0, 0}, {0, 0, -1}},
    {"XThenY", {{'X', 90}, {'Y', 90}}, {}, {90, 90, 0}, {1, 0, 0}},
    {"YThenX", {{'Y', 90}, {'X', 90}}, {}, {90, 90, 0}, {0, -1, 0}},
    {"WholePointTurnsXThenY", {{'P', 0}}, {90, 90, 0}, {90, 90, 0}, {1, 0, 0}},
    {"WritingTheSameValueAgainDoesNothing", {{'Y', 90}, {'Y', 90}}, {}, {0, 90, 0}, {1, 0, 0}},
};

class RotationModelTest : public Scene3DTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(RotationModelTest, ComposesIncrementally)
{
    const RotationCase& c = GetParam();
    auto* control = Make<TDummy>();
    for (const auto& [axis, value] : c.Writes) {
        switch (axis) {
        case 'X': control->RotationAngle()->SetX(value); break;
        case 'Y': control->RotationAngle()->SetY(value); break;
        case 'Z': control->RotationAngle()->SetZ(value); break;
        default: control->RotationAngle()->SetPoint(c.WholePoint); break;
        }
    }
    ExpectPointNear(control->RotationAngle()->Point(), c.ExpectedAngles, 1E-4f);
    ExpectPointNear(Through(*control, {0, 0, 1}), c.ExpectedImageOfZ);
}

INSTANTIATE_TEST_SUITE_P(Cases, RotationModelTest, ::testing::ValuesIn(RotationCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Scene3DTest, QuaternionOfA315DegreeTurnAboutXIsTheFormsText)
{
    auto* light = Make<TLight>();
    light->RotationAngle()->SetX(315);
    const TQuaternion3D& q = light->Quaternion();
    EXPECT_EQ(FloatToStr(q.ImagPart.X), "0.382683485746384");
    EXPECT_EQ(FloatToStr(q.RealPart), "-0.923879504203796");
    EXPECT_EQ(q.ImagPart.Y, 0.0f);
    EXPECT_EQ(q.ImagPart.Z, 0.0f);

    light->ResetRotationAngle();
    EXPECT_EQ(light->Quaternion(), TQuaternion3D::Identity());
    EXPECT_EQ(light->RotationAngle()->Point(), TPoint3D());
    ExpectMatrixNear(light->LocalMatrix(), TMatrix3D::Identity);
    // The saved angles went with the reset: 90 now turns by 90.
    light->RotationAngle()->SetX(90);
    ExpectPointNear(Through(*light, {0, 0, 1}), {0, -1, 0});
}

TEST_F(Scene3DTest, LongRunningTurnsStayRotations)
{
    auto* torus = Make<TDummy>();
    // A 3 s loop at 60 frames a second for an hour of writes, in steps of 2 degrees.
    for (int frame = 0; frame < 216000; ++frame)
        torus->RotationAngle()->SetX(float(frame % 180) * 2);
    EXPECT_NEAR(torus->Quaternion().Length(), 1.0f, 1E-4f);
}

// ---- matrices --------------------------------------------------------------------------

TEST_F(Scene3DTest, LocalAndAbsoluteMatricesFollowScaleRotationTranslationAndParents)
{
    auto* parent = Make<TDummy>();
    auto* child = Make<TDummy>(parent);
    child->Scale()->SetPoint({2, 2, 2});
    child->RotationAngle()->SetZ(90); // X to Y
    child->Position()->SetPoint({1, 2, 3});
    // Scale first, then rotation, then translation.
    ExpectPointNear(Through(*child, {1, 0, 0}), {1, 4, 3});
    parent->Position()->SetX(10);
    ExpectPointNear(child->LocalToAbsolute3D({1, 0, 0}), {11, 4, 3});
    ExpectPointNear(child->AbsolutePosition(), {11, 2, 3});
    ExpectPointNear(child->AbsoluteToLocal3D({11, 4, 3}), {1, 0, 0});
    // Axes come back normalised despite the scale.
    ExpectPointNear(child->AbsoluteLeft(), {0, 1, 0});
    ExpectPointNear(child->AbsoluteUp(), {-1, 0, 0});
    ExpectPointNear(child->AbsoluteDirection(), {0, 0, 1});
    // Vectors carry no translation.
    const TVector3D v = child->LocalToAbsoluteVector(TVector3D(1, 0, 0, 1));
    ExpectPointNear(v.ToPoint3D(), {0, 2, 0});

    // Moving the root reaches a grandchild whose matrix was read before.
    auto* grandchild = Make<TDummy>(child);
    ExpectPointNear(grandchild->AbsolutePosition(), {11, 2, 3});
    parent->Position()->SetY(-5);
    ExpectPointNear(grandchild->AbsolutePosition(), {11, -3, 3});

    // Re-parenting to the top drops the parent's part; setting the absolute position from
    // under a parent lands there.
    grandchild->SetParent(nullptr);
    ExpectPointNear(grandchild->AbsolutePosition(), {0, 0, 0});
    grandchild->SetParent(parent);
    grandchild->SetAbsolutePosition({0, 0, 0});
    ExpectPointNear(grandchild->AbsolutePosition(), {0, 0, 0});
    ExpectPointNear(grandchild->Position()->Point(), {-10, 5, 0});
}

TEST_F(Scene3DTest, GlobalBoundsHoldTheTransformedBox)
{
    auto* box = Make<TDummy>();
    box->SetWidth(2);
    box->SetHeight(4);
    box->SetDepth(6);
    box->RotationAngle()->SetY(90); // X to -Z, Z to X
    box->Position()->SetPoint({10, 0, 0});
    const TBoundingBox bounds = box->GlobalBounds();
    EXPECT_NEAR(bounds.Left, 7, 1E-5f);
    EXPECT_NEAR(bounds.Right, 13, 1E-5f);
    EXPECT_NEAR(bounds.Top, -2, 1E-5f);
    EXPECT_NEAR(bounds.Bottom, 2, 1E-5f);
    EXPECT_NEAR(bounds.Near, -1, 1E-5f);
    EXPECT_NEAR(bounds.Far, 1, 1E-5f);
}

TEST(Position3D, ComponentEventsFallBackToTheWholePointEvent)
{
    TObjectPtr<TPosition3D> position = MakeObject<TPosition3D>();
    std::string log;
    position->SetOnChange([&](TObject*) { log += "P"; });
    position->SetX(1); // no X event: the whole-point one
    position->SetOnChangeX([&](TObject*) { log += "X"; });
    position->SetX(2);
    position->SetX(2); // unchanged: nothing
    position->SetY(3);
    position->SetPoint({2, 3, 0}); // unchanged
    position->SetPoint({0, 0, 0});
    position->SetPointNoChange({5, 5, 5});
    EXPECT_EQ(log, "PXPP");
    EXPECT_EQ(position->Point(), TPoint3D(5, 5, 5));
}

// ---- viewport link and lights ----------------------------------------------------------

TEST_F(Scene3DTest, ALightStaysInItsViewportsListWhenMovedUnderACamera)
{
    auto* viewport = Make<TFakeViewport3D>();
    auto* controller = Make<TDummy>(viewport);
    auto* camera = Make<TCamera>(controller);
    auto* light = Make<TLight>(viewport);
    auto* other = Make<TLight>(viewport);
    EXPECT_EQ(camera->Viewport(), viewport);
    EXPECT_EQ(viewport->Lights, (std::vector<TLight*>{light, other}));

    light->SetParent(camera);
    EXPECT_EQ(light->Viewport(), viewport);
    EXPECT_EQ(viewport->Lights, (std::vector<TLight*>{other, light}));
    // It travels with the camera.
    controller->Position()->SetZ(-7);
    EXPECT_EQ(light->LightDescription().Position, TPoint3D(0, 0, -7));

    // A branch that leaves the viewport takes its lights along, and brings them back.
    controller->SetParent(nullptr);
    EXPECT_EQ(light->Viewport(), nullptr);
    EXPECT_EQ(viewport->Lights, (std::vector<TLight*>{other}));
    controller->SetParent(viewport);
    EXPECT_EQ(viewport->Lights, (std::vector<TLight*>{other, light}));

    // Freed lights leave the list, also when their parent goes.
    other->Free();
    controller->Free();
    EXPECT_TRUE(viewport->Lights.empty());
}

TEST_F(Scene3DTest, LightDescriptionCarriesSettingsAndAbsolutePose)
{
    auto* light = Make<TLight>();
    EXPECT_EQ(light->LightType(), TLightType::Directional);
    light->SetLightType(TLightType::Spot);
    light->SetColor(0xFF102030u);
    light->SetSpotCutOff(30);
    light->SetSpotExponent(2);
    light->SetEnabled(false);
    light->Position()->SetPoint({0, -5, 0});
    light->RotationAngle()->SetX(90); // Z to -Y: shines up
    const TLightDescription d = light->LightDescription();
    EXPECT_FALSE(d.Enabled);
    EXPECT_EQ(d.LightType, TLightType::Spot);
    EXPECT_EQ(d.Color, 0xFF102030u);
    EXPECT_EQ(d.SpotCutOff, 30);
    EXPECT_EQ(d.SpotExponent, 2);
    ExpectPointNear(d.Position, {0, -5, 0});
    ExpectPointNear(d.Direction, {0, -1, 0});
}

TEST_F(Scene3DTest, ChangesAskTheViewportForAFrame)
{
    auto* viewport = Make<TFakeViewport3D>();
    auto* node = Make<TDummy>(viewport);
    viewport->RenderRequests = 0;
    node->Position()->SetX(1);
    node->SetOpacity(0.5f);
    node->SetVisible(false);
    EXPECT_EQ(viewport->RenderRequests, 3);
    auto* orphan = Make<TDummy>();
    orphan->Position()->SetX(1); // no viewport, nothing to ask
    EXPECT_EQ(viewport->RenderRequests, 3);
}

TEST_F(Scene3DTest, VisibilityAndOpacityRunThroughAllParents)
{
    auto* viewport = Make<TFakeViewport3D>();
    viewport->SetOpacity(0.5f);
    auto* parent = Make<TDummy>(viewport);
    auto* child = Make<TDummy>(parent);
    parent->SetOpacity(0.5f);
    child->SetOpacity(2); // kept at 1
    EXPECT_EQ(child->Opacity(), 1);
    EXPECT_FLOAT_EQ(child->AbsoluteOpacity(), 0.25f);
    EXPECT_TRUE(child->ParentedVisible());
    viewport->SetVisible(false);
    EXPECT_FALSE(child->ParentedVisible());
    viewport->SetVisible(true);
    parent->SetVisible(false);
    EXPECT_FALSE(child->ParentedVisible());
    EXPECT_TRUE(child->Visible());
}

// ---- rendering and picking -------------------------------------------------------------

class Render3DTest : public Scene3DTest {
protected:
    void SetUp() override
    {
        Target.SetSize(200, 100);
        ContextPtr = TContextManager::CreateFromTexture(&Target, TMultisample::None, true);
        Viewport = Make<TFakeViewport3D>();
        Viewport->Context = ContextPtr.get();
    }
    zvtest::TRecordingFrameworkContext& Recording()
    {
        return static_cast<zvtest::TRecordingFrameworkContext&>(*ContextPtr);
    }

    zvtest::TRecordingBackend Registered{zvtest::TRecordingLevel::Framework};
    TTexture Target;
    TContext3DPtr ContextPtr;
    TFakeViewport3D* Viewport = nullptr;
};

std::string State(TContextState state)
{
    return "DoSetContextState " + std::to_string(static_cast<int>(state));
}

TEST_F(Render3DTest, RenderInternalSetsMatrixAndStatesThenRendersChildren)
{
    auto* parent = Make<TDummy>(Viewport);
    parent->Position()->SetX(3);
    parent->SetOpaque(true);
    auto* child = Make<TDummy>(parent);
    child->SetZWrite(false);
    child->SetTwoSide(true);
    child->SetProjection(TProjection::Screen);
    auto* hidden = Make<TDummy>(parent);
    hidden->SetVisible(false);
    std::vector<TObject*> rendered;
    const TRenderEvent record = [&](TObject* sender, TContext3D* context) {
        EXPECT_EQ(context, ContextPtr.get());
        EXPECT_EQ(context->CurrentMatrix(), static_cast<TControl3D*>(sender)->AbsoluteMatrix());
        rendered.push_back(sender);
    };
    parent->SetOnRender(record);
    child->SetOnRender(record);
    hidden->SetOnRender(record);

    Registered.Log.clear();
    parent->RenderInternal();
    EXPECT_EQ(rendered, (std::vector<TObject*>{parent, child}));
    // The states ask for what the flags say; the recording shows each one that changed.
    const auto& calls = Registered.Log;
    auto has = [&](TContextState s) { return std::find(calls.begin(), calls.end(), State(s)) != calls.end(); };
    EXPECT_TRUE(has(TContextState::csAlphaBlendOff));
    EXPECT_TRUE(has(TContextState::csZWriteOff));
    EXPECT_TRUE(has(TContextState::csAllFace));
    EXPECT_TRUE(has(TContextState::cs2DScene));
    EXPECT_TRUE(Recording().IsStateActive(TContextState::csZTestOn));
    EXPECT_TRUE(Recording().IsStateActive(TContextState::csAlphaBlendOn)); // the child is not opaque

    // Without a viewport nothing is drawn.
    rendered.clear();
    parent->SetParent(nullptr);
    parent->RenderInternal();
    EXPECT_TRUE(rendered.empty());
}

TEST_F(Render3DTest, ObjectAtPointFindsTheNearestBoxUnderTheRay)
{
    auto* camera = Make<TCamera>(Viewport);
    camera->Position()->SetZ(-10);
    Viewport->CurrentCamera = camera;
    ContextPtr->SetCameraMatrix(camera->CameraMatrix());
    Viewport->ScreenOrigin = {50, 20};

    auto* far = Make<TControl3D>(Viewport);
    far->Position()->SetZ(5);
    auto* nearBox = Make<TControl3D>(Viewport);
    auto* aside = Make<TControl3D>(Viewport);
    aside->Position()->SetX(20);
    auto* group = Make<TControl3D>(Viewport);
    auto* nested = Make<TControl3D>(group);
    nested->Position()->SetZ(-5); // nearest of all, found through its parent
    nested->SetHitTest(false);
    // Cameras and lights have no body: in front of the boxes they take no hit. A dummy draws
    // nothing when the scene runs: it takes a hit only while the scene is designed.
    auto* lamp = Make<TLight>(Viewport);
    lamp->Position()->SetZ(-2);
    auto* other = Make<TCamera>(Viewport);
    other->Position()->SetZ(-3);
    auto* carrier = Make<TDummy>(Viewport);
    carrier->Position()->SetZ(-1);

    const TPointF centre(50 + 100, 20 + 50);
    auto pick = [&](TControl3D* root) {
        TControl3D::SetGlobalDistance(65535);
        TControl3D::SetGlobalProjection(TProjection::Camera);
        TControl3D* result = nullptr;
        for (TControl3D* c : std::vector<TControl3D*>{far, lamp, nearBox, other, carrier, aside, group})
            if (root == nullptr || c == root)
                if (TControl3D* hit = c->ObjectAtPoint(centre))
                    result = hit;
        return result;
    };
    EXPECT_EQ(pick(nullptr), nearBox);
    EXPECT_NEAR(TControl3D::GlobalDistance(), 9.5f, 1E-3f);
    EXPECT_EQ(pick(aside), nullptr);
    carrier->SetDesigning(true);
    EXPECT_EQ(pick(nullptr), carrier);
    carrier->SetDesigning(false);
    nested->SetHitTest(true);
    EXPECT_EQ(pick(group), nested);

    // The box test on its own: a ray from inside leaves through the far side.
    TPoint3D hit;
    EXPECT_TRUE(nearBox->RayCastIntersect({0, 0, 0}, {0, 0, 1}, hit));
    ExpectPointNear(hit, {0, 0, 0.5f});
    EXPECT_FALSE(nearBox->RayCastIntersect({0, 2, -5}, {0, 0, 1}, hit));
    EXPECT_FALSE(nearBox->RayCastIntersect({0, 0, 5}, {0, 0, 1}, hit));
}

// ---- streaming -------------------------------------------------------------------------

TEST_F(Scene3DTest, FormsKeepTransformsAndTheQuaternionText)
{
    RegisterClasses({TDummy::StaticClass(), TLight::StaticClass()});
    auto* light = Make<TLight>();
    light->SetName("Light1");
    light->SetLightType(TLightType::Point);
    light->RotationAngle()->SetX(315);
    const std::string text = WriteComponentToText(light);
    EXPECT_NE(text.find("RotationAngle.X = 315"), std::string::npos) << text;
    EXPECT_NE(text.find("Quanternion = '(0.382683485746384,0,0,-0.923879504203796)'"), std::string::npos) << text;
    EXPECT_EQ(text.find("Scale."), std::string::npos) << text; // (1,1,1) is the default

    // The cone of the demo: the stored text wins over what the angle gave.
    TObjectPtr<TComponent> owner = MakeObject<TComponent>(nullptr);
    auto* cone = static_cast<TDummy*>(ReadComponentFromText("object Cone: TDummy\n"
                                                            "  Position.X = 5\n"
                                                            "  RotationAngle.X = 180\n"
                                                            "  Quanternion = '(1,0,0,-4.37113882867379E-8)'\n"
                                                            "end\n",
                                                            nullptr, owner.get()));
    EXPECT_EQ(cone->Position()->X(), 5);
    EXPECT_EQ(cone->RotationAngle()->X(), 180);
    EXPECT_EQ(cone->Quaternion().ImagPart.X, 1.0f);
    EXPECT_EQ(FloatToStr(cone->Quaternion().RealPart), "-4.37113882867379E-8");
    ExpectPointNear(cone->AbsolutePosition(), {5, 0, 0});
    ExpectPointNear(Through(*cone, {0, 1, 0}), {5, -1, 0});
    // Animations reach components by path.
    SetProp(cone, "Position.Y", 2.5f);
    ExpectPointNear(cone->AbsolutePosition(), {5, 2.5f, 0});
}

struct TupleCase {
    const char* Text;
    std::size_t Read;
    double Expected[3];
};

TEST(NumberTuple, ReadsTheFormsTupleTextAndStopsAtTheFirstBadPiece)
{
    const TupleCase cases[] = {
        {"(1,2,3)", 3, {1, 2, 3}},
        {"(1,x,3)", 1, {1, 9, 9}},
        {"1,2,3", 2, {2, 3, 9}}, // the text before the first separator is skipped
        {"(1.5, -2 ,0.25)", 3, {1.5, -2, 0.25}},
        {"", 0, {9, 9, 9}},
    };
    for (const TupleCase& c : cases) {
        double values[3] = {9, 9, 9};
        EXPECT_EQ(ReadNumberTuple(c.Text, values), c.Read) << c.Text;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(values[i], c.Expected[i]) << c.Text << " #" << i;
    }
    const double written[] = {1.5, -2, 0.1f, 1};
    EXPECT_EQ(NumberTupleToText(written), "(1.5,-2,0.100000001490116,1)");
}

} // namespace
