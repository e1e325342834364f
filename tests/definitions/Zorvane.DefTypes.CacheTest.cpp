/*
 * Tests TAnimationFrameCompression in two halves: pulling one vertex attribute out of a buffer as
 * tightly packed bytes, and packing bytes into a zlib stream and back. The attribute tests fill a
 * three-vertex buffer with MakeBuffer, read the same values back through the buffer's accessors
 * and compare their Packed bytes with the stream. The compression tests depend on stream
 * positions: Compress leaves its result at the end, and Decompress reads from wherever the stream
 * stands, so a rewind comes between them.
 */
#include "Zorvane.DefTypes.Cache.h"

#include "SourceBytes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

using namespace zorvane;
using fmx::TVertexFormat;
using fmx::TVertexFormats;

namespace {

template <typename T>
std::vector<std::uint8_t> Packed(const std::vector<T>& AValues)
{
    // Copies the elements' raw memory, so T must be trivially copyable and free of padding for a
    // byte comparison to mean anything.
    std::vector<std::uint8_t> bytes(AValues.size() * sizeof(T));
    std::memcpy(bytes.data(), AValues.data(), bytes.size());
    return bytes;
}

// Three vertices with a distinct value in every component, so a wrong offset shows.
fmx::TVertexBuffer MakeBuffer(TVertexFormats AFormat)
{
    fmx::TVertexBuffer buffer(AFormat, 3);
    for (int i = 0; i < 3; ++i) {
        const float f = static_cast<float>(i);
        if (AFormat.Contains(TVertexFormat::Vertex))
            buffer.SetVertices(i, {f + 0.1f, f + 0.2f, f + 0.3f});
        if (AFormat.Contains(TVertexFormat::Normal))
            buffer.SetNormals(i, {f + 10.1f, f + 10.2f, f + 10.3f});
        if (AFormat.Contains(TVertexFormat::TexCoord1))
            buffer.SetTexCoord(1, i, {f + 20.5f, f + 21.5f});
        // Both colour formats are filled through the same 32-bit setter. Each vertex adds one to
        // red, green and blue without a carry between them: vertex 2 gets 0xFF122232.
        if (AFormat.Contains(TVertexFormat::Color0) || AFormat.Contains(TVertexFormat::ColorF0))
            buffer.SetColor(0, i, 0xFF102030u + static_cast<std::uint32_t>(i) * 0x00010101u);
    }
    return buffer;
}

TEST(FrameCompressionTest, ExtractsOneAttributeTightlyPacked)
{
    const auto buffer = MakeBuffer({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord1});
    auto normals = TAnimationFrameCompression::GetSourceStream(TVertexFormat::Normal, buffer);
    // The stream comes back rewound, so a caller can read it straight away.
    EXPECT_EQ(normals->Position(), 0);
    std::vector<fmx::TPoint3D> expected;
    for (int i = 0; i < 3; ++i)
        expected.push_back(buffer.Normals(i));
    EXPECT_EQ(normals->Bytes(), Packed(expected));

    auto texCoords = TAnimationFrameCompression::GetSourceStream(TVertexFormat::TexCoord1, buffer);
    std::vector<fmx::TPointF> coords;
    for (int i = 0; i < 3; ++i)
        coords.push_back(buffer.TexCoord(1, i));
    EXPECT_EQ(texCoords->Bytes(), Packed(coords));
}

TEST(FrameCompressionTest, ABufferOfOnlyThatAttributeIsWrittenWhole)
{
    const auto buffer = MakeBuffer({TVertexFormat::Normal});
    auto stream = TAnimationFrameCompression::GetSourceStream(TVertexFormat::Normal, buffer);
    EXPECT_EQ(stream->Bytes(), zvtest::Bytes(buffer));
}

TEST(FrameCompressionTest, ColoursGoThroughTheThirtyTwoBitAccessor)
{
    // A float colour is written as the 4-byte value the colour accessor answers, not 16 bytes.
    for (const TVertexFormat stored : {TVertexFormat::Color0, TVertexFormat::ColorF0}) {
        const auto buffer = MakeBuffer({TVertexFormat::Vertex, stored});
        // ColorF0 is requested in both passes, so a buffer that stores Color0 must satisfy it too.
        auto stream = TAnimationFrameCompression::GetSourceStream(TVertexFormat::ColorF0, buffer);
        std::vector<std::uint32_t> expected;
        for (int i = 0; i < 3; ++i)
            expected.push_back(buffer.Color(0, i));
        EXPECT_EQ(stream->Bytes(), Packed(expected)) << "stored as " << static_cast<int>(stored);
    }
}

TEST(FrameCompressionTest, AMissingComponentIsAnError)
{
    const auto buffer = MakeBuffer({TVertexFormat::Vertex, TVertexFormat::TexCoord1});
    fmx::TMemoryStream stream;
    EXPECT_THROW(TAnimationFrameCompression::SetSourceStream(TVertexFormat::Normal, buffer, stream), fmx::Exception);
    EXPECT_THROW(TAnimationFrameCompression::SetSourceStream(TVertexFormat::Color2, buffer, stream), fmx::Exception);
}

TEST(FrameCompressionTest, CompressAndDecompressRoundTrip)
{
    // 3145745 bytes, an odd length, so work done in power-of-two blocks ends with a partial one.
    std::vector<std::uint8_t> data(3 * 1024 * 1024 + 17);
    // The first term repeats every 256 bytes; the shifted term changes every 512, so neighbouring
    // blocks differ: byte 0 is 0 and byte 512 is 1.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
    auto compressed = TAnimationFrameCompression::Compress(data.data(), static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(compressed->Position(), compressed->Size());
    // A standard zlib stream: zlib's own inflate reads it.
    std::vector<std::uint8_t> viaZlib(data.size());
    // uncompress takes the buffer's capacity here and overwrites it with the number of bytes
    // produced.
    uLongf length = static_cast<uLongf>(viaZlib.size());
    ASSERT_EQ(uncompress(viaZlib.data(), &length, compressed->Memory(), static_cast<uLong>(compressed->Size())), Z_OK);
    EXPECT_EQ(viaZlib, data);

    compressed->SetPosition(0);
    auto inflated = TAnimationFrameCompression::Decompress(*compressed);
    EXPECT_EQ(inflated->Position(), 0);
    EXPECT_EQ(inflated->Bytes(), data);
}

TEST(FrameCompressionTest, ZeroBytesMakeAValidStreamThatInflatesToNothing)
{
    auto compressed = TAnimationFrameCompression::Compress(nullptr, 0);
    // Even with no data, a zlib stream carries its header and checksum.
    EXPECT_GT(compressed->Size(), 0);
    compressed->SetPosition(0);
    EXPECT_EQ(TAnimationFrameCompression::Decompress(*compressed)->Size(), 0);
}

TEST(FrameCompressionTest, DecompressStartsAtThePositionAndStopsAtTheStreamEnd)
{
    const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5};
    auto compressed = TAnimationFrameCompression::Compress(data.data(), 5);
    fmx::TMemoryStream framed;
    const std::uint8_t prefix[3] = {9, 9, 9};
    framed.WriteBuffer(prefix, 3);
    // There is no rewind first, so the checks below hold only if CopyFrom takes the whole stream
    // whatever its position.
    framed.CopyFrom(*compressed);
    framed.WriteBuffer(prefix, 3);
    framed.SetPosition(3);
    EXPECT_EQ(TAnimationFrameCompression::Decompress(framed)->Bytes(), data);
    // The position must end right after the compressed data, with the three trailing bytes unread,
    // even if inflating read ahead.
    EXPECT_EQ(framed.Position(), 3 + compressed->Size());
}

TEST(FrameCompressionTest, CorruptOrTruncatedDataIsAClearError)
{
    const std::vector<std::uint8_t> data(1000, 42);
    auto compressed = TAnimationFrameCompression::Compress(data.data(), 1000);
    fmx::TMemoryStream truncated;
    // Cuts into the four-byte checksum that ends a zlib stream, so all the data may inflate and
    // the end is still never reached.
    truncated.WriteBuffer(compressed->Memory(), compressed->Size() - 3);
    truncated.SetPosition(0);
    EXPECT_THROW(TAnimationFrameCompression::Decompress(truncated), EZorvaneCompressionError);

    fmx::TMemoryStream garbage;
    // Bytes of 42 (0x2A) cannot open a zlib stream: the low four bits of the first byte must be 8,
    // and here they are 10.
    garbage.WriteBuffer(data.data(), 100);
    garbage.SetPosition(0);
    EXPECT_THROW(TAnimationFrameCompression::Decompress(garbage), EZorvaneCompressionError);
}

} // namespace
