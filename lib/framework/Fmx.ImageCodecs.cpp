// After the checks of the header, the pixels grow with the rows the data really yields, so that
// a file refused later costs what it decoded, not what its header claimed. Any error a codec
// reports about the data is damage, even where the library would go on with made-up pixels. A
// JPEG in several scans, whose coefficients are held whole, must reach its end marker and hold
// the first scans of all its blocks before they are allocated, and its scans may pass over the
// picture only a few times.
#include "Fmx.ImageCodecs.h"

#include "Fmx.Colors.h"
#include "Fmx.Imaging.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include <gif_lib.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <jerror.h>
#include <png.h>

// BMP only, with the decoder's functions private to this unit: no other format of that
// decoder exists in the process. Its own size guard stays on as a second fence.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS 32768
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb_image.h>
#include <stb_image_write.h>
#pragma GCC diagnostic pop
// The resampler works on pixels already in memory, never on file bytes.
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <stb_image_resize.h>
#pragma GCC diagnostic pop

static_assert(STBI_MAX_DIMENSIONS == fmx::MaxImageSide);

namespace fmx {

namespace {

// Reasons a file is refused for in more than one place.
constexpr const char* SEndsBeforePixels = "the file ends before its pixels";
constexpr const char* SUnknownFormat = "unknown format";

std::atomic<std::int64_t> PixelLimit{std::int64_t(8192) * 8192};

[[noreturn]] void Refuse(const std::string& reason)
{
    RefuseImage(reason);
}

void CheckSize(std::int64_t width, std::int64_t height)
{
    CheckImageSize(width, height);
}

std::vector<std::uint32_t> AllocatePixels(std::int32_t width, std::int32_t height)
{
    return std::vector<std::uint32_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
}

// Makes `items` hold at least `count` elements (new ones zero) of the `total` the picture will
// have. Decoders grow what they decode with the data this way instead of clearing the whole
// picture from its header: the storage of the whole is reserved at the first call and never
// moved, and only the elements the data has reached are written. Pages never written are
// never made resident, so a file that breaks or ends early costs the rows it really held, and
// one that loads costs its picture once, never a copy of it.
template <typename T>
void GrowTo(std::vector<T>& items, std::size_t count, std::size_t total)
{
    count = std::min(count, total);
    if (count <= items.size())
        return;
    if (items.capacity() < total)
        items.reserve(total);
    items.resize(count);
}

// Turns stored rows upright in place: the rows in reverse order, each row's pixels in reverse.
void FlipRows(std::vector<std::uint32_t>& pixels, std::size_t width, std::size_t height, bool upsideDown, bool mirrored)
{
    const auto rowAt = [&](std::size_t row) { return pixels.begin() + static_cast<std::ptrdiff_t>(row * width); };
    if (upsideDown)
        for (std::size_t row = 0; row < height / 2; ++row)
            std::swap_ranges(rowAt(row), rowAt(row + 1), rowAt(height - 1 - row));
    if (mirrored)
        for (std::size_t row = 0; row < height; ++row)
            std::reverse(rowAt(row), rowAt(row + 1));
}

std::uint32_t Little16(const std::uint8_t* p)
{
    return p[0] | (p[1] << 8);
}
std::uint32_t Little32(const std::uint8_t* p)
{
    return Little16(p) | (Little16(p + 2) << 16);
}

// ---- PNG ----------------------------------------------------------------------------------
//
// libpng reports errors by longjmp; the functions that set the jump point hold only objects
// without destructors, and everything that needs freeing lives in the caller's frame.

struct TPngReader {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    std::span<const std::uint8_t> Bytes;
    std::size_t Position = 0;
    char Message[160] = {};

    ~TPngReader() { png_destroy_read_struct(&Png, &Info, nullptr); }
};

void PngError(png_structp png, png_const_charp message)
{
    auto* reader = static_cast<TPngReader*>(png_get_error_ptr(png));
    std::snprintf(reader->Message, sizeof(reader->Message), "%s", message);
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, png_size_t count)
{
    auto* reader = static_cast<TPngReader*>(png_get_io_ptr(png));
    if (count > reader->Bytes.size() - reader->Position)
        png_error(png, "unexpected end of data");
    std::memcpy(out, reader->Bytes.data() + reader->Position, count);
    reader->Position += count;
}

// Reads the header and sets the transformations that give BGRA bytes: palettes, grey and
// transparency expanded, 16-bit channels cut to their high byte, opaque alpha added. The rows
// of an interlaced file come pass by pass, each pass's rows holding only its own pixels.
bool PngReadHeader(TPngReader& reader, png_uint_32& width, png_uint_32& height, bool& interlaced)
{
    if (setjmp(png_jmpbuf(reader.Png)))
        return false;
    png_set_user_limits(reader.Png, MaxImageSide, MaxImageSide);
    png_set_read_fn(reader.Png, &reader, PngRead);
    png_read_info(reader.Png, reader.Info);
    width = png_get_image_width(reader.Png, reader.Info);
    height = png_get_image_height(reader.Png, reader.Info);
    interlaced = png_get_interlace_type(reader.Png, reader.Info) != PNG_INTERLACE_NONE;
    png_set_expand(reader.Png);
    png_set_strip_16(reader.Png);
    png_set_gray_to_rgb(reader.Png);
    png_set_filler(reader.Png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(reader.Png);
    png_read_update_info(reader.Png, reader.Info);
    if (png_get_rowbytes(reader.Png, reader.Info) != static_cast<png_size_t>(width) * 4)
        png_error(reader.Png, "unsupported pixel layout");
    return true;
}

bool PngReadRow(TPngReader& reader, png_bytep row)
{
    if (setjmp(png_jmpbuf(reader.Png)))
        return false;
    png_read_row(reader.Png, row, nullptr);
    return true;
}

bool PngReadEnd(TPngReader& reader)
{
    if (setjmp(png_jmpbuf(reader.Png)))
        return false;
    png_read_end(reader.Png, nullptr);
    return true;
}

std::uint32_t Big32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// Whether the compressed data can hold the header's pixels at all: deflate packs at most about
// 1032 bytes into one, so a few bytes cannot stand for gigabytes of pixels. Checked before the
// pixels are allocated; the header chunk is known to be valid.
bool PngDataCanHoldPixels(std::span<const std::uint8_t> bytes)
{
    std::uint64_t data = 0;
    for (std::size_t at = 8; at + 8 <= bytes.size();) {
        const std::uint64_t length = Big32(&bytes[at]);
        const std::uint8_t* type = &bytes[at + 4];
        if (std::memcmp(type, "IDAT", 4) == 0)
            data += std::min<std::uint64_t>(length, bytes.size() - at - 8);
        if (std::memcmp(type, "IEND", 4) == 0)
            break;
        at += 12 + length;
    }
    static constexpr std::uint8_t Channels[7] = {1, 0, 3, 1, 2, 0, 4};
    const std::uint64_t width = Big32(&bytes[16]), height = Big32(&bytes[20]);
    const std::uint64_t rowBits = width * bytes[24] * Channels[bytes[25] % 7];
    return data * 1032 + 1024 >= (rowBits + 7) / 8 * height;
}

TDecodedImage DecodePng(std::span<const std::uint8_t> bytes)
{
    TPngReader reader;
    reader.Bytes = bytes;
    reader.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, PngError, PngWarning);
    if (reader.Png)
        reader.Info = png_create_info_struct(reader.Png);
    if (!reader.Info)
        Refuse("out of memory");
    png_uint_32 width = 0, height = 0;
    bool interlaced = false;
    if (!PngReadHeader(reader, width, height, interlaced))
        Refuse(reader.Message);
    CheckSize(width, height);
    if (!PngDataCanHoldPixels(bytes))
        Refuse(SEndsBeforePixels);
    // The rows as they come, the picture grown with them. An interlaced picture's first three
    // passes (a sixteenth of its pixels) are held apart as they come; then the picture is
    // allocated, they are put in place, and the rows of the last three passes go to theirs as
    // they are read. The library writes a whole row's bytes even for a pass's shorter rows:
    // those go through a row of full width.
    constexpr int ApartPasses = 3;
    const std::size_t total = static_cast<std::size_t>(width) * height;
    TDecodedImage image{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), {}};
    const auto passSize = [&](int pass) {
        return std::size_t(PNG_PASS_COLS(width, pass)) * PNG_PASS_ROWS(height, pass);
    };
    const auto place = [&](int pass, png_uint_32 y, const std::uint32_t* from) {
        std::uint32_t* row = image.Pixels.data() + static_cast<std::size_t>(PNG_ROW_FROM_PASS_ROW(y, pass)) * width;
        for (png_uint_32 x = 0; x < PNG_PASS_COLS(width, pass); ++x)
            row[PNG_COL_FROM_PASS_COL(x, pass)] = from[x];
    };
    std::size_t apartTotal = 0;
    for (int pass = 0; pass < ApartPasses; ++pass)
        apartTotal += passSize(pass);
    std::vector<std::uint32_t> apart, passRow(interlaced ? width : 0);
    std::size_t read = 0;
    for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
        if (interlaced && pass == ApartPasses) {
            image.Pixels = AllocatePixels(image.Width, image.Height);
            const std::uint32_t* from = apart.data();
            for (int done = 0; done < ApartPasses; ++done)
                for (png_uint_32 y = 0; y < PNG_PASS_ROWS(height, done) && PNG_PASS_COLS(width, done) > 0; ++y) {
                    place(done, y, from);
                    from += PNG_PASS_COLS(width, done);
                }
            std::vector<std::uint32_t>().swap(apart);
        }
        const png_uint_32 passWidth = interlaced ? PNG_PASS_COLS(width, pass) : width;
        const png_uint_32 passHeight = interlaced ? PNG_PASS_ROWS(height, pass) : height;
        if (passWidth == 0 || passHeight == 0)
            continue;
        for (png_uint_32 y = 0; y < passHeight; ++y, read += passWidth) {
            std::uint32_t* target = passRow.data();
            if (!interlaced) {
                GrowTo(image.Pixels, read + passWidth, total);
                target = image.Pixels.data() + read;
            }
            if (!PngReadRow(reader, reinterpret_cast<png_bytep>(target)))
                Refuse(reader.Message);
            if (interlaced && pass < ApartPasses) {
                GrowTo(apart, read + passWidth, apartTotal);
                std::copy_n(passRow.begin(), passWidth, apart.begin() + static_cast<std::ptrdiff_t>(read));
            } else if (interlaced) {
                place(pass, y, passRow.data());
            }
        }
    }
    if (!PngReadEnd(reader))
        Refuse(reader.Message);
    return image;
}

