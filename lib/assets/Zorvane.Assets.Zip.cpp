/*
 * Reads, extends and repairs ZIP archives held in a stream. Opening takes the entry list from the
 * central directory after comparing it with the local headers; when that fails, the list is
 * rebuilt by scanning for local headers and checking each entry's data. The list and the
 * end-of-data offset are the shared state: adding writes at that offset, over the old directory,
 * and deleting closes the gap. The stream's new directory is written by the close, so a changed
 * archive has to be closed before it can be read through its directory again.
 */
#include "Zorvane.Assets.Zip.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>

#include "Fmx.Format.h"
#include "Fmx.Log.h"
#include "Fmx.ScopeGuard.h"

namespace zorvane {

namespace {

// Numbers in a ZIP file are little-endian: 0x04034b50 stands there as the bytes 50 4B 03 04, the
// form in which the recovery scan searches for it.
constexpr std::uint32_t LocalSignature = 0x04034b50;
constexpr std::uint32_t CentralSignature = 0x02014b50;
constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr std::uint32_t DescriptorSignature = 0x08074b50;
// The fixed parts of the three records. Names, extra fields and comments follow them, with their
// lengths given inside the fixed part.
constexpr std::size_t LocalHeaderSize = 30;
constexpr std::size_t CentralHeaderSize = 46;
constexpr std::size_t EndRecordSize = 22;
constexpr std::size_t MaxCommentSize = 0xFFFF;
// The end record's count of 0xFFFF says "see the ZIP64 record": one fewer is the most a plain
// archive holds.
constexpr std::size_t MaxEntries = 0xFFFE;
constexpr std::uint16_t FlagEncrypted = 0x0001;
// Set when the CRC and sizes follow the entry's data in a descriptor, because they were not known
// when the local header was written.
constexpr std::uint16_t FlagDescriptor = 0x0008;
constexpr std::uint16_t FlagUTF8 = 0x0800;
constexpr std::int64_t ChunkSize = 1 << 20;

// The most bytes one entry may inflate to, 1 GiB at first, shared by all archives of the process.
// Read fetches it on each call; a recovery fetches it once at its start, so a change made
// meanwhile does not affect that recovery.
std::atomic<std::uint64_t> InflateCap{1ull << 30};

// Messages said in more than one place.
constexpr const char* SArchiveTooLarge = "zip archive of 4 GiB or more not supported";
constexpr const char* SNotForWriting = "zip archive not open for writing";
constexpr const char* SEndRecordMissing = "end record missing";
constexpr const char* SDirectoryCutShort = "central directory cut short";
constexpr const char* SEntryTorn = "zip entry at %d torn - dropped";
constexpr const char* SEntryCutShort = "zip entry \"%s\": data cut short";
constexpr const char* STornOrDamaged = "torn or damaged";
constexpr const char* STorn = "torn";
constexpr const char* SDamaged = "damaged";

// Low byte first: the bytes 34 12 give 0x1234. Working byte by byte makes the result independent
// of the machine's byte order and of the pointer's alignment.
std::uint16_t Get16(const std::uint8_t* AData) noexcept
{
    return static_cast<std::uint16_t>(AData[0] | (AData[1] << 8));
}

std::uint32_t Get32(const std::uint8_t* AData) noexcept
{
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return static_cast<std::uint32_t>(AData[0]) | (static_cast<std::uint32_t>(AData[1]) << 8) |
           (static_cast<std::uint32_t>(AData[2]) << 16) | (static_cast<std::uint32_t>(AData[3]) << 24);
}

// The fields local and central headers share, from "version needed" to the sizes.
void GetSharedFields(const std::uint8_t* AFields, TZipHeader& AHeader) noexcept
{
    // AFields points at "version needed", which is byte 4 of a local header and byte 6 of a
    // central one. The caller makes sure that 22 bytes can be read from there.
    AHeader.VersionNeeded = Get16(AFields);
    AHeader.Flags = Get16(AFields + 2);
    AHeader.Method = Get16(AFields + 4);
    AHeader.ModTime = Get16(AFields + 6);
    AHeader.ModDate = Get16(AFields + 8);
    AHeader.CRC32 = Get32(AFields + 10);
    AHeader.CompressedSize = Get32(AFields + 14);
    AHeader.UncompressedSize = Get32(AFields + 18);
}

void Put16(std::vector<std::uint8_t>& AOut, std::uint16_t AValue)
{
    AOut.push_back(static_cast<std::uint8_t>(AValue));
    AOut.push_back(static_cast<std::uint8_t>(AValue >> 8));
}

// The reverse of Get32, low byte first, so the header writers can append fields in file order
// without regard to the machine's byte order.
void Put32(std::vector<std::uint8_t>& AOut, std::uint32_t AValue)
{
    for (int shift = 0; shift < 32; shift += 8)
        AOut.push_back(static_cast<std::uint8_t>(AValue >> shift));
}

void PutBytes(std::vector<std::uint8_t>& AOut, const void* AData, std::size_t ASize)
{
    const auto* bytes = static_cast<const std::uint8_t*>(AData);
    AOut.insert(AOut.end(), bytes, bytes + ASize);
}

// A name as a log line may show it: control characters as "?".
std::string Printable(std::string_view AName)
{
    // Cut to 256 bytes, so a name of up to 65535 bytes cannot flood the log.
    std::string text(AName.substr(0, 256));
    // The cast matters where char is signed: without it, bytes of 0x80 and above would compare as
    // negative and the letters of UTF-8 names would turn into "?".
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return text;
}

// Moves the stream's position and answers false on a short read instead of raising, so each caller
// decides whether that means a damaged archive, a dropped entry or an error.
bool ReadAt(fmx::TStream& AStream, std::uint64_t AOffset, void* ABuffer, std::size_t ACount)
{
    AStream.SetPosition(static_cast<std::int64_t>(AOffset));
    return AStream.Read(ABuffer, static_cast<std::int64_t>(ACount)) == static_cast<std::int64_t>(ACount);
}

// Leaves the position right behind the written bytes. Both Add methods depend on this: they write
// the local header here and then let the data follow with plain WriteBuffer calls.
void WriteAt(fmx::TStream& AStream, std::uint64_t AOffset, const void* ABuffer, std::size_t ACount)
{
    AStream.SetPosition(static_cast<std::int64_t>(AOffset));
    AStream.WriteBuffer(ABuffer, static_cast<std::int64_t>(ACount));
}

// The header has the fixed part and the name but no extra field, so its length depends on the name
// alone: "a.txt" gives 35 bytes. Add relies on this when it writes the header a second time over
// the first.
std::vector<std::uint8_t> LocalHeader(const TZipHeader& AHeader)
{
    std::vector<std::uint8_t> out;
    out.reserve(LocalHeaderSize + AHeader.FileName.size());
    Put32(out, LocalSignature);
    Put16(out, AHeader.VersionNeeded);
    // The CRC and sizes stand in this header itself, so the flag that announces a descriptor
    // behind the data must go.
    Put16(out, static_cast<std::uint16_t>(AHeader.Flags & ~FlagDescriptor));
    Put16(out, AHeader.Method);
    Put16(out, AHeader.ModTime);
    Put16(out, AHeader.ModDate);
    Put32(out, AHeader.CRC32);
    Put32(out, AHeader.CompressedSize);
    Put32(out, AHeader.UncompressedSize);
    Put16(out, static_cast<std::uint16_t>(AHeader.FileName.size()));
    Put16(out, 0);
    PutBytes(out, AHeader.FileName.data(), AHeader.FileName.size());
    return out;
}

void PutCentralHeader(std::vector<std::uint8_t>& AOut, const TZipHeader& AHeader)
{
    Put32(AOut, CentralSignature);
    Put16(AOut, AHeader.VersionMadeBy);
    Put16(AOut, AHeader.VersionNeeded);
    // Flags go out unchanged, descriptor bit included, because an entry read from an existing
    // archive still has its old local header and descriptor in the stream. WriteSoundArchive,
    // which writes new local headers, clears the bit in its copies beforehand.
    Put16(AOut, AHeader.Flags);
    Put16(AOut, AHeader.Method);
    Put16(AOut, AHeader.ModTime);
    Put16(AOut, AHeader.ModDate);
    Put32(AOut, AHeader.CRC32);
    Put32(AOut, AHeader.CompressedSize);
    Put32(AOut, AHeader.UncompressedSize);
    Put16(AOut, static_cast<std::uint16_t>(AHeader.FileName.size()));
    Put16(AOut, static_cast<std::uint16_t>(AHeader.Extra.size()));
    Put16(AOut, static_cast<std::uint16_t>(AHeader.Comment.size()));
    Put16(AOut, AHeader.DiskStart);
    Put16(AOut, AHeader.InternalAttributes);
    Put32(AOut, AHeader.ExternalAttributes);
    Put32(AOut, AHeader.LocalHeaderOffset);
    PutBytes(AOut, AHeader.FileName.data(), AHeader.FileName.size());
    PutBytes(AOut, AHeader.Extra.data(), AHeader.Extra.size());
    PutBytes(AOut, AHeader.Comment.data(), AHeader.Comment.size());
}

// The count is stored twice, for this disk and for the whole archive, and ReadEndRecord insists
// that both agree. It fits 16 bits because NewEntry and the recovery stop at 65534 entries, which
// also keeps it clear of the ZIP64 marker 0xFFFF.
void PutEndRecord(std::vector<std::uint8_t>& AOut, std::size_t ACount, std::uint32_t ASize, std::uint32_t AOffset)
{
    Put32(AOut, EndSignature);
    Put16(AOut, 0);
    Put16(AOut, 0);
    Put16(AOut, static_cast<std::uint16_t>(ACount));
    Put16(AOut, static_cast<std::uint16_t>(ACount));
    Put32(AOut, ASize);
    Put32(AOut, AOffset);
    Put16(AOut, 0);
}

void DosNow(std::uint16_t& ATime, std::uint16_t& ADate) noexcept
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The year is kept as a count from 1980 in seven bits, so 1980 + 127 = 2107 is the last that
    // fits; a clock outside the range gives the nearest year.
    const int year = std::clamp(local.tm_year + 1900, 1980, 2107);
    ADate = static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    // Seconds are stored halved to fit five bits: 14:30:45 becomes (14 << 11) | (30 << 5) | 22 =
    // 29654, which reads back as 14:30:44.
    ATime = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

// The bytes of an archive that recovery scans, read from the stream through a window that
// moves forward: signatures are searched in it, and the headers and (most) entries found there
// read from it without reading the stream again.
class TScanWindow {
public:
    // Well above the largest request made of the window, a local header with the longest possible
    // name: 30 + 65535 = 65565 bytes.
    static constexpr std::size_t Capacity = 1 << 20;

