/*
 * Copies bytes between callers and two kinds of storage, a growing vector and a POSIX file
 * descriptor. Read and Write may move fewer bytes than asked and answer how many; ReadBuffer and
 * WriteBuffer turn a short count into an exception, and CopyFrom is built on those two. Each
 * transfer starts at the stream's position and moves it on, so a caller that has just written must
 * seek back before reading the same bytes.
 */
#include "Fmx.Streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Fmx.Format.h"

namespace fmx {

namespace {

constexpr std::string_view SWriteError = "Stream write error";

} // namespace

void TStream::ReadBuffer(void* buffer, std::int64_t count)
{
    // A short read is not undone: the position has moved and the buffer holds the bytes that were
    // there. A count of 0 or less succeeds without calling Read.
    if (count > 0 && Read(buffer, count) != count)
        throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count)
{
    if (count > 0 && Write(buffer, count) != count)
        throw EWriteError(SWriteError);
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count)
{
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    constexpr std::int64_t BlockSize = 1 << 20;
    // The block is never larger than the copy needs. With 2.5 MiB to copy, the loop moves 1 MiB, 1
    // MiB and 0.5 MiB through it.
    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(count, BlockSize)));
    std::int64_t copied = 0;
    while (copied < count) {
        const std::int64_t n = std::min(count - copied, BlockSize);
        source.ReadBuffer(block.data(), n);
        WriteBuffer(block.data(), n);
        copied += n;
    }
    return copied;
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count)
{
    const std::int64_t available = Size() - FPosition;
    // After a seek past the end, available is negative; stopping here keeps it from reaching
    // memcpy as a huge unsigned size.
    if (count <= 0 || available <= 0)
        return 0;
    const std::int64_t n = std::min(count, available);
    std::memcpy(buffer, FData.data() + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count)
{
    if (count <= 0)
        return 0;
    const std::int64_t end = FPosition + count;
    // The position may lie past the end, and resize then fills the gap with zeros: size 4,
    // position 6 and 3 bytes give size 9, with bytes 4 and 5 zero.
    if (end > Size())
        FData.resize(static_cast<std::size_t>(end));
    std::memcpy(FData.data() + FPosition, buffer, static_cast<std::size_t>(count));
    FPosition = end;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    std::int64_t base = 0;
    switch (origin) {
    case TSeekOrigin::Beginning: base = 0; break;
    case TSeekOrigin::Current: base = FPosition; break;
    case TSeekOrigin::End: base = Size(); break;
    }
    // Only the lower bound is held. In a stream of 10 bytes, -3 from the end gives 7, -12 gives 0
    // and +5 gives 15.
    FPosition = std::max<std::int64_t>(0, base + offset);
    return FPosition;
}

void TMemoryStream::SetSize(std::int64_t size)
{
    FData.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, size)));
    FPosition = std::min(FPosition, Size());
}

void TMemoryStream::Reserve(std::int64_t capacity)
{
    if (capacity > 0)
        FData.reserve(static_cast<std::size_t>(capacity));
}

void TMemoryStream::Clear() noexcept
{
    FData.clear();
    FPosition = 0;
}

// ---------------------------------------------------------------------------------------------
// TFileStream

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : FFileName(fileName)
{
    const int flags = mode == TFileMode::OpenRead        ? O_RDONLY
                      : mode == TFileMode::OpenReadWrite ? O_RDWR
                                                         : O_RDWR | O_CREAT | O_TRUNC;
    FHandle = open(fileName.c_str(), flags | O_CLOEXEC, 0666);
    struct stat info {};
    // A folder opens for reading on Linux; as a stream it holds nothing a reader could use.
    if (FHandle >= 0 && fstat(FHandle, &info) == 0 && S_ISDIR(info.st_mode)) {
        // The destructor does not run when a constructor throws, so the handle is closed here.
        // errno is set after close, which may change it, and the -1 leads into the common failure
        // branch below.
        close(FHandle);
        FHandle = -1;
        errno = EISDIR;
    }
    if (FHandle < 0) {
        const std::string reason = std::strerror(errno);
        if (mode == TFileMode::Create)
            throw EFCreateError(Format(SFCreateErrorEx, fileName, reason));
        throw EFOpenError(Format("Cannot open file \"%s\". %s", fileName, reason));
    }
}

TFileStream::~TFileStream()
{
    close(FHandle);
}

namespace {

// Moves count bytes with read or write, going on after interruptions and partial transfers;
// answers how many moved.
template <typename Buffer, typename Transfer>
std::int64_t TransferAll(int AHandle, Buffer* ABuffer, std::int64_t ACount, Transfer ATransfer)
{
    std::int64_t done = 0;
    while (done < ACount) {
        const ssize_t n = ATransfer(AHandle, ABuffer + done, static_cast<std::size_t>(ACount - done));
        if (n < 0 && errno == EINTR)
            continue;
        // 0 from read is the end of the file, and a negative result is a real error; both end the
        // loop with what has moved so far. Asked for 10 bytes, reads of 4, 3 and 0 answer 7.
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

} // namespace

std::int64_t TFileStream::Read(void* buffer, std::int64_t count)
{
    return TransferAll(FHandle, static_cast<char*>(buffer), count, ::read);
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count)
{
    return TransferAll(FHandle, static_cast<const char*>(buffer), count, ::write);
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin)
{
    std::int64_t base = 0;
    switch (origin) {
    case TSeekOrigin::Beginning: base = 0; break;
    case TSeekOrigin::Current: base = lseek(FHandle, 0, SEEK_CUR); break;
    case TSeekOrigin::End: base = Size(); break;
    }
    // lseek refuses a negative offset and leaves the position alone, so the target is raised to 0
    // first.
    return lseek(FHandle, std::max<std::int64_t>(0, base + offset), SEEK_SET);
}

std::int64_t TFileStream::Size() const
{
    struct stat info {};
    return fstat(FHandle, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
}

void TFileStream::SetSize(std::int64_t size)
{
    size = std::max<std::int64_t>(0, size);
    if (ftruncate(FHandle, size) != 0)
        throw EWriteError(SWriteError);
    // ftruncate leaves the file offset where it was; past the new end, the next write would leave
    // a gap of zeros.
    if (lseek(FHandle, 0, SEEK_CUR) > size)
        lseek(FHandle, size, SEEK_SET);
}

} // namespace fmx
