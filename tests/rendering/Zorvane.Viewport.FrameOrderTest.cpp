// The viewport's frame on the recording backend, in the order Zorvane.Viewport.h states it:
// Pre passes, the main renderer's opaque and translucent lists, its composite step (deferred
// composite, FXAA), Post passes, the read-back; each step with the targets it draws into.
// A table beside it holds the cases that change the sequence.

#include "LogCapture.h"
#include "RecordingBackend.h"
#include "RenderingTestSupport.h"
#include "TestPasses.h"

#include "Zorvane.Controller.Passes.Deferred.Composite.h"
#include "Zorvane.Controller.Passes.FXAA.h"
#include "Zorvane.Renderer.h"
#include "Zorvane.Startup.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

using namespace zorvane;
using namespace zvtest;

namespace {

// A 3D control whose draws the test follows.
class TFrameNode : public fmx::TControl3D {
public:
    explicit TFrameNode(fmx::TComponent* AOwner) : fmx::TControl3D(AOwner) {}
    std::function<void(TFrameNode&)> OnRender;

protected:
    void Render() override
    {
        if (OnRender)
            OnRender(*this);
    }
};

// A Pre pass drawing the scene into a legacy renderer of its own.
class TScenePass : public TZorvaneRenderPassController {
public:
    using TZorvaneRenderPassController::TZorvaneRenderPassController;

protected:
    void InitDefaults() override
    {
        TZorvaneRenderPassController::InitDefaults();
        FRendererType = TRendererType::LegacyRenderer;
    }
};

// A scene of one opaque and one translucent node, a Pre pass drawing it and a Post pass
// copying the frame, on a viewport whose contexts, targets and programs are the recording
// backend's. Frame() notes, in order: each node's draw and each screen quad with the targets
// it goes to ("<who> -> <renderer>: <targets>"), and the read-back ("read back <renderer>").
class ViewportFrameOrder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Scene nodes and passes find their viewport by its registered class.
        InitializeZorvane3D();
        fmx::TPlatformServices::SetTimerService(FClock);
        FScene.reset(fmx::Create<TTestScene>(nullptr, 32.0f, 16.0f));
        // The viewport's constructor registers the GL context class: the backend's replaces it.
        Viewport = fmx::Create<TZorvaneViewport>(FScene.get());
        FBackend = std::make_unique<TRecordingBackend>();
        FBackend->ContextFrameBuffers = true;
        Viewport->SetUseFixedFrameRate(false);
        Viewport->ForceUpdateEffects();
        Opaque = NewNode("Opaque", true);
        Glass = NewNode("Glass", false);
        Pre = fmx::Create<TScenePass>(FScene.get(), "Pre");
        Pre->SetViewport(Viewport);
        Post = fmx::Create<TCopyPass>(FScene.get(), "Post");
        Post->SetViewport(Viewport);
        FBackend->OnContextWork = [this](const std::string& ACall, TRecordingContext& AContext) {
            if (ACall == "Batch")
                FFrame.push_back(PassName(AContext) + " quad -> " + Where(AContext));
            else
                FFrame.push_back("read back " + RendererName(&AContext));
        };
    }

    void TearDown() override
    {
        FScene.reset();
        FBackend.reset();
        fmx::TPlatformServices::SetTimerService(nullptr);
    }

    TFrameNode* NewNode(const std::string& ALabel, bool AOpaque)
    {
        auto* node = fmx::Create<TFrameNode>(FScene.get());
        node->SetOpaque(AOpaque);
        node->OnRender = [this, ALabel](TFrameNode& ANode) {
            FFrame.push_back(ALabel + " -> " + Where(*static_cast<TZorvaneContext*>(ANode.Context())));
        };
        node->SetParent(Viewport);
        return node;
    }

    TCompositeRenderer& Main() const { return static_cast<TCompositeRenderer&>(*Viewport->MainPassRenderer()); }
    TZorvaneContext& MainContext() const { return *Main().EngineContext(); }

    // One frame as the frame timer runs it; what it drew.
    std::vector<std::string> Frame()
    {
        FFrame.clear();
        Viewport->DoOnFixedInterval(nullptr);
        return FFrame;
    }

    TZorvaneViewport* Viewport = nullptr;
    TFrameNode* Opaque = nullptr;
    TFrameNode* Glass = nullptr;
    TScenePass* Pre = nullptr;
    TCopyPass* Post = nullptr;

