// The reflection pass: the mirror geometry against values worked out by hand, its settings
// and stream-only properties, the references it lets go of; then on the headless context an
// object in front of the mirror found where the pass's texture matrix projects it and one
// behind the mirror cut away, the mirror following a nested target, the fallback view of an eye
// behind the mirror, and the viewport's camera assignment kept across a frame.

#include <gtest/gtest.h>

#include "DepthTestSupport.h"
#include "Fmx.Streaming.h"
#include "Zorvane.Controller.Passes.Reflection.h"
#include "Fmx.Rtti.h"

#include <epoxy/gl.h>

#include <cmath>
#include <numbers>
#include <string>

namespace {

using fmx::TMatrix3D;
using fmx::TPoint3D;
using namespace zorvane;
using namespace zvtest;

float Degrees(double ARadians)
{
    return static_cast<float>(ARadians * 180 / std::numbers::pi);
}

void ExpectNearPoint(const TPoint3D& AActual, const TPoint3D& AExpected, float ATolerance = 1e-4f)
{
    EXPECT_NEAR(AActual.Distance(AExpected), 0, ATolerance) << AActual.X << ", " << AActual.Y << ", " << AActual.Z;
}

void ExpectNearMatrix(const TMatrix3D& AActual, const TMatrix3D& AExpected)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(AActual.Data()[i], AExpected.Data()[i], 1e-4f) << "element " << i;
}

// ---- without GL ----------------------------------------------------------------------------

struct TMirrorCase {
    const char* Name;
    TPoint3D Eye, Direction, Position, Normal;
    bool Succeeds;
    TPoint3D NewEye;
    float AngleOfView;
    TMatrix3D View;
};

// The mirror lies in y = 0 facing up (-Y): the eye is mirrored behind it, the angle is the
// mirror's size seen from the eye's distance, and the view looks back at the hit point.
TEST(MirrorViewTest, MatchesTheGeometryWorkedOutByHand)
{
    const TPoint3D up(0, -1, 0);
    const TMirrorCase cases[] = {
        // Straight at it: the line of sight is the up vector; the view takes Z as up.
        {"10 in front, looking straight at it",
         {0, -10, 0},
         {0, 1, 0},
         {0, 0, 0},
         up,
         true,
         {0, 10, 0},
         Degrees(2 * std::atan(0.5)),
         TMatrix3D::CreateLookAtRH({0, 10, 0}, {0, 0, 0}, {0, 0, 1})},
        {"the normal is taken at length 1",
         {0, -10, 0},
         {0, 1, 0},
         {0, 0, 0},
         {0, -5, 0},
         true,
         {0, 10, 0},
         Degrees(2 * std::atan(0.5)),
         TMatrix3D::CreateLookAtRH({0, 10, 0}, {0, 0, 0}, {0, 0, 1})},
        {"oblique",
         {0, -10, -10},
         {0, 1, 1},
         {0, 0, 0},
         up,
         true,
         {0, 10, -10},
         Degrees(2 * std::atan(5 / std::sqrt(200.0))),
         TMatrix3D::CreateLookAtRH({0, 10, -10}, {0, 0, 0}, {0, 1, 0})},
        {"a line of sight along it aims at its position",
         {0, -10, 0},
         {1, 0, 0},
         {5, 0, 0},
         up,
         true,
         {0, 10, 0},
         Degrees(2 * std::atan(5 / std::sqrt(125.0))),
         TMatrix3D::CreateLookAtRH({0, 10, 0}, {5, 0, 0}, {0, 1, 0})},
        {"eye behind it", {0, 10, 0}, {0, -1, 0}, {0, 0, 0}, up, false, {}, 0, TMatrix3D::Identity},
        {"eye on it", {3, 0, 0}, {0, 1, 0}, {0, 0, 0}, up, false, {}, 0, TMatrix3D::Identity},
        {"no normal", {0, -10, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 0}, false, {}, 0, TMatrix3D::Identity},
    };
    for (const TMirrorCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TMirrorView mirror = ComputeMirrorView(c.Eye, c.Direction, c.Position, c.Normal, 10);
        ASSERT_EQ(mirror.Succeeded, c.Succeeds);
        if (!c.Succeeds)
            continue;
        ExpectNearPoint(mirror.NewEye, c.NewEye);
        EXPECT_NEAR(mirror.AngleOfView, c.AngleOfView, 1e-3f);
        ExpectNearMatrix(mirror.View, c.View);
    }
    EXPECT_NEAR(ComputeMirrorView({0, -10, 0}, {0, 1, 0}, {0, 0, 0}, up, 10).AngleOfView, 53.13f, 0.01f);
}

