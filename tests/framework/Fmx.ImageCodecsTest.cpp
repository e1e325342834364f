#include "Fmx.Graphics.h"
#include "Fmx.ImageCodecs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/mman.h>

#include "ImageFiles.h"
#include "ProcessPeak.h"

using namespace fmx;

namespace {

using namespace imagefiles;

std::vector<std::uint32_t> Decode(const TBytes& bytes)
{
    return DecodeImage(bytes).Pixels;
}

struct PngCase {
    const char* Name;
    TBytes File;
    std::vector<std::uint32_t> Pixels;
};
void PrintTo(const PngCase& value, std::ostream* os)
{
    *os << value.Name;
}

class PngLayoutTest : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngLayoutTest, DecodesToBgraWords)
{
    EXPECT_EQ(Decode(GetParam().File), GetParam().Pixels);
}

// Every layout the decoder's transformations must bring to the bitmap's BGRA words; the stored
// formats come from the encoders of other programs, not from ours (which writes RGBA only).
INSTANTIATE_TEST_SUITE_P(
    Layouts, PngLayoutTest,
    ::testing::Values(
        PngCase{"Grey8", MakePng(2, 1, 8, 0, {0, 0x00, 0x80}), {0xFF000000u, 0xFF808080u}},
        PngCase{"Grey1", MakePng(3, 1, 1, 0, {0, 0b10100000}), {0xFFFFFFFFu, 0xFF000000u, 0xFFFFFFFFu}},
        PngCase{"GreyAlpha", MakePng(1, 1, 8, 4, {0, 0x40, 0x7F}), {0x7F404040u}},
        PngCase{"Rgb16KeepsHighBytes", MakePng(1, 1, 16, 2, {0, 0x12, 0xFF, 0x34, 0x00, 0x56, 0x80}), {0xFF123456u}},
        PngCase{"Rgba", MakePng(1, 1, 8, 6, {0, 1, 2, 3, 4}), {0x04010203u}},
        PngCase{"PaletteWithTransparency",
                MakePng(2, 1, 8, 3, {0, 1, 0}, {{"PLTE", {10, 20, 30, 40, 50, 60}}, {"tRNS", {0x80}}}),
                {0xFF28323Cu, 0x800A141Eu}},
        // Seven passes: (0,0) in the first, (1,0) in the sixth, the second row in the seventh.
        PngCase{"Interlaced",
                MakePng(2, 2, 8, 0, {0, 0x10, 0, 0x20, 0, 0x30, 0x40}, {}, 1),
                {0xFF101010u, 0xFF202020u, 0xFF303030u, 0xFF404040u}}),
    [](const auto& info) { return std::string(info.param.Name); });