    TScanWindow(fmx::TStream& AStream, std::uint64_t ASize, std::uint64_t& AReadCount)
        : FStream(AStream), FSize(ASize), FReadCount(AReadCount)
    {
    }

    // At least min(ACount, bytes left) bytes from AOffset (ACount at most Capacity).
    std::span<const std::uint8_t> At(std::uint64_t AOffset, std::size_t ACount)
    {
        // Loads again when the range is not fully held and the stream has more to give, or when it
        // starts before the window. Near the end of the stream the answer can be shorter than
        // asked, so callers check its size; it can also be much longer, as it runs to the window's
        // end. A later load invalidates the span.
        if (AOffset < FStart || AOffset + ACount > FStart + FBytes.size())
            if (FStart + FBytes.size() < FSize || AOffset < FStart)
                Load(AOffset);
        return Held(AOffset);
    }

    // The bytes the window holds from AOffset on (none when it holds no byte there).
    std::span<const std::uint8_t> Held(std::uint64_t AOffset) const noexcept
    {
        // With 500 bytes held from offset 1000, offset 1200 answers the last 300 of them and
        // offset 1500 none.
        if (AOffset < FStart || AOffset >= FStart + FBytes.size())
            return {};
        return std::span<const std::uint8_t>(FBytes).subspan(static_cast<std::size_t>(AOffset - FStart));
    }

    // The offset of the first local-header signature at or after AFrom; the size when none.
    std::uint64_t FindLocalHeader(std::uint64_t AFrom)
    {
        static constexpr std::uint8_t Signature[4] = {0x50, 0x4b, 0x03, 0x04};
        while (AFrom + 4 <= FSize) {
            // At least 4 bytes come back, because the loop condition leaves that many in the
            // stream. The search therefore moves forward by at least one byte per round.
            const std::span<const std::uint8_t> held = At(AFrom, 4);
            const auto found = std::search(held.begin(), held.end(), Signature, Signature + 4);
            if (found != held.end())
                return AFrom + static_cast<std::uint64_t>(found - held.begin());
            // The window reaches the end of the archive and was searched whole, so no signature is
            // left to find.
            if (FStart + FBytes.size() >= FSize)
                break;
            // A signature may straddle the window's end.
            AFrom += held.size() - 3;
            // The last 3 bytes are searched again as the start of the new window: after a full
            // window of 1048576 bytes the search goes on 1048573 further, and a signature split as
            // 50 4B | 03 04 is found whole.
            Load(AFrom);
        }
        return FSize;
    }

private:
    void Load(std::uint64_t AOffset)
    {
        FStart = AOffset;
        // The inner minimum keeps the subtraction from wrapping when the offset lies past the end;
        // the window is then empty and nothing is read.
        FBytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(Capacity, FSize - std::min(AOffset, FSize))));
        if (!FBytes.empty() && !ReadAt(FStream, AOffset, FBytes.data(), FBytes.size()))
            throw EZipException("zip archive unreadable");
        FReadCount += FBytes.size();
    }

    fmx::TStream& FStream;
    const std::uint64_t FSize;
    // A reference to the counter in the archive's recovery work, which TEntryData adds to as well,
    // so window loads and reads past the window end up in one total.
    std::uint64_t& FReadCount;
    std::uint64_t FStart = 0;
    std::vector<std::uint8_t> FBytes;
};

// An entry's data for recovery: what the window holds from its start, then pieces read from
// the stream (growing from 4 KiB, so a short entry read past the window costs little), never
// more than AMaximum bytes in all.
class TEntryData {
public:
    // The end is fixed here as the start plus the smaller of the maximum and the bytes left in the
    // stream. Passing the stream's size as the maximum therefore means "up to the end", and a
    // start past the end gives no data.
    TEntryData(const TScanWindow& AWindow, fmx::TStream& AStream, std::uint64_t AStart, std::uint64_t AMaximum,
               std::uint64_t AStreamSize, std::uint64_t& AReadCount)
        : FWindow(AWindow), FStream(AStream), FPosition(AStart),
          FEnd(AStart + std::min(AMaximum, AStreamSize - std::min(AStart, AStreamSize))), FReadCount(AReadCount)
    {
    }

    // The next bytes; none at the end.
    std::span<const std::uint8_t> Next()
    {
        if (FPosition >= FEnd)
            return {};
        // Bytes the window already holds are used first, without another read. The window itself
        // is not moved, so the scan can go on in it after this entry.
        std::span<const std::uint8_t> piece = FWindow.Held(FPosition);
        if (piece.empty()) {
            // Doubled before use: the pieces are 4096, 8192, 16384 bytes and so on up to 1 MiB.
            // The returned span points into FBuffer and is valid until the next call.
            FPieceSize = std::min<std::size_t>(FPieceSize * 2, ChunkSize);
            FBuffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(FPieceSize, FEnd - FPosition)));
            // A failed read looks like the end of the data. The checks still notice: the deflate
            // stream does not end, or a stored entry reaches fewer bytes than its size.
            if (!ReadAt(FStream, FPosition, FBuffer.data(), FBuffer.size()))
                return {};
            FReadCount += FBuffer.size();
            piece = FBuffer;
        }
        piece = piece.first(static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), FEnd - FPosition)));
        FPosition += piece.size();
        return piece;
    }

private:
    const TScanWindow& FWindow;
    fmx::TStream& FStream;
    std::uint64_t FPosition;
    const std::uint64_t FEnd;
    std::uint64_t& FReadCount;
    std::size_t FPieceSize = 2048;
    std::vector<std::uint8_t> FBuffer;
};

struct TInflated {
    bool Ended = false;         // the deflate stream ended
    std::uint64_t Consumed = 0; // compressed bytes it took
    // When the limit was passed, this includes the piece that passed it, while the CRC does not.
    std::uint64_t Produced = 0;
    std::uint32_t CRC = 0;
};

