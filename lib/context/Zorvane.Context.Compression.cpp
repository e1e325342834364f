#include "Zorvane.Context.Compression.h"

#include "Fmx.Format.h"
#include "Fmx.ScopeGuard.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>
#include <cstring>
#include <limits>
#include <vector>

namespace zorvane {

namespace {

using fmx::TVertexFormat;

// Streams are copied through zlib in pieces of at most this many bytes.
constexpr std::int64_t BlockSize = 1 << 20;

int ColorSlot(TVertexFormat AFormat) noexcept
{
    switch (AFormat) {
    case TVertexFormat::Color0:
    case TVertexFormat::ColorF0: return 0;
    case TVertexFormat::Color1:
    case TVertexFormat::ColorF1: return 1;
    case TVertexFormat::Color2:
    case TVertexFormat::ColorF2: return 2;
    case TVertexFormat::Color3:
    case TVertexFormat::ColorF3: return 3;
    default: return -1;
    }
}

// Calls the buffer's accessor for a component it lacks, which raises the buffer's own error.
[[noreturn]] void RaiseMissing(TVertexFormat AFormat, const fmx::TVertexBuffer& ABuffer)
{
    switch (AFormat) {
    case TVertexFormat::Vertex: ABuffer.Vertices(0); break;
    case TVertexFormat::Normal: ABuffer.Normals(0); break;
    case TVertexFormat::BiNormal: ABuffer.BiNormals(0); break;
    case TVertexFormat::Tangent: ABuffer.Tangents(0); break;
    default: break;
    }
    throw fmx::EArgumentException(fmx::Format("vertex buffer has no component %d", static_cast<int>(AFormat)));
}

// Gathers one fixed-size attribute out of interleaved records.
template <std::size_t Size>
void CopyStrided(std::uint8_t* AOut, const std::uint8_t* AIn, std::size_t AStride, std::int32_t ACount) noexcept
{
    for (std::int32_t i = 0; i < ACount; ++i, AIn += AStride, AOut += Size)
        std::memcpy(AOut, AIn, Size);
}

[[noreturn]] void RaiseZlib(const char* AOperation, int ACode, const z_stream& AStream)
{
    throw EZorvaneCompressionError(
        fmx::Format("%s failed: %s (%d)", AOperation, AStream.msg ? AStream.msg : zError(ACode), ACode));
}

// Deflates ASize bytes into AOut (written at its position).
void DeflateInto(const std::uint8_t* AData, std::int64_t ASize, fmx::TStream& AOut, int ALevel)
{
    TZCompressionStream stream(AOut, ALevel, ASize);
    stream.WriteBuffer(AData, ASize);
    stream.Finish();
}

} // namespace

std::int32_t TFrameCompression::AttributeSize(fmx::TVertexFormat AFormat) noexcept
{
    switch (AFormat) {
    case TVertexFormat::Vertex:
    case TVertexFormat::Normal:
    case TVertexFormat::BiNormal:
    case TVertexFormat::Tangent: return 12;
    case TVertexFormat::TexCoord0:
    case TVertexFormat::TexCoord1:
    case TVertexFormat::TexCoord2:
    case TVertexFormat::TexCoord3: return 8;
    case TVertexFormat::Color0:
    case TVertexFormat::Color1:
    case TVertexFormat::Color2:
    case TVertexFormat::Color3:
    case TVertexFormat::ColorF0:
    case TVertexFormat::ColorF1:
    case TVertexFormat::ColorF2:
    case TVertexFormat::ColorF3: return 4;
    }
    return 0;
}

std::int64_t TFrameCompression::SetSourceStream(fmx::TVertexFormat AFormat, const fmx::TVertexBuffer& ABuffer,
                                                fmx::TMemoryStream& AStream)
{
    const std::int32_t size = AttributeSize(AFormat);
    const std::int32_t count = ABuffer.Length();
    const auto* records = static_cast<const std::uint8_t*>(ABuffer.Buffer());
    std::int64_t written = 0;
    if (ABuffer.VertexSize() == size) {
        written = static_cast<std::int64_t>(ABuffer.Size());
        AStream.WriteBuffer(records, written);
    } else if (count > 0) {
        const int slot = ColorSlot(AFormat);
        const TVertexFormat stored =
            slot >= 0 ? static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::Color0) + slot) : AFormat;
        const std::int32_t offset = ABuffer.ComponentOffset(stored);
        const bool packedColors =
            offset < 0 && slot >= 0 &&
            ABuffer.ComponentOffset(static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::ColorF0) + slot)) >= 0;
        if (offset < 0 && !packedColors)
            RaiseMissing(AFormat, ABuffer);
        // The attribute goes straight into the stream's memory, grown once.
        const std::int64_t start = AStream.Position();
        written = static_cast<std::int64_t>(count) * size;
        AStream.SetSize(std::max(AStream.Size(), start + written));
        std::uint8_t* out = AStream.Memory() + start;
        if (offset >= 0) {
            // The attribute as it is stored; for colours this is what the 32-bit accessor reads.
            const std::size_t stride = static_cast<std::size_t>(ABuffer.VertexSize());
            switch (size) {
            case 12: CopyStrided<12>(out, records + offset, stride, count); break;
            case 8: CopyStrided<8>(out, records + offset, stride, count); break;
            default: CopyStrided<4>(out, records + offset, stride, count); break;
            }
        } else {
            // Float colours are packed to 32 bits by the buffer's colour accessor.
            for (std::int32_t i = 0; i < count; ++i, out += 4) {
                const std::uint32_t color = ABuffer.Color(slot, i);
                std::memcpy(out, &color, 4);
            }
        }
    }
    AStream.SetPosition(0);
    return written;
}

