// The DDS reader's refusals, and GIF and TIFF layouts the texture table does not show (tiles,
// orientations, alpha kinds, JPEG strips cut short).
#include "Fmx.Imaging.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Fmx.ImageCodecs.h"
#include "ImageFiles.h"

using namespace fmx;
using namespace imagefiles;

namespace {

// Turns a decode attempt into text that can be compared: the codec's message when it throws
// EBitmapCodecError, or "decoded" when it succeeds, so an unexpected success shows up as a
// mismatch. An exception of another type is not caught here and fails the calling test.
std::string Refusal(const TBytes& file)
{
    try {
        DecodeImage(file);
    } catch (const EBitmapCodecError& error) {
        return error.Message();
    }
    return "decoded";
}

TEST(DdsReaderTest, RefusesMalformedHeadersByName)
{
    // 5, 6 and 5 bits of red, green and blue with no alpha mask, two bytes a pixel. The "rows cut
    // short" case relies on this: 3 x 3 pixels need 18 bytes and it supplies 17.
    const DdsFormat rgb565 = DdsMasks(DdsRgb, 16, 0xF800, 0x7E0, 0x1F, 0);
    // Each row spoils one property, and Message holds only the text after the common prefix. Some
    // sizes are chosen to fall just short: 8 x 8 in DXT5 is four 4 x 4 blocks of 16 bytes, and
    // three are given. The mask 0x1F800 sets bit 16, while a 16-bit pixel ends at bit 15. The "no
    // channel" row has an alpha mask alone, which does not count as a channel.
    const struct {
        const char* Name;
        TBytes File;
        const char* Message;
    } rows[] = {
        {"header cut short",
         [] {
             // A DDS file starts with a 4-byte signature and a 124-byte header, so 60 bytes stop
             // well inside the 128 that must be there.
             TBytes f = MakeDds(1, 1, DdsCode("DXT1"), {});
             f.resize(60);
             return f;
         }(),
         "the file ends inside its DDS header"},
        {"header of another size", MakeDds(1, 1, rgb565, {0, 0}, -1, 200),
         "invalid DDS header size 200 (pixel format 32)"},
        {"DX10 header cut short",
         [] {
             // No pixel data is passed, so the file ends with the 20-byte DX10 header; taking 8
             // bytes off leaves 12 of it, while the main header stays whole.
             TBytes f = MakeDds(1, 1, {}, {}, 87);
             f.resize(f.size() - 8);
             return f;
         }(),
         "the file ends inside its DX10 header"},
        {"no sides", MakeDds(0, 4, rgb565, {}), "the image has no pixels"},
        {"side over the limit", MakeDds(40000, 1, rgb565, {}), "40000 x 1 is too large"},
        {"fewer blocks than the sides need", MakeDds(8, 8, DdsCode("DXT5"), TBytes(3 * 16)),
         "the file ends before its pixels"},
        {"rows cut short", MakeDds(3, 3, rgb565, TBytes(3 * 3 * 2 - 1)), "the file ends before its pixels"},
        {"unknown FourCC by number", MakeDds(4, 4, {DdsFourCC, 113}, TBytes(256)), "unsupported FourCC 113"},
        {"unknown DXGI format", MakeDds(4, 4, {}, TBytes(256), 10), "unsupported DXGI format 10"},
        {"YUV", MakeDds(2, 1, DdsMasks(0x200, 16, 0, 0, 0, 0), TBytes(4)), "unsupported pixel format flags 0x200"},
        {"12 bits a pixel", MakeDds(2, 1, DdsMasks(DdsRgb, 12, 0xF00, 0xF0, 0xF, 0), TBytes(4)),
         "unsupported bit count 12"},
        {"mask beyond the pixel", MakeDds(2, 1, DdsMasks(DdsRgb, 16, 0x1F800, 0x7E0, 0x1F, 0), TBytes(4)),
         "a channel mask reaches beyond the 16-bit pixel"},
        {"no channel", MakeDds(2, 1, DdsMasks(DdsRgb, 16, 0, 0, 0, 0xF000), TBytes(4)),
         "the pixel format has no channel"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        // The whole message is compared, so rewording a refusal in the reader means changing its
        // row here too.
        EXPECT_EQ(Refusal(row.File), std::string("Cannot decode image: ") + row.Message);
    }
}

TEST(DdsReaderTest, FirstImageOfACubeMapAndItsMipChain)
{
    // Level 0 of the first face comes first; what follows it (more levels, more faces) is
    // not read.
    TBytes data;
    // Two 16-bit pixels, low byte first: 0xF800 has every red bit set and 0x001F every blue bit.
    PutLittle(data, 0xF800, 2);
    PutLittle(data, 0x001F, 2);
    // 24 bytes of filler after the 4 bytes of the first image. They would change the size or the
    // colours checked below if the reader took them in.
    data.resize(data.size() + 6 * 2 * 2, 0xAB);
    const TImageData image = LoadDDSImage(MakeDds(2, 1, DdsMasks(DdsRgb, 16, 0xF800, 0x7E0, 0x1F, 0), data));
    EXPECT_EQ(image.Format, TImageDataFormat::Masked);
    // 2 x 1 pixels of two bytes each: the filler is left out, and the pixels are still in the
    // file's own masked form until they are converted.
    EXPECT_EQ(image.Bits.size(), 4u);
    const TImageData converted = ConvertImageToA8R8G8B8(image);
    // Bytes lie in memory as B, G, R, A, so red is 0, 0, FF, FF and blue is FF, 0, 0, FF. With no
    // alpha mask in the file, alpha comes out as 0xFF.
    EXPECT_EQ(converted.Bits, (std::vector<std::uint8_t>{0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0xFF}));
    // By content, the bitmap codecs read it too.
    EXPECT_EQ(DecodeImage(MakeDds(2, 1, DdsMasks(DdsRgb, 16, 0xF800, 0x7E0, 0x1F, 0), data)).Pixels,
              (std::vector<std::uint32_t>{0xFFFF0000u, 0xFF0000FFu}));
}

TEST(GifDecoderTest, FirstFrameOnItsScreen)
{
    // A 3 x 2 frame at (1, 1) of a 4 x 4 screen, interlaced, index 2 transparent;
    // nothing else of the screen is drawn.
    const TBytes indices = {0, 1, 2, 1, 0, 3};
    // The six indices are two rows of the frame, 0 1 2 and 1 0 3, which land at columns 1 to 3 of
    // screen rows 1 and 2. Palette entry 2 is blue, but as the transparent index it must leave no
    // blue behind.
    TBytes gif = MakeGif(4, 4, {1, 1, 3, 2, true}, {{0xFF, 0, 0}, {0, 0xFF, 0}, {0, 0, 0xFF}, {1, 2, 3}}, indices, 2);
    const TDecodedImage image = DecodeImage(gif);
    ASSERT_EQ(image.Width, 4);
    ASSERT_EQ(image.Height, 4);
    // The name o stands for a pixel with all four channels 0. The screen around the frame and the
    // transparent pixel both have to come out this way, not as opaque black.
    const std::uint32_t r = 0xFFFF0000u, g = 0xFF00FF00u, k = 0xFF010203u, o = 0;
    EXPECT_EQ(image.Pixels, (std::vector<std::uint32_t>{o, o, o, o, o, r, g, o, o, g, r, k, o, o, o, o}));
}

TEST(GifDecoderTest, RefusesWhatItCannotHold)
{
    // A whole 64 x 64 picture whose pixels all use index 1. Both refusals below start from a copy
    // of it.
    const TBytes picture = MakeGif(64, 64, {0, 0, 64, 64}, {{0, 0, 0}, {0xFF, 0xFF, 0xFF}}, TBytes(64 * 64, 1));
    TBytes cut = picture;
    cut.resize(cut.size() * 2 / 3);
    // rfind with position 0 matches only at the very start, so this checks the prefix and leaves
    // the rest of the message open. It also rules out the "decoded" answer.
    EXPECT_EQ(Refusal(cut).rfind("Cannot decode image: ", 0), 0u);
    // The screen says 8000 x 8000 over a few bytes of data: refused before the screen is
    // allocated.
    TBytes huge = picture;
    // A GIF keeps its screen width in bytes 6 and 7 and its height in bytes 8 and 9, low byte
    // first: 0x40 then 0x1F is 0x1F40, which is 8000. The frame's own sides are not touched.
    huge[6] = huge[8] = 0x40;
    huge[7] = huge[9] = 0x1F;
    EXPECT_EQ(Refusal(huge), "Cannot decode image: the file ends before its pixels");
}

TEST(TiffDecoderTest, CompressionsAndRefusals)
{
    TBytes samples;
    // Twelve RGB pixels, each different. The largest i is 11, so i * 20 reaches 220 and 255 - i *
    // 20 falls to 35, and no value wraps in its byte.
    for (int i = 0; i < 4 * 3; ++i)
        samples.insert(samples.end(), {std::uint8_t(i * 20), std::uint8_t(255 - i * 20), std::uint8_t(i)});
    std::vector<std::uint32_t> expected;
    // The same pixels packed as 0xAARRGGBB with full alpha. For i = 1 the samples 20, 235, 1
    // become 0xFF14EB01.
    for (int i = 0; i < 4 * 3; ++i)
        expected.push_back(0xFF000000u | std::uint32_t(i * 20) << 16 | std::uint32_t(255 - i * 20) << 8 | i);
    for (std::uint16_t compression :
         {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_PACKBITS, COMPRESSION_ADOBE_DEFLATE}) {
        SCOPED_TRACE(compression);
        // The samples are the same for each compression and none of the four loses data, so a
        // single expected picture serves them all.
        const TDecodedImage image = DecodeImage(MakeTiff(4, 3, 3, samples, compression));
        EXPECT_EQ(image.Width, 4);
        EXPECT_EQ(image.Pixels, expected);
    }
    // Strips cut short: the library's own error.
    TBytes cut = MakeTiff(4, 3, 3, samples);
    // The picture has 4 * 3 * 3 = 36 bytes of samples, so 30 bytes cannot hold them uncompressed,
    // whatever the header takes.
    cut.resize(30);
    EXPECT_EQ(Refusal(cut).rfind("Cannot decode image: ", 0), 0u);
    // Uncompressed data too short for the sides the header gives.
    EXPECT_EQ(Refusal(TiffWithSides(32000, 4)), "Cannot decode image: the file ends before its pixels");
}

TEST(TiffDecoderTest, TilesAndTheEightOrientations)
{
    // 20 x 20 in tiles of 16: four tiles, three of them reaching past the picture.
    TBytes samples;
    std::vector<std::uint32_t> expected;
    for (std::uint32_t y = 0; y < 20; ++y)
        for (std::uint32_t x = 0; x < 20; ++x) {
            // Red follows the column and green the row, so each pixel is unique and a tile put in
            // the wrong place is noticed. The largest values, 19 * 12 = 228 and 16 ^ 15 = 31, fit
            // in a byte.
            samples.insert(samples.end(), {std::uint8_t(x * 12), std::uint8_t(y * 12), std::uint8_t(x ^ y)});
            expected.push_back(0xFF000000u | (x * 12) << 16 | (y * 12) << 8 | (x ^ y));
        }
    for (std::uint16_t compression : {COMPRESSION_NONE, COMPRESSION_ADOBE_DEFLATE}) {
        SCOPED_TRACE(compression);
        TTiffLayout tiled;
        // Two tiles across and two down cover 32 x 32. Only columns and rows 16 to 19 of the outer
        // tiles belong to the picture, and the padding beyond them must not reach the pixels.
        tiled.Tile = 16;
        tiled.Compression = compression;
        const TDecodedImage image = DecodeImage(MakeTiff(20, 20, 3, samples, tiled));
        EXPECT_EQ(image.Width, 20);
        EXPECT_EQ(image.Pixels, expected);
    }

    // Stored rows a b c / d e f, and the upright picture each orientation makes of them.
    const std::uint32_t a = 0xFF000001, b = 0xFF000002, c = 0xFF000003, d = 0xFF000004, e = 0xFF000005, f = 0xFF000006;
    // Six RGB pixels that differ only in blue, 1 to 6, which decode to the constants a to f.
    const TBytes stored = {0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, 0, 6};
    // The first four orientations keep the 3 x 2 shape and the last four swap the sides. For
    // RIGHTTOP the first stored row runs down the right-hand column: a b c at the right and d e f
    // at the left give the rows d a, e b, f c.
    const struct {
        std::uint16_t Orientation;
        std::int32_t Width;
        std::vector<std::uint32_t> Pixels;
    } rows[] = {
        {ORIENTATION_TOPLEFT, 3, {a, b, c, d, e, f}},  {ORIENTATION_TOPRIGHT, 3, {c, b, a, f, e, d}},
        {ORIENTATION_BOTRIGHT, 3, {f, e, d, c, b, a}}, {ORIENTATION_BOTLEFT, 3, {d, e, f, a, b, c}},
        {ORIENTATION_LEFTTOP, 2, {a, d, b, e, c, f}},  {ORIENTATION_RIGHTTOP, 2, {d, a, e, b, f, c}},
        {ORIENTATION_RIGHTBOT, 2, {f, c, e, b, d, a}}, {ORIENTATION_LEFTBOT, 2, {c, f, b, e, a, d}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Orientation);
        TTiffLayout layout;
        layout.Orientation = row.Orientation;
        const TDecodedImage image = DecodeImage(MakeTiff(3, 2, 3, stored, layout));
        EXPECT_EQ(image.Width, row.Width);
        // There are six pixels in either shape, so the height follows from the width: 2 for a
        // width of 3, and 3 for a width of 2.
        EXPECT_EQ(image.Height, 6 / row.Width);
        EXPECT_EQ(image.Pixels, row.Pixels);
    }
}

// Every grey, grey and alpha, RGB and RGBA layout at 8 and 16 bits, alpha associated or not,
// against what ImageMagick 6.9 makes of the same files (`convert f.tif -depth 8 rgba:-`, the
// R, G, B, A bytes below): colours not multiplied by alpha, kept where alpha is faint, within 1.
TEST(TiffDecoderTest, AlphaAndDepthsAsImageMagickReadsThem)
{
    // Expected holds 16 pixels of eight hex digits. Associated rows differ from plain ones where
    // the stored product loses detail. Grey 0xC7 at alpha 1 is about 0.78 when multiplied into 8
    // bits; stored as 1 and divided by alpha again it becomes 0xFF, hence ffffff01. At 16 bits
    // enough detail survives to give c7c7c701. Where alpha is 0 the product keeps no colour, so
    // the first pixel is 00000000 instead of, say, ffffff00.
    const struct {
        const char* Name;
        int Channels;
        std::uint16_t Bits;
        bool Associated;
        const char* Expected;
    } rows[] = {
        {"grey8", 1, 8, false,
         "ffffffffc7c7c7ff646464ff323232ff121212ffefefefff808080ff000000ff"
         "fefefeff434343ff9a9a9aff555555ff0f0f0fffeeeeeeff777777ff242424ff"},
        {"grey16", 1, 16, false,
         "ffffffffc7c7c7ff646464ff323232ff121212ffefefefff808080ff000000ff"
         "fdfdfdff424242ff9a9a9aff555555ff0f0f0fffeeeeeeff777777ff242424ff"},
        {"greyalpha8", 2, 8, false,
         "ffffff00c7c7c7016464640a323232121212124defefef80808080c8000000ff"
         "fefefe03434343209a9a9a60555555990f0f0fabeeeeeeef777777002424247f"},
        {"greyalpha16", 2, 16, false,
         "ffffff00c7c7c7016464640a323232131212124defefef80808080c8000000ff"
         "fdfdfd03424242209a9a9a60555555990f0f0faceeeeeef07777770124242480"},
        {"greyassoc8", 2, 8, true,
         "00000000ffffff016666660a383838121010104defefef807f7f7fc8000000ff"
         "ffffff033f3f3f209a9a9a60555555990e0e0eabedededef000000002424247f"},
        {"greyassoc16", 2, 16, true,
         "00000000c7c7c7016464640a323232131212124defefef80808080c8000000ff"
         "fefefe03424242209a9a9a60555555990f0f0faceeeeeef00000000124242480"},
        {"rgb8", 3, 8, false,
         "ff0080ffc76432ff64c8faff32960aff12ff56ffef0faaff8040ffff008612ff"
         "fe1300ff43be67ff9a33cdff55aa22ff0ff099ffee1144ff7788bbff24dc13ff"},
        {"rgb16", 3, 16, false,
         "ff007fffc76331ff64c8faff32960aff12ff56ffef0faaff8040ffff008512ff"
         "fd1300ff42be67ff9a33cdff55aa22ff0ff099ffee1144ff7788bbff24db13ff"},
        {"rgba8", 4, 8, false,
         "ff008000c764320164c8fa0a32960a1212ff564def0faa808040ffc8008612ff"
         "fe13000343be67209a33cd6055aa22990ff099abee1144ef7788bb0024dc137f"},
        {"rgba16", 4, 16, false,
         "ff007f00c763310164c8fa0a32960a1312ff564def0faa808040ffc8008512ff"
         "fd13000342be67209a33cd6055aa22990ff099acee1144f07788bb0124db1380"},
        {"rgbassoc8", 4, 8, true,
         "00000000ff00000166ccff0a389b0e1210ff564def0fa9807f3fffc8008612ff"
         "ff0000033fbf67209a32cc6055aa21990ef099abed1144ef0000000024dc147f"},
        {"rgbassoc16", 4, 16, true,
         "00000000c763310164c8fa0a32950a1312ff564def0fa9808040ffc8008512ff"
         "fe13000342be67209a32cd6055aa22990ff099acee1144f000ffff0124db1380"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TTiffLayout layout;
        layout.Bits = row.Bits;
        // One and two channels are grey with 0 as black, three and four are RGB. The second or
        // fourth channel is the alpha, and layouts without one expect ff in the last byte of each
        // pixel.
        layout.Photometric = row.Channels < 3 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
        layout.Alpha = row.Associated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
        layout.StripRows = 16;
        const TDecodedImage image = DecodeImage(
            MakeTiff(16, 1, row.Channels, AlphaTiffSamples(row.Channels, row.Bits, row.Associated), layout));
        // An assertion that ends the test, because the loop below indexes sixteen pixels without
        // checking again.
        ASSERT_EQ(image.Pixels.size(), 16u);
        for (std::size_t i = 0; i < 16; ++i) {
            const std::uint32_t pixel = image.Pixels[i];
            // Takes the 0xAARRGGBB pixel apart in the R, G, B, A order of the table, so that c
            // addresses the same channel on both sides.
            const int actual[4] = {int(pixel >> 16 & 0xFF), int(pixel >> 8 & 0xFF), int(pixel & 0xFF),
                                   int(pixel >> 24)};
            for (int c = 0; c < 4; ++c) {
                // Each pixel takes eight digits and each channel two: blue (c = 2) of pixel 3 is
                // read from characters 28 and 29.
                const int expected = std::stoi(std::string(row.Expected + 8 * i + 2 * c, 2), nullptr, 16);
                EXPECT_NEAR(actual[c], expected, 1) << "pixel " << i << ", channel "
                                                    << "RGBA"[c];
            }
        }
    }
}

TEST(TiffDecoderTest, JpegStripsThatEndEarlyAreRefused)
{
    // The complete strip decodes, which shows that the refusals below come from the cut and not
    // from the layout.
    EXPECT_EQ(DecodeImage(TiffJpegStrip()).Pixels.size(), 64u * 64u);
    // The text is libjpeg's own warning, after which that library can carry on with made-up data.
    // The decoder has to turn it into a failure, or a partly invented picture would be returned.
    EXPECT_EQ(Refusal(TiffJpegStripCutShort(false)), "Cannot decode image: Premature end of JPEG file");
    // Under sides of 8192 x 8192: refused before the pixels are allocated.
    EXPECT_EQ(Refusal(TiffJpegStripCutShort(true)), "Cannot decode image: the file ends before its pixels");
}

} // namespace
