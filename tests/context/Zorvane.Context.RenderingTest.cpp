// Render-pass execution and the pass registry, on the recording backend.

#include "RecordingBackend.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

using namespace zorvane;
using zvtest::TCallLog;
using zvtest::TRecordingContext;
using zvtest::TRecordingController;

namespace {

// Everything observable ends up in one list: the backend writes to its own Log, the controller is
// pointed at it, and the handlers made here push their own lines. Tests can therefore compare the
// order of calls across all three, not just their presence.
class RenderPassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FContext = NewContext();
        // The rectangle differs from the pass's own 0 0 64 32 in all four numbers, so
        // "SetContextSize 1 2 640 480" in the log can only mean that the context was put back.
        FContext->Viewport = {1, 2, 640, 480};
        FController.Log = &FLog;
        // The two procedures log different words, which is how a test tells which one a pass
        // picked. They log through the render context, so they also leave a line for passes whose
        // controller has no Log.
        FRenderContext = TRenderContext::Create(
            FContext, nullptr, [this](PRenderContext) { FLog.push_back("DefaultProc"); },
            [this](PRenderContext) { FLog.push_back("ListProc"); });
    }

    // A pass on the context for the controller, with iteration handlers that log.
    TRenderPass* NewPass(TRecordingController& AController, TRecordingContext* AContext = nullptr)
    {
        // A plain new without an owner here: the registry takes the pass over when it is added
        // below, so a test must not delete what it gets back.
        auto* pass = new TRenderPass(AContext ? AContext : FContext, &AController);
        pass->SetId(AController.PassId);
        pass->Set_Type(AController.Type);
        pass->SetOnBeginRendering([this](fmx::TContext3D*, std::int32_t ACount, TRenderPass*) {
            FLog.push_back("BeginIteration " + std::to_string(ACount));
        });
        pass->SetOnEndRendering([this](fmx::TContext3D*, std::int32_t ACount, TRenderPass*) {
            FLog.push_back("EndIteration " + std::to_string(ACount));
        });
        // The id is the key, so it has to be set before this line. Two controllers with the same
        // PassId would make the second pass replace and free the first, which is why tests with
        // several passes give each controller its own id.
        FContext->RenderPasses()->AddOrSetValue(pass->Id(), pass);
        return pass;
    }

    TRecordingContext* NewContext() { return FBackend.NewContext(); }

    zvtest::TRecordingBackend FBackend;
    // A reference into the backend's log, bound during construction. Members are built in the
    // order they are declared, so FBackend has to stay above it.
    TCallLog& FLog = FBackend.Log;
    TRecordingContext* FContext = nullptr;
    TRecordingController FController;
    TRenderContext FRenderContext;
};

// One row of the parameterized test. Name becomes the end of the gtest test name, so it must be
// unique and made of letters, digits and underscores.
struct TIterationCase {
    const char* Name;
    std::int32_t Iterations;
    TCallLog Expected;
};

class RenderPassIterationTest : public RenderPassTest, public ::testing::WithParamInterface<TIterationCase> {};

TEST_P(RenderPassIterationTest, RendersBetweenOneBeginAndEnd)
{
    FController.PassIterations = GetParam().Iterations;
    TRenderPass* pass = NewPass(FController);
    FContext->ExecuteRenderPass(pass, &FRenderContext);
    // The whole log is compared, so an extra, missing or reordered call fails as well as a wrong
    // one.
    EXPECT_EQ(FLog, GetParam().Expected);
    // The pass leaves its context as it found it.
    EXPECT_EQ(FContext->Viewport, (TZorvaneContextSize{1, 2, 640, 480}));
    EXPECT_EQ(FContext->CurrentPass(), nullptr);
    // Frames count executions of the pass, not iterations: the count is 1 for the case with three
    // iterations too.
    EXPECT_EQ(FController.FrameCount, 1u);
}