void TFrameCompression::SetSourceStream(const void* AData, std::int64_t ASize, fmx::TMemoryStream& AStream)
{
    AStream.WriteBuffer(AData, ASize);
    AStream.SetPosition(0);
}

std::unique_ptr<fmx::TMemoryStream> TFrameCompression::GetSourceStream(fmx::TVertexFormat AFormat,
                                                                       const fmx::TVertexBuffer& ABuffer)
{
    auto stream = std::make_unique<fmx::TMemoryStream>();
    SetSourceStream(AFormat, ABuffer, *stream);
    return stream;
}

std::unique_ptr<fmx::TMemoryStream> TFrameCompression::GetSourceStream(const void* AData, std::int64_t ASize)
{
    auto stream = std::make_unique<fmx::TMemoryStream>();
    SetSourceStream(AData, ASize, *stream);
    return stream;
}

std::unique_ptr<fmx::TMemoryStream> TFrameCompression::Compress(fmx::TVertexFormat AFormat,
                                                                const fmx::TVertexBuffer& ABuffer)
{
    const auto source = GetSourceStream(AFormat, ABuffer);
    return Compress(source->Memory(), source->Size());
}

std::unique_ptr<fmx::TMemoryStream> TFrameCompression::Compress(const void* AData, std::int64_t ASize)
{
    auto stream = std::make_unique<fmx::TMemoryStream>();
    DeflateInto(static_cast<const std::uint8_t*>(AData), std::max<std::int64_t>(ASize, 0), *stream, Z_BEST_COMPRESSION);
    return stream;
}

void TFrameCompression::Compress(const void* AData, std::int64_t ASize, fmx::TStream& AOut, int ALevel)
{
    static_assert(ZlibDefaultLevel == Z_DEFAULT_COMPRESSION);
    DeflateInto(static_cast<const std::uint8_t*>(AData), std::max<std::int64_t>(ASize, 0), AOut, ALevel);
}

