// Message boxes and the open-file dialog by default: on a display a window of their own (ours
// with the text and OK; the desktop's file chooser), answered by clicks and keys synthesised
// with XTEST; without a display standard error and no file.
#include "Fmx.Dialogs.h"

#include "HangWatch.h"
#include "ScopedState.h"
#include "XInput.h"

#include "Fmx.Threads.h"
#include "Platform.Window.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

using namespace fmx;

namespace {

// The tests that click and type run on a server of their own (DialogsInputServer).
bool CanClick()
{
    return zvtest::OnInputServer() && zvtest::HaveDisplay() && zvtest::HaveXTest();
}

} // namespace

TEST(MessageBox, WithoutADisplayTheTextGoesToStandardError)
{
    const zvtest::TScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    testing::internal::CaptureStderr();
    ShowMessage("Failed to load model data: no such file");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to load model data: no such file\n");
}

// The box opens with the keys on OK (a long text stands in a field that takes none).
TEST(MessageBox, ItOpensWithTheFocusOnOK)
{
    const zvtest::TScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    std::string longText;
    for (int line = 0; line < 100; ++line)
        longText += "A line of a long message\n";
    for (const std::string& text : {std::string("Saved."), longText}) {
        SCOPED_TRACE(text.size());
        TObjectPtr<TMessageForm> form(Create<TMessageForm>(nullptr));
        form->Build(text);
        EXPECT_EQ(dynamic_cast<TMemo*>(form->Message()) != nullptr, text == longText);
        IControl* focused = nullptr;
        TForm::SetModalHook([&](TForm& AForm) {
            focused = AForm.Focused();
            AForm.SetModalResult(mrOk);
        });
        form->ShowModal();
        TForm::SetModalHook(nullptr);
        EXPECT_EQ(focused, static_cast<IControl*>(form->OKButton()));
    }
}

// The box's controls are its own, but whoever frees one first (a handler, the program), the
// box answers none for it from then on and still answers the other.
TEST(MessageBox, AControlFreedBeforeTheBoxIsAnsweredAsNone)
{
    const zvtest::TScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    const struct {
        const char* Name;
        TControl* (*Read)(const TMessageForm&);
    } controls[] = {
        {"Message", [](const TMessageForm& AForm) -> TControl* { return AForm.Message(); }},
        {"OKButton", [](const TMessageForm& AForm) -> TControl* { return AForm.OKButton(); }},
    };
    for (const auto& freed : controls) {
        SCOPED_TRACE(freed.Name);
        TObjectPtr<TMessageForm> form(Create<TMessageForm>(nullptr));
        form->Build("Saved.");
        freed.Read(*form)->Free();
        for (const auto& control : controls)
            EXPECT_EQ(control.Read(*form) == nullptr, &control == &freed) << control.Name;
    }
}

TEST(DialogsInputServer, TheInputTestsPassOnAServerOfTheirOwn)
{
    zvtest::ExpectPassOnInputServer("MessageBox.OnADisplay*:OpenDialog.OnADisplay*");
}

// Dismissed as a user does: OK clicked, Enter (OK is the default button) or Escape.
TEST(MessageBox, OnADisplayItIsAWindowWithTheTextAndOK)
{
    if (!CanClick())
        GTEST_SKIP() << "on the server of its own only, with XTEST (DialogsInputServer)";
    const std::string text = "Failed to store model data in binary storage: the disk is full";
    enum class TWay { Click, Enter, Escape };
    for (const TWay way : {TWay::Click, TWay::Enter, TWay::Escape}) {
        SCOPED_TRACE(int(way));
        std::thread user;
        int shown = 0;
        TForm::SetModalHook([&](TForm& AForm) {
            ++shown;
            auto& form = dynamic_cast<TMessageForm&>(AForm);
            EXPECT_EQ(form.Caption(), platform::ProgramName());
            EXPECT_EQ(form.Message()->Text(), text);
            EXPECT_TRUE(form.OKButton()->Default());
            const TRectF message = form.Message()->AbsoluteRect();
            const TRectF ok = form.OKButton()->AbsoluteRect();
            EXPECT_LE(message.Bottom, ok.Top);
            const std::uintptr_t window = form.Handle()->Window()->Handle();
            user = std::thread([=] {
                zvtest::TGrab grab;
                EXPECT_TRUE(zvtest::WaitForPicture(
                    window,
                    [&](const zvtest::TGrab& AGrab) { return AGrab.Dark(ok) > 10 && AGrab.Dark(message) > 100; },
                    grab));
                std::string title;
                EXPECT_TRUE(zvtest::WindowTitle(window, title));
                EXPECT_EQ(title, platform::ProgramName());
                if (way == TWay::Click) {
                    zvtest::ClickInWindow(window, int((ok.Left + ok.Right) / 2), int((ok.Top + ok.Bottom) / 2));
                } else {
                    zvtest::PointAtWindow(window);
                    zvtest::PressKey(way == TWay::Enter ? XK_Return : XK_Escape);
                }
                zvtest::EnsureClosed(window);
            });
        });
        ShowMessage(text);
        user.join();
        TForm::SetModalHook(nullptr);
        EXPECT_EQ(shown, 1);
    }
}

