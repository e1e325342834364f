#pragma once
// Image files made byte by byte: layouts our own encoder does not write, headers that claim
// more than they hold, and the hostile files that once made the decoders fail. The codec tests
// and the maker of the fuzz corpus use them.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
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

// An 8-bit RGBA PNG in the seven passes of interlacing, written by libpng from rows of R, G,
// B, A bytes.
inline TBytes MakeInterlacedPng(std::uint32_t width, std::uint32_t height, const TBytes& rgba)
{
    TBytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp writer, png_bytep data, png_size_t size) {
            auto* target = static_cast<TBytes*>(png_get_io_ptr(writer));
            target->insert(target->end(), data, data + size);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (std::uint32_t y = 0; y < height; ++y)
            png_write_row(png, rgba.data() + std::size_t(y) * width * 4);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A JPEG written by the library itself in a colour space or a coding our own encoder does not
// write.
// With `fullChroma` no component is subsampled; `scans` replaces the encoder's scan script.
inline TBytes MakeJpeg(int width, int height, int components, J_COLOR_SPACE space, const TBytes& samples,
                       bool progressive = false, bool fullChroma = false,
                       const std::vector<jpeg_scan_info>* scans = nullptr)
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
    if (fullChroma)
        for (int c = 0; c < info.num_components; ++c)
            info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    if (scans) {
        info.scan_info = scans->data();
        info.num_scans = static_cast<int>(scans->size());
    }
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

// ---- DDS ----------------------------------------------------------------------------------

// Pixel-format flags of a DDS header.
inline constexpr std::uint32_t DdsAlphaPixels = 0x1, DdsAlpha = 0x2, DdsFourCC = 0x4, DdsRgb = 0x40,
                               DdsLuminance = 0x20000;

struct DdsFormat {
    std::uint32_t Flags = 0;
    std::uint32_t FourCC = 0;
    std::uint32_t Bits = 0;
    std::uint32_t R = 0, G = 0, B = 0, A = 0;
};

inline constexpr std::uint32_t FourCC(const char (&code)[5])
{
    return std::uint32_t(std::uint8_t(code[0])) | std::uint32_t(std::uint8_t(code[1])) << 8 |
           std::uint32_t(std::uint8_t(code[2])) << 16 | std::uint32_t(std::uint8_t(code[3])) << 24;
}

inline DdsFormat DdsMasks(std::uint32_t flags, std::uint32_t bits, std::uint32_t r, std::uint32_t g, std::uint32_t b,
                          std::uint32_t a)
{
    return {flags, 0, bits, r, g, b, a};
}

inline DdsFormat DdsCode(const char (&code)[5])
{
    return {DdsFourCC, FourCC(code), 0, 0, 0, 0, 0};
}

// A DDS file: the magic, the 124-byte header, a DX10 header when `dxgi` is given, then `data`.
inline TBytes MakeDds(std::uint32_t width, std::uint32_t height, const DdsFormat& format, const TBytes& data,
                      int dxgi = -1, std::uint32_t headerSize = 124)
{
    TBytes dds = Text("DDS ");
    PutLittle(dds, headerSize, 4);
    PutLittle(dds, 0x1007, 4); // caps, height, width, pixel format
    PutLittle(dds, height, 4);
    PutLittle(dds, width, 4);
    PutLittle(dds, 0, 4); // pitch: not trusted by readers
    PutLittle(dds, 0, 4);
    PutLittle(dds, 1, 4); // mip levels
    dds.resize(dds.size() + 44, 0);
    PutLittle(dds, 32, 4);
    PutLittle(dds, dxgi >= 0 ? format.Flags | DdsFourCC : format.Flags, 4);
    PutLittle(dds, dxgi >= 0 ? FourCC("DX10") : format.FourCC, 4);
    for (std::uint32_t value : {format.Bits, format.R, format.G, format.B, format.A})
        PutLittle(dds, value, 4);
    PutLittle(dds, 0x1000, 4); // texture
    dds.resize(dds.size() + 16, 0);
    if (dxgi >= 0) {
        PutLittle(dds, static_cast<std::uint32_t>(dxgi), 4);
        PutLittle(dds, 3, 4); // 2D
        PutLittle(dds, 0, 4);
        PutLittle(dds, 1, 4);
        PutLittle(dds, 0, 4);
    }
    dds.insert(dds.end(), data.begin(), data.end());
    return dds;
}

// ---- GIF and TIFF, written by their libraries ----------------------------------------------

struct GifFrame {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool Interlace = false;
};

// A GIF of a screen and one frame of palette indices (rows top-down), with a transparent index
// when `transparent` >= 0; the palette is padded to a power of two.
inline TBytes MakeGif(int screenWidth, int screenHeight, const GifFrame& frame,
                      std::vector<std::array<std::uint8_t, 3>> palette, const TBytes& indices, int transparent = -1)
{
    TBytes out;
    auto write = [](GifFileType* gif, const GifByteType* data, int size) {
        auto* target = static_cast<TBytes*>(gif->UserData);
        target->insert(target->end(), data, data + size);
        return size;
    };
    int error = 0;
    GifFileType* gif = EGifOpen(&out, write, &error);
    std::size_t count = 2;
    while (count < palette.size())
        count *= 2;
    palette.resize(count, {0, 0, 0});
    std::vector<GifColorType> colours;
    for (const auto& c : palette)
        colours.push_back({c[0], c[1], c[2]});
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(count), colours.data());
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, screenWidth, screenHeight, 8, 0, map);
    if (transparent >= 0) {
        const GifByteType control[4] = {1, 0, 0, static_cast<GifByteType>(transparent)};
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    }
    EGifPutImageDesc(gif, frame.Left, frame.Top, frame.Width, frame.Height, frame.Interlace, nullptr);
    auto putRow = [&](int row) {
        TBytes line(indices.begin() + row * frame.Width, indices.begin() + (row + 1) * frame.Width);
        EGifPutLine(gif, line.data(), frame.Width);
    };
    if (frame.Interlace) {
        for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
            for (int row = start; row < frame.Height; row += step)
                putRow(row);
    } else {
        for (int row = 0; row < frame.Height; ++row)
            putRow(row);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

// How MakeTiff lays out its samples.
struct TTiffLayout {
    std::uint16_t Compression = COMPRESSION_NONE;
    // RGB, or MINISBLACK for grey; 2 or 4 samples carry alpha of this kind.
    std::uint16_t Photometric = PHOTOMETRIC_RGB;
    std::uint16_t Alpha = EXTRASAMPLE_UNASSALPHA;
    std::uint16_t Orientation = ORIENTATION_TOPLEFT;
    std::uint32_t Tile = 0;      // the side of square tiles (a multiple of 16); 0 for strips
    std::uint32_t StripRows = 1; // rows a strip
    std::uint16_t Bits = 8;      // 8, or 16 with each sample two bytes in this machine's order
};

// libtiff writes to files only: a TIFF is written into a temporary file, then read back as bytes
// and the file removed.
struct TTempTiff {
    char Path[20] = "/tmp/zv-tiff-XXXXXX";
    TIFF* Tiff = nullptr;
    TTempTiff()
    {
        ::close(::mkstemp(Path));
        Tiff = TIFFOpen(Path, "w");
    }
    TBytes Close()
    {
        TIFFClose(Tiff);
        TBytes out;
        if (std::FILE* file = std::fopen(Path, "rb")) {
            for (int c; (c = std::fgetc(file)) != EOF;)
                out.push_back(static_cast<std::uint8_t>(c));
            std::fclose(file);
        }
        std::remove(Path);
        return out;
    }
};

// A TIFF of `channels` samples a pixel (rows as stored first), written by libtiff.
inline TBytes MakeTiff(std::uint32_t width, std::uint32_t height, int channels, const TBytes& samples,
                       const TTiffLayout& layout)
{
    const int pixelBytes = channels * layout.Bits / 8;
    TTempTiff file;
    TIFF* tiff = file.Tiff;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.Bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.Photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.Compression);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, layout.Orientation);
    if (channels == 2 || channels == 4)
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &layout.Alpha);
    const std::size_t rowBytes = std::size_t(width) * pixelBytes;
    if (layout.Tile) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, layout.Tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, layout.Tile);
        for (std::uint32_t y = 0; y < height; y += layout.Tile)
            for (std::uint32_t x = 0; x < width; x += layout.Tile) {
                TBytes tile(std::size_t(layout.Tile) * layout.Tile * pixelBytes, 0);
                for (std::uint32_t row = 0; row < layout.Tile && y + row < height; ++row)
                    for (std::uint32_t column = 0; column < layout.Tile && x + column < width; ++column)
                        for (int c = 0; c < pixelBytes; ++c)
                            tile[(std::size_t(row) * layout.Tile + column) * pixelBytes + c] =
                                samples[(y + row) * rowBytes + (x + column) * pixelBytes + c];
                TIFFWriteTile(tiff, tile.data(), x, y, 0, 0);
            }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.StripRows);
        for (std::uint32_t row = 0; row < height; ++row) {
            TBytes line(samples.begin() + row * rowBytes, samples.begin() + (row + 1) * rowBytes);
            TIFFWriteScanline(tiff, line.data(), row, 0);
        }
    }
    return file.Close();
}

