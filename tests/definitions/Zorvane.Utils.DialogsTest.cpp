// The engine's windows: the load-options close mapping as a table, the progress window's
// procedure and its failures, the load-options window answered through the modal hook (with the
// open-file dialog's handler replaced), its keyboard (Tab, Space, Enter) and its input held
// while the open-file dialog waits, given to its input rules as window events, and the logging
// window shown again or anew; a control a program frees is left alone by its window. Under a
// display (scripts/test starts a virtual one) each window is a real one that opens and closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "HangWatch.h"
#include "LogCapture.h"
#include "ScopedState.h"

#include "Fmx.Dialogs.h"
#include "Fmx.Forms.h"
#include "Platform.Window.h"
#include "Zorvane.Utils.Dialogs.h"

using namespace zorvane;

namespace {

// Replaces the message box, the open-file dialog and the modal hook for a test.
class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FOldDelay = TProgressForm::SetStartDelay(5);
        FOldBox = fmx::SetMessageBoxHandler([this](const std::string& AText) { FMessages.push_back(AText); });
    }
    void TearDown() override
    {
        TProgressForm::SetStartDelay(FOldDelay);
        fmx::SetMessageBoxHandler(std::move(FOldBox));
        fmx::SetOpenDialogHandler(nullptr);
        fmx::TForm::SetModalHook(nullptr);
    }

    std::vector<std::string> FMessages;

private:
    int FOldDelay = 0;
    fmx::TMessageBoxHandler FOldBox;
};

TZorvaneLoadOptions PassedOptions()
{
    TZorvaneLoadOptions options("models/robot.dae");
    options.TextureLimits = fmx::TPoint(512, 256);
    options.AdditionalAnimations = {"walk.dae"};
    options.Caching = {TAnimationCachingFlag::AllAttributes};
    options.ExtractDirectory = "/tmp/x";
    return options;
}

// A key struck on the form's window, as its events reach the form's input rules.
void Strike(fmx::TForm& AForm, fmx::TKeyCode AKey, unsigned AModifiers = 0)
{
    platform::TWindowEvent event;
    event.Key = AKey;
    event.Char = AKey == fmx::vkSpace ? U' ' : 0;
    event.Modifiers = AModifiers;
    for (const auto kind : {platform::TWindowEventKind::KeyDown, platform::TWindowEventKind::KeyUp}) {
        event.Kind = kind;
        AForm.Input().HandleEvent(event);
    }
}

// A left click in the middle of the control, through the form's input rules.
void ClickOn(fmx::TForm& AForm, fmx::TControl& AControl)
{
    const fmx::TRectF rect = AControl.AbsoluteRect();
    platform::TWindowEvent event;
    event.X = int((rect.Left + rect.Right) / 2);
    event.Y = int((rect.Top + rect.Bottom) / 2);
    event.Kind = platform::TWindowEventKind::ButtonDown;
    event.Modifiers = platform::wmLeftButton;
    AForm.Input().HandleEvent(event);
    event.Kind = platform::TWindowEventKind::ButtonUp;
    event.Modifiers = 0;
    AForm.Input().HandleEvent(event);
}

// The form's picture as painted now.
std::vector<std::uint32_t> Picture(fmx::TForm& AForm)
{
    AForm.PaintChanged();
    std::vector<std::uint32_t> pixels;
    auto& bitmap = const_cast<fmx::TBitmap&>(AForm.PaintBitmap());
    fmx::WithMappedPixels(bitmap, fmx::TMapAccess::Read, [&](const fmx::TBitmapData& AData) {
        for (int y = 0; y < bitmap.Height(); ++y)
            for (int x = 0; x < bitmap.Width(); ++x)
                pixels.push_back(AData.GetPixel(x, y));
    });
    return pixels;
}

// How many pixels differ between two pictures of the form inside the rectangles (AInside), or
// outside all of them.
int Changed(const std::vector<std::uint32_t>& ABefore, const std::vector<std::uint32_t>& AAfter, int AWidth,
            const std::vector<fmx::TRectF>& ARects, bool AInside)
{
    int count = 0;
    for (std::size_t i = 0; i < ABefore.size() && i < AAfter.size(); ++i) {
        if (ABefore[i] == AAfter[i])
            continue;
        const fmx::TPointF at(float(int(i) % AWidth) + 0.5f, float(int(i) / AWidth) + 0.5f);
        const bool inside =
            std::any_of(ARects.begin(), ARects.end(), [&](const fmx::TRectF& ARect) { return ARect.Contains(at); });
        count += inside == AInside ? 1 : 0;
    }
    return count;
}

