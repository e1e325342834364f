// What the scene draws without a material of its own, read back from rendered frames: a mesh's
// normal lines, a model's joint markers and wireframe, the design-time marks (a mesh's bounds,
// the camera's symbol, the smooth controller's cubes) and a mesh without a material source, each
// where its geometry projects and in its colour.
//
// One camera at (0, 0, -9) looks along +Z through a 160 x 120 viewport without FXAA, so a line
// keeps its colour. Surfaces are drawn in one dark colour; a spot is checked with the pixels
// around the point it projects to.

#include "RenderingTestSupport.h"

#include "Zorvane.Camera.h"
#include "Zorvane.Control.h"
#include "Zorvane.Cube.h"
#include "Zorvane.DefTypes.Animations.h"
#include "Zorvane.DefTypes.Joints.h"
#include "Zorvane.DefTypes.Model.h"
#include "Zorvane.Joint.h"
#include "Zorvane.Model.h"
#include "Zorvane.Sphere.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace zorvane;
using namespace zvtest;
using fmx::TPoint3D;
using fmx::TPointF;

namespace {

constexpr int Width = 160;
constexpr int Height = 120;
constexpr std::uint32_t Background = 0xFF202020u;
constexpr std::uint32_t Surface = 0xFF404040u;

class MarkersGLTest : public ViewportGLTest {
protected:
    void SetUp() override
    {
        ViewportGLTest::SetUp();
        FViewport = NewViewport(Width, Height);
        FViewport->SetColor(Background);
        FViewport->SetFXAA(0);
        // Cameras and dummies draw in the translucent list: its colours are composited as they
        // were drawn, without the viewport's saturation.
        FViewport->SetTranslucentSaturation(0);
        auto* camera = fmx::Create<fmx::TCamera>(FScene.get());
        camera->Position()->SetPoint(TPoint3D(0, 0, -9));
        camera->SetParent(FViewport);
        FViewport->SetCamera(camera);
        FViewport->SetUsingDesignCamera(false);
        FSurface = fmx::Create<fmx::TColorMaterialSource>(FScene.get());
        FSurface->SetColor(Surface);
    }

    template <class T>
    T* Add(const TPoint3D& APosition)
    {
        auto* control = fmx::Create<T>(FScene.get());
        control->Position()->SetPoint(APosition);
        control->SetParent(FViewport);
        return control;
    }

    // A model of one quad (two triangles over the corners below) with its wireframe in the
    // given colour; the quad's mesh in the surface's colour.
    static constexpr TPoint3D QuadCorners[4] = {{-2, -1.2f, 0}, {2, -1.2f, 0}, {2, 1.2f, 0}, {-2, 1.2f, 0}};
    TZorvaneModel* AddWireframedQuad(std::uint32_t AColor)
    {
        auto def = std::make_unique<TModelDef>();
        def->SetId("Board");
        auto* mesh = new TMeshDef(def.get());
        mesh->SetId("Quad");
        fmx::TVertexBuffer vertices(fmx::TVertexFormats{fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Normal}, 4);
        for (int i = 0; i < 4; ++i) {
            vertices.SetVertices(i, QuadCorners[i]);
            vertices.SetNormals(i, {0, 0, -1});
        }
        mesh->SetVertexFormat(vertices.Format());
        mesh->SetVertices(&vertices);
        mesh->AddIndices(std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}, 0, 6, 0);
        def->AddMesh(mesh);
        def->Properties().Add("Wireframe", fmx::TValue::From(true));
        def->Properties().Add("WireframeMaterial", fmx::TValue::FromString("Color"));
        def->Properties().Add("WireframeColor", fmx::TValue::From(fmx::TAlphaColorF::Create(AColor)));
        auto* model = Add<TZorvaneModel>(TPoint3D(0, 0, 0));
        model->LoadFromDefinition(def.release());
        return model;
    }

    void Frame()
    {
        Tick(*FViewport);
        ASSERT_NE(FViewport->FrameBitmap(), nullptr);
    }

    TPointF Project(const TPoint3D& APoint) const
    {
        return FViewport->Context()->WorldToScreen(fmx::TProjection::Camera, APoint);
    }