private:
    struct TNamed {
        const TRenderer* Renderer;
        std::string Name;
    };
    std::vector<TNamed> Renderers() const
    {
        std::vector<TNamed> named = {{&Main(), "main"}, {Pre->Renderer(), "pre"}, {Post->Renderer(), "post"}};
        if (Main().FXAACtrl())
            named.push_back({Main().FXAACtrl()->Renderer(), "fxaa"});
        return named;
    }
    std::string RendererName(const fmx::TContext3D* AContext) const
    {
        for (const TNamed& entry : Renderers())
            if (entry.Renderer && entry.Renderer->SharedContext() == AContext)
                return entry.Name;
        return "?";
    }
    std::string TextureName(const fmx::TTexture* ATexture) const
    {
        for (const TNamed& entry : Renderers()) {
            if (!entry.Renderer)
                continue;
            if (entry.Renderer->CompositeTexture() && entry.Renderer->CompositeTexture()->ZorvaneTexture() == ATexture)
                return entry.Name + ".image";
            if (const auto* composite = dynamic_cast<const TCompositeRenderer*>(entry.Renderer)) {
                const std::pair<const fmx::TTexture*, const char*> targets[] = {
                    {composite->AlbedoTexture(), ".albedo"},
                    {composite->CurrentTranslucentAlbedoTexture(), ".translucent"},
                    {composite->AlphaTexture(), ".alpha"},
                    {composite->PositionTexture(), ".position"},
                    {composite->NormalsTexture(), ".normals"},
                    {composite->EmissiveTexture(), ".emissive"}};
                for (const auto& [texture, suffix] : targets)
                    if (texture == ATexture)
                        return entry.Name + suffix;
            }
        }
        return "?";
    }
    // The renderer and the textures at the bound frame buffer's draw targets.
    std::string Where(TZorvaneContext& AContext) const
    {
        std::string text = RendererName(&AContext) + ":";
        auto* buffer = dynamic_cast<TRecordingFrameBuffer*>(AContext.GetCurrentlyBoundBuffer());
        if (!buffer)
            return text + " no frame buffer";
        for (int i = 0; i < RenderTargetCount; ++i) {
            const auto target = static_cast<TRenderTarget>(i);
            if (buffer->DrawTargets.Contains(target) && target != TRenderTarget::Depth &&
                target != TRenderTarget::Stencil)
                text += " " + TextureName(buffer->Textures()->GetTextureByTarget(target));
        }
        return text;
    }
    std::string PassName(TZorvaneContext& AContext) const
    {
        TRenderPass* pass = AContext.GetCurrentRenderPass();
        const IZorvaneRenderPassController* controller = pass ? pass->Controller() : nullptr;
        if (!controller)
            return "no pass";
        if (controller == Main().DeferredCompositeCtrl())
            return "Composite";
        if (controller == Main().FXAACtrl())
            return "FXAA";
        return controller->Id();
    }

    std::shared_ptr<TTestClock> FClock = std::make_shared<TTestClock>();
    std::unique_ptr<TRecordingBackend> FBackend;
    fmx::TObjectPtr<TTestScene> FScene;
    std::vector<std::string> FFrame;
};

