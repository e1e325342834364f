// The refraction pass: its settings and stream-only properties; then on the headless context
// the clip plane each surface gives while the scene is drawn (and after), what lies beyond
// the surface kept and what lies before it cut, set-up failures told once in the log, and
// the depth texture of each kind of renderer.

#include <gtest/gtest.h>

#include "DepthTestSupport.h"
#include "Fmx.Streaming.h"
#include "LogCapture.h"
#include "Zorvane.Controller.Passes.Refraction.h"
#include "Fmx.Rtti.h"

#include <epoxy/gl.h>

#include <optional>
#include <string>

namespace {

using fmx::TMatrix3D;
using fmx::TPoint3D;
using namespace zorvane;
using namespace zvtest;

// ---- without GL ----------------------------------------------------------------------------

TEST(RefractionPassTest, SettingsAndStreaming)
{
    fmx::TObjectPtr<fmx::TComponent> owner(fmx::MakeObject<fmx::TComponent>(nullptr));
    auto* pass = fmx::Create<TZorvaneRenderPassRefraction>(owner.get(), std::string("water"));
    EXPECT_TRUE(pass->ClippingEnabled());
    EXPECT_EQ(pass->SurfaceNormal()->Point(), TPoint3D(0, 1, 0));
    EXPECT_EQ(pass->OutputDepthTexture(), nullptr) << "no renderer";
    pass->SetSurfaceNormal({3, 0, 0});
    EXPECT_EQ(pass->SurfaceNormal()->Point(), TPoint3D(1, 0, 0));
    const TMatrix3D bias = pass->GetTextureMatrix(nullptr, false);
    EXPECT_EQ(bias, pass->GetTextureMatrix(nullptr, true));
    EXPECT_EQ(bias.m11, 0.5f);
    EXPECT_EQ(bias.m41, 0.5f);

    fmx::RegisterClasses({TZorvaneRenderPassRefraction::StaticClass()});
    const char* form = "object Water: TZorvaneRenderPassRefraction\n"
                       "  SurfaceCutOff = 0.5\n"
                       "  ClippingEnabled = False\n"
                       "  SurfacePositionPoint = '(0,2,0)'\n"
                       "  SurfaceNormalVector = '(0,-4,0)'\n"
                       "end\n";
    fmx::TObjectPtr<fmx::TComponent> streamed(fmx::ReadComponentFromText(form));
    auto* read = dynamic_cast<TZorvaneRenderPassRefraction*>(streamed.get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->SurfaceCutOff(), 0.5f);
    EXPECT_FALSE(read->ClippingEnabled());
    EXPECT_EQ(read->SurfacePosition()->Point(), TPoint3D(0, 2, 0));
    EXPECT_EQ(read->SurfaceNormal()->Point(), TPoint3D(0, -1, 0));
    const std::string written = fmx::WriteComponentToText(read);
    EXPECT_EQ(written.find("SurfacePositionPoint"), std::string::npos) << written;
    EXPECT_EQ(written.find("SurfaceNormalVector"), std::string::npos) << written;
}

// ---- on the headless context ---------------------------------------------------------------

// A pass whose set-up fails (the framework's exception) in some frames.
class TFailingRefraction : public TZorvaneRenderPassRefraction {
public:
    using TZorvaneRenderPassRefraction::TZorvaneRenderPassRefraction;
    std::string Failure;
    void SetupMatrices() override
    {
        if (!Failure.empty())
            throw fmx::Exception(Failure);
        TZorvaneRenderPassRefraction::SetupMatrices();
    }
};

class RefractionPassGLTest : public DepthSceneGLTest {
protected:
    // A quad that notes clip plane 0 of the context it is drawn on.
    TTestQuad* NewWitness(TZorvaneViewport* AViewport)
    {
        auto* quad = fmx::Create<TTestQuad>(FScene.get());
        quad->SetParent(AViewport);
        quad->OnDraw = [this](TZorvaneContext& AContext) {
            if (Pass && &AContext == Pass->Renderer()->EngineContext())
                Seen = *AContext.GetClippingPlane(0);
        };
        return quad;
    }

    TZorvaneRenderPassRefraction* Pass = nullptr;
    std::optional<TClipPlaneF> Seen;
};

// Clip plane 0 while the scene draws: (n, -p.n + cut-off) with n at length 1, switched off
// after the iteration; without clipping switched off before the scene and left as the scene
// left it.
TEST_F(RefractionPassGLTest, ClipPlaneOfTheSurface)
{
    struct TCase {
        const char* Name;
        TPoint3D Position, Normal;
        float CutOff;
        bool Clipping;
        TPlaneF Expected;
    };
    const TCase cases[] = {
        {"water at y = 2, cut-off 0.5", {0, 2, 0}, {0, 1, 0}, 0.5f, true, {0, 1, 0, -1.5f}},
        {"a wall at x = 2, normal at length 3", {2, 5, 5}, {3, 0, 0}, 0, true, {1, 0, 0, -2}},
        {"no clipping", {0, 2, 0}, {0, 1, 0}, 0.5f, false, {}},
    };
    TZorvaneViewport* viewport = NewLookingViewport(16, TPoint3D(0, 0, -10));
    NewWitness(viewport);
    Pass = fmx::Create<TZorvaneRenderPassRefraction>(FScene.get(), std::string("water"));
    Pass->SetViewport(viewport);
    TZorvaneContext* context = Pass->Renderer()->EngineContext();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Pass->SetSurfacePosition(c.Position);
        Pass->SetSurfaceNormal(c.Normal);
        Pass->SetSurfaceCutOff(c.CutOff);
        Pass->SetClippingEnabled(c.Clipping);
        // A plane left on from before: the pass switches it off when it does not clip.
        context->ActivateClipPlane(0, TPlaneF{9, 9, 9, 9});
        Seen.reset();
        Tick(*viewport);
        ASSERT_TRUE(Seen.has_value());
        EXPECT_EQ(Seen->Enabled, c.Clipping);
        EXPECT_EQ(Seen->Plane, c.Expected);
        EXPECT_FALSE(context->IsClippingPlaneActive(0));
    }
    // Without clipping, a plane the scene turns on stays on after the iteration.
    TTestQuad* late = NewWitness(viewport);
    late->OnDraw = [&](TZorvaneContext& AContext) {
        if (&AContext == context)
            AContext.ActivateClipPlane(0, TPlaneF{0, 0, 1, 0});
    };
    Tick(*viewport);
    EXPECT_TRUE(context->IsClippingPlaneActive(0));
}

