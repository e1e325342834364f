// The engine context's own logic (scene protocol, draw hook, states, lights, clip planes,
// shader-variable records), on the recording backend.

#include "RecordingBackend.h"

#include "Fmx.Graphics.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.ScopeGuard.h"
#include "LogCapture.h"
#include "ScopedState.h"
#include "Zorvane.Context.Extension.h"
#include "Zorvane.Context.Shader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <cstddef>
#include <memory>
#include <numbers>
#include <unistd.h>

using namespace zorvane;
using zvtest::TCallLog;
using zvtest::TRecordingContext;
using zvtest::TRecordingController;
using zvtest::TRecordingMaterialSource;

namespace {

// Gives each test a backend of its own with one context on it. The backend's public members script
// the platform's answers, and its log records the calls in order, so a test sets the answers, acts
// and compares the log.
class ContextTest : public ::testing::Test {
protected:
    void SetUp() override { FContext = NewContext(); }

    TRecordingContext* NewContext(fmx::TTexture* ATexture = nullptr) { return FBackend.NewContext(ATexture); }

    zvtest::TRecordingBackend FBackend;
    // Refers to the backend's log, so it has to be declared after FBackend, which is built first.
    TCallLog& FLog = FBackend.Log;
    TRecordingContext* FContext = nullptr;
};

// ---- construction and scenes ---------------------------------------------------------------

TEST_F(ContextTest, NewContextDefaults)
{
    EXPECT_EQ(FContext->NearPlane(), DefaultNearPlane);
    EXPECT_EQ(FContext->FarPlane(), DefaultFarPlane);
    // Both lists exist from the start, so callers can use them before a light or a pass was added.
    ASSERT_NE(FContext->ShaderLights(), nullptr);
    EXPECT_TRUE(FContext->ShaderLights()->empty());
    ASSERT_NE(FContext->RenderPasses(), nullptr);
    EXPECT_EQ(FContext->Fog().Mode, 0);
    EXPECT_FALSE(FContext->IsClippingPlaneActive(0));
    // Class answers that do not depend on the platform.
    EXPECT_EQ(FContext->ClassType().PixelFormat(), fmx::TPixelFormat::BGRA);
    EXPECT_EQ(FContext->ClassType().TextureUnitCount(), 8);
    EXPECT_EQ(FContext->ClassType().MaxLightCount(), 32);
    EXPECT_EQ(FContext->GetIndexBufferSupport(), fmx::TIndexBufferSupport::Int32);
}

TEST_F(ContextTest, InvalidPlatformRefusesTheContext)
{
    // SetUp has already made a context while the platform was valid; the switch affects the second
    // one made here.
    FBackend.Valid = false;
    try {
        NewContext();
        FAIL() << "no exception";
    } catch (const fmx::Exception& error) {
        EXPECT_EQ(error.Message(), "TZorvaneContext.CreateFromTexture failed - invalid context");
    }
}

TEST_F(ContextTest, NestedScenesRunTheHooksOnce)
{
    // A viewport that differs from the 640 x 480 target in each value, so a restore can't be
    // mistaken for a leftover.
    FContext->Viewport = {3, 4, 50, 60};
    // The lock counters belong to the canvas class and not to this context, so the test compares
    // with the values found here instead of with zero.
    const std::int64_t acquisitions = fmx::TCanvas::LockAcquisitions();
    const std::int32_t held = fmx::TCanvas::LockCount();
    ASSERT_TRUE(FContext->BeginSceneRendering());
    ASSERT_TRUE(FContext->BeginSceneRendering());
    ASSERT_TRUE(FContext->BeginSceneRendering());
    // Each begin takes the canvas lock once more, also a nested one, and each end gives one back.
    // The viewport hooks run only at the outermost pair.
    EXPECT_EQ(fmx::TCanvas::LockCount(), held + 3);
    FContext->EndSceneRendering();
    FContext->EndSceneRendering();
    FContext->EndSceneRendering();
    EXPECT_EQ(fmx::TCanvas::LockAcquisitions(), acquisitions + 3);
    EXPECT_EQ(fmx::TCanvas::LockCount(), held);
    // The viewport follows the target texture at begin and comes back at end, once.
    EXPECT_EQ(FLog, (TCallLog{"StorePreviousContextSize", "SetContextSize 0 0 640 480", "SetContextSize 3 4 50 60"}));
    EXPECT_EQ(FContext->BeginSceneCount(), 0);
}

TEST_F(ContextTest, SceneViewportIsTheTextureSizeWhateverTheScale)
{
    fmx::TTexture texture;
    texture.SetSize(256, 256);
    // The scale must not enter the viewport: with a scale of 2, multiplying or dividing would give
    // 512 or 128 instead of 256.
    texture.SetTextureScale(2.0f);
    TRecordingContext* context = NewContext(&texture);
    ASSERT_TRUE(context->BeginSceneRendering());
    EXPECT_EQ(context->Viewport, (TZorvaneContextSize{0, 0, 256, 256}));
    context->EndSceneRendering();
}

TEST_F(ContextTest, FailedSceneBeginReleasesTheLockAndRaises)
{
    zvtest::TLogCapture log;
    const std::int32_t held = fmx::TCanvas::LockCount();
    // The backend hands out these codes one per error check, so the check at scene begin gets
    // 1280.
    FBackend.Errors = {1280};
    try {
        FContext->BeginSceneRendering();
        FAIL() << "no exception";
    } catch (const fmx::EContext3DException& error) {
        EXPECT_EQ(error.Message(), "cannot begin rendering scene for TRecordingContext: 1280");
    }
    // The begin took the lock before it failed, so it has to give it back itself: a caller that
    // gets an exception has no scene to end. The scene counts must be back too, or the next begin
    // would pass for a nested one.
    EXPECT_EQ(fmx::TCanvas::LockCount(), held);
    EXPECT_EQ(FContext->BeginSceneCount(), 0);
    EXPECT_EQ(fmx::TContext3D::ProcessSceneCount(), 0);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "[Context Exception]: cannot begin rendering scene for TRecordingContext: 1280"}));

    // An invalid platform answers false: nothing began, nothing is held.
    FBackend.Valid = false;
    // A false answer, unlike the exception above, leaves no log line.
    EXPECT_FALSE(FContext->BeginSceneRendering());
    EXPECT_EQ(fmx::TCanvas::LockCount(), held);

    // A scene end after a begin that failed holds nothing and releases nothing, also not the
    // hold of a scene that is open elsewhere.
    FBackend.Valid = true;
    // Holds the lock through another context, so an unmatched end on FContext would show as a
    // count that is one too low.
    TRecordingContext* other = NewContext();
    ASSERT_TRUE(other->BeginSceneRendering());
    FContext->EndSceneRendering();
    EXPECT_EQ(fmx::TCanvas::LockCount(), held + 1);
    other->EndSceneRendering();
    EXPECT_EQ(fmx::TCanvas::LockCount(), held);
}