// A TIFF of 8-bit RGB or RGBA samples (rows top-down, alpha not multiplied in), one strip a
// row, in the given compression.
inline TBytes MakeTiff(std::uint32_t width, std::uint32_t height, int channels, const TBytes& samples,
                       std::uint16_t compression = COMPRESSION_NONE)
{
    TTiffLayout layout;
    layout.Compression = compression;
    return MakeTiff(width, height, channels, samples, layout);
}

// The samples of a row of 16 pixels (`channels` of them: grey, grey and alpha, RGB or RGBA) of
// `bits` bits, alphas from transparent through faint to opaque; with `associated` the colours
// are stored multiplied by alpha.
inline TBytes AlphaTiffSamples(int channels, int bits, bool associated)
{
    static constexpr std::uint16_t Alphas[16] = {0,      0x0101, 0x0A0A, 0x1234, 0x4D4D, 0x8000, 0xC8C8, 0xFFFF,
                                                 0x0300, 0x2000, 0x6000, 0x9999, 0xABCD, 0xF000, 0x0001, 0x7FFF};
    static constexpr std::uint16_t Colours[3][16] = {{0xFFFF, 0xC800, 0x6464, 0x3232, 0x1234, 0xF00F, 0x8080, 0x0000,
                                                      0xFEDC, 0x4321, 0x9ABC, 0x5555, 0x0F0F, 0xEEEE, 0x7777, 0x2468},
                                                     {0x0000, 0x6400, 0xC8C8, 0x9696, 0xFFFF, 0x0F0F, 0x4040, 0x8642,
                                                      0x1357, 0xBEEF, 0x3333, 0xAAAA, 0xF0F0, 0x1111, 0x8888, 0xDCBA},
                                                     {0x8000, 0x3200, 0xFAFA, 0x0A0A, 0x5678, 0xAAAA, 0xFFFF, 0x1234,
                                                      0x0000, 0x6789, 0xCDEF, 0x2222, 0x9999, 0x4444, 0xBBBB, 0x1357}};
    const bool alpha = channels == 2 || channels == 4;
    const int colours = alpha ? channels - 1 : channels;
    TBytes samples;
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t a = alpha ? Alphas[i] : 0xFFFF;
        for (int c = 0; c <= colours; ++c) {
            if (c == colours && !alpha)
                break;
            std::uint32_t value = c < colours ? Colours[c][i] : a;
            if (c < colours && associated)
                value = (value * a + 0x7FFF) / 0xFFFF;
            if (bits == 8)
                samples.push_back(static_cast<std::uint8_t>((value * 255 + 0x7FFF) / 0xFFFF));
            else
                samples.insert(samples.end(),
                               {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)});
        }
    }
    return samples;
}

