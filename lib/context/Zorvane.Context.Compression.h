#pragma once
// Frame compression: extraction of one vertex attribute from a vertex buffer and the
// zlib streams that hold baked frames.

#include "Fmx.MeshData.h"
#include "Fmx.Streams.h"

#include <cstdint>
#include <memory>

namespace zorvane {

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
    // Inflates from AStream's position (window bits 15) into a new stream positioned at 0.
    // AExpectedSize, when known (the length the same stream inflated to before), sizes the
    // result at once; the result's length is the inflated one whatever it says.
    // Data that is no complete zlib stream raises EZorvaneCompressionError.
    static std::unique_ptr<fmx::TMemoryStream> Decompress(fmx::TStream& AStream, std::int64_t AExpectedSize = 0);
};

FMX_DECLARE_EXCEPTION(EZorvaneCompressionError, fmx::Exception);

} // namespace zorvane