    bool InView(const TPointF& APoint) const
    {
        return APoint.X >= 2 && APoint.Y >= 2 && APoint.X < Width - 2 && APoint.Y < Height - 2;
    }

    // Whether a pixel next to where the world point projects (one pixel around it) has the
    // colour.
    bool ColorAt(const TPoint3D& APoint, std::uint32_t AColor) const
    {
        const TPointF p = Project(APoint);
        const int x = static_cast<int>(std::floor(p.X)), y = static_cast<int>(std::floor(p.Y));
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (Near(PixelOf(*FViewport->FrameBitmap(), x + dx, y + dy), AColor, 2))
                    return true;
        return false;
    }

    // The colour the point projects to, for messages.
    std::string Seen(const TPoint3D& APoint) const
    {
        const TPointF p = Project(APoint);
        char text[64];
        std::snprintf(text, sizeof(text), "%08X at (%.1f, %.1f)",
                      PixelOf(*FViewport->FrameBitmap(), static_cast<int>(p.X), static_cast<int>(p.Y)), p.X, p.Y);
        return text;
    }

    TZorvaneViewport* FViewport = nullptr;
    fmx::TColorMaterialSource* FSurface = nullptr;
};

TEST_F(MarkersGLTest, NormalsRunFromEveryVertexInTheMeshColour)
{
    // Colours with equal red and blue: the tangent lines, which take the colour with red and
    // blue exchanged and may run on along a normal line of the next face, look the same.
    struct TCase {
        TPoint3D Position;
        std::uint32_t Color;
    };
    const TCase cases[] = {{{-1.9f, 0.4f, 0}, 0xFF00FF00u}, {{1.9f, -0.3f, 1.5f}, 0xFFFF00FFu}};
    std::vector<TZorvaneCube*> cubes;
    for (const TCase& c : cases) {
        auto* cube = Add<TZorvaneCube>(c.Position);
        cube->SetWidth(2);
        cube->SetHeight(2);
        cube->SetDepth(2);
        cube->RotationAngle()->SetPoint(TPoint3D(25, 35, 0));
        cube->SetMaterialSource(FSurface);
        cube->SetShowNormals(true);
        cube->SetNormalsColor(c.Color);
        cubes.push_back(cube);
    }
    Frame();
    const TPoint3D eye(0, 0, -9);
    for (std::size_t k = 0; k < cubes.size(); ++k) {
        SCOPED_TRACE("cube " + std::to_string(k));
        TZorvaneCube* cube = cubes[k];
        const fmx::TVertexBuffer& vertices =
            cube->IsStatic() ? *cube->MeshDef()->VertexSource() : cube->MeshData()->VertexBuffer();
        ASSERT_GT(vertices.Length(), 0);
        const fmx::TMatrix3D toWorld = cube->GetMeshMatrix() * cube->AbsoluteMatrix();
        int checked = 0;
        for (int i = 0; i < vertices.Length(); ++i) {
            const TPoint3D p = vertices.Vertices(i);
            const TPoint3D n = vertices.Normals(i);
            const TPoint3D start = p * toWorld;
            const TPoint3D along = (p + n * 0.175f) * toWorld;
            // Only the lines of faces turned to the camera are sure to be in sight.
            if ((along - start).DotProduct(eye - start) <= 0 || !InView(Project(along)))
                continue;
            ++checked;
            EXPECT_TRUE(ColorAt(along, cases[k].Color)) << "vertex " << i << ": " << Seen(along);
        }
        EXPECT_GE(checked, 9) << "three faces of the cube face the camera";
    }
}

