// A viewport filling a real window that another client resizes, as a window manager does when it
// maximizes or restores the window or a corner of its frame is dragged, its frames drawn by the
// frame timer (the fixed frame rate on, as by default). Counted in frames, not seconds: no frame
// is rendered for a size the window has left (one under way when the window leaves its size
// ends at its next step, unfinished), none is painted on the window once it has left that size,
// and the frame for the new size is on the window within two frames of the change.
// Until then the window shows what the server left when it took the size: its background, black.
// A close asked for right after a drag is answered within a frame or two.
//
// The frame: the viewport's colour (blue) with a red quad over its right half, so that a frame
// rendered for W x H is blue left of W / 2 and red right of it, out to the far corner; the frame
// of another size painted shows its split elsewhere, or black beside it. A clear quad drawn in
// the translucent list, after the opaque one, tells how far each frame went.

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
constexpr std::uint32_t Black = 0xFF000000u;

// What a grab of the window shows.
enum class TShown { Frame, Background, Fill, Other };

const char* Named(TShown AShown)
{
    switch (AShown) {
    case TShown::Frame: return "the frame for its size";
    case TShown::Background: return "the server's background";
    case TShown::Fill: return "the form's fill";
    default: return "another picture (a frame of another size)";
    }
}

bool Close(std::uint32_t APixel, std::uint32_t AColor)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(int((APixel >> shift) & 0xFF) - int((AColor >> shift) & 0xFF)) > 8)
            return false;
    return true;
}

// The frame rendered for the grab's size, the server's black (nothing painted since the window
// took the size), the form's fill (its picture painted without a frame), or something else (a
// frame of another size painted on the window).
TShown Shown(const TGrab& AGrab, std::uint32_t AFill)
{
    const int w = AGrab.Width, h = AGrab.Height;
    const std::pair<int, int> blue[] = {{1, 1}, {w / 2 - 3, h - 2}, {w / 2 - 3, 1}};
    const std::pair<int, int> red[] = {{w - 2, h - 2}, {w / 2 + 3, h - 2}, {w - 2, 1}};
    bool frame = true, black = true;
    for (const auto& [x, y] : blue) {
        frame = frame && Close(AGrab.At(x, y), Blue);
        black = black && Close(AGrab.At(x, y), Black);
    }
    for (const auto& [x, y] : red) {
        frame = frame && Close(AGrab.At(x, y), Red);
        black = black && Close(AGrab.At(x, y), Black);
    }
    if (frame)
        return TShown::Frame;
    if (black)
        return TShown::Background;
    return Close(AGrab.At(w - 2, h - 2), AFill) ? TShown::Fill : TShown::Other;
}

using TSize = std::pair<int, int>;

std::string Text(const TSize& ASize)
{
    return std::to_string(ASize.first) + "x" + std::to_string(ASize.second);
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
        Quad->OnDraw = [this](TZorvaneContext&) { FrameBegun(); };
        Later = fmx::Create<TTestQuad>(Form);
        Later->SetOpaque(false);
        Later->Color = fmx::TAlphaColorF(0.0f, 0.0f, 0.0f, 0.0f);
        Later->Left = -0.6f;
        Later->Right = -0.4f;
        Later->Bottom = -0.1f;
        Later->Top = 0.1f;
        Later->SetParent(Viewport);
        Later->OnDraw = [this](TZorvaneContext&) { FrameGoesOn(); };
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
    // through another). A round puts one picture at most: a grab after each sees every one.
    void Round()
    {
        fmx::TThread::CheckSynchronize(5);
        fmx::Application().ProcessMessages();
        if (FFormLife->Alive() && Form->Handle()->Window() != nullptr)
            Form->Handle()->Window()->Sync();
    }

    // Rounds until the condition holds; false after the answer limit.
    bool RoundsUntil(const std::function<bool()>& ADone)
    {
        return zvtest::StepUntil(ADone, [this] { Round(); });
    }

    bool ShowsFrame()
    {
        TGrab grab;
        return Grab(Id, grab) && grab.Width == Form->ClientWidth() && Shown(grab, Form->Fill()) == TShown::Frame;
    }

    // The window resized by another client; once this returns the program's connection holds
    // the size (as it would once the server sent it), read or not.
    void Resize(const std::vector<TSize>& ASizes)
    {
        ResizeWindow(Id, ASizes);
        Window->Sync();
        ServerSize = ASizes.back();
        DrawsAtChange = Quad->Draws;
    }

    // A frame that is at AStep for another size than the window's is noted.
    void NoteLeftSize(const char* AStep)
    {
        const fmx::TBitmap* bitmap = Viewport->FrameBitmap();
        const TSize rendered = bitmap != nullptr ? TSize{bitmap->Width(), bitmap->Height()} : TSize{};
        if (rendered != ServerSize)
            LeftSizeFrames.push_back("frame " + std::to_string(Quad->Draws) + " " + AStep + " " + Text(rendered) +
                                     " in a window of " + Text(ServerSize));
    }

    // At the start of each frame: a frame rendered for another size than the window's is noted,
    // then the next size due inside a frame is carried out (that frame ends at its next step).
    void FrameBegun()
    {
        NoteLeftSize("rendered for");
        if (!InFrames.empty()) {
            const TSize next = InFrames.front();
            InFrames.erase(InFrames.begin());
            Resize({next});
        }
    }

    // Further into each frame (its translucent list): a frame that goes on for a size the
    // window has left is noted.
    void FrameGoesOn() { NoteLeftSize("went on for"); }

    fmx::TForm* Form = nullptr;
    TZorvaneViewport* Viewport = nullptr;
    TTestQuad* Quad = nullptr;
    TTestQuad* Later = nullptr;
    platform::TNativeWindow* Window = nullptr;
    std::uintptr_t Id = 0;
    // The window's size as the server has it, and the frames begun when it took it.
    TSize ServerSize{240, 180};
    int DrawsAtChange = 0;
    // Sizes carried out one at the start of each of the next frames.
    std::vector<TSize> InFrames;
    std::vector<std::string> LeftSizeFrames;

private:
    std::unique_ptr<fmx::TLifeWatch> FFormLife;
};

