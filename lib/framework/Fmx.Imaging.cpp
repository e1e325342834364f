/*
 * Reads DDS and TGA bytes into TImageData and turns stored pixels into B, G, R, A bytes.
 * LoadDDSImage checks the magic, the header sizes and the sides, lets ReadDDSFormat choose the
 * format and the offset of the pixels, then copies just the bytes ImageDataSize computes; DDS
 * pixels stay in their stored form until a conversion is asked for. ConvertToA8R8G8B8 checks the
 * length of Bits by the same size rule, then hands over to ConvertMasked or ConvertBlocks, which
 * read without further bounds checks. The checks rely on RefuseImage raising, since the code after
 * them assumes they passed.
 */
#include "Fmx.Imaging.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

namespace fmx {

namespace {

constexpr std::size_t DDSMagicSize = 4;
constexpr std::size_t DDSHeaderSize = 124;
constexpr std::size_t DDSPixelFormatSize = 32;
constexpr std::size_t DDSDX10HeaderSize = 20;

// The header, from its first byte (right after the magic):
//   0 size (124)   4 flags   8 height   12 width   16 pitch or linear size   20 depth
//   24 mip count   28 eleven reserved words
//   72 pixel format: 72 size (32)  76 flags  80 FourCC  84 bit count  88 R  92 G  96 B  100 A
//   104 caps  108 caps2  112 caps3  116 caps4  120 reserved
// DX10 header after it: 0 DXGI format  4 dimension  8 misc flags  12 array size  16 misc flags 2
constexpr std::size_t HeaderHeight = 8;
constexpr std::size_t HeaderWidth = 12;
constexpr std::size_t FormatSize = 72;
constexpr std::size_t FormatFlags = 76;
constexpr std::size_t FormatFourCC = 80;
constexpr std::size_t FormatBitCount = 84;
constexpr std::size_t FormatMasks = 88;

// Pixel-format flags.
constexpr std::uint32_t DDPFAlphaPixels = 0x1;
constexpr std::uint32_t DDPFAlpha = 0x2;
constexpr std::uint32_t DDPFFourCC = 0x4;
constexpr std::uint32_t DDPFRGB = 0x40;
constexpr std::uint32_t DDPFLuminance = 0x20000;

// Puts the first character in the lowest byte, so the result equals ReadLittle32 of the same four
// bytes in a file: 'D', 'X', 'T', '1' gives 0x31545844. The casts to uint8_t keep a negative char
// from spreading its sign over the higher bytes.
constexpr std::uint32_t FourCC(char a, char b, char c, char d)
{
    return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 | std::uint32_t(std::uint8_t(c)) << 16 |
           std::uint32_t(std::uint8_t(d)) << 24;
}

// Assembles the value by shifts, so neither the alignment of p nor the byte order of the machine
// matters. The caller must have checked that four bytes are there.
std::uint32_t ReadLittle32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint16_t ReadLittle16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// A FourCC as text when its four characters are printable, else as its number.
std::string FourCCText(std::uint32_t code)
{
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = static_cast<char>(code >> shift);
        // Bytes from 0x80 up fail one of the two comparisons whether char is signed or not. A code
        // of 116 has a printable first byte but a zero second one, so it comes out as the number.
        if (c < 0x20 || c > 0x7E)
            return std::to_string(code);
        text += c;
    }
    return "\"" + text + "\"";
}

// What ReadDDSFormat learns from the headers. The block formats leave Masks at its defaults, as
// their layout is fixed.
struct TDDSFormat {
    TImageDataFormat Format = TImageDataFormat::Masked;
    TPixelMasks Masks;
};

constexpr TDDSFormat Masked(std::uint8_t bytes, std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a)
{
    return {TImageDataFormat::Masked, {bytes, r, g, b, a, false}};
}

// The DXGI formats a first image can be read in; every other one is refused by its number.
bool DXGIFormat(std::uint32_t dxgi, TDDSFormat& format)
{
    // Cases that share a line differ in how the values are meant (typeless, linear, sRGB), not in
    // where the bits sit, and that difference is not passed on. Masks apply to the pixel read as a
    // little-endian number, so the first byte in memory is mask 0xFF.
    switch (dxgi) {
    case 24: format = Masked(4, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000); return true; // R10G10B10A2
    case 27:
    case 28:
    case 29: format = Masked(4, 0xFF, 0xFF00, 0xFF0000, 0xFF000000); return true; // R8G8B8A8
    case 48:
    case 49: format = Masked(2, 0xFF, 0xFF00, 0, 0); return true; // R8G8
    case 60:
    case 61: format = Masked(1, 0xFF, 0, 0, 0); return true; // R8
    case 65: format = Masked(1, 0, 0, 0, 0xFF); return true; // A8
    case 70:
    case 71:
    case 72: format = {TImageDataFormat::BC1, {}}; return true;
    case 73:
    case 74:
    case 75: format = {TImageDataFormat::BC2, {}}; return true;
    case 76:
    case 77:
    case 78: format = {TImageDataFormat::BC3, {}}; return true;
    case 85: format = Masked(2, 0xF800, 0x7E0, 0x1F, 0); return true;      // B5G6R5
    case 86: format = Masked(2, 0x7C00, 0x3E0, 0x1F, 0x8000); return true; // B5G5R5A1
    case 87:
    case 90:
    case 91: format = Masked(4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000); return true; // B8G8R8A8
    case 88:
    case 92:
    case 93: format = Masked(4, 0xFF0000, 0xFF00, 0xFF, 0); return true; // B8G8R8X8
    case 115: format = Masked(2, 0xF00, 0xF0, 0xF, 0xF000); return true; // B4G4R4A4
    default: return false;
    }
}

TDDSFormat ReadDDSFormat(const std::uint8_t* header, std::span<const std::uint8_t> bytes, std::size_t& dataStart)
{
    // Byte 128 for a file without a DX10 header; the DX10 case below moves it on by 20 to 148.
    dataStart = DDSMagicSize + DDSHeaderSize;
    const std::uint32_t flags = ReadLittle32(header + FormatFlags);
    // A FourCC takes precedence: the bit count and the masks are not looked at when this flag is
    // set.
    if (flags & DDPFFourCC) {
        const std::uint32_t code = ReadLittle32(header + FormatFourCC);
        switch (code) {
        case FourCC('D', 'X', 'T', '1'): return {TImageDataFormat::BC1, {}};
        // DXT2 and DXT4 store colours multiplied by alpha; their blocks decode alike.
        case FourCC('D', 'X', 'T', '2'):
        case FourCC('D', 'X', 'T', '3'): return {TImageDataFormat::BC2, {}};
        case FourCC('D', 'X', 'T', '4'):
        case FourCC('D', 'X', 'T', '5'): return {TImageDataFormat::BC3, {}};
        case FourCC('D', 'X', '1', '0'): {
            // The caller has only checked the first 128 bytes, so the extra header needs its own
            // check before it is read.
            if (bytes.size() < dataStart + DDSDX10HeaderSize)
                RefuseImage("the file ends inside its DX10 header");
            const std::uint32_t dxgi = ReadLittle32(bytes.data() + dataStart);
            dataStart += DDSDX10HeaderSize;
            TDDSFormat format;
            if (!DXGIFormat(dxgi, format))
                RefuseImage("unsupported DXGI format " + std::to_string(dxgi));
            return format;
        }
        default: RefuseImage("unsupported FourCC " + FourCCText(code));
        }
    }
    if (!(flags & (DDPFRGB | DDPFLuminance | DDPFAlpha)))
        RefuseImage("unsupported pixel format flags 0x" + [&] {
            char text[16];
            std::snprintf(text, sizeof(text), "%X", flags);
            return std::string(text);
        }());
    const std::uint32_t bitCount = ReadLittle32(header + FormatBitCount);
    // Keeps BytesPerPixel within 1 to 4, which lets ConvertMasked gather a pixel in 32 bits.
    if (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        RefuseImage("unsupported bit count " + std::to_string(bitCount));
    const std::uint8_t* masks = header + FormatMasks;
    TDDSFormat format{TImageDataFormat::Masked,
                      {static_cast<std::uint8_t>(bitCount / 8), ReadLittle32(masks), ReadLittle32(masks + 4),
                       ReadLittle32(masks + 8), ReadLittle32(masks + 12), false}};
    // Unused colour masks are cleared before the range check below, so leftover values in them
    // cannot get a file refused.
    if (flags & DDPFLuminance) {
        format.Masks.Luminance = true;
        format.Masks.G = format.Masks.B = 0;
    } else if (!(flags & DDPFRGB)) {
        // Alpha only.
        format.Masks.R = format.Masks.G = format.Masks.B = 0;
    }
    // The alpha mask counts only when a flag announces it; otherwise it is dropped and the pixels
    // come out opaque.
    if (!(flags & (DDPFAlphaPixels | DDPFAlpha)))
        format.Masks.A = 0;
    // 64 bits wide because a 32-bit pixel needs the limit 1 << 32. For 16 bits the limit is 65536:
    // mask 0xF800 passes, 0xFF0000 is refused.
    const std::uint64_t bits = std::uint64_t(1) << bitCount;
    for (std::uint32_t mask : {format.Masks.R, format.Masks.G, format.Masks.B, format.Masks.A})
        if (mask >= bits)
            RefuseImage("a channel mask reaches beyond the " + std::to_string(bitCount) + "-bit pixel");
    if ((format.Masks.R | format.Masks.G | format.Masks.B | format.Masks.A) == 0)
        RefuseImage("the pixel format has no channel");
    return format;
}

// One channel scaled to 8 bits, rounded to nearest.
struct TChannel {
    std::uint32_t Mask = 0;
    int Shift = 0;
    // The largest value the channel can hold and the divisor in Read. It stays 0 only for a zero
    // mask, which Read answers before it divides.
    std::uint64_t Max = 0;

    explicit TChannel(std::uint32_t mask) : Mask(mask)
    {
        if (mask) {
            // Mask 0x7E0 gives Shift 5 and Max 63. A zero mask must not get here: its 32 trailing
            // zeros would make the shift below undefined.
            Shift = std::countr_zero(mask);
            Max = mask >> Shift;
        }
    }
    std::uint8_t Read(std::uint32_t pixel, std::uint8_t absent) const
    {
        if (!Mask)
            return absent;
        const std::uint64_t value = (pixel & Mask) >> Shift;
        // Adding half the divisor rounds to nearest: 16 of 31 gives (4080 + 15) / 31 = 132. The
        // 64-bit value keeps the product from overflowing for wide masks.
        return static_cast<std::uint8_t>((value * 255 + Max / 2) / Max);
    }
};

void PutPixel(std::uint8_t* out, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a)
{
    out[0] = b;
    out[1] = g;
    out[2] = r;
    out[3] = a;
}

// Runs through all pixels as one sequence, which works because rows carry no padding. The sides
// are widened before they are multiplied.
void ConvertMasked(const TImageData& image, std::uint8_t* out)
{
    const TPixelMasks& masks = image.Masks;
    const TChannel r(masks.R), g(masks.G), b(masks.B), a(masks.A);
    const std::size_t count = static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height);
    const std::uint8_t* in = image.Bits.data();
    for (std::size_t i = 0; i < count; ++i, in += masks.BytesPerPixel, out += 4) {
        // The first byte becomes the lowest: bytes 0x12, 0x34 make 0x3412. Bytes a narrower pixel
        // lacks stay 0.
        std::uint32_t pixel = 0;
        for (int k = 0; k < masks.BytesPerPixel; ++k)
            pixel |= std::uint32_t(in[k]) << (8 * k);
        const std::uint8_t red = r.Read(pixel, 0);
        if (masks.Luminance)
            PutPixel(out, red, red, red, a.Read(pixel, 0xFF));
        else
            PutPixel(out, red, g.Read(pixel, 0), b.Read(pixel, 0), a.Read(pixel, 0xFF));
    }
}

// The rounding of TChannel::Read in 32 bits, enough for the 5- and 6-bit channels it is used on.
// 32 of 63 gives (8160 + 31) / 63 = 130.
std::uint8_t Scale(std::uint32_t value, std::uint32_t max)
{
    return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
}

// The four colours of a BC1 colour block, as B, G, R, A. With `threeColours` allowed (BC1
// alone) a first colour not above the second gives their middle and transparent black.
void BlockColours(const std::uint8_t* block, bool threeColours, std::uint8_t colours[4][4])
{
    // The two colours are later compared as these raw 16-bit words, not by their decoded channels;
    // their order is what selects the mode of a BC1 block.
    const std::uint16_t c0 = ReadLittle16(block), c1 = ReadLittle16(block + 2);
    for (int i = 0; i < 2; ++i) {
        const std::uint16_t c = i == 0 ? c0 : c1;
        colours[i][0] = Scale(c & 0x1F, 31);
        colours[i][1] = Scale((c >> 5) & 0x3F, 63);
        colours[i][2] = Scale(c >> 11, 31);
        colours[i][3] = 0xFF;
    }
    for (int k = 0; k < 3; ++k) {
        const int e0 = colours[0][k], e1 = colours[1][k];
        // With ends 255 and 0 the four-colour branch gives 170 and 85, at one and two thirds of
        // the way; the three-colour branch gives 128 and black.
        if (c0 > c1 || !threeColours) {
            colours[2][k] = static_cast<std::uint8_t>((2 * e0 + e1 + 1) / 3);
            colours[3][k] = static_cast<std::uint8_t>((e0 + 2 * e1 + 1) / 3);
        } else {
            colours[2][k] = static_cast<std::uint8_t>((e0 + e1 + 1) / 2);
            colours[3][k] = 0;
        }
    }
    colours[2][3] = 0xFF;
    // Only the three-colour mode makes this entry transparent. For BC2 and BC3 the alphas set here
    // are replaced in ConvertBlocks.
    colours[3][3] = (c0 > c1 || !threeColours) ? 0xFF : 0;
}

// The sixteen alphas of a BC3 alpha block.
void BlockAlphas(const std::uint8_t* block, std::uint8_t alphas[16])
{
    const int a0 = block[0], a1 = block[1];
    std::uint8_t table[8] = {static_cast<std::uint8_t>(a0), static_cast<std::uint8_t>(a1)};
    // The order of the two end values selects the table: six steps between them, or four steps
    // plus fixed 0 and 255. Ends 255 and 0 give 219 as the first step, (6 * 255 + 3) / 7.
    if (a0 > a1) {
        for (int i = 1; i <= 6; ++i)
            table[i + 1] = static_cast<std::uint8_t>(((7 - i) * a0 + i * a1 + 3) / 7);
    } else {
        // Ends 0 and 255 give the steps 51, 102, 153 and 204.
        for (int i = 1; i <= 4; ++i)
            table[i + 1] = static_cast<std::uint8_t>(((5 - i) * a0 + i * a1 + 2) / 5);
        table[6] = 0;
        table[7] = 0xFF;
    }
    // The 48 index bits are joined first because a 3-bit index may straddle two bytes: that of
    // pixel 5 takes bits 15 to 17. Pixel 0 has the lowest bits.
    std::uint64_t indices = 0;
    for (int i = 0; i < 6; ++i)
        indices |= std::uint64_t(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i)
        alphas[i] = table[(indices >> (3 * i)) & 7];
}

void ConvertBlocks(const TImageData& image, std::uint8_t* out)
{
    const int blockBytes = image.Format == TImageDataFormat::BC1 ? 8 : 16;
    // Rounded up, as a partly covered block at the right or bottom edge is stored whole: a width
    // of 5 takes 2 blocks.
    const std::int32_t blocksWide = (image.Width + 3) / 4, blocksHigh = (image.Height + 3) / 4;
    const std::size_t rowBytes = static_cast<std::size_t>(image.Width) * 4;
    const std::uint8_t* block = image.Bits.data();
    for (std::int32_t by = 0; by < blocksHigh; ++by)
        for (std::int32_t bx = 0; bx < blocksWide; ++bx, block += blockBytes) {
            // Left unset for BC1, whose alpha comes from the colour table; the loop below reads it
            // for the other two formats only.
            std::uint8_t alphas[16];
            const std::uint8_t* colourBlock = block;
            if (image.Format == TImageDataFormat::BC2) {
                // Two alphas a byte, the low half first. The factor 17 maps 0 to 15 exactly onto 0
                // to 255: 8 becomes 136.
                for (int i = 0; i < 16; ++i)
                    alphas[i] = static_cast<std::uint8_t>(((block[i / 2] >> (4 * (i % 2))) & 0xF) * 17);
                colourBlock = block + 8;
            } else if (image.Format == TImageDataFormat::BC3) {
                BlockAlphas(block, alphas);
                colourBlock = block + 8;
            }
            std::uint8_t colours[4][4];
            BlockColours(colourBlock, image.Format == TImageDataFormat::BC1, colours);
            const std::uint32_t indices = ReadLittle32(colourBlock + 4);
            for (int py = 0; py < 4; ++py) {
                const std::int32_t y = by * 4 + py;
                // Block pixels past the bottom edge are dropped, and those past the right edge
                // below. Without these checks they would land beyond the output or in the next
                // row: at width 5 the second block supplies one pixel per row.
                if (y >= image.Height)
                    break;
                for (int px = 0; px < 4; ++px) {
                    const std::int32_t x = bx * 4 + px;
                    if (x >= image.Width)
                        break;
                    const int i = py * 4 + px;
                    std::uint8_t* target =
                        out + static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(x) * 4;
                    // Copies the table's alpha along with the colour, so the separate alpha must
                    // be written after it.
                    std::memcpy(target, colours[(indices >> (2 * i)) & 3], 4);
                    if (image.Format != TImageDataFormat::BC1)
                        target[3] = alphas[i];
                }
            }
        }
}

} // namespace

