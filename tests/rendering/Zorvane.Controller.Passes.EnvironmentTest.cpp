// The environment pass in a viewport frame: its sizes, each cube-map face showing what lies
// along its axis the way a cube-map lookup in that direction expects (so swapped, mirrored or
// rotated faces show), the target left out, the mip chain following the scene, the embedded
// light, a non-dynamic pass rendering once; and the sky box seen through a viewport.

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CubeMapTexels.h"
#include "RenderingTestSupport.h"
#include "TestPasses.h"
#include "Zorvane.Controller.Passes.Environment.h"
#include "Zorvane.Controller.Passes.FXAA.h"
#include "Zorvane.Renderer.h"
#include "Zorvane.Light.h"
#include "Zorvane.SkyBox.h"

namespace {

using fmx::TPoint3D;
using namespace zorvane;
using namespace zvtest;

class EnvironmentPassGLTest : public ViewportGLTest {
protected:
    // A viewport with a pass of the map size, made by code (dynamic, with its light).
    TZorvaneRenderPassEnvironment* NewPass(TZorvaneViewport* AViewport, std::int32_t AMapSize)
    {
        auto* pass = fmx::Create<TZorvaneRenderPassEnvironment>(FScene.get(), std::string("Environment"));
        pass->SetViewport(AViewport);
        pass->SetMapSize(AMapSize);
        return pass;
    }