TEST_F(ContextTest, FailedSceneEndStillClosesTheScene)
{
    zvtest::TLogCapture log;
    const std::int32_t held = fmx::TCanvas::LockCount();
    FContext->Viewport = {3, 4, 50, 60};
    // The first code answers the check at scene begin and lets it pass; the second one fails the
    // check at scene end.
    FBackend.Errors = {0, 1282};
    ASSERT_TRUE(FContext->BeginSceneRendering());
    try {
        FContext->EndSceneRendering();
        FAIL() << "no exception";
    } catch (const fmx::EContext3DException& error) {
        EXPECT_EQ(error.Message(), "cannot end rendering scene for TRecordingContext: 1282");
    }
    // The error is raised only after the work of the scene end is done: viewport, counts and lock
    // are back as they were before the begin, and the caller needs no second end.
    EXPECT_EQ(FContext->Viewport, (TZorvaneContextSize{3, 4, 50, 60}));
    EXPECT_EQ(FContext->BeginSceneCount(), 0);
    EXPECT_EQ(fmx::TContext3D::ProcessSceneCount(), 0);
    EXPECT_EQ(fmx::TCanvas::LockCount(), held);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "[Context Exception]: cannot end rendering scene for TRecordingContext: 1282"}));
    // The next scene begins as usual.
    ASSERT_TRUE(FContext->BeginSceneRendering());
    FContext->EndSceneRendering();
}

TEST_F(ContextTest, SceneBindsTheDefaultBufferOnlyWhenNoneIsBound)
{
    auto owned = FrameBufferObjectClass->Create(FContext, false, fmx::TMultisample::None);
    // Ownership moves to the context in the next statement, so the plain pointer is kept for the
    // comparisons.
    TFrameBufferObject* frame = owned.get();
    FContext->SetDefaultFrameBuf(std::move(owned));
    ASSERT_TRUE(FContext->BeginSceneRendering());
    ASSERT_TRUE(FContext->BeginSceneRendering());
    EXPECT_EQ(FContext->GetCurrentlyBoundBuffer(), frame);
    FContext->EndSceneRendering();
    // Ending the inner scene must leave the buffer bound, as the outer scene is still drawing into
    // it. The outermost end unbinds it.
    EXPECT_EQ(FContext->GetCurrentlyBoundBuffer(), frame);
    FContext->EndSceneRendering();
    EXPECT_EQ(FContext->GetCurrentlyBoundBuffer(), nullptr);

    // A scene begun inside a bound frame buffer renders into it and leaves the stack alone.
    auto target = FrameBufferObjectClass->Create(FContext, false, fmx::TMultisample::None);
    // The default buffer is still set on the context, so the scene has a choice here and has to
    // keep the one that was bound before.
    target->Bind(FContext);
    ASSERT_TRUE(FContext->BeginSceneRendering());
    EXPECT_EQ(FContext->GetCurrentlyBoundBuffer(), target.get());
    FContext->EndSceneRendering();
    EXPECT_EQ(FContext->GetCurrentlyBoundBuffer(), target.get());
    // The scene didn't bind this buffer and so doesn't unbind it either. That is left to the code
    // that bound it, while the buffer still exists.
    target->Unbind(FContext);
}

TEST_F(ContextTest, ScenesOfTwoContextsNestStates)
{
    TRecordingContext* other = NewContext();
    ASSERT_TRUE(FContext->BeginSceneRendering());
    ASSERT_TRUE(other->BeginSceneRendering());
    // This count covers the open scenes of all contexts, while BeginSceneCount belongs to one
    // context.
    EXPECT_EQ(fmx::TContext3D::ProcessSceneCount(), 2);
    // Changed inside the inner scene only, so the end of that scene has to bring the depth test
    // back.
    other->SetContextState(fmx::TContextState::csZTestOff);
    other->EndSceneRendering();
    // The inner scene's states were pushed at its begin and popped at its end.
    EXPECT_TRUE(other->IsStateActive(fmx::TContextState::csZTestOn));
    FContext->EndSceneRendering();
    EXPECT_EQ(fmx::TContext3D::ProcessSceneCount(), 0);
}

// ---- states and blending -------------------------------------------------------------------

TEST_F(ContextTest, StateSetAppliesOnceCombined)
{
    // Two states in one call must give one log entry. Without the block on the single-state hook
    // the log would hold an entry for each state as well.
    FContext->SetContextStates({fmx::TContextState::csZTestOff, fmx::TContextState::csAlphaBlendOn});
    // The single-state hook is inert while the set is applied; the backend gets the set once.
    EXPECT_EQ(FLog, (TCallLog{"SetContextStatesCombined"}));
    EXPECT_TRUE(FContext->IsStateActive(fmx::TContextState::csZTestOff));
    // After the set is applied the single-state hook has to work again, and this call shows that
    // it was not left blocked.
    FContext->SetContextState(fmx::TContextState::csZTestOn);
    EXPECT_EQ(FLog.back(), "state 2");
}

