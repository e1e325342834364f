#pragma once
// What reading a Z3D body the engine wrote counts against the read's budget for each byte of
// the body (its JSON text or BSON, before it is zipped), derived from what the reader charges
// for each kind of token the writer writes, at the kind's costliest shape: the one the writer
// gives the fewest bytes.
//
// What a read counts (Zorvane.DefTypes.ReadBudget.h), first while it parses the body, then while
// it makes the definitions:
// - Parsing: the body itself, one byte a byte (inflated, copied, or copied by the text parser),
//   and each value and name it meets, 16 bytes (a tree node): on the stack until its array or
//   object ends, which releases them before it takes its room in the tree: 16 bytes a value of
//   an array, 32 a pair of an object (BSON's documents too: TJSONTreeBuilder sizes them as the
//   text parser does), and for a string or name its characters and a zero rounded up to 8 (at
//   most 8 more than its length; short ones live in their node). The tree's arena cuts these
//   from chunks and leaves a chunk with less than JSONBlockThreshold unused: the tree takes at
//   most TreeShare (64 KiB for 56 KiB less a header) of what its nodes and texts take, beyond
//   its first chunks.
// - Making the definitions: the body is gone (the tree holds all it said) and the tree stays;
//   each definition counts its instance and DefinitionOverhead; a mesh's vertex buffer its
//   records, at most 4 bytes a number of the text (a float, or a 32-bit colour); an entry of a
//   vertex-index map its pair (the map is reserved for its entries at once) and
//   DictionaryEntryOverhead, and its indices; an entry of a node's properties its pair twice
//   (they grow as they come), DictionaryEntryOverhead and what its name and value hold on the
//   heap.
// A token so counts its tree share and the body's byte while parsed, and its tree share and what
// is made of it while the definitions are made; a body counts at most the most of either phase
// for each of its bytes (MostCountedPerBodyByte, the costliest kind of ReadCosts) beyond what
// any read may take (MostCountedBesides: the arena's first chunks, the model's own definition).
// A definition's text holds every key of its class, which the writer writes at its defaults
// too: hundreds of bytes for an instance and overhead of at most two kilobytes, far below the
// costliest kind (WrittenModelsReadBackTest reads every kind of definition a model holds).
//
// The reader allows each unpacked byte of a body (a zipped body inflated, a package's archive
// entry, which holds its bytes while the model is read from them) that much and the byte itself
// (TReadBudget::BytesPerUnpackedByte): what the engine writes, zipped however well, is never
// refused for unpacking too far; and the writer skips reading back what it wrote where the bound
// shows that the reading cannot be refused (TZorvaneZ3DExporter).

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "Zorvane.DefTypes.Json.h"
#include "Zorvane.DefTypes.ReadBudget.h"
#include "Zorvane.DefTypes.Vertices.h"
#include "Zorvane.DefTypes.h"