TEST(OpenDialog, WithoutADisplayOrAHandlerNoFileIsPicked)
{
    const zvtest::TScopedEnvironment noDisplay("DISPLAY", std::nullopt);
    TObjectPtr<TOpenDialog> dialog = MakeObject<TOpenDialog>(nullptr);
    EXPECT_FALSE(dialog->Execute());
    EXPECT_TRUE(dialog->Files().empty());
}

// The desktop's chooser: typed a path into, it answers that file; closed, it answers none.
TEST(OpenDialog, OnADisplayTheDesktopsFileChooserPicksAFile)
{
    if (!CanClick())
        GTEST_SKIP() << "on the server of its own only, with XTEST (DialogsInputServer)";
    const std::filesystem::path folder =
        std::filesystem::path(::testing::TempDir()) / ("chooser-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "walk.dae").string();
    std::ofstream(file) << "<COLLADA/>";
    const std::string title = "Select an animation file ...";
    TObjectPtr<TOpenDialog> dialog = MakeObject<TOpenDialog>(nullptr);
    dialog->SetTitle(title);
    dialog->SetDefaultExt(".dae");
    dialog->SetOptions({TOpenOption::AllowMultiSelect, TOpenOption::PathMustExist, TOpenOption::FileMustExist});

    struct TRow {
        const char* Name;
        bool Pick;
    };
    for (const TRow row : {TRow{"typed and confirmed", true}, TRow{"closed", false}}) {
        SCOPED_TRACE(row.Name);
        std::thread user([&] {
            // No connection to the server until the chooser is up: GTK grabs the server while it
            // starts, and a connection opened meanwhile would hold Xlib's global lock, which
            // GTK's next call waits for.
            std::promise<void> up;
            TThread::Queue(nullptr, [&] { up.set_value(); });
            up.get_future().wait();
            std::uintptr_t window = 0;
            const auto deadline = std::chrono::steady_clock::now() + zvtest::AnswerLimit();
            while (window == 0 && std::chrono::steady_clock::now() < deadline) {
                window = zvtest::FindWindowByTitle(title);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            ASSERT_NE(window, 0u) << "no chooser titled \"" << title << "\"";
            // Let the chooser settle before it is typed into.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (row.Pick) {
                zvtest::PointAtWindow(window);
                // A "/" opens the chooser's location field with it (held until the field is up,
                // which takes its release); the rest of the path follows.
                zvtest::PressKey(XK_slash, false, 500);
                zvtest::TypeText(file.substr(1));
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                zvtest::PressKey(XK_Return);
            } else {
                zvtest::SendWindowCloseRequest(window);
            }
            zvtest::EnsureClosed(window);
        });
        const bool picked = dialog->Execute();
        user.join();
        EXPECT_EQ(picked, row.Pick);
        EXPECT_EQ(dialog->Files(), row.Pick ? std::vector<std::string>{file} : std::vector<std::string>{});
    }
    std::filesystem::remove_all(folder);

    // GTK, loaded now, installed X error handlers of its own (which drop the errors of
    // connections it did not open): a window's shared image made again for a new size still
    // hears whether the server attached it, and puts through it.
    auto window = platform::TNativeWindow::Create(0, 0, 32, 16, "after the chooser");
    ASSERT_NE(window, nullptr);
    window->Show();
    const std::vector<std::uint32_t> pixels(64 * 32, 0xFF336699u);
    window->PutImage(pixels.data(), 32, 16, 64, 0, 0, 32, 16);
    window->SetBounds(0, 0, 64, 32);
    window->PutImage(pixels.data(), 64, 32, 64, 0, 0, 64, 32);
    window->Sync();
    EXPECT_TRUE(window->SharedImages());
}