// Inflates a raw deflate stream (AZ reset for it), producing at most ALimit bytes (more is a
// failure: Ended stays false).
TInflated InflateEntry(z_stream& AZ, TEntryData& AInput, std::uint64_t ALimit, std::vector<std::uint8_t>& AOut)
{
    TInflated result;
    result.CRC = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    if (inflateReset(&AZ) != Z_OK)
        return result;
    // One inflater serves all entries of a recovery, and inflateReset does not drop input left
    // from the previous entry; without this line those bytes would be taken as the start of this
    // one.
    AZ.avail_in = 0;
    std::uint64_t offered = 0;
    for (;;) {
        if (AZ.avail_in == 0) {
            const std::span<const std::uint8_t> piece = AInput.Next();
            AZ.next_in = const_cast<Bytef*>(piece.data());
            AZ.avail_in = static_cast<uInt>(piece.size());
            offered += piece.size();
        }
        // The same buffer is filled again and again: recovery needs the count and CRC of the
        // output, not the output.
        AZ.next_out = AOut.data();
        AZ.avail_out = static_cast<uInt>(AOut.size());
        const int status = inflate(&AZ, Z_NO_FLUSH);
        const std::size_t produced = AOut.size() - AZ.avail_out;
        // What zlib left unread does not belong to this entry: with 4096 bytes offered and 100
        // left, the stream took 3996. CheckDeflated derives the entry's end from this number.
        result.Consumed = offered - AZ.avail_in;
        result.Produced += produced;
        // Tested after each piece, so the work goes past the limit by at most one output buffer.
        if (result.Produced > ALimit)
            return result;
        result.CRC = static_cast<std::uint32_t>(crc32(result.CRC, AOut.data(), static_cast<uInt>(produced)));
        if (status == Z_STREAM_END) {
            result.Ended = true;
            return result;
        }
        // Z_BUF_ERROR alone is no damage: it says that this call could make no progress, and the
        // loop goes on with new input if there is any.
        if (status != Z_OK && status != Z_BUF_ERROR)
            return result;
        // No progress with all input taken: the data ended before the stream did.
        if (status == Z_BUF_ERROR && AZ.avail_in == 0 && produced == 0)
            return result;
    }
}

} // namespace

std::uint64_t TZipFile::InflateLimit() noexcept
{
    return InflateCap.load();
}

void TZipFile::SetInflateLimit(std::uint64_t ALimit) noexcept
{
    InflateCap.store(ALimit);
}

// Answers an empty view for a usable name, otherwise the reason for the log or the exception.
// Names read from an archive and names about to be added go through the same rules.
std::string_view TZipFile::NameProblem(std::string_view AName) noexcept
{
    if (AName.empty())
        return "empty name";
    if (AName.size() > MaxZipNameLength)
        return "name too long";
    // The second test catches drive prefixes such as "C:", which would make the name absolute on
    // systems that have drives.
    if (AName.front() == '/' || (AName.size() >= 2 && AName[1] == ':'))
        return "absolute name";
    for (char c : AName) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\')
            return "backslash in name";
        if (byte < 0x20 || byte == 0x7F)
            return "control character in name";
    }
    std::size_t start = 0;
    while (start <= AName.size()) {
        // At the last part find answers npos, which the minimum turns into the name's length;
        // start then passes the length and the loop ends. "a/../b" is split into "a", ".." and "b"
        // and refused, while "a..b" is one part and passes.
        const std::size_t slash = std::min(AName.find('/', start), AName.size());
        if (AName.substr(start, slash - start) == "..")
            return "\"..\" in name";
        start = slash + 1;
    }
    return {};
}

void TZipFile::CheckEntry(TZipHeader& AHeader) const
{
    std::string problem(NameProblem(AHeader.FileName));
    if (problem.empty()) {
        // The high byte of VersionMadeBy names the system the entry was made on. For 3, Unix, the
        // upper half of ExternalAttributes is the file mode, and type bits of 0120000 mark a
        // symbolic link. Of the methods, 0 (stored) and 8 (deflated) are accepted, the two that
        // Read can unpack.
        if (AHeader.Flags & FlagEncrypted)
            problem = "encrypted";
        else if (AHeader.DiskStart != 0)
            problem = "on another disk";
        else if ((AHeader.VersionMadeBy >> 8) == 3 && ((AHeader.ExternalAttributes >> 16) & 0170000) == 0120000)
            problem = "symbolic link";
        else if (AHeader.Method != 0 && AHeader.Method != 8)
            problem = fmx::Format("compression method %d not supported", static_cast<std::int32_t>(AHeader.Method));
    }
    if (problem.empty())
        return;
    // Hidden, not removed: names and lookups pass over the entry and Read refuses it, but it stays
    // in the list, so a close writes it back to the directory and its data is kept.
    AHeader.Hidden = true;
    fmx::Log::d("zip entry \"%s\" skipped - %s", Printable(AHeader.FileName), problem);
}

void TZipFile::Open(fmx::TStream* AStream, TZipMode AMode)
{
    // Finishes the previous archive first, writing its directory if it was changed. If that
    // raises, the new stream is not taken.
    Close();
    FHeaders.clear();
    FEndOfData = 0;
    FModified = false;
    FRecovered = false;
    FRecoveryWork = {};
    if (!AStream)
        throw EZipException("zip archive without stream");
    const std::int64_t size = AStream->Size();
    // As unsigned, a negative size becomes huge and is refused here too. The limit also lets
    // offsets be kept in 32 bits everywhere below.
    if (static_cast<std::uint64_t>(size) >= MaxZipArchiveSize)
        throw EZipException(SArchiveTooLarge);
    FStream = AStream;
    FMode = AMode;
    // After a failed open no stream is left, so a later Close has nothing to write and the refused
    // archive keeps its bytes.
    const fmx::TOnFailure forget([&] {
        FStream = nullptr;
        FHeaders.clear();
    });
    if (size == 0) {
        // A new archive: its first close writes the end record.
        FModified = AMode == TZipMode::ReadWrite;
        return;
    }
    std::string problem;
    // Two kinds of failure part here: a damaged directory answers false and leads to recovery,
    // while ZIP64 and multi-disk archives raise and are not scanned.
    if (!ReadDirectory(problem)) {
        fmx::Log::d("zip archive damaged (%s) - entries rebuilt from the local headers", problem);
        Recover();
    }
}

namespace {

// Where the end record says the central directory lies.
struct TDirectoryPlace {
    std::uint16_t Count = 0;
    std::uint32_t Size = 0;
    std::uint32_t Offset = 0;
};

// The end record, searched for backwards over the longest comment it may carry; false (and the
// problem) when it is missing or unreadable. Raises for ZIP64 and multi-disk archives.
bool ReadEndRecord(fmx::TStream& AStream, TDirectoryPlace& APlace, std::string& AProblem)
{
    const std::uint64_t size = static_cast<std::uint64_t>(AStream.Size());
    if (size < EndRecordSize) {
        AProblem = SEndRecordMissing;
        return false;
    }
    // The comment's length has 16 bits, so the record starts at most 65535 + 22 = 65557 bytes
    // before the end of the archive.
    const std::size_t tailSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, MaxCommentSize + EndRecordSize));
    std::vector<std::uint8_t> tail(tailSize);
    if (!ReadAt(AStream, size - tailSize, tail.data(), tailSize)) {
        AProblem = "end record unreadable";
        return false;
    }
    std::ptrdiff_t at = -1;
    // A signature counts when the record and its comment end exactly at the end of the archive;
    // the same four bytes inside other data would rarely fit. With a comment of 10 bytes the
    // record stands 32 bytes before the end: 22 + 10.
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(tailSize - EndRecordSize); i >= 0; --i) {
        const std::uint8_t* record = tail.data() + i;
        if (Get32(record) == EndSignature &&
            static_cast<std::size_t>(i) + EndRecordSize + Get16(record + 20) == tailSize) {
            at = i;
            break;
        }
    }
    if (at < 0) {
        AProblem = SEndRecordMissing;
        return false;
    }
    const std::uint8_t* record = tail.data() + at;
    const std::uint16_t disk = Get16(record + 4);
    const std::uint16_t directoryDisk = Get16(record + 6);
    const std::uint16_t onDisk = Get16(record + 8);
    APlace.Count = Get16(record + 10);
    APlace.Size = Get32(record + 12);
    APlace.Offset = Get32(record + 16);
    // Fields filled with ones say that the real value stands in a ZIP64 record, so they must not
    // be used as a count, size or offset.
    if (APlace.Count == 0xFFFF || APlace.Size == 0xFFFFFFFF || APlace.Offset == 0xFFFFFFFF)
        throw EZipException("ZIP64 archives not supported");
    if (disk != 0 || directoryDisk != 0 || onDisk != APlace.Count)
        throw EZipException("multi-disk zip archives not supported");
    const std::uint64_t endRecord = size - tailSize + static_cast<std::uint64_t>(at);
    // Added in 64 bits, as two 32-bit values could wrap to a small sum. The test also bounds the
    // directory buffer that ReadCentralHeaders allocates by the size of the archive.
    if (std::uint64_t(APlace.Offset) + APlace.Size > endRecord) {
        AProblem = "central directory past its end";
        return false;
    }
    return true;
}