// ---- JPEG ---------------------------------------------------------------------------------

struct TJpegError {
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
};

// A progressive file (or a sequential one of several scans) is decoded into coefficients of
// the whole picture, allocated before any scan is read. A Huffman code takes at least a bit, so
// each scan that brings a component's first DC values holds at least a bit for every block it
// codes, and a whole file at least an eighth of a byte for every block of the picture: its
// coefficients (128 bytes a block) can take at most about a thousand times its size. A file
// cut short in those scans holds less, which the file's bytes show before anything is
// allocated. An arithmetic coder may spend less than a bit on a block: such a file's
// coefficients may take at most this many times its size above a floor any picture may take.
constexpr std::uint64_t JpegCoefficientFloor = std::uint64_t(32) << 20;
constexpr std::uint64_t JpegCoefficientsPerByte = 64;

// Each scan passes over every block of the components it holds. Encoders write ten or so
// scans, a few passes over the picture in all; a hostile file asks for hundreds of passes. The
// blocks the scans visit are bounded by these passes over the picture (and a floor, so that a
// small picture's many scans stay cheap), the scans by a count.
constexpr std::uint64_t JpegScanPasses = 20;
constexpr std::uint64_t JpegScanBlockFloor = std::uint64_t(1) << 20;
constexpr int JpegMaxScans = 500;

struct TJpegProgress {
    jpeg_progress_mgr Manager{};
    int Scan = 0;
    std::uint64_t Blocks = 0;      // visited by the scans so far
    std::uint64_t BlockBudget = 0; // set before the scans are read
};

struct TJpegReader {
    jpeg_decompress_struct Info{};
    TJpegError Error{};
    TJpegProgress Progress{};
    bool Created = false;

    ~TJpegReader()
    {
        if (Created)
            jpeg_destroy_decompress(&Info);
    }
};

void JpegFail(j_common_ptr info)
{
    auto* error = reinterpret_cast<TJpegError*>(info->err);
    info->err->format_message(info, error->Message);
    std::longjmp(error->Jump, 1);
}

// Warnings about the file's own data are failures: past them the library makes up what the
// data did not hold (zeros for a scan that ended early, guesses after a bad code), and a few
// bytes under a large frame would decode to a whole picture. Warnings about metadata pass.
bool JpegDataIsDamaged(int code)
{
    switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION: return true;
    default: return false;
    }
}

void JpegMessage(j_common_ptr info, int level)
{
    if (level < 0 && JpegDataIsDamaged(info->err->msg_code))
        JpegFail(info);
}

[[noreturn]] void JpegRefuseScans(j_common_ptr info, const char* reason)
{
    auto* error = reinterpret_cast<TJpegError*>(info->err);
    std::snprintf(error->Message, sizeof(error->Message), "%s", reason);
    std::longjmp(error->Jump, 1);
}

// Called at least once in every scan, before its data is decoded.
void JpegProgress(j_common_ptr info)
{
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    auto* progress = reinterpret_cast<TJpegProgress*>(info->progress);
    if (decompress->input_scan_number == progress->Scan)
        return;
    progress->Scan = decompress->input_scan_number;
    if (progress->Scan > JpegMaxScans)
        JpegRefuseScans(info, "too many scans");
    if (decompress->comps_in_scan == 1)
        progress->Blocks += std::uint64_t(decompress->cur_comp_info[0]->width_in_blocks) *
                            decompress->cur_comp_info[0]->height_in_blocks;
    else
        progress->Blocks += std::uint64_t(decompress->MCUs_per_row) * decompress->MCU_rows_in_scan *
                            static_cast<std::uint64_t>(decompress->blocks_in_MCU);
    if (progress->Blocks > progress->BlockBudget)
        JpegRefuseScans(info, "too many scans for the size of the picture");
}

// The blocks of all components, and the bytes their coefficients take when the whole picture
// is held (each component padded to whole MCUs, as the library allocates them).
void JpegBlocks(const jpeg_decompress_struct& info, std::uint64_t& blocks, std::uint64_t& coefficientBytes)
{
    blocks = coefficientBytes = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        blocks += std::uint64_t(component.width_in_blocks) * component.height_in_blocks;
        const auto padded = [](std::uint64_t value, std::uint64_t multiple) {
            return (value + multiple - 1) / multiple * multiple;
        };
        coefficientBytes += padded(component.width_in_blocks, component.h_samp_factor) *
                            padded(component.height_in_blocks, component.v_samp_factor) * DCTSIZE2 * sizeof(JCOEF);
    }
}

// What the walk over a file's scans found.
struct TJpegScans {
    bool Ends = false;              // the end-of-image marker follows the scans
    bool FirstDcHoldBlocks = false; // see JpegWalkScans
};