// The load-options window without a display (it paints into its picture) run modally, the
// test's steps in the modal hook; steps that a failed assertion ended early leave it cancelled.
void RunLoadOptions(const std::function<void(TLoadOptionsForm&)>& ASteps, TZorvaneLoadOptions& AResult,
                    const TZorvaneLoadOptions& AOptions = PassedOptions())
{
    const zvtest::TScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    fmx::TForm::SetModalHook([&](fmx::TForm& AForm) {
        ASteps(dynamic_cast<TLoadOptionsForm&>(AForm));
        if (AForm.ModalResult() == fmx::mrNone)
            AForm.SetModalResult(fmx::mrCancel);
    });
    AResult = TLoadOptionsForm::Execute(AOptions);
}

} // namespace

TEST(LoadOptionsChoiceTest, CloseHandlerMapping)
{
    using F = TAnimationCachingFlag;
    struct TRow {
        const char* Name;
        TLoadOptionsChoice Choice;
        fmx::TPoint Limits;
        TAnimationCachingFlags Caching;
        std::vector<std::string> Animations;
    };
    const std::vector<TRow> rows = {
        {"Unlimited drops the limits passed in",
         {0, true, false, false, 1, false, {"run.dae"}},
         {0, 0},
         {F::AllAttributes},
         {"walk.dae"}},
        {"128 px", {1, false, true, false, 0, false, {}}, {128, 128}, {}, {"walk.dae"}},
        {"4096 px, vertex positions only",
         {6, false, false, false, 2, false, {}},
         {4096, 4096},
         {F::VertexPosition},
         {"walk.dae"}},
        {"No Caching with Compressed ticked",
         {3, false, false, false, 0, true, {}},
         {512, 512},
         {F::Compressed},
         {"walk.dae"}},
        {"All Attributes compressed",
         {2, false, false, false, 1, true, {}},
         {256, 256},
         {F::AllAttributes, F::Compressed},
         {"walk.dae"}},
        {"Import Animations takes the list",
         {0, false, false, true, 0, false, {"run.dae", "jump.dae"}},
         {0, 0},
         {},
         {"run.dae", "jump.dae"}},
        {"Import Animations with an empty list", {0, false, false, true, 0, false, {}}, {0, 0}, {}, {}},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        const TZorvaneLoadOptions passed = PassedOptions();
        const TZorvaneLoadOptions result = TLoadOptionsForm::ApplyChoice(passed, row.Choice);
        EXPECT_EQ(result.TextureLimits, row.Limits);
        EXPECT_EQ(result.Caching, row.Caching);
        EXPECT_EQ(result.AdditionalAnimations, row.Animations);
        EXPECT_EQ(result.ImportLights, row.Choice.ImportLights);
        EXPECT_EQ(result.ImportCameras, row.Choice.ImportCameras);
        EXPECT_EQ(result.ImportAnimations, row.Choice.ImportAnimations);
        // What the window does not edit comes back as passed.
        EXPECT_EQ(result.FileInfo.PathOrUID, passed.FileInfo.PathOrUID);
        EXPECT_EQ(result.ExtractDirectory, passed.ExtractDirectory);
    }
    fmx::TForm::SetModalHook(nullptr);
}

TEST_F(DialogsTest, ProgressWindowRunsItsProcedureAndAlwaysCloses)
{
    struct TRow {
        const char* Name;
        bool Raise;
    };
    for (const TRow row : {TRow{"runs", false}, TRow{"raises", true}}) {
        SCOPED_TRACE(row.Name);
        FMessages.clear();
        zvtest::TLogCapture log;
        int runs = 0;
        std::string caption;
        TProgressForm::Open("Loading model ...", [&](TProgressForm* AForm) {
            ++runs;
            caption = AForm->Caption();
            EXPECT_TRUE(AForm->Visible());
            EXPECT_EQ(AForm->Label()->Text(), "Loading model ...");
            if (row.Raise)
                throw fmx::Exception("no such model");
        });
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(caption, "Loading model ...");
        const std::vector<std::string> lines = log.Lines();
        if (row.Raise) {
            EXPECT_EQ(FMessages, (std::vector<std::string>{"<ERROR> no such model"}));
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "<ERROR> no such model"), 1);
        } else {
            EXPECT_TRUE(FMessages.empty());
        }
    }
}

