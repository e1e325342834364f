#pragma once
// The zip container of asset packages, on zlib.
// Our own, not a zip library's: packages delete entries in place, rebuild a damaged archive's
// entries from its local headers and hide entries of unsafe names, which none offers together.
//
// An archive is opened on a stream it does not own, read or edited, and closed; closing writes
// the central directory and the end record when something changed (reading never rewrites
// anything). Entries are written deflated (method 8) with their CRC and sizes patched into the
// local header, so no data descriptor follows them and a scan of the local headers finds every
// one; names are UTF-8 (flag bit 11 when a name is not plain ASCII). Stored entries (method 0)
// and entries followed by a data descriptor are read too. No ZIP64: an archive or an entry
// that would reach 4 GiB, or a directory of more than 65534 entries (a count of 65535 is
// ZIP64's mark), is refused.
//
//   offset 0                                             EndOfData
//   | local header | data | local header | data | ... | central directory | end record |
//
// Entries are deleted in place (DeleteZipEntry): the span of the entry's local header and data
// is cut out and the rest of the entries' data moves down, in chunks; the directory written at
// the close lists the entries at their new offsets.
//
// Damaged archives: when the end record or the central directory is missing, or disagrees with
// the local headers, the list of entries is rebuilt from the local headers, scanned from the
// stream (not read into memory), and Recovered() answers true. Each entry is inflated, or its
// stored bytes read, to check its CRC and size; its compressed size is what its deflate stream
// took, checked against the data descriptor that follows it when its flags announce one. A torn
// or damaged entry is dropped, of two entries of one name the later kept, and the scan goes on
// after each whole entry's bytes. What was dropped is logged. The work stays in proportion to
// the archive: headers that lead nowhere may cost about twice the archive's bytes plus 8 MiB of
// inflating before the scan skips whatever their data took, and one recovery inflates at most
// four times InflateLimit(). Such an archive is read like any other; WriteSoundArchive copies
// its whole entries into a sound one.
//
// Names are never turned into paths here (nothing is extracted). An entry whose name is empty,
// absolute, holds a ".." part, a backslash, NUL or another control character, or is longer
// than MaxZipNameLength, and an encrypted, multi-disk or symbolic-link entry, or one of another
// compression method, is kept in the archive but hidden: it is not listed, found or read, and a
// log line names it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Fmx.Exceptions.h"
#include "Fmx.Streams.h"

namespace zorvane {

// A damaged or unsupported archive or entry; the message names the entry.
FMX_DECLARE_EXCEPTION(EZipException, fmx::Exception);

inline constexpr std::uint64_t MaxZipArchiveSize = 0xFFFFFFFFull;
inline constexpr std::size_t MaxZipNameLength = 4096;

// A central-directory header, and where its entry's bytes lie.
struct TZipHeader {
    std::uint16_t VersionMadeBy = 20;
    std::uint16_t VersionNeeded = 20;
    std::uint16_t Flags = 0;
    std::uint16_t Method = 8;
    std::uint16_t ModTime = 0;
    std::uint16_t ModDate = 0;
    std::uint32_t CRC32 = 0;
    std::uint32_t CompressedSize = 0;
    std::uint32_t UncompressedSize = 0;
    std::uint16_t DiskStart = 0;
    std::uint16_t InternalAttributes = 0;
    std::uint32_t ExternalAttributes = 0;
    std::uint32_t LocalHeaderOffset = 0;
    std::string FileName;
    std::vector<std::uint8_t> Extra;
    std::vector<std::uint8_t> Comment;
    // Not stored: the entry is kept but cannot be listed, found or read (see above).
    bool Hidden = false;
};

enum class TZipMode : std::uint8_t { Read, ReadWrite };

// An entry's data deflated before the archive that will hold it is touched (TZipFile::Deflate),
// so that whatever making it may raise is raised first; added, it gives the bytes adding the
// data would.
struct TZipDeflated {
    std::vector<std::uint8_t> Data; // raw deflate
    std::uint32_t CRC32 = 0;
    std::uint64_t Size = 0; // inflated
};

// What the last rebuilding of an archive's list did.
struct TZipRecoveryWork {
    std::uint64_t BytesRead = 0;     // from the stream
    std::uint64_t BytesChecked = 0;  // of entries' data inflated or summed
    std::uint64_t BytesInflated = 0; // produced by inflating
};

class TZipFile {
public:
    TZipFile() = default;
    ~TZipFile() = default;
    TZipFile(const TZipFile&) = delete;
    TZipFile& operator=(const TZipFile&) = delete;