// The central directory's headers; false (and the problem) when it is unreadable or cut short.
bool ReadCentralHeaders(fmx::TStream& AStream, const TDirectoryPlace& APlace, std::vector<TZipHeader>& AHeaders,
                        std::string& AProblem)
{
    std::vector<std::uint8_t> directory(APlace.Size);
    if (!ReadAt(AStream, APlace.Offset, directory.data(), directory.size())) {
        AProblem = "central directory unreadable";
        return false;
    }
    std::size_t pos = 0;
    AHeaders.reserve(APlace.Count);
    for (std::uint32_t i = 0; i < APlace.Count; ++i) {
        // The length is tested first, so that the signature and the fixed fields are read from
        // bytes that exist.
        if (pos + CentralHeaderSize > directory.size() || Get32(directory.data() + pos) != CentralSignature) {
            AProblem = SDirectoryCutShort;
            return false;
        }
        const std::uint8_t* h = directory.data() + pos;
        TZipHeader header;
        header.VersionMadeBy = Get16(h + 4);
        GetSharedFields(h + 6, header);
        const std::size_t nameLength = Get16(h + 28);
        const std::size_t extraLength = Get16(h + 30);
        const std::size_t commentLength = Get16(h + 32);
        header.DiskStart = Get16(h + 34);
        header.InternalAttributes = Get16(h + 36);
        header.ExternalAttributes = Get32(h + 38);
        header.LocalHeaderOffset = Get32(h + 42);
        // The next header starts right after the name, extra field and comment: lengths of 5, 0
        // and 3 put it 46 + 8 = 54 bytes further on. It must lie within the directory before any
        // of the three is copied.
        const std::size_t end = pos + CentralHeaderSize + nameLength + extraLength + commentLength;
        if (end > directory.size()) {
            AProblem = SDirectoryCutShort;
            return false;
        }
        const auto* name = reinterpret_cast<const char*>(h + CentralHeaderSize);
        header.FileName.assign(name, nameLength);
        header.Extra.assign(h + CentralHeaderSize + nameLength, h + CentralHeaderSize + nameLength + extraLength);
        header.Comment.assign(h + CentralHeaderSize + nameLength + extraLength,
                              static_cast<const std::uint8_t*>(directory.data() + end));
        AHeaders.push_back(std::move(header));
        pos = end;
    }
    return true;
}

// Every entry's local header must stand where the directory says, name the same entry and
// leave room for its data before the directory; entries must not overlap. False (and the
// problem) otherwise.
bool LocalHeadersAgree(fmx::TStream& AStream, const std::vector<TZipHeader>& AHeaders, std::uint32_t ADirectoryOffset,
                       std::string& AProblem)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    spans.reserve(AHeaders.size());
    std::vector<std::uint8_t> local;
    for (const TZipHeader& header : AHeaders) {
        // The header and a name of the expected length are read at once. The stored length is
        // compared before the bytes, so a longer name that merely starts the same does not pass.
        local.resize(LocalHeaderSize + header.FileName.size());
        if (!ReadAt(AStream, header.LocalHeaderOffset, local.data(), local.size()) ||
            Get32(local.data()) != LocalSignature || Get16(local.data() + 26) != header.FileName.size() ||
            std::memcmp(local.data() + LocalHeaderSize, header.FileName.data(), header.FileName.size()) != 0) {
            AProblem = fmx::Format("local header of \"%s\" disagrees", Printable(header.FileName));
            return false;
        }
        // The extra field's length comes from the local header, because it may differ from the one
        // in the directory; the compressed size comes from the directory, because a local header
        // with a descriptor may not hold it.
        const std::uint64_t dataEnd = std::uint64_t(header.LocalHeaderOffset) + LocalHeaderSize +
                                      header.FileName.size() + Get16(local.data() + 28) + header.CompressedSize;
        if (dataEnd > ADirectoryOffset) {
            AProblem = fmx::Format("entry \"%s\" lies past the end of the data", Printable(header.FileName));
            return false;
        }
        spans.emplace_back(header.LocalHeaderOffset, dataEnd);
    }
    // Sorted by start, it is enough to compare neighbours. Spans 0-100 and 100-180 pass, since an
    // end may equal the next start; 0-100 and 90-180 do not.
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second) {
            AProblem = "entries overlap";
            return false;
        }
    return true;
}

} // namespace

bool TZipFile::ReadDirectory(std::string& AProblem)
{
    TDirectoryPlace place;
    std::vector<TZipHeader> headers;
    if (!ReadEndRecord(*FStream, place, AProblem) || !ReadCentralHeaders(*FStream, place, headers, AProblem) ||
        !LocalHeadersAgree(*FStream, headers, place.Offset, AProblem))
        return false;
    // The list is taken over after all three steps have succeeded, so a failure leaves nothing
    // half read for the recovery that follows.
    FHeaders = std::move(headers);
    // New entries go where the directory stands now. It may be overwritten because the list in
    // memory holds all that is needed to write it again.
    FEndOfData = place.Offset;
    for (TZipHeader& header : FHeaders)
        CheckEntry(header);
    return true;
}

namespace {

// What checking one entry's data found during recovery.
struct TEntryCheck {
    // The first two fields are set by position where a check starts with {ADataStart, ADataStart},
    // so their order must stay.
    std::uint64_t End = 0;         // of the entry's bytes, when whole
    std::uint64_t Reached = 0;     // of the data taken to check it
    std::uint64_t Produced = 0;    // bytes inflated
    const char* Problem = nullptr; // why the entry is dropped; none when it is whole
};

enum class TLocalHeaderRead : std::uint8_t {
    Read, // the header and where its data starts
    Skip, // torn: the scan goes on after its signature
    Stop  // torn at the archive's end: nothing follows
};

// One rebuilding of an archive's list from its local headers: the scan window, the inflater and
// the limits on the work (see the unit's header).
class TRecoveryScan {
public:
    TRecoveryScan(fmx::TStream& AStream, TZipRecoveryWork& AWork)
        : FStream(AStream), FSize(static_cast<std::uint64_t>(AStream.Size())), FWork(AWork),
          FWindow(AStream, FSize, AWork.BytesRead)
    {
        // Negative window bits select raw deflate, the form in ZIP entries, without zlib's own
        // header and checksum.
        if (inflateInit2(&FZ, -MAX_WBITS) != Z_OK)
            throw EZipException("zip inflater not available");
    }
    ~TRecoveryScan() { inflateEnd(&FZ); }
    // A copy would share the inflater's state, and both destructors would end it.
    TRecoveryScan(const TRecoveryScan&) = delete;
    TRecoveryScan& operator=(const TRecoveryScan&) = delete;

    std::uint64_t Size() const noexcept { return FSize; }
    // The offset of the first local-header signature at or after AFrom; Size() when none.
    std::uint64_t FindLocalHeader(std::uint64_t AFrom) { return FWindow.FindLocalHeader(AFrom); }