// A model whose armature has three joints in a row: each shows a wire cube of its size in the
// joints' colour, and only the joint two levels below the root a white line to its parent.
TEST_F(MarkersGLTest, JointsShowCubesOfTheirSizeInTheJointsColour)
{
    auto def = std::make_unique<TModelDef>();
    def->SetId("Puppet");
    auto* armature = new TArmatureDef(def.get());
    armature->SetId("Skeleton");
    def->AddArmature(armature);
    auto root = std::make_unique<TJointDef>(armature);
    root->SetId("Root");
    root->SetTransform(fmx::TMatrix3D::CreateTranslation(TPoint3D(-2.5f, 0, 0)));
    std::vector<TJointDef*> joints = {root.get()};
    armature->SetRoot(std::move(root));
    for (const char* id : {"Arm", "Hand"}) {
        auto joint = std::make_unique<TJointDef>(armature);
        joint->SetId(id);
        joint->SetParent(joints.back());
        joint->SetTransform(fmx::TMatrix3D::CreateTranslation(TPoint3D(2.5f, 0, 0)));
        joints.push_back(joints.back()->AddJoint(std::move(joint)));
    }
    auto* model = Add<TZorvaneModel>(TPoint3D(0, 0.5f, 0));
    model->LoadFromDefinition(def.release());
    ASSERT_EQ(model->Armatures().size(), 1u);
    constexpr std::uint32_t color = 0xFF00FFFFu;
    model->SetShowJoints(true);
    model->SetJointsColor(color);
    const float half = 0.4f;
    for (TJointDef* joint : joints) {
        TZorvaneJoint* node = model->Armatures()[0]->FindJoint(joint);
        ASSERT_NE(node, nullptr) << joint->Id();
        node->SetJointRenderSize(TPoint3D(half * 2, half * 2, half * 2));
    }
    Frame();

    for (const float x : {-2.5f, 0.0f, 2.5f}) {
        SCOPED_TRACE("joint at x = " + std::to_string(x));
        const TPoint3D center(x, 0.5f, 0);
        // The middles of the four edges of the face nearest the camera.
        for (const TPoint3D& edge :
             {TPoint3D(0, -half, -half), TPoint3D(0, half, -half), TPoint3D(-half, 0, -half), TPoint3D(half, 0, -half)})
            EXPECT_TRUE(ColorAt(center + edge, color)) << Seen(center + edge);
        EXPECT_FALSE(ColorAt(center, color)) << "a wire cube is hollow";
    }
    EXPECT_TRUE(ColorAt(TPoint3D(1.25f, 0.5f, 0), 0xFFFFFFFFu)) << "the hand's line to the arm";
    EXPECT_FALSE(ColorAt(TPoint3D(-1.25f, 0.5f, 0), 0xFFFFFFFFu)) << "no line leads to the root";
}

// A model's quad drawn with its wireframe: the index buffer's lines in the wireframe colour
// (the surface writes no depth, so that depth rounding does not decide over lines on it).
TEST_F(MarkersGLTest, WireframeDrawsTheIndexBufferInItsColour)
{
    constexpr std::uint32_t color = 0xFF00C0FFu;
    const auto& corners = QuadCorners;
    auto* model = AddWireframedQuad(color);
    auto* quad = dynamic_cast<TZorvaneMesh*>(model->FindControlByDeepSearch("Quad"));
    ASSERT_NE(quad, nullptr);
    quad->SetMaterialSource(FSurface);
    quad->SetZWrite(false);
    Frame();

    // Lines from index pairs: 0-1, 2-0, 2-3.
    for (const auto& [from, to] : {std::pair{0, 1}, std::pair{2, 0}, std::pair{2, 3}}) {
        const TPoint3D middle = (corners[from] + corners[to]) * 0.5f;
        EXPECT_TRUE(ColorAt(middle, color)) << from << "-" << to << ": " << Seen(middle);
    }
    EXPECT_TRUE(ColorAt(TPoint3D(0.8f, -0.4f, 0), Surface)) << "the surface between the lines";
}

