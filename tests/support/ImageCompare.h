#pragma once
// Rendered frames against reference images made here, on llvmpipe.
//
//   EXPECT_TRUE(zvtest::MatchesReference(frame, "HalfTriangle16"));
//
// The reference is tests/data/reference/<name>.png. A frame matches when no channel of any pixel
// differs from it by more than the tolerance's maximum and the mean difference over all
// channels of all pixels stays within the tolerance's mean. On a mismatch (or a missing
// reference) the frame and a difference image (each channel's difference, times 8, opaque) go
// to the test output folder ($ZORVANE_TEST_OUTPUT, else ./test-output) as <name>.actual.png and
// <name>.diff.png, and the failure names them.
//
// References are written only when asked: with ZORVANE_UPDATE_REFERENCES=1 every comparison
// stores its frame as the reference and passes (scripts/update-references runs the GL tests
// so). Look at what changed before committing new references.

#include "Fmx.Graphics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zvtest {

struct TImageTolerance {
    // Largest difference of one channel (0 to 255).
    std::uint8_t MaxDifference = 0;
    // Largest mean difference over all channels of all pixels.
    double MeanDifference = 0.0;
};

// Geometry in flat or interpolated colours. GL fixes which pixels a primitive covers, so an
// edge may not move (a moved edge differs by far more than 2 in some channel); interpolated and
// blended values may round a step or two differently on another build of llvmpipe, rarely, so
// the mean stays low.
inline constexpr TImageTolerance RenderTolerance{2, 0.25};

::testing::AssertionResult MatchesReference(const fmx::TBitmap& AFrame, const std::string& AName,
                                            const TImageTolerance& ATolerance = RenderTolerance);

} // namespace zvtest
