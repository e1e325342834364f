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

// A Z3D file holding the document as its body: JSON text, not compressed.
inline std::string HostileZ3D(THostileShape AShape, std::size_t ABytes, std::size_t* ACount = nullptr)
{
    std::string file(32, '\0');
    std::memcpy(file.data(), "Zorvane3D ", 10);
    file[12] = 4; // version
    file[24] = 1; // JSON text
    return file + HostileModelJSON(AShape, ABytes, ACount);
}

} // namespace zvtest