// The procedure may free the window it is handed, which owns the worker that handed it over and
// waits for it: Open returns, the worker (still waiting in its Synchronize until the procedure
// has ended) ends, and window and worker are freed (the run's leak check counts them). Under the
// address sanitizer with use-after-return detection on.
TEST_F(DialogsTest, ProgressWindowFreedByItsProcedure)
{
    zvtest::TScopedEnvironment options("ASAN_OPTIONS", zvtest::WithUseAfterReturnDetection());
    const zvtest::THangWatch watch("a progress window freed by its procedure", zvtest::AnswerLimit());
    zvtest::RunInOwnProcess([this] {
        for (const bool raises : {false, true}) {
            SCOPED_TRACE(raises ? "raising after" : "returning");
            FMessages.clear();
            zvtest::TLogCapture log;
            int runs = 0;
            TProgressForm::Open("Loading model ...", [&](TProgressForm* AForm) {
                ++runs;
                AForm->Free();
                if (raises)
                    throw fmx::Exception("no such model");
            });
            EXPECT_EQ(runs, 1);
            EXPECT_FALSE(fmx::TThread::CheckSynchronize()) << "nothing left queued";
            const std::vector<std::string> lines = log.Lines();
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "<ERROR> no such model"), raises ? 1 : 0);
            EXPECT_EQ(FMessages,
                      raises ? std::vector<std::string>{"<ERROR> no such model"} : std::vector<std::string>{});
        }
    });
}

TEST_F(DialogsTest, LoadOptionsWindowAnsweredThroughTheModalHook)
{
    fmx::SetOpenDialogHandler([](fmx::TOpenDialog& ADialog) {
        EXPECT_EQ(ADialog.Title(), "Select an animation file ...");
        EXPECT_EQ(ADialog.DefaultExt(), ".dae");
        EXPECT_TRUE(ADialog.Options().Contains(fmx::TOpenOption::AllowMultiSelect));
        ADialog.Files() = {"run.dae", "jump.dae", "swim.dae"};
        return true;
    });
    int shown = 0;
    fmx::TForm::SetModalHook([&](fmx::TForm& AForm) {
        ++shown;
        auto& form = dynamic_cast<TLoadOptionsForm&>(AForm);
        EXPECT_EQ(form.Caption(), "Load Options ...");
        EXPECT_EQ(form.Width(), 640);
        EXPECT_EQ(form.Height(), 860);
        EXPECT_EQ(form.Filename()->Text(), "models/robot.dae");
        EXPECT_TRUE(form.Filename()->ReadOnly());
        EXPECT_EQ(form.TextureLimits()->Count(), 7);
        EXPECT_EQ(form.TextureLimits()->Selected(), "Unlimited");
        EXPECT_EQ(form.Caching()->Selected(), "All Attributes");
        EXPECT_EQ(form.AnimationList()->Count(), 0) << "the additional animations are not listed";
        EXPECT_EQ(form.OKButton()->Margins()->Rect(), fmx::TRectF(8, 16, 8, 8));
        EXPECT_EQ(form.OKButton()->Align(), fmx::TAlignLayout::MostBottom);
        form.TextureLimits()->SetItemIndex(2);
        form.ImportCameras()->SetIsChecked(true);
        form.ImportAnims()->SetIsChecked(true);
        form.Caching()->SetItemIndex(2);
        form.AddAnimationButton()->Click();
        form.AnimationList()->SetItemIndex(1);
        form.RemoveAnimationButton()->Click();
        form.OKButton()->Click();
    });
    const TZorvaneLoadOptions result = TLoadOptionsForm::Execute(PassedOptions());
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(result.TextureLimits, fmx::TPoint(256, 256));
    EXPECT_TRUE(result.ImportCameras);
    EXPECT_TRUE(result.ImportLights) << "as passed in: the box was left ticked";
    EXPECT_EQ(result.Caching, TAnimationCachingFlags{TAnimationCachingFlag::VertexPosition});
    EXPECT_EQ(result.AdditionalAnimations, (std::vector<std::string>{"run.dae", "swim.dae"}));
    EXPECT_EQ(result.ExtractDirectory, "/tmp/x");
}

TEST_F(DialogsTest, LoggingWindowIsSharedOnlyWhenAsked)
{
    TLoggingForm* shared = TLoggingForm::Open("Shader", "first", true);
    TLoggingForm* again = TLoggingForm::Open("Shader 2", "second", true);
    EXPECT_EQ(again, shared);
    EXPECT_EQ(shared->Caption(), "Shader 2");
    EXPECT_EQ(shared->Memo()->Text(), "second");
    EXPECT_TRUE(shared->Memo()->ReadOnly());
    EXPECT_EQ(shared->Memo()->FontFamily(), "Consolas");
    EXPECT_TRUE(shared->Visible());
    // Closing hides the shared window; it stays for the next message.
    shared->Close();
    EXPECT_FALSE(shared->Visible());
    EXPECT_EQ(TLoggingForm::SharedForm(), shared);

    TLoggingForm* one = TLoggingForm::Open("A", "a", false);
    TLoggingForm* two = TLoggingForm::Open("B", "b", false);
    EXPECT_NE(one, two);
    EXPECT_NE(one, shared);
    // A window of its own frees itself once closed (from the message loop).
    const std::size_t before = fmx::TForm::Forms().size();
    one->Close();
    two->Close();
    fmx::Application().ProcessMessages();
    EXPECT_EQ(fmx::TForm::Forms().size(), before - 2);
    shared->Free();
    EXPECT_EQ(TLoggingForm::SharedForm(), nullptr);
}