TEST_F(ContextTest, BlendingReadsAndIndexes)
{
    // With no draw buffers each index is out of range, so entry 1 is answered as a disabled
    // setting although an enabled one is stored there. The scoped value is used because the count
    // is global.
    const zvtest::TScopedValue maxDrawBuffers(MaxDrawBufferCount, 0);
    FContext->FBlendingBuffers[1] = TBlendSetting::Create(true);
    EXPECT_EQ(FContext->GetBlendingByIndex(1), TBlendSetting::Create(false));
    // Now index 1 is in range and the stored entry is answered; 32 is still outside and gives the
    // disabled setting.
    MaxDrawBufferCount = 8;
    EXPECT_EQ(FContext->GetBlendingByIndex(1), TBlendSetting::Create(true));
    EXPECT_EQ(FContext->GetBlendingByIndex(32), TBlendSetting::Create(false));
    // Reading all settings first resets entry 0 to the default blending.
    FContext->FBlendingBuffers[0] = TBlendSetting::Create(false);
    // This read changes state: whatever entry 0 held is overwritten, and the global blending read
    // after it shows the same setting.
    EXPECT_EQ(FContext->GetBlendings()[0], TBlendSetting::CreateForFMX());
    EXPECT_EQ(FContext->GetGlobalBlending(), TBlendSetting::CreateForFMX());
}

TEST_F(ContextTest, MemoryBarrierFlagsCombine)
{
    EXPECT_EQ(FContext->MemoryBarrierFlagsToValue({}), 0u);
    EXPECT_EQ(FContext->MemoryBarrierFlagsToValue(
                  {TMemoryBarrierFlag::ElementArrayBarrierBit, TMemoryBarrierFlag::ShaderStorageBarrierBit}),
              (1u << 1) | (1u << 12));
}

// ---- drawing -------------------------------------------------------------------------------

class DrawHookTest : public ContextTest {
protected:
    // The base has to run first, because NewPass builds its passes on the context made there.
    void SetUp() override
    {
        ContextTest::SetUp();
        FController.Log = &FLog;
    }
    void TearDown() override
    {
        // The materials hold a plain pointer to the log, so they go while it still exists.
        FSources.clear();
        ContextTest::TearDown();
    }

    // The fixture keeps the source alive and the returned pointer is good until FSources is
    // cleared. The name shows up in the log as "Apply name" and "Reset name", which is how the
    // tests tell the materials apart.
    TRecordingMaterialSource* NewSource(const std::string& AName)
    {
        FSources.push_back(fmx::MakeObject<TRecordingMaterialSource>(nullptr));
        TRecordingMaterialSource* source = FSources.back().get();
        source->RecordingMaterial()->Log = &FLog;
        source->RecordingMaterial()->Name = AName;
        return source;
    }

    // The pass goes to the context's list, which frees it on removal, so the caller must not
    // delete it. The list is keyed by the controller's PassId: passes that should exist side by
    // side need different ids, since a second one with the same id takes the first one's place.
    TRenderPass* NewPass(TRecordingController& AController)
    {
        auto* pass = new TRenderPass(FContext, &AController);
        pass->SetId(AController.PassId);
        FContext->RenderPasses()->AddOrSetValue(pass->Id(), pass);
        return pass;
    }

    // Goes straight to the context's draw entry. The recording backend needs no vertex data, so
    // the buffers are null; what counts is the order of "Apply", "Batch" and "Reset" in the log.
    void Draw(fmx::TPrimitivesKind AKind = fmx::TPrimitivesKind::Triangles)
    {
        FContext->DirectDrawPrimitives(AKind, nullptr, nullptr, {}, 12, 3, 2, 3);
    }

    TRecordingController FController;
    std::vector<fmx::TObjectPtr<TRecordingMaterialSource>> FSources;
};

TEST_F(DrawHookTest, PassMaterialBracketsTheDraw)
{
    FController.Source = NewSource("pass");
    TRenderPass* pass = NewPass(FController);
    std::vector<const fmx::TMaterial*> handed;
    pass->SetOnApplyMaterial([&](fmx::TMaterial* AOriginal, fmx::TMaterial* ANew) {
        // No material was applied on the context before the draw, so the handler has no original
        // to be given.
        EXPECT_EQ(AOriginal, nullptr);
        handed.push_back(ANew);
    });
    FContext->BeginRenderPass(pass);
    Draw();
    FContext->EndRenderPass();
    EXPECT_EQ(FLog, (TCallLog{"Apply pass", "Batch", "Reset pass"}));
    // The handler runs once per draw and gets the material of the controller's source, the same
    // one that was applied.
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0], FController.Source->Material());
}

// The pass material's handler may free the pass with its material (the controller's source),
// or put another handler in its place: the draw is dropped where the pass went, the handler
// that runs lives until it returns, and nothing freed is touched.
TEST_F(DrawHookTest, PassMaterialHandlerMayFreeThePassOrReplaceItself)
{
    // Drawn is the log expected for the case: empty where the pass went, the full bracket where
    // just the handler was replaced.
    struct TCase {
        const char* Name;
        bool FreesThePass;
        TCallLog Drawn;
    };
    for (const TCase& c : {TCase{"frees the pass and its material", true, {}},
                           TCase{"replaces itself", false, {"Apply pass", "Batch", "Reset pass"}}}) {
        SCOPED_TRACE(c.Name);
        FLog.clear();
        FController.Source = NewSource("pass");
        TRenderPass* pass = NewPass(FController);
        // Tells whether the pass still exists without touching it, which the plain pointer can't
        // do after the handler freed it.
        const fmx::TLifeWatch passLife(pass);
        int runs = 0;
        // The handler counts in a capture of its own after its work: a handler freed under it
        // would be read after it went.
        auto counter = std::make_shared<int>(0);
        pass->SetOnApplyMaterial([&, counter](fmx::TMaterial*, fmx::TMaterial*) {
            // Removing the pass frees it, and clearing the sources frees its material. The draw
            // that called the handler still holds both and has to notice this when it returns.
            if (c.FreesThePass) {
                FContext->RenderPasses()->Remove(pass->Id());
                FSources.clear();
            } else {
                // Assigning a new handler replaces the one that is running at this moment. Its
                // captures are still read in the last statement below.
                pass->SetOnApplyMaterial([](fmx::TMaterial*, fmx::TMaterial*) {});
            }
            runs = ++*counter;
        });
        FContext->BeginRenderPass(pass);
        Draw();
        // Has to work also when the current pass no longer exists, as in the first case.
        FContext->EndRenderPass();
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(passLife.Alive(), !c.FreesThePass);
        EXPECT_EQ(FLog, c.Drawn);
        // The surviving pass refers to handlers that capture locals of this loop, so it is taken
        // out before they go.
        if (passLife.Alive())
            FContext->RenderPasses()->Remove(pass->Id());
    }
}

