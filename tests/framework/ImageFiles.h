#pragma once
// Image files made byte by byte: layouts our own encoder does not write, headers that claim
// more than they hold, and the hostile files that once made the decoders fail. The codec tests
// and the maker of the fuzz corpus use them.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

namespace imagefiles {

using TBytes = std::vector<std::uint8_t>;

inline void PutBig32(TBytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline void PutLittle(TBytes& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void PutChunk(TBytes& png, const char* type, const TBytes& data)
{
    PutBig32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    PutBig32(png, static_cast<std::uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

// A PNG of the given header and filtered scanlines (each row led by its filter byte);
// `chunks` go between the header and the data (PLTE, tRNS).
inline TBytes MakePng(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth, std::uint8_t colourType,
                      const TBytes& scanlines, std::vector<std::pair<const char*, TBytes>> chunks = {},
                      std::uint8_t interlace = 0)
{
    TBytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    TBytes header;
    PutBig32(header, width);
    PutBig32(header, height);
    header.insert(header.end(), {bitDepth, colourType, 0, 0, interlace});
    PutChunk(png, "IHDR", header);
    for (const auto& [type, data] : chunks)
        PutChunk(png, type, data);
    if (!scanlines.empty()) {
        uLongf size = compressBound(static_cast<uLong>(scanlines.size()));
        TBytes packed(size);
        compress(packed.data(), &size, scanlines.data(), static_cast<uLong>(scanlines.size()));
        packed.resize(size);
        PutChunk(png, "IDAT", packed);
        PutChunk(png, "IEND", {});
    }
    return png;
}

// A JPEG written by the library itself in a colour space or a coding our own encoder does not
// write.
inline TBytes MakeJpeg(int width, int height, int components, J_COLOR_SPACE space, const TBytes& samples,
                       bool progressive = false)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + info.next_scanline * width * components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    TBytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

inline TBytes Text(const std::string& text)
{
    return TBytes(text.begin(), text.end());
}

// An 18-byte TGA header of the given image type, size and bits per pixel.
inline TBytes TgaHeader(std::uint8_t type, std::uint16_t width, std::uint16_t height, std::uint8_t bits)
{
    TBytes tga = {0, 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    PutLittle(tga, width, 2);
    PutLittle(tga, height, 2);
    tga.insert(tga.end(), {bits, 0});
    return tga;
}

inline TBytes BmpHeader(std::int32_t width, std::int32_t height)
{
    TBytes bmp = {'B', 'M'};
    PutLittle(bmp, 0, 4); // file size, unread
    PutLittle(bmp, 0, 4);
    PutLittle(bmp, 54, 4); // pixel data offset
    PutLittle(bmp, 40, 4); // info header size
    PutLittle(bmp, static_cast<std::uint32_t>(width), 4);
    PutLittle(bmp, static_cast<std::uint32_t>(height), 4);
    PutLittle(bmp, 1, 2);
    PutLittle(bmp, 24, 2);
    PutLittle(bmp, 0, 4); // no compression
    bmp.resize(54, 0);
    return bmp;
}

// SOI, a frame of the given size with three components, and a scan header: all that reading
// the header needs.
inline TBytes JpegHeader(std::uint16_t width, std::uint16_t height)
{
    TBytes jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8};
    jpeg.insert(jpeg.end(), {std::uint8_t(height >> 8), std::uint8_t(height), std::uint8_t(width >> 8),
                             std::uint8_t(width), 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0});
    jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0, 12, 3, 1, 0, 2, 0, 3, 0, 0, 63, 0});
    return jpeg;
}

// The files that once read past a buffer, wrote out of bounds, overflowed an integer or made a
// few bytes allocate gigabytes.
inline TBytes SixteenBitPpm()
{
    return Text("P6\n1 1\n65535\n\xFF\xFF\xFF\xFF\xFF");
}

inline TBytes PnmHugeNumber()
{
    return Text("P5\n99999999999999999999 1\n255\n\x01");
}

inline TBytes Gif37Bytes()
{
    TBytes gif = Text("GIF89a");
    gif.insert(gif.end(), {0xFF, 0x7F, 0xFF, 0x7F, 0xF7, 0, 0});
    gif.resize(37, 0);
    return gif;
}

// A Huffman table whose sixteen counts add up to far more codes than there are symbols.
inline TBytes JpegOversizedHuffmanTable()
{
    TBytes jpeg = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x14, 0x00};
    jpeg.resize(23, 0xFF);
    jpeg.push_back(0x00);
    return jpeg;
}

// A 16 x 16 colour picture whose frame is made to say 8192 x 8192, cut a few bytes into its
// first scan and closed with the end-of-image marker: the data ends early, but the file does
// not. Decoded on, the sequential file would be a made-up picture of 256 MiB; the progressive
// one would first hold all coefficients of the frame in memory too.
inline TBytes JpegCutShortUnderAHugeFrame(bool progressive)
{
    TBytes samples;
    for (int i = 0; i < 16 * 16; ++i)
        samples.insert(samples.end(), {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7)});
    TBytes jpeg = MakeJpeg(16, 16, 3, JCS_RGB, samples, progressive);
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const std::uint8_t marker = jpeg[at + 1];
        const std::size_t length = std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (marker == 0xC0 || marker == 0xC2)
            for (std::size_t side : {at + 5, at + 7}) {
                jpeg[side] = 0x20;
                jpeg[side + 1] = 0x00;
            }
        if (marker == 0xDA) {
            jpeg.resize(at + 2 + length + 6);
            break;
        }
        at += 2 + length;
    }
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    return jpeg;
}

inline TBytes Tga22Bytes()
{
    TBytes tga = TgaHeader(10, 30000, 30000, 32);
    tga.insert(tga.end(), {0xFF, 1, 2, 3});
    return tga;
}

} // namespace imagefiles