// A program may free any control of the windows (it is handed the window): the window reads
// none for it from then on. The load-options window leaves that control's option as passed in
// and reads the others as the user left them; the progress window closes as ever; the shared
// logging window makes its text anew for the next message.
TEST_F(DialogsTest, AControlAProgramFreesLeavesItsOptionAsPassedIn)
{
    TZorvaneLoadOptions passed = PassedOptions();
    passed.ImportAnimations = false;
    // What every row's user chose before one control went.
    TZorvaneLoadOptions chosen = passed;
    chosen.TextureLimits = fmx::TPoint(256, 256);
    chosen.ImportLights = !passed.ImportLights;
    chosen.ImportCameras = !passed.ImportCameras;
    chosen.ImportAnimations = true;
    chosen.Caching = {TAnimationCachingFlag::VertexPosition, TAnimationCachingFlag::Compressed};
    chosen.AdditionalAnimations = {"run.dae"};
    using TAccessor = fmx::TControl* (*)(TLoadOptionsForm&);
    struct TRow {
        const char* Control;
        TAccessor Of;
        std::function<void(TZorvaneLoadOptions&)> Expect;
    };
    const auto same = [](TZorvaneLoadOptions&) {};
    const TRow rows[] = {
        {"Filename", [](TLoadOptionsForm& F) -> fmx::TControl* { return F.Filename(); }, same},
        {"TextureLimits", [](TLoadOptionsForm& F) -> fmx::TControl* { return F.TextureLimits(); },
         [&](TZorvaneLoadOptions& O) { O.TextureLimits = passed.TextureLimits; }},
        {"ImportLights", [](TLoadOptionsForm& F) -> fmx::TControl* { return F.ImportLights(); },
         [&](TZorvaneLoadOptions& O) { O.ImportLights = passed.ImportLights; }},
        {"ImportCameras", [](TLoadOptionsForm& F) -> fmx::TControl* { return F.ImportCameras(); },
         [&](TZorvaneLoadOptions& O) { O.ImportCameras = passed.ImportCameras; }},
        {"ImportAnims", [](TLoadOptionsForm& F) -> fmx::TControl* { return F.ImportAnims(); },
         [&](TZorvaneLoadOptions& O) {
             O.ImportAnimations = passed.ImportAnimations;
             O.AdditionalAnimations = passed.AdditionalAnimations;
         }},
        {"Caching", [](TLoadOptionsForm& F) -> fmx::TControl* { return F.Caching(); },
         [](TZorvaneLoadOptions& O) {
             O.Caching = {TAnimationCachingFlag::AllAttributes, TAnimationCachingFlag::Compressed};
         }},
        {"CompressedCache", [](TLoadOptionsForm& F) -> fmx::TControl* { return F.CompressedCache(); },
         [](TZorvaneLoadOptions& O) { O.Caching = {TAnimationCachingFlag::VertexPosition}; }},
        {"AnimationList", [](TLoadOptionsForm& F) -> fmx::TControl* { return F.AnimationList(); },
         [&](TZorvaneLoadOptions& O) { O.AdditionalAnimations = passed.AdditionalAnimations; }},
        {"RemoveAnimationButton", [](TLoadOptionsForm& F) -> fmx::TControl* { return F.RemoveAnimationButton(); },
         same},
        {"AddAnimationButton", [](TLoadOptionsForm& F) -> fmx::TControl* { return F.AddAnimationButton(); }, same},
        {"OKButton", [](TLoadOptionsForm& F) -> fmx::TControl* { return F.OKButton(); }, same},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Control);
        TZorvaneLoadOptions result;
        RunLoadOptions(
            [&](TLoadOptionsForm& AForm) {
                AForm.TextureLimits()->SetItemIndex(2);
                AForm.ImportLights()->SetIsChecked(chosen.ImportLights);
                AForm.ImportCameras()->SetIsChecked(chosen.ImportCameras);
                AForm.ImportAnims()->SetIsChecked(true);
                AForm.Caching()->SetItemIndex(2);
                AForm.CompressedCache()->SetIsChecked(true);
                AForm.AnimationList()->AddItem("run.dae");
                row.Of(AForm)->Free();
                EXPECT_EQ(row.Of(AForm), nullptr);
                // The buttons that are left still act on what is left.
                if (AForm.RemoveAnimationButton() && !AForm.AnimationList())
                    AForm.RemoveAnimationButton()->Click();
                AForm.SetModalResult(fmx::mrOk);
            },
            result, passed);
        TZorvaneLoadOptions expected = chosen;
        row.Expect(expected);
        EXPECT_EQ(result.TextureLimits, expected.TextureLimits);
        EXPECT_EQ(result.ImportLights, expected.ImportLights);
        EXPECT_EQ(result.ImportCameras, expected.ImportCameras);
        EXPECT_EQ(result.ImportAnimations, expected.ImportAnimations);
        EXPECT_EQ(result.Caching, expected.Caching);
        EXPECT_EQ(result.AdditionalAnimations, expected.AdditionalAnimations);
        EXPECT_EQ(result.ExtractDirectory, passed.ExtractDirectory);
    }
    fmx::TForm::SetModalHook(nullptr);

    int runs = 0;
    TProgressForm::Open("Loading model ...", [&](TProgressForm* AForm) {
        ++runs;
        AForm->Label()->Free();
        EXPECT_EQ(AForm->Label(), nullptr);
    });
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(FMessages.empty());

    TLoggingForm* shared = TLoggingForm::Open("Shader", "first", true);
    shared->Memo()->Free();
    EXPECT_EQ(shared->Memo(), nullptr);
    EXPECT_EQ(TLoggingForm::Open("Shader 2", "second", true), shared);
    ASSERT_NE(shared->Memo(), nullptr);
    EXPECT_EQ(shared->Memo()->Text(), "second");
    EXPECT_TRUE(shared->Memo()->ReadOnly());
    EXPECT_EQ(shared->Memo()->Owner(), shared);
    shared->Free();
}