    // The local header at AAt into AHeader (its name and offset too), and where its data starts.
    TLocalHeaderRead ReadLocalHeader(std::uint64_t AAt, TZipHeader& AHeader, std::uint64_t& ADataStart)
    {
        std::span<const std::uint8_t> h = FWindow.At(AAt, LocalHeaderSize);
        // Fewer than 30 bytes are left, so no later header can fit either and the scan is over.
        if (h.size() < LocalHeaderSize) {
            fmx::Log::d(SEntryTorn, static_cast<std::int64_t>(AAt));
            return TLocalHeaderRead::Stop;
        }
        GetSharedFields(h.data() + 4, AHeader);
        const std::size_t nameLength = Get16(h.data() + 26);
        ADataStart = AAt + LocalHeaderSize + nameLength + Get16(h.data() + 28);
        // The signature may just be four bytes inside other data, with lengths that mean nothing.
        // The scan therefore goes on behind it instead of giving up.
        if (ADataStart > FSize) {
            fmx::Log::d(SEntryTorn, static_cast<std::int64_t>(AAt));
            return TLocalHeaderRead::Skip;
        }
        // Asked for again because the name may reach past the window; the load this causes would
        // leave the old span dangling. The bytes are there, as the data start was found to lie
        // within the archive.
        h = FWindow.At(AAt, LocalHeaderSize + nameLength);
        AHeader.FileName.assign(reinterpret_cast<const char*>(h.data() + LocalHeaderSize), nameLength);
        AHeader.LocalHeaderOffset = static_cast<std::uint32_t>(AAt);
        return TLocalHeaderRead::Read;
    }

    // The entry's data inflated, or its stored bytes summed, against its CRC and size; the
    // sizes of a deflated entry set from what its stream took (or its data descriptor).
    TEntryCheck CheckData(TZipHeader& AHeader, std::uint64_t ADataStart)
    {
        const bool described = (AHeader.Flags & FlagDescriptor) != 0;
        if (AHeader.Method == 8)
            return CheckDeflated(AHeader, ADataStart, described);
        if (AHeader.Method == 0 && !described)
            return CheckStored(AHeader, ADataStart);
        // Stored data followed by a descriptor has no mark that shows where it ends, and other
        // methods cannot be unpacked here. No data was taken, so dropping the entry adds nothing
        // to the wasted work.
        TEntryCheck check{ADataStart, ADataStart};
        check.Problem = "cannot be checked";
        return check;
    }

    // Counts the work a dropped entry took and answers where to search again: right after its
    // header (ASearchFrom) while the work on headers that led nowhere stays within what is
    // allowed, so that no entry behind it is missed; past it, after the bytes its data took, so
    // that headers inside other data cannot have the same bytes inflated again and again.
    std::uint64_t SearchAfterDropped(const TEntryCheck& ACheck, std::uint64_t ADataStart, std::uint64_t ASearchFrom)
    {
        // Data that starts at 1040, took 500 bytes and inflated to 2000 adds 2500. Within the
        // allowance the search resumes 4 bytes after the signature; beyond it, at 1540, where the
        // check stopped.
        FWasted += ACheck.Reached - ADataStart + ACheck.Produced;
        return FWasted > FWasteAllowed ? std::max(ASearchFrom, ACheck.Reached) : ASearchFrom;
    }

    // One recovery inflates at most four times what one entry may.
    bool BudgetSpent() const noexcept { return FWork.BytesInflated >= FInflateBudget; }

private:
    TEntryCheck CheckDeflated(TZipHeader& AHeader, std::uint64_t ADataStart, bool ADescribed)
    {
        // The stream, not the header, says where the data ends: it may run to the end of the
        // archive.
        const std::uint64_t budgetLeft = FInflateBudget - std::min(FInflateBudget, FWork.BytesInflated);
        // With a descriptor the declared size is not known yet, so the entry limit stands in for
        // it. Otherwise an entry that inflates past its declared size stops there and is dropped.
        // What is left of the recovery's budget caps both.
        const std::uint64_t limit =
            std::min({ADescribed ? FEntryLimit : std::uint64_t(AHeader.UncompressedSize), FEntryLimit, budgetLeft});
        TEntryData data(FWindow, FStream, ADataStart, FSize, FSize, FWork.BytesRead);
        const TInflated inflated = InflateEntry(FZ, data, limit, FOutput);
        FWork.BytesChecked += inflated.Consumed;
        FWork.BytesInflated += inflated.Produced;
        TEntryCheck check;
        check.Produced = inflated.Produced;
        // The end of the deflate stream, which is also the entry's end unless a descriptor
        // follows; ReadDescriptor then moves End, and Reached stays.
        check.Reached = check.End = ADataStart + inflated.Consumed;
        if (!inflated.Ended)
            check.Problem = STornOrDamaged;
        else if (ADescribed)
            check.Problem = ReadDescriptor(AHeader, inflated.Consumed, check.End);
        else
            AHeader.CompressedSize = static_cast<std::uint32_t>(inflated.Consumed);
        // Comes after the descriptor was read, since for such entries the CRC and size to compare
        // with are filled in there.
        if (!check.Problem && (inflated.Produced != AHeader.UncompressedSize || inflated.CRC != AHeader.CRC32))
            check.Problem = STornOrDamaged;
        return check;
    }

    // The data descriptor after a deflate stream that took AConsumed bytes, ending at AEnd (moved
    // past it): its CRC and sizes into the header. The problem, or none.
    const char* ReadDescriptor(TZipHeader& AHeader, std::uint64_t AConsumed, std::uint64_t& AEnd)
    {
        const std::span<const std::uint8_t> d0 = FWindow.At(AEnd, 16);
        // The descriptor's signature is optional: the record takes 16 bytes with it and 12
        // without. For a stream that ends at 500, the entry ends at 516 or 512.
        const std::size_t skip = d0.size() >= 4 && Get32(d0.data()) == DescriptorSignature ? 4 : 0;
        if (d0.size() < skip + 12)
            return STorn;
        const std::uint8_t* d = d0.data() + skip;
        AHeader.CRC32 = Get32(d);
        AHeader.CompressedSize = Get32(d + 4);
        AHeader.UncompressedSize = Get32(d + 8);
        AEnd += skip + 12;
        // The size the descriptor states must match what the inflater took; otherwise these bytes
        // do not describe this entry.
        return AHeader.CompressedSize != AConsumed ? SDamaged : nullptr;
    }

    TEntryCheck CheckStored(const TZipHeader& AHeader, std::uint64_t ADataStart)
    {
        TEntryCheck check{ADataStart, ADataStart};
        // Nothing in stored data marks its end, so the declared size has to lie within the
        // archive, and both sizes must agree because nothing was compressed.
        if (ADataStart + AHeader.CompressedSize > FSize || AHeader.CompressedSize != AHeader.UncompressedSize) {
            check.Problem = STorn;
            return check;
        }
        TEntryData data(FWindow, FStream, ADataStart, AHeader.CompressedSize, FSize, FWork.BytesRead);
        auto crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
        for (std::span<const std::uint8_t> piece = data.Next(); !piece.empty(); piece = data.Next()) {
            crc = static_cast<std::uint32_t>(crc32(crc, piece.data(), static_cast<uInt>(piece.size())));
            check.Reached += piece.size();
        }
        FWork.BytesChecked += check.Reached - ADataStart;
        check.End = ADataStart + AHeader.CompressedSize;
        // A piece that could not be read leaves Reached short of End, so the entry is dropped even
        // before its CRC counts.
        if (check.Reached != check.End || crc != AHeader.CRC32)
            check.Problem = SDamaged;
        return check;
    }

    fmx::TStream& FStream;
    const std::uint64_t FSize;
    TZipRecoveryWork& FWork;
    // Must stay below the stream, size and work members: members are initialised in declaration
    // order, and the window takes all three.
    TScanWindow FWindow;
    z_stream FZ{};
    std::vector<std::uint8_t> FOutput = std::vector<std::uint8_t>(64 * 1024);
    const std::uint64_t FEntryLimit = TZipFile::InflateLimit();
    // Four entries' worth, 4 GiB at the default limit. A limit above a quarter of the 64-bit range
    // would wrap when multiplied, so the budget is then the largest value.
    const std::uint64_t FInflateBudget = FEntryLimit > UINT64_MAX / 4 ? UINT64_MAX : 4 * FEntryLimit;
    // 8 MiB plus twice the archive: a 10 MiB archive may waste 28 MiB on headers that lead nowhere
    // before the search starts to skip their data.
    const std::uint64_t FWasteAllowed = 8 * static_cast<std::uint64_t>(ChunkSize) + 2 * FSize;
    std::uint64_t FWasted = 0;
};

// The list recovery rebuilds. Of two entries of one name the later is kept: the earlier is
// marked and left out at the end, so that neither finding nor dropping it walks the list.
class TRecoveredEntries {
public:
    explicit TRecoveredEntries(std::vector<TZipHeader>& AHeaders) : FHeaders(AHeaders) {}