// Answers 0 for an empty or negative side. Block formats round each side up to whole blocks: 5 x 5
// pixels are 2 x 2 blocks, 32 bytes as BC1 and 64 as BC2 or BC3. The masks matter for Masked only.
std::uint64_t ImageDataSize(TImageDataFormat format, const TPixelMasks& masks, std::int64_t width,
                            std::int64_t height) noexcept
{
    if (width <= 0 || height <= 0)
        return 0;
    const auto w = static_cast<std::uint64_t>(width), h = static_cast<std::uint64_t>(height);
    switch (format) {
    case TImageDataFormat::A8R8G8B8: return w * h * 4;
    case TImageDataFormat::Masked: return w * h * masks.BytesPerPixel;
    case TImageDataFormat::BC1: return (w + 3) / 4 * ((h + 3) / 4) * 8;
    case TImageDataFormat::BC2:
    case TImageDataFormat::BC3: return (w + 3) / 4 * ((h + 3) / 4) * 16;
    }
    return 0;
}

TImageData LoadDDSImage(std::span<const std::uint8_t> bytes)
{
    // The length is tested first so that the comparison never reads past a shorter input.
    if (bytes.size() < DDSMagicSize || std::memcmp(bytes.data(), "DDS ", DDSMagicSize) != 0)
        RefuseImage("not a DDS file");
    if (bytes.size() < DDSMagicSize + DDSHeaderSize)
        RefuseImage("the file ends inside its DDS header");
    const std::uint8_t* header = bytes.data() + DDSMagicSize;
    const std::uint32_t headerSize = ReadLittle32(header);
    const std::uint32_t formatSize = ReadLittle32(header + FormatSize);
    if (headerSize != DDSHeaderSize || formatSize != DDSPixelFormatSize)
        RefuseImage("invalid DDS header size " + std::to_string(headerSize) + " (pixel format " +
                    std::to_string(formatSize) + ")");
    const std::uint32_t width = ReadLittle32(header + HeaderWidth);
    const std::uint32_t height = ReadLittle32(header + HeaderHeight);
    // Checked while the sides are still unsigned 32-bit values, before the size is computed from
    // them and before they are narrowed to int32_t.
    CheckImageSize(width, height);
    std::size_t dataStart = 0;
    const TDDSFormat format = ReadDDSFormat(header, bytes, dataStart);
    const std::uint64_t size = ImageDataSize(format.Format, format.Masks, width, height);
    // The header checks guarantee dataStart is at most the file's size, so the subtraction cannot
    // wrap. A 4 x 4 DXT1 image needs 8 bytes after the first 128.
    if (size > bytes.size() - dataStart)
        RefuseImage("the file ends before its pixels");
    TImageData image;
    image.Width = static_cast<std::int32_t>(width);
    image.Height = static_cast<std::int32_t>(height);
    image.Format = format.Format;
    image.Masks = format.Masks;
    // Copies the first image only, leaving whatever follows it, and the result no longer depends
    // on the caller's bytes.
    image.Bits.assign(bytes.begin() + static_cast<std::ptrdiff_t>(dataStart),
                      bytes.begin() + static_cast<std::ptrdiff_t>(dataStart + size));
    return image;
}