TEST_F(DrawHookTest, UnsupportedKindDrawsNothing)
{
    FController.Source = NewSource("pass");
    // Controllers name the kinds they refuse by number, hence the cast. Other kinds would still be
    // drawn.
    FController.Unsupported = {static_cast<std::uint8_t>(TZorvanePrimitivesKind::Lines)};
    TRecordingController intermediate;
    intermediate.Source = NewSource("extra");
    FContext->AddIntermediatePass(NewPass(intermediate));
    TRenderPass* pass = NewPass(FController);
    FContext->BeginRenderPass(pass);
    Draw(fmx::TPrimitivesKind::Lines);
    FContext->EndRenderPass();
    // Not just the batch is missing: the material must not be applied and reset either when
    // nothing is drawn.
    EXPECT_TRUE(FLog.empty());
}

TEST_F(DrawHookTest, IntermediatePassesDrawOnceMoreEach)
{
    TRecordingController first;
    // Each controller gets an id of its own, because the three passes have to stay in the
    // context's list together.
    first.PassId = "first";
    first.Source = NewSource("first");
    TRecordingController second;
    second.PassId = "second";
    second.Source = NewSource("second");
    TRecordingController bare; // no material source: skipped
    bare.PassId = "bare";
    FContext->AddIntermediatePass(NewPass(first));
    FContext->AddIntermediatePass(NewPass(bare));
    FContext->AddIntermediatePass(NewPass(second));
    // No pass has begun, so the first "Batch" stands alone. Each intermediate pass with a material
    // then repeats the draw inside its own bracket, in the order they were added. The one without
    // a source adds nothing, so three passes give two extra batches.
    Draw();
    EXPECT_EQ(FLog,
              (TCallLog{"Batch", "Apply first", "Batch", "Reset first", "Apply second", "Batch", "Reset second"}));
}

TEST_F(DrawHookTest, DrawErrorIsRaisedUnlessDesigning)
{
    zvtest::TLogCapture log;
    // The draw checks for errors after the batch, takes this code and raises the framework's text
    // without the number.
    FBackend.Errors = {1282};
    try {
        Draw();
        FAIL() << "no exception";
    } catch (const fmx::EContext3DException& error) {
        EXPECT_EQ(error.Message(), "Fehler im Kontext: Methode='DoDrawPrimitives'.");
    }
    DesignTimeMode = true;
    // The first draw used up the scripted code, so it is set again. With design mode on, the same
    // error must not reach the caller.
    FBackend.Errors = {1282};
    EXPECT_NO_THROW(Draw());
    // Both draws got as far as the backend: the error comes after the batch and doesn't prevent
    // it.
    EXPECT_EQ(FContext->Batches, 2);
}

TEST_F(DrawHookTest, FailedDrawResetsThePassMaterial)
{
    FController.Source = NewSource("pass");
    TRenderPass* pass = NewPass(FController);
    FContext->BeginRenderPass(pass);
    // Makes the backend throw when it reaches the batch, that is, between applying and resetting
    // the material.
    FBackend.FailAt("Batch", "batch failed");
    EXPECT_THROW(Draw(), fmx::Exception);
    FContext->EndRenderPass();
    // The reset has to run on the way out of the exception as well, or the next draw would start
    // with this material's state.
    EXPECT_EQ(FLog, (TCallLog{"Apply pass", "Batch", "Reset pass"}));
}

// ---- instancing ----------------------------------------------------------------------------

TEST_F(ContextTest, InstancesUploadSixtyFourBytesEach)
{
    const fmx::TMatrix3D matrices[3] = {fmx::TMatrix3D::Identity, fmx::TMatrix3D::Identity, fmx::TMatrix3D::Identity};

    // A count of zero doesn't even create the buffer, although matrices were given.
    FContext->SetInstances(0, matrices);
    EXPECT_EQ(FContext->InstanceCount(), 0);
    EXPECT_EQ(FContext->InstanceBuffer(), nullptr);

    FContext->SetInstances(3, matrices);
    EXPECT_EQ(FContext->InstanceCount(), 3);
    ASSERT_NE(FContext->InstanceBuffer(), nullptr);
    EXPECT_EQ(FContext->InstanceBuffer()->Target(), TBufferBindingTarget::_Array);
    // A matrix is sixteen floats of 4 bytes, so three instances need 3 * 64 = 192 bytes.
    EXPECT_EQ(static_cast<zvtest::TRecordingBuffer*>(FContext->InstanceBuffer())->Data.size(), 192u);
    // A buffer left bound would be picked up by the next vertex setup, so the upload has to unbind
    // it.
    EXPECT_FALSE(FContext->InstanceBuffer()->Binded()) << "bound and not unbound";
    FContext->UnsetInstances();
    EXPECT_EQ(FContext->InstanceCount(), 0);

    FContext->FreeInstanceBuffer();
}

