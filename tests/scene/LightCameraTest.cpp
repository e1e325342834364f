// The engine light with its clamps and shader record, the engine camera, and the smooth camera
// controller: its impulse step against the worked figures, the tick over its axes, and the
// take-over of a viewport's mouse handlers.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "FakeViewport3D.h"
#include "Fmx.Streaming.h"
#include "Raised.h"
#include "Zorvane.Camera.h"
#include "Zorvane.Light.h"

namespace {

using fmx::TPoint3D;
using fmx::TPointF;
using namespace zorvane;

// Each test's objects hang on one owner, so a test may keep plain pointers and delete nothing
// itself. A test that calls Free on an object does so to watch how the others react.
class LightCameraTest : public ::testing::Test {
protected:
    // Runs after the test body has returned, so locals that event handlers captured by reference
    // are already gone. No such handler may be called while the owner is being released.
    void TearDown() override { FOwner.reset(); }

    // The returned pointer is borrowed: it is good until TearDown releases the owner, or until the
    // test frees the object itself.
    template <class T>
    T* Make()
    {
        return fmx::Create<T>(FOwner.get());
    }

    fmx::TObjectPtr<fmx::TComponent> FOwner{fmx::MakeObject<fmx::TComponent>(nullptr)};
};

// The tolerance is absolute and applies to each axis by itself. The checks are EXPECTs, so one
// call reports all the axes that are off, and a NaN fails too because it is near nothing.
void ExpectPoint(const TPoint3D& AActual, const TPoint3D& AExpected, float ATolerance = 1e-4f)
{
    EXPECT_NEAR(AActual.X, AExpected.X, ATolerance);
    EXPECT_NEAR(AActual.Y, AExpected.Y, ATolerance);
    EXPECT_NEAR(AActual.Z, AExpected.Z, ATolerance);
}

TEST_F(LightCameraTest, LightKeepsItsValuesInTheirRanges)
{
    auto* light = Make<TZorvaneLight>();
    EXPECT_EQ(light->Ambient(), fmx::TAlphaColorF(0, 0, 0, 1));
    EXPECT_EQ(light->Specular(), fmx::TAlphaColorF(1, 1, 1, 1));
    EXPECT_EQ(light->Intensity(), 1.0f);
    EXPECT_EQ(light->ConstantAttenuation(), 1.0f);
    EXPECT_EQ(light->Scattering(1), 0.0034f);
    // Index 7 lies past the four scattering values; reading it gives 0 instead of failing.
    EXPECT_EQ(light->Scattering(7), 0.0f);

    struct TCase {
        int Index; // -1: intensity
        float Value;
        float Expected;
    };
    // Each scattering value has its own upper end: 10, 1, 2 and 5 for indices 0 to 3. The ends are
    // inclusive, so 5 at index 3 stays 5. NaN has to be caught on its own account, since it
    // compares false with both ends of a range; it becomes 0.
    const TCase cases[] = {{-1, 25, 10}, {-1, -1, 0}, {-1, std::nanf(""), 0}, {0, 11, 10}, {1, 2, 1}, {2, 3, 2},
                           {3, -4, 0},   {3, 5, 5}};
    for (const TCase& c : cases) {
        if (c.Index < 0) {
            light->SetIntensity(c.Value);
            EXPECT_EQ(light->Intensity(), c.Expected) << c.Value;
        } else {
            light->SetScattering(c.Index, c.Value);
            EXPECT_EQ(light->Scattering(c.Index), c.Expected) << c.Index << " " << c.Value;
        }
    }
    light->SetScattering(9, 1);      // ignored
    light->SetLinearAttenuation(-3); // attenuations are stored as given
    EXPECT_EQ(light->LinearAttenuation(), -3.0f);
}

TEST_F(LightCameraTest, LightRecordCarriesTheFrameworkLightAndItsOwnValues)
{
    auto* light = Make<TZorvaneLight>();
    light->SetLightType(fmx::TLightType::Point);
    light->Position()->SetPoint(TPoint3D(0, 5, 0));
    light->SetAmbient(fmx::TAlphaColorF(0.1f, 0.2f, 0.3f, 1));
    light->SetQuadraticAttenuation(0.5f);
    light->SetIntensity(3);
    light->SetScattering(3, 2);
    // A copy of the light's state at this moment; the changes to the light further down do not
    // reach it, so they are read through new calls.
    const TZorvaneShaderLight record = light->LightDescriptionEx();
    EXPECT_EQ(record.LightType, static_cast<std::int32_t>(fmx::TLightType::Point));
    // The fourth component is 1 for the point light, and the first three are the point set above.
    EXPECT_EQ(record.Position, fmx::TVector3D(0, 5, 0, 1));
    EXPECT_EQ(record.Diffuse, fmx::TAlphaColorF(1, 1, 1, 1));
    EXPECT_EQ(record.Ambient, fmx::TAlphaColorF(0.1f, 0.2f, 0.3f, 1));
    EXPECT_EQ(record.QuadraticAttenuation, 0.5f);
    EXPECT_EQ(record.Intensity, 3.0f);
    // Only index 3 was set here. The first three components are the defaults, packed in index
    // order into one vector.
    EXPECT_EQ(record.Scattering, fmx::TVector3D(0.1f, 0.0034f, 1.0f, 2.0f));
    EXPECT_EQ(record.Enabled, 1);

    light->SetLightType(fmx::TLightType::Spot);
    light->SetSpotCutOff(60);
    light->SetEnabled(false);
    // The cut-off is given in degrees and stored as its cosine: cos 60° = 0.5. Taking 60 as
    // radians would give about -0.95.
    EXPECT_NEAR(light->LightDescriptionEx().SpotCosCutoff, 0.5f, 1e-6f);
    EXPECT_EQ(light->LightDescriptionEx().Enabled, 0);
}

TEST_F(LightCameraTest, CameraRefusesItsPerspectiveMatrixAndCopiesAnotherCamera)
{
    auto* camera = Make<TZorvaneCamera>();
    EXPECT_EQ(zvtest::Raised([&] { camera->PerspectiveMatrix(); }), "");

    auto* target = Make<fmx::TDummy>();
    auto* source = Make<TZorvaneCamera>();
    source->Position()->SetPoint(TPoint3D(1, 2, 3));
    source->RotationAngle()->SetY(30);
    source->SetAngleOfView(70);
    source->SetTarget(target);
    // A different axis from the source's, so the copy has to replace the whole rotation. Merging
    // the two would leave (45, 30, 0) instead of (0, 30, 0).
    camera->RotationAngle()->SetX(45);
    camera->AssignFrom(source);
    ExpectPoint(camera->AbsolutePosition(), TPoint3D(1, 2, 3));
    ExpectPoint(camera->RotationAngle()->Point(), TPoint3D(0, 30, 0));
    // The target is shared, not cloned: both cameras now point at the same object.
    EXPECT_EQ(camera->Target(), target);
    EXPECT_EQ(camera->FOV(), 70.0f);
    EXPECT_TRUE(camera->UpdateNeeded());
}

TEST_F(LightCameraTest, CameraFormWithNearAndFarPlaneLoadsAndIgnoresThem)
{
    // The reader finds the class by the name in the text, so it must be registered before the
    // read. It is unregistered before the first ASSERT, which could otherwise leave the test with
    // the registration still in place.
    fmx::RegisterClass(TZorvaneCamera::StaticClass());
    const std::string text = "object Camera1: TZorvaneCamera\n  NearPlane = 1.5\n  FarPlane = 100\n  FOV = 60\nend\n";
    fmx::TObjectPtr<fmx::TComponent> camera(fmx::ReadComponentFromText(text));
    fmx::UnRegisterClass(TZorvaneCamera::StaticClass());
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(static_cast<TZorvaneCamera*>(camera.get())->FOV(), 60.0f);
    // Neither plane may come back on writing; a search for the common part of both names covers
    // the two at once.
    EXPECT_EQ(fmx::WriteComponentToText(camera.get()).find("Plane"), std::string::npos);
}

TEST_F(LightCameraTest, ControllerCarriesItsCamera)
{
    auto* controller = Make<TZorvaneSmoothCameraController>();
    EXPECT_EQ(controller->Interval(), 33u);
    EXPECT_TRUE(controller->Enabled());
    EXPECT_EQ(controller->Types().Bits(), 0x3Fu);
    EXPECT_EQ(controller->Damping(0), 1.5f);
    EXPECT_EQ(controller->Limit(2).X, -100.0f);

    auto* atOrigin = Make<fmx::TCamera>();
    // A camera standing at the origin gets a default place, becomes the controller's child and
    // looks at the controller.
    controller->SetCamera(atOrigin);
    EXPECT_EQ(atOrigin->Parent(), controller);
    EXPECT_EQ(atOrigin->Target(), controller);
    ExpectPoint(atOrigin->Position()->Point(), TPoint3D(0, -10, -25));

    auto* elsewhere = Make<fmx::TCamera>();
    // Only a hair off the origin, yet it counts as placed and is left alone. The tolerance of
    // ExpectPoint cannot tell this point from the origin, but it does tell it from (0, -10, -25).
    elsewhere->Position()->SetPoint(TPoint3D(0, 0, 1e-6f));
    controller->SetCamera(elsewhere);
    ExpectPoint(elsewhere->Position()->Point(), TPoint3D(0, 0, 1e-6f));
    // The controller must notice that its camera is gone, or the next tick would work on a dead
    // pointer.
    elsewhere->Free();
    EXPECT_EQ(controller->Camera(), nullptr);
}

// One axis step: p decays by s*ln|p|*k, the value moves by s*i*sqrt|t|. The worked figures:
// an X impulse of 10 at 33 ms ticks turns by about 0.92, 0.83 and 0.70 degrees and leaves
// about 1.754, below the rotation threshold 3.01.
TEST_F(LightCameraTest, ControllerStepFollowsTheWorkedFigures)
{
    auto* controller = Make<TZorvaneSmoothCameraController>();
    controller->SetCamera(Make<fmx::TCamera>());
    controller->AddXImpulse(10);
    // First tick: 1.5 * ln 10 = 3.454, and 15 * 0.033 * sqrt(3.454) = 0.92 degrees, which leaves
    // 6.546. The next two ticks start from 6.546 and 3.728, both still above the threshold.
    const float turns[] = {0.92f, 0.83f, 0.70f};
    float angle = 0;
    for (float turn : turns) {
        controller->Tick(0.033);
        // An X impulse turns the controller about its Y axis.
        const float now = controller->RotationAngle()->Y();
        EXPECT_NEAR(now - angle, turn, 0.01f);
        angle = now;
    }
    EXPECT_NEAR(controller->Impulse().X, 1.754f, 0.001f);
    controller->Tick(0.033);
    // The impulse is compared with the threshold before the step, so 1.754 moves nothing, not even
    // by a small amount.
    EXPECT_EQ(controller->RotationAngle()->Y(), angle);

    struct TCase {
        const char* Name;
        float Impulse, Value, Limit, Damping, Intensity, Min, Max;
        bool Wrap;
        float ExpectedImpulse, ExpectedValue;
    };
    const double ln75 = std::log(75.0);
    // The limit comes before the decay: 200 is cut to 75, then loses ln 75 = 4.317 and moves the
    // value by 2.078. The wrapping case reaches 360.42 and goes on at 0.42, while the clamped one
    // would reach 11.88 and stops at 10. Below 1 the logarithm turns negative and would make the
    // impulse grow, so nothing changes there.
    const TCase cases[] = {
        {"limited first", 200, 0, 75, 1, 1, -1000, 1000, false, float(75 - ln75), float(std::sqrt(ln75))},
        {"negative", -10, 5, 50, 1, 2, -10, 10, false, float(-10 + std::log(10.0)),
         float(5 - 2 * std::sqrt(std::log(10.0)))},
        {"wraps past 360", 10, 359.5f, 75, 1.5f, 15 * 0.033f, 0, 360, true, float(10 - 1.5 * std::log(10.0)),
         float(359.5 + 0.495 * std::sqrt(1.5 * std::log(10.0)) - 360)},
        {"clamped range", 50, 9.9f, 50, 1, 1, -10, 10, false, float(50 - std::log(50.0)), 10},
        {"spent below 1", 0.5f, 3, 50, 0.2f, 1, -10, 10, false, 0.5f, 3},
        {"zero limit", 5, 3, 0, 1, 1, -10, 10, false, 0, 3},
    };
    for (const TCase& c : cases) {
        // StepAxis takes the impulse by reference and writes the decayed one back, so it needs a
        // copy of the constant case.
        float impulse = c.Impulse;
        const float value = controller->StepAxis(impulse, c.Value, c.Limit, c.Damping, c.Intensity, c.Min, c.Max,
                                                 c.Wrap, TZorvaneSmoothCameraControlType::scctZoom);
        EXPECT_NEAR(impulse, c.ExpectedImpulse, 1e-4f) << c.Name;
        EXPECT_NEAR(value, c.ExpectedValue, 1e-3f) << c.Name;
    }
}

TEST_F(LightCameraTest, ControllerTickKeepsTheCameraInRangeAndFinite)
{
    auto* controller = Make<TZorvaneSmoothCameraController>();
    auto* camera = Make<fmx::TCamera>();
    controller->SetCamera(camera);
    // NaN equals nothing, so the check after the tick can only pass if the handler has run.
    float before = std::nanf("");
    controller->SetOnBeforeModify(
        [&](fmx::TObject*, TZorvaneSmoothCameraControlType, float& AValue) { before = AValue; });
    controller->SetOnAfterModify([](fmx::TObject*, TZorvaneSmoothCameraControlType AType, float& AValue) {
        if (AType == TZorvaneSmoothCameraControlType::scctZoom)
            AValue -= 1; // a handler may change the result
    });
    controller->SetIntensity(1, 100);
    controller->Zoom(40);
    controller->AddImpulse(TPointF(0, -1000));
    controller->Tick(1.0);
    // The handler sees the value before the step: -25 is the camera's Z from its default place.
    EXPECT_EQ(before, -25.0f);
    EXPECT_EQ(camera->Position()->Y(), 10.0f);
    // The range starts at -100, and the handler above takes off 1 more, hence -101.
    EXPECT_GE(camera->Position()->Z(), -101.0f);
    EXPECT_LE(camera->Position()->Z(), -2.0f);

    // Negative or NaN dampings and limits would put ln(0) into the step: they are kept at 0.
    controller->SetDamping(2, -5);
    controller->SetImpulseLimit(2, std::nanf(""));
    EXPECT_EQ(controller->Damping(2), 0.0f);
    EXPECT_EQ(controller->ImpulseLimit(2), 0.0f);
    controller->SetImpulse(TPoint3D(0, 0, 0));
    controller->Shift(TPoint3D(3, 0, 0));
    controller->SetShiftDamping(-1);
    // Several ticks in a row, because a NaN or infinity born in one step would be fed into the
    // next and stay.
    for (int i = 0; i < 5; ++i)
        controller->Tick(0.033);
    EXPECT_TRUE(std::isfinite(camera->Position()->Z()));
    const TPoint3D moved = controller->Position()->Point();
    EXPECT_TRUE(std::isfinite(moved.X) && std::isfinite(moved.Y) && std::isfinite(moved.Z));
}

TEST_F(LightCameraTest, ControllerTakesOverAndGivesBackTheViewportsMouse)
{
    auto* controller = Make<TZorvaneSmoothCameraController>();
    controller->SetCamera(Make<fmx::TCamera>());
    auto* viewport = Make<zvtest::TFakeViewport3D>();
    int ownDowns = 0;
    // Kept in a variable so that the handler found after the release can be compared with it.
    const fmx::TMouseEvent own = [&](fmx::TObject*, fmx::TMouseButton, fmx::TShiftState, float, float) { ++ownDowns; };
    viewport->SetOnMouseDown(own);

    controller->SetViewport(Make<fmx::TControl>()); // not a viewport: ignored
    EXPECT_EQ(controller->Viewport(), nullptr);
    controller->SetViewport(viewport);
    using S = fmx::TShiftStateItem;
    viewport->OnMouseDown()(viewport, fmx::TMouseButton::Left, fmx::TShiftState{S::Left}, 10, 10);
    // The viewport's own handler is still called through the controller's, once for the press.
    EXPECT_EQ(ownDowns, 1);
    viewport->OnMouseMove()(viewport, fmx::TShiftState{S::Left}, 14, 7);
    // Moving from (10, 10) to (14, 7) adds 4 in X and 3 in Y: upward movement counts as positive.
    ExpectPoint(controller->Impulse(), TPoint3D(4, 3, 0));
    viewport->OnMouseMove()(viewport, fmx::TShiftState{S::Right}, 16, 5);
    // Measured from the last move at (14, 7), not from the press, which would give 6 and 5. With
    // the right button the vertical part goes to Z.
    ExpectPoint(controller->ShiftImpulse(), TPoint3D(2, 0, 2));
    viewport->OnMouseUp()(viewport, fmx::TMouseButton::Left, {}, 16, 5);
    // The shift state still claims a pressed button, but after the release the move is ignored:
    // the controller goes by the press and release events.
    viewport->OnMouseMove()(viewport, fmx::TShiftState{S::Left}, 100, 100);
    ExpectPoint(controller->Impulse(), TPoint3D(4, 3, 0));
    bool handled = false;
    viewport->OnMouseWheel()(viewport, {}, 120, handled);
    EXPECT_TRUE(handled);
    // One notch of 120 adds 18, a factor of 0.15. With Shift the same notch adds 240, a factor of
    // 2, which makes 258.
    EXPECT_NEAR(controller->Impulse().Z, 18.0f, 1e-5f);
    viewport->OnMouseWheel()(viewport, fmx::TShiftState{S::Shift}, 120, handled);
    EXPECT_NEAR(controller->Impulse().Z, 258.0f, 1e-4f);

    // A handler set on the viewport since the take-over stays; the others come back.
    const fmx::TMouseMoveEvent later = [](fmx::TObject*, fmx::TShiftState, float, float) {};
    viewport->SetOnMouseMove(later);
    controller->SetViewport(nullptr);
    EXPECT_EQ(viewport->OnMouseDown(), own);
    EXPECT_EQ(viewport->OnMouseMove(), later);
    // The viewport had no wheel handler before the take-over, so giving back means leaving it
    // empty.
    EXPECT_FALSE(viewport->OnMouseWheel());

    // Freeing the viewport or the controller leaves nothing pointing at the other.
    controller->SetViewport(viewport);
    viewport->Free();
    EXPECT_EQ(controller->Viewport(), nullptr);
}

} // namespace