TImageData LoadTGAImage(std::span<const std::uint8_t> bytes)
{
    const TDecodedImage decoded = DecodeTga(bytes);
    TImageData image;
    image.Width = decoded.Width;
    image.Height = decoded.Height;
    image.Format = TImageDataFormat::A8R8G8B8;
    image.Bits.resize(decoded.Pixels.size() * 4);
    // A plain byte copy: it counts on the decoder's pixels being four bytes each and already in B,
    // G, R, A order.
    std::memcpy(image.Bits.data(), decoded.Pixels.data(), image.Bits.size());
    return image;
}

void ConvertToA8R8G8B8(const TImageData& image, std::uint8_t* out)
{
    // The one length check before the converters run; surplus bytes are accepted and ignored. The
    // room at `out` cannot be checked here and is up to the caller.
    if (image.Bits.size() < ImageDataSize(image.Format, image.Masks, image.Width, image.Height))
        throw EBitmapCodecError("Cannot convert image: it holds fewer bytes than its size needs");
    switch (image.Format) {
    case TImageDataFormat::A8R8G8B8:
        std::memcpy(out, image.Bits.data(), ImageDataSize(image.Format, image.Masks, image.Width, image.Height));
        return;
    case TImageDataFormat::Masked: ConvertMasked(image, out); return;
    case TImageDataFormat::BC1:
    case TImageDataFormat::BC2:
    case TImageDataFormat::BC3: ConvertBlocks(image, out); return;
    }
}

TImageData ConvertImageToA8R8G8B8(const TImageData& image)
{
    TImageData converted;
    converted.Width = image.Width;
    converted.Height = image.Height;
    converted.Format = TImageDataFormat::A8R8G8B8;
    // Empty masks will do, since the size of A8R8G8B8 does not depend on them. If the source is
    // too short, the next call raises and this buffer is released.
    converted.Bits.resize(ImageDataSize(TImageDataFormat::A8R8G8B8, {}, image.Width, image.Height));
    ConvertToA8R8G8B8(image, converted.Bits.data());
    return converted;
}

} // namespace fmx