// A draw the current pass skips takes along what was set up for it: the next draw must not
// take its mesh buffers, layers or instances.
TEST_F(DrawHookTest, SkippedDrawLeavesNothingForTheNextDraw)
{
    // The test needs something to set that isn't null; with no layers the material has nothing to
    // draw itself.
    struct TNoLayers : IZorvaneLayeredMaterial {
        std::int32_t GetMaterialsCount() const override { return 0; }
        IZorvaneLayeredMaterialItem* GetMaterialItem(fmx::TContext3D*, std::int32_t) override { return nullptr; }
    } layered;
    FController.Unsupported = {static_cast<std::uint8_t>(TZorvanePrimitivesKind::Points)};
    FContext->BeginRenderPass(NewPass(FController));
    TMeshBufferObject mesh;
    const fmx::TMatrix3D matrices[2] = {fmx::TMatrix3D::Identity, fmx::TMatrix3D::Identity};
    // These three settings are meant for the next draw only. They are set after the pass began, so
    // the skipped draw is the one that has to clear them.
    FContext->SetCurrentCache(&mesh);
    FContext->SetCurrentLayeredMaterial(&layered);
    FContext->SetInstances(2, matrices);
    Draw(fmx::TPrimitivesKind::Points);
    FContext->EndRenderPass();
    EXPECT_TRUE(FLog.empty());
    // The pass refuses points, and still all three settings are gone. The mesh and the layered
    // material are locals here, so a pointer left in the context would outlive them.
    EXPECT_EQ(FContext->CurrentCache(), nullptr);
    EXPECT_EQ(FContext->CurrentLayeredMaterial(), nullptr);
    EXPECT_EQ(FContext->InstanceCount(), 0);
    FContext->FreeInstanceBuffer();
}

// ---- matrices ------------------------------------------------------------------------------

TEST_F(ContextTest, ProjectionOfAZeroHeightContextUsesAspectOne)
{
    fmx::TTexture flat;
    // A width of 100 over a height of 0 has no aspect ratio. The context has to use 1 instead of
    // dividing by zero, which would spoil the matrix.
    flat.SetSize(100, 0);
    TRecordingContext* context = NewContext(&flat);
    // The angle of view is kept in degrees, while the projection takes radians.
    const float fov = context->CurrentAngleOfView() * std::numbers::pi_v<float> / 180.0f;
    const fmx::TMatrix3D expected =
        fmx::TMatrix3D::CreatePerspectiveFovRH(fov, 1.0f, DefaultNearPlane, DefaultFarPlane);
    EXPECT_EQ(context->CurrentProjectionMatrix(), expected);

    // A stored projection is answered until something flags it for recalculation.
    const fmx::TMatrix3D stored = fmx::TMatrix3D::CreateScaling(fmx::TPoint3D(2, 2, 2));
    // A matrix that no perspective would give, so the answer shows whether it was stored or
    // computed.
    context->SetProjectionMatrix(stored);
    EXPECT_EQ(context->CurrentProjectionMatrix(), stored);
}

TEST_F(ContextTest, AChangedPlaneReachesTheNextProjection)
{
    fmx::TTexture target;
    target.SetSize(64, 32);
    TRecordingContext* context = NewContext(&target);
    const float fov = context->CurrentAngleOfView() * std::numbers::pi_v<float> / 180.0f;
    (void)context->CurrentProjectionMatrix();
    // The read before this line already computed a projection with the default planes. The new
    // planes can show up only if the setters flag it for recalculation.
    context->SetNearPlane(2.0f);
    context->SetFarPlane(50.0f);
    // The first 2.0 is the aspect ratio of the target, 64 / 32; the second one is the near plane.
    EXPECT_EQ(context->CurrentProjectionMatrix(), fmx::TMatrix3D::CreatePerspectiveFovRH(fov, 2.0f, 2.0f, 50.0f));

    // The same planes applied again keep a stored projection.
    const fmx::TMatrix3D stored = fmx::TMatrix3D::CreateScaling(fmx::TPoint3D(2, 2, 2));
    context->SetProjectionMatrix(stored);
    // Setting a plane to the value it has must not flag anything. Otherwise setting the same
    // planes again would throw away a projection the caller had stored.
    context->SetNearPlane(2.0f);
    context->SetFarPlane(50.0f);
    EXPECT_EQ(context->CurrentProjectionMatrix(), stored);
}

TEST_F(ContextTest, ScreenMatrixMapsPixelsOntoTheViewWithYDown)
{
    // On the plane z = 0 the screen matrix takes the context's pixels to normalised device
    // coordinates: the top-left corner to (-1, 1), the bottom-right one to (1, -1).
    const fmx::TMatrix3D screen = FContext->CurrentScreenMatrix();
    struct TCorner {
        float X, Y, NdcX, NdcY;
    };
    // The four corners of the 640 x 480 target and its centre, which has to land on (0, 0).
    for (const TCorner& c : {TCorner{0, 0, -1, 1}, TCorner{640, 0, 1, 1}, TCorner{0, 480, -1, -1},
                             TCorner{640, 480, 1, -1}, TCorner{320, 240, 0, 0}}) {
        // Multiplies the point as a row vector (X, Y, 0, 1), so the third row of the matrix drops
        // out and the fourth is added as it is.
        const float x = c.X * screen.m11 + c.Y * screen.m21 + screen.m41;
        const float y = c.X * screen.m12 + c.Y * screen.m22 + screen.m42;
        // The matrix may contain a perspective part, so w can differ from 1 and the division is
        // needed before comparing.
        const float w = c.X * screen.m14 + c.Y * screen.m24 + screen.m44;
        EXPECT_NEAR(x / w, c.NdcX, 1e-5f) << c.X << "," << c.Y;
        EXPECT_NEAR(y / w, c.NdcY, 1e-5f) << c.X << "," << c.Y;
    }
    // A render-to matrix takes the place of the computed one.
    fmx::TMatrix3D renderTo = fmx::TMatrix3D::CreateScaling(fmx::TPoint3D(2, 2, 1));
    FContext->SetRenderToMatrix(renderTo);
    EXPECT_EQ(FContext->CurrentScreenMatrix(), renderTo);
}

// ---- lights, clip planes, texture names ----------------------------------------------------