// Settings as written and as streamed: the normal is kept at length 1, the point texts are read
// and never written; the camera and the target are let go of when they are freed.
TEST(ReflectionPassTest, SettingsStreamingAndReferences)
{
    fmx::TObjectPtr<fmx::TComponent> owner(fmx::MakeObject<fmx::TComponent>(nullptr));
    auto* pass = fmx::Create<TZorvaneRenderPassReflection>(owner.get(), std::string("mirror"));
    EXPECT_EQ(pass->MirrorNormal()->Point(), TPoint3D(0, -1, 0));
    EXPECT_EQ(pass->MirrorSize(), 10.0f);
    EXPECT_EQ(pass->AngleOfView(), 45.0f);
    EXPECT_EQ(pass->Shader(), nullptr);
    pass->SetMirrorNormal({0, -5, 0});
    EXPECT_EQ(pass->MirrorNormal()->Point(), TPoint3D(0, -1, 0));
    pass->SetMirrorNormal({3, 0, 4});
    ExpectNearPoint(pass->MirrorNormal()->Point(), {0.6f, 0, 0.8f});

    auto* camera = fmx::Create<fmx::TCamera>(owner.get());
    auto* target = fmx::Create<fmx::TDummy>(owner.get());
    pass->SetCamera(camera);
    pass->SetTarget(target);
    camera->Free();
    target->Free();
    EXPECT_EQ(pass->Camera(), nullptr);
    EXPECT_EQ(pass->Target(), nullptr);
    ASSERT_NE(pass->PassCamera(), nullptr);

    fmx::RegisterClasses({TZorvaneRenderPassReflection::StaticClass()});
    const char* form = "object Mirror: TZorvaneRenderPassReflection\n"
                       "  MirrorSize = 4\n"
                       "  MirrorPositionPoint = '(1,2,3)'\n"
                       "  MirrorNormalVector = '(0,0,-2)'\n"
                       "end\n";
    fmx::TObjectPtr<fmx::TComponent> streamed(fmx::ReadComponentFromText(form));
    auto* read = dynamic_cast<TZorvaneRenderPassReflection*>(streamed.get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->MirrorSize(), 4.0f);
    EXPECT_EQ(read->MirrorPosition()->Point(), TPoint3D(1, 2, 3));
    EXPECT_EQ(read->MirrorNormal()->Point(), TPoint3D(0, 0, -1));
    const std::string written = fmx::WriteComponentToText(read);
    EXPECT_EQ(written.find("Point"), std::string::npos) << written;
    EXPECT_EQ(written.find("Vector"), std::string::npos) << written;
    EXPECT_NE(written.find("MirrorPosition.X = 1"), std::string::npos) << written;
}

// ---- on the headless context ---------------------------------------------------------------

class ReflectionPassGLTest : public DepthSceneGLTest {
protected:
    TZorvaneRenderPassReflection* NewMirror(TZorvaneViewport* AViewport)
    {
        auto* pass = fmx::Create<TZorvaneRenderPassReflection>(FScene.get(), std::string("mirror"));
        pass->SetViewport(AViewport);
        return pass;
    }
};