// Walks the file's markers (the header already read by the library) and the entropy-coded data
// of its scans, where a 0xFF is followed by a stuffed zero, by more 0xFF or by a restart marker.
// Answers whether the file reaches its end marker, and whether every scan that brings first DC
// values holds at least a bit for each block it codes, and every component got one before the
// file ends.
TJpegScans JpegWalkScans(const jpeg_decompress_struct& info, std::span<const std::uint8_t> bytes)
{
    const std::size_t size = bytes.size();
    TJpegScans found;
    bool dcHold = true;
    unsigned withDc = 0; // a bit for each component whose first DC values were read
    std::size_t at = 2;
    while (at < size) {
        // Like the library, skips anything up to a marker and the 0xFF that pad it.
        while (at < size && bytes[at] != 0xFF)
            ++at;
        while (at < size && bytes[at] == 0xFF)
            ++at;
        if (at >= size)
            break;
        const std::uint8_t marker = bytes[at++];
        if (marker == 0 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue;
        found.Ends = marker == 0xD9;
        if (marker == 0xD9 || at + 2 > size)
            break;
        const std::size_t length = std::size_t(bytes[at]) << 8 | bytes[at + 1];
        if (marker != 0xDA) {
            at += length;
            continue;
        }
        const std::size_t header = at;
        const int inScan = at + 2 < size ? bytes[at + 2] : 0;
        if (length < std::size_t(6 + 2 * inScan) || at + length > size)
            return {true, false};
        const bool firstDc = bytes[at + 3 + 2 * inScan] == 0 && (bytes[at + 5 + 2 * inScan] >> 4) == 0;
        std::uint64_t blocksPerMcu = 0, blocks = 0;
        for (int i = 0; i < inScan; ++i) {
            const jpeg_component_info* component = nullptr;
            for (int c = 0; c < info.num_components && !component; ++c)
                if (info.comp_info[c].component_id == bytes[at + 3 + 2 * i])
                    component = &info.comp_info[c];
            if (!component)
                return {true, false};
            withDc |= firstDc ? 1u << static_cast<unsigned>(component - info.comp_info) : 0u;
            blocksPerMcu += std::uint64_t(component->h_samp_factor) * component->v_samp_factor;
            blocks = std::uint64_t(component->width_in_blocks) * component->height_in_blocks;
        }
        // One component is coded block by block, several in whole MCUs (blocks past the
        // picture's edges included).
        if (inScan > 1)
            blocks = std::uint64_t((info.image_width + info.max_h_samp_factor * DCTSIZE - 1) /
                                   (info.max_h_samp_factor * DCTSIZE)) *
                     ((info.image_height + info.max_v_samp_factor * DCTSIZE - 1) / (info.max_v_samp_factor * DCTSIZE)) *
                     blocksPerMcu;
        std::uint64_t data = 0;
        at = header + length;
        while (at < size) {
            if (bytes[at] != 0xFF) {
                ++data;
                ++at;
                continue;
            }
            std::size_t next = at + 1;
            while (next < size && bytes[next] == 0xFF)
                ++next;
            if (next < size && bytes[next] == 0) {
                ++data;
                at = next + 1;
            } else if (next < size && bytes[next] >= 0xD0 && bytes[next] <= 0xD7) {
                at = next + 1;
            } else {
                break;
            }
        }
        if (firstDc && data < (blocks + 7) / 8)
            dcHold = false;
    }
    found.FirstDcHoldBlocks = dcHold && withDc == (1u << info.num_components) - 1;
    return found;
}

// Whether the file may hold the coefficients of its whole picture, which a decode in several
// scans allocates before reading them: "" when it may, else why not. A file that ends before
// its end marker is refused at its end in any case (its data ended early), so it is refused
// here, before the coefficients are held.
std::string JpegCoefficientsUnheld(const jpeg_decompress_struct& info, std::span<const std::uint8_t> bytes,
                                   std::uint64_t coefficientBytes)
{
    const TJpegScans scans = JpegWalkScans(info, bytes);
    const bool hold = info.arith_code
                          ? coefficientBytes <= std::max(JpegCoefficientFloor, JpegCoefficientsPerByte * bytes.size())
                          : scans.FirstDcHoldBlocks;
    if (!hold)
        return "too little data for a picture of " + std::to_string(info.image_width) + " x " +
               std::to_string(info.image_height) + " in several scans";
    return scans.Ends ? std::string() : std::string("Premature end of JPEG file");
}

bool JpegReadHeader(TJpegReader& reader, std::span<const std::uint8_t> bytes)
{
    reader.Info.err = jpeg_std_error(&reader.Error.Manager);
    reader.Error.Manager.error_exit = JpegFail;
    reader.Error.Manager.emit_message = JpegMessage;
    if (setjmp(reader.Error.Jump))
        return false;
    jpeg_create_decompress(&reader.Info);
    reader.Created = true;
    reader.Progress.Manager.progress_monitor = JpegProgress;
    reader.Progress.BlockBudget = UINT64_MAX;
    reader.Info.progress = &reader.Progress.Manager;
    jpeg_mem_src(&reader.Info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&reader.Info, TRUE);
    // CMYK cannot be converted by the library; it is read as is and converted here.
    const bool cmyk = reader.Info.jpeg_color_space == JCS_CMYK || reader.Info.jpeg_color_space == JCS_YCCK;
    reader.Info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    return true;
}

// Reads all scans of a progressive file (the scans of a sequential one are read row by row).
bool JpegStart(TJpegReader& reader)
{
    if (setjmp(reader.Error.Jump))
        return false;
    jpeg_start_decompress(&reader.Info);
    return true;
}

// Reads the rows from the next one up to `end`, the first of them to `pixels`, and finishes
// the file when they include the last row.
bool JpegReadRows(TJpegReader& reader, std::uint32_t* pixels, JDIMENSION end)
{
    if (setjmp(reader.Error.Jump))
        return false;
    const JDIMENSION width = reader.Info.output_width;
    const JDIMENSION first = reader.Info.output_scanline;
    const bool cmyk = reader.Info.out_color_space == JCS_CMYK;
    while (reader.Info.output_scanline < end) {
        std::uint32_t* row = pixels + static_cast<std::size_t>(reader.Info.output_scanline - first) * width;
        JSAMPROW target = reinterpret_cast<JSAMPROW>(row);
        jpeg_read_scanlines(&reader.Info, &target, 1);
        if (cmyk) {
            // Four bytes a pixel in place; files from Adobe's tools store the inks inverted,
            // which is how nearly all CMYK JPEGs come.
            const auto* ink = reinterpret_cast<const std::uint8_t*>(row);
            for (JDIMENSION x = 0; x < width; ++x) {
                const std::uint32_t c = ink[4 * x], m = ink[4 * x + 1], y = ink[4 * x + 2], k = ink[4 * x + 3];
                row[x] = 0xFF000000u | ((c * k / 255) << 16) | ((m * k / 255) << 8) | (y * k / 255);
            }
        }
    }
    if (first < end && reader.Info.output_scanline == reader.Info.output_height)
        jpeg_finish_decompress(&reader.Info);
    return true;
}

TDecodedImage DecodeJpeg(std::span<const std::uint8_t> bytes)
{
    auto reader = std::make_unique<TJpegReader>();
    if (!JpegReadHeader(*reader, bytes))
        Refuse(reader->Error.Message);
    CheckSize(reader->Info.image_width, reader->Info.image_height);
    std::uint64_t blocks = 0, coefficientBytes = 0;
    JpegBlocks(reader->Info, blocks, coefficientBytes);
    if (jpeg_has_multiple_scans(&reader->Info))
        if (const std::string reason = JpegCoefficientsUnheld(reader->Info, bytes, coefficientBytes); !reason.empty())
            Refuse(reason);
    reader->Progress.BlockBudget = std::max(JpegScanBlockFloor, JpegScanPasses * blocks);
    if (!JpegStart(*reader))
        Refuse(reader->Error.Message);
    if (reader->Info.output_width != reader->Info.image_width ||
        reader->Info.output_height != reader->Info.image_height)
        Refuse("unexpected output size");
    const auto width = static_cast<std::int32_t>(reader->Info.image_width);
    const auto height = static_cast<std::int32_t>(reader->Info.image_height);
    // The rows are read a few at a time and the picture grown with them: a large frame over a
    // few bytes of data is refused at its first rows.
    constexpr JDIMENSION Band = 16;
    TDecodedImage image{width, height, {}};
    const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (JDIMENSION row = 0; row < reader->Info.output_height; row += Band) {
        const JDIMENSION end = std::min(row + Band, reader->Info.output_height);
        GrowTo(image.Pixels, static_cast<std::size_t>(end) * static_cast<std::size_t>(width), total);
        if (!JpegReadRows(*reader, image.Pixels.data() + static_cast<std::size_t>(row) * width, end))
            Refuse(reader->Error.Message);
    }
    return image;
}

// ---- BMP and TGA --------------------------------------------------------------------------
//
// The BMP decoder reads zeros past the end of its data instead of failing, so a header that
// promises more pixels than the file can hold would make up a picture (and could make a few
// bytes allocate and fill the largest allowed image). The least number of bytes the header's
// pixels need is checked first, for TGA as well.

std::uint64_t BmpLeastSize(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 26)
        return UINT64_MAX;
    const std::uint32_t headerSize = Little32(&bytes[14]);
    std::uint64_t width = 0, height = 0, bits = 0;
    if (headerSize == 12) {
        width = Little16(&bytes[18]);
        height = Little16(&bytes[20]);
        bits = Little16(&bytes[24]);
    } else {
        if (bytes.size() < 30)
            return UINT64_MAX;
        // Signed sides: a negative height stores the rows top-down.
        auto side = [](std::uint32_t raw) {
            const auto value = static_cast<std::int64_t>(static_cast<std::int32_t>(raw));
            return static_cast<std::uint64_t>(value < 0 ? -value : value);
        };
        width = side(Little32(&bytes[18]));
        height = side(Little32(&bytes[22]));
        bits = Little16(&bytes[28]);
    }
    const std::uint64_t rowBytes = (width * bits + 31) / 32 * 4;
    return 14 + std::uint64_t(headerSize) + rowBytes * height;
}