TEST_F(DialogsTest, ModalFormWithoutHookOrWindowIsConfirmedAtOnce)
{
    // A form made while no display is named has no window.
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display != nullptr ? display : "";
    ::unsetenv("DISPLAY");
    fmx::TObjectPtr<TLoadOptionsForm> form(fmx::Create<TLoadOptionsForm>(nullptr));
    if (!saved.empty())
        ::setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_EQ(form->Handle()->Window(), nullptr);
    form->Build(PassedOptions());
    zvtest::TLogCapture log;
    EXPECT_EQ(form->ShowModal(), fmx::mrOk);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"form \"Load Options ...\" confirmed without a display"}));
    EXPECT_EQ(form->Options().TextureLimits, fmx::TPoint(0, 0)) << "the close handler ran";
}

// The window opens with the keys on its first control. Tab walks every enabled control that
// takes the keys, top to bottom as they stand, and wraps; Shift+Tab walks back. Each step
// repaints just the control that lost the focus and the one that took it, and the one that
// took it looks different from before.
TEST_F(DialogsTest, TabWalksTheLoadOptionsControlsAndTheFocusIsDrawnWhereItIs)
{
    TZorvaneLoadOptions result;
    RunLoadOptions(
        [](TLoadOptionsForm& AForm) {
            const std::vector<std::pair<const char*, fmx::TControl*>> order = {
                {"Import Lights", AForm.ImportLights()},
                {"Import Cameras", AForm.ImportCameras()},
                {"Import Animations", AForm.ImportAnims()},
                {"caching", AForm.Caching()},
                {"Compressed Cache", AForm.CompressedCache()},
                {"animation list", AForm.AnimationList()},
                {"Add Animation", AForm.AddAnimationButton()},
                {"Remove Animation", AForm.RemoveAnimationButton()},
                {"OK", AForm.OKButton()},
                {"wrapped round", AForm.TextureLimits()},
            };
            ASSERT_EQ(AForm.Focused(), static_cast<fmx::IControl*>(AForm.TextureLimits()));
            const fmx::TControl* above = AForm.TextureLimits();
            for (std::size_t i = 0; i + 1 < order.size(); ++i) {
                EXPECT_LT(above->AbsoluteRect().Top, order[i].second->AbsoluteRect().Top)
                    << order[i].first << " stands below the control before it";
                above = order[i].second;
            }
            const int width = AForm.ClientWidth();
            AForm.AddUpdateRect(fmx::TRectF(0, 0, float(width), float(AForm.ClientHeight())));
            std::vector<std::uint32_t> before = Picture(AForm);
            fmx::TControl* left = AForm.TextureLimits();
            for (const auto& [name, control] : order) {
                SCOPED_TRACE(name);
                Strike(AForm, fmx::vkTab);
                ASSERT_EQ(AForm.Focused(), static_cast<fmx::IControl*>(control));
                const std::vector<std::uint32_t> after = Picture(AForm);
                const fmx::TRectF took = control->AbsoluteRect();
                EXPECT_GT(Changed(before, after, width, {took}, true), 4)
                    << "the focus is drawn on the control that took it";
                const fmx::TRectF lost = left->AbsoluteRect();
                EXPECT_EQ(Changed(before, after, width, {took, lost}, false), 0) << "and nowhere else";
                before = after;
                left = control;
            }
            Strike(AForm, fmx::vkTab, platform::wmShift);
            EXPECT_EQ(AForm.Focused(), static_cast<fmx::IControl*>(AForm.OKButton())) << "Shift+Tab goes back";
            AForm.ImportCameras()->SetEnabled(false);
            AForm.ImportLights()->SetFocus();
            Strike(AForm, fmx::vkTab);
            EXPECT_EQ(AForm.Focused(), static_cast<fmx::IControl*>(AForm.ImportAnims())) << "past a disabled box";
            AForm.OKButton()->Click();
        },
        result);
}

