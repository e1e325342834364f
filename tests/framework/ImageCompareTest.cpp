// The reference-image comparison of the GL tests, on bitmaps made here: the tolerance's maximum
// and mean, the images a failure leaves, and references written only when asked.

#include "ImageCompare.h"

#include "ScopedState.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

// Gives each test a folder of its own holding one flat 4 x 4 reference. The tests point the
// comparison at it through environment variables, so it must exist before MatchesReference runs.
class ImageCompareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        FFolder = std::filesystem::temp_directory_path() / ("zv-image-compare-" + std::to_string(::getpid()));
        std::filesystem::create_directories(FFolder / "reference");
        FReference.Clear(0xFF204060u);
        FReference.SaveToFile((FFolder / "reference" / "Frame.png").string());
    }
    // googletest calls this after a failed ASSERT too, so the images of a failing test go as well.
    void TearDown() override { std::filesystem::remove_all(FFolder); }

    std::filesystem::path FFolder;
    fmx::TBitmap FReference{4, 4};
};

TEST_F(ImageCompareTest, ToleranceBoundsTheLargestAndTheMeanDifference)
{
    const zvtest::TScopedEnvironment data("ZORVANE_TEST_DATA", FFolder.string());
    const zvtest::TScopedEnvironment output("ZORVANE_TEST_OUTPUT", (FFolder / "out").string());
    // Were updating asked for from outside, a mismatch could be accepted as a new reference
    // instead of failing.
    const zvtest::TScopedEnvironment update("ZORVANE_UPDATE_REFERENCES", std::nullopt);
    struct TCase {
        const char* Name;
        std::function<void(fmx::TBitmapData&)> Change;
        bool Matches;
    };
    // One blue value off by 2 (0x60 to 0x62) passes and by 3 fails, which pins the maximum. In the
    // last case no value is off by more than 1, so only the mean over the picture can reject it.
    const TCase cases[] = {
        {"Same", [](fmx::TBitmapData&) {}, true},
        {"OnePixelTwoSteps", [](fmx::TBitmapData& AData) { AData.SetPixel(1, 1, 0xFF204062u); }, true},
        {"OnePixelThreeSteps", [](fmx::TBitmapData& AData) { AData.SetPixel(1, 1, 0xFF204063u); }, false},
        {"EveryPixelOneStep",
         [](fmx::TBitmapData& AData) {
             for (int y = 0; y < 4; ++y)
                 for (int x = 0; x < 4; ++x)
                     AData.SetPixel(x, y, 0xFF214161u);
         },
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The third case leaves images that would otherwise meet the fourth case's checks even if
        // it wrote none.
        std::filesystem::remove_all(FFolder / "out");
        fmx::TBitmap frame(4, 4);
        frame.Clear(0xFF204060u);
        fmx::TBitmapData data;
        // Most cases set one pixel or none, so they rely on this mapping keeping the cleared
        // colour elsewhere.
        ASSERT_TRUE(frame.Map(fmx::TMapAccess::Write, data));
        c.Change(data);
        frame.Unmap(data);
        const ::testing::AssertionResult result = zvtest::MatchesReference(frame, "Frame");
        EXPECT_EQ(static_cast<bool>(result), c.Matches) << result.message();
        // A failure leaves the frame and its difference from the reference.
        EXPECT_EQ(std::filesystem::exists(FFolder / "out" / "Frame.actual.png"), !c.Matches);
        EXPECT_EQ(std::filesystem::exists(FFolder / "out" / "Frame.diff.png"), !c.Matches);
    }
}

TEST_F(ImageCompareTest, MissingReferenceFailsUnlessReferencesAreBeingWritten)
{
    const zvtest::TScopedEnvironment data("ZORVANE_TEST_DATA", FFolder.string());
    const zvtest::TScopedEnvironment output("ZORVANE_TEST_OUTPUT", (FFolder / "out").string());
    fmx::TBitmap frame(4, 4);
    frame.Clear(0xFF102030u);
    {
        const zvtest::TScopedEnvironment update("ZORVANE_UPDATE_REFERENCES", std::nullopt);
        const ::testing::AssertionResult result = zvtest::MatchesReference(frame, "New");
        EXPECT_FALSE(result);
        EXPECT_NE(std::string(result.message()).find("no reference image"), std::string::npos) << result.message();
        EXPECT_FALSE(std::filesystem::exists(FFolder / "reference" / "New.png"));
    }
    {
        // With updating on, the missing reference is written and counts as a match.
        const zvtest::TScopedEnvironment update("ZORVANE_UPDATE_REFERENCES", "1");
        EXPECT_TRUE(zvtest::MatchesReference(frame, "New"));
    }
    const zvtest::TScopedEnvironment update("ZORVANE_UPDATE_REFERENCES", std::nullopt);
    EXPECT_TRUE(zvtest::MatchesReference(frame, "New"));
    // The fixture's colour is 16, 32 and 48 steps away from the frame's, so a mismatch here shows
    // that the stored file is really compared.
    EXPECT_FALSE(zvtest::MatchesReference(FReference, "New"));
}

} // namespace