// The surface at the origin facing down (+Y) seen from (0, -10, -10): a red cube beyond it
// (below) shows where the pass's view projects it; a green cube before the surface, on the
// same line of sight, is cut away.
TEST_F(RefractionPassGLTest, KeepsWhatLiesBeyondTheSurface)
{
    const TPoint3D origin(0, 0, 0);
    TZorvaneViewport* viewport = NewLookingViewport(64, TPoint3D(0, -10, -10), &origin);
    NewGlowingCube(viewport, TPoint3D(0, 3, 3), 0xFFFF0000u);
    NewGlowingCube(viewport, TPoint3D(0, -5, -5), 0xFF00FF00u);
    Pass = fmx::Create<TZorvaneRenderPassRefraction>(FScene.get(), std::string("water"));
    Pass->SetViewport(viewport);
    Tick(*viewport);

    const TMatrix3D texture = Pass->ViewMatrix() * Pass->ProjMatrix() * Pass->GetTextureMatrix(nullptr, true);
    const std::vector<float> image = TextureFloats(GLuint(Pass->GetOutputTexture()->Handle()), 64, 64);
    const TTexel red = TexelOf(texture, TPoint3D(0, 3, 3), 64, 64);
    ASSERT_TRUE(red.Inside(64, 64));
    EXPECT_GT(Channel(image, 64, red, 0), 0.9f);
    EXPECT_LT(Channel(image, 64, red, 1), 0.1f);
    int green = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            green += Channel(image, 64, {x, y}, 1) > 0.5f ? 1 : 0;
    EXPECT_EQ(green, 0) << "the cube before the surface is cut away";
    // The main pass cuts nothing: its frame shows the green cube in front.
    EXPECT_TRUE(Near(PixelOf(*viewport->FrameBitmap(), 32, 32) & 0xFF00FF00u, 0xFF00FF00u, 40))
        << std::hex << PixelOf(*viewport->FrameBitmap(), 32, 32);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A failing set-up is told once, whatever the number of frames, and the frames go on; a
// different failure is told again, and so is the first one after a set-up that succeeded.
TEST_F(RefractionPassGLTest, SetupFailuresAreLoggedOnce)
{
    TZorvaneViewport* viewport = NewLookingViewport(16, TPoint3D(0, 0, -10));
    TTestQuad* quad = NewWitness(viewport);
    auto* pass = fmx::Create<TFailingRefraction>(FScene.get(), std::string("water"));
    pass->SetViewport(viewport);
    TLogCapture log;
    const auto failures = [&] {
        std::vector<std::string> lines;
        for (const std::string& line : log.Lines())
            if (line.starts_with(SRefractionSetupFailed))
                lines.push_back(line);
        return lines;
    };
    pass->Failure = "no surface";
    for (int i = 0; i < 3; ++i)
        Tick(*viewport);
    EXPECT_EQ(failures(), std::vector<std::string>{"TZorvaneRenderPassRefraction.DoOnRenderPass: no surface"});
    EXPECT_EQ(quad->Draws, 6) << "the pass and the main pass drew every frame";
    pass->Failure = "other";
    Tick(*viewport);
    pass->Failure.clear();
    Tick(*viewport);
    pass->Failure = "other";
    Tick(*viewport);
    EXPECT_EQ(failures().size(), 3u);
}

// The position texture of a composite renderer is the refraction depth; a legacy renderer has
// none.
TEST_F(RefractionPassGLTest, DepthTextureOfEachRenderer)
{
    TZorvaneViewport* viewport = NewLookingViewport(16, TPoint3D(0, 0, -10));
    auto* pass = fmx::Create<TZorvaneRenderPassRefraction>(FScene.get(), std::string("water"));
    pass->SetViewport(viewport);
    auto* composite = dynamic_cast<TCompositeRenderer*>(pass->Renderer());
    ASSERT_NE(composite, nullptr);
    EXPECT_EQ(pass->OutputDepthTexture(), composite->PositionTexture());
    pass->SetRendererType(TRendererType::LegacyRenderer);
    ASSERT_NE(pass->Renderer(), nullptr);
    EXPECT_EQ(pass->OutputDepthTexture(), nullptr);
    Tick(*viewport);
}

} // namespace
