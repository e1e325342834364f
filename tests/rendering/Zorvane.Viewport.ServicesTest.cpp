// The viewport's services on the headless context, after a rendered frame: picking (the hit
// test, ObjectAtPoint, the drag-target search, RayCastIntersect), the conversions between the
// viewport's points and the world, and screenshots.
//
// The viewport sits at (8, 4) in its scene, so scene points (ObjectAtPoint, FindTarget) and the
// viewport's own points (RayCastIntersect, the conversions) differ. Meshes are placed on the
// ray the context picks for a point, so each case knows which mesh lies nearer.

#include "HangWatch.h"
#include "RenderingTestSupport.h"

#include "Zorvane.Control.h"
#include "Zorvane.Cube.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.Mesh.h"
#include "Fmx.LockOrder.h"
#include "Zorvane.SkyBox.h"
#include "Zorvane.Sphere.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace zorvane;
using namespace zvtest;
using fmx::TPoint3D;
using fmx::TPointF;
using fmx::TProjection;

namespace {

constexpr TPointF ViewportOrigin(8, 4);
// A point of the viewport whose ray passes well away from the design camera's carrier at the
// origin.
constexpr TPointF Spot(20, 16);

class ViewportServicesGLTest : public ViewportGLTest {
protected:
    // A 64 x 48 viewport at ViewportOrigin in an 80 x 60 scene, one frame rendered.
    TZorvaneViewport* NewOffsetViewport(float AScale = 1, bool AHighRes = false)
    {
        FScene.reset(fmx::Create<TTestScene>(nullptr, 80.0f, 60.0f));
        FScene->SceneScale = AScale;
        auto* viewport = fmx::Create<TZorvaneViewport>(FScene.get());
        viewport->SetUseFixedFrameRate(false);
        viewport->SetAlign(fmx::TAlignLayout::None);
        viewport->SetBounds(ViewportOrigin.X, ViewportOrigin.Y, 64, 48);
        viewport->SetHighRes(AHighRes);
        viewport->SetLeftAltDownQuery([this] { return FAltDown; });
        Tick(*viewport);
        return viewport;
    }

    // A cube of the edge on the ray of the viewport's point, ADistance along it, taking hits
    // (scene nodes take none by default).
    template <class T = TZorvaneCube>
    T* CubeOnRay(TZorvaneViewport& AViewport, const TPointF& APoint, float ADistance, float AEdge = 1,
                 TProjection AProjection = TProjection::Camera)
    {
        TPoint3D position, direction;
        const float scale = AViewport.ViewportScale();
        AViewport.Context()->Pick(APoint.X * scale, APoint.Y * scale, AProjection, position, direction);
        auto* cube = fmx::Create<T>(FScene.get());
        cube->SetWidth(AEdge);
        cube->SetHeight(AEdge);
        cube->SetDepth(AEdge);
        cube->SetProjection(AProjection);
        cube->SetHitTest(true);
        cube->Position()->SetPoint(position + direction * ADistance);
        cube->SetParent(&AViewport);
        return cube;
    }

    static void HandleMouse(fmx::TControl3D& AControl)
    {
        AControl.SetOnMouseDown(
            [](fmx::TObject*, fmx::TMouseButton, fmx::TShiftState, float, float, const TPoint3D&, const TPoint3D&) {});
    }

    static TPointF InScene(const TPointF& APoint) { return APoint + ViewportOrigin; }