    // A vertex-coloured cube (edge 2 times the scale) at a place.
    TVertexColorCube* NewCube(TZorvaneViewport* AViewport, const TPoint3D& APosition, float AScale = 1)
    {
        auto* cube = fmx::Create<TVertexColorCube>(FScene.get());
        cube->Position()->SetPoint(APosition);
        cube->Scale()->SetPoint(TPoint3D(AScale, AScale, AScale));
        cube->SetParent(AViewport);
        return cube;
    }
};

// One level of the pass's cube map (CubeMapTexels.h).
std::vector<std::uint8_t> CubeLevel(TZorvaneRenderPassEnvironment& APass, int ALevel)
{
    return CubeMapLevel(static_cast<GLuint>(APass.GetOutputTexture()->Handle()), APass.MapSize(), ALevel);
}

// What a cube of TVertexColorCube shows the centre when it lies on an axis: the face turned
// towards the centre.
struct TAxis {
    const char* Name;
    TPoint3D Direction;
    std::uint32_t Color; // 0xRRGGBB
};
const TAxis Axes[6] = {{"+X", {1, 0, 0}, 0xFF0000},  {"-X", {-1, 0, 0}, 0x00FF00}, {"+Y", {0, 1, 0}, 0x0000FF},
                       {"-Y", {0, -1, 0}, 0xFFFF00}, {"+Z", {0, 0, 1}, 0x00FFFF},  {"-Z", {0, 0, -1}, 0xFF00FF}};

// Six cubes on the axes and a small marker off each axis: every face of the cube map shows
// its axis's cube in the middle and the marker where a lookup towards the marker reads, and
// not where a mirrored or turned face would put it. The target, a cube at the centre that
// would fill every face, is left out.
TEST_F(EnvironmentPassGLTest, EachFaceShowsItsAxisTheWayLookupsReadIt)
{
    TZorvaneViewport* viewport = NewViewport(64, 64);
    viewport->SetColor(0xFF000000u);
    TZorvaneRenderPassEnvironment* pass = NewPass(viewport, 64);
    NewCube(viewport, TPoint3D(0, 0, 0), 0.5f);
    pass->SetTarget(dynamic_cast<fmx::TControl3D*>(viewport->Children().back()));
    for (const TAxis& axis : Axes) {
        NewCube(viewport, axis.Direction * 5);
        // Off the axis by +2 along the two other axes.
        const TPoint3D other = TPoint3D(1, 1, 1) - TPoint3D(std::fabs(axis.Direction.X), std::fabs(axis.Direction.Y),
                                                            std::fabs(axis.Direction.Z));
        NewCube(viewport, axis.Direction * 5 + other * 2, 0.3f);
    }
    Tick(*viewport);
    ASSERT_NE(pass->GetOutputTexture(), nullptr);
    const std::vector<std::uint8_t> level = CubeLevel(*pass, 0);
    for (const TAxis& axis : Axes) {
        SCOPED_TRACE(axis.Name);
        EXPECT_EQ(CubeMapLookup(level, 64, axis.Direction), axis.Color);
        const TPoint3D other = TPoint3D(1, 1, 1) - TPoint3D(std::fabs(axis.Direction.X), std::fabs(axis.Direction.Y),
                                                            std::fabs(axis.Direction.Z));
        EXPECT_EQ(CubeMapLookup(level, 64, axis.Direction * 5 + other * 2), axis.Color) << "marker";
        // The marker's place mirrored or turned about the axis: background.
        for (const TPoint3D& flip : {TPoint3D(-1, 1, 1), TPoint3D(1, -1, 1), TPoint3D(1, 1, -1)}) {
            const TPoint3D o(other.X * flip.X, other.Y * flip.Y, other.Z * flip.Z);
            if (o == other)
                continue;
            EXPECT_EQ(CubeMapLookup(level, 64, axis.Direction * 5 + o * 2), 0x000000u)
                << o.X << " " << o.Y << " " << o.Z;
        }
    }
    // The camera ends the frame where it started.
    EXPECT_EQ(pass->Position(), TPoint3D(0, 0, 0));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(EnvironmentPassGLTest, SizesAreSquarePowersOfTwo)
{
    TZorvaneViewport* viewport = NewViewport(64, 64);
    TZorvaneRenderPassEnvironment* pass = NewPass(viewport, 500);
    EXPECT_EQ(pass->MapSize(), 512);
    pass->SetMapSize(512);
    EXPECT_EQ(pass->ViewportSize(), fmx::TPoint(512, 512));
    pass->SetViewportSize(fmx::TPoint(300, 100));
    EXPECT_EQ(pass->ViewportSize(), fmx::TPoint(512, 512));
    pass->SetViewportHeight(20);
    EXPECT_EQ(pass->MapSize(), 32);
    EXPECT_EQ(pass->CubeMap()->Width(), 32);
    EXPECT_EQ(pass->Iterations(), 6);
    EXPECT_TRUE(pass->IsDynamic() && pass->UseEmbeddedLight());

    auto* streamed = fmx::Create<TZorvaneRenderPassEnvironment>(FScene.get());
    EXPECT_FALSE(streamed->IsDynamic() || streamed->UseEmbeddedLight());
    EXPECT_EQ(streamed->Camera()->AngleOfView(), 90.0f);
    EXPECT_EQ(streamed->Renderer(), nullptr); // no viewport found: no renderer yet
}

// The mip chain is rebuilt after the sixth face: a coarse level follows the scene.
TEST_F(EnvironmentPassGLTest, MipLevelsFollowTheScene)
{
    TZorvaneViewport* viewport = NewViewport(32, 32);
    TZorvaneRenderPassEnvironment* pass = NewPass(viewport, 32);
    TVertexColorCube* cube = NewCube(viewport, TPoint3D(0, 0, 4));
    Tick(*viewport);
    const std::vector<std::uint8_t> before = CubeLevel(*pass, 3);
    EXPECT_NE(CubeMapLookup(before, 4, TPoint3D(0, 0, 1)), 0u);
    cube->Position()->SetPoint(TPoint3D(0, 0, -4));
    Tick(*viewport);
    const std::vector<std::uint8_t> after = CubeLevel(*pass, 3);
    EXPECT_EQ(CubeMapLookup(after, 4, TPoint3D(0, 0, 1)), 0u);
    EXPECT_NE(CubeMapLookup(after, 4, TPoint3D(0, 0, -1)), 0u);
}

// The embedded light joins the viewport's lights in the pass's context for the faces and
// leaves exactly its own entry when the frame ends, also when the viewport has no light.
TEST_F(EnvironmentPassGLTest, EmbeddedLightLightsTheFacesAndLeavesExactly)
{
    TZorvaneViewport* viewport = NewViewport(32, 32);
    TZorvaneRenderPassEnvironment* pass = NewPass(viewport, 16);
    pass->Camera()->Position()->SetPoint(TPoint3D(0, 0, 0));
    std::vector<std::size_t> counts;
    std::vector<std::int32_t> enabled;
    pass->SetOnBeginSetup([&](fmx::TObject*, fmx::TContext3D* AContext, std::int32_t, TRenderPass*) {
        const auto* lights = static_cast<TZorvaneContext*>(AContext)->ShaderLights();
        counts.push_back(lights->size());
        if (!lights->empty())
            enabled.push_back(lights->back().Enabled);
    });
    Tick(*viewport);
    EXPECT_EQ(counts, std::vector<std::size_t>(6, 1));
    EXPECT_EQ(enabled, std::vector<std::int32_t>(6, 1));
    TZorvaneContext* context = pass->Renderer()->EngineContext();
    EXPECT_TRUE(context->ShaderLights()->empty());
    EXPECT_EQ(pass->LightIndex(), -1);
    EXPECT_FALSE(pass->EmbeddedLight()->Enabled());

    auto* light = fmx::Create<TZorvaneLight>(FScene.get());
    light->SetParent(viewport);
    counts.clear();
    Tick(*viewport);
    EXPECT_EQ(counts, std::vector<std::size_t>(6, 2));
    ASSERT_EQ(context->ShaderLights()->size(), 1u);
    const TZorvaneShaderLight record = light->LightDescriptionEx();
    EXPECT_EQ(std::memcmp(&context->ShaderLights()->front(), &record, sizeof(record)), 0);
}

// The filter writes a texture of its own that stands in for a renderer's image; a cube map's
// faces never take it, so the pass's renderer does not run it, also when the filter found the
// viewport (a pass placed under it), and never makes its renderer and output texture. The
// viewport's own filter runs.
TEST_F(EnvironmentPassGLTest, FacesAreNotFiltered)
{
    TZorvaneViewport* viewport = NewViewport(32, 32);
    auto* pass = fmx::Create<TZorvaneRenderPassEnvironment>(FScene.get(), std::string("Environment"));
    pass->SetParent(viewport);
    pass->SetViewport(viewport);
    pass->SetMapSize(16);
    NewCube(viewport, TPoint3D(0, 0, 4));
    auto* renderer = dynamic_cast<TCompositeRenderer*>(pass->Renderer());
    auto* main = dynamic_cast<TCompositeRenderer*>(viewport->MainPassRenderer());
    ASSERT_TRUE(renderer && main && renderer->FXAACtrl() && main->FXAACtrl());
    int faceFilters = 0, frameFilters = 0;
    renderer->FXAACtrl()->SetOnBeginRender(
        [&](fmx::TObject*, fmx::TContext3D*, std::int32_t, TRenderPass*) { ++faceFilters; });
    main->FXAACtrl()->SetOnBeginRender(
        [&](fmx::TObject*, fmx::TContext3D*, std::int32_t, TRenderPass*) { ++frameFilters; });
    Tick(*viewport);
    EXPECT_EQ(faceFilters, 0);
    EXPECT_EQ(frameFilters, 1);
    EXPECT_EQ(renderer->FXAACtrl()->Renderer(), nullptr);
    EXPECT_NE(main->FXAACtrl()->Renderer(), nullptr);
    EXPECT_NE(CubeMapLookup(CubeLevel(*pass, 0), 16, TPoint3D(0, 0, 1)), 0u);
}

// A pass that is not dynamic renders one frame and disables itself; moving it renders once
// more. Changing the target gives the old one back to the faces.
TEST_F(EnvironmentPassGLTest, NonDynamicPassRendersOnceAndTargetsChange)
{
    TZorvaneViewport* viewport = NewViewport(32, 32);
    TZorvaneRenderPassEnvironment* pass = NewPass(viewport, 16);
    pass->SetIsDynamic(false);
    int faces = 0;
    pass->SetOnBeginRender([&](fmx::TObject*, fmx::TContext3D*, std::int32_t, TRenderPass*) { ++faces; });
    Tick(*viewport);
    Tick(*viewport);
    EXPECT_EQ(faces, 6);
    EXPECT_FALSE(pass->GetEnabled());
    pass->SetPosition(TPoint3D(0, 1, 0));
    EXPECT_TRUE(pass->GetEnabled());
    Tick(*viewport);
    EXPECT_EQ(faces, 12);

    TVertexColorCube* first = NewCube(viewport, TPoint3D(0, 0, 5));
    TVertexColorCube* second = NewCube(viewport, TPoint3D(0, 0, -5));
    pass->SetTarget(first);
    EXPECT_TRUE(pass->IsControlIgnored(first));
    pass->SetTarget(second);
    EXPECT_FALSE(pass->IsControlIgnored(first));
    EXPECT_TRUE(pass->IsControlIgnored(second));
    second->Free();
    EXPECT_EQ(pass->Target(), nullptr);
}

// A frame abandoned between the cube map's faces (the window it was for left its size) ends
// there, as a whole frame ends: no face after it rendered, the pass's camera back where it
// stood, nothing copied into the viewport's frame bitmap. A pass that is not dynamic still has
// its one rendering to do: the next frame renders all six faces and the picture.
TEST_F(EnvironmentPassGLTest, AFrameAbandonedBetweenFacesEndsThePassAsAWholeFrameDoes)
{
    constexpr std::uint32_t Red = 0xFFFF0000u;
    for (int facesDone : {1, 4}) {
        SCOPED_TRACE(facesDone);
        TZorvaneViewport* viewport = NewViewport(32, 32);
        viewport->SetColor(Red);
        TZorvaneRenderPassEnvironment* pass = NewPass(viewport, 16);
        pass->SetIsDynamic(false);
        // Each face's camera stands off the centre.
        pass->SetCenterOffsets(1.0f);
        const TPoint3D cameraAt = pass->Camera()->Position()->Point();
        int faces = 0;
        pass->SetOnBeginRender([&](fmx::TObject*, fmx::TContext3D*, std::int32_t, TRenderPass*) { ++faces; });
        FScene->OnSizeLeft = [&] { return faces >= facesDone; };
        Tick(*viewport);
        EXPECT_EQ(faces, facesDone);
        EXPECT_EQ(pass->Camera()->Position()->Point(), cameraAt);
        EXPECT_TRUE(pass->GetEnabled());
        EXPECT_FALSE(Near(PixelOf(*viewport->FrameBitmap(), 16, 16), Red)) << "the abandoned frame was copied";

        FScene->OnSizeLeft = nullptr;
        Tick(*viewport);
        EXPECT_EQ(faces, facesDone + 6);
        EXPECT_FALSE(pass->GetEnabled());
        EXPECT_TRUE(Near(PixelOf(*viewport->FrameBitmap(), 16, 16), Red));
    }
}

// The map keeps its size whatever the viewport's: a resize of the viewport keeps the pass's
// renderer and the cube map with what it holds, and a pass that is not dynamic renders once
// more. A new scene scale (the map's pixels with it) makes them anew.
TEST_F(EnvironmentPassGLTest, AViewportResizeKeepsTheRendererOfTheMapsSize)
{
    TZorvaneViewport* viewport = NewViewport(32, 32);
    viewport->SetHighRes(true);
    viewport->SetColor(0xFFFF0000u);
    TZorvaneRenderPassEnvironment* pass = NewPass(viewport, 16);
    pass->SetIsDynamic(false);
    int faces = 0;
    pass->SetOnBeginRender([&](fmx::TObject*, fmx::TContext3D*, std::int32_t, TRenderPass*) { ++faces; });
    Tick(*viewport);
    ASSERT_EQ(faces, 6);
    const std::vector<std::uint8_t> rendered = CubeLevel(*pass, 0);
    ASSERT_NE(std::count(rendered.begin(), rendered.end(), 0), std::ptrdiff_t(rendered.size()));
    const TRenderer* renderer = pass->Renderer();
    viewport->SetSize(48, 40);
    EXPECT_EQ(pass->Renderer(), renderer);
    EXPECT_EQ(CubeLevel(*pass, 0), rendered) << "the cube map was made anew";
    EXPECT_EQ(pass->ViewportSize(), fmx::TPoint(16, 16));
    EXPECT_TRUE(pass->GetEnabled());
    Tick(*viewport);
    EXPECT_EQ(faces, 12);

    FScene->SceneScale = 2.0f;
    viewport->ForceUpdateEffects();
    EXPECT_NE(pass->Renderer(), renderer);
    ASSERT_NE(pass->Renderer(), nullptr);
    EXPECT_EQ(pass->Renderer()->Scale(), 2.0f);
    EXPECT_EQ(pass->Renderer()->Size(), fmx::TPoint(16, 16));
    Tick(*viewport);
    EXPECT_EQ(faces, 18);
}

// A control that, drawn, takes the targets its context is lent (as a draw of the whole sky
// does), notes their GL names and the viewport's width, and gives them back.
class TLentTargetsProbe : public TVertexColorCube {
public:
    using TVertexColorCube::TVertexColorCube;
    struct TDraw {
        GLint Width = 0;
        std::array<GLint, 4> Lent{};
    };
    std::vector<TDraw> Draws;

protected:
    void Render() override
    {
        TDraw draw;
        GLint box[4] = {};
        glGetIntegerv(GL_VIEWPORT, box);
        draw.Width = box[2];
        auto* context = dynamic_cast<TZorvaneContext*>(Context());
        if (context) {
            const TZorvaneContext::TLentTargetsAttachment lent(*context);
            for (int i = 0; lent.Attached() && i < 4; ++i)
                glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1 + i,
                                                      GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &draw.Lent[i]);
        }
        Draws.push_back(draw);
        TVertexColorCube::Render();
    }
};

// A pass resized after it was made holds the albedo only: its opaque list is lent the view's
// other G-buffer targets (a draw that wants the view's set of targets takes them), the view's
// own list is lent nothing, and they go back at the list's end. A pass larger than the view's
// targets is lent nothing. The sky works itself out into the lent targets in the faces' first
// two frames and reads its tables into the picture alone from the third: the faces are the same
// in all three.
TEST_F(EnvironmentPassGLTest, ResizedPassIsLentTheViewsOtherTargetsForItsList)
{
    struct TCase {
        std::int32_t MapSize;
        bool Lent;
    };
    for (const TCase& c : {TCase{32, true}, TCase{128, false}}) {
        SCOPED_TRACE(c.MapSize);
        TZorvaneViewport* viewport = NewViewport(64, 64);
        viewport->SetColor(0xFF000000u);
        TZorvaneRenderPassEnvironment* pass = NewPass(viewport, 16);
        pass->SetMapSize(c.MapSize);
        auto* sky = fmx::Create<TZorvaneSkyBox>(FScene.get());
        sky->SetParent(viewport);
        sky->SetStarsEnabled(false);
        auto* probe = fmx::Create<TLentTargetsProbe>(FScene.get());
        probe->Position()->SetPoint(TPoint3D(0, 0, 4));
        probe->SetParent(viewport);
        std::vector<std::vector<std::uint8_t>> faces;
        for (int frame = 0; frame < 3; ++frame) {
            Tick(*viewport);
            faces.push_back(CubeLevel(*pass, 0));
        }
        auto* main = dynamic_cast<TCompositeRenderer*>(viewport->MainPassRenderer());
        ASSERT_NE(main, nullptr);
        const std::array<GLint, 4> viewTargets = {static_cast<GLint>(main->AlphaTexture()->Handle()),
                                                  static_cast<GLint>(main->PositionTexture()->Handle()),
                                                  static_cast<GLint>(main->NormalsTexture()->Handle()),
                                                  static_cast<GLint>(main->EmissiveTexture()->Handle())};
        int inPass = 0;
        for (const TLentTargetsProbe::TDraw& draw : probe->Draws) {
            const bool passDraw = draw.Width == c.MapSize;
            inPass += passDraw ? 1 : 0;
            const std::array<GLint, 4> expected = passDraw && c.Lent ? viewTargets : std::array<GLint, 4>{};
            EXPECT_EQ(draw.Lent, expected);
        }
        EXPECT_GE(inPass, 3); // seen from the face looking along +Z
        auto* renderer = dynamic_cast<TCompositeRenderer*>(pass->Renderer());
        ASSERT_NE(renderer, nullptr);
        EXPECT_EQ(renderer->DefaultFrameBuf()->Textures()->Count(), 1) << "lent targets go back";
        EXPECT_FALSE(TZorvaneContext::TLentTargetsAttachment(*renderer->EngineContext()).Attached())
            << "nothing lent outside the list";
        for (int frame = 1; frame < 3; ++frame) {
            ASSERT_EQ(faces[frame].size(), faces[0].size());
            int worst = 0;
            for (std::size_t i = 0; i < faces[0].size(); ++i)
                worst = std::max(worst, std::abs(int(faces[frame][i]) - int(faces[0][i])));
            EXPECT_LE(worst, 2) << "frame " << frame;
        }
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

// The sky box seen through a viewport: its pixels follow the sun and are the clear colour
// once it is hidden.
TEST_F(EnvironmentPassGLTest, SkyBoxPixelsFollowTheSunAndGoWithTheSkyBox)
{
    TZorvaneViewport* viewport = NewViewport(32, 32);
    viewport->SetColor(0xFF000000u);
    // A camera at the centre looking along +Z, level with the horizon.
    auto* camera = fmx::Create<fmx::TCamera>(FScene.get());
    camera->SetParent(viewport);
    viewport->SetCamera(camera);
    viewport->SetUsingDesignCamera(false);
    auto* sky = fmx::Create<TZorvaneSkyBox>(FScene.get());
    sky->SetParent(viewport);
    sky->SetStarsEnabled(false);
    sky->SetCloudsEnabled(false);
    const auto frame = [&] {
        Tick(*viewport);
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < 32; y += 4)
            for (int x = 0; x < 32; x += 4)
                pixels.push_back(PixelOf(*viewport->FrameBitmap(), x, y));
        return pixels;
    };
    const std::vector<std::uint32_t> morning = frame();
    int lit = 0;
    for (std::uint32_t pixel : morning)
        lit += (pixel & 0xFFFFFFu) != 0 ? 1 : 0;
    EXPECT_EQ(lit, static_cast<int>(morning.size()));
    sky->SetAzimuth(0.7f);
    sky->SetInclination(-0.2f);
    EXPECT_NE(frame(), morning);
    sky->SetVisible(false);
    for (std::uint32_t pixel : frame())
        EXPECT_EQ(pixel, 0xFF000000u);
}

} // namespace