// A model's quad, tilted and writing depth, under its own wireframe: every pixel along each
// line shows the line, none lost to the surface it outlines.
TEST_F(MarkersGLTest, WireframeShowsWholeOverItsOwnSurface)
{
    constexpr std::uint32_t color = 0xFF00C0FFu;
    const auto& corners = QuadCorners;
    auto* model = AddWireframedQuad(color);
    model->RotationAngle()->SetPoint(TPoint3D(35, 40, 10));
    auto* quad = dynamic_cast<TZorvaneMesh*>(model->FindControlByDeepSearch("Quad"));
    ASSERT_NE(quad, nullptr);
    quad->SetMaterialSource(FSurface);
    Frame();

    const fmx::TMatrix3D toWorld = quad->GetMeshMatrix() * quad->AbsoluteMatrix();
    fmx::TBitmap& frame = *FViewport->FrameBitmap();
    // Lines from index pairs: 0-1, 2-0, 2-3; each walked pixel by pixel along its longer axis,
    // the line's pixel looked for across it (one pixel either side), its ends left out.
    for (const auto& [from, to] : {std::pair{0, 1}, std::pair{2, 0}, std::pair{2, 3}}) {
        const TPointF a = Project(corners[from] * toWorld), b = Project(corners[to] * toWorld);
        const bool alongX = std::fabs(b.X - a.X) >= std::fabs(b.Y - a.Y);
        const int steps = static_cast<int>(std::max(std::fabs(b.X - a.X), std::fabs(b.Y - a.Y)));
        ASSERT_GT(steps, 20);
        std::vector<std::string> gaps;
        for (int s = 3; s <= steps - 3; ++s) {
            const float t = static_cast<float>(s) / static_cast<float>(steps);
            const int x = static_cast<int>(std::floor(a.X + (b.X - a.X) * t));
            const int y = static_cast<int>(std::floor(a.Y + (b.Y - a.Y) * t));
            bool found = false;
            for (int d = -1; d <= 1 && !found; ++d)
                found = Near(PixelOf(frame, alongX ? x : x + d, alongX ? y + d : y), color, 2);
            if (!found)
                gaps.push_back("(" + std::to_string(x) + ", " + std::to_string(y) + ")");
        }
        EXPECT_TRUE(gaps.empty()) << from << "-" << to << ": " << gaps.size() << " of " << steps - 5
                                  << " pixels lost, the first at " << gaps.front();
    }
    EXPECT_TRUE(ColorAt((TPoint3D(0.8f, -0.4f, 0)) * toWorld, Surface)) << "the surface between the lines";
}

// A mesh without a material source draws with the default material: white, where its position
// and size put it, and a click there picks it.
TEST_F(MarkersGLTest, AMeshWithoutAMaterialIsDrawnAndPickedWhereItIs)
{
    const TPoint3D position(2.5f, 1.2f, 0);
    auto* cube = Add<TZorvaneCube>(position);
    cube->SetWidth(1.5f);
    cube->SetHeight(1.0f);
    cube->SetDepth(1.0f);
    cube->SetHitTest(true);
    ASSERT_EQ(cube->MaterialSource(), nullptr);
    Frame();
    const TPoint3D inside[] = {position, position + TPoint3D(-0.6f, 0.35f, -0.5f),
                               position + TPoint3D(0.6f, -0.35f, -0.5f)};
    for (const TPoint3D& point : inside)
        EXPECT_TRUE(ColorAt(point, 0xFFFFFFFFu)) << Seen(point);
    const TPoint3D outside[] = {TPoint3D(0, 0, 0), position + TPoint3D(-1.2f, 0, -0.5f),
                                position + TPoint3D(0, 0.9f, -0.5f)};
    for (const TPoint3D& point : outside)
        EXPECT_TRUE(ColorAt(point, Background)) << Seen(point);

    const TPointF at = Project(position + TPoint3D(0, 0, -0.5f));
    EXPECT_EQ(FViewport->ObjectAtPoint(at), static_cast<fmx::IControl*>(cube));
    EXPECT_NE(FViewport->ObjectAtPoint(Project(TPoint3D(0, 0, 0))), static_cast<fmx::IControl*>(cube));
}