std::uint64_t TgaLeastSize(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 18)
        return UINT64_MAX;
    const std::uint64_t idLength = bytes[0];
    const std::uint64_t mapEntries = bytes[1] ? Little16(&bytes[5]) : 0;
    const std::uint64_t mapBytes = mapEntries * ((bytes[7] + 7u) / 8);
    const std::uint64_t pixels = std::uint64_t(Little16(&bytes[12])) * Little16(&bytes[14]);
    const std::uint64_t pixelBytes = (bytes[16] + 7u) / 8;
    const bool runLength = bytes[2] >= 8;
    // A run-length packet is one byte and one pixel for up to 128 pixels.
    const std::uint64_t data = runLength ? (pixels + 127) / 128 * (1 + pixelBytes) : pixels * pixelBytes;
    return 18 + idLength + mapBytes + data;
}

// The decoder reads through these callbacks so that a read past the end, which it would
// answer with zeros, shows.
struct TStbSource {
    std::span<const std::uint8_t> Bytes;
    std::size_t Position = 0;
    bool RanOut = false;

    static int Read(void* user, char* out, int size)
    {
        auto* source = static_cast<TStbSource*>(user);
        const std::size_t left = source->Bytes.size() - source->Position;
        if (left == 0) {
            source->RanOut = true;
            return 0;
        }
        const std::size_t count = std::min(left, static_cast<std::size_t>(size));
        std::memcpy(out, source->Bytes.data() + source->Position, count);
        source->Position += count;
        return static_cast<int>(count);
    }
    static void Skip(void* user, int count)
    {
        auto* source = static_cast<TStbSource*>(user);
        const std::size_t left = source->Bytes.size() - source->Position;
        source->Position += count < 0 ? 0 : std::min(left, static_cast<std::size_t>(count));
    }
    static int AtEnd(void* user)
    {
        auto* source = static_cast<TStbSource*>(user);
        return source->Position == source->Bytes.size();
    }
};

TDecodedImage DecodeBmp(std::span<const std::uint8_t> bytes)
{
    stbi_io_callbacks callbacks{TStbSource::Read, TStbSource::Skip, TStbSource::AtEnd};
    TStbSource source{bytes};
    int width = 0, height = 0, components = 0;
    if (!stbi_info_from_callbacks(&callbacks, &source, &width, &height, &components)) {
        const char* reason = stbi_failure_reason();
        Refuse(reason ? reason : SUnknownFormat);
    }
    // The header check answers a BMP stored top-down with a negative height.
    CheckSize(width, height < 0 ? -std::int64_t(height) : height);
    if (BmpLeastSize(bytes) > bytes.size())
        Refuse(SEndsBeforePixels);
    source = TStbSource{bytes};
    stbi_uc* rgba = stbi_load_from_callbacks(&callbacks, &source, &width, &height, &components, 4);
    if (!rgba) {
        const char* reason = stbi_failure_reason();
        Refuse(reason ? reason : SUnknownFormat);
    }
    std::unique_ptr<stbi_uc, void (*)(void*)> guard(rgba, stbi_image_free);
    if (source.RanOut)
        Refuse(SEndsBeforePixels);
    CheckSize(width, height);
    TDecodedImage image{width, height, AllocatePixels(width, height)};
    for (std::size_t i = 0; i < image.Pixels.size(); ++i) {
        const stbi_uc* p = rgba + 4 * i;
        image.Pixels[i] = MakeColor(p[0], p[1], p[2], p[3]);
    }
    return image;
}

// TGA, read here: colour-mapped (8 or 16-bit indices into a map of 8, 15, 16, 24 or 32-bit
// entries that starts at the header's first index), true-colour (15, 16, 24 or 32 bits) and
// grey (8 bits, or 16 with alpha), raw or run-length coded, stored from any of the four
// corners. A 16-bit colour carries its top bit as alpha where the descriptor gives one alpha
// bit; a 32-bit one always carries its alpha byte. An index outside the map takes the map's
// first colour.
struct TTgaHeader {
    std::uint32_t IdLength, MapType, ImageType, MapFirst, MapLength, MapBits, Width, Height, Bits, Descriptor;

    explicit TTgaHeader(std::span<const std::uint8_t> bytes)
        : IdLength(bytes[0]), MapType(bytes[1]), ImageType(bytes[2]), MapFirst(Little16(&bytes[3])),
          MapLength(Little16(&bytes[5])), MapBits(bytes[7]), Width(Little16(&bytes[12])), Height(Little16(&bytes[14])),
          Bits(bytes[16]), Descriptor(bytes[17])
    {
    }
    std::uint32_t Kind() const noexcept { return ImageType & 7; } // 1 mapped, 2 colour, 3 grey
    bool RunLength() const noexcept { return (ImageType & 8) != 0; }
    bool OneAlphaBit() const noexcept { return (Descriptor & 15) == 1; }

    // What a file of no other format must look like to be read as TGA.
    bool Valid() const noexcept
    {
        if (MapType > 1 || (ImageType & ~8u) < 1 || (ImageType & ~8u) > 3 || Width == 0 || Height == 0)
            return false;
        const bool mapBitsKnown = MapBits == 8 || MapBits == 15 || MapBits == 16 || MapBits == 24 || MapBits == 32;
        if (MapType == 1 && !mapBitsKnown)
            return false;
        switch (Kind()) {
        case 1: return MapType == 1 && (Bits == 8 || Bits == 16);
        case 2: return Bits == 15 || Bits == 16 || Bits == 24 || Bits == 32;
        default: return Bits == 8 || Bits == 16;
        }
    }
};

// A colour of `bits` bits at p as the bitmap keeps it: true colours B, G, R(, A); 15 and 16
// bits 5 each (A1R5G5B5); 8 bits grey, 16 bits grey then alpha for a grey image.
std::uint32_t TgaColour(const std::uint8_t* p, std::uint32_t bits, bool grey, bool oneAlphaBit)
{
    if (grey)
        return bits == 8 ? MakeColor(p[0], p[0], p[0]) : MakeColor(p[0], p[0], p[0], p[1]);
    switch (bits) {
    case 8: return MakeColor(p[0], p[0], p[0]);
    case 15:
    case 16: {
        const std::uint32_t v = Little16(p);
        const auto scale = [](std::uint32_t c) { return static_cast<std::uint8_t>(c * 255 / 31); };
        const std::uint8_t alpha = bits == 16 && oneAlphaBit && !(v & 0x8000) ? 0 : 0xFF;
        return MakeColor(scale((v >> 10) & 31), scale((v >> 5) & 31), scale(v & 31), alpha);
    }
    case 24: return MakeColor(p[2], p[1], p[0]);
    default: return MakeColor(p[2], p[1], p[0], p[3]);
    }
}

TDecodedImage DecodeTgaFile(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 18 || !TTgaHeader(bytes).Valid())
        Refuse("unknown image type");
    const TTgaHeader header(bytes);
    CheckSize(header.Width, header.Height);
    if (TgaLeastSize(bytes) > bytes.size())
        Refuse(SEndsBeforePixels);
    std::size_t position = 18 + header.IdLength;
    std::vector<std::uint32_t> map;
    if (header.MapType == 1) {
        const std::size_t entryBytes = (header.MapBits + 7) / 8;
        if (header.Kind() == 1) {
            map.reserve(header.MapLength);
            for (std::uint32_t i = 0; i < header.MapLength; ++i)
                map.push_back(
                    TgaColour(&bytes[position + i * entryBytes], header.MapBits, false, header.OneAlphaBit()));
        }
        position += header.MapLength * entryBytes;
    }
    const std::size_t pixelBytes = (header.Bits + 7) / 8;
    const auto colour = [&](const std::uint8_t* p) {
        if (header.Kind() != 1)
            return TgaColour(p, header.Bits, header.Kind() == 3, header.OneAlphaBit());
        const std::uint32_t index = (header.Bits == 8 ? p[0] : Little16(p)) - header.MapFirst;
        return index < map.size() ? map[index] : map.empty() ? 0 : map[0];
    };
    const std::size_t count = std::size_t(header.Width) * header.Height;
    // Grown with the packets: a run-length file that ends early costs the pixels it held.
    std::vector<std::uint32_t> stored;
    const auto need = [&](std::size_t size) {
        if (bytes.size() - position < size)
            Refuse(SEndsBeforePixels);
    };
    for (std::size_t i = 0; i < count;) {
        // A run-length packet repeats one pixel or holds up to 128 raw ones; it may run on into
        // the next row. Raw files are one long raw packet.
        std::size_t length = count - i;
        bool repeat = false;
        if (header.RunLength()) {
            need(1);
            repeat = (bytes[position] & 0x80) != 0;
            length = std::min<std::size_t>((bytes[position++] & 0x7F) + 1, count - i);
        }
        need(repeat ? pixelBytes : length * pixelBytes);
        GrowTo(stored, i + length, count);
        if (repeat) {
            std::fill_n(stored.begin() + static_cast<std::ptrdiff_t>(i), length, colour(&bytes[position]));
            position += pixelBytes;
        } else {
            for (std::size_t k = 0; k < length; ++k, position += pixelBytes)
                stored[i + k] = colour(&bytes[position]);
        }
        i += length;
    }
    // Rows come bottom first unless bit 5 says top first, and right to left where bit 4 says so.
    FlipRows(stored, header.Width, header.Height, !(header.Descriptor & 0x20), (header.Descriptor & 0x10) != 0);
    return TDecodedImage{static_cast<std::int32_t>(header.Width), static_cast<std::int32_t>(header.Height),
                         std::move(stored)};
}

