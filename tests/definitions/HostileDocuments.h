#pragma once
// Model documents whose reading costs the square of their size unless the readers look
// definitions up through indexes: many stages of one animation (each new stage's id checked
// against every stage before it), many segments each naming a node that is not there (each a
// walk of the whole tree), many children of one node (each checked against every child before
// it). The tests, the benchmark and fuzz/make-corpus build the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <zlib.h>

namespace zvtest {

enum class THostileShape { Stages, Segments, Children };

inline const char* HostileShapeName(THostileShape AShape)
{
    switch (AShape) {
    case THostileShape::Stages: return "stages";
    case THostileShape::Segments: return "segments";
    case THostileShape::Children: return "children";
    }
    return "";
}

// A model document of the shape, ABytes long or a few bytes more, with ACount set to the number
// of stages, segments or children it holds. Stages are named by numbers and all animate the one
// node "N"; segments refer to "missing"; children are empty objects (mesh definitions).
inline std::string HostileModelJSON(THostileShape AShape, std::size_t ABytes, std::size_t* ACount = nullptr)
{
    // The text around the items, and each item (stages are numbered, so made in the loop).
    struct TParts {
        std::string_view Head, Item, Tail;
    };
    const TParts parts = [AShape]() -> TParts {
        switch (AShape) {
        case THostileShape::Stages:
            return {R"({"Children":[{"Type":"Zorvane.DefTypes.TTransformDef","Id":"N"}],)"
                    R"("Animations":[{"Id":"Walk","Stages":[)",
                    "", "]}]}"};
        case THostileShape::Segments:
            return {R"({"Children":[)", R"({"Type":"Zorvane.DefTypes.TSegmentDef","Reference":"missing"})", "]}"};
        case THostileShape::Children: return {R"({"Children":[)", "{}", "]}"};
        }
        return {};
    }();
    const std::string_view head = parts.Head, item = parts.Item, tail = parts.Tail;
    std::string text(head);
    text.reserve(ABytes + 64);
    std::size_t count = 0;
    while (count == 0 || text.size() + tail.size() < ABytes) {
        if (count > 0)
            text += ',';
        if (AShape == THostileShape::Stages)
            text += R"({"Id":")" + std::to_string(count) + R"(","Reference":"N"})";
        else
            text += item;
        ++count;
    }
    text += tail;
    if (ACount)
        *ACount = count;
    return text;
}

// A Z3D file holding a document as its body: the 32-byte header, then the JSON text, not
// compressed.
inline std::string PlainJSONZ3D(std::string_view ADocument)
{
    std::string file(32, '\0');
    std::memcpy(file.data(), "Zorvane3D ", 10);
    file[12] = 4; // version
    file[24] = 1; // JSON text
    return file.append(ADocument);
}

// A Z3D file holding the hostile document as its body.
inline std::string HostileZ3D(THostileShape AShape, std::size_t ABytes, std::size_t* ACount = nullptr)
{
    return PlainJSONZ3D(HostileModelJSON(AShape, ABytes, ACount));
}

// A zipped Z3D file, AStoredBytes long or a little more, whose body inflates to a model
// document of nothing but empty children (mesh definitions): some thousand times its size in
// JSON, three bytes a definition. Built in moments at any size: one piece of "{}," is deflated
// on its own (ended by a full flush, its bytes stand alone) and repeated; AInflated receives
// the length of the document.
inline std::string HostileZippedZ3D(std::size_t AStoredBytes, std::size_t* AInflated = nullptr)
{
    const std::string head = R"({"Children":[)", tail = "{}]}";
    std::string piece;
    for (int i = 0; i < 64 * 1024; ++i)
        piece += "{},";
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    const auto deflated = [&z](const std::string& AText, int AFlush) {
        std::string out(deflateBound(&z, static_cast<uLong>(AText.size())) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AText.data()));
        z.avail_in = static_cast<uInt>(AText.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, AFlush);
        out.resize(out.size() - z.avail_out);
        return out;
    };
    std::string file(32, '\0');
    std::memcpy(file.data(), "Zorvane3D ", 10);
    file[12] = 4;       // version
    file[24] = 1;       // JSON text
    file[28] = 2;       // zipped
    file += "\x78\xDA"; // the zlib wrapper: deflate, 32 KB window, best compression
    file += deflated(head, Z_FULL_FLUSH);
    const std::string repeated = deflated(piece, Z_FULL_FLUSH);
    const std::string end = deflated(tail, Z_FINISH);
    deflateEnd(&z);
    uLong adler =
        adler32(adler32(1, nullptr, 0), reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size()));
    const uLong pieceAdler =
        adler32(adler32(1, nullptr, 0), reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
    std::size_t inflated = head.size() + tail.size();
    while (file.size() + end.size() + 4 < AStoredBytes || inflated == head.size() + tail.size()) {
        file += repeated;
        adler = adler32_combine(adler, pieceAdler, static_cast<z_off_t>(piece.size()));
        inflated += piece.size();
    }
    file += end;
    adler = adler32_combine(
        adler,
        adler32(adler32(1, nullptr, 0), reinterpret_cast<const Bytef*>(tail.data()), static_cast<uInt>(tail.size())),
        static_cast<z_off_t>(tail.size()));
    for (int shift = 24; shift >= 0; shift -= 8)
        file += static_cast<char>((adler >> shift) & 0xFF);
    if (AInflated)
        *AInflated = inflated;
    return file;
}

} // namespace zvtest