// Space presses the focused check box or button (on its release: a held key clicks once),
// Enter the default button wherever the focus is.
TEST_F(DialogsTest, SpacePressesTheFocusedControlAndEnterTheDefaultButton)
{
    int dialogs = 0;
    fmx::SetOpenDialogHandler([&](fmx::TOpenDialog& ADialog) {
        ++dialogs;
        ADialog.Files() = {"run.dae"};
        return true;
    });
    TZorvaneLoadOptions result;
    RunLoadOptions(
        [&](TLoadOptionsForm& AForm) {
            // The options passed in have every box ticked.
            AForm.ImportCameras()->SetFocus();
            platform::TWindowEvent space;
            space.Kind = platform::TWindowEventKind::KeyDown;
            space.Key = fmx::vkSpace;
            space.Char = U' ';
            AForm.Input().HandleEvent(space);
            AForm.Input().HandleEvent(space); // the key repeats while it is held
            EXPECT_TRUE(AForm.ImportCameras()->IsPressed());
            EXPECT_TRUE(AForm.ImportCameras()->IsChecked()) << "cleared on the release";
            space.Kind = platform::TWindowEventKind::KeyUp;
            AForm.Input().HandleEvent(space);
            EXPECT_FALSE(AForm.ImportCameras()->IsPressed());
            EXPECT_FALSE(AForm.ImportCameras()->IsChecked());

            AForm.AddAnimationButton()->SetFocus();
            Strike(AForm, fmx::vkSpace);
            EXPECT_EQ(dialogs, 1);
            EXPECT_EQ(AForm.AnimationList()->Items(), std::vector<std::string>{"run.dae"});

            // Enter on a focused check box leaves it as it is and confirms the window.
            AForm.ImportLights()->SetFocus();
            Strike(AForm, fmx::vkReturn);
            EXPECT_TRUE(AForm.ImportLights()->IsChecked());
            EXPECT_EQ(AForm.ModalResult(), fmx::mrOk);
        },
        result);
    EXPECT_FALSE(result.ImportCameras);
    EXPECT_TRUE(result.ImportLights);
    EXPECT_EQ(result.AdditionalAnimations, std::vector<std::string>{"run.dae"});
}

// While the open-file dialog of "Add Animation" waits, the window takes no input: a second click
// on the button opens no second dialog and Tab moves no focus. Once it is answered, the window
// takes input again.
TEST_F(DialogsTest, WhileTheOpenFileDialogWaitsTheLoadOptionsWindowTakesNoInput)
{
    int dialogs = 0;
    TLoadOptionsForm* window = nullptr;
    fmx::SetOpenDialogHandler([&](fmx::TOpenDialog& ADialog) {
        ++dialogs;
        if (window != nullptr && dialogs == 1) {
            EXPECT_TRUE(window->Input().Refused());
            ClickOn(*window, *window->AddAnimationButton());
            Strike(*window, fmx::vkTab);
            EXPECT_EQ(window->Focused(), static_cast<fmx::IControl*>(window->AddAnimationButton()));
        }
        ADialog.Files() = {"walk.dae"};
        return true;
    });
    TZorvaneLoadOptions result;
    RunLoadOptions(
        [&](TLoadOptionsForm& AForm) {
            window = &AForm;
            ClickOn(AForm, *AForm.AddAnimationButton());
            EXPECT_EQ(dialogs, 1) << "one dialog for the first click, none for the second";
            EXPECT_FALSE(AForm.Input().Refused());
            ClickOn(AForm, *AForm.OKButton());
            EXPECT_EQ(AForm.ModalResult(), fmx::mrOk) << "the window takes clicks again";
        },
        result);
    EXPECT_EQ(result.AdditionalAnimations, std::vector<std::string>{"walk.dae"});
}