    // False when the list is full (the entry dropped; nothing more is taken).
    bool Add(TZipHeader&& AHeader, const std::string& APrintableName)
    {
        // The name maps to the index its header is about to get. The map copies the name, so the
        // header can still be moved into the list afterwards.
        const auto [same, added] = FByName.try_emplace(AHeader.FileName, FHeaders.size());
        if (!added) {
            fmx::Log::d("zip entry \"%s\" found twice - the later kept", APrintableName);
            // The newcomer takes the earlier entry's place in the count, so a duplicate is
            // accepted even when the list is full.
            FReplaced[same->second] = true;
            same->second = FHeaders.size();
        } else if (FKept >= MaxEntries) {
            fmx::Log::d("zip entry \"%s\" beyond %d entries - dropped", APrintableName,
                        static_cast<std::int64_t>(MaxEntries));
            // The name is already in the map with an index that no header has, so Add must not be
            // called again after this; Recover leaves its loop.
            return false;
        } else
            ++FKept;
        FHeaders.push_back(std::move(AHeader));
        FReplaced.push_back(false);
        return true;
    }

    void LeaveOutReplaced()
    {
        // Closes the gaps in one pass and keeps the order: a, b, a with the first marked becomes
        // b, a. It runs once, after the last Add, because the map and the marks still refer to the
        // old indexes.
        std::size_t next = 0;
        for (std::size_t i = 0; i < FHeaders.size(); ++i)
            if (!FReplaced[i]) {
                if (next != i)
                    FHeaders[next] = std::move(FHeaders[i]);
                ++next;
            }
        FHeaders.resize(next);
    }

private:
    std::vector<TZipHeader>& FHeaders;
    std::unordered_map<std::string, std::size_t> FByName;
    std::vector<bool> FReplaced;
    std::size_t FKept = 0;
};

} // namespace

void TZipFile::Recover()
{
    // Rebuilds the list in memory and does not mark the archive as modified: opening a damaged
    // archive leaves its stream alone, and the new directory is written once something else
    // changes the archive.
    FRecovered = true;
    FHeaders.clear();
    FEndOfData = 0;
    FRecoveryWork = {};
    TRecoveryScan scan(*FStream, FRecoveryWork);
    TRecoveredEntries entries(FHeaders);
    std::uint64_t pos = 0;
    for (std::uint64_t at = scan.FindLocalHeader(pos); at < scan.Size(); at = scan.FindLocalHeader(pos)) {
        pos = at + 4; // where to search again when this header leads nowhere
        TZipHeader header;
        std::uint64_t dataStart = 0;
        const TLocalHeaderRead read = scan.ReadLocalHeader(at, header, dataStart);
        if (read == TLocalHeaderRead::Stop)
            break;
        if (read == TLocalHeaderRead::Skip)
            continue;
        // Taken now because the header is moved away before its name was last needed.
        const std::string name = Printable(header.FileName);
        if (header.Flags & FlagEncrypted) {
            fmx::Log::d("zip entry \"%s\" encrypted - dropped", name);
            continue;
        }
        const TEntryCheck check = scan.CheckData(header, dataStart);
        if (check.Problem) {
            fmx::Log::d("zip entry \"%s\" %s - dropped", name, check.Problem);
            pos = scan.SearchAfterDropped(check, dataStart, pos);
            if (scan.BudgetSpent()) {
                fmx::Log::d("zip recovery stopped after inflating %d bytes",
                            static_cast<std::int64_t>(FRecoveryWork.BytesInflated));
                break;
            }
            continue;
        }
        if (!entries.Add(std::move(header), name))
            break;
        // Follows the last whole entry. Whatever stands behind it, such as torn data or the old
        // directory, is overwritten by the next addition.
        FEndOfData = static_cast<std::uint32_t>(check.End);
        // Continues behind the entry's data, so an archive stored inside this one does not add its
        // own entries to the list.
        pos = check.End;
    }
    // Replaced entries go first, so that CheckEntry does not log problems of headers that are no
    // longer in the list.
    entries.LeaveOutReplaced();
    for (TZipHeader& header : FHeaders)
        CheckEntry(header);
}

void TZipFile::Close()
{
    if (!FStream)
        return;
    // Runs even when writing raises: the stream is let go and a second close does nothing. The
    // entry list stays until the next open.
    const fmx::TFinally forget([&] {
        FStream = nullptr;
        FModified = false;
    });
    if (!FModified || FMode != TZipMode::ReadWrite)
        return;
    std::vector<std::uint8_t> directory;
    for (const TZipHeader& header : FHeaders)
        PutCentralHeader(directory, header);
    // Tested before the first byte is written, with room for the end record counted in.
    if (std::uint64_t(FEndOfData) + directory.size() + EndRecordSize > MaxZipArchiveSize)
        throw EZipException(SArchiveTooLarge);
    // Taken before the end record is appended to the same buffer, since the size it states must
    // cover the headers alone.
    const auto directorySize = static_cast<std::uint32_t>(directory.size());
    PutEndRecord(directory, FHeaders.size(), directorySize, FEndOfData);
    WriteAt(*FStream, FEndOfData, directory.data(), directory.size());
    // Cuts off what is left of a longer old archive, for example after a deletion. The end record
    // has to be the last thing in the stream, or ReadEndRecord would not accept it.
    FStream->SetSize(static_cast<std::int64_t>(FEndOfData + directory.size()));
}

std::vector<std::string> TZipFile::FileNames() const
{
    std::vector<std::string> names;
    names.reserve(FHeaders.size());
    for (const TZipHeader& header : FHeaders)
        if (!header.Hidden)
            names.push_back(header.FileName);
    return names;
}

std::int32_t TZipFile::IndexOf(std::string_view AName) const
{
    // Searched from the back, so of several entries with one name the latest wins, as in recovery.
    // The index counts hidden entries too and fits Read and DeleteZipEntry.
    for (std::size_t i = FHeaders.size(); i-- > 0;)
        if (!FHeaders[i].Hidden && FHeaders[i].FileName == AName)
            return static_cast<std::int32_t>(i);
    return -1;
}

std::uint64_t TZipFile::DataOffset(const TZipHeader& AHeader) const
{
    std::uint8_t local[LocalHeaderSize];
    if (!ReadAt(*FStream, AHeader.LocalHeaderOffset, local, LocalHeaderSize) || Get32(local) != LocalSignature)
        throw EZipException(fmx::Format("zip entry \"%s\": local header missing", Printable(AHeader.FileName)));
    // Uses the lengths in the local header itself, as its extra field may differ in length from
    // the one in the directory.
    return std::uint64_t(AHeader.LocalHeaderOffset) + LocalHeaderSize + Get16(local + 26) + Get16(local + 28);
}