// How the window's sizes come: all between frames (the program waiting, or between a paint and
// the next tick), or one while each of the next frames renders (that frame is for the size it
// began with), as a drag's do; the last is the change's end.
enum class TArrival { BetweenFrames, DuringFrames };

struct TResizeCase {
    const char* What;
    TArrival Arrival;
    std::vector<TSize> Sizes;
};

// A maximize, a restore and the end of a drag, grown and shrunk, each way the size may come, one
// after the other in one window, at 60 frames a second (a tick in most rounds) and at 2 (the
// round that takes a size mostly renders its frame in the paint, before the next tick). After
// each round the test grabs the window: it shows the frame for the size it has, or the server's
// black, never a frame of another size (nor the form's fill). No frame goes on for a size the
// window has left (a size that comes while a frame renders ends that frame), and from the last
// size of each change on, the frame for the new size is on the window within two frames (a
// round may run two ticks before its paint).
TEST_P(ViewportResizeGLTest, TheWindowShowsTheFrameForItsSizeOrTheServersBackground)
{
    const TResizeCase cases[] = {
        {"a maximize between frames", TArrival::BetweenFrames, {{400, 300}}},
        {"a restore between frames", TArrival::BetweenFrames, {{200, 120}}},
        {"a maximize during a frame", TArrival::DuringFrames, {{360, 260}}},
        {"a restore during a frame", TArrival::DuringFrames, {{220, 140}}},
        {"a drag outwards, a size during each frame", TArrival::DuringFrames, {{260, 170}, {300, 200}, {340, 230}}},
        {"a drag inwards, a size during each frame", TArrival::DuringFrames, {{300, 210}, {270, 180}, {250, 150}}},
        {"a drag's sizes at once between frames", TArrival::BetweenFrames, {{300, 200}, {380, 280}, {320, 240}}},
    };
    ASSERT_TRUE(RoundsUntil([&] { return ShowsFrame(); })) << "the window never showed its first frame";
    for (const TResizeCase& each : cases) {
        SCOPED_TRACE(each.What);
        LeftSizeFrames.clear();
        if (each.Arrival == TArrival::BetweenFrames)
            Resize(each.Sizes);
        else
            InFrames = each.Sizes;
        const TSize last = each.Sizes.back();
        std::vector<std::string> pictures;
        int framesToShow = -1;
        const bool shown = RoundsUntil([&] {
            TGrab grab;
            if (!Grab(Id, grab))
                return false;
            const TShown what = Shown(grab, Form->Fill());
            if (what == TShown::Fill || what == TShown::Other)
                pictures.push_back(std::string(Named(what)) + " at " + Text({grab.Width, grab.Height}) + " after " +
                                   std::to_string(Quad->Draws - DrawsAtChange) + " frames");
            if (!InFrames.empty() || TSize{grab.Width, grab.Height} != last || what != TShown::Frame)
                return false;
            framesToShow = Quad->Draws - DrawsAtChange;
            return true;
        });
        ASSERT_TRUE(shown) << "the window never showed the frame for " << Text(last);
        EXPECT_TRUE(pictures.empty()) << "the window showed " << testing::PrintToString(pictures);
        EXPECT_TRUE(LeftSizeFrames.empty()) << testing::PrintToString(LeftSizeFrames);
        EXPECT_GE(framesToShow, 1) << Text(last);
        EXPECT_LE(framesToShow, 2) << Text(last) << ": frames rendered before the window showed its size's";
        ASSERT_NE(Viewport->FrameBitmap(), nullptr);
        EXPECT_EQ(Viewport->FrameBitmap()->Width(), last.first);
        EXPECT_EQ(Viewport->FrameBitmap()->Height(), last.second);
    }
}

// A corner dragged through twenty sizes, a round of the loop after each step (the program reads
// a step, lays out and renders while the next comes), then the close button: the close is
// answered within two frames of the request, whatever the last sizes' layouts cost.
TEST_P(ViewportResizeGLTest, ACloseRightAfterADragIsAnsweredWithinAFrameOrTwo)
{
    ASSERT_TRUE(RoundsUntil([&] { return ShowsFrame(); })) << "the window never showed its first frame";
    for (int step = 1; step <= 20; ++step) {
        Resize({{240 + step * 8, 180 + step * 5}});
        Round();
    }
    const int drawsBefore = Quad->Draws;
    SendWindowCloseRequest(Id);
    ASSERT_TRUE(RoundsUntil([&] { return !Form->Visible(); })) << "the close was never answered";
    EXPECT_LE(Quad->Draws - drawsBefore, 2) << "frames rendered before the close was answered";
    EXPECT_TRUE(LeftSizeFrames.empty()) << testing::PrintToString(LeftSizeFrames);
}

INSTANTIATE_TEST_SUITE_P(FramesASecond, ViewportResizeGLTest, ::testing::Values(60, 2),
                         [](const ::testing::TestParamInfo<int>& AInfo) { return std::to_string(AInfo.param); });

} // namespace