bool Near(std::uint32_t actual, std::uint32_t expected, int tolerance = 8)
{
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((actual >> shift) & 0xFF) - int((expected >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

// Sides that leave some passes short or empty at the edges: every pixel lands where it was.
TEST(PngInterlaceTest, EveryPassPutsItsPixelsInPlace)
{
    for (const auto& [width, height] : {std::pair<std::uint32_t, std::uint32_t>{13, 11}, {1, 9}, {9, 1}, {5, 3}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        TBytes rgba;
        std::vector<std::uint32_t> expected;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                rgba.insert(rgba.end(), {std::uint8_t(x * 16), std::uint8_t(y * 16), std::uint8_t(x ^ y), 0xFE});
                expected.push_back(0xFE000000u | (x * 16) << 16 | (y * 16) << 8 | (x ^ y));
            }
        EXPECT_EQ(Decode(MakeInterlacedPng(width, height, rgba)), expected);
    }
}

TEST(JpegLayoutTest, GreyAndInvertedCmykBecomeOpaqueBgra)
{
    const std::uint32_t grey = Decode(MakeJpeg(8, 8, 1, JCS_GRAYSCALE, TBytes(64, 0x60)))[27];
    EXPECT_TRUE(Near(grey, 0xFF606060u)) << std::hex << grey;

    // Inks stored inverted (255 = none): no cyan, full magenta and yellow, no black is red.
    TBytes red;
    for (int i = 0; i < 64; ++i)
        red.insert(red.end(), {255, 0, 0, 255});
    const std::uint32_t pixel = Decode(MakeJpeg(8, 8, 4, JCS_CMYK, red))[27];
    EXPECT_TRUE(Near(pixel, 0xFFFF0000u)) << std::hex << pixel;
}

// ---- Hostile files ----------------------------------------------------------------------

struct HostileCase {
    const char* Name;
    TBytes File;
    const char* Reason; // the end of the error message
};
void PrintTo(const HostileCase& value, std::ostream* os)
{
    *os << value.Name;
}

class HostileImageTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileImageTest, IsRefusedAndTheBitmapKept)
{
    TBitmap bitmap(2, 1);
    bitmap.Clear(0xFF112233u);
    try {
        bitmap.LoadFromBytes(GetParam().File);
        FAIL() << "decoded as " << bitmap.Width() << " x " << bitmap.Height();
    } catch (const EBitmapCodecError& error) {
        const std::string message = error.Message();
        EXPECT_EQ(message.rfind("Cannot decode image: ", 0), 0u) << message;
        EXPECT_NE(message.find(GetParam().Reason), std::string::npos) << message;
    }
    EXPECT_EQ(bitmap.Width(), 2);
    TBitmapData data;
    ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
    EXPECT_EQ(data.GetPixel(1, 0), 0xFF112233u);
    bitmap.Unmap(data);
}

INSTANTIATE_TEST_SUITE_P(Files, HostileImageTest,
                         ::testing::Values(
                             // Formats no loader is meant to read: their decoders are not in the process.
                             HostileCase{"SixteenBitPpm", SixteenBitPpm(), "unknown image type"},
                             HostileCase{"PnmHugeNumber", PnmHugeNumber(), "unknown image type"},
                             // Its colour table promises 768 bytes the file does not hold.
                             HostileCase{"Gif", Gif37Bytes(), "No screen descriptor detected"},
                             HostileCase{"JpegOversizedHuffmanTable", JpegOversizedHuffmanTable(),
                                         "Bogus Huffman table definition"},
                             HostileCase{"Tga22BytesClaimingAHugeImage", Tga22Bytes(), "30000 x 30000 is too large"},
                             HostileCase{"TgaSideOverTheLimit", TgaHeader(2, 40000, 1, 24), "too large"},
                             HostileCase{"TgaRunsCutShort",
                                         [] {
                                             TBytes tga = TgaHeader(10, 16, 16, 24);
                                             // Two runs of 128 pixels would fill it; the second packet is missing.
                                             tga.insert(tga.end(), {0xFF, 1, 2, 3, 0xFF, 4, 5, 6});
                                             tga.resize(tga.size() - 4);
                                             return tga;
                                         }(),
                                         "the file ends before its pixels"},
                             HostileCase{"BmpRowsCutShort",
                                         [] {
                                             TBytes bmp = BmpHeader(4, 4);
                                             bmp.resize(bmp.size() + 3 * 12, 0x55);
                                             return bmp;
                                         }(),
                                         "the file ends before its pixels"},
                             HostileCase{"PngCrcMismatch",
                                         [] {
                                             TBytes png = MakePng(1, 1, 8, 0, {0, 0});
                                             png[29] ^= 1; // the header chunk's checksum
                                             return png;
                                         }(),
                                         "CRC error"},
                             HostileCase{"Empty", {}, "unknown image type"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Under AddressSanitizer every byte allocated costs an eighth of a byte of shadow once it is
// written or freed. The decoders reserve the storage of the whole picture at once and write
// only what the data reaches; the sanitizer writes the shadow of all of it when it is freed.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

// The instrument itself: memory touched after a reset shows, even when the process has been
// larger before it (mapped and unmapped here, past the sanitizer's quarantine, which would keep
// it resident).
TEST(PeakMemoryTest, SeesMemoryTouchedAfterTheReset)
{
    constexpr std::size_t Earlier = 160 << 20;
    void* earlier = ::mmap(nullptr, Earlier, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(earlier, MAP_FAILED);
    std::memset(earlier, 1, Earlier);
    ::munmap(earlier, Earlier);
    zvtest::TProcessPeak peak;
    if (const std::string reason = peak.Unmeasurable(); !reason.empty())
        GTEST_SKIP() << reason;
    std::vector<char> touched(96 << 20, 1);
    ASSERT_EQ(touched[54321], 1);
    EXPECT_GE(peak.Growth(), 90 << 20);
}

struct OversizedCase {
    const char* Name;
    TBytes File;
    std::int64_t PixelLimit;
    const char* Reason;
};
void PrintTo(const OversizedCase& value, std::ostream* os)
{
    *os << value.Name;
}

class OversizedHeaderTest : public ::testing::TestWithParam<OversizedCase> {};

// Each header claims 30000 x 30000 pixels (3.4 GiB as BGRA): refused from the header, the
// peak memory of the process barely moves.
TEST_P(OversizedHeaderTest, IsRefusedBeforeAnythingIsAllocated)
{
    zvtest::TProcessPeak peak;
    if (const std::string reason = peak.Unmeasurable(); !reason.empty())
        GTEST_SKIP() << reason;
    const std::int64_t previous = ImagePixelLimit();
    SetImagePixelLimit(GetParam().PixelLimit);
    std::string message;
    try {
        DecodeImage(GetParam().File);
    } catch (const EBitmapCodecError& error) {
        message = error.Message();
    }
    const std::int64_t growth = peak.Growth();
    SetImagePixelLimit(previous);
    EXPECT_NE(message.find(GetParam().Reason), std::string::npos) << message;
    ASSERT_GE(growth, 0) << "VmHWM vanished from /proc/self/status";
    // The frames cut short within the limits reserve the storage of their 8192 x 8192 pictures.
    const std::int64_t shadow = Sanitized ? std::int64_t(8192) * 8192 * 4 / 8 : 0;
    EXPECT_LT(growth, (32 << 20) + shadow);
}

constexpr std::int64_t Unlimited = std::int64_t(1) << 40;

INSTANTIATE_TEST_SUITE_P(
    Headers, OversizedHeaderTest,
    ::testing::Values(
        OversizedCase{"Png", MakePng(30000, 30000, 8, 6, {0, 0, 0, 0, 0}), std::int64_t(8192) * 8192,
                      "30000 x 30000 is too large"},
        OversizedCase{"Jpeg", JpegHeader(30000, 30000), std::int64_t(8192) * 8192, "30000 x 30000 is too large"},
        OversizedCase{"Bmp", BmpHeader(30000, -30000), std::int64_t(8192) * 8192, "30000 x 30000 is too large"},
        OversizedCase{"Tga", TgaHeader(2, 30000, 30000, 32), std::int64_t(8192) * 8192, "30000 x 30000 is too large"},
        OversizedCase{"Dds", MakeDds(30000, 30000, DdsCode("DXT1"), {}), std::int64_t(8192) * 8192,
                      "30000 x 30000 is too large"},
        OversizedCase{"Gif", MakeGif(30000, 30000, {0, 0, 1, 1}, {{1, 2, 3}}, {0}), std::int64_t(8192) * 8192,
                      "30000 x 30000 is too large"},
        OversizedCase{"Tiff", TiffWithSides(30000, 30000), std::int64_t(8192) * 8192, "30000 x 30000 is too large"},
        // With the pixel limit out of the way, files too short for their pixels still stop
        // before the decoder allocates.
        OversizedCase{"PngUnlimited", MakePng(30000, 30000, 8, 6, {0, 0, 0, 0, 0}), Unlimited,
                      "the file ends before its pixels"},
        OversizedCase{"BmpUnlimited", BmpHeader(30000, 30000), Unlimited, "the file ends before its pixels"},
        OversizedCase{"TgaRunLengthUnlimited", TgaHeader(10, 30000, 30000, 32), Unlimited,
                      "the file ends before its pixels"},
        OversizedCase{"DdsUnlimited", MakeDds(30000, 30000, DdsCode("DXT5"), TBytes(4096)), Unlimited,
                      "the file ends before its pixels"},
        OversizedCase{"GifUnlimited", MakeGif(30000, 30000, {0, 0, 1, 1}, {{1, 2, 3}}, {0}), Unlimited,
                      "the file ends before its pixels"},
        OversizedCase{"TiffUnlimited", TiffWithSides(30000, 30000), Unlimited, "the file ends before its pixels"},
        // A scan that ends early under a frame within the limit: refused at the first rows,
        // not decoded into a made-up picture of 256 MiB; the progressive file, whose
        // coefficients would take 700 MB, before its scans are read.
        OversizedCase{"JpegScanCutShort", JpegCutShortUnderAHugeFrame(false), std::int64_t(8192) * 8192,
                      "premature end of data segment"},
        OversizedCase{"ProgressiveJpegScanCutShort", JpegCutShortUnderAHugeFrame(true), std::int64_t(8192) * 8192,
                      "too little data for a picture of 8192 x 8192 in several scans"}),
    [](const auto& info) { return std::string(info.param.Name); });

struct DataShortCase {
    const char* Name;
    TBytes (*Make)();
    const char* Reason;
};
void PrintTo(const DataShortCase& value, std::ostream* os)
{
    *os << value.Name;
}

class DataFarShortTest : public ::testing::TestWithParam<DataShortCase> {};

// Headers of 8192 x 8192 within the limits over data that passes the check of what it could
// hold at most, but holds a few rows: the picture grows with the rows decoded, so the refusal
// costs a few megabytes, not the 256 MiB (and more) of the whole picture. The peak is the
// process's own, read in this process: under AddressSanitizer each allocation costs an eighth
// more in shadow memory (of the whole picture's reserved storage too, 32 MiB, allowed for
// here) and freed blocks stay resident in its quarantine, which can only raise the figure.
TEST_P(DataFarShortTest, IsRefusedBelow64MegabytesOfPeakMemory)
{
    const TBytes file = GetParam().Make();
    zvtest::TProcessPeak peak;
    if (const std::string reason = peak.Unmeasurable(); !reason.empty())
        GTEST_SKIP() << reason;
    std::string message;
    try {
        DecodeImage(file);
    } catch (const EBitmapCodecError& error) {
        message = error.Message();
    }
    const std::int64_t growth = peak.Growth();
    EXPECT_NE(message.find(GetParam().Reason), std::string::npos) << message;
    ASSERT_GE(growth, 0) << "VmHWM vanished from /proc/self/status";
    const std::int64_t shadow = Sanitized ? std::int64_t(8192) * 8192 * 4 / 8 : 0;
    EXPECT_LT(growth, (64 << 20) + shadow) << file.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Files, DataFarShortTest,
    ::testing::Values(
        DataShortCase{"PngOneBitNoise", [] { return PngOfNoiseRows(8192); }, "Not enough image data"},
        DataShortCase{"TiffZstdNoise", [] { return TiffOfNoise(8192, COMPRESSION_ZSTD); },
                      "Not enough data at scanline 0"},
        DataShortCase{"TiffZstdNoiseInOneTile", [] { return TiffOfNoise(8192, COMPRESSION_ZSTD, true); },
                      "Not enough data"},
        DataShortCase{"TiffLzmaNoise", [] { return TiffOfNoise(8192, COMPRESSION_LZMA); },
                      "Not enough data at scanline 0"},
        DataShortCase{"TiffFaxNoise", [] { return FaxTiffOfNoise(8192); }, "at line 19 of strip 0"},
        DataShortCase{"GifNoise", [] { return GifOfNoise(8192); }, "Image is defective"},
        DataShortCase{"TgaRawPackets", [] { return TgaOfRawPackets(8192); }, "the file ends before its pixels"},
        // A first scan of 100 KB would spread over 96 MiB of coefficients.
        DataShortCase{"ProgressiveJpegCutInFirstScan", [] { return ProgressiveJpegCutInFirstScan(4096); },
                      "too little data for a picture of 4096 x 4096 in several scans"},
        // Its whole DC scan, then no more: the 96 MiB of coefficients (384 MiB at
        // 8192) are not held for a file that ends early.
        DataShortCase{"ProgressiveJpegEndingAfterItsDcScan", [] { return ProgressiveJpegCutInScan(4096, 0, true); },
                      "Premature end of JPEG file"},
        // 36 MB of rows, then noise: the picture grows with the rows, no further.
        DataShortCase{"PngRowsThenNoise", [] { return PngOfRowsThenNoise(8192); }, "Cannot decode"},
        // Pieces of a whole plane each: no strip of every plane, nor the picture,
        // allocated and cleared before the first row is decoded.
        DataShortCase{"TiffPlanesApartInOneStripEach", [] { return TiffOfNoisePlanes(8192, false); }, "Decoding error"},
        DataShortCase{"TiffPlanesApartInOneTileEach", [] { return TiffOfNoisePlanes(8192, true); }, "Decoding error"},
        DataShortCase{"TiffSubsampledYCbCrInOneStrip", [] { return TiffOfNoisePlanes(8192, false, true); },
                      "Decoding error"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Planes stored apart, in strips (read a band at a time, a handle a plane) and in tiles, and
// subsampled YCbCr in one strip: every pixel where it belongs, in its colours.
TEST(TiffPiecesTest, PlanesApartAndSubsampledYCbCrDecodeInPlace)
{
    for (const bool tiled : {false, true}) {
        SCOPED_TRACE(tiled ? "tiles" : "strips");
        const TDecodedImage image = DecodeImage(TiffOfNoisePlanes(48, tiled, false, true));
        ASSERT_EQ(image.Pixels.size(), 48u * 48u);
        for (std::uint32_t y = 0; y < 48; ++y)
            for (std::uint32_t x = 0; x < 48; ++x) {
                const std::uint32_t step = x + 2 * y;
                const std::uint32_t expected =
                    0xFF000000u | ((0x30 + step) & 0xFF) << 16 | ((0x60 + step) & 0xFF) << 8 | ((0x90 + step) & 0xFF);
                ASSERT_EQ(image.Pixels[y * 48 + x], expected) << x << ", " << y;
            }
    }
    const TDecodedImage grey = DecodeImage(TiffOfNoisePlanes(48, false, true, true));
    ASSERT_EQ(grey.Pixels.size(), 48u * 48u);
    for (const std::uint32_t pixel : grey.Pixels)
        ASSERT_TRUE(Near(pixel, 0xFF808080u, 2)) << std::hex << pixel;
}

struct ValidPeakCase {
    const char* Name;
    TBytes (*Make)();
    double Bound; // what the decoder holds at most, in times the decoded picture's size
};
void PrintTo(const ValidPeakCase& value, std::ostream* os)
{
    *os << value.Name;
}

class ValidPeakTest : public ::testing::TestWithParam<ValidPeakCase> {};

// Valid pictures of 4096 x 4096 (64 MiB decoded) of every format, and of the layouts that make
// the decoder hold more than the picture: the peak while decoding, in times the picture's size,
// against the bound docs/limits.md states, the picture and what is held beside it. The
// sanitizer's shadow adds an eighth, the libraries' own state a few megabytes.
TEST_P(ValidPeakTest, StaysWithinItsBound)
{
    const TBytes file = GetParam().Make();
    zvtest::TProcessPeak peak;
    if (const std::string reason = peak.Unmeasurable(); !reason.empty())
        GTEST_SKIP() << reason;
    std::size_t pixels = 0;
    {
        const TDecodedImage image = DecodeImage(file);
        pixels = image.Pixels.size();
    }
    const std::int64_t growth = peak.Growth();
    ASSERT_EQ(pixels, 4096u * 4096u);
    ASSERT_GE(growth, 0) << "VmHWM vanished from /proc/self/status";
    const double times = double(growth) / double(pixels * 4);
    EXPECT_LT(times, GetParam().Bound * (Sanitized ? 1.125 : 1.0) + 0.05) << growth << " bytes";
    std::printf("[ peak     ] %s: %.3f times the picture\n", GetParam().Name, times);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ValidPeakTest,
    ::testing::Values(
        ValidPeakCase{"GreyPng",
                      [] {
                          TBytes rows(std::size_t(4097) * 4096, 0);
                          return MakePng(4096, 4096, 8, 0, rows);
                      },
                      1.0},
        ValidPeakCase{"GreyJpegInOneScan",
                      [] { return MakeJpeg(4096, 4096, 1, JCS_GRAYSCALE, TBytes(std::size_t(4096) * 4096, 0x70)); },
                      1.0},
        ValidPeakCase{"Tga",
                      [] {
                          TBytes tga = TgaHeader(2, 4096, 4096, 24);
                          tga.resize(tga.size() + std::size_t(4096) * 4096 * 3, 0x50);
                          return tga;
                      },
                      1.0},
        ValidPeakCase{
            "Gif",
            [] {
                return MakeGif(4096, 4096, {0, 0, 4096, 4096}, {{1, 2, 3}}, TBytes(std::size_t(4096) * 4096, 0));
            },
            1.25},
        ValidPeakCase{"Bmp",
                      [] {
                          TBytes bmp = BmpHeader(4096, 4096);
                          bmp.resize(bmp.size() + std::size_t(4096) * 4096 * 3, 0x50);
                          return bmp;
                      },
                      2.0},
        ValidPeakCase{"DdsOf32BitPixels",
                      [] {
                          return MakeDds(4096, 4096,
                                         DdsMasks(DdsRgb | DdsAlphaPixels, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000),
                                         TBytes(std::size_t(4096) * 4096 * 4, 0x50));
                      },
                      2.0},

        ValidPeakCase{"InterlacedPng",
                      [] {
                          TBytes rgba(std::size_t(4096) * 4096 * 4);
                          for (std::size_t i = 0; i < rgba.size(); ++i)
                              rgba[i] = static_cast<std::uint8_t>(i / 4096 + (i & 3) * 64);
                          return MakeInterlacedPng(4096, 4096, rgba);
                      },
                      1.0625},
        ValidPeakCase{"TiffPlanesApartInOneStripEach", [] { return TiffOfNoisePlanes(4096, false, false, true); }, 1.0},
        ValidPeakCase{"TiffSubsampledYCbCrInOneStrip", [] { return TiffOfNoisePlanes(4096, false, true, true); },
                      1.375},
        ValidPeakCase{"TiffPlanesApartInOneTileEach", [] { return TiffOfNoisePlanes(4096, true, false, true); }, 1.75},
        ValidPeakCase{
            "ProgressiveGreyJpeg",
            [] { return MakeJpeg(4096, 4096, 1, JCS_GRAYSCALE, TBytes(std::size_t(4096) * 4096, 0x70), true); }, 1.5},
        ValidPeakCase{"ProgressiveColourJpeg", [] { return ProgressiveJpegCutInScan(4096, -1); }, 2.5},
        ValidPeakCase{"ProgressiveColourJpegAt420",
                      [] { return MakeJpeg(4096, 4096, 3, JCS_RGB, TBytes(std::size_t(4096) * 4096 * 3, 0x70), true); },
                      1.75}),
    [](const auto& info) { return std::string(info.param.Name); });

// A valid progressive file of 497 scans, each a pass over the whole picture: refused once its
// scans have passed over the picture more often than any encoder's, long before the 497th.
// The same picture in an encoder's usual ten scans loads.
TEST(JpegScansTest, AreBoundedByTheSizeOfThePicture)
{
    const TBytes many = JpegOfManyScans(1024);
    std::string message;
    try {
        DecodeImage(many);
    } catch (const EBitmapCodecError& error) {
        message = error.Message();
    }
    EXPECT_EQ(message, "Cannot decode image: too many scans for the size of the picture");
    const TBytes usual = MakeJpeg(1024, 1024, 1, JCS_GRAYSCALE, TBytes(1024 * 1024, 0x70), true);
    EXPECT_EQ(DecodeImage(usual).Pixels.size(), 1024u * 1024u);
}

// A flat progressive picture of 4096 x 4096 holds little more than a bit for each of its
// blocks in each of its two DC scans, about a five hundredth of its coefficients' 96 MiB:
// whole, it loads. Cut in its DC scan
// it is refused before they are allocated (the table of peak memory above); cut in a later
// scan, once they are, the library finds its data ending early, which is damage.
TEST(ProgressiveJpegTest, LoadsWholeAndIsRefusedCutAfterItsDcScan)
{
    struct Case {
        int Scan;
        const char* Message;
    };
    for (const Case& cut : {Case{-1, ""}, Case{1, "premature end of data segment"}}) {
        SCOPED_TRACE(cut.Scan);
        const TBytes file = ProgressiveJpegCutInScan(4096, cut.Scan);
        std::string message;
        try {
            const std::vector<std::uint32_t> pixels = DecodeImage(file).Pixels;
            ASSERT_EQ(pixels.size(), 4096u * 4096u);
            EXPECT_LT(file.size(), 256u << 10);
            EXPECT_NEAR(int(pixels[4096 * 2048 + 2048] & 0xFF), 0x70, 1);
        } catch (const EBitmapCodecError& error) {
            message = error.Message();
        }
        EXPECT_EQ(message.empty(), *cut.Message == 0) << message;
        EXPECT_NE(message.find(cut.Message), std::string::npos) << message;
    }
}

TEST(ImagePixelLimitTest, ASettingMovesTheLimit)
{
    const std::int64_t previous = ImagePixelLimit();
    TBitmap source(100, 50);
    const TBytes png = source.SaveToBytes(".png");
    SetImagePixelLimit(4999);
    EXPECT_THROW(DecodeImage(png), EBitmapCodecError);
    SetImagePixelLimit(5000);
    EXPECT_EQ(DecodeImage(png).Pixels.size(), 5000u);
    SetImagePixelLimit(previous);
}

} // namespace
