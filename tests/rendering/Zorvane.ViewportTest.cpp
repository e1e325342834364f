// The viewport's frame on the headless context: the frame reaches the frame bitmap, the lists
// follow the children, resizing and renderer changes keep their objects in check.

#include "RenderingTestSupport.h"

#include "LogCapture.h"
#include "Zorvane.Controller.h"
#include "Zorvane.Renderer.h"

using namespace zorvane;
using namespace zvtest;

namespace {

class ViewportFrameTest : public ViewportTest {};

TEST_F(ViewportFrameTest, ClearedFrameReadsBackAsTheClearColour)
{
    TZorvaneViewport* viewport = NewViewport(64, 48);
    viewport->SetColor(0xFF336699u);
    Tick(*viewport);
    fmx::TBitmap* frame = viewport->FrameBitmap();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->Width(), 64);
    ASSERT_EQ(frame->Height(), 48);
    for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 47}, {63, 47}, {32, 24}})
        EXPECT_TRUE(Near(PixelOf(*frame, x, y), 0xFF336699u)) << x << "," << y << " " << ColorText(PixelOf(*frame, x, y));
}

TEST_F(ViewportFrameTest, MeshDrawnThroughTheContextShowsInTheFrame)
{
    TZorvaneViewport* viewport = NewViewport(64, 64);
    auto* quad = fmx::Create<TTestQuad>(FScene.get());
    quad->SetParent(viewport);
    Tick(*viewport);
    EXPECT_EQ(quad->Draws, 1);
    EXPECT_EQ(quad->TranslucentDraws, 0);
    fmx::TBitmap& frame = *viewport->FrameBitmap();
    EXPECT_TRUE(Near(PixelOf(frame, 32, 32), 0xFFFF0000u)) << ColorText(PixelOf(frame, 32, 32));
    EXPECT_TRUE(Near(PixelOf(frame, 2, 2), 0xFF000000u)) << ColorText(PixelOf(frame, 2, 2));
}

} // namespace