namespace {

// Inflates from AStream's position into ABuffer, which offers Data(), Capacity() and
// Grow(capacity), and answers the length inflated.
template <class TBuffer>
std::int64_t InflateInto(fmx::TStream& AStream, const TFrameCompression::TInflateSettings& ASettings, TBuffer& ABuffer)
{
    z_stream z{};
    // Window bits 15 + 32: zlib finds the wrapper, zlib or gzip, from the first bytes.
    int code = inflateInit2(&z, ASettings.AcceptGzip ? 15 + 32 : 15);
    if (code != Z_OK)
        RaiseZlib("inflateInit2", code, z);
    const fmx::TFinally end([&] { inflateEnd(&z); });
    // A memory stream is inflated from its own bytes; any other stream through a block buffer.
    auto* memory = dynamic_cast<fmx::TMemoryStream*>(&AStream);
    const std::int64_t available = AStream.Size() - AStream.Position();
    std::vector<std::uint8_t> in(memory ? 0
                                        : static_cast<std::size_t>(std::clamp<std::int64_t>(available, 1, BlockSize)));
    std::int64_t consumed = 0;
    // The bytes go straight into the result, sized for the expected length or, without one, for
    // a few times the compressed length (frames compress a few times over), and doubled when
    // that is short. With a limit the result never grows beyond one byte more than it, which
    // tells a stream that goes on from one that ends there.
    const std::int64_t limit = ASettings.MaxSize > 0 ? ASettings.MaxSize : 0;
    // (A size past the limit leaves room for one byte more: the limit is below INT64_MAX then.)
    const auto bounded = [limit](std::int64_t size) { return limit > 0 && size > limit ? limit + 1 : size; };
    ABuffer.Grow(bounded(ASettings.ExpectedSize > 0 ? ASettings.ExpectedSize
                                                    : std::clamp<std::int64_t>(available * 4, 4096, 64 * BlockSize)));
    std::int64_t produced = 0;
    code = Z_OK;
    while (code != Z_STREAM_END) {
        if (z.avail_in == 0) {
            std::int64_t n = 0;
            if (memory) {
                n = std::min(available - consumed, BlockSize);
                z.next_in = memory->Memory() ? memory->Memory() + (memory->Position() + consumed) : nullptr;
                consumed += std::max<std::int64_t>(n, 0);
            } else {
                n = AStream.Read(in.data(), static_cast<std::int64_t>(in.size()));
                z.next_in = in.data();
            }
            if (n <= 0)
                throw EZorvaneCompressionError("inflate failed: unexpected end of compressed data");
            z.avail_in = static_cast<uInt>(n);
        }
        if (produced == ABuffer.Capacity())
            ABuffer.Grow(bounded(ABuffer.Capacity() * 2));
        const std::int64_t room =
            std::min<std::int64_t>(ABuffer.Capacity() - produced, std::numeric_limits<uInt>::max());
        z.next_out = ABuffer.Data() + produced;
        z.avail_out = static_cast<uInt>(room);
        // Asking for the end at once lets zlib skip its window when the room suffices; short
        // of input or room it answers Z_BUF_ERROR and goes on like Z_NO_FLUSH.
        code = inflate(&z, Z_FINISH);
        produced += room - static_cast<std::int64_t>(z.avail_out);
        if (limit > 0 && produced > limit)
            throw EZorvaneInflateLimitError(fmx::Format("inflate failed: more than %d bytes", limit));
        if (code == Z_BUF_ERROR && (z.avail_in == 0 || z.avail_out == 0))
            continue;
        if (code != Z_OK && code != Z_STREAM_END)
            RaiseZlib("inflate", code == Z_BUF_ERROR ? Z_DATA_ERROR : code, z);
    }
    // The stream ends up right after the zlib data, whatever was read ahead.
    if (memory)
        AStream.Seek(consumed - static_cast<std::int64_t>(z.avail_in), fmx::TSeekOrigin::Current);
    else if (z.avail_in > 0)
        AStream.Seek(-static_cast<std::int64_t>(z.avail_in), fmx::TSeekOrigin::Current);
    return produced;
}

struct TStreamBuffer {
    fmx::TMemoryStream& Stream;
    std::uint8_t* Data() { return Stream.Memory(); }
    std::int64_t Capacity() const { return Stream.Size(); }
    void Grow(std::int64_t ACapacity) { Stream.SetSize(ACapacity); }
};

} // namespace

std::unique_ptr<fmx::TMemoryStream> TFrameCompression::Decompress(fmx::TStream& AStream,
                                                                  const TInflateSettings& ASettings)
{
    auto result = std::make_unique<fmx::TMemoryStream>();
    TStreamBuffer buffer{*result};
    result->SetSize(InflateInto(AStream, ASettings, buffer));
    result->SetPosition(0);
    return result;
}

TInflatedBytes TFrameCompression::Inflate(fmx::TStream& AStream, const TInflateSettings& ASettings)
{
    TInflatedBytes result;
    result.FSize = InflateInto(AStream, ASettings, result);
    return result;
}

// ---------------------------------------------------------------------------------------------
// TInflatedBytes

