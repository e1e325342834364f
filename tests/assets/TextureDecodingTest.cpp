// Texture files into bitmaps by their extension: every decoder of the table with small files of
// known colours, the copy of decoded images into a bitmap, the loader's size limits per thread.
#include "Zorvane.Assets.ImageDecoding.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "AssetTestSupport.h"
#include "Fmx.Streams.h"
#include "ImageFiles.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.Context.Texturing.h"
#include "Zorvane.Loader.h"

using namespace zorvane;
using namespace imagefiles;

namespace {

// 8-bit channels from n-bit values, rounded to nearest: the reference the masked formats and
// the BC endpoints are held to.
std::uint8_t Expand(std::uint32_t value, std::uint32_t max)
{
    return static_cast<std::uint8_t>(std::lround(value * 255.0 / max));
}

std::uint32_t Argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return a << 24 | r << 16 | g << 8 | b;
}

TBytes Little16s(std::initializer_list<std::uint16_t> values)
{
    TBytes out;
    for (std::uint16_t v : values)
        PutLittle(out, v, 2);
    return out;
}

// A colour block: two 565 endpoints and pixel i taking index i % 4.
TBytes ColourBlock(std::uint16_t c0, std::uint16_t c1)
{
    TBytes block = Little16s({c0, c1});
    PutLittle(block, 0xE4E4E4E4u, 4);
    return block;
}

// A BC3 alpha block: two alphas and pixel i taking index i % 8.
TBytes AlphaBlock(std::uint8_t a0, std::uint8_t a1)
{
    TBytes block = {a0, a1};
    std::uint64_t indices = 0;
    for (int i = 0; i < 16; ++i)
        indices |= std::uint64_t(i % 8) << (3 * i);
    PutLittle(block, static_cast<std::uint32_t>(indices), 4);
    PutLittle(block, static_cast<std::uint32_t>(indices >> 32), 2);
    return block;
}