    // Reads the directory of the archive in AStream (not owned; an empty stream is a new,
    // empty archive). Raises EZipException for a stream of 4 GiB or more, a ZIP64 or
    // multi-disk archive, and an archive whose list could not be rebuilt either.
    void Open(fmx::TStream* AStream, TZipMode AMode);
    // Writes the directory and the end record at EndOfData and cuts the stream there, when
    // something changed and the archive is open for writing; then forgets the stream.
    void Close();
    bool IsOpen() const noexcept { return FStream != nullptr; }
    TZipMode Mode() const noexcept { return FMode; }

    // Visible entries, in archive order.
    std::vector<std::string> FileNames() const;
    // The index of the last visible entry of exactly that name; -1 when none.
    std::int32_t IndexOf(std::string_view AName) const;
    // The entry's data, inflated, appended to AOut; the stored CRC and size checked. Raises
    // EZipException naming the entry when it is hidden, lies past the end, or its data is
    // damaged (and then AOut holds whatever was appended). ALocal receives the local header.
    void Read(std::int32_t AIndex, fmx::TStream& AOut, TZipHeader* ALocal = nullptr);
    // The rest of AData (from its position) as a deflated entry at EndOfData. Raises for an
    // invalid name or when the archive would reach 4 GiB (the archive is left as it was).
    void Add(fmx::TStream& AData, std::string_view AName);
    // The same for data deflated already; an entry that would make the archive reach 4 GiB is
    // refused before anything is written.
    void Add(const TZipDeflated& AData, std::string_view AName);
    // The rest of AData (from its position) deflated as Add deflates it. Raises for data of
    // 4 GiB or more.
    static TZipDeflated Deflate(fmx::TStream& AData);

    // For the in-place deletion: the headers, the data stream and the end of the entries' data.
    std::vector<TZipHeader>& Headers() noexcept { return FHeaders; }
    fmx::TStream* Stream() const noexcept { return FStream; }
    std::uint32_t EndOfData() const noexcept { return FEndOfData; }
    void SetEndOfData(std::uint32_t AValue) noexcept { FEndOfData = AValue; }
    void SetModified() noexcept { FModified = true; }
    bool Modified() const noexcept { return FModified; }

    // The directory was rebuilt from the local headers.
    bool Recovered() const noexcept { return FRecovered; }
    const TZipRecoveryWork& RecoveryWork() const noexcept { return FRecoveryWork; }
    // Every entry, hidden ones too, copied whole into AOut (at its position) as a sound archive.
    void WriteSoundArchive(fmx::TStream& AOut);

    // The most bytes one entry may inflate to, whatever it declares.
    static std::uint64_t InflateLimit() noexcept;
    static void SetInflateLimit(std::uint64_t ALimit) noexcept;

    // Why a name cannot be an entry's: "" when it can.
    static std::string_view NameProblem(std::string_view AName) noexcept;

private:
    // The header of a new entry of that name at EndOfData, without CRC and sizes; raises when
    // the archive is not open for writing, the name cannot be an entry's or the directory is full.
    TZipHeader NewEntry(std::string_view AName) const;
    bool ReadDirectory(std::string& AProblem);
    void Recover();
    void CheckEntry(TZipHeader& AHeader) const;
    // The offset of the entry's data and the end of its bytes (with a data descriptor).
    std::uint64_t DataOffset(const TZipHeader& AHeader) const;

    fmx::TStream* FStream = nullptr;
    TZipMode FMode = TZipMode::Read;
    std::vector<TZipHeader> FHeaders;
    std::uint32_t FEndOfData = 0;
    bool FModified = false;
    bool FRecovered = false;
    TZipRecoveryWork FRecoveryWork;
};

// Deletes the visible entry of that name in place (nothing when there is none): the span from
// its local header to the next local header, or to EndOfData, is removed, later offsets drop by
// its length and the rest of the data moves down in chunks of 1 MiB. The archive must be open
// for writing.
void DeleteZipEntry(TZipFile& AZip, std::string_view AName);
// The same for the entry at the index (hidden ones too).
void DeleteZipEntry(TZipFile& AZip, std::int32_t AIndex);

} // namespace zorvane