TInflatedBytes::TInflatedBytes(TInflatedBytes&& AOther) noexcept
    : FData(std::exchange(AOther.FData, nullptr)), FSize(std::exchange(AOther.FSize, 0)),
      FCapacity(std::exchange(AOther.FCapacity, 0))
{
}

TInflatedBytes& TInflatedBytes::operator=(TInflatedBytes&& AOther) noexcept
{
    if (this != &AOther) {
        std::free(FData);
        FData = std::exchange(AOther.FData, nullptr);
        FSize = std::exchange(AOther.FSize, 0);
        FCapacity = std::exchange(AOther.FCapacity, 0);
    }
    return *this;
}

TInflatedBytes::~TInflatedBytes()
{
    std::free(FData);
}

void TInflatedBytes::Grow(std::int64_t ACapacity)
{
    // realloc moves a large block's pages rather than copying them, and nothing is cleared: the
    // inflated bytes are the first to touch the memory. (Large pages were tried: on these
    // machines the kernel compacts memory to make them and the inflation took twice as long.)
    auto* grown = static_cast<std::uint8_t*>(std::realloc(FData, static_cast<std::size_t>(ACapacity)));
    if (!grown)
        throw std::bad_alloc();
    FData = grown;
    FCapacity = ACapacity;
}

// ---------------------------------------------------------------------------------------------
// TZCompressionStream

struct TZCompressionStream::TState {
    z_stream Z{};
    std::vector<std::uint8_t> Out;
};

TZCompressionStream::TZCompressionStream(fmx::TStream& ATarget, int ALevel, std::int64_t ASizeHint)
    : FTarget(ATarget), FState(std::make_unique<TState>())
{
    z_stream& z = FState->Z;
    const int code = deflateInit2(&z, ALevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (code != Z_OK)
        RaiseZlib("deflateInit2", code, z);
    // Room for what the hinted input deflates to at worst, within one block.
    const std::int64_t hint = ASizeHint > 0 ? std::min(ASizeHint, BlockSize) : BlockSize;
    FState->Out.resize(static_cast<std::size_t>(
        std::min<std::int64_t>(BlockSize, static_cast<std::int64_t>(deflateBound(&z, static_cast<uLong>(hint))))));
}

TZCompressionStream::~TZCompressionStream()
{
    deflateEnd(&FState->Z);
}

std::int64_t TZCompressionStream::Read(void*, std::int64_t)
{
    throw fmx::EReadError("a compression stream cannot be read");
}

std::int64_t TZCompressionStream::Seek(std::int64_t offset, fmx::TSeekOrigin origin)
{
    if (offset == 0 && origin != fmx::TSeekOrigin::Beginning)
        return FWritten;
    throw fmx::EStreamError("a compression stream cannot seek");
}

void TZCompressionStream::SetSize(std::int64_t)
{
    throw fmx::EStreamError("a compression stream cannot change its size");
}

void TZCompressionStream::Deflate(int AFlush)
{
    z_stream& z = FState->Z;
    std::vector<std::uint8_t>& out = FState->Out;
    do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int code = deflate(&z, AFlush);
        if (code == Z_STREAM_ERROR)
            RaiseZlib("deflate", code, z);
        FTarget.WriteBuffer(out.data(), static_cast<std::int64_t>(out.size() - z.avail_out));
    } while (z.avail_out == 0);
}

std::int64_t TZCompressionStream::Write(const void* buffer, std::int64_t count)
{
    if (FFinished)
        throw fmx::EWriteError("a finished compression stream takes no more bytes");
    const auto* data = static_cast<const std::uint8_t*>(buffer);
    for (std::int64_t offset = 0; offset < count;) {
        const std::int64_t piece = std::min(count - offset, BlockSize);
        FState->Z.next_in = const_cast<Bytef*>(data + offset);
        FState->Z.avail_in = static_cast<uInt>(piece);
        Deflate(Z_NO_FLUSH);
        offset += piece;
    }
    FWritten += std::max<std::int64_t>(count, 0);
    return std::max<std::int64_t>(count, 0);
}

void TZCompressionStream::Finish()
{
    if (FFinished)
        return;
    FState->Z.next_in = nullptr;
    FState->Z.avail_in = 0;
    Deflate(Z_FINISH);
    FFinished = true;
}

} // namespace zorvane
