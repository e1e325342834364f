#pragma once
// Frame compression: extraction of one vertex attribute from a vertex buffer and the
// zlib streams that hold baked frames.

#include "Fmx.MeshData.h"
#include "Fmx.Streams.h"

#include <cstdint>
#include <memory>

namespace zorvane {

// Inflated bytes in memory of their own (move-only).
class TInflatedBytes {
public:
    TInflatedBytes() noexcept = default;
    TInflatedBytes(TInflatedBytes&& AOther) noexcept;
    TInflatedBytes& operator=(TInflatedBytes&& AOther) noexcept;
    ~TInflatedBytes();

    const std::uint8_t* Data() const noexcept { return FData; }
    std::int64_t Size() const noexcept { return FSize; }

    // What inflation fills: room for ACapacity bytes, the first ones kept.
    std::uint8_t* Data() noexcept { return FData; }
    std::int64_t Capacity() const noexcept { return FCapacity; }
    void Grow(std::int64_t ACapacity);

private:
    friend class TFrameCompression;
    std::uint8_t* FData = nullptr;
    std::int64_t FSize = 0;
    std::int64_t FCapacity = 0;
};

// Class operations only; keeps no state and may run on any thread. Every stream it answers
// belongs to the caller.
class TFrameCompression {
public:
    TFrameCompression() = delete;

    // Bytes one vertex contributes for an attribute: 12 for positions, normals, binormals and
    // tangents, 8 for texture coordinates, 4 for colours (the float colours too: they go
    // through the 32-bit colour accessor).
    static std::int32_t AttributeSize(fmx::TVertexFormat AFormat) noexcept;

    // Writes the attribute of every vertex, tightly packed, at AStream's position (the whole
    // buffer in one piece when its records hold nothing but that attribute), then rewinds
    // AStream, and answers the number of bytes written. Bytes of AStream beyond them stay.
    // A component the buffer lacks raises the buffer's error.
    static std::int64_t SetSourceStream(fmx::TVertexFormat AFormat, const fmx::TVertexBuffer& ABuffer,
                                        fmx::TMemoryStream& AStream);
    static void SetSourceStream(const void* AData, std::int64_t ASize, fmx::TMemoryStream& AStream);
    static std::unique_ptr<fmx::TMemoryStream> GetSourceStream(fmx::TVertexFormat AFormat,
                                                               const fmx::TVertexBuffer& ABuffer);
    static std::unique_ptr<fmx::TMemoryStream> GetSourceStream(const void* AData, std::int64_t ASize);

    // zlib streams (level 9, window bits 15, memory level 8, default strategy), positioned at
    // their end.
    static std::unique_ptr<fmx::TMemoryStream> Compress(fmx::TVertexFormat AFormat, const fmx::TVertexBuffer& ABuffer);
    static std::unique_ptr<fmx::TMemoryStream> Compress(const void* AData, std::int64_t ASize);
    // One zlib stream of the bytes (window bits 15, memory level 8, default strategy) at the
    // level given (1 fastest to 9 best, ZlibDefaultLevel for zlib's default), written at
    // AOut's position as it is made.
    static void Compress(const void* AData, std::int64_t ASize, fmx::TStream& AOut, int ALevel);

    struct TInflateSettings {
        // The length the same stream inflated to before, when known: the result is sized for it
        // at once; its length is the inflated one whatever this says.
        std::int64_t ExpectedSize = 0;
        // Above 0: more inflated bytes than this raise EZorvaneInflateLimitError.
        std::int64_t MaxSize = 0;
        // A gzip wrapper is taken as well as a zlib one (told apart by their first bytes).
        bool AcceptGzip = false;
    };
    // Inflates from AStream's position (window bits 15) into a new stream positioned at 0, and
    // leaves AStream right after the compressed data. Data that is no complete stream raises
    // EZorvaneCompressionError.
    static std::unique_ptr<fmx::TMemoryStream> Decompress(fmx::TStream& AStream, const TInflateSettings& ASettings);
    // The same into memory that is never cleared first and grows in place where the system can:
    // for large bodies read once (a stream's growth would clear and copy them again and again).
    static TInflatedBytes Inflate(fmx::TStream& AStream, const TInflateSettings& ASettings);
    static std::unique_ptr<fmx::TMemoryStream> Decompress(fmx::TStream& AStream, std::int64_t AExpectedSize = 0)
    {
        return Decompress(AStream, TInflateSettings{AExpectedSize, 0, false});
    }
};

inline constexpr int ZlibDefaultLevel = -1;

// Deflates what is written to it into another stream, as it comes: one zlib stream (window bits
// 15, memory level 8, default strategy) at the level given, ended by Finish. Neither read nor
// sought; Position and Size answer the bytes written to it. Freed without Finish, the zlib
// stream stays unended.
class TZCompressionStream : public fmx::TStream {
public:
    // ASizeHint: how many bytes will come, when known; it sizes the output buffer.
    TZCompressionStream(fmx::TStream& ATarget, int ALevel, std::int64_t ASizeHint = 0);
    ~TZCompressionStream() override;

    const char* ClassName() const noexcept override { return "TZCompressionStream"; }
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, fmx::TSeekOrigin origin) override;
    std::int64_t Size() const override { return FWritten; }
    void SetSize(std::int64_t size) override;
    // Ends the zlib stream; nothing may be written afterwards.
    void Finish();

private:
    void Deflate(int AFlush);

    fmx::TStream& FTarget;
    struct TState;
    std::unique_ptr<TState> FState;
    std::int64_t FWritten = 0;
    bool FFinished = false;
};

FMX_DECLARE_EXCEPTION(EZorvaneCompressionError, fmx::Exception);
// Inflated data went past TInflateSettings::MaxSize (the data may be sound).
FMX_DECLARE_EXCEPTION(EZorvaneInflateLimitError, EZorvaneCompressionError);

} // namespace zorvane