TEST_F(ContextTest, LightListsStayInStep)
{
    fmx::TLightDescription red;
    red.Color = 0xFFFF0000u;
    fmx::TLightDescription green;
    green.Color = 0xFF00FF00u;
    // Either kind of light can be added and goes into both lists, converted for the one that holds
    // the other kind. The answer is the index, which is the same in both.
    EXPECT_EQ(FContext->AddLight(red), 0);
    EXPECT_EQ(FContext->AddLight(TZorvaneShaderLight::Create(green)), 1);
    FContext->RemoveLight(0);
    ASSERT_EQ(FContext->Lights().size(), 1u);
    ASSERT_EQ(FContext->ShaderLights()->size(), 1u);
    // Removing index 0 moves the green light to the front of both lists. If just one list were
    // shortened, the colours here would differ.
    EXPECT_EQ(FContext->Lights()[0].Color, 0xFF00FF00u);
    EXPECT_EQ((*FContext->ShaderLights())[0].Diffuse, fmx::TAlphaColorF(0, 1, 0, 1));
    // An index that is not in the lists is refused and changes neither.
    for (std::int32_t index : {5, 1, -1}) {
        try {
            FContext->RemoveLight(index);
            FAIL() << "no exception for " << index;
        } catch (const fmx::EListError& error) {
            EXPECT_EQ(error.Message(), "List index out of bounds (" + std::to_string(index) + ")");
        }
    }
    EXPECT_EQ(FContext->Lights().size(), 1u);
    EXPECT_EQ(FContext->ShaderLights()->size(), 1u);
    FContext->ClearLights();
    EXPECT_TRUE(FContext->Lights().empty());
    EXPECT_TRUE(FContext->ShaderLights()->empty());
}

TEST_F(ContextTest, ClipPlaneIndexesAreClamped)
{
    const TPlaneF plane = TPlaneF::Create(0, 1, 0, 2);
    // Indexes are clamped to 0 to 7 instead of being refused: 12 means plane 7, and so does 99 in
    // the next read.
    FContext->ActivateClipPlane(12, plane);
    EXPECT_TRUE(FContext->IsClippingPlaneActive(7));
    EXPECT_EQ(FContext->GetClippingPlane(99)->Plane, plane);
    // Negative indexes mean plane 0, so activating -3 and asking for -1 reach the same plane.
    FContext->ActivateClipPlane(-3, plane);
    EXPECT_TRUE(FContext->IsClippingPlaneActive(-1));
    FContext->DeactivateClipPlane(0);
    EXPECT_FALSE(FContext->IsClippingPlaneActive(0));
    // Deactivating also clears the stored plane, so a later reader doesn't find the old equation.
    EXPECT_EQ(FContext->GetClippingPlane(0)->Plane, TPlaneF{});
}

// The prefix is matched without regard to case, and the rest has to be a number as a whole:
// "texture1a" gives 0, not 1. Since 0 also stands for a missing number or another prefix, the
// answer doesn't tell a real index 0 from a name that doesn't fit.
TEST(TextureIndexTest, NumberAfterThePrefix)
{
    EXPECT_EQ(TZorvaneContext::TextureIndexFromName("TEXTURE3"), 3);
    EXPECT_EQ(TZorvaneContext::TextureIndexFromName("Texture12"), 12);
    EXPECT_EQ(TZorvaneContext::TextureIndexFromName("texture"), 0);
    EXPECT_EQ(TZorvaneContext::TextureIndexFromName("tex1"), 0);
    EXPECT_EQ(TZorvaneContext::TextureIndexFromName("texture1a"), 0);
}

TEST(ProgramTextureLogTest, ChoosesTheLineByWhatIsGiven)
{
    zvtest::TLogCapture log;
    // Only its address matters: it makes the program pointer something other than null.
    int object = 0;
    TZorvaneContext::LogProgramTexture("bind", nullptr, nullptr, 4);
    TZorvaneContext::LogProgramTexture("bind", &object, nullptr, 5);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "bind - Program = ?, Texture = ?, Index = 4");
    // The address differs from run to run, so this line is compared around it and not as a whole.
    EXPECT_EQ(lines[1].find("bind - Program = "), 0u);
    EXPECT_NE(lines[1].find(", Texture = ?, Index = 5"), std::string::npos);
}

// ---- compiling shader sources ---------------------------------------------------------------

// The recording program class "compiles" every shader to handle 7.
TEST_F(ContextTest, CompileShaderSourceReportsAGLErrorAfterTheCompile)
{
    const std::string text = "void main() {}\n";
    const std::vector<std::uint8_t> code(text.begin(), text.end());
    zvtest::TLogCapture log;

    // Without a GL context there is nothing to compile.
    EXPECT_EQ(TZorvaneContext::CompileShaderSource(0x8B31, code), 0u);

    // A GL error after the compile is reported with the framework's text, and raised only
    // while designing; the handle is answered either way.
    FBackend.Available = true;
    // The shader itself gets handle 7, so the scripted GL error is the only thing that goes wrong.
    // The compile uses the code up, which is why it is set again for design mode.
    FBackend.Errors = {1282};
    EXPECT_EQ(TZorvaneContext::CompileShaderSource(0x8B31, code), 7u);
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{
                  "[Shader Compile Exception]: Schattierer für 'TRecordingContext' kann nicht erstellt werden."}));
    DesignTimeMode = true;
    FBackend.Errors = {1282};
    EXPECT_THROW(TZorvaneContext::CompileShaderSource(0x8B31, code), fmx::EContext3DException);

    // An invalid platform cannot compile at all.
    FBackend.Valid = false;
    // Unlike the missing GL context above, which is answered with 0, an invalid platform raises,
    // with the same text as a context that can't be made.
    try {
        TZorvaneContext::CompileShaderSource(0x8B31, code);
        FAIL() << "no exception";
    } catch (const fmx::Exception& error) {
        EXPECT_EQ(error.Message(), "TZorvaneContext.CreateFromTexture failed - invalid context");
    }
}

