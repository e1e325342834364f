/*
 * Checks bitmaps and canvases from the outside: known pixels go in, one operation runs, and the
 * pixels that come out are compared with a list worked out by hand or with the source picture. The
 * helpers write and read through Map and Unmap, so each map has to be closed before the next
 * helper touches the same bitmap. Codec tests send the picture through files, byte arrays and
 * streams, and also check that a failed load leaves the old picture alone. Canvas tests share one
 * process-wide lock, whose running total they therefore read as a difference.
 */
#include "Fmx.Graphics.h"
#include "Fmx.Streams.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace fmx;

namespace {

// Sizes the bitmap and sets every pixel to colourOf(x, y).
template <typename TColourOf>
void PaintWith(TBitmap& bitmap, int width, int height, TColourOf colourOf)
{
    bitmap.SetSize(width, height);
    TBitmapData data;
    // A fatal assertion returns from this helper alone, which is why it has to be void; the
    // calling test carries on, though it is marked as failed.
    ASSERT_TRUE(bitmap.Map(TMapAccess::Write, data));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            data.SetPixel(x, y, colourOf(x, y));
    bitmap.Unmap(data);
}

// A 3 x 2 picture whose pixels differ in every channel, so swapped channels, flipped rows or
// lost alpha all show.
void Paint(TBitmap& bitmap)
{
    static constexpr std::uint32_t pixels[2][3] = {{0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu},
                                                   {0x80102030u, 0x00000000u, 0xFFFFFFFFu}};
    // The table is static, so the lambda can read it without a capture. The row index comes first:
    // pixels[1][0] is x = 0, y = 1.
    PaintWith(bitmap, 3, 2, [](int x, int y) { return pixels[y][x]; });
}

// Lists the pixels row by row from the top, so (x, y) lands at y * width + x. The list is empty if
// the map is refused, as it is for an empty bitmap or one that is already mapped.
std::vector<std::uint32_t> Pixels(TBitmap& bitmap)
{
    std::vector<std::uint32_t> pixels;
    TBitmapData data;
    if (!bitmap.Map(TMapAccess::Read, data))
        return pixels;
    for (int y = 0; y < data.Height; ++y)
        for (int x = 0; x < data.Width; ++x)
            pixels.push_back(data.GetPixel(x, y));
    bitmap.Unmap(data);
    return pixels;
}

// Only builds a path and creates nothing. The process id keeps test processes that run at the same
// time out of each other's files, while the same name gives the same path throughout one process.
std::string TempFile(const std::string& name)
{
    return (std::filesystem::path(::testing::TempDir()) / (std::to_string(::getpid()) + "-" + name)).string();
}

struct CodecCase {
    const char* Name;
    const char* Extension;
};
// GoogleTest finds this overload through the parameter's namespace and shows the name in its
// output, where it would otherwise dump the bytes of the struct.
void PrintTo(const CodecCase& value, std::ostream* os)
{
    *os << value.Name;
}

// Serves the TEST_P cases, which are registered under the prefix "Formats/". The plain TEST cases
// that reuse this name form a separate suite and do not run on this fixture.
class BitmapCodecTest : public ::testing::TestWithParam<CodecCase> {};

TEST_P(BitmapCodecTest, SavedFileLoadsBackTheSamePicture)
{
    TBitmap original;
    Paint(original);
    const std::string file = TempFile(std::string("roundtrip") + GetParam().Extension);
    original.SaveToFile(file);

    TBitmap loaded;
    loaded.LoadFromFile(file);
    // Removed before the assertions, since a failing ASSERT returns at once and would leave the
    // file behind.
    std::filesystem::remove(file);
    // The sides are checked apart from the pixels because the flat list does not show them: 3 x 2
    // and 2 x 3 pictures can give the same six values.
    ASSERT_EQ(loaded.Width(), 3);
    ASSERT_EQ(loaded.Height(), 2);
    EXPECT_EQ(Pixels(loaded), Pixels(original));
}

// The upper-case ".TGA" also makes the round trip prove that the extension's case does not matter,
// for saving and for loading. The names become part of the test names, so they must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formats, BitmapCodecTest,
                         ::testing::Values(CodecCase{"Png", ".png"}, CodecCase{"Bmp", ".bmp"},
                                           CodecCase{"Tga", ".TGA"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(BitmapCodecTest, JpegKeepsRowsAndChannelsInOrder)
{
    // JPEG is lossy and has no alpha: a red top half over a blue bottom half, compared with a
    // tolerance well below the distance between the two colours.
    TBitmap original;
    PaintWith(original, 16, 16, [](int, int y) { return y < 8 ? 0xFFFF0000u : 0xFF0000FFu; });

    TBitmap loaded;
    loaded.LoadFromBytes(original.SaveToBytes("jpeg"));
    const std::vector<std::uint32_t> pixels = Pixels(loaded);
    ASSERT_EQ(pixels.size(), 256u);
    // Compares the four bytes one by one, alpha included. They are held as int so that the
    // difference can go negative: 250 against 255 gives -5 and passes, while red and blue swapped
    // gives 255 against 0 and fails.
    auto near = [](std::uint32_t actual, std::uint32_t expected) {
        for (int shift = 0; shift < 32; shift += 8) {
            const int a = (actual >> shift) & 0xFF, e = (expected >> shift) & 0xFF;
            if (std::abs(a - e) > 24)
                return false;
        }
        return true;
    };
    // Index 2 * 16 + 4 is column 4 of row 2, and the next check uses row 13. Both rows lie well
    // away from the colour edge at row 8, where lossy coding may mix the halves.
    EXPECT_TRUE(near(pixels[2 * 16 + 4], 0xFFFF0000u)) << std::hex << pixels[2 * 16 + 4];
    EXPECT_TRUE(near(pixels[13 * 16 + 4], 0xFF0000FFu)) << std::hex << pixels[13 * 16 + 4];
}

TEST(BitmapCodecTest, StreamsReadFromThePositionToTheEnd)
{
    TBitmap original;
    Paint(original);
    TMemoryStream stream;
    const std::uint8_t header[3] = {1, 2, 3};
    stream.WriteBuffer(header, 3);
    original.SaveToStream(stream);
    // Steps back to just behind the three header bytes. The load must start here, at the picture,
    // and not at the start of the stream.
    stream.SetPosition(3);
    TBitmap loaded;
    loaded.LoadFromStream(stream);
    EXPECT_EQ(Pixels(loaded), Pixels(original));
    // The load consumes everything up to the end, which is what leaves the second load with no
    // bytes and makes it throw.
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_THROW(loaded.LoadFromStream(stream), EBitmapCodecError) << "nothing left to read";
}

// What a program checks before it renders anything to save: the name's extension, in any case.
TEST(BitmapCodecTest, CanSaveToFileAnswersByTheExtension)
{
    // In "out.png/shot" the dot belongs to the directory, so the name itself has no extension and
    // the answer is false.
    const struct {
        const char* Name;
        bool Saves;
    } cases[] = {
        {"shot.png", true},  {"shot.JPEG", true}, {"out/shot.Tga", true},  {"shot.bmp", true},
        {"shot.gif", false}, {"shot", false},     {"out.png/shot", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TBitmap::CanSaveToFile(c.Name), c.Saves) << c.Name;
}

TEST(BitmapCodecErrors, ReportClearErrorsAndKeepTheBitmap)
{
    TBitmap bitmap;
    Paint(bitmap);
    EXPECT_THROW(bitmap.SaveToFile(TempFile("picture.xyz")), EBitmapCodecError);
    // The refused save must not leave a file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(TempFile("picture.xyz")));
    EXPECT_THROW(bitmap.LoadFromFile(TempFile("missing.png")), EBitmapCodecError);

    // Begins like a PNG signature and departs from it at the fifth byte, so the data looks
    // familiar at first but cannot be decoded.
    const std::uint8_t garbage[] = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5, 6};
    try {
        bitmap.LoadFromBytes(garbage);
        FAIL() << "garbage decoded";
    } catch (const EBitmapCodecError& error) {
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix; the text after it is left open.
        EXPECT_EQ(error.Message().rfind("Cannot decode image: ", 0), 0u) << error.Message();
    }
    // A failed load leaves the picture as it was.
    EXPECT_EQ(bitmap.Width(), 3);
    EXPECT_EQ(Pixels(bitmap)[0], 0xFFFF0000u);

    TBitmap empty;
    EXPECT_THROW(empty.SaveToBytes(".png"), EBitmapCodecError);
}

struct TruncationCase {
    const char* Name;
    const char* Extension;
    double Kept; // share of the file that is left
};
void PrintTo(const TruncationCase& value, std::ostream* os)
{
    *os << value.Name;
}

class TruncatedImageTest : public ::testing::TestWithParam<TruncationCase> {};

TEST_P(TruncatedImageTest, RaisesAndKeepsTheBitmap)
{
    TBitmap picture;
    // The largest sum is 39 * 7919 + 29 * 104729 = 3345982, below 2^24, so it never reaches the
    // alpha byte and every pixel stays opaque. The changing colours give the encoder real data for
    // the cuts to fall into.
    PaintWith(picture, 40, 30, [](int x, int y) { return 0xFF000000u | std::uint32_t(x * 7919 + y * 104729); });
    std::vector<std::uint8_t> bytes = picture.SaveToBytes(GetParam().Extension);
    // The cast drops the fraction: 1001 bytes at 0.5 keep 500.
    bytes.resize(static_cast<std::size_t>(double(bytes.size()) * GetParam().Kept));

    TBitmap bitmap;
    Paint(bitmap);
    EXPECT_THROW(bitmap.LoadFromBytes(bytes), EBitmapCodecError);
    EXPECT_EQ(bitmap.Width(), 3);
    EXPECT_EQ(Pixels(bitmap)[0], 0xFFFF0000u);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, TruncatedImageTest,
    ::testing::Values(TruncationCase{"PngHeaderOnly", ".png", 0.05}, TruncationCase{"PngHalf", ".png", 0.5},
                      TruncationCase{"PngWithoutEnd", ".png", 0.97}, TruncationCase{"JpegHeaderOnly", ".jpg", 0.05},
                      TruncationCase{"JpegHalf", ".jpg", 0.5}, TruncationCase{"JpegWithoutEnd", ".jpg", 0.99}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(BitmapTest, MapGivesPitchAndSizeAndRefusesEmptyOrNestedMaps)
{
    TBitmap bitmap(5, 3);
    int changes = 0;
    bitmap.OnChange = [&](TBitmap&) { ++changes; };

    TBitmapData data;
    ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
    // Five pixels of four bytes make a row of 20 bytes, and three such rows make the 60 bytes of
    // Size.
    EXPECT_EQ(data.Pitch, 20);
    EXPECT_EQ(data.Size, 60u);
    EXPECT_EQ(data.PixelFormat, TPixelFormat::BGRA);
    TBitmapData second;
    // The first map is still open, so even a map for another kind of access is refused.
    EXPECT_FALSE(bitmap.Map(TMapAccess::Write, second));
    bitmap.Unmap(data);
    EXPECT_EQ(changes, 0) << "a read map changes nothing";

    ASSERT_TRUE(bitmap.Map(TMapAccess::Write, data));
    bitmap.Unmap(data);
    // Closing a write map reports a change although no pixel was set: the access mode decides, not
    // a comparison of the contents.
    EXPECT_EQ(changes, 1);

    TBitmap empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_FALSE(empty.Map(TMapAccess::Read, data));
}

TEST(BitmapTest, SetSizeClearsAndRejectsHugeSizes)
{
    TBitmap bitmap;
    Paint(bitmap);
    bitmap.SetSize(2, 2);
    // Nothing of the old picture survives a resize, not even the part that would still fit; all
    // four pixels are transparent black.
    EXPECT_EQ(Pixels(bitmap), std::vector<std::uint32_t>(4, 0u));
    // A negative side does not throw but leaves the bitmap empty, unlike the oversized side below.
    bitmap.SetSize(-4, 2);
    EXPECT_TRUE(bitmap.IsEmpty());
    EXPECT_THROW(bitmap.SetSize(40000, 1), EArgumentOutOfRangeException);
}

TEST(BitmapTest, FlipsAndAssign)
{
    TBitmap bitmap;
    Paint(bitmap);
    bitmap.FlipVertical();
    EXPECT_EQ(Pixels(bitmap),
              (std::vector<std::uint32_t>{0x80102030u, 0, 0xFFFFFFFFu, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu}));
    // Works on the picture already flipped vertically, so the two together turn it by 180 degrees
    // and the expected list is the original six values in reverse.
    bitmap.FlipHorizontal();
    EXPECT_EQ(Pixels(bitmap),
              (std::vector<std::uint32_t>{0xFFFFFFFFu, 0, 0x80102030u, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u}));
    TBitmap copy;
    copy.Assign(&bitmap);
    EXPECT_EQ(Pixels(copy), Pixels(bitmap));
}

TEST(BitmapTest, PixelsAreMadeWhenFirstUsed)
{
    TBitmap bitmap(3, 2);
    EXPECT_FALSE(bitmap.HasPixelData());
    TBitmap copy;
    copy.Assign(&bitmap);
    // Assigning from a bitmap without pixels passes on its size only. These checks have to come
    // before any call to Pixels, because mapping a bitmap creates its pixels.
    EXPECT_FALSE(copy.HasPixelData());
    // Encoding and drawing read them as transparent black.
    TBitmap decoded;
    decoded.LoadFromBytes(copy.SaveToBytes(".png"));
    EXPECT_EQ(Pixels(decoded), std::vector<std::uint32_t>(6, 0u));
    TBitmap target(3, 2);
    target.Clear(0xFF0000FFu);
    target.Canvas().BeginScene();
    target.Canvas().DrawBitmap(copy, TRectF(0, 0, 3, 2), TRectF(0, 0, 3, 2), 1.0f, true);
    target.Canvas().EndScene();
    EXPECT_EQ(Pixels(target), std::vector<std::uint32_t>(6, 0xFF0000FFu));
    // Drawing leaves them unmade (scaled and at a fraction of the opacity as well).
    TBitmap unmade(3, 2);
    target.Canvas().BeginScene();
    target.Canvas().DrawBitmap(unmade, TRectF(0, 0, 3, 2), TRectF(0, 0, 3, 2), 1.0f, true);
    // Scales 3 x 2 down to 2 x 1 at half opacity, so that the unmade source is also met where the
    // drawing is not a plain copy.
    target.Canvas().DrawBitmap(unmade, TRectF(0, 0, 3, 2), TRectF(0, 0, 2, 1), 0.5f, false);
    target.Canvas().EndScene();
    EXPECT_FALSE(unmade.HasPixelData());
    EXPECT_EQ(Pixels(target), std::vector<std::uint32_t>(6, 0xFF0000FFu));
    // Reading through a map is what finally makes the pixels, as the next line confirms; the
    // resize after it drops them again.
    EXPECT_EQ(Pixels(bitmap), std::vector<std::uint32_t>(6, 0u));
    EXPECT_TRUE(bitmap.HasPixelData());
    bitmap.SetSize(4, 4);
    EXPECT_FALSE(bitmap.HasPixelData());
}

TEST(CanvasTest, GlobalLockIsRecursiveAndCounted)
{
    // The total carries on from whatever ran earlier in the process, so only its growth says
    // anything about this test. LockCount, by contrast, is the current depth and must return to 0.
    const std::int64_t before = TCanvas::LockAcquisitions();
    TCanvas::Lock();
    TCanvas::Lock();
    TCanvas::Lock();
    EXPECT_EQ(TCanvas::LockCount(), 3);
    TCanvas::Unlock();
    TCanvas::Unlock();
    TCanvas::Unlock();
    EXPECT_EQ(TCanvas::LockCount(), 0);
    EXPECT_EQ(TCanvas::LockAcquisitions() - before, 3);
}

TEST(CanvasTest, ScenesNestAndNeedPixels)
{
    TBitmap bitmap(2, 2);
    TCanvas& canvas = bitmap.Canvas();
    const std::int64_t before = TCanvas::LockAcquisitions();
    ASSERT_TRUE(canvas.BeginScene());
    ASSERT_TRUE(canvas.BeginScene());
    EXPECT_TRUE(bitmap.CanvasInScene());
    // Each nested scene takes the global lock once more, so the depth is 2 here and the total
    // grows by 2, not by 1.
    EXPECT_EQ(TCanvas::LockCount(), 2);
    canvas.Clear(0xFF336699u);
    canvas.EndScene();
    canvas.EndScene();
    canvas.EndScene(); // unbalanced: must not release a lock it does not hold
    EXPECT_FALSE(bitmap.CanvasInScene());
    EXPECT_EQ(TCanvas::LockCount(), 0);
    EXPECT_EQ(TCanvas::LockAcquisitions() - before, 2);
    EXPECT_EQ(Pixels(bitmap), std::vector<std::uint32_t>(4, 0xFF336699u));

    TBitmap empty;
    // An empty bitmap has nothing to draw on, so the scene is refused.
    EXPECT_FALSE(empty.Canvas().BeginScene());
}

// A 2 x 2 source: red, green / blue, transparent.
void PaintQuad(TBitmap& bitmap)
{
    static constexpr std::uint32_t pixels[2][2] = {{0xFFFF0000u, 0xFF00FF00u}, {0xFF0000FFu, 0x00000000u}};
    PaintWith(bitmap, 2, 2, [](int x, int y) { return pixels[y][x]; });
}

struct DrawCase {
    const char* Name;
    TRectF Source;
    TRectF Dest;
    float Opacity;
    // With true, scaling takes the nearest source pixel, which is why the case that doubles the
    // width expects R, R, G, G with no mixed colours.
    bool HighSpeed;
    std::vector<std::uint32_t> Expected; // 4 x 2 target, background 0xFF000000
};
void PrintTo(const DrawCase& value, std::ostream* os)
{
    *os << value.Name;
}

class CanvasDrawBitmapTest : public ::testing::TestWithParam<DrawCase> {};

TEST_P(CanvasDrawBitmapTest, DrawsClipsScalesAndBlends)
{
    const DrawCase& c = GetParam();
    TBitmap source;
    PaintQuad(source);
    TBitmap target(4, 2);
    target.Clear(0xFF000000u);
    // Drawn without BeginScene: a single call outside a scene has to work too.
    target.Canvas().DrawBitmap(source, c.Source, c.Dest, c.Opacity, c.HighSpeed);
    EXPECT_EQ(Pixels(target), c.Expected);
}

constexpr std::uint32_t K = 0xFF000000u, R = 0xFFFF0000u, G = 0xFF00FF00u, B = 0xFF0000FFu;

// In the clipping case both rectangles are 3 wide, so target column x shows source column x - 3:
// column 2 would need source column -1 and stays black, column 3 gets red above blue, and column 4
// is off the target. Half opacity turns red 255 into 127.5, rounded up to 0x80. In the far-away
// case 3e9 is beyond a 32-bit int, and as a float 3e9 + 2 rounds back to 3e9, so both widths come
// out equal and the drawing looks like a one-to-one copy.
INSTANTIATE_TEST_SUITE_P(
    Cases, CanvasDrawBitmapTest,
    ::testing::Values(
        DrawCase{"OneToOneWithOffsetKeepsTransparentPixelsOut",
                 {0, 0, 2, 2},
                 {1, 0, 3, 2},
                 1.0f,
                 false,
                 {K, R, G, K, K, B, K, K}},
        DrawCase{"NearestScalingDoublesWidth", {0, 0, 2, 1}, {0, 0, 4, 1}, 1.0f, true, {R, R, G, G, K, K, K, K}},
        DrawCase{"HalfOpacityBlendsOverTheBackground",
                 {0, 0, 1, 1},
                 {0, 0, 1, 1},
                 0.5f,
                 false,
                 {0xFF800000u, K, K, K, K, K, K, K}},
        DrawCase{"SourceAndDestOutsideAreClipped", {-1, 0, 2, 2}, {2, 0, 5, 2}, 1.0f, true, {K, K, K, R, K, K, K, B}},
        DrawCase{"NonFiniteRectangleDrawsNothing",
                 {0, 0, 2, 2},
                 {0, 0, std::nanf(""), 2},
                 1.0f,
                 false,
                 {K, K, K, K, K, K, K, K}},
        // Same size, whole pixels, but the source lies billions of pixels away from the bitmap.
        DrawCase{
            "FarAwayRectanglesDrawNothing", {-3e9f, 0, 2, 2}, {0, 0, 3e9f, 2}, 1.0f, false, {K, K, K, K, K, K, K, K}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(CanvasTest, FillRectBlendsAndClips)
{
    TBitmap target(3, 1);
    target.Clear(0xFF0000FFu);
    // Clipping to the 3 x 1 target leaves columns 1 and 2. Alpha 0x80 is 128 of 255, so red
    // becomes 128 (0x80), blue keeps 127 (0x7F) and the result stays opaque: 0xFF80007F.
    target.Canvas().FillRect(TRectF(1, -5, 10, 5), 0x80FF0000u);
    TBitmapData data;
    ASSERT_TRUE(target.Map(TMapAccess::Read, data));
    EXPECT_EQ(data.GetPixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(data.GetPixel(1, 0), 0xFF80007Fu);
    EXPECT_EQ(data.GetPixel(2, 0), 0xFF80007Fu);
    target.Unmap(data);
}

TEST(CanvasTest, OneToOneFrameCopyHandlesOpaqueBlocksAndTransparentPixels)
{
    // Wide enough for the block copy; one transparent and one half-transparent pixel inside a
    // block must still blend.
    TBitmap frame(19, 2), window(19, 2);
    frame.Clear(0xFF112233u);
    window.Clear(0xFF0000FFu);
    TBitmapData data;
    ASSERT_TRUE(frame.Map(TMapAccess::Write, data));
    // White with zero alpha: if the colour were copied or added in spite of the alpha, the blue of
    // the window would be lost here.
    data.SetPixel(3, 1, 0x00FFFFFFu);
    data.SetPixel(17, 1, 0x80FF0000u);
    frame.Unmap(data);
    window.Canvas().DrawBitmap(frame, TRectF(0, 0, 19, 2), TRectF(0, 0, 19, 2), 1.0f);
    ASSERT_TRUE(window.Map(TMapAccess::Read, data));
    EXPECT_EQ(data.GetPixel(0, 0), 0xFF112233u);
    EXPECT_EQ(data.GetPixel(18, 0), 0xFF112233u);
    EXPECT_EQ(data.GetPixel(3, 1), 0xFF0000FFu);
    EXPECT_EQ(data.GetPixel(17, 1), 0xFF80007Fu);
    window.Unmap(data);
}

// Rows long enough for the runs the frame path copies whole: a single pixel that is not
// opaque, wherever it lies in a run or in the tail after the runs, blends while every other
// pixel is copied; the drawing starts at an odd column, so no run is aligned.
TEST(CanvasTest, OneToOneFrameCopyBlendsEachPixelThatIsNotOpaque)
{
    constexpr int width = 75, left = 3;
    const std::uint32_t background = 0xFF0000FFu, half = 0x80FF0000u, blended = 0xFF80007Fu;
    // Drawing starts at column 3, so 72 columns are covered and source column odd lands at 3 +
    // odd. With odd = 10, column 13 alone is blended, columns 0 to 2 keep the background and the
    // rest hold the frame's colour.
    for (int odd = 0; odd < width - left; ++odd) {
        TBitmap frame(width, 1), window(width, 1);
        frame.Clear(0xFF112233u);
        window.Clear(background);
        TBitmapData data;
        ASSERT_TRUE(frame.Map(TMapAccess::Write, data));
        data.SetPixel(odd, 0, half);
        frame.Unmap(data);
        window.Canvas().DrawBitmap(frame, TRectF(0, 0, width - left, 1), TRectF(left, 0, width, 1), 1.0f);
        std::vector<std::uint32_t> expected(width, 0xFF112233u);
        std::fill_n(expected.begin(), left, background);
        expected[std::size_t(left + odd)] = blended;
        // A fatal check, so the loop stops at the first column that goes wrong and names it, where
        // the same fault might otherwise be reported up to 72 times.
        ASSERT_EQ(Pixels(window), expected) << "the pixel that is not opaque at column " << odd;
    }
}

} // namespace
