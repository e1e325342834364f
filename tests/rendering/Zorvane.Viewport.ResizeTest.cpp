// A viewport filling a real window that another client resizes, as a window manager does when it
// maximizes the window or a drag of its corner ends, its frames drawn by the frame timer (the
// fixed frame rate on, as by default). Counted in frames, not seconds: the frame the window shows
// at its new size is rendered for that size, and it is the next frame; no picture without it
// (the form's fill behind an empty frame) comes first, however the frame timer's ticks fall.
// A close asked for right after a drag is answered within a frame or two.
//
// The frame: the viewport's colour (blue) with a red quad over its right half, so that a frame
// rendered for W x H is blue left of W / 2 and red right of it, out to the far corner. The
// window's last frame, or the server's black, shows otherwise at the new size.

#include "HangWatch.h"
#include "RenderingTestSupport.h"

#include "Fmx.Forms.h"
#include "Fmx.LifeWatch.h"
#include "Platform.Window.h"
#include "XInput.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace zorvane;
using namespace zvtest;

namespace {

constexpr std::uint32_t Blue = 0xFF0000FFu;
constexpr std::uint32_t Red = 0xFFFF0000u;

// What a grab of the window shows.
enum class TShown { Frame, Fill, Other };

bool Close(std::uint32_t APixel, std::uint32_t AColor)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((APixel >> shift) & 0xFF) - int((AColor >> shift) & 0xFF)) > 8)
            return false;
    return true;
}

// The frame rendered for the grab's size, the form's fill (its picture painted without a frame),
// or something else (the server's black before any paint, the last frame of another size).
TShown Shown(const TGrab& AGrab, std::uint32_t AFill)
{
    const int w = AGrab.Width, h = AGrab.Height;
    const std::pair<int, int> blue[] = {{1, 1}, {w / 2 - 3, h - 2}, {w / 2 - 3, 1}};
    const std::pair<int, int> red[] = {{w - 2, h - 2}, {w / 2 + 3, h - 2}, {w - 2, 1}};
    bool frame = true;
    for (const auto& [x, y] : blue)
        frame = frame && Close(AGrab.At(x, y), Blue);
    for (const auto& [x, y] : red)
        frame = frame && Close(AGrab.At(x, y), Red);
    if (frame)
        return TShown::Frame;
    return Close(AGrab.At(w - 2, h - 2), AFill) ? TShown::Fill : TShown::Other;
}

class ViewportResizeGLTest : public ViewportGLTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        ViewportGLTest::SetUp();
        if (!HaveDisplay())
            GTEST_SKIP() << "no X display";
        Form = fmx::Create<fmx::TForm>(nullptr);
        FFormLife = std::make_unique<fmx::TLifeWatch>(Form);
        Form->SetCaption("Resized by another client");
        Form->SetClientWidth(240);
        Form->SetClientHeight(180);
        Viewport = fmx::Create<TZorvaneViewport>(Form);
        Viewport->SetParent(Form);
        Viewport->SetAlign(fmx::TAlignLayout::Client);
        Viewport->SetColor(Blue);
        Viewport->SetFixedFrameRate(GetParam());
        Quad = fmx::Create<TTestQuad>(Form);
        Quad->Left = 0;
        Quad->Right = 1;
        Quad->Bottom = -1;
        Quad->Top = 1;
        Quad->SetParent(Viewport);
        Form->Show();
        Window = Form->Handle()->Window();
        ASSERT_NE(Window, nullptr);
        Id = Window->Handle();
    }

    void TearDown() override
    {
        if (FFormLife && FFormLife->Alive())
            Form->Free();
        FFormLife.reset();
        fmx::DoneApplication();
        ViewportGLTest::TearDown();
    }

    // The calls the frame timer queued (a tick, waited for a little), then one round of the
    // program's loop, which ends with its paint and the window's events: a grab after it sees
    // what the round put on the window (the window's connection synchronised, the grab going
    // through another), and no frame rendered after that put.
    void Round()
    {
        fmx::TThread::CheckSynchronize(5);
        fmx::Application().ProcessMessages();
        if (FFormLife->Alive() && Form->Handle()->Window() != nullptr)
            Form->Handle()->Window()->Sync();
    }

    // Rounds until the condition holds; false after the answer limit (a frame of this size takes
    // a fraction of a second on the busiest machine).
    bool RoundsUntil(const std::function<bool()>& ADone)
    {
        const auto deadline = std::chrono::steady_clock::now() + zvtest::AnswerLimit();
        while (std::chrono::steady_clock::now() < deadline) {
            Round();
            if (ADone())
                return true;
        }
        return false;
    }

    bool ShowsFrame()
    {
        TGrab grab;
        return Grab(Id, grab) && grab.Width == Form->ClientWidth() && Shown(grab, Form->Fill()) == TShown::Frame;
    }

    fmx::TForm* Form = nullptr;
    TZorvaneViewport* Viewport = nullptr;
    TTestQuad* Quad = nullptr;
    platform::TNativeWindow* Window = nullptr;
    std::uintptr_t Id = 0;