// Design-time marks and the controller's cubes, by state: while designing a mesh's bounds
// (yellow with the focus), the camera's symbol and the controller's cubes; at run time only the
// cubes of a controller that shows itself, and nothing of the rest.
TEST_F(MarkersGLTest, DesignMarksAndControllerCubesByState)
{
    struct TCase {
        const char* Name;
        bool Designing;
        bool Focused;
        bool ShowController;
        bool Controller;
    };
    const TCase cases[] = {
        {"designing", true, false, false, true},
        {"designing, the mesh focused", true, true, false, true},
        {"run time", false, false, false, false},
        {"run time, the controller shown", false, false, true, true},
    };
    // A sphere in a box it touches only in the middles of the box's faces.
    const TPoint3D spherePosition(-2.4f, -1.4f, 0);
    auto* sphere = Add<TZorvaneSphere>(spherePosition);
    sphere->SetWidth(2);
    sphere->SetHeight(2);
    sphere->SetDepth(2);
    sphere->SetMaterialSource(FSurface);
    sphere->SetCanFocus(true);
    // A camera turned to look along +X: its box and line stand out to the right of its cube;
    // another one aimed at a target.
    auto* symbol = Add<TZorvaneCamera>(TPoint3D(-2.6f, 2.0f, 0));
    symbol->RotationAngle()->SetPoint(TPoint3D(0, 90, 0));
    auto* aimed = Add<TZorvaneCamera>(TPoint3D(-0.2f, -2.2f, 0));
    auto* target = Add<fmx::TDummy>(TPoint3D(3.8f, -1.2f, 0));
    aimed->SetTarget(target);
    auto* controller = Add<TZorvaneSmoothCameraController>(TPoint3D(2.4f, 1.0f, 0));
    controller->SetWidth(4);
    controller->SetHeight(4);
    controller->SetDepth(4);
    controller->SetEnabled(false);

    const TPoint3D symbolAt = symbol->AbsolutePosition();
    const TPoint3D symbolAxis = symbol->LocalToAbsolute3D(TPoint3D(0, 0, 1)) - symbolAt;
    ASSERT_GT(symbolAxis.X, 0.99f) << "the symbol's own axis";
    const TPoint3D aimedAt = aimed->AbsolutePosition();
    const TPoint3D toTarget = (target->AbsolutePosition() - aimedAt).Normalize();
    const TPoint3D center = controller->AbsolutePosition();
    // Each mark: a point on it and its colour.
    struct TSpot {
        const char* Name;
        TPoint3D Point;
        std::uint32_t Color;
    };
    const TSpot symbolSpots[] = {
        {"the symbol's cube", symbolAt, CameraSymbolCubeColor},
        {"the symbol's box", symbolAt + symbolAxis * 0.9f, CameraSymbolBoxColor},
        {"the symbol's line", symbolAt + symbolAxis * 2.5f, CameraSymbolBoxColor},
        {"the aimed symbol's cube", aimedAt, CameraSymbolCubeColor},
        {"the line to the target", aimedAt + toTarget * 2.5f, CameraSymbolBoxColor},
    };
    const TSpot controllerSpots[] = {
        {"the outer cube", center + TPoint3D(0, -0.5f, -0.5f), ControllerOuterColor},
        {"the inner cube", center + TPoint3D(0.25f, 0, -0.25f), ControllerInnerColor},
    };
    const TPoint3D boundsSpots[] = {TPoint3D(0, -1, -1), TPoint3D(0, 1, -1), TPoint3D(-1, 0, -1)};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Designing)
            EnableDesigning(FScene.get());
        else
            DisableDesigning(FScene.get());
        // The form's focus (a click on the sphere would give it the same).
        if (c.Focused)
            sphere->SetFocus();
        else
            FScene->SetFocused(nullptr);
        ASSERT_EQ(sphere->IsFocused(), c.Focused);
        controller->SetShowController(c.ShowController);
        Frame();

        for (const TPoint3D& edge : boundsSpots) {
            const TPoint3D point = spherePosition + edge;
            EXPECT_EQ(ColorAt(point, DesignBoundsColor), c.Designing && !c.Focused) << "bounds " << Seen(point);
            EXPECT_EQ(ColorAt(point, DesignFocusedBoundsColor), c.Designing && c.Focused) << "bounds " << Seen(point);
        }
        for (const TSpot& spot : symbolSpots)
            EXPECT_EQ(ColorAt(spot.Point, spot.Color), c.Designing) << spot.Name << " " << Seen(spot.Point);
        for (const TSpot& spot : controllerSpots)
            EXPECT_EQ(ColorAt(spot.Point, spot.Color), c.Controller) << spot.Name << " " << Seen(spot.Point);
    }
    DisableDesigning(FScene.get());
    FScene->SetFocused(nullptr);
}

} // namespace