// The handlers get the zero-based iteration number, so three iterations log 0, 1 and 2. The begin,
// the switch to 64 by 32, the end and the switch back stand once around all of them. An iteration
// count of 0 still draws once, with number 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderPassIterationTest,
    ::testing::Values(TIterationCase{"ZeroCountsAsOne",
                                     0,
                                     {"Begin pass FF0000FF 1 0", "SetContextSize 0 0 64 32", "BeginIteration 0",
                                      "DefaultProc", "EndIteration 0", "End pass", "SetContextSize 1 2 640 480"}},
                      TIterationCase{"Three",
                                     3,
                                     {"Begin pass FF0000FF 1 0", "SetContextSize 0 0 64 32", "BeginIteration 0",
                                      "DefaultProc", "EndIteration 0", "BeginIteration 1", "DefaultProc",
                                      "EndIteration 1", "BeginIteration 2", "DefaultProc", "EndIteration 2", "End pass",
                                      "SetContextSize 1 2 640 480"}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(RenderPassTest, ProcedureAndMethodComeFromTheController)
{
    TRenderPass* pass = NewPass(FController);
    // Set after the pass was made, as is PassMethod below: the pass must ask its controller at
    // each execution and not keep what it saw at construction.
    FController.Proc = TRenderPassRenderingProc::ListRendering;
    FContext->ExecuteRenderPass(pass, &FRenderContext);
    EXPECT_NE(std::find(FLog.begin(), FLog.end(), "ListProc"), FLog.end());

    // A RectToFBO pass draws the executing context's whole rectangle, whatever size the
    // controller computed for its own context.
    FLog.clear();
    FController.PassMethod = TRenderPassMethod::RectToFBO;
    FContext->ExecuteRenderPass(pass, &FRenderContext);
    // Width and height come from the fixture's viewport of 1 2 640 480, but the rectangle starts
    // at 0 0 and not at the viewport's origin.
    EXPECT_NE(std::find(FLog.begin(), FLog.end(), "Rect 0 0 640 480"), FLog.end());
}

TEST_F(RenderPassTest, SkipRequestCountsTheFrameAndRendersNothingOnce)
{
    TRenderPass* pass = NewPass(FController);
    FController.SkipRendering();
    FContext->ExecuteRenderPass(pass, &FRenderContext);
    EXPECT_TRUE(FLog.empty());
    EXPECT_EQ(FController.FrameCount, 1u);
    // The skipped execution uses the request up. Were it to stay set, the second execution below
    // would draw nothing either.
    EXPECT_FALSE(FController.RenderingSkipped());

    FContext->ExecuteRenderPass(pass, &FRenderContext);
    EXPECT_EQ(FController.FrameCount, 2u);
    EXPECT_NE(std::find(FLog.begin(), FLog.end(), "DefaultProc"), FLog.end());
}

// Unlike a skip request, these three refusals do not count a frame. Each is tried with the other
// conditions met, which is why IsEnabled is set back to true before the handler is taken away; one
// missing handler is enough, as the end handler is still there.
TEST_F(RenderPassTest, NothingRunsWithoutHandlerRenderContextOrWhenDisabled)
{
    TRenderPass* pass = NewPass(FController);
    FContext->ExecuteRenderPass(pass, nullptr);
    FController.IsEnabled = false;
    FContext->ExecuteRenderPass(pass, &FRenderContext);
    FController.IsEnabled = true;
    pass->SetOnBeginRendering(nullptr);
    FContext->ExecuteRenderPass(pass, &FRenderContext);
    EXPECT_TRUE(FLog.empty());
    EXPECT_EQ(FController.FrameCount, 0u);
}

TEST_F(RenderPassTest, FailingIterationStillEndsThePass)
{
    TRenderPass* pass = NewPass(FController);
    // Throws from inside an iteration, when the pass has already begun and resized its context.
    // The exception has to reach the caller, but only after the pass was ended, the viewport
    // restored and the current pass cleared.
    FRenderContext.DefaultRenderingProc = [](PRenderContext) { throw fmx::Exception("draw failed"); };
    EXPECT_THROW(FContext->ExecuteRenderPass(pass, &FRenderContext), fmx::Exception);
    EXPECT_EQ(FLog.back(), "SetContextSize 1 2 640 480");
    EXPECT_NE(std::find(FLog.begin(), FLog.end(), "End pass"), FLog.end());
    EXPECT_EQ(FContext->CurrentPass(), nullptr);
}

TEST_F(RenderPassTest, PassDisabledWhileRenderingIsStillEnded)
{
    // A one-shot pass switches itself off at the end of its last iteration.
    TRenderPass* pass = NewPass(FController);
    // Replaces the logging handler from NewPass and disables the controller between begin and end.
    // The enabled state may decide whether a pass starts, but the end must not depend on it, or
    // the context would keep the pass's size.
    pass->SetOnEndRendering([this](fmx::TContext3D*, std::int32_t, TRenderPass*) { FController.IsEnabled = false; });
    FContext->ExecuteRenderPass(pass, &FRenderContext);
    EXPECT_EQ(FLog.back(), "SetContextSize 1 2 640 480");
    EXPECT_NE(std::find(FLog.begin(), FLog.end(), "End pass"), FLog.end());
    EXPECT_EQ(FContext->CurrentPass(), nullptr);
}

TEST_F(RenderPassTest, GLErrorsAtStartOrEndStillTakeThePassDown)
{
    zvtest::TLogCapture log;
    TRenderPass* pass = NewPass(FController);
    // The list holds the answers to successive error checks. A single nonzero entry makes the
    // first check fail, the one at the start of the pass; {0, 1282} further down lets that one
    // succeed and fails the check at the end.
    FBackend.Errors = {1282};
    try {
        FContext->ExecuteRenderPass(pass, &FRenderContext);
        FAIL() << "no exception";
    } catch (const fmx::EContext3DException& error) {
        EXPECT_EQ(error.Message(), "Cannot begin with rendering scene: TRenderPass");
    }
    // No iteration lines between begin and end: the failed start keeps the drawing from running,
    // yet what had been set up is taken down in the usual order.
    EXPECT_EQ(FLog, (TCallLog{"Begin pass FF0000FF 1 0", "SetContextSize 0 0 64 32", "End pass",
                              "SetContextSize 1 2 640 480"}));
    EXPECT_EQ(FContext->CurrentPass(), nullptr);

    FLog.clear();
    FBackend.Errors = {0, 1282};
    try {
        FContext->ExecuteRenderPass(pass, &FRenderContext);
        FAIL() << "no exception";
    } catch (const fmx::EContext3DException& error) {
        EXPECT_EQ(error.Message(), "Failed to end rendering scene: TRenderPass");
    }
    EXPECT_EQ(FLog.back(), "SetContextSize 1 2 640 480");
    EXPECT_EQ(FContext->CurrentPass(), nullptr);
    EXPECT_TRUE(log.Contains("[Context Exception]: Failed to end rendering scene: TRenderPass"));
}

TEST_F(RenderPassTest, PassWithoutContextIsAContextError)
{
    // Built on the stack and kept out of the registry, which would otherwise free it. BeginScene
    // is called directly because there is no context to execute the pass.
    TRenderPass pass(nullptr, &FController);
    EXPECT_THROW(pass.BeginScene(), fmx::EContext3DException);
}

TEST_F(RenderPassTest, PreAndPostProcessingRunTheirEnabledPasses)
{
    TRecordingController post;
    post.PassId = "post";
    post.Type = TRenderPassType::Post;
    post.Log = &FLog;
    TRecordingController intermediate;
    intermediate.PassId = "intermediate";
    intermediate.Type = TRenderPassType::Intermediate;
    // Has the default type, the same as the fixture's controller whose pass does run in
    // PreProcessing, so being disabled is all that keeps this one out.
    TRecordingController disabled;
    disabled.PassId = "disabled";
    disabled.IsEnabled = false;
    NewPass(FController);
    NewPass(post);
    NewPass(intermediate);
    NewPass(disabled);

    EXPECT_TRUE(FContext->PreProcessing(&FRenderContext));
    EXPECT_EQ(FLog.front(), "Begin pass FF0000FF 1 0");
    // Exactly one drawing although four passes are registered. The intermediate and disabled
    // controllers have no Log, but a run of theirs would still show here as another "DefaultProc".
    EXPECT_EQ(std::count(FLog.begin(), FLog.end(), "DefaultProc"), 1);
    FLog.clear();
    EXPECT_TRUE(FContext->PostProcessing(&FRenderContext));
    EXPECT_EQ(FLog.front(), "Begin post FF0000FF 1 0");
    EXPECT_EQ(std::count(FLog.begin(), FLog.end(), "DefaultProc"), 1);
    EXPECT_EQ(intermediate.FrameCount, 0u);
    EXPECT_EQ(disabled.FrameCount, 0u);
    // Without a render context the answer is false even though the registry is filled.
    EXPECT_FALSE(FContext->PreProcessing(nullptr));
}

// A frame abandoned on its way (the window it was for left its size) ends at the start of the
// next iteration: a pass begun is ended as after its last (its context back at its size, no pass
// current), one not begun yet is neither begun nor counted, nor is any pass after it.
TEST_F(RenderPassTest, AnAbandonedFrameEndsThePassesAtTheNextIteration)
{
    // One point of abandonment with the calls and frame counts it should leave behind. FirstFrames
    // belongs to "pass", SecondFrames to "next".
    struct TCase {
        const char* What;
        // Iterations ended (of both passes) when the frame is abandoned.
        int AbandonedAfter;
        TCallLog Expected;
        std::uint64_t FirstFrames, SecondFrames;
    };
    const TCallLog first = {"Begin pass FF0000FF 1 0", "SetContextSize 0 0 64 32", "BeginIteration 0", "DefaultProc",
                            "EndIteration 0"};
    const TCallLog end = {"End pass", "SetContextSize 1 2 640 480"};
    const TCallLog second = {"BeginIteration 1", "DefaultProc", "EndIteration 1"};
    const TCallLog next = {"Begin next FF0000FF 1 0",
                           "SetContextSize 0 0 64 32",
                           "BeginIteration 0",
                           "DefaultProc",
                           "EndIteration 0",
                           "End next",
                           "SetContextSize 1 2 640 480"};
    const auto joined = [](std::initializer_list<TCallLog> AParts) {
        TCallLog log;
        for (const TCallLog& part : AParts)
            log.insert(log.end(), part.begin(), part.end());
        return log;
    };
    // The abandoning condition is "ended iterations >= AbandonedAfter". With 0 it holds at once
    // and nothing begins; with 1 it holds after the first of two iterations, so the pass is ended
    // early; with 2 the first pass finishes and "next" never begins; 99 is out of reach, as a full
    // run ends three iterations.
    const TCase cases[] = {
        {"before the first pass", 0, {}, 0, 0},
        {"after the first pass's first iteration", 1, joined({first, end}), 1, 0},
        {"after the first pass", 2, joined({first, second, end}), 1, 0},
        {"never", 99, joined({first, second, end, next}), 1, 1},
    };
    FController.PassIterations = 2;
    NewPass(FController);
    TRecordingController following;
    following.PassId = "next";
    following.Log = &FLog;
    NewPass(following);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Not just tidying: the Abandoned condition counts lines in this log, so leftovers of the
        // previous case would abandon the frame too early.
        FLog.clear();
        FController.FrameCount = following.FrameCount = 0;
        FRenderContext.Abandoned = [&] {
            return std::count_if(FLog.begin(), FLog.end(), [](const std::string& ACall) {
                       return ACall.starts_with("EndIteration");
                   }) >= c.AbandonedAfter;
        };
        // An abandoned frame still answers true; the result does not tell whether all passes ran.
        EXPECT_TRUE(FContext->PreProcessing(&FRenderContext));
        EXPECT_EQ(FLog, c.Expected);
        EXPECT_EQ(FContext->Viewport, (TZorvaneContextSize{1, 2, 640, 480}));
        EXPECT_EQ(FContext->CurrentPass(), nullptr);
        EXPECT_EQ(FController.FrameCount, c.FirstFrames);
        EXPECT_EQ(following.FrameCount, c.SecondFrames);
    }
}

TEST_F(RenderPassTest, ProcessingAnswersWhetherThereIsARegistry)
{
    EXPECT_FALSE(FContext->PreProcessing(&FRenderContext)); // empty registry
    TRecordingController post;
    post.Type = TRenderPassType::Post;
    NewPass(post);
    EXPECT_TRUE(FContext->PreProcessing(&FRenderContext)); // no Pre pass: nothing run
    EXPECT_TRUE(FLog.empty());

    // A context made on a window has no registry at all.
    fmx::TContext3DPtr window =
        fmx::TContextManager::CreateFromWindow(nullptr, 100, 100, fmx::TMultisample::None, false);
    // An unchecked cast, which relies on the context manager handing out engine contexts while the
    // recording backend is in place.
    auto* engine = static_cast<TZorvaneContext*>(window.get());
    EXPECT_EQ(engine->RenderPasses(), nullptr);
    EXPECT_FALSE(engine->PreProcessing(&FRenderContext));
    EXPECT_FALSE(engine->PostProcessing(&FRenderContext));
}

TEST_F(RenderPassTest, PassStackAndCurrentPass)
{
    TRenderPass* outer = NewPass(FController);
    TRecordingController other;
    other.PassId = "inner";
    TRenderPass* inner = NewPass(other);
    FContext->BeginRenderPass(outer);
    FContext->BeginRenderPass(inner);
    EXPECT_EQ(FContext->CurrentPass(), inner);
    // Clears the current pass without emptying the stack: with outer and inner begun, the current
    // pass goes from inner to none, and the next EndRenderPass still drops inner and comes back to
    // outer.
    FContext->ResetRenderPasses();
    EXPECT_EQ(FContext->CurrentPass(), nullptr);
    FContext->EndRenderPass();
    EXPECT_EQ(FContext->CurrentPass(), outer);
    FContext->EndRenderPass();
    EXPECT_EQ(FContext->CurrentPass(), nullptr);
}

// A pass that tells when it is freed.
class TCountedPass : public TRenderPass {
public:
    TCountedPass(fmx::TContext3D* AContext, IZorvaneRenderPassController* AController, int& AFreed)
        : TRenderPass(AContext, AController), FFreed(AFreed)
    {
    }
    ~TCountedPass() override { ++FFreed; }

private:
    // Refers to a counter local to the test, so the passes have to be gone before the test
    // returns; the Clear at its end sees to that.
    int& FFreed;
};

TEST_F(RenderPassTest, RegistryOwnsItsPasses)
{
    TRenderPasses& passes = *FContext->RenderPasses();
    int freed = 0;
    auto* first = new TCountedPass(FContext, &FController, freed);
    first->SetId("a");
    passes.AddOrSetValue("a", first);
    // Adding must compare the pointers before it frees the old entry. Otherwise this call would
    // free the very pass it then stores.
    passes.AddOrSetValue("a", first); // the same pass again: kept
    EXPECT_EQ(freed, 0);

    auto* second = new TCountedPass(FContext, &FController, freed);
    second->SetId("a");
    passes.AddOrSetValue("a", second); // replaces and frees the first
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(passes.Count(), 1);

    // A pass without id is let go, not freed.
    auto* anonymous = new TCountedPass(FContext, &FController, freed);
    passes.AddOrSetValue("b", anonymous);
    passes.Remove("b");
    EXPECT_EQ(freed, 1);
    // Its id was never set, so the removal left ownership with the test, which has to free it
    // here.
    delete anonymous;
    EXPECT_EQ(freed, 2);

    passes.Clear();
    // First, anonymous and second: each of the three passes was freed exactly once.
    EXPECT_EQ(freed, 3);
}

TEST_F(RenderPassTest, RemovedPassLeavesNoDanglingReferences)
{
    TRenderPass* pass = NewPass(FController);
    FContext->AddIntermediatePass(pass);
    // The second add of the same pass has no effect. A duplicate entry could be left behind when
    // the pass is removed.
    FContext->AddIntermediatePass(pass);
    ASSERT_EQ(FContext->IntermediatePasses()->size(), 1u);
    FContext->BeginRenderPass(pass);

    // A copy, because Remove frees the pass, and a reference to its id could die while the
    // registry still uses it.
    const std::string id = pass->Id();
    FContext->RenderPasses()->Remove(id);
    EXPECT_TRUE(FContext->IntermediatePasses()->empty());
    EXPECT_EQ(FContext->CurrentPass(), nullptr);
}

TEST(FogSettingsTest, CreateMakesOpaqueBlack)
{
    const TZorvaneFogSettings fog = TZorvaneFogSettings::Create(true, 2, 0.001f, 100.0f, 500.0f);
    EXPECT_TRUE(fog.Enabled);
    EXPECT_EQ(fog.Mode, 2);
    EXPECT_EQ(fog.FogEnd, 500.0f);
    EXPECT_EQ(fog.Color, fmx::TAlphaColorF(0, 0, 0, 1));
    // Create sets the alpha to 1, whereas a default-made record has all four components at 0, so
    // the two blacks do not compare equal.
    EXPECT_EQ(TZorvaneFogSettings{}.Color, fmx::TAlphaColorF(0, 0, 0, 0));
}

} // namespace