private:
    std::unique_ptr<fmx::TLifeWatch> FFormLife;
};

// Grown, shrunk and grown again, each size read by the loop however the ticks fall: at 60
// frames a second a tick comes in most rounds, at 2 a second the round that takes the size
// mostly paints before the next tick. After each round the test grabs the window: from the
// resize on it shows the last frame (or the server's black) until it shows the frame for its new
// size, and that frame is the first rendered after the resize, or the one after (a round may
// run two ticks before its paint: one waited for, one due by then).
TEST_P(ViewportResizeGLTest, TheFrameForTheWindowsNewSizeIsTheNextFramePainted)
{
    ASSERT_TRUE(RoundsUntil([&] { return ShowsFrame(); })) << "the window never showed its first frame";
    const std::pair<int, int> sizes[] = {{400, 300}, {200, 120}, {360, 260}};
    for (const auto& [width, height] : sizes) {
        const int drawsBefore = Quad->Draws;
        ResizeWindow(Id, {{width, height}});
        Window->Sync();
        std::vector<std::string> pictures;
        bool shown = false;
        const bool ended = RoundsUntil([&] {
            TGrab grab;
            if (!Grab(Id, grab) || grab.Width != width || grab.Height != height)
                return false;
            const TShown what = Shown(grab, Form->Fill());
            if (what == TShown::Fill)
                pictures.push_back("the form's fill after " + std::to_string(Quad->Draws - drawsBefore) + " frames");
            shown = what == TShown::Frame;
            return shown;
        });
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        ASSERT_TRUE(ended) << size << ": the window never showed the frame for its size";
        EXPECT_TRUE(pictures.empty()) << size << ": the window showed " << pictures.front();
        EXPECT_GE(Quad->Draws - drawsBefore, 1) << size;
        EXPECT_LE(Quad->Draws - drawsBefore, 2) << size << ": frames rendered before the window showed its size's";
        ASSERT_NE(Viewport->FrameBitmap(), nullptr);
        EXPECT_EQ(Viewport->FrameBitmap()->Width(), width) << size;
        EXPECT_EQ(Viewport->FrameBitmap()->Height(), height) << size;
    }
}

// A corner dragged through twenty sizes, a round of the loop after each step (the program reads
// a step, lays out and renders while the next comes), then the close button: the close is
// answered within two frames of the request, whatever the last sizes' layouts cost.
TEST_P(ViewportResizeGLTest, ACloseRightAfterADragIsAnsweredWithinAFrameOrTwo)
{
    ASSERT_TRUE(RoundsUntil([&] { return ShowsFrame(); })) << "the window never showed its first frame";
    for (int step = 1; step <= 20; ++step) {
        ResizeWindow(Id, {{240 + step * 8, 180 + step * 5}});
        Round();
    }
    const int drawsBefore = Quad->Draws;
    SendWindowCloseRequest(Id);
    ASSERT_TRUE(RoundsUntil([&] { return !Form->Visible(); })) << "the close was never answered";
    EXPECT_LE(Quad->Draws - drawsBefore, 2) << "frames rendered before the close was answered";
}

INSTANTIATE_TEST_SUITE_P(FramesASecond, ViewportResizeGLTest, ::testing::Values(60, 2),
                         [](const ::testing::TestParamInfo<int>& AInfo) { return std::to_string(AInfo.param); });

} // namespace