bool StartsWith(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix)
{
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// ---- Encoding -----------------------------------------------------------------------------

void AppendBytes(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// ---- GIF ----------------------------------------------------------------------------------
//
// The first frame on the logical screen; what the frame leaves uncovered is transparent, and
// so are pixels of the frame's transparent index. Frames after the first are not read.

// LZW packs at most 4096 pixels into a 12-bit code, so one byte of data stands for at most
// 2731 pixels; a screen larger than what the rest of the file could hold is refused before it
// is allocated.
constexpr std::uint64_t GifPixelsPerByte = 2731;

struct TGifSource {
    std::span<const std::uint8_t> Bytes;
    std::size_t Position = 0;

    static int Read(GifFileType* gif, GifByteType* out, int count)
    {
        auto* source = static_cast<TGifSource*>(gif->UserData);
        const std::size_t left = source->Bytes.size() - source->Position;
        const std::size_t taken = std::min(left, static_cast<std::size_t>(count < 0 ? 0 : count));
        std::memcpy(out, source->Bytes.data() + source->Position, taken);
        source->Position += taken;
        return static_cast<int>(taken);
    }
};

struct TGifCloser {
    void operator()(GifFileType* gif) const noexcept
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

[[noreturn]] void RefuseGif(const GifFileType* gif)
{
    const char* reason = GifErrorString(gif->Error);
    Refuse(reason ? reason : "malformed GIF data");
}

TDecodedImage DecodeGif(std::span<const std::uint8_t> bytes)
{
    TGifSource source{bytes};
    int error = 0;
    std::unique_ptr<GifFileType, TGifCloser> gif(DGifOpen(&source, TGifSource::Read, &error));
    if (!gif) {
        const char* reason = GifErrorString(error);
        Refuse(reason ? reason : "malformed GIF data");
    }
    int transparent = -1;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR)
            RefuseGif(gif.get());
        if (record == TERMINATE_RECORD_TYPE)
            Refuse("the file holds no image");
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR)
                RefuseGif(gif.get());
            // Graphics control: flags, delay (2 bytes), transparent index.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
                transparent = (block[1] & 1) ? block[4] : -1;
            while (block)
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
                    RefuseGif(gif.get());
            continue;
        }
        if (record == IMAGE_DESC_RECORD_TYPE)
            break;
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
        RefuseGif(gif.get());
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!map || !map->Colors)
        Refuse("the image has no colour table");
    // A screen of no size (some writers leave it 0) is the frame's.
    const std::int64_t width = gif->SWidth > 0 ? gif->SWidth : std::int64_t(frame.Left) + frame.Width;
    const std::int64_t height = gif->SHeight > 0 ? gif->SHeight : std::int64_t(frame.Top) + frame.Height;
    CheckSize(width, height);
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Width > MaxImageSide || frame.Height > MaxImageSide)
        Refuse("the frame has no pixels or is too large");
    const std::uint64_t left = bytes.size() - source.Position;
    if (std::uint64_t(width) * std::uint64_t(height) > left * GifPixelsPerByte + 4096 ||
        std::uint64_t(frame.Width) * std::uint64_t(frame.Height) > left * GifPixelsPerByte + 4096)
        Refuse(SEndsBeforePixels);
    // The frame's indices are read first, as many as the data holds (a quarter of the pixels'
    // size); the screen is made of them once the whole frame has been read.
    const std::size_t frameWidth = static_cast<std::size_t>(frame.Width);
    const std::size_t frameTotal = frameWidth * static_cast<std::size_t>(frame.Height);
    std::vector<GifPixelType> lines;
    for (std::size_t read = 0; read < frameTotal; read += frameWidth) {
        GrowTo(lines, read + frameWidth, frameTotal);
        if (DGifGetLine(gif.get(), lines.data() + read, frame.Width) == GIF_ERROR)
            RefuseGif(gif.get());
    }
    TDecodedImage image{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                        AllocatePixels(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height))};
    // Interlaced rows come in four passes: every eighth from 0, every eighth from 4, every
    // fourth from 2, every second from 1.
    static constexpr int Starts[4] = {0, 4, 2, 1};
    static constexpr int Steps[4] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    const GifPixelType* line = lines.data();
    for (int pass = 0; pass < passes; ++pass) {
        const int start = frame.Interlace ? Starts[pass] : 0;
        const int step = frame.Interlace ? Steps[pass] : 1;
        for (int row = start; row < frame.Height; row += step, line += frameWidth) {
            const std::int64_t y = std::int64_t(frame.Top) + row;
            if (y >= height)
                continue;
            std::uint32_t* target = image.Pixels.data() + static_cast<std::size_t>(y) * image.Width;
            for (int column = 0; column < frame.Width; ++column) {
                const std::int64_t x = std::int64_t(frame.Left) + column;
                const int index = line[column];
                if (x >= width || index == transparent || index >= map->ColorCount)
                    continue;
                const GifColorType& colour = map->Colors[index];
                target[x] = MakeColor(colour.Red, colour.Green, colour.Blue);
            }
        }
    }
    return image;
}

// ---- TIFF ---------------------------------------------------------------------------------
//
// The first page through the library's RGBA reader, which takes every photometric kind and
// layout it knows. The library's errors and warnings go to the reader of that file alone
// (nothing process-wide is set), so files decode on any thread. The bytes are handed to the
// library as a mapped file, as it reads files of its own: it then takes strips and tiles
// straight from them.

struct TTiffSource {
    std::span<const std::uint8_t> Bytes;
    std::uint64_t Position = 0;
    char Message[160] = "malformed TIFF data";
    // Set while pixels are decoded: an error then is damage even where the codec goes on (the
    // fax codecs report a bad code word and fill the row with made-up pixels).
    bool Decoding = false;
    // A codec reported data that ended early or was damaged, and went on with made-up pixels.
    bool Damaged = false;

    static tmsize_t Read(thandle_t handle, void* out, tmsize_t size)
    {
        auto* source = static_cast<TTiffSource*>(handle);
        if (size <= 0 || source->Position >= source->Bytes.size())
            return 0;
        const std::uint64_t taken = std::min<std::uint64_t>(source->Bytes.size() - source->Position, size);
        std::memcpy(out, source->Bytes.data() + source->Position, taken);
        source->Position += taken;
        return static_cast<tmsize_t>(taken);
    }
    static tmsize_t Write(thandle_t, void*, tmsize_t) { return 0; }
    static toff_t Seek(thandle_t handle, toff_t offset, int whence)
    {
        auto* source = static_cast<TTiffSource*>(handle);
        std::uint64_t base = whence == SEEK_CUR ? source->Position : whence == SEEK_END ? source->Bytes.size() : 0;
        if (offset > UINT64_MAX - base)
            return static_cast<toff_t>(-1);
        source->Position = base + offset;
        return source->Position;
    }
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t handle) { return static_cast<TTiffSource*>(handle)->Bytes.size(); }
    // Opened for reading only: the library never writes through the map.
    static int Map(thandle_t handle, void** base, toff_t* size)
    {
        auto* source = static_cast<TTiffSource*>(handle);
        *base = const_cast<std::uint8_t*>(source->Bytes.data());
        *size = source->Bytes.size();
        return 1;
    }
    static void Unmap(thandle_t, void*, toff_t) {}
    static int Error(TIFF*, void* user, const char*, const char* format, va_list arguments)
    {
        auto* source = static_cast<TTiffSource*>(user);
        if (source->Damaged)
            return 1;
        std::vsnprintf(source->Message, sizeof(source->Message), format, arguments);
        source->Damaged = source->Decoding;
        return 1;
    }
    // The JPEG library's warnings about its data (the texts of the codes the JPEG reader takes
    // as failures) come through here: past them it makes up what the data did not hold.
    static int Warning(TIFF*, void* user, const char*, const char* format, va_list arguments)
    {
        auto* source = static_cast<TTiffSource*>(user);
        char text[sizeof(source->Message)];
        std::vsnprintf(text, sizeof(text), format, arguments);
        static constexpr const char* Damage[] = {"Premature end of JPEG file", "Corrupt JPEG data",
                                                 "Invalid SOS parameters", "Inconsistent progression sequence"};
        for (const char* damage : Damage)
            if (std::strstr(text, damage) && !source->Damaged) {
                source->Damaged = true;
                std::memcpy(source->Message, text, sizeof(text));
            }
        return 1;
    }
};

