#pragma once
// Byte streams: the abstract TStream with a position, TMemoryStream, which keeps its bytes in
// memory and grows as it is written, and TFileStream over a file.
//
//   TMemoryStream stream;
//   stream.WriteBuffer(data, size);     // raises EWriteError when not all bytes are written
//   stream.SetPosition(0);
//   stream.ReadBuffer(out, size);       // raises EReadError when fewer bytes are left

#include "Fmx.Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fmx {

FMX_DECLARE_EXCEPTION(EStreamError, Exception);
FMX_DECLARE_EXCEPTION(EReadError, EStreamError);
FMX_DECLARE_EXCEPTION(EWriteError, EStreamError);
FMX_DECLARE_EXCEPTION(EFOpenError, EStreamError);
FMX_DECLARE_EXCEPTION(EFCreateError, EStreamError);

// The file's name, then the system's reason.
inline constexpr std::string_view SFCreateErrorEx = "Cannot create file \"%s\". %s";

enum class TSeekOrigin : std::uint8_t { Beginning, Current, End };

class TStream {
public:
    virtual ~TStream() = default;
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    virtual const char* ClassName() const noexcept { return "TStream"; }

    // Up to count bytes from the position; answers how many were read.
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    // Writes count bytes at the position; answers how many were written.
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    // Moves the position (never below 0) and answers the new one.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    virtual std::int64_t Size() const = 0;
    virtual void SetSize(std::int64_t size) = 0;

    std::int64_t Position() { return Seek(0, TSeekOrigin::Current); }
    void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::Beginning); }

    // All count bytes, or EReadError "Stream read error".
    void ReadBuffer(void* buffer, std::int64_t count);
    // All count bytes, or EWriteError "Stream write error".
    void WriteBuffer(const void* buffer, std::int64_t count);
    // Copies count bytes from source's position (count 0: all of source from its start) and
    // answers how many were copied.
    std::int64_t CopyFrom(TStream& source, std::int64_t count = 0);
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;

    const char* ClassName() const noexcept override { return "TMemoryStream"; }

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() const override { return static_cast<std::int64_t>(FData.size()); }
    // Keeps the first bytes; new bytes are zero; the position stays unless it lies beyond.
    void SetSize(std::int64_t size) override;

    // Empties the stream (size and position 0).
    void Clear() noexcept;
    // Makes room for this many bytes without changing the size, so that writes up to it do not
    // reallocate.
    void Reserve(std::int64_t capacity);

    // The bytes (valid until the next write or size change); null when empty.
    std::uint8_t* Memory() noexcept { return FData.empty() ? nullptr : FData.data(); }
    const std::uint8_t* Memory() const noexcept { return FData.empty() ? nullptr : FData.data(); }
    const std::vector<std::uint8_t>& Bytes() const noexcept { return FData; }

private:
    std::vector<std::uint8_t> FData;
    std::int64_t FPosition = 0;
};

enum class TFileMode : std::uint8_t {
    OpenRead,      // an existing file, read only
    OpenReadWrite, // an existing file, read and written
    Create         // a new or emptied file, read and written
};

class TFileStream : public TStream {
public:
    // Raises EFOpenError "Cannot open file "<name>". <reason>" (EFCreateError "Cannot create
    // file ..." for Create) when the file cannot be opened.
    TFileStream(const std::string& fileName, TFileMode mode);
    ~TFileStream() override;

    const char* ClassName() const noexcept override { return "TFileStream"; }
    const std::string& FileName() const noexcept { return FFileName; }

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() const override;
    void SetSize(std::int64_t size) override;

private:
    std::string FFileName;
    int FHandle = -1;
};

} // namespace fmx
