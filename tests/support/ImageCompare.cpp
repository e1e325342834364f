/*
 * Compares a rendered frame with a stored PNG, channel by channel, and passes when both the
 * largest and the mean difference stay within the caller's tolerance. Environment variables choose
 * the folders and can switch a run to rewriting the references instead of comparing. Both bitmaps
 * are flattened into vectors of the same row order, so one index names the same pixel in each once
 * their sizes are known to match. A failing comparison also leaves images on disk and puts their
 * paths into the assertion message.
 */
#include "ImageCompare.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string_view>

#include <unistd.h>

namespace zvtest {

namespace {

// Without the variable the path is relative, so it then depends on the directory the test program
// runs in.
std::filesystem::path ReferenceFolder()
{
    const char* data = std::getenv("ZORVANE_TEST_DATA");
    return std::filesystem::path(data ? data : "tests/data") / "reference";
}

std::filesystem::path OutputFolder()
{
    const char* output = std::getenv("ZORVANE_TEST_OUTPUT");
    return output ? std::filesystem::path(output) : std::filesystem::path("test-output");
}

bool UpdatingReferences()
{
    // Exactly "1" switches updating on; "0", "true" or an empty value leaves the comparison in
    // force.
    const char* update = std::getenv("ZORVANE_UPDATE_REFERENCES");
    return update && std::string_view(update) == "1";
}

// The pixels of a bitmap as 0xAARRGGBB, row 0 at the top.
std::vector<std::uint32_t> Pixels(const fmx::TBitmap& ABitmap)
{
    std::vector<std::uint32_t> pixels;
    fmx::TBitmapData data;
    // The cast only serves the call of Map on a const bitmap; the mapping asks for read access and
    // the pixels are not written.
    auto& bitmap = const_cast<fmx::TBitmap&>(ABitmap);
    if (!bitmap.Map(fmx::TMapAccess::Read, data))
        return pixels;
    pixels.reserve(static_cast<std::size_t>(ABitmap.Width()) * ABitmap.Height());
    for (std::int32_t y = 0; y < ABitmap.Height(); ++y)
        for (std::int32_t x = 0; x < ABitmap.Width(); ++x)
            pixels.push_back(data.GetPixel(x, y));
    bitmap.Unmap(data);
    return pixels;
}

// Writes the frame and, when there is a reference of its size, the difference image; answers
// what was written for the failure message.
std::string WriteFailureImages(const fmx::TBitmap& AFrame, const std::string& AName,
                               const std::vector<std::uint32_t>* AReference)
{
    const std::filesystem::path folder = OutputFolder();
    std::error_code error;
    // The error_code overload keeps a folder that cannot be created from throwing here.
    std::filesystem::create_directories(folder, error);
    const std::filesystem::path actual = folder / (AName + ".actual.png");
    AFrame.SaveToFile(actual.string());
    std::string written = "\n  actual: " + std::filesystem::absolute(actual).string();
    if (!AReference)
        return written;
    const std::vector<std::uint32_t> pixels = Pixels(AFrame);
    fmx::TBitmap difference(AFrame.Width(), AFrame.Height());
    fmx::TBitmapData data;
    if (difference.Map(fmx::TMapAccess::Write, data)) {
        for (std::int32_t y = 0; y < AFrame.Height(); ++y)
            for (std::int32_t x = 0; x < AFrame.Width(); ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * AFrame.Width() + x;
                // Alpha starts opaque and the loop stops before bits 24 to 31, so a pixel that
                // differs in alpha alone shows as black.
                std::uint32_t pixel = 0xFF000000u;
                for (int shift = 0; shift < 24; shift += 8) {
                    const int a = (pixels[i] >> shift) & 0xFF, b = ((*AReference)[i] >> shift) & 0xFF;
                    // Differences are made eight times brighter to be visible: 3 becomes 24, and
                    // from 32 on the channel is capped at 255.
                    pixel |= static_cast<std::uint32_t>(std::min(255, std::abs(a - b) * 8)) << shift;
                }
                data.SetPixel(x, y, pixel);
            }
        difference.Unmap(data);
    }
    const std::filesystem::path diff = folder / (AName + ".diff.png");
    difference.SaveToFile(diff.string());
    return written + "\n  difference: " + std::filesystem::absolute(diff).string();
}

} // namespace

::testing::AssertionResult MatchesReference(const fmx::TBitmap& AFrame, const std::string& AName,
                                            const TImageTolerance& ATolerance)
{
    const std::filesystem::path reference = ReferenceFolder() / (AName + ".png");
    if (UpdatingReferences()) {
        // Several tests of several processes may render one reference: each writes a file of
        // its own and renames it into place.
        std::filesystem::create_directories(reference.parent_path());
        // The process id keeps parallel writers apart, and staying in the reference's own folder
        // keeps the rename within one file system.
        const std::filesystem::path written =
            reference.parent_path() / (AName + "." + std::to_string(::getpid()) + ".png");
        AFrame.SaveToFile(written.string());
        std::filesystem::rename(written, reference);
        return ::testing::AssertionSuccess() << "reference written: " << reference.string();
    }
    if (!std::filesystem::exists(reference))
        return ::testing::AssertionFailure() << "no reference image " << reference.string()
                                             << " (scripts/update-references makes it; look at the frame first)"
                                             << WriteFailureImages(AFrame, AName, nullptr);

    fmx::TBitmap expected;
    expected.LoadFromFile(reference.string());
    // This has to come before the pixel loop, which indexes both vectors by the frame's pixel
    // count.
    if (expected.Width() != AFrame.Width() || expected.Height() != AFrame.Height())
        return ::testing::AssertionFailure()
               << AName << ": the frame is " << AFrame.Width() << " x " << AFrame.Height() << ", the reference "
               << expected.Width() << " x " << expected.Height() << WriteFailureImages(AFrame, AName, nullptr);

    const std::vector<std::uint32_t> actual = Pixels(AFrame);
    const std::vector<std::uint32_t> wanted = Pixels(expected);
    int maximum = 0;
    double total = 0;
    // Alpha counts here as a fourth channel, unlike in the difference image.
    for (std::size_t i = 0; i < actual.size(); ++i)
        for (int shift = 0; shift < 32; shift += 8) {
            const int difference = std::abs(int((actual[i] >> shift) & 0xFF) - int((wanted[i] >> shift) & 0xFF));
            maximum = std::max(maximum, difference);
            total += difference;
        }
    // The mean is per channel, not per pixel: in a 2 x 2 frame with one channel off by 40, the
    // maximum is 40 and the mean 40 / 16 = 2.5. The test for empty avoids dividing by zero.
    const double mean = actual.empty() ? 0.0 : total / (static_cast<double>(actual.size()) * 4);
    if (maximum <= ATolerance.MaxDifference && mean <= ATolerance.MeanDifference)
        return ::testing::AssertionSuccess();
    std::ostringstream failure;
    failure << AName << " differs from its reference: maximum " << maximum << " (allowed "
            << int(ATolerance.MaxDifference) << "), mean " << mean << " (allowed " << ATolerance.MeanDifference << ")";
    return ::testing::AssertionFailure() << failure.str() << WriteFailureImages(AFrame, AName, &wanted);
}

} // namespace zvtest