TEST_F(ViewportFrameOrder, PrePassesMainListsCompositePostPassesThenReadBack)
{
    EXPECT_EQ(Frame(), (std::vector<std::string>{
                           "Opaque -> pre: pre.image",
                           "Glass -> pre: pre.image",
                           "Opaque -> main: main.albedo main.alpha main.position main.normals main.emissive",
                           "Glass -> main: main.translucent main.alpha main.position main.normals main.emissive",
                           "Composite quad -> main: main.image",
                           "FXAA quad -> fxaa: fxaa.image",
                           "Post quad -> post: post.image",
                           "read back post",
                       }));
}

// With nothing translucent in the rendering list the translucent list is skipped (its targets
// neither bound nor cleared) and the composite is told to read none of them; a translucent
// node brings both back.
TEST_F(ViewportFrameOrder, NothingTranslucentSkipsTheTranslucentList)
{
    Glass->SetOpaque(true);
    EXPECT_EQ(Frame(), (std::vector<std::string>{
                           "Opaque -> pre: pre.image",
                           "Glass -> pre: pre.image",
                           "Opaque -> main: main.albedo main.alpha main.position main.normals main.emissive",
                           "Glass -> main: main.albedo main.alpha main.position main.normals main.emissive",
                           "Composite quad -> main: main.image",
                           "FXAA quad -> fxaa: fxaa.image",
                           "Post quad -> post: post.image",
                           "read back post",
                       }));
    EXPECT_FALSE(Main().TranslucentDrawn());
    EXPECT_FALSE(Main().DeferredCompositeCtrl()->TranslucentInput());
    EXPECT_EQ(Main().CurrentTranslucentAlbedoTexture(), nullptr) << "made for a list that never drew";
    Glass->SetOpaque(false);
    EXPECT_EQ(Frame().at(3), "Glass -> main: main.translucent main.alpha main.position main.normals main.emissive");
    EXPECT_TRUE(Main().TranslucentDrawn());
    EXPECT_TRUE(Main().DeferredCompositeCtrl()->TranslucentInput());
}

// A frame that keeps failing is logged when it starts failing and when its error changes,
// not on every tick; the viewport keeps the count and the error until a frame renders.
TEST_F(ViewportFrameOrder, AFrameThatKeepsFailingIsLoggedOnceAndStaysQueryable)
{
    std::string error;
    Pre->SetOnBeginRender([&](fmx::TObject*, fmx::TContext3D*, std::int32_t, TRenderPass*) {
        if (!error.empty())
            throw fmx::Exception(error);
    });
    TLogCapture log;
    const auto ticks = [&](const char* AError, int ACount) {
        error = AError;
        for (int i = 0; i < ACount; ++i)
            Frame();
    };
    const std::string failed = "<ERROR> TZorvaneViewport: frame failed - ";
    ticks("pass failed", 3);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{failed + "pass failed"});
    EXPECT_EQ(Viewport->FailedFrames(), 3);
    EXPECT_EQ(Viewport->LastFrameError(), "pass failed");
    ticks("pass failed differently", 2);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{failed + "pass failed", failed + "pass failed differently"}));
    EXPECT_EQ(Viewport->FailedFrames(), 5);
    ticks("", 1);
    EXPECT_EQ(Viewport->FailedFrames(), 0);
    EXPECT_EQ(Viewport->LastFrameError(), "");
    ticks("pass failed", 2);
    EXPECT_EQ(log.Lines().size(), 3u);
    EXPECT_EQ(log.Lines().back(), failed + "pass failed");
    EXPECT_EQ(Viewport->FailedFrames(), 2);
}

// ---- what changes the sequence ------------------------------------------------------------

const std::string PreOpaque = "Opaque -> pre: pre.image";
const std::string PreGlass = "Glass -> pre: pre.image";
const std::string MainOpaque = "Opaque -> main: main.albedo main.alpha main.position main.normals main.emissive";
const std::string MainGlass = "Glass -> main: main.translucent main.alpha main.position main.normals main.emissive";
const std::string CompositeQuad = "Composite quad -> main: main.image";
const std::string FXAAQuad = "FXAA quad -> fxaa: fxaa.image";
const std::string PostQuad = "Post quad -> post: post.image";