constexpr std::uint32_t TiffMaxPieces = 1 << 20;

struct TTiffCloser {
    void operator()(TIFF* tiff) const noexcept { TIFFClose(tiff); }
};

struct TTiffImageEnd {
    void operator()(TIFFRGBAImage* image) const noexcept { TIFFRGBAImageEnd(image); }
};

// How many bytes of pixels one stored byte can stand for at most, by compression: a file whose
// stored data cannot hold its pixels is refused before they are allocated. Huffman-coded JPEG
// spends at least two bits on a block of 64 samples, however flat. Codecs not named (fax codes
// above all, which can write a blank row in a bit) get a bound that only stops the absurd.
std::uint64_t TiffExpansion(std::uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE: return 1032;
    case COMPRESSION_LZW: return GifPixelsPerByte;
    case COMPRESSION_JPEG:
    case COMPRESSION_OJPEG: return 1024;
    default: return 1 << 16;
    }
}

// Where pixel (x, y) of the upright picture lies in the rows as stored, for the orientations
// that turn the picture a quarter: the stored rows run down the picture's left side (5), its
// right side (6 and 7) or left side (8), top first (5, 6) or bottom first (7, 8).
std::size_t TiffStoredIndex(std::uint16_t orientation, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                            std::uint32_t height)
{
    // width and height are those stored.
    std::uint32_t row = x, column = y;
    if (orientation == ORIENTATION_RIGHTTOP || orientation == ORIENTATION_RIGHTBOT)
        row = height - 1 - x;
    if (orientation == ORIENTATION_RIGHTBOT || orientation == ORIENTATION_LEFTBOT)
        column = width - 1 - y;
    return static_cast<std::size_t>(row) * width + column;
}

// ---- TIFF pixels with alpha ----
//
// Grey and RGB pictures of 8 or 16 bits with an alpha sample are converted here, not by the
// library's reader: it multiplies unassociated alpha into the colours in 8 bits (losing them
// where alpha is low), reads 16-bit grey without its alpha, and leaves associated alpha's
// colours multiplied, which 8 bits cannot divide out again. Colours come out as the bitmap
// keeps them, not multiplied; those stored multiplied are divided at the file's own precision.
// The words are the reader's (R in the low byte), so that every picture goes through the same
// last step.

template <typename Sample>
Sample TiffSample(const unsigned char* p)
{
    Sample value;
    std::memcpy(&value, p, sizeof(value));
    return value;
}

template <typename Sample>
std::uint32_t TiffStraightPixel(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a, bool associated)
{
    constexpr std::uint64_t Max = std::numeric_limits<Sample>::max();
    const auto to8 = [](std::uint64_t value) { return static_cast<std::uint32_t>((value * 255 + Max / 2) / Max); };
    const auto divide = [&](std::uint64_t c) {
        return associated && a != 0 && a != Max ? std::min<std::uint64_t>(Max, (c * Max + a / 2) / a) : c;
    };
    return to8(divide(r)) | to8(divide(g)) << 8 | to8(divide(b)) << 16 | to8(a) << 24;
}

// The library's put routines: h rows of w pixels to `out`, `toskew` words after each row;
// `fromskew` pixels of the samples skipped after each row.
template <typename Sample>
void TiffPutContig(TIFFRGBAImage* image, std::uint32_t* out, std::uint32_t, std::uint32_t, std::uint32_t w,
                   std::uint32_t h, std::int32_t fromskew, std::int32_t toskew, unsigned char* in)
{
    const std::size_t pixelBytes = image->samplesperpixel * sizeof(Sample);
    const bool grey = image->photometric != PHOTOMETRIC_RGB;
    const bool associated = image->alpha == EXTRASAMPLE_ASSOCALPHA;
    for (; h > 0;
         --h, out += toskew, in += static_cast<std::ptrdiff_t>(fromskew) * static_cast<std::ptrdiff_t>(pixelBytes))
        for (std::uint32_t x = 0; x < w; ++x, in += pixelBytes) {
            const auto sample = [&](int i) { return TiffSample<Sample>(in + i * sizeof(Sample)); };
            *out++ = grey ? TiffStraightPixel<Sample>(sample(0), sample(0), sample(0), sample(1), associated)
                          : TiffStraightPixel<Sample>(sample(0), sample(1), sample(2), sample(3), associated);
        }
}

template <typename Sample>
void TiffPutSeparate(TIFFRGBAImage* image, std::uint32_t* out, std::uint32_t, std::uint32_t, std::uint32_t w,
                     std::uint32_t h, std::int32_t fromskew, std::int32_t toskew, unsigned char* r, unsigned char* g,
                     unsigned char* b, unsigned char* a)
{
    const bool associated = image->alpha == EXTRASAMPLE_ASSOCALPHA;
    const std::ptrdiff_t skip = static_cast<std::ptrdiff_t>(fromskew) * static_cast<std::ptrdiff_t>(sizeof(Sample));
    for (; h > 0; --h, out += toskew, r += skip, g += skip, b += skip, a += skip)
        for (std::uint32_t x = 0; x < w; ++x) {
            *out++ = TiffStraightPixel<Sample>(TiffSample<Sample>(r), TiffSample<Sample>(g), TiffSample<Sample>(b),
                                               TiffSample<Sample>(a), associated);
            r += sizeof(Sample);
            g += sizeof(Sample);
            b += sizeof(Sample);
            a += sizeof(Sample);
        }
}

// Puts the converters above in place of the library's for the pictures they are for.
void TiffConvertAlphaHere(TIFFRGBAImage& image)
{
    const bool kind = image.photometric == PHOTOMETRIC_MINISBLACK || image.photometric == PHOTOMETRIC_RGB;
    const std::uint16_t colours = image.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    if (!kind || !image.alpha || image.samplesperpixel <= colours ||
        (image.bitspersample != 8 && image.bitspersample != 16))
        return;
    if (image.isContig)
        image.put.contig = image.bitspersample == 8 ? TiffPutContig<std::uint8_t> : TiffPutContig<std::uint16_t>;
    else
        image.put.separate = image.bitspersample == 8 ? TiffPutSeparate<std::uint8_t> : TiffPutSeparate<std::uint16_t>;
}

// The planes of a picture whose samples are stored apart, as the library's put routine for
// such pictures takes them: a grey picture's one plane as red, green and blue, alpha (and the
// black of CMYK) after the colours; the others as they come.
struct TTiffPlanes {
    int Colours = 3;
    int Count = 3; // planes read
    bool Fourth = false;

    explicit TTiffPlanes(const TIFFRGBAImage& image)
    {
        const std::uint16_t photometric = image.photometric;
        Colours = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK ||
                          photometric == PHOTOMETRIC_PALETTE
                      ? 1
                      : 3;
        Fourth = image.alpha != 0 || photometric == PHOTOMETRIC_SEPARATED;
        Count = Colours + (Fourth ? 1 : 0);
    }
    // The put routine's r, g, b and a from the planes at `at` (in plane order).
    void Put(TIFFRGBAImage& image, std::uint32_t* out, std::uint32_t x, std::uint32_t y, std::uint32_t w,
             std::uint32_t h, std::int32_t fromskew, std::int32_t toskew, unsigned char* const* at) const
    {
        unsigned char* g = Colours == 1 ? at[0] : at[1];
        unsigned char* b = Colours == 1 ? at[0] : at[2];
        image.put.separate(&image, out, x, y, w, h, fromskew, toskew, at[0], g, b, Fourth ? at[Colours] : nullptr);
    }
};