TBytes Concat(std::initializer_list<TBytes> parts)
{
    TBytes out;
    for (const TBytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The pixels of a 4 x 4 block (or of the 4-wide strip of a wider image) repeating a pattern of
// n colours along the pixel index.
std::vector<std::uint32_t> Repeat(const std::vector<std::uint32_t>& pattern, int count)
{
    std::vector<std::uint32_t> out;
    for (int i = 0; i < count; ++i)
        out.push_back(pattern[i % pattern.size()]);
    return out;
}

struct TDecodeCase {
    const char* Name;
    TBytes File;
    const char* Extension;
    std::int32_t Width, Height;
    std::vector<std::uint32_t> Pixels;
    int Tolerance = 0;
};
void PrintTo(const TDecodeCase& value, std::ostream* os)
{
    *os << value.Name;
}

bool Near(std::uint32_t actual, std::uint32_t expected, int tolerance)
{
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((actual >> shift) & 0xFF) - int((expected >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

class TextureDecodeTest : public ::testing::TestWithParam<TDecodeCase> {};

TEST_P(TextureDecodeTest, GivesTheKnownPixelsUpright)
{
    const TDecodeCase& c = GetParam();
    fmx::TMemoryStream stream;
    stream.WriteBuffer(c.File.data(), static_cast<std::int64_t>(c.File.size()));
    stream.SetPosition(0);
    std::unique_ptr<fmx::TBitmap> bitmap = TZorvaneTextureBitmap::Create();
    DecodeTextureStream(stream, c.Extension, bitmap.get());
    ASSERT_EQ(bitmap->Width(), c.Width);
    ASSERT_EQ(bitmap->Height(), c.Height);
    const std::vector<std::uint32_t> pixels = zvtest::Pixels(*bitmap);
    ASSERT_EQ(pixels.size(), c.Pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i)
        EXPECT_TRUE(Near(pixels[i], c.Pixels[i], c.Tolerance))
            << "pixel " << i << ": " << std::hex << pixels[i] << " expected " << c.Pixels[i];
}

// 2 x 2 TGA pixels: red, green over blue, white (A B / C D of the support's picture), with
// alpha 0x80 on B in the 32-bit files.
const std::vector<std::uint32_t> TgaPicture = {0xFFFF0000u, 0x8000FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
const std::vector<std::uint32_t> TgaOpaque = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};

// The header of a TGA of 2 x 2 pixels with its descriptor byte (origin bit 0x20 = top-left).
TBytes Tga(std::uint8_t type, std::uint8_t bits, std::uint8_t descriptor, const TBytes& data)
{
    TBytes tga = TgaHeader(type, 2, 2, bits);
    tga[17] = descriptor;
    tga.insert(tga.end(), data.begin(), data.end());
    return tga;
}

std::vector<TDecodeCase> Cases()
{
    std::vector<TDecodeCase> cases;
    // ---- TGA: B, G, R(, A) bytes; bottom-left files store the lower row first.
    cases.push_back({"Tga24BottomLeft", Tga(2, 24, 0x00, {0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0xFF, 0, 0xFF, 0}),
                     ".tga", 2, 2, TgaOpaque});
    cases.push_back({"Tga32TopLeft",
                     Tga(2, 32, 0x28, {0, 0, 0xFF, 0xFF, 0, 0xFF, 0, 0x80, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
                     ".tga", 2, 2, TgaPicture});
    // Run-length: a run of 2 then a raw packet of 2, bottom row first.
    cases.push_back({"Tga24RunLengthBottomLeft",
                     Tga(10, 24, 0x00, {0x81, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0xFF, 0, 0xFF, 0}),
                     ".tga",
                     2,
                     2,
                     {0xFFFF0000u, 0xFF00FF00u, 0xFFFFFFFFu, 0xFFFFFFFFu}});
    cases.push_back({"Tga32RunLengthTopLeft",
                     Tga(10, 32, 0x28, {0x01, 0, 0, 0xFF, 0xFF, 0, 0xFF, 0, 0x80, 0x81, 0x10, 0x20, 0x30, 0x40}),
                     ".TGA",
                     2,
                     2,
                     {0xFFFF0000u, 0x8000FF00u, 0x40302010u, 0x40302010u}});
    // Right to left: each row stored from its right end, the top row first (0x30) or last (0x10).
    cases.push_back({"Tga24TopRight", Tga(2, 24, 0x30, {0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}), ".tga",
                     2, 2, TgaOpaque});
    cases.push_back({"Tga24BottomRight", Tga(2, 24, 0x10, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF}),
                     ".tga", 2, 2, TgaOpaque});
    // A colour map of four 24-bit entries whose first index is 2: the pixels' indices 2 to 5.
    cases.push_back({"TgaColourMapFromIndex2",
                     [] {
                         TBytes tga = Tga(1, 8, 0x20, {});
                         tga[1] = 1;  // a colour map
                         tga[3] = 2;  // its first index
                         tga[5] = 4;  // four entries
                         tga[7] = 24; // of 24 bits
                         tga.insert(tga.end(), {0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF});
                         tga.insert(tga.end(), {2, 3, 4, 5});
                         return tga;
                     }(),
                     ".tga", 2, 2, TgaOpaque});
    // A1R5G5B5: the top bit is alpha where the descriptor gives one alpha bit (0x21), else not.
    const TBytes argb1555 = {0x00, 0xFC, 0xE0, 0x03, 0x1F, 0x80, 0xFF, 0xFF};
    cases.push_back({"Tga16OneAlphaBit",
                     Tga(2, 16, 0x21, argb1555),
                     ".tga",
                     2,
                     2,
                     {0xFFFF0000u, 0x0000FF00u, 0xFF0000FFu, 0xFFFFFFFFu}});
    cases.push_back({"Tga16NoAlphaBits", Tga(2, 16, 0x20, argb1555), ".tga", 2, 2, TgaOpaque});

    // ---- DDS with channel masks: each pixel a corner or a middle value of its channels.
    cases.push_back(
        {"DdsR5G6B5",
         MakeDds(4, 1, DdsMasks(DdsRgb, 16, 0xF800, 0x7E0, 0x1F, 0), Little16s({0xF800, 0x07E0, 0x001F, 0x8410})),
         ".dds",
         4,
         1,
         {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, Argb(0xFF, Expand(16, 31), Expand(32, 63), Expand(16, 31))}});
    cases.push_back({"DdsA1R5G5B5",
                     MakeDds(4, 1, DdsMasks(DdsRgb | DdsAlphaPixels, 16, 0x7C00, 0x3E0, 0x1F, 0x8000),
                             Little16s({0xFC00, 0x03E0, 0x801F, 0x4210})),
                     ".dds",
                     4,
                     1,
                     {0xFFFF0000u, 0x0000FF00u, 0xFF0000FFu, Argb(0, Expand(16, 31), Expand(16, 31), Expand(16, 31))}});
    cases.push_back(
        {"DdsA4R4G4B4",
         MakeDds(2, 1, DdsMasks(DdsRgb | DdsAlphaPixels, 16, 0xF00, 0xF0, 0xF, 0xF000), Little16s({0xF800, 0x1234})),
         ".dds",
         2,
         1,
         {0xFF880000u, 0x11223344u}});
    cases.push_back({"DdsX8R8G8B8UpperCaseExtension",
                     MakeDds(2, 1, DdsMasks(DdsRgb, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000),
                             {0x11, 0x22, 0x33, 0x00, 0xAA, 0xBB, 0xCC, 0x7F}),
                     ".DDS",
                     2,
                     1,
                     {0xFF332211u, 0xFFCCBBAAu}});
    cases.push_back({"DdsA8R8G8B8ThroughDx10",
                     MakeDds(2, 1, {}, {0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0x7F}, 87),
                     ".dds",
                     2,
                     1,
                     {0x44332211u, 0x7FCCBBAAu}});
    cases.push_back(
        {"DdsLuminanceAlpha",
         MakeDds(2, 1, DdsMasks(DdsLuminance | DdsAlphaPixels, 16, 0xFF, 0, 0, 0xFF00), {0x40, 0xFF, 0xC0, 0x20}),
         ".dds",
         2,
         1,
         {0xFF404040u, 0x20C0C0C0u}});
    cases.push_back({"DdsAlphaOnly",
                     MakeDds(2, 1, DdsMasks(DdsAlpha, 8, 0, 0, 0, 0xFF), {0x00, 0x9A}),
                     ".dds",
                     2,
                     1,
                     {0x00000000u, 0x9A000000u}});

    // ---- BC blocks: pixel i of a block takes colour index i % 4.
    // BC1, first endpoint above the second: red, blue, 2/3 red + 1/3 blue, 1/3 red + 2/3 blue.
    const std::vector<std::uint32_t> fourColours = {0xFFFF0000u, 0xFF0000FFu, Argb(0xFF, 170, 0, 85),
                                                    Argb(0xFF, 85, 0, 170)};
    cases.push_back({"DdsBC1FourColours", MakeDds(4, 4, DdsCode("DXT1"), ColourBlock(0xF800, 0x001F)), ".dds", 4, 4,
                     Repeat(fourColours, 16)});
    // BC1, first endpoint not above the second: blue, red, their middle, transparent black.
    cases.push_back({"DdsBC1ThreeColoursAndTransparent", MakeDds(4, 4, DdsCode("DXT1"), ColourBlock(0x001F, 0xF800)),
                     ".dds", 4, 4, Repeat({0xFF0000FFu, 0xFFFF0000u, Argb(0xFF, 128, 0, 128), 0x00000000u}, 16)});
    // Sides that are no multiple of four: the blocks' pixels beyond them are dropped.
    cases.push_back({"DdsBC1Cropped",
                     MakeDds(5, 1, DdsCode("DXT1"), Concat({ColourBlock(0xF800, 0x001F), ColourBlock(0x001F, 0xF800)})),
                     ".dds",
                     5,
                     1,
                     {0xFFFF0000u, 0xFF0000FFu, Argb(0xFF, 170, 0, 85), Argb(0xFF, 85, 0, 170), 0xFF0000FFu}});
    // BC2: alpha i of the 4-bit alphas, colours always four (never transparent black) even
    // with the first endpoint below the second: black, white, one third, two thirds.
    {
        TBytes alphas;
        for (int i = 0; i < 16; i += 2)
            alphas.push_back(static_cast<std::uint8_t>(i | (i + 1) << 4));
        std::vector<std::uint32_t> pixels;
        const std::uint32_t greys[4] = {0x000000, 0xFFFFFF, 0x555555, 0xAAAAAA};
        for (int i = 0; i < 16; ++i)
            pixels.push_back(std::uint32_t(i * 17) << 24 | greys[i % 4]);
        cases.push_back({"DdsBC2", MakeDds(4, 4, DdsCode("DXT3"), Concat({alphas, ColourBlock(0x0000, 0xFFFF)})),
                         ".dds", 4, 4, pixels});
    }
    // BC3: two blocks side by side, white, alpha index i % 8. The first block's alphas run from
    // 255 to 0 in eight steps; the second's from 0 to 255 in six, then 0 and 255.
    {
        const TBytes white = ColourBlock(0xFFFF, 0x0000);
        TBytes data = Concat({AlphaBlock(255, 0), white, AlphaBlock(0, 255), white});
        // Colour index i % 4 of a white/black block: white, black, 2/3 and 1/3 grey.
        const std::uint32_t greys[4] = {0xFFFFFF, 0x000000, 0xAAAAAA, 0x555555};
        const int eight[8] = {255, 0, 219, 182, 146, 109, 73, 36};
        const int six[8] = {0, 255, 51, 102, 153, 204, 0, 255};
        std::vector<std::uint32_t> pixels;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                const int i = y * 4 + x % 4;
                pixels.push_back(std::uint32_t(x < 4 ? eight[i % 8] : six[i % 8]) << 24 | greys[i % 4]);
            }
        cases.push_back({"DdsBC3", MakeDds(8, 4, DdsCode("DXT5"), data), ".dds", 8, 4, pixels});
    }

    // ---- The bitmap codecs, by content.
    const std::vector<std::uint32_t> picture = {zvtest::PixelA, zvtest::PixelB, zvtest::PixelC, zvtest::PixelD};
    cases.push_back({"Png", zvtest::Picture()->SaveToBytes(".png"), ".png", 2, 2, picture});
    cases.push_back({"Bmp", zvtest::Picture()->SaveToBytes(".bmp"), ".bmp", 2, 2, picture});
    cases.push_back({"PngNamedJpg", zvtest::Picture()->SaveToBytes(".png"), ".jpg", 2, 2, picture});
    cases.push_back(
        {"Gif",
         MakeGif(2, 2, {0, 0, 2, 2}, {{0xFF, 0, 0}, {0, 0xFF, 0}, {0, 0, 0xFF}, {0xFF, 0xFF, 0xFF}}, {0, 1, 2, 3}),
         ".gif", 2, 2, picture});
    cases.push_back({"Tiff", MakeTiff(2, 2, 3, {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, COMPRESSION_LZW),
                     ".tif", 2, 2, picture});
    cases.push_back({"TiffWithAlpha",
                     MakeTiff(3, 1, 4, {0x10, 0x20, 0x30, 0xFF, 0x40, 0x40, 0x40, 0x80, 0xFF, 0x80, 0x00, 0x00}),
                     ".TIFF",
                     3,
                     1,
                     // Unassociated alpha: the colour of a transparent pixel is kept.
                     {0xFF102030u, 0x80404040u, 0x00FF8000u}});
    // JPEG is lossy: an 8 x 8 picture of one colour comes back within 4 of each channel.
    {
        fmx::TBitmap flat(8, 8);
        flat.Clear(0xFF3366CCu);
        cases.push_back(
            {"Jpeg", flat.SaveToBytes(".jpg"), ".jpeg", 8, 8, std::vector<std::uint32_t>(64, 0xFF3366CCu), 4});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, TextureDecodeTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(TextureDecodeErrors, NameTheExtensionOrTheFormat)
{
    const TBytes png = zvtest::Picture()->SaveToBytes(".png");
    const struct {
        const char* Name;
        TBytes File;
        const char* Extension;
        const char* Message;
    } rows[] = {
        {"no decoder", png, ".xyz", "AssetsManager.TextureAsset - unsupported file format \".xyz\""},
        {"no DDS", png, ".dds", "Cannot decode image: not a DDS file"},
        {"unknown FourCC", MakeDds(4, 4, DdsCode("ATI2"), TBytes(16)), ".dds",
         "Cannot decode image: unsupported FourCC \"ATI2\""},
        {"unknown DXGI format", MakeDds(4, 4, {}, TBytes(64), 2), ".dds",
         "Cannot decode image: unsupported DXGI format 2"},
        {"empty", {}, ".tga", "Cannot decode image: the stream holds no data"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        fmx::TMemoryStream stream;
        if (!row.File.empty())
            stream.WriteBuffer(row.File.data(), static_cast<std::int64_t>(row.File.size()));
        stream.SetPosition(0);
        fmx::TBitmap bitmap(1, 1);
        try {
            DecodeTextureStream(stream, row.Extension, &bitmap);
            ADD_FAILURE() << "decoded";
        } catch (const fmx::Exception& e) {
            EXPECT_EQ(e.Message(), row.Message);
        }
        EXPECT_EQ(bitmap.Width(), 1) << "the bitmap is kept";
    }
}

// A loader whose only use is to be at work on a thread.
class TIdleLoader : public TZorvaneLoader {
public:
    TModelDefShare LoadModelDefFromStream(fmx::TStream*, const TZorvaneLoadOptions&) override { return {}; }
};

// Decodes a 1024 x 512 texture file through a fresh asset and answers the bitmap's size.
fmx::TPoint DecodedSize(const std::string& AFile)
{
    auto* asset = fmx::Create<TZorvaneTextureAsset>(nullptr);
    asset->ImportFromStream(AFile, nullptr, {});
    fmx::TBitmap* bitmap = asset->Bitmap();
    const fmx::TPoint size = bitmap ? fmx::TPoint(bitmap->Width(), bitmap->Height()) : fmx::TPoint(0, 0);
    asset->Free();
    return size;
}

// The limits of the loader at work on the decoding thread apply, and only there: the same file
// decoded at the same time on a thread without a loader keeps its size. Decoding runs on both
// threads at once (the sanitizers watch the decoders' state).
TEST(TextureLoaderLimits, ShrinkWhatTheLoaderThreadDecodes)
{
    zvtest::TTempFolder folder;
    const std::string file = folder / "big.dds";
    {
        TBytes pixels(std::size_t(1024) * 512 * 2, 0x55);
        const TBytes dds = MakeDds(1024, 512, DdsMasks(DdsRgb, 16, 0xF800, 0x7E0, 0x1F, 0), pixels);
        fmx::TFileStream out(file, fmx::TFileMode::Create);
        out.WriteBuffer(dds.data(), static_cast<std::int64_t>(dds.size()));
    }
    TIdleLoader loader;
    fmx::TPoint limited, free;
    std::thread worker([&] {
        TZorvaneLoadOptions options("model.fake");
        options.TextureLimits = {256, 256};
        TZorvaneLoader::SetCurrentThreadLoader(&loader, options);
        limited = DecodedSize(file);
        TZorvaneLoader::UnsetCurrentThreadLoader();
    });
    free = DecodedSize(file);
    worker.join();
    EXPECT_EQ(limited, fmx::TPoint(256, 128));
    EXPECT_EQ(free, fmx::TPoint(1024, 512));

    // Limits of (0, 0) leave the size alone.
    TZorvaneLoadOptions unlimited("model.fake");
    TZorvaneLoader::SetCurrentThreadLoader(&loader, unlimited);
    EXPECT_EQ(DecodedSize(file), fmx::TPoint(1024, 512));
    TZorvaneLoader::UnsetCurrentThreadLoader();
}

} // namespace