// The mirror at the origin facing up, seen from (0, -10, -10): the mirrored eye is (0, 10,
// -10). A red cube in front of the mirror lies on the mirror camera's line of sight, a green
// one on the same line behind the mirror (between the mirrored eye and the mirror): the red
// one is found where the texture matrix projects it, the green one nowhere. The mirror takes
// its target's absolute position (the target's own position is (0, -4, 0), which would cut
// the red cube away).
TEST_F(ReflectionPassGLTest, ShowsWhatLiesInFrontOfTheMirrorWhereItsTextureMatrixProjects)
{
    const TPoint3D origin(0, 0, 0);
    TZorvaneViewport* viewport = NewLookingViewport(64, TPoint3D(0, -10, -10), &origin);
    NewGlowingCube(viewport, TPoint3D(0, -3, 3), 0xFFFF0000u);
    NewGlowingCube(viewport, TPoint3D(0, 5, -5), 0xFF00FF00u);
    auto* holder = fmx::Create<fmx::TDummy>(FScene.get());
    holder->SetParent(viewport);
    holder->Position()->SetPoint(TPoint3D(0, 4, 0));
    auto* target = fmx::Create<fmx::TDummy>(FScene.get());
    target->SetParent(holder);
    target->Position()->SetPoint(TPoint3D(0, -4, 0));
    TZorvaneRenderPassReflection* pass = NewMirror(viewport);
    pass->SetTarget(target);
    pass->SetMirrorSize(20);
    Tick(*viewport);

    ExpectNearPoint(pass->MirrorPosition()->Point(), origin);
    ASSERT_TRUE(pass->Mirror().Succeeded);
    ExpectNearPoint(pass->Mirror().NewEye, TPoint3D(0, 10, -10), 1e-3f);
    EXPECT_NEAR(pass->AngleOfView(), Degrees(2 * std::atan(10 / std::sqrt(200.0))), 1e-3f);
    EXPECT_EQ(pass->Camera(), Camera);
    EXPECT_EQ(viewport->Camera(), Camera) << "the viewport's camera is given back";

    const TMatrix3D texture = pass->GetTextureMatrix(nullptr, true);
    const std::vector<float> image = TextureFloats(GLuint(pass->GetOutputTexture()->Handle()), 64, 64);
    const TTexel red = TexelOf(texture, TPoint3D(0, -3, 3), 64, 64);
    ASSERT_TRUE(red.Inside(64, 64));
    EXPECT_GT(Channel(image, 64, red, 0), 0.9f);
    EXPECT_LT(Channel(image, 64, red, 1), 0.1f);
    const TTexel empty = TexelOf(texture, TPoint3D(7, 0, 7), 64, 64);
    ASSERT_TRUE(empty.Inside(64, 64));
    EXPECT_LT(Channel(image, 64, empty, 0) + Channel(image, 64, empty, 1), 0.05f);
    int green = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            green += Channel(image, 64, {x, y}, 1) > 0.5f ? 1 : 0;
    EXPECT_EQ(green, 0) << "the cube behind the mirror is cut away";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// An eye below the mirror: the viewport camera's view flipped upside down, with its angle; the
// pass camera stays where the camera is.
TEST_F(ReflectionPassGLTest, AnEyeBehindTheMirrorTakesTheFlippedView)
{
    const TPoint3D origin(0, 0, 0);
    TZorvaneViewport* viewport = NewLookingViewport(32, TPoint3D(0, 10, -10), &origin);
    Camera->SetAngleOfView(30);
    TZorvaneRenderPassReflection* pass = NewMirror(viewport);
    Tick(*viewport);
    EXPECT_FALSE(pass->Mirror().Succeeded);
    ExpectNearMatrix(pass->ViewMatrix(), Camera->CameraMatrix() * TMatrix3D::CreateScaling({1, -1, 1}));
    EXPECT_EQ(pass->AngleOfView(), 30.0f);
    ExpectNearPoint(pass->PassCamera()->AbsolutePosition(), TPoint3D(0, 10, -10));
}

// A camera assigned to a viewport while its design camera is current stays assigned after the
// mirror took the design camera and lent the viewport its own.
TEST_F(ReflectionPassGLTest, TheViewportKeepsItsCameraAssignment)
{
    TZorvaneViewport* viewport = NewViewport(32, 32);
    auto* camera = fmx::Create<fmx::TCamera>(FScene.get());
    camera->SetParent(viewport);
    viewport->SetCamera(camera);
    ASSERT_TRUE(viewport->UsingDesignCamera());
    TZorvaneRenderPassReflection* pass = NewMirror(viewport);
    Tick(*viewport);
    Tick(*viewport);
    EXPECT_EQ(pass->Camera(), viewport->GetDesignCamera());
    EXPECT_EQ(viewport->Camera(), camera);
    EXPECT_EQ(viewport->CurrentCamera(), viewport->GetDesignCamera());
}

} // namespace