// Shaders that make no program leave none current: the program used before would otherwise
// take the variables and blocks meant for them.
TEST_F(ContextTest, ShadersThatMakeNoProgramLeaveNoneCurrent)
{
    // Makes a shader of the given kind with one short GLSL source. Each call gives a separate
    // object, even for the same kind and text.
    const auto shader = [](fmx::TContextShaderKind AKind) {
        return std::make_shared<fmx::TContextShader>(
            "s", AKind, std::string(),
            std::vector<fmx::TContextShaderSource>{
                fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, std::string("void main() {}\n"), {})});
    };
    const auto vertex = shader(fmx::TContextShaderKind::VertexShader);
    const auto pixel = shader(fmx::TContextShaderKind::PixelShader);
    // Declared after the shaders, so it runs before they are freed and the programs made with the
    // vertex shader are dropped while it still exists.
    const fmx::TFinally forget([&] { TZorvaneContext::RemoveProgramsOf(vertex.get()); });
    struct TCase {
        const char* Name;
        std::function<void()> Break;
    };
    const TCase cases[] = {
        {"no GL context", [&] { FBackend.Available = false; }},
        {"a shader that did not compile", [&] { FBackend.ShaderHandle = 0; }},
    };
    for (const TCase& c : cases) {
        // Undoes what the case before broke, so that each case starts with a program that is
        // really current. Without that the check for null would pass for the wrong reason.
        FBackend.Available = true;
        FBackend.ShaderHandle = 7;
        FContext->SetShaders(vertex.get(), nullptr, nullptr, nullptr, pixel.get());
        ASSERT_NE(TZorvaneContext::GetCurrentProgram(), nullptr) << c.Name;
        c.Break();
        // A fresh pixel shader makes a pair for which no program was made yet, so the context has
        // to build one, and that fails.
        const auto other = shader(fmx::TContextShaderKind::PixelShader);
        FContext->SetShaders(vertex.get(), nullptr, nullptr, nullptr, other.get());
        EXPECT_EQ(TZorvaneContext::GetCurrentProgram(), nullptr) << c.Name;
        // The cast picks the framework's form with two shaders on the base class. It has to end
        // the same way as the engine's own form with five.
        static_cast<fmx::TContext3D*>(FContext)->SetShaders(vertex.get(), other.get());
        EXPECT_EQ(TZorvaneContext::GetCurrentProgram(), nullptr) << c.Name << ", framework entry";
    }
}

// ---- arrays of records as shader variables -------------------------------------------------

struct TPair {
    std::int32_t A;
    float B;
};
// The bool leaves a gap before Items, so the fields have to be found by their offsets and not by
// adding up sizes.
struct TLightSet {
    fmx::TPoint3D Position;
    bool On;
    TPair Items[2];
};

// Describes TPair by hand: name, whether it is a record, size of one element and the fields. The
// size is the step from one array element to the next, and the order of the fields is the order in
// which they are set.
const TRecordTypeInfo PairInfo{
    "TPair",
    true,
    sizeof(TPair),
    {{"A", TRecordFieldKind::Int32, offsetof(TPair, A)}, {"B", TRecordFieldKind::Single, offsetof(TPair, B)}}};

// Runs with a program of its own as the current one, because record variables are set on the
// current program and dropped when there is none.
class RecordVariableTest : public ContextTest {
protected:
    void SetUp() override
    {
        ContextTest::SetUp();
        // Set before the program is made, so that the program class finds a GL context.
        FBackend.Available = true;
        FProgram = std::make_unique<TShaderProgram>(&FBackend.ContextClass());
        FSavedProgram = CurrentProgram;
        CurrentProgram = FProgram.get();
    }
    void TearDown() override
    {
        // The global pointer is put back before the program is freed, so it doesn't refer to a
        // freed program in between.
        CurrentProgram = FSavedProgram;
        FProgram.reset();
        ContextTest::TearDown();
    }

    std::unique_ptr<TShaderProgram> FProgram;
    TShaderProgram* FSavedProgram = nullptr;
};

TEST_F(RecordVariableTest, FieldsInDeclarationOrderPerElement)
{
    const TPair pairs[2] = {{7, 0.5f}, {-2, 2.0f}};
    // Names are put together as array name, index and field, such as "L[1].B". Integers are set as
    // they are, while a float goes out as a vector filled up with zeros.
    FContext->SetShaderVariableArrayOfStruct("L", &PairInfo, 2, pairs);
    EXPECT_EQ(FLog, (TCallLog{"int L[0].A 7", "vec L[0].B (0.5,0,0,0)", "int L[1].A -2", "vec L[1].B (2,0,0,0)"}));
}

TEST_F(RecordVariableTest, NestedArraysOfRecordsAndKinds)
{
    // A static array field needs two more entries than a plain one: the description of its
    // elements and their count.
    TRecordFieldInfo items{"Items", TRecordFieldKind::StaticArray, offsetof(TLightSet, Items)};
    items.ElementRecord = &PairInfo;
    items.ElementCount = 2;
    const TRecordTypeInfo setInfo{"TLightSet",
                                  true,
                                  sizeof(TLightSet),
                                  {{"Position", TRecordFieldKind::Point3D, offsetof(TLightSet, Position)},
                                   {"On", TRecordFieldKind::Boolean, offsetof(TLightSet, On)},
                                   items}};
    const TLightSet sets[1] = {{fmx::TPoint3D(1, 2, 3), true, {{1, 1.0f}, {2, 2.0f}}}};
    FContext->SetShaderVariableArrayOfStruct("Data", &setInfo, 1, sets);
    // The inner array continues the outer name, so the second pair's A becomes
    // "Data[0].Items[1].A". The boolean is set as the integer 1, and the point is filled up with a
    // zero in the fourth place.
    EXPECT_EQ(FLog, (TCallLog{"vec Data[0].Position (1,2,3,0)", "int Data[0].On 1", "int Data[0].Items[0].A 1",
                              "vec Data[0].Items[0].B (1,0,0,0)", "int Data[0].Items[1].A 2",
                              "vec Data[0].Items[1].B (2,0,0,0)"}));
}