// The bytes of `source` opened for reading, its errors and warnings reported to it; null when
// the library refuses them.
std::unique_ptr<TIFF, TTiffCloser> TiffOpen(TTiffSource& source)
{
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    if (!options) {
        std::snprintf(source.Message, sizeof(source.Message), "out of memory");
        return nullptr;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TTiffSource::Error, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TTiffSource::Warning, &source);
    // No single buffer of the library beyond what the largest allowed picture needs.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(MaxImageSide) * MaxImageSide);
    return std::unique_ptr<TIFF, TTiffCloser>(
        TIFFClientOpenExt("image", "r", &source, TTiffSource::Read, TTiffSource::Write, TTiffSource::Seek,
                          TTiffSource::Close, TTiffSource::Size, TTiffSource::Map, TTiffSource::Unmap, options.get()));
}

// Reads the strips of a picture whose samples are stored apart a band of rows at a time: each
// plane through a handle of its own on the same bytes, since a handle decodes one strip at a
// time from its start, and the planes' strips take turns. Only the bands are held.
bool TiffReadPlanesApart(TIFFRGBAImage& image, TTiffSource& source, const TTiffPlanes& planes,
                         std::vector<std::uint32_t>& raster)
{
    const std::uint32_t width = image.width, height = image.height;
    std::deque<TTiffSource> sources;
    std::vector<std::unique_ptr<TIFF, TTiffCloser>> handles;
    TIFF* plane[4] = {image.tif};
    for (int p = 1; p < planes.Count; ++p) {
        sources.push_back(TTiffSource{source.Bytes});
        handles.push_back(TiffOpen(sources.back()));
        if (!handles.back()) {
            std::memcpy(source.Message, sources.back().Message, sizeof(source.Message));
            return false;
        }
        sources.back().Decoding = true;
        plane[p] = handles.back().get();
    }
    const auto damaged = [&] {
        for (const TTiffSource& other : sources)
            if (other.Damaged && !source.Damaged) {
                std::memcpy(source.Message, other.Message, sizeof(source.Message));
                source.Damaged = true;
            }
        return source.Damaged;
    };
    const tmsize_t scanline = TIFFScanlineSize(image.tif);
    if (scanline <= 0)
        return false;
    const auto rowBytes = static_cast<std::size_t>(scanline);
    const auto band =
        static_cast<std::uint32_t>(std::clamp<std::size_t>((std::size_t(4) << 20) / (rowBytes * planes.Count), 1, 16));
    const auto samples = std::make_unique_for_overwrite<unsigned char[]>(rowBytes * band * planes.Count);
    unsigned char* at[4] = {};
    for (int p = 0; p < planes.Count; ++p)
        at[p] = samples.get() + rowBytes * band * p;
    const std::size_t total = std::size_t(width) * height;
    for (std::uint32_t row = 0; row < height; row += band) {
        const std::uint32_t rows = std::min(band, height - row);
        for (int p = 0; p < planes.Count; ++p)
            for (std::uint32_t i = 0; i < rows; ++i)
                if (TIFFReadScanline(plane[p], at[p] + i * rowBytes, row + i, static_cast<std::uint16_t>(p)) < 0 ||
                    damaged())
                    return false;
        GrowTo(raster, std::size_t(row + rows) * width, total);
        planes.Put(image, raster.data() + std::size_t(row) * width, 0, row, width, rows, 0, 0, at);
    }
    return true;
}

// Reads the picture as stored into `raster` (R in the low byte), grown with the rows decoded,
// through the reader's put routines. Interleaved samples in strips, and planes stored apart in
// strips, are decoded a few rows a call, so that however large a strip the header declares,
// what is held grows with its data. Tiles, and the strips of subsampled YCbCr, which the
// library decodes only whole, go one by one into buffers that are not cleared first (a tile of
// each plane where they are stored apart), so that a large piece costs the bytes really
// decoded into it; the raster grows by a piece once it has been decoded.
bool TiffReadStored(TIFFRGBAImage& image, TTiffSource& source, std::vector<std::uint32_t>& raster)
{
    TIFF* tiff = image.tif;
    const std::uint32_t width = image.width, height = image.height;
    const std::size_t total = std::size_t(width) * height;
    const auto rowsAt = [&](std::uint32_t row) { return raster.data() + std::size_t(row) * width; };
    source.Decoding = true;
    const TTiffPlanes planes(image);
    const int pieces = image.isContig ? 1 : planes.Count;
    if (!image.isContig && !image.put.separate)
        return false;
    if (TIFFIsTiled(tiff)) {
        std::uint32_t tileWidth = 0, tileHeight = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
        const tmsize_t tileBytes = TIFFTileSize(tiff);
        if (tileWidth == 0 || tileHeight == 0 || tileBytes <= 0)
            return false;
        const auto tiles =
            std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(tileBytes) * pieces);
        unsigned char* at[4] = {};
        for (int plane = 0; plane < pieces; ++plane)
            at[plane] = tiles.get() + static_cast<std::size_t>(tileBytes) * plane;
        for (std::uint32_t row = 0; row < height; row += tileHeight) {
            const std::uint32_t rows = std::min(tileHeight, height - row);
            for (std::uint32_t column = 0; column < width; column += tileWidth) {
                for (int plane = 0; plane < pieces; ++plane)
                    if (TIFFReadTile(tiff, at[plane], column, row, 0, static_cast<std::uint16_t>(plane)) < 0 ||
                        source.Damaged)
                        return false;
                GrowTo(raster, std::size_t(row + rows) * width, total);
                const std::uint32_t columns = std::min(tileWidth, width - column);
                const auto fromskew = static_cast<std::int32_t>(tileWidth - columns);
                const auto toskew = static_cast<std::int32_t>(width - columns);
                if (image.isContig)
                    image.put.contig(&image, rowsAt(row) + column, column, row, columns, rows, fromskew, toskew, at[0]);
                else
                    planes.Put(image, rowsAt(row) + column, column, row, columns, rows, fromskew, toskew, at);
            }
        }
        return true;
    }
    if (image.isContig && image.photometric != PHOTOMETRIC_YCBCR) {
        // Up to 16 rows a band, fewer where rows are long; the band is not cleared first either.
        const tmsize_t scanline = TIFFScanlineSize(tiff);
        if (scanline <= 0)
            return false;
        const auto rowBytes = static_cast<std::size_t>(scanline);
        const auto band = static_cast<std::uint32_t>(std::clamp<std::size_t>((std::size_t(4) << 20) / rowBytes, 1, 16));
        const auto samples = std::make_unique_for_overwrite<unsigned char[]>(rowBytes * band);
        for (std::uint32_t row = 0; row < height; row += band) {
            const std::uint32_t rows = std::min(band, height - row);
            for (std::uint32_t i = 0; i < rows; ++i)
                if (TIFFReadScanline(tiff, samples.get() + i * rowBytes, row + i, 0) < 0 || source.Damaged)
                    return false;
            GrowTo(raster, std::size_t(row + rows) * width, total);
            image.put.contig(&image, rowsAt(row), 0, row, width, rows, 0, 0, samples.get());
        }
        return true;
    }
    if (!image.isContig)
        return TiffReadPlanesApart(image, source, planes, raster);
    // Subsampled YCbCr: a scanline may be a fraction of a row of sampling blocks.
    std::uint32_t stripRows = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &stripRows);
    stripRows = std::clamp<std::uint32_t>(stripRows, 1, height);
    const tmsize_t stripBytes = TIFFStripSize(tiff);
    if (stripBytes <= 0)
        return false;
    const auto strip = std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(stripBytes));
    for (std::uint32_t row = 0; row < height; row += stripRows) {
        const std::uint32_t rows = std::min(stripRows, height - row);
        if (TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, row, 0), strip.get(), static_cast<tmsize_t>(-1)) < 0 ||
            source.Damaged)
            return false;
        GrowTo(raster, std::size_t(row + rows) * width, total);
        image.put.contig(&image, rowsAt(row), 0, row, width, rows, 0, 0, strip.get());
    }
    return true;
}