    bool FAltDown = false;
};

// ObjectAtPoint: two cubes on one ray, the nearer answers whatever their child order, in the
// screen projection (searched first) and the camera projection; the hit test's refusals; a
// model's mesh while designing.
TEST_F(ViewportServicesGLTest, ObjectAtPointAnswersTheNearestHit)
{
    enum class TAnswer { Near, None, Model, Viewport };
    struct TCase {
        std::string Name;
        TProjection Projection;
        bool FarFirst = false;
        bool EditMode = false;
        bool Designing = false;
        bool AltDown = false;
        bool InModel = false;
        TAnswer Expected = TAnswer::Near;
    };
    const std::vector<TCase> cases = {
        {"camera projection, near cube first", TProjection::Camera},
        {"camera projection, far cube first", TProjection::Camera, true},
        {"screen projection, near cube first", TProjection::Screen},
        {"screen projection, far cube first", TProjection::Screen, true},
        {"edit mode refuses hits", TProjection::Camera, false, true, false, false, false, TAnswer::None},
        {"designing with left Alt up", TProjection::Camera, true, false, true},
        {"designing with left Alt down", TProjection::Camera, false, false, true, true, false, TAnswer::None},
        {"left Alt down outside designing", TProjection::Camera, false, false, false, true},
        {"designing: a model's mesh answers the model", TProjection::Camera, false, false, true, false, true,
         TAnswer::Model},
        {"a model's mesh outside designing", TProjection::Camera, false, false, false, false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TZorvaneViewport* viewport = NewOffsetViewport();
        // Screen-projected geometry is measured in pixels: larger cubes, farther apart.
        const float unit = c.Projection == TProjection::Screen ? 10.0f : 1.0f;
        TZorvaneCube *nearCube = nullptr, *farCube = nullptr;
        if (c.FarFirst)
            farCube = CubeOnRay(*viewport, Spot, 14 * unit, unit, c.Projection);
        nearCube = CubeOnRay(*viewport, Spot, 8 * unit, unit, c.Projection);
        if (!c.FarFirst)
            farCube = CubeOnRay(*viewport, Spot, 14 * unit, unit, c.Projection);
        auto* model = fmx::Create<TZorvaneControl>(FScene.get());
        if (c.InModel)
            nearCube->SetModel(model);
        Tick(*viewport);
        viewport->SetEditMode(c.EditMode);
        if (c.Designing)
            EnableDesigning(FScene.get());
        FAltDown = c.AltDown;

        fmx::IControl* hit = viewport->ObjectAtPoint(InScene(Spot));
        switch (c.Expected) {
        case TAnswer::Near: EXPECT_EQ(hit, static_cast<fmx::IControl*>(nearCube)); break;
        case TAnswer::None: EXPECT_EQ(hit, nullptr); break;
        case TAnswer::Model: EXPECT_EQ(hit, static_cast<fmx::IControl*>(model)); break;
        case TAnswer::Viewport: EXPECT_EQ(hit, static_cast<fmx::IControl*>(viewport)); break;
        }
        (void)farCube;
    }
}

// Beside the cubes, or outside the viewport, the 2D test decides.
TEST_F(ViewportServicesGLTest, ObjectAtPointFallsBackToTheViewportsOwnTest)
{
    TZorvaneViewport* viewport = NewOffsetViewport();
    CubeOnRay(*viewport, Spot, 8);
    Tick(*viewport);
    EXPECT_EQ(viewport->ObjectAtPoint(InScene(TPointF(60, 40))), static_cast<fmx::IControl*>(viewport));
    EXPECT_EQ(viewport->ObjectAtPoint(TPointF(2, 2)), nullptr) << "outside the viewport";
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(viewport->ObjectAtPoint(TPointF(nan, nan)), nullptr);
}

// Two triangles facing the camera in the plane z = 0 of a mesh's own space, a quad cut along its
// diagonal from (1, 0) to (-1, 0).
const std::vector<TPoint3D> QuadCorners = {{1, 0, 0}, {0, -1, 0}, {-1, 0, 0}, {0, 1, 0}};
const std::vector<std::uint32_t> CutQuad = {0, 2, 1, 0, 3, 2};

// A mesh of those triangles on the ray of Spot, 8 along it, taking hits; the geometry in a
// definition, or only in its mesh data.
TZorvaneMesh* MeshOnRay(fmx::TComponent* AOwner, TZorvaneViewport& AViewport, bool AWithDefinition)
{
    TPoint3D position, direction;
    AViewport.Context()->Pick(Spot.X, Spot.Y, TProjection::Camera, position, direction);
    auto* mesh = fmx::Create<TZorvaneMesh>(AOwner);
    fmx::TVertexBuffer vertices(fmx::TVertexFormats{fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Normal},
                                static_cast<std::int32_t>(QuadCorners.size()));
    for (std::size_t i = 0; i < QuadCorners.size(); ++i) {
        vertices.SetVertices(static_cast<std::int32_t>(i), QuadCorners[i]);
        vertices.SetNormals(static_cast<std::int32_t>(i), {0, 0, 1});
    }
    if (AWithDefinition) {
        auto* def = new TMeshDef(nullptr); // the mesh's from now on
        def->SetId("Quad");
        def->SetVertexFormat(vertices.Format());
        def->SetVertices(&vertices);
        def->AddIndices(CutQuad, 0, static_cast<std::int32_t>(CutQuad.size()), 0);
        mesh->LoadFromDefinition(def);
    } else {
        fmx::TMeshData& data = *mesh->MeshData();
        data.VertexBuffer().Assign(vertices);
        data.IndexBuffer().SetLength(static_cast<std::int32_t>(CutQuad.size()));
        for (std::size_t i = 0; i < CutQuad.size(); ++i)
            data.IndexBuffer().SetIndices(static_cast<std::int32_t>(i), CutQuad[i]);
    }
    mesh->SetHitTest(true);
    mesh->Position()->SetPoint(position + direction * 8);
    mesh->SetParent(&AViewport);
    return mesh;
}

// What ObjectAtPoint answers by the hit rules: a mesh without definition is picked by its mesh
// data, as the same triangles are in a definition; the design camera's carrier, and any dummy,
// draws nothing when the scene runs and takes hits only while the scene is designed. (Rays
// along shared edges: EveryPixelOfTheRowAlongASpheresEquatorPicksIt.)
TEST_F(ViewportServicesGLTest, PicksFollowTheHitRules)
{
    struct TCase {
        std::string Name;
        // Builds the scene; answers the point to pick (viewport units) and what answers there.
        std::function<std::pair<TPointF, fmx::IControl*>(TZorvaneViewport&)> Build;
        bool Designing = false;
    };
    const std::vector<TCase> cases = {
        {"triangles in a definition",
         [&](TZorvaneViewport& v) {
             return std::pair<TPointF, fmx::IControl*>(Spot, MeshOnRay(FScene.get(), v, true));
         }},
        {"the same triangles only in the mesh data",
         [&](TZorvaneViewport& v) {
             return std::pair<TPointF, fmx::IControl*>(Spot, MeshOnRay(FScene.get(), v, false));
         }},
        {"beside them",
         [&](TZorvaneViewport& v) {
             MeshOnRay(FScene.get(), v, false);
             return std::pair<TPointF, fmx::IControl*>(TPointF(Spot.X + 8, Spot.Y), &v);
         }},
        {"the design camera's carrier where it shows, outside design",
         [&](TZorvaneViewport& v) {
             return std::pair<TPointF, fmx::IControl*>(v.WorldToScreen(TPoint3D(0, 0, 0)), &v);
         }},
        {"the design camera's carrier where it shows, while designing",
         [&](TZorvaneViewport& v) {
             return std::pair<TPointF, fmx::IControl*>(v.WorldToScreen(TPoint3D(0, 0, 0)),
                                                       v.GetDesignCameraController());
         },
         true},
        {"a dummy in front of a cube, outside design",
         [&](TZorvaneViewport& v) {
             TZorvaneCube* cube = CubeOnRay(v, Spot, 8);
             CubeOnRay<fmx::TDummy>(v, Spot, 6);
             return std::pair<TPointF, fmx::IControl*>(Spot, cube);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TZorvaneViewport* viewport = NewOffsetViewport();
        const auto [point, expected] = c.Build(*viewport);
        Tick(*viewport);
        if (c.Designing)
            EnableDesigning(FScene.get());
        EXPECT_EQ(viewport->ObjectAtPoint(InScene(point)), expected);
    }
}

// A camera level with a sphere's centre sees its equator, where the rings of triangles meet, on
// the middle row of pixels: every pixel of that row over the sphere picks it, as every pixel of
// the row beside it does (rays along a shared edge meet one of its triangles).
TEST_F(ViewportServicesGLTest, EveryPixelOfTheRowAlongASpheresEquatorPicksIt)
{
    TZorvaneViewport* viewport = NewOffsetViewport();
    auto* camera = fmx::Create<fmx::TCamera>(FScene.get());
    camera->Position()->SetPoint(TPoint3D(0, 0, -6));
    camera->SetParent(viewport);
    viewport->SetUsingDesignCamera(false);
    viewport->SetCamera(camera);
    auto* sphere = fmx::Create<TZorvaneSphere>(FScene.get());
    sphere->SetWidth(4);
    sphere->SetHeight(4);
    sphere->SetDepth(4);
    sphere->SetHitTest(true);
    sphere->SetParent(viewport);
    Tick(*viewport);
    const float centre = viewport->WorldToScreen(TPoint3D(0, 0, 0)).Y;
    ASSERT_EQ(centre, 24.0f);
    for (const float y : {centre, centre - 1}) {
        std::string missed;
        int over = 0;
        for (float x = 0; x <= 64; x += 1) {
            // Over the sphere: within its outline on this row, with a margin.
            const TPoint3D far = viewport->ScreenToWorld(TPointF(x, y));
            if (std::fabs(far.X) > 1.6f)
                continue;
            ++over;
            if (viewport->ObjectAtPoint(InScene(TPointF(x, y))) != static_cast<fmx::IControl*>(sphere))
                missed += " " + std::to_string(int(x));
        }
        EXPECT_GT(over, 8);
        EXPECT_EQ(missed, "") << "row " << y;
    }
}

// The drag-target search: the nearest child that accepts the data, visible ones only (also
// while designing), else the viewport's own answer.
TEST_F(ViewportServicesGLTest, FindTargetTakesTheNearestChildThatAccepts)
{
    TZorvaneViewport* viewport = NewOffsetViewport();
    TZorvaneCube* nearCube = CubeOnRay(*viewport, Spot, 8);
    TZorvaneCube* farCube = CubeOnRay(*viewport, Spot, 14);
    TZorvaneCube* hidden = CubeOnRay(*viewport, Spot, 4);
    hidden->SetVisible(false);
    const fmx::TDragOverEvent accept = [](fmx::TObject*, const fmx::TDragObject&, const TPointF&,
                                          fmx::TDragOperation& AOperation) { AOperation = fmx::TDragOperation::Copy; };
    farCube->SetOnDragOver(accept);
    hidden->SetOnDragOver(accept);
    Tick(*viewport);
    const fmx::TDragObject data;

    EXPECT_EQ(viewport->FindTarget(InScene(Spot), data), static_cast<fmx::IControl*>(farCube));
    nearCube->SetOnDragOver(accept);
    EXPECT_EQ(viewport->FindTarget(InScene(Spot), data), static_cast<fmx::IControl*>(nearCube));
    EnableDesigning(FScene.get());
    EXPECT_EQ(viewport->FindTarget(InScene(Spot), data), static_cast<fmx::IControl*>(nearCube))
        << "a hidden child is no drag target, designing or not";
    DisableDesigning(FScene.get());

    nearCube->SetOnDragOver(nullptr);
    farCube->SetOnDragOver(nullptr);
    EXPECT_EQ(viewport->FindTarget(InScene(Spot), data), nullptr) << "nobody accepts";
    viewport->SetOnDragOver(accept);
    EXPECT_EQ(viewport->FindTarget(InScene(Spot), data), static_cast<fmx::IControl*>(viewport));
}

// RayCastIntersect walks the rendering list and answers the first entry that takes part and
// whose pick hits; the entry's OnMouseMove gets P and the ray.
TEST_F(ViewportServicesGLTest, RayCastIntersectAnswersTheFirstEntryThatTakesPartAndHits)
{
    struct TCase {
        std::string Name;
        // Builds the scene (before the frame) and answers what is expected.
        std::function<fmx::TControl3D*(TZorvaneViewport&)> Build;
        // Runs after the frame, before the call.
        std::function<void(TZorvaneViewport&)> Before = nullptr;
    };
    const std::vector<TCase> cases = {
        {"no mouse handlers: never answered",
         [&](TZorvaneViewport& v) -> fmx::TControl3D* {
             CubeOnRay(v, Spot, 8);
             return nullptr;
         }},
        {"the first entry that hits, not the nearest",
         [&](TZorvaneViewport& v) -> fmx::TControl3D* {
             TZorvaneCube* farCube = CubeOnRay(v, Spot, 14);
             HandleMouse(*farCube);
             HandleMouse(*CubeOnRay(v, Spot, 8));
             return farCube;
         }},
        {"a sky box goes first and is tested without the frustum",
         [&](TZorvaneViewport& v) -> fmx::TControl3D* {
             v.SetFarPlane(30);
             HandleMouse(*CubeOnRay(v, Spot, 8));
             auto* sky = CubeOnRay<TZorvaneSkyBox>(v, Spot, 100, 20);
             sky->SetMode(TZorvaneSkyBoxMode::Blank);
             HandleMouse(*sky);
             return sky;
         }},
        {"outside the frustum's box",
         [&](TZorvaneViewport& v) -> fmx::TControl3D* {
             v.SetFarPlane(30);
             HandleMouse(*CubeOnRay(v, Spot, 100, 20));
             return nullptr;
         }},
        {"hidden while designing",
         [&](TZorvaneViewport& v) -> fmx::TControl3D* {
             TZorvaneCube* cube = CubeOnRay(v, Spot, 8);
             HandleMouse(*cube);
             cube->SetVisible(false);
             return cube;
         },
         [&](TZorvaneViewport&) { EnableDesigning(FScene.get()); }},
        {"hidden and locked while designing",
         [&](TZorvaneViewport& v) -> fmx::TControl3D* {
             TZorvaneCube* cube = CubeOnRay(v, Spot, 8);
             HandleMouse(*cube);
             cube->SetVisible(false);
             cube->SetLocked(true);
             return nullptr;
         },
         [&](TZorvaneViewport&) { EnableDesigning(FScene.get()); }},
        {"hidden outside designing",
         [&](TZorvaneViewport& v) -> fmx::TControl3D* {
             TZorvaneCube* cube = CubeOnRay(v, Spot, 8);
             HandleMouse(*cube);
             cube->SetVisible(false);
             return nullptr;
         }},
        // ObjectAtPoint leaves the global pick distance at the near cube's; RayCastIntersect
        // starts each entry afresh.
        {"after ObjectAtPoint found a nearer control",
         [&](TZorvaneViewport& v) -> fmx::TControl3D* {
             CubeOnRay(v, Spot, 8);
             TZorvaneCube* farCube = CubeOnRay(v, Spot, 14);
             HandleMouse(*farCube);
             return farCube;
         },
         [&](TZorvaneViewport& v) { ASSERT_NE(v.ObjectAtPoint(InScene(Spot)), nullptr); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TZorvaneViewport* viewport = NewOffsetViewport();
        fmx::TControl3D* expected = c.Build(*viewport);
        Tick(*viewport);
        if (c.Before)
            c.Before(*viewport);
        int moves = 0;
        TPointF movedAt;
        TPoint3D rayPos, rayDir;
        if (expected)
            expected->SetOnMouseMove([&](fmx::TObject* ASender, fmx::TShiftState AShift, float AX, float AY,
                                         const TPoint3D& APos, const TPoint3D& ADir) {
                ++moves;
                EXPECT_EQ(ASender, expected);
                EXPECT_TRUE(AShift.IsEmpty());
                movedAt = TPointF(AX, AY);
                rayPos = APos;
                rayDir = ADir;
            });
        EXPECT_EQ(viewport->RayCastIntersect(Spot), expected);
        if (!expected)
            continue;
        EXPECT_EQ(moves, 1);
        EXPECT_EQ(movedAt, Spot);
        TPoint3D pickedPos, pickedDir;
        viewport->Context()->Pick(Spot.X, Spot.Y, TProjection::Camera, pickedPos, pickedDir);
        EXPECT_LT(rayPos.Distance(pickedPos), 1e-4f);
        EXPECT_LT(rayDir.Distance(pickedDir), 1e-4f);
    }
}

// No frame yet, points outside the viewport or not finite: none, and no ray into the scene.
TEST_F(ViewportServicesGLTest, RayCastIntersectAnswersNoneWithoutAFrameOrAPoint)
{
    FScene.reset(fmx::Create<TTestScene>(nullptr, 64.0f, 48.0f));
    auto* fresh = fmx::Create<TZorvaneViewport>(FScene.get());
    fresh->SetUseFixedFrameRate(false);
    fresh->ForceUpdateEffects();
    auto* cube = fmx::Create<TZorvaneCube>(FScene.get());
    cube->SetHitTest(true);
    cube->SetParent(fresh);
    HandleMouse(*cube);
    EXPECT_EQ(fresh->RayCastIntersect(TPointF(32, 24)), nullptr) << "before the first frame";

    TZorvaneViewport* viewport = NewOffsetViewport();
    TZorvaneCube* onRay = CubeOnRay(*viewport, Spot, 8);
    HandleMouse(*onRay);
    int moves = 0;
    onRay->SetOnMouseMove(
        [&](fmx::TObject*, fmx::TShiftState, float, float, const TPoint3D&, const TPoint3D&) { ++moves; });
    Tick(*viewport);
    ASSERT_EQ(viewport->RayCastIntersect(Spot), onRay);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (TPointF p : {TPointF(-1, 16), TPointF(65, 16), TPointF(20, 49), TPointF(nan, 16), TPointF(inf, inf)})
        EXPECT_EQ(viewport->RayCastIntersect(p), nullptr) << p.X << "," << p.Y;
    EXPECT_EQ(moves, 1);
}

// ScreenToWorld and WorldToScreen undo each other over the viewport and beyond it; the design
// camera looks at the origin, which shows at the centre; points that are not finite, or no
// chosen camera, answer zeros.
TEST_F(ViewportServicesGLTest, ConversionsRoundTripThroughTheChosenCamera)
{
    TZorvaneViewport* viewport = NewOffsetViewport();
    ASSERT_EQ(viewport->Camera(), nullptr);
    // Points outside the viewport convert as well (a drag that leaves the view goes on).
    for (float y = -24; y <= 72; y += 12)
        for (float x = -32; x <= 96; x += 16) {
            const TPointF back = viewport->WorldToScreen(viewport->ScreenToWorld(TPointF(x, y)));
            EXPECT_NEAR(back.X, x, 0.5f) << x << "," << y;
            EXPECT_NEAR(back.Y, y, 0.5f) << x << "," << y;
        }
    const TPointF centre = viewport->WorldToScreen(TPoint3D(0, 0, 0));
    EXPECT_NEAR(centre.X, 32, 0.5f);
    EXPECT_NEAR(centre.Y, 24, 0.5f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const TPointF p : {TPointF(nan, 4), TPointF(4, nan), TPointF(inf, 4), TPointF(4, -inf)})
        EXPECT_EQ(viewport->ScreenToWorld(p), TPoint3D()) << p.X << "," << p.Y;
    EXPECT_EQ(viewport->WorldToScreen(TPoint3D(nan, 0, 0)), TPointF());
    viewport->SetUsingDesignCamera(false);
    EXPECT_EQ(viewport->ScreenToWorld(TPointF(32, 24)), TPoint3D()) << "no camera is chosen";
    EXPECT_EQ(viewport->WorldToScreen(TPoint3D(1, 2, 3)), TPointF());
}

// With HighRes at scale 2 the frame has twice the pixels; points stay in the viewport's own
// units, so the pick at an object's projected centre hits it.
TEST_F(ViewportServicesGLTest, HighResPicksInTheViewportsOwnUnits)
{
    TZorvaneViewport* viewport = NewOffsetViewport(2.0f, true);
    ASSERT_EQ(viewport->FrameBitmap()->Width(), 128);
    auto* cube = fmx::Create<TZorvaneCube>(FScene.get());
    cube->Position()->SetPoint(TPoint3D(3, 0, 0));
    cube->SetHitTest(true);
    cube->SetParent(viewport);
    HandleMouse(*cube);
    Tick(*viewport);
    const TPointF centre = viewport->WorldToScreen(TPoint3D(0, 0, 0));
    EXPECT_NEAR(centre.X, 32, 0.5f);
    EXPECT_NEAR(centre.Y, 24, 0.5f);
    const TPointF at = viewport->WorldToScreen(cube->Position()->Point());
    EXPECT_GT(at.X, 32.5f);
    EXPECT_EQ(viewport->RayCastIntersect(at), cube);
    EXPECT_EQ(viewport->ObjectAtPoint(InScene(at)), static_cast<fmx::IControl*>(cube));
}

// Screenshots: coloured markers drawn in the frame's corners land in the screenshot's corners
// at scene scale 1 and 2 and when the largest bitmap is smaller than the frame; without a
// frame the screenshot is transparent.
TEST_F(ViewportServicesGLTest, ScreenshotShowsTheWholeFrame)
{
    struct TCase {
        std::string Name;
        float SceneScale;
        std::int32_t MaxSize;
        std::int32_t Width, Height;
    };
    const std::vector<TCase> cases = {
        {"scene scale 1", 1.0f, fmx::TCanvas::MaxBitmapSize, 64, 48},
        {"scene scale 2", 2.0f, fmx::TCanvas::MaxBitmapSize, 128, 96},
        {"largest bitmap below the frame", 1.0f, 32, 32, 24},
    };
    // Clip-space corners: top left, top right, bottom left, bottom right.
    struct TMarker {
        float Left, Bottom, Right, Top;
        fmx::TAlphaColorF Color;
        std::uint32_t Pixel;
        float U, V;
    };
    const TMarker markers[] = {
        {-1.0f, 0.5f, -0.5f, 1.0f, {1, 0, 0, 1}, 0xFFFF0000u, 0.1f, 0.1f},
        {0.5f, 0.5f, 1.0f, 1.0f, {0, 1, 0, 1}, 0xFF00FF00u, 0.9f, 0.1f},
        {-1.0f, -1.0f, -0.5f, -0.5f, {0, 0, 1, 1}, 0xFF0000FFu, 0.1f, 0.9f},
        {0.5f, -1.0f, 1.0f, -0.5f, {1, 1, 0, 1}, 0xFFFFFF00u, 0.9f, 0.9f},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TZorvaneViewport* viewport = NewOffsetViewport(c.SceneScale);
        viewport->SetMaxBitmapSize(c.MaxSize);
        for (const TMarker& m : markers) {
            auto* quad = fmx::Create<TTestQuad>(FScene.get());
            quad->Left = m.Left;
            quad->Bottom = m.Bottom;
            quad->Right = m.Right;
            quad->Top = m.Top;
            quad->Color = m.Color;
            quad->SetParent(viewport);
        }
        Tick(*viewport);
        const std::unique_ptr<fmx::TBitmap> shot = viewport->MakeScreenshot();
        ASSERT_EQ(shot->Width(), c.Width);
        ASSERT_EQ(shot->Height(), c.Height);
        EXPECT_EQ(shot->BitmapScale(), c.SceneScale);
        for (const TMarker& m : markers) {
            const int x = static_cast<int>(m.U * c.Width), y = static_cast<int>(m.V * c.Height);
            EXPECT_TRUE(Near(PixelOf(*shot, x, y), m.Pixel, 2))
                << x << "," << y << " " << ColorText(PixelOf(*shot, x, y));
        }
        EXPECT_TRUE(Near(PixelOf(*shot, c.Width / 2, c.Height / 2), 0xFF000000u, 2));
    }

    FScene.reset(fmx::Create<TTestScene>(nullptr, 40.0f, 30.0f));
    auto* unsized = fmx::Create<TZorvaneViewport>(FScene.get());
    ASSERT_EQ(unsized->FrameBitmap(), nullptr);
    const std::unique_ptr<fmx::TBitmap> empty = unsized->MakeScreenshot();
    ASSERT_EQ(empty->Width(), 40);
    for (auto [x, y] : {std::pair{0, 0}, {20, 15}, {39, 29}})
        EXPECT_EQ(PixelOf(*empty, x, y), 0u);
}

// Screenshots taken on a worker while this thread renders frames: a frame holds the canvas lock
// and then the viewport's, a screenshot holds the viewport's and draws on its bitmap; both take
// them in one order, so both go on. Each screenshot shows a whole frame.
TEST_F(ViewportServicesGLTest, ScreenshotsOnAWorkerWhileFramesRenderEnd)
{
    constexpr int Shots = 60;
    TZorvaneViewport* viewport = NewOffsetViewport();
    viewport->SetColor(0xFF123456u);
    Tick(*viewport);
    const THangWatch watch("screenshots on a worker against frames on the main thread", zvtest::AnswerLimit());
    std::atomic<bool> done{false};
    std::string wrong;
    std::thread worker([&] {
        for (int shot = 0; shot < Shots; ++shot) {
            const std::unique_ptr<fmx::TBitmap> picture = viewport->MakeScreenshot();
            const std::uint32_t centre = PixelOf(*picture, 32, 24);
            if (!Near(centre, 0xFF123456u, 2) && wrong.empty())
                wrong = "screenshot " + std::to_string(shot) + ": " + ColorText(centre);
        }
        done = true;
    });
    int frames = 0;
    for (; !done; ++frames)
        Tick(*viewport);
    worker.join();
    EXPECT_EQ(wrong, "");
    EXPECT_GT(frames, 0);
    EXPECT_EQ(fmx::TCanvas::LockCount(), 0);
}

// Screenshots on a worker while this thread resizes the viewport and renders: the frame bitmap is
// replaced, and the size and scale a screenshot takes are published, only under the viewport's
// lock the screenshot holds. Each picture has one of the two sizes and is whole: the frame's
// colour, or transparent where the new bitmap has no frame yet, never parts of both (nor a freed
// bitmap's bytes, which the address sanitizer names).
TEST_F(ViewportServicesGLTest, ScreenshotsOnAWorkerWhileTheViewportResizesAreWhole)
{
    constexpr int Shots = 150;
    TZorvaneViewport* viewport = NewOffsetViewport(1.5f);
    viewport->SetColor(0xFF123456u);
    Tick(*viewport);
    const THangWatch watch("screenshots on a worker against resizes on the main thread", zvtest::AnswerLimit());
    std::atomic<bool> done{false};
    std::string wrong;
    std::thread worker([&] {
        for (int shot = 0; shot < Shots; ++shot) {
            const std::unique_ptr<fmx::TBitmap> picture = viewport->MakeScreenshot();
            const std::int32_t w = picture->Width(), h = picture->Height();
            std::string fault;
            if (!(w == 96 && h == 72) && !(w == 60 && h == 45)) {
                fault = "size " + std::to_string(w) + " x " + std::to_string(h);
            } else {
                const std::uint32_t first = PixelOf(*picture, 2, 2);
                if (first != 0 && !Near(first, 0xFF123456u, 2))
                    fault = "corner " + ColorText(first);
                for (auto [x, y] : {std::pair{w - 3, 2}, {w / 2, h / 2}, {2, h - 3}, {w - 3, h - 3}})
                    if (const std::uint32_t pixel = PixelOf(*picture, x, y); fault.empty() && pixel != first)
                        fault = "(" + std::to_string(x) + ", " + std::to_string(y) + ") " + ColorText(pixel) +
                                " beside " + ColorText(first);
            }
            if (!fault.empty() && wrong.empty())
                wrong = "screenshot " + std::to_string(shot) + ": " + fault;
        }
        done = true;
    });
    int resizes = 0;
    for (; !done; ++resizes) {
        const bool small = resizes % 2 == 0;
        viewport->SetBounds(ViewportOrigin.X, ViewportOrigin.Y, small ? 40 : 64, small ? 30 : 48);
        Tick(*viewport);
    }
    worker.join();
    EXPECT_EQ(wrong, "");
    EXPECT_GT(resizes, 0);
    EXPECT_EQ(fmx::TCanvas::LockCount(), 0);
}

// A thread that holds a mesh definition's sources for an in-place edit takes no canvas scene
// meanwhile: a frame holds the canvas and the viewport's lock while its meshes read their
// definitions' GPU copies under the sources lock. Checked builds name the wrong order at once,
// where it would freeze against the frames one run in many. In the child of the death test this
// thread renders frames of a static mesh while a worker, holding the mesh's sources, takes a
// screenshot; a watch ends a child that froze within seconds and says so.
TEST_F(ViewportServicesGLTest, ScreenshotWhileHoldingAMeshDefinitionsSourcesFailsAtOnce)
{
    if (!fmx::lockorder::Checked)
        GTEST_SKIP() << "this build does not check the lock order";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto holdSourcesAndShoot = [this] {
        std::thread([] {
            std::this_thread::sleep_for(zvtest::AnswerLimit());
            std::fprintf(stderr, "ScreenshotWhileHoldingAMeshDefinitionsSourcesFailsAtOnce: froze: a screenshot "
                                 "taken under a mesh definition's sources against frames\n");
            std::fflush(stderr);
            std::_Exit(3);
        }).detach();
        TZorvaneViewport* viewport = NewOffsetViewport();
        auto* def = new TMeshDef(nullptr); // lives as long as the child
        fmx::TVertexBuffer vertices(DefaultMeshVertexFormat, 4);
        vertices.SetVertices(1, {1, 0, 0});
        vertices.SetVertices(2, {1, 1, 0});
        vertices.SetVertices(3, {0, 1, 0});
        def->SetVertices(&vertices);
        const std::vector<std::uint32_t> indices{0, 1, 2, 0, 2, 3};
        def->AddIndices(indices, 0, 6, 0);
        auto* mesh = CubeOnRay<TZorvaneMesh>(*viewport, Spot, 8);
        mesh->LoadFromDefinition(def);
        mesh->SetIsStatic(true);
        Tick(*viewport);
        std::atomic<bool> holding{false};
        std::thread worker([&] {
            const auto sources = def->LockSources();
            holding = true;
            // The frames below wait for the sources meanwhile, holding the canvas.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            viewport->MakeScreenshot();
        });
        while (!holding)
            std::this_thread::yield();
        for (;;)
            Tick(*viewport);
    };
    EXPECT_DEATH(holdSourcesAndShoot(), "Lock order: taking .Canvas. while holding .MeshSources.");
}

} // namespace