// Sets the value of a tag of the first directory that libtiff wrote as one SHORT or LONG.
inline void SetTiffTag(TBytes& tiff, std::uint16_t tag, std::uint32_t value)
{
    const std::size_t directory = tiff[4] | tiff[5] << 8 | tiff[6] << 16 | std::size_t(tiff[7]) << 24;
    const std::size_t count = tiff[directory] | tiff[directory + 1] << 8;
    for (std::size_t entry = 0; entry < count; ++entry) {
        const std::size_t at = directory + 2 + 12 * entry;
        if ((tiff[at] | tiff[at + 1] << 8) != tag)
            continue;
        const int bytes = tiff[at + 2] == 3 ? 2 : 4;
        for (int i = 0; i < bytes; ++i)
            tiff[at + 8 + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// A small TIFF whose header is made to give other sides: its pixel data stays that of 4 x 4.
inline TBytes TiffWithSides(std::uint32_t width, std::uint32_t height)
{
    TBytes tiff = MakeTiff(4, 4, 3, TBytes(4 * 4 * 3, 0x80));
    SetTiffTag(tiff, TIFFTAG_IMAGEWIDTH, width);
    SetTiffTag(tiff, TIFFTAG_IMAGELENGTH, height);
    return tiff;
}

// A TIFF of one JPEG strip of 64 x 64.
inline TBytes TiffJpegStrip()
{
    TBytes samples(64 * 64 * 3);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint8_t>(i * 7 / 3);
    TTiffLayout layout;
    layout.Compression = COMPRESSION_JPEG;
    layout.StripRows = 64;
    return MakeTiff(64, 64, 3, samples, layout);
}

// The same whose strip byte count says it holds half of what it does: the codec runs out of
// data within the picture. With AHugeSides its header claims 8192 x 8192.
inline TBytes TiffJpegStripCutShort(bool AHugeSides)
{
    TBytes tiff = TiffJpegStrip();
    // The strip is all but the header and the directory (some 300 bytes).
    SetTiffTag(tiff, TIFFTAG_STRIPBYTECOUNTS, static_cast<std::uint32_t>(tiff.size() - 300) / 2);
    if (AHugeSides) {
        SetTiffTag(tiff, TIFFTAG_IMAGEWIDTH, 8192);
        SetTiffTag(tiff, TIFFTAG_IMAGELENGTH, 8192);
        SetTiffTag(tiff, TIFFTAG_ROWSPERSTRIP, 8192);
    }
    return tiff;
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

// ---- Pictures whose data falls far short of their header, and costly valid ones ----------
//
// Each claims a picture of side x side (8192 in the tests of memory, 1024 among the fuzz
// reproducers, the most pixels the fuzz targets read). Their data passes the check of what it
// could hold at most, but holds far less: a decoder that allocates the picture from the header
// pays for all of it before it finds out.

// Bytes that look random, the same every time.
inline TBytes Noise(std::size_t count, std::uint32_t seed = 1)
{
    TBytes bytes(count);
    for (auto& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

// A 1-bit grey PNG whose data is nine rows of noise.
inline TBytes PngOfNoiseRows(std::uint32_t side)
{
    TBytes rows;
    for (int row = 0; row < 9; ++row) {
        rows.push_back(0);
        const TBytes noise = Noise(side / 8, row + 1);
        rows.insert(rows.end(), noise.begin(), noise.end());
    }
    return MakePng(side, side, 1, 0, rows);
}

// A grey TIFF of one strip (or one tile) in the given compression holding 32 x 32 samples of
// noise.
inline TBytes TiffOfNoise(std::uint32_t side, std::uint16_t compression, bool tiled = false)
{
    TTiffLayout layout;
    layout.Compression = compression;
    layout.Photometric = PHOTOMETRIC_MINISBLACK;
    layout.StripRows = 32;
    layout.Tile = tiled ? 32 : 0;
    TBytes tiff = MakeTiff(32, 32, 1, Noise(32 * 32), layout);
    for (std::uint16_t tag :
         {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP, TIFFTAG_TILEWIDTH, TIFFTAG_TILELENGTH})
        SetTiffTag(tiff, tag, side);
    return tiff;
}

// An 8-bit TIFF of `side` x `side` in Adobe deflate, in one strip (or one tile) of noise for
// each of its planes: RGB stored as three planes apart, or YCbCr subsampled 2 x 2 (one strip of
// interleaved blocks). Each piece holds what deflate needs at least for the pixels it stands
// for, which the decoder finds to be no deflate data. With `flat` the pieces hold a flat
// picture instead (grey 0x80 for YCbCr, R 0x30, G 0x60, B 0x90 for RGB).
inline TBytes TiffOfNoisePlanes(std::uint32_t side, bool tiled, bool ycbcr = false, bool flat = false)
{
    TTempTiff file;
    TIFF* tiff = file.Tiff;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, ycbcr ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, ycbcr ? PLANARCONFIG_CONTIG : PLANARCONFIG_SEPARATE);
    if (ycbcr)
        TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    if (tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, side);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, side);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, side);
    }
    const int pieces = ycbcr ? 1 : 3;
    const std::size_t pieceBytes = std::size_t(side) * side * (ycbcr ? 3 : 2) / 2 / 1000 + 64;
    for (int piece = 0; piece < pieces; ++piece) {
        if (flat) {
            TBytes samples(std::size_t(side) * side * (ycbcr ? 3 : 2) / 2, 0x80);
            if (!ycbcr)
                for (std::size_t i = 0; i < samples.size(); ++i)
                    samples[i] = static_cast<std::uint8_t>(0x30 * (piece + 1) + i % side + 2 * (i / side));
            if (tiled)
                TIFFWriteEncodedTile(tiff, static_cast<std::uint32_t>(piece), samples.data(),
                                     static_cast<tmsize_t>(samples.size()));
            else
                TIFFWriteEncodedStrip(tiff, static_cast<std::uint32_t>(piece), samples.data(),
                                      static_cast<tmsize_t>(samples.size()));
            continue;
        }
        TBytes noise = Noise(pieceBytes, static_cast<std::uint32_t>(piece + 5));
        if (tiled)
            TIFFWriteRawTile(tiff, static_cast<std::uint32_t>(piece), noise.data(),
                             static_cast<tmsize_t>(noise.size()));
        else
            TIFFWriteRawStrip(tiff, static_cast<std::uint32_t>(piece), noise.data(),
                              static_cast<tmsize_t>(noise.size()));
    }
    return file.Close();
}

// An RGBA PNG of `side` x `side` whose data holds its first rows (an eighth of them and a
// sixty-fourth more, 36 MB of pixels at 8192) and then noise, as much as deflate needs at least
// for the rest.
inline TBytes PngOfRowsThenNoise(std::uint32_t side)
{
    const std::uint32_t rows = side / 8 + side / 64;
    TBytes scanlines;
    for (std::uint32_t row = 0; row < rows; ++row) {
        scanlines.push_back(0);
        for (std::uint32_t x = 0; x < side; ++x)
            scanlines.insert(scanlines.end(), {std::uint8_t(row), 0x20, 0x40, 0xFF});
    }
    z_stream stream{};
    deflateInit(&stream, Z_BEST_SPEED);
    TBytes packed(deflateBound(&stream, static_cast<uLong>(scanlines.size())) + 64);
    stream.next_in = scanlines.data();
    stream.avail_in = static_cast<uInt>(scanlines.size());
    stream.next_out = packed.data();
    stream.avail_out = static_cast<uInt>(packed.size());
    deflate(&stream, Z_SYNC_FLUSH);
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    const TBytes noise = Noise(std::size_t(side) * side * 4 / 1000 + 1024, 11);
    packed.insert(packed.end(), noise.begin(), noise.end());
    TBytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    TBytes header;
    PutBig32(header, side);
    PutBig32(header, side);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", {});
    return png;
}

// A bilevel TIFF of one Group 4 fax strip of noise, 322 bytes in all.
inline TBytes FaxTiffOfNoise(std::uint32_t side)
{
    TBytes tiff = {'I', 'I', 42, 0};
    PutLittle(tiff, 8, 4);
    const std::uint32_t dataOffset = 8 + 2 + 8 * 12 + 4;
    const TBytes data = Noise(322 - dataOffset);
    const std::pair<std::uint16_t, std::uint32_t> entries[] = {
        {TIFFTAG_IMAGEWIDTH, side},   {TIFFTAG_IMAGELENGTH, side},
        {TIFFTAG_BITSPERSAMPLE, 1},   {TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4},
        {TIFFTAG_PHOTOMETRIC, 0},     {TIFFTAG_STRIPOFFSETS, dataOffset},
        {TIFFTAG_ROWSPERSTRIP, side}, {TIFFTAG_STRIPBYTECOUNTS, static_cast<std::uint32_t>(data.size())}};
    PutLittle(tiff, 8, 2);
    for (const auto& [tag, value] : entries) {
        PutLittle(tiff, tag, 2);
        PutLittle(tiff, 4, 2); // LONG
        PutLittle(tiff, 1, 4);
        PutLittle(tiff, value, 4);
    }
    PutLittle(tiff, 0, 4);
    tiff.insert(tiff.end(), data.begin(), data.end());
    return tiff;
}

// A GIF whose screen and frame are side x side over 26 KB of LZW noise.
inline TBytes GifOfNoise(std::uint32_t side)
{
    TBytes gif = Text("GIF89a");
    PutLittle(gif, side, 2);
    PutLittle(gif, side, 2);
    gif.insert(gif.end(), {0xF7, 0, 0});
    const TBytes palette = Noise(768, 7);
    gif.insert(gif.end(), palette.begin(), palette.end());
    gif.push_back(0x2C);
    PutLittle(gif, 0, 4);
    PutLittle(gif, side, 2);
    PutLittle(gif, side, 2);
    gif.insert(gif.end(), {0, 8});
    const TBytes data = Noise(26 * 1024, 3);
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t length = std::min<std::size_t>(255, data.size() - at);
        gif.push_back(static_cast<std::uint8_t>(length));
        gif.insert(gif.end(), data.begin() + at, data.begin() + at + length);
    }
    gif.insert(gif.end(), {0, 0x3B});
    return gif;
}

// An 8-bit grey run-length TGA of raw packets, as many bytes as runs of repeats would need to
// cover the picture (1 MB at 8192 x 8192), which cover a 128th of it.
inline TBytes TgaOfRawPackets(std::uint16_t side)
{
    TBytes tga = TgaHeader(11, side, side, 8);
    const std::size_t least = (std::size_t(side) * side + 127) / 128 * 2;
    const TBytes noise = Noise(128);
    while (tga.size() < 18 + least) {
        tga.push_back(0x7F);
        tga.insert(tga.end(), noise.begin(), noise.end());
    }
    return tga;
}

// A flat colour picture of `side` x `side` in progressive JPEG without subsampling, in the
// encoder's ten scans (the first the DC values of all three components), cut at nine tenths of
// the data of scan `scan` and closed with the end-of-image marker; whole without such a scan.
// With `AWholeScanThenEnd` scan `scan` is kept whole and the file ends right after it, without
// the marker.
inline TBytes ProgressiveJpegCutInScan(int side, int scan, bool AWholeScanThenEnd = false)
{
    TBytes jpeg = MakeJpeg(side, side, 3, JCS_RGB, TBytes(std::size_t(side) * side * 3, 0x70), true, true);
    std::size_t at = 2;
    for (int found = -1; at + 4 <= jpeg.size();) {
        const std::size_t next = at + 2 + (std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
        if (jpeg[at + 1] != 0xDA) {
            at = next;
            continue;
        }
        std::size_t end = next; // the data runs up to a marker other than a restart
        while (end + 1 < jpeg.size() && !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 && (jpeg[end + 1] & 0xF8) != 0xD0))
            ++end;
        if (++found == scan) {
            jpeg.resize(AWholeScanThenEnd ? end : next + (end - next) * 9 / 10);
            if (!AWholeScanThenEnd)
                jpeg.insert(jpeg.end(), {0xFF, 0xD9});
            break;
        }
        at = end;
    }
    return jpeg;
}

inline TBytes ProgressiveJpegCutInFirstScan(int side)
{
    return ProgressiveJpegCutInScan(side, 0);
}

// A valid flat grey progressive JPEG of 497 scans: the DC, then each of the first 62 AC
// coefficients alone, first at its top bit and then refined bit by bit.
inline TBytes JpegOfManyScans(int side)
{
    std::vector<jpeg_scan_info> scans = {{1, {0}, 0, 0, 0, 0}};
    for (int k = 1; k <= 62; ++k) {
        scans.push_back({1, {0}, k, k, 0, 7});
        for (int bit = 7; bit >= 1; --bit)
            scans.push_back({1, {0}, k, k, bit, bit - 1});
    }
    return MakeJpeg(side, side, 1, JCS_GRAYSCALE, TBytes(std::size_t(side) * side, 0x70), false, false, &scans);
}

} // namespace imagefiles