struct TFrameScene {
    TZorvaneViewport& Viewport;
    TScenePass& Pre;
    TCopyPass& Post;
};

struct TFrameCase {
    const char* Name;
    std::function<void(TFrameScene&)> Setup;
    std::vector<std::string> Frame;
    // A line the failed frame logs.
    const char* Logged = "";
};

const TFrameCase FrameCases[] = {
    {"DisabledPrePassDrawsNothing",
     [](TFrameScene& AScene) { AScene.Pre.SetEnabled(false); },
     {MainOpaque, MainGlass, CompositeQuad, FXAAQuad, PostQuad, "read back post"}},
    {"DisabledPostPassDrawsNothingAndTheFilteredImageIsReadBack",
     [](TFrameScene& AScene) { AScene.Post.SetEnabled(false); },
     {PreOpaque, PreGlass, MainOpaque, MainGlass, CompositeQuad, FXAAQuad, "read back fxaa"}},
    // A pass's Iterations 0 counts as one.
    {"PassIterationsZeroDrawsOnce",
     [](TFrameScene& AScene) { AScene.Pre.SetIterations(0); },
     {PreOpaque, PreGlass, MainOpaque, MainGlass, CompositeQuad, FXAAQuad, PostQuad, "read back post"}},
    {"PassIterationsTwoDrawTwice",
     [](TFrameScene& AScene) { AScene.Pre.SetIterations(2); },
     {PreOpaque, PreGlass, PreOpaque, PreGlass, MainOpaque, MainGlass, CompositeQuad, FXAAQuad, PostQuad,
      "read back post"}},
    // The composite step's FXAA count is its filter's iterations: 0 filters nothing.
    {"FXAAZeroDrawsNoFilter",
     [](TFrameScene& AScene) {
         AScene.Viewport.SetFXAA(0);
         AScene.Post.SetEnabled(false);
     },
     {PreOpaque, PreGlass, MainOpaque, MainGlass, CompositeQuad, "read back main"}},
    {"PassThatRaisesEndsTheFrame",
     [](TFrameScene& AScene) {
         AScene.Pre.SetOnBeginRender([](fmx::TObject*, fmx::TContext3D* AContext, std::int32_t, TRenderPass*) {
             static_cast<TZorvaneContext*>(AContext)->SetGlobalBlending(TBlendSetting::Create(false));
             throw fmx::Exception("pass failed");
         });
     },
     {},
     "<ERROR> TZorvaneViewport: frame failed - pass failed"},
};

void PrintTo(const TFrameCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class ViewportFrameCases : public ViewportFrameOrder, public ::testing::WithParamInterface<TFrameCase> {};

// Every case also ends with the main context's blending set to the global blending the frame
// read at its start (the translucent list changes it; a raising pass may have).
TEST_P(ViewportFrameCases, ChangeTheSequenceAndPutTheBlendingBack)
{
    TFrameScene scene{*Viewport, *Pre, *Post};
    GetParam().Setup(scene);
    auto& context = static_cast<TRecordingContext&>(MainContext());
    const TBlendSetting global = context.GetGlobalBlending();
    context.FBlendingBuffers[0] = TBlendSetting::Create(true, befAdd, bfSrcAlpha, bfOneMinusSrcAlpha);
    ASSERT_NE(context.FBlendingBuffers[0], global);
    TLogCapture log;
    EXPECT_EQ(Frame(), GetParam().Frame);
    EXPECT_EQ(context.FBlendingBuffers[0], global);
    if (*GetParam().Logged) {
        EXPECT_TRUE(log.Contains(GetParam().Logged)) << GetParam().Logged;
    }
}

INSTANTIATE_TEST_SUITE_P(Frame, ViewportFrameCases, ::testing::ValuesIn(FrameCases),
                         [](const ::testing::TestParamInfo<TFrameCase>& AInfo) { return AInfo.param.Name; });

} // namespace