namespace zorvane {

struct TReadCostOfKind {
    std::string_view Kind;
    // The costliest shape, and the bytes the writer gives it (compact JSON; BSON).
    std::string_view Shape;
    std::int64_t TextBytes;
    // Its nodes and texts in the tree; and what the definitions make of it, or, for a row of
    // the parsing, the body's own bytes.
    std::int64_t TreeBytes;
    std::int64_t OtherBytes;
};

namespace ReadCost {

inline constexpr std::int64_t Node = sizeof(TJSONNode);
inline constexpr std::int64_t Pair = 2 * Node;
// The most a text of no characters takes in the tree beside its node (a zero, rounded up).
inline constexpr std::int64_t Text = 8;
// What the tree takes for what its nodes and texts take: TreeShare / TreeBase.
inline constexpr std::int64_t TreeShare = JSONMaxChunkSize;
inline constexpr std::int64_t TreeBase = JSONMaxChunkSize - JSONBlockThreshold - JSONChunkHeaderSize;
inline constexpr std::int64_t VertexMapEntry = sizeof(TVertexIndexMap::TPair) + TReadBudget::DictionaryEntryOverhead;
inline constexpr std::int64_t PropertyEntry = 2 * sizeof(TProperties::TPair) + TReadBudget::DictionaryEntryOverhead;
// A vertex buffer's bytes for one number of the text.
inline constexpr std::int64_t VertexNumber = 4;
// The heap a property's value holds when it is the number 0 (its text and a zero).
inline constexpr std::int64_t NumberText = 2;

} // namespace ReadCost

// Each kind of token the writer writes, at its costliest shape, in compact JSON (the shortest
// text: indented JSON only adds blanks) and in BSON (a number there is a double of 8 bytes, an
// element its type byte and its name with a zero before its value, an array's names its
// indices). The parsing rows count the body's own byte beside the tree.
inline constexpr TReadCostOfKind ReadCosts[] = {
    // Parsing: a value per two bytes of text is the densest JSON; BSON's densest is a null in
    // an array (its type and the index "0").
    {"a value, parsed", "0,", 2, ReadCost::Node, 2},
    {"a value, parsed (BSON)", "0A '0' 00", 3, ReadCost::Node, 3},
    {"an empty array or object as a value, parsed", "[],", 3, ReadCost::Node, 3},
    {"a string, parsed", "\"\",", 3, ReadCost::Node + ReadCost::Text, 3},
    {"a pair whose name is a string", "\"\":0,", 5, ReadCost::Pair + ReadCost::Text, 5},
    // A mesh's vertex arrays: every number a float or a 32-bit colour of a record.
    {"a number of a vertex array", "0,", 2, ReadCost::Node, ReadCost::VertexNumber},
    {"a number of a vertex array (BSON)", "01 '0' 00 <8 bytes>", 11, ReadCost::Node, ReadCost::VertexNumber},
    // A mesh's vertex-index map: an imported vertex's number and the indices made from it.
    {"an entry of a vertex-index map", "\"0\":[],", 7, ReadCost::Pair, ReadCost::VertexMapEntry},
    {"an entry of a vertex-index map (BSON)", "04 '0' 00 05 00 00 00 00", 8, ReadCost::Pair, ReadCost::VertexMapEntry},
    {"an entry of a vertex-index map with an index", "\"0\":[0],", 8, ReadCost::Pair + ReadCost::Node,
     ReadCost::VertexMapEntry + 4},
    {"an entry of a vertex-index map with an index (BSON)", "04 '0' 00 10 00 00 00 01 '0' 00 <8 bytes> 00", 19,
     ReadCost::Pair + ReadCost::Node, ReadCost::VertexMapEntry + 4},
    // A node's properties: an object of a name and a value, in an array.
    {"a property", "{\"Name\":\"\",\"Value\":0},", 23, ReadCost::Node + 2 * ReadCost::Pair,
     ReadCost::PropertyEntry + ReadCost::NumberText},
    {"a property (BSON)", "03 '0' 00 <4> 02 'Name' 00 01 00 00 00 00 0A 'Value' 00 00", 26,
     ReadCost::Node + 2 * ReadCost::Pair, ReadCost::PropertyEntry},
};

// What a row counts, times TreeBase.
constexpr std::int64_t ScaledCount(const TReadCostOfKind& AKind) noexcept
{
    return AKind.TreeBytes * ReadCost::TreeShare + AKind.OtherBytes * ReadCost::TreeBase;
}

// The least whole number of bytes for each byte of the body that covers every kind.
constexpr std::int64_t MostCountedPerBodyByteOf(const auto& AKinds) noexcept
{
    std::int64_t most = 0;
    for (const TReadCostOfKind& kind : AKinds) {
        const std::int64_t below = kind.TextBytes * ReadCost::TreeBase;
        most = std::max(most, (ScaledCount(kind) + below - 1) / below);
    }
    return most;
}

inline constexpr std::int64_t MostCountedPerBodyByte = MostCountedPerBodyByteOf(ReadCosts);
static_assert(TReadBudget::BytesPerUnpackedByte == MostCountedPerBodyByte + 1,
              "the reader allows an unpacked byte what reading what the engine writes counts for it, and the byte");

} // namespace zorvane