void TZipFile::Read(std::int32_t AIndex, fmx::TStream& AOut, TZipHeader* ALocal)
{
    if (!FStream || AIndex < 0 || AIndex >= static_cast<std::int32_t>(FHeaders.size()))
        throw EZipException(fmx::Format("zip entry %d not found", AIndex));
    const TZipHeader& header = FHeaders[static_cast<std::size_t>(AIndex)];
    const std::string name = Printable(header.FileName);
    if (header.Hidden)
        throw EZipException(fmx::Format("zip entry \"%s\" cannot be read", name));
    const std::uint64_t dataStart = DataOffset(header);
    // Keeps the reads below inside the entries' area, whatever sizes the header states.
    if (dataStart + header.CompressedSize > FEndOfData)
        throw EZipException(fmx::Format("zip entry \"%s\" lies past the end of the archive", name));
    if (ALocal) {
        std::uint8_t local[LocalHeaderSize];
        ReadAt(*FStream, header.LocalHeaderOffset, local, LocalHeaderSize);
        *ALocal = header;
        // The caller gets these fields as the local header has them. The CRC and sizes stay those
        // of the list, because a local header with a descriptor may hold zeros there.
        ALocal->VersionNeeded = Get16(local + 4);
        ALocal->Flags = Get16(local + 6);
        ALocal->Method = Get16(local + 8);
        ALocal->ModTime = Get16(local + 10);
        ALocal->ModDate = Get16(local + 12);
        ALocal->Extra.clear();
        ALocal->Comment.clear();
    }
    // Once the next test has passed, the limit equals the declared size, so the inflating loop
    // also stops data that runs longer than declared.
    const std::uint64_t limit = std::min<std::uint64_t>(header.UncompressedSize, InflateLimit());
    if (header.UncompressedSize > limit)
        throw EZipException(fmx::Format("zip entry \"%s\" larger than the inflate limit", name));
    std::vector<std::uint8_t> input(
        static_cast<std::size_t>(std::min<std::uint64_t>(ChunkSize, header.CompressedSize)));
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    std::uint64_t produced = 0;
    std::uint64_t consumed = 0;
    if (header.Method == 0) {
        if (header.CompressedSize != header.UncompressedSize)
            throw EZipException(fmx::Format("zip entry \"%s\": sizes of stored data differ", name));
        while (consumed < header.CompressedSize) {
            const auto piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), header.CompressedSize - consumed));
            if (!ReadAt(*FStream, dataStart + consumed, input.data(), piece))
                throw EZipException(fmx::Format(SEntryCutShort, name));
            crc = static_cast<std::uint32_t>(crc32(crc, input.data(), static_cast<uInt>(piece)));
            AOut.WriteBuffer(input.data(), static_cast<std::int64_t>(piece));
            consumed += piece;
        }
        produced = consumed;
    } else {
        z_stream z{};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
            throw EZipException(fmx::Format("zip entry \"%s\": inflater not available", name));
        const fmx::TFinally end([&] { inflateEnd(&z); });
        // One byte more than declared leaves room for zlib to reach the stream's end, or for
        // excess data to show, without a further call. A declared 100 gives 101 bytes, 0 gives the
        // minimum of 64, and large entries are unpacked in 64 KiB pieces.
        std::vector<std::uint8_t> output(
            static_cast<std::size_t>(std::clamp<std::uint64_t>(header.UncompressedSize + 1, 64, 64 * 1024)));
        bool ended = false;
        while (!ended) {
            if (z.avail_in == 0) {
                // The whole entry was handed over and the deflate stream still has not ended.
                if (consumed >= header.CompressedSize)
                    throw EZipException(fmx::Format(SEntryCutShort, name));
                const auto piece =
                    static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), header.CompressedSize - consumed));
                if (!ReadAt(*FStream, dataStart + consumed, input.data(), piece))
                    throw EZipException(fmx::Format(SEntryCutShort, name));
                consumed += piece;
                z.next_in = input.data();
                z.avail_in = static_cast<uInt>(piece);
            }
            z.next_out = output.data();
            z.avail_out = static_cast<uInt>(output.size());
            const int status = inflate(&z, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                throw EZipException(fmx::Format("zip entry \"%s\": damaged data", name));
            const std::size_t piece = output.size() - z.avail_out;
            produced += piece;
            // Tested before the piece is written, so AOut does not receive more than the declared
            // size.
            if (produced > limit)
                throw EZipException(fmx::Format("zip entry \"%s\": data longer than declared", name));
            crc = static_cast<std::uint32_t>(crc32(crc, output.data(), static_cast<uInt>(piece)));
            AOut.WriteBuffer(output.data(), static_cast<std::int64_t>(piece));
            ended = status == Z_STREAM_END;
        }
    }
    // This and the CRC can be judged once all data has passed through, when AOut already holds it.
    // A caller that gets an exception must discard what was written.
    if (produced != header.UncompressedSize)
        throw EZipException(fmx::Format("zip entry \"%s\": data shorter than declared", name));
    if (crc != header.CRC32)
        throw EZipException(fmx::Format("zip entry \"%s\": CRC mismatch", name));
}

namespace {

// Deflates the rest of AData (raw deflate at the default level), handing each piece of output to
// APiece as it comes; ACRC and ASize receive the data's CRC and length. Raises for data of 4 GiB
// or more.
template <class TPiece>
void DeflateStream(fmx::TStream& AData, std::uint32_t& ACRC, std::uint64_t& ASize, TPiece&& APiece)
{
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw EZipException("zip deflater not available");
    const fmx::TFinally end([&] { deflateEnd(&z); });
    // Buffers sized to the data: many small entries must not each pay for two full chunks.
    const std::int64_t expected = std::max<std::int64_t>(AData.Size() - AData.Position(), 0);
    // The extra byte keeps the buffer from being empty for empty data. Data of known length
    // normally fits in one read, and a second read answering 0 ends it.
    const auto inputSize = static_cast<std::size_t>(std::clamp<std::int64_t>(expected + 1, 1, ChunkSize));
    const auto outputSize = static_cast<std::size_t>(std::clamp<std::int64_t>(
        static_cast<std::int64_t>(deflateBound(&z, static_cast<uLong>(inputSize))), 64, ChunkSize));
    const std::unique_ptr<std::uint8_t[]> inputBuffer(new std::uint8_t[inputSize]);
    const std::unique_ptr<std::uint8_t[]> outputBuffer(new std::uint8_t[outputSize]);
    const std::span<std::uint8_t> input(inputBuffer.get(), inputSize);
    const std::span<std::uint8_t> output(outputBuffer.get(), outputSize);
    ACRC = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    ASize = 0;
    bool finished = false;
    while (!finished) {
        const std::int64_t read = AData.Read(input.data(), static_cast<std::int64_t>(input.size()));
        ASize += static_cast<std::uint64_t>(read);
        if (ASize >= MaxZipArchiveSize)
            throw EZipException("zip entry of 4 GiB or more not supported");
        ACRC = static_cast<std::uint32_t>(crc32(ACRC, input.data(), static_cast<uInt>(read)));
        z.next_in = input.data();
        z.avail_in = static_cast<uInt>(read);
        // Reading 0 bytes is the signal to finish. Empty data takes this way at once and still
        // gives a complete deflate stream.
        const int flush = read == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A full output buffer may mean that more is waiting, so deflate is called again until it
        // leaves room or reports the end. Going on to the next read earlier would overwrite input
        // not yet taken.
        do {
            z.next_out = output.data();
            z.avail_out = static_cast<uInt>(output.size());
            const int status = deflate(&z, flush);
            if (status == Z_STREAM_ERROR)
                throw EZipException("zip deflater failed");
            // The piece can be empty, as zlib often keeps input back while it compresses;
            // receivers must accept a size of 0.
            APiece(output.data(), output.size() - z.avail_out);
            finished = status == Z_STREAM_END;
        } while (z.avail_out == 0 && !finished);
    }
}

} // namespace

// Makes the checks and the header that both Add methods start from, without changing the archive,
// so a refused name or a full list leaves it as it was.
TZipHeader TZipFile::NewEntry(std::string_view AName) const
{
    if (!FStream || FMode != TZipMode::ReadWrite)
        throw EZipException(SNotForWriting);
    if (const std::string_view problem = NameProblem(AName); !problem.empty())
        throw EZipException(fmx::Format("invalid zip entry name \"%s\": %s", Printable(AName), problem));
    if (FHeaders.size() >= MaxEntries)
        throw EZipException("zip archive of more than 65534 entries not supported");
    TZipHeader header;
    header.FileName = AName;
    // Marks the name as UTF-8 when it has bytes of 0x80 or more; a plain ASCII name reads the same
    // without the flag.
    header.Flags = std::any_of(AName.begin(), AName.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })
                       ? FlagUTF8
                       : 0;
    header.Method = 8;
    header.LocalHeaderOffset = FEndOfData;
    DosNow(header.ModTime, header.ModDate);
    return header;
}