// A handler, hook or procedure may free the window it runs for, from any route the engine takes:
// the engine's windows (logging, progress, load options, message box, open-file dialog) then
// touch nothing of it, free nothing twice and answer as if it had been cancelled. A window shown
// with Show as well as run modally (ShowModal) may be freed from its OnShow. The sanitized build
// stops at any touch of a freed window; each row also leaves no window behind.
TEST_F(DialogsTest, EachWindowFreedByEachOfItsHandlersIsLeftAlone)
{
    const auto freeSender = [](fmx::TObject* ASender) { ASender->Free(); };
    // The window a handler of one of its controls frees.
    const auto freeForm = [](fmx::TForm* AForm) { return [AForm](fmx::TObject*) { AForm->Free(); }; };
    const TZorvaneLoadOptions passed = PassedOptions();
    // The load-options window run with the hook's steps; it is freed on the way, so the options
    // come back as passed in.
    const auto loadOptionsFreed = [&](const std::function<void(TLoadOptionsForm&)>& AHook) {
        const zvtest::TScopedEnvironment noDisplay("DISPLAY", std::nullopt);
        fmx::TForm::SetModalHook([&](fmx::TForm& AForm) { AHook(dynamic_cast<TLoadOptionsForm&>(AForm)); });
        const TZorvaneLoadOptions result = TLoadOptionsForm::Execute(passed);
        EXPECT_EQ(result.TextureLimits, passed.TextureLimits);
        EXPECT_EQ(result.AdditionalAnimations, passed.AdditionalAnimations);
        EXPECT_EQ(result.Caching, passed.Caching);
    };
    // An open-file dialog whose handler chooses a file and frees the dialog.
    const auto freeingDialog = [] {
        fmx::SetOpenDialogHandler([](fmx::TOpenDialog& ADialog) {
            ADialog.Files() = {"run.dae"};
            ADialog.Free();
            return true;
        });
    };
    const auto showFreeing = [](fmx::TForm& AForm) {
        AForm.SetOnShow([](fmx::TObject* ASender) { ASender->Free(); });
        AForm.Show();
    };
    // The message box as a window of its own (a display is needed for one).
    const auto boxFreed = [&](const std::function<void(fmx::TForm&)>& AHook) {
        fmx::TMessageBoxHandler old = fmx::SetMessageBoxHandler(nullptr);
        fmx::TForm::SetModalHook([&](fmx::TForm& AForm) {
            EXPECT_NE(dynamic_cast<fmx::TMessageForm*>(&AForm), nullptr);
            AHook(AForm);
        });
        fmx::ShowMessage("a message");
        fmx::SetMessageBoxHandler(std::move(old));
    };
    bool display = false;
    {
        fmx::TObjectPtr<fmx::TMessageForm> probe(fmx::Create<fmx::TMessageForm>(nullptr));
        display = probe->Handle()->Window() != nullptr;
    }
    struct TRow {
        const char* Name;
        std::function<void()> Run;
        bool NeedsDisplay = false;
    };
    const TRow rows[] = {
        {"logging: its OnShow, reached by Show",
         [&] {
             TLoggingForm* shared = TLoggingForm::Open("Shader", "first", true);
             shared->SetOnShow(freeSender);
             EXPECT_EQ(TLoggingForm::Open("Shader", "second", true), nullptr);
             EXPECT_EQ(TLoggingForm::SharedForm(), nullptr);
         }},
        {"logging: its text's OnChange",
         [&] {
             TLoggingForm* shared = TLoggingForm::Open("Shader", "first", true);
             shared->Memo()->SetOnChange(freeForm(shared));
             EXPECT_EQ(TLoggingForm::Open("Shader", "second", true), nullptr);
             EXPECT_EQ(TLoggingForm::SharedForm(), nullptr);
         }},
        {"progress: the modal hook",
         [&] {
             int runs = 0;
             fmx::TForm::SetModalHook([](fmx::TForm& AForm) { AForm.Free(); });
             TProgressForm::Open("Loading ...", [&](TProgressForm*) { ++runs; });
             EXPECT_EQ(runs, 0) << "a window freed before its procedure ran runs none";
         }},
        {"progress: its OnShow, reached by Show from the modal hook",
         [&] {
             fmx::TForm::SetModalHook(showFreeing);
             TProgressForm::Open("Loading ...", [](TProgressForm*) {});
         }},
        {"progress: the procedure it is handed the window by",
         [&] {
             int runs = 0;
             TProgressForm::Open("Loading ...", [&](TProgressForm* AForm) {
                 ++runs;
                 AForm->Free();
             });
             EXPECT_EQ(runs, 1);
         }},
        {"progress: the message box of the procedure's error",
         [&] {
             TProgressForm* window = nullptr;
             fmx::SetMessageBoxHandler([&](const std::string& AText) {
                 FMessages.push_back(AText);
                 window->Free();
             });
             TProgressForm::Open("Loading ...", [&](TProgressForm* AForm) {
                 window = AForm;
                 throw fmx::Exception("no such model");
             });
             EXPECT_EQ(FMessages, std::vector<std::string>{"<ERROR> no such model"});
         }},
        {"progress: its label's OnChange, as it reads Done",
         [&] {
             TProgressForm::Open("Loading ...",
                                 [&](TProgressForm* AForm) { AForm->Label()->SetOnChange(freeForm(AForm)); });
         }},
        {"progress: its OnClose, as the run ends",
         [&] {
             TProgressForm::Open("Loading ...", [&](TProgressForm* AForm) {
                 AForm->SetOnClose([](fmx::TObject* ASender, fmx::TCloseAction&) { ASender->Free(); });
             });
         }},
        {"load options: the modal hook", [&] { loadOptionsFreed([](TLoadOptionsForm& AForm) { AForm.Free(); }); }},
        {"load options: its OnShow, reached by Show from the modal hook",
         [&] { loadOptionsFreed([&](TLoadOptionsForm& AForm) { showFreeing(AForm); }); }},
        {"load options: its OnClose, as the run ends",
         [&] {
             loadOptionsFreed([](TLoadOptionsForm& AForm) {
                 AForm.SetOnClose([](fmx::TObject* ASender, fmx::TCloseAction&) { ASender->Free(); });
                 AForm.OKButton()->Click();
             });
         }},
        {"load options: the open-file dialog's handler, from Add Animation",
         [&] {
             TLoadOptionsForm* window = nullptr;
             fmx::SetOpenDialogHandler([&](fmx::TOpenDialog& ADialog) {
                 ADialog.Files() = {"run.dae"};
                 window->Free();
                 return true;
             });
             loadOptionsFreed([&](TLoadOptionsForm& AForm) {
                 window = &AForm;
                 AForm.AddAnimationButton()->Click();
             });
         }},
        {"load options: the list's OnChange, from Remove Animation",
         [&] {
             loadOptionsFreed([&](TLoadOptionsForm& AForm) {
                 AForm.AnimationList()->AddItem("run.dae");
                 AForm.AnimationList()->SetItemIndex(0);
                 AForm.AnimationList()->SetOnChange(freeForm(&AForm));
                 AForm.RemoveAnimationButton()->Click();
             });
         }},
        {"open-file dialog: its handler frees the dialog, from Add Animation",
         [&] {
             freeingDialog();
             const zvtest::TScopedEnvironment noDisplay("DISPLAY", std::nullopt);
             fmx::TForm::SetModalHook([](fmx::TForm& AForm) {
                 auto& form = dynamic_cast<TLoadOptionsForm&>(AForm);
                 form.ImportAnims()->SetIsChecked(true);
                 form.AddAnimationButton()->Click();
                 EXPECT_EQ(form.AnimationList()->Count(), 0) << "a dialog gone chose nothing";
                 form.OKButton()->Click();
             });
             EXPECT_TRUE(TLoadOptionsForm::Execute(passed).AdditionalAnimations.empty());
         }},
        {"open-file dialog: its handler frees the dialog",
         [&] {
             freeingDialog();
             fmx::TOwnedComponent<fmx::TOpenDialog> dialog(fmx::Create<fmx::TOpenDialog>(nullptr));
             EXPECT_FALSE(dialog->Execute());
             EXPECT_FALSE(dialog);
         }},
        {"message box: the modal hook", [&] { boxFreed([](fmx::TForm& AForm) { AForm.Free(); }); }, true},
        {"message box: its OnShow, reached by Show from the modal hook", [&] { boxFreed(showFreeing); }, true},
        {"message box: its OnClose, as it is confirmed",
         [&] {
             boxFreed([](fmx::TForm& AForm) {
                 AForm.SetOnClose([](fmx::TObject* ASender, fmx::TCloseAction&) { ASender->Free(); });
                 dynamic_cast<fmx::TMessageForm&>(AForm).OKButton()->Click();
             });
         },
         true},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        if (row.NeedsDisplay && !display) {
            std::printf("skipped without a display (the box has no window of its own): %s\n", row.Name);
            continue;
        }
        FMessages.clear();
        const std::size_t forms = fmx::TForm::Forms().size();
        row.Run();
        fmx::TForm::SetModalHook(nullptr);
        fmx::SetOpenDialogHandler(nullptr);
        fmx::SetMessageBoxHandler([this](const std::string& AText) { FMessages.push_back(AText); });
        // Windows released from the loop (closed to be freed) go now.
        fmx::Application().ProcessMessages();
        EXPECT_EQ(fmx::TForm::Forms().size(), forms) << "the window is gone, and no other is left";
    }
}