// The stored rows turned upright: the flips in place, the quarter turns into a new picture.
TDecodedImage TiffUpright(std::vector<std::uint32_t> raster, std::uint16_t orientation, std::uint32_t width,
                          std::uint32_t height)
{
    FlipRows(raster, width, height, orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT,
             orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT);
    if (orientation < ORIENTATION_LEFTTOP || orientation > ORIENTATION_LEFTBOT)
        return TDecodedImage{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), std::move(raster)};
    TDecodedImage image{static_cast<std::int32_t>(height), static_cast<std::int32_t>(width),
                        AllocatePixels(static_cast<std::int32_t>(height), static_cast<std::int32_t>(width))};
    for (std::uint32_t y = 0; y < width; ++y)
        for (std::uint32_t x = 0; x < height; ++x)
            image.Pixels[static_cast<std::size_t>(y) * height + x] =
                raster[TiffStoredIndex(orientation, x, y, width, height)];
    return image;
}

TDecodedImage DecodeTiff(std::span<const std::uint8_t> bytes)
{
    TTiffSource source{bytes};
    const std::unique_ptr<TIFF, TTiffCloser> tiff = TiffOpen(source);
    if (!tiff)
        Refuse(source.Message);
    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        Refuse("the image has no size");
    CheckSize(width, height);
    std::uint16_t samples = 1, bits = 1, compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_COMPRESSION, &compression);
    std::uint64_t stored = 0;
    const std::uint32_t striles =
        TIFFIsTiled(tiff.get()) ? TIFFNumberOfTiles(tiff.get()) : TIFFNumberOfStrips(tiff.get());
    // No writer cuts a picture within the limits into more pieces than this; counting them
    // all would let a few bytes keep the reader busy for minutes.
    if (striles > TiffMaxPieces)
        Refuse("too many strips or tiles");
    for (std::uint32_t i = 0; i < striles && stored < bytes.size(); ++i) {
        int failed = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tiff.get(), i, &failed);
        const std::uint64_t count = TIFFGetStrileByteCountWithErr(tiff.get(), i, &failed);
        if (!failed && offset < bytes.size())
            stored += std::min<std::uint64_t>(count, bytes.size() - offset);
    }
    // Subsampled YCbCr stores fewer samples than three a pixel.
    std::uint16_t photometric = PHOTOMETRIC_MINISWHITE, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
    std::uint64_t pixelBytes = (std::uint64_t(width) * samples * bits + 7) / 8 * height;
    if (photometric == PHOTOMETRIC_YCBCR && planar == PLANARCONFIG_CONTIG)
        pixelBytes = std::min(pixelBytes, TIFFVStripSize64(tiff.get(), height));
    if (stored * TiffExpansion(compression) < pixelBytes)
        Refuse(SEndsBeforePixels);
    char message[1024] = {};
    TIFFRGBAImage reader{};
    if (!TIFFRGBAImageOK(tiff.get(), message) || !TIFFRGBAImageBegin(&reader, tiff.get(), 1, message))
        Refuse(message);
    const std::unique_ptr<TIFFRGBAImage, TTiffImageEnd> end(&reader);
    // Read as stored (the library's reader, asked for the file's own orientation, leaves the
    // rows as they are), turned upright below.
    const std::uint16_t orientation = reader.orientation;
    reader.req_orientation = orientation;
    TiffConvertAlphaHere(reader);
    std::vector<std::uint32_t> raster;
    if (!TiffReadStored(reader, source, raster))
        Refuse(source.Message);
    // The reader's words hold R in the low byte; the bitmap keeps B there.
    for (std::uint32_t& pixel : raster)
        pixel = MakeColor(static_cast<std::uint8_t>(TIFFGetR(pixel)), static_cast<std::uint8_t>(TIFFGetG(pixel)),
                          static_cast<std::uint8_t>(TIFFGetB(pixel)), static_cast<std::uint8_t>(TIFFGetA(pixel)));
    return TiffUpright(std::move(raster), orientation, width, height);
}

} // namespace

void RefuseImage(const std::string& reason)
{
    throw EBitmapCodecError("Cannot decode image: " + reason);
}

// The header's size against the limits, before anything is allocated for the pixels.
void CheckImageSize(std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0)
        RefuseImage("the image has no pixels");
    if (width > MaxImageSide || height > MaxImageSide || width * height > ImagePixelLimit())
        RefuseImage(std::to_string(width) + " x " + std::to_string(height) + " is too large");
}

std::int64_t ImagePixelLimit() noexcept
{
    return PixelLimit.load(std::memory_order_relaxed);
}

void SetImagePixelLimit(std::int64_t value) noexcept
{
    PixelLimit.store(value < 1 ? 1 : value, std::memory_order_relaxed);
}

namespace {

TDecodedImage DecodeByContent(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX))
        Refuse("the data is too large");
    if (StartsWith(bytes, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}))
        return DecodePng(bytes);
    if (StartsWith(bytes, {0xFF, 0xD8, 0xFF}))
        return DecodeJpeg(bytes);
    if (StartsWith(bytes, {'B', 'M'}))
        return DecodeBmp(bytes);
    if (StartsWith(bytes, {'G', 'I', 'F', '8'}))
        return DecodeGif(bytes);
    if (StartsWith(bytes, {'I', 'I', 42, 0}) || StartsWith(bytes, {'M', 'M', 0, 42}) ||
        StartsWith(bytes, {'I', 'I', 43, 0}) || StartsWith(bytes, {'M', 'M', 0, 43}))
        return DecodeTiff(bytes);
    if (StartsWith(bytes, {'D', 'D', 'S', ' '})) {
        const TImageData image = LoadDDSImage(bytes);
        TDecodedImage decoded{image.Width, image.Height, AllocatePixels(image.Width, image.Height)};
        ConvertToA8R8G8B8(image, reinterpret_cast<std::uint8_t*>(decoded.Pixels.data()));
        return decoded;
    }
    // TGA has no signature; the test of its header decides.
    return DecodeTgaFile(bytes);
}

} // namespace

// A picture within the limits may still find no memory for its storage: refused like any other.
TDecodedImage DecodeImage(std::span<const std::uint8_t> bytes)
{
    try {
        return DecodeByContent(bytes);
    } catch (const std::bad_alloc&) {
        Refuse("out of memory");
    }
}

TDecodedImage DecodeTga(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX))
        Refuse("the data is too large");
    try {
        return DecodeTgaFile(bytes);
    } catch (const std::bad_alloc&) {
        Refuse("out of memory");
    }
}

std::vector<std::uint8_t> EncodeImage(TImageFormat format, std::int32_t width, std::int32_t height,
                                      const std::uint32_t* pixels)
{
    // BGRA words to R, G, B, A bytes, the order the encoders take.
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint8_t> rgba(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t p = pixels[i];
        rgba[4 * i + 0] = static_cast<std::uint8_t>(p >> 16);
        rgba[4 * i + 1] = static_cast<std::uint8_t>(p >> 8);
        rgba[4 * i + 2] = static_cast<std::uint8_t>(p);
        rgba[4 * i + 3] = static_cast<std::uint8_t>(p >> 24);
    }
    std::vector<std::uint8_t> out;
    int ok = 0;
    switch (format) {
    case TImageFormat::Png:
        ok = stbi_write_png_to_func(AppendBytes, &out, width, height, 4, rgba.data(), width * 4);
        break;
    case TImageFormat::Jpeg: ok = stbi_write_jpg_to_func(AppendBytes, &out, width, height, 4, rgba.data(), 90); break;
    case TImageFormat::Bmp: ok = stbi_write_bmp_to_func(AppendBytes, &out, width, height, 4, rgba.data()); break;
    case TImageFormat::Tga: ok = stbi_write_tga_to_func(AppendBytes, &out, width, height, 4, rgba.data()); break;
    }
    if (!ok)
        out.clear();
    return out;
}

std::vector<std::uint32_t> ResizeImage(const std::uint32_t* pixels, std::int32_t width, std::int32_t height,
                                       std::int32_t newWidth, std::int32_t newHeight)
{
    std::vector<std::uint32_t> result = AllocatePixels(newWidth, newHeight);
    // A word 0xAARRGGBB is the bytes B, G, R, A in memory: alpha is channel 3.
    const int ok =
        stbir_resize_uint8_generic(reinterpret_cast<const unsigned char*>(pixels), width, height, width * 4,
                                   reinterpret_cast<unsigned char*>(result.data()), newWidth, newHeight, newWidth * 4,
                                   4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR, nullptr);
    if (!ok)
        throw EBitmapCodecError("Cannot resize image");
    return result;
}

} // namespace fmx