void TZipFile::Add(fmx::TStream& AData, std::string_view AName)
{
    TZipHeader header = NewEntry(AName);
    // From here on the old directory may be overwritten: the close writes it again.
    FModified = true;
    // A first version that reserves the place: the CRC and sizes are known after the data has been
    // compressed, and the header is then written again.
    std::vector<std::uint8_t> local = LocalHeader(header);
    WriteAt(*FStream, FEndOfData, local.data(), local.size());
    std::uint64_t written = 0;
    const std::uint64_t dataStart = std::uint64_t(FEndOfData) + local.size();
    std::uint64_t total = 0;
    DeflateStream(AData, header.CRC32, total, [&](const std::uint8_t* APiece, std::size_t ASize) {
        // Goes on from wherever the stream stands, so AData must not be the archive's own stream:
        // reading it would move the position between two pieces.
        FStream->WriteBuffer(APiece, static_cast<std::int64_t>(ASize));
        written += ASize;
        // Leaves room for the fixed part of each directory header, the new one included; the exact
        // total, names and all, is tested by Close.
        if (dataStart + written + CentralHeaderSize * (FHeaders.size() + 1) >= MaxZipArchiveSize)
            throw EZipException(SArchiveTooLarge);
    });
    header.CompressedSize = static_cast<std::uint32_t>(written);
    header.UncompressedSize = static_cast<std::uint32_t>(total);
    local = LocalHeader(header);
    // Just the 30 fixed bytes are replaced, as the name behind them is already right. This moves
    // the position back into the entry, which does no harm because each later access sets its own.
    WriteAt(*FStream, FEndOfData, local.data(), LocalHeaderSize);
    // Updated after the last write, together with the list. An exception before this leaves both
    // as they were, and the unfinished bytes are overwritten by the next entry or by the
    // directory. "a.txt" at 1000 with 200 compressed bytes ends at 1000 + 35 + 200 = 1235.
    FEndOfData = static_cast<std::uint32_t>(dataStart + written);
    FHeaders.push_back(std::move(header));
}

TZipDeflated TZipFile::Deflate(fmx::TStream& AData)
{
    // Uses no state of the archive, so data can be compressed apart from the writing and handed to
    // the second Add later.
    TZipDeflated deflated;
    DeflateStream(AData, deflated.CRC32, deflated.Size, [&](const std::uint8_t* APiece, std::size_t ASize) {
        deflated.Data.insert(deflated.Data.end(), APiece, APiece + ASize);
        if (deflated.Data.size() >= MaxZipArchiveSize)
            throw EZipException(SArchiveTooLarge);
    });
    deflated.Data.shrink_to_fit();
    return deflated;
}

void TZipFile::Add(const TZipDeflated& AData, std::string_view AName)
{
    TZipHeader header = NewEntry(AName);
    header.CRC32 = AData.CRC32;
    header.CompressedSize = static_cast<std::uint32_t>(AData.Data.size());
    header.UncompressedSize = static_cast<std::uint32_t>(AData.Size);
    const std::vector<std::uint8_t> local = LocalHeader(header);
    const std::uint64_t dataStart = std::uint64_t(FEndOfData) + local.size();
    // All tests come before the modified mark and the first write, so data that does not fit
    // leaves the archive untouched. The sizes narrowed above are not used until this has passed.
    if (AData.Size >= MaxZipArchiveSize ||
        dataStart + AData.Data.size() + CentralHeaderSize * (FHeaders.size() + 1) >= MaxZipArchiveSize)
        throw EZipException(SArchiveTooLarge);
    // From here on the old directory may be overwritten: the close writes it again.
    FModified = true;
    WriteAt(*FStream, FEndOfData, local.data(), local.size());
    FStream->WriteBuffer(AData.Data.data(), static_cast<std::int64_t>(AData.Data.size()));
    FEndOfData = static_cast<std::uint32_t>(dataStart + AData.Data.size());
    FHeaders.push_back(std::move(header));
}

void TZipFile::WriteSoundArchive(fmx::TStream& AOut)
{
    // Offsets inside the copy count from here: in a stream that already holds 500 bytes, the first
    // entry is still recorded at offset 0.
    const std::int64_t base = AOut.Position();
    std::vector<TZipHeader> written;
    written.reserve(FHeaders.size());
    std::vector<std::uint8_t> buffer;
    // Hidden entries are copied too. The archive's own list and stream content stay as they are;
    // the changes go to the copies in the written list.
    for (const TZipHeader& header : FHeaders) {
        std::uint64_t dataStart = 0;
        try {
            dataStart = DataOffset(header);
        } catch (const EZipException&) {
            fmx::Log::d("zip entry \"%s\" without local header - dropped", Printable(header.FileName));
            continue;
        }
        if (dataStart + header.CompressedSize > FEndOfData) {
            fmx::Log::d("zip entry \"%s\" lies past the end of the archive - dropped", Printable(header.FileName));
            continue;
        }
        TZipHeader copy = header;
        // Cleared for the directory as well as the local header: the descriptor is not copied, and
        // the new local header states the CRC and sizes.
        copy.Flags = static_cast<std::uint16_t>(copy.Flags & ~FlagDescriptor);
        copy.LocalHeaderOffset = static_cast<std::uint32_t>(AOut.Position() - base);
        const std::vector<std::uint8_t> local = LocalHeader(copy);
        AOut.WriteBuffer(local.data(), static_cast<std::int64_t>(local.size()));
        std::uint64_t copied = 0;
        while (copied < header.CompressedSize) {
            const auto piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(ChunkSize, header.CompressedSize - copied));
            buffer.resize(piece);
            // Raises instead of dropping the entry, because its local header has already gone out
            // to AOut.
            if (!ReadAt(*FStream, dataStart + copied, buffer.data(), piece))
                throw EZipException(fmx::Format(SEntryCutShort, Printable(header.FileName)));
            AOut.WriteBuffer(buffer.data(), static_cast<std::int64_t>(piece));
            copied += piece;
        }
        written.push_back(std::move(copy));
    }
    const auto directoryOffset = static_cast<std::uint32_t>(AOut.Position() - base);
    std::vector<std::uint8_t> directory;
    // Lists what was copied, so entries dropped above appear in neither the directory nor its
    // count.
    for (const TZipHeader& header : written)
        PutCentralHeader(directory, header);
    const auto directorySize = static_cast<std::uint32_t>(directory.size());
    PutEndRecord(directory, written.size(), directorySize, directoryOffset);
    AOut.WriteBuffer(directory.data(), static_cast<std::int64_t>(directory.size()));
}

void DeleteZipEntry(TZipFile& AZip, std::string_view AName)
{
    // A name that is not there, or belongs to a hidden entry, changes nothing. Of several entries
    // with the name, the last goes.
    const std::int32_t index = AZip.IndexOf(AName);
    if (index >= 0)
        DeleteZipEntry(AZip, index);
}

void DeleteZipEntry(TZipFile& AZip, std::int32_t AIndex)
{
    std::vector<TZipHeader>& headers = AZip.Headers();
    if (AIndex < 0 || AIndex >= static_cast<std::int32_t>(headers.size()))
        return;
    if (!AZip.Stream() || AZip.Mode() != TZipMode::ReadWrite)
        throw EZipException(SNotForWriting);
    const std::uint32_t start = headers[static_cast<std::size_t>(AIndex)].LocalHeaderOffset;
    const std::uint32_t dataEnd = AZip.EndOfData();
    // The entry reaches to the next header behind it, or to the end of the data for the last one.
    // A descriptor or gap after its data therefore goes with it. The list is searched whole
    // because its order need not be that of the offsets.
    std::uint32_t end = dataEnd;
    for (const TZipHeader& header : headers)
        if (header.LocalHeaderOffset > start)
            end = std::min(end, header.LocalHeaderOffset);
    headers.erase(headers.begin() + AIndex);
    // With entries at 0, 100 and 250 and the data ending at 400, deleting the second gives a span
    // of 150: the third moves to 100, and the end of the data becomes 250.
    const std::uint32_t span = end - start;
    for (TZipHeader& header : headers)
        if (header.LocalHeaderOffset > start)
            header.LocalHeaderOffset -= span;
    AZip.SetModified();
    // The rest moves down a chunk at a time: never the whole tail in memory, and every chunk
    // is read before anything is written over it.
    fmx::TStream& stream = *AZip.Stream();
    // Empty when the last entry goes; the loop then does not run, and lowering the end of the data
    // is all that is needed.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint32_t>(ChunkSize, dataEnd - end)));
    std::uint32_t moved = 0;
    while (end + moved < dataEnd) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint32_t>(ChunkSize, dataEnd - end - moved));
        if (!ReadAt(stream, std::uint64_t(end) + moved, buffer.data(), piece))
            throw EZipException("zip archive: data cut short while deleting");
        WriteAt(stream, std::uint64_t(start) + moved, buffer.data(), piece);
        moved += static_cast<std::uint32_t>(piece);
    }
    AZip.SetEndOfData(start + moved);
}

} // namespace zorvane