TEST_F(RecordVariableTest, UnsupportedFieldsAndTypesRaise)
{
    // A 64-bit integer has no counterpart here and is refused; the message gives the full name
    // with the index, so the field can be found in nested data.
    struct TWide {
        std::int64_t X;
    } wide[1] = {{1}};
    const TRecordTypeInfo wideInfo{"TWide", true, sizeof(TWide), {{"X", TRecordFieldKind::Int64, 0}}};
    try {
        FContext->SetShaderVariableArrayOfStruct("L", &wideInfo, 1, wide);
        FAIL() << "no exception";
    } catch (const fmx::Exception& error) {
        EXPECT_EQ(error.Message(), "structure field \"L[0].X\" - type not supported in shader language!");
    }
    // The second entry says that this type is no record, which is refused before the data is
    // looked at.
    const TRecordTypeInfo notRecord{"Integer", false, 4, {}};
    const std::string notFound = "TZorvaneContext.DoSetShaderVariableArrayOfStruct - structure type not found by RTTI!";
    try {
        FContext->SetShaderVariableArrayOfStruct("L", &notRecord, 1, wide);
        FAIL() << "no exception";
    } catch (const fmx::Exception& error) {
        EXPECT_EQ(error.Message(), notFound);
    }
    // A static array of plain values is walked like an array of records: its element type is
    // no record.
    struct TWithArray {
        float Weights[2];
    } weights[1] = {{{0.5f, 1.0f}}};
    TRecordFieldInfo array{"Weights", TRecordFieldKind::StaticArray, 0};
    // ElementRecord stays unset, as floats have no record description. The walk into the array
    // then fails with the same message as a type that is no record.
    array.ElementCount = 2;
    const TRecordTypeInfo arrayInfo{"TWithArray", true, sizeof(TWithArray), {array}};
    try {
        FContext->SetShaderVariableArrayOfStruct("L", &arrayInfo, 1, weights);
        FAIL() << "no exception";
    } catch (const fmx::Exception& error) {
        EXPECT_EQ(error.Message(), notFound);
    }
    // A record without fields gets a message of its own, since it would otherwise set nothing
    // without a word.
    const TRecordTypeInfo empty{"TEmpty", true, 4, {}};
    try {
        FContext->SetShaderVariableArrayOfStruct("L", &empty, 1, wide);
        FAIL() << "no exception";
    } catch (const fmx::Exception& error) {
        EXPECT_EQ(error.Message(), "TZorvaneContext.DoSetShaderVariableArrayOfStruct - structure fields missing");
    }
    // Nothing is set without elements or without a current program.
    FContext->SetShaderVariableArrayOfStruct("L", &wideInfo, 0, wide);
    CurrentProgram = nullptr;
    FContext->SetShaderVariableArrayOfStruct("L", &PairInfo, 1, wide);
    // Covers the whole test: the calls that raised didn't set a variable before they failed
    // either.
    EXPECT_TRUE(FLog.empty());
}

} // namespace

namespace {

// ---- the process's extension registry ------------------------------------------------------

// The recording registry has names only once a GL context is said to exist.
TEST_F(ContextTest, EmptyExtensionRegistryIsReadAgainOnceThereIsAContext)
{
    FBackend.ExtensionNames = "GL_late_a GL_late_b";
    // The registry is shared by the process, so one that an earlier test filled has to go first.
    // The read counter is reset afterwards, so it counts from here on.
    FreeExtensionRegistry();
    FBackend.ExtensionReads = 0;

    TExtensions* registry = ExtensionRegistry();
    EXPECT_EQ(registry->Extensions.Count(), 0u);
    // An empty registry isn't final, but as long as there is no context another read would bring
    // nothing, so the count stays at 1.
    EXPECT_EQ(ExtensionRegistry(), registry); // no context yet: not read again
    EXPECT_EQ(FBackend.ExtensionReads, 1);

    FBackend.Available = true;
    // The first call with a context reads the names again. The lookup ignores case, so "GL_LATE_B"
    // finds "GL_late_b".
    EXPECT_TRUE(ExtensionRegistry()->GetExtension("GL_LATE_B"));
    // The registry is filled in place, so a pointer taken while it was empty stays good. Once it
    // has names it isn't read again, and the count stays at 2.
    EXPECT_EQ(ExtensionRegistry(), registry);
    ExtensionRegistry();
    EXPECT_EQ(FBackend.ExtensionReads, 2);

    // Drops the invented names, so a later test in this process doesn't find them in the shared
    // registry.
    FreeExtensionRegistry();
}

TEST_F(ContextTest, SavesABitmapUnderAUniqueName)
{
    // The process id keeps test runs that go on at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zv-context-bitmaps-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    fmx::TBitmap bitmap(4, 4);
    bitmap.Clear(0xFF336699u);
    const std::string first = FContext->SaveBitmapToFile(&bitmap, (folder / "frame-").string());
    // The same prefix again: the second call has to choose another name instead of overwriting the
    // first picture.
    const std::string second = FContext->SaveBitmapToFile(&bitmap, (folder / "frame-").string());
    EXPECT_NE(first, second);
    // The second argument is only the start of the path. The unique part and the ending ".bmp" are
    // added to it, and the full name is the answer.
    EXPECT_EQ(first.rfind((folder / "frame-").string(), 0), 0u);
    EXPECT_EQ(first.substr(first.size() - 4), ".bmp");
    fmx::TBitmap loaded;
    // Loading the picture again shows that a readable bitmap was written and not just a name made
    // up.
    loaded.LoadFromFile(first);
    EXPECT_EQ(loaded.Width(), 4);
    // Without a bitmap the answer is an empty name and no exception, so callers have to check for
    // it.
    EXPECT_EQ(FContext->SaveBitmapToFile(nullptr, "x"), "");
    std::filesystem::remove_all(folder);
}

} // namespace
