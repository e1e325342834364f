#pragma once
// Records of vertex assembly that mesh definitions take: the importers' vertex record, the
// attribute indices of a polygon corner, a triangle of vertex indices, and the map from an
// imported vertex number to the vertices made from it.

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Fmx.Collections.h"
#include "Fmx.Colors.h"
#include "Fmx.EnumSet.h"
#include "Fmx.Types.h"
#include "Fmx.Types3D.h"

namespace zorvane {

class TJSONObject;
class TJSONValue;

// A sequence of plain values that keeps up to N of them inside itself and moves to the heap
// only beyond that, so that records with few entries are copied without allocating.
template <typename T, std::size_t N>
class TInlineArray {
    static_assert(std::is_trivially_copyable_v<T> && N > 0);

public:
    TInlineArray() noexcept = default;
    TInlineArray(std::initializer_list<T> AValues) { assign(AValues.begin(), AValues.end()); }
    TInlineArray(const TInlineArray& AOther) { assign(AOther.begin(), AOther.end()); }
    TInlineArray(TInlineArray&& AOther) noexcept { Take(AOther); }
    TInlineArray& operator=(const TInlineArray& AOther)
    {
        if (this != &AOther)
            assign(AOther.begin(), AOther.end());
        return *this;
    }
    TInlineArray& operator=(TInlineArray&& AOther) noexcept
    {
        if (this != &AOther) {
            FHeap.reset();
            Take(AOther);
        }
        return *this;
    }
    TInlineArray& operator=(std::initializer_list<T> AValues)
    {
        assign(AValues.begin(), AValues.end());
        return *this;
    }

    std::size_t size() const noexcept { return FSize; }
    bool empty() const noexcept { return FSize == 0; }
    T* data() noexcept { return FHeap ? FHeap.get() : FInline; }
    const T* data() const noexcept { return FHeap ? FHeap.get() : FInline; }
    T& operator[](std::size_t AIndex) noexcept { return data()[AIndex]; }
    const T& operator[](std::size_t AIndex) const noexcept { return data()[AIndex]; }
    T* begin() noexcept { return data(); }
    T* end() noexcept { return data() + FSize; }
    const T* begin() const noexcept { return data(); }
    const T* end() const noexcept { return data() + FSize; }

    void clear() noexcept { FSize = 0; }
    // New entries are value-initialised.
    void resize(std::size_t ACount)
    {
        Reserve(ACount);
        std::fill(data() + std::min(FSize, ACount), data() + ACount, T{});
        FSize = ACount;
    }
    void push_back(const T& AValue)
    {
        if (FSize == FCapacity) {
            const T copy = AValue; // AValue may be one of the entries
            Reserve(FCapacity * 2);
            data()[FSize++] = copy;
            return;
        }
        data()[FSize++] = AValue;
    }
    void assign(const T* AFirst, const T* ALast)
    {
        const auto count = static_cast<std::size_t>(ALast - AFirst);
        FSize = 0;
        Reserve(count);
        std::copy(AFirst, ALast, data());
        FSize = count;
    }

private:
    void Reserve(std::size_t ACapacity)
    {
        if (ACapacity <= FCapacity)
            return;
        auto heap = std::make_unique<T[]>(ACapacity);
        std::copy(begin(), end(), heap.get());
        FHeap = std::move(heap);
        FCapacity = ACapacity;
    }
    void Take(TInlineArray& AOther) noexcept
    {
        FSize = AOther.FSize;
        if (AOther.FHeap) {
            FHeap = std::move(AOther.FHeap);
            FCapacity = AOther.FCapacity;
        } else {
            FCapacity = N;
            std::copy(AOther.FInline, AOther.FInline + AOther.FSize, FInline);
        }
        AOther.FSize = 0;
        AOther.FCapacity = N;
    }

    T FInline[N]{};
    std::unique_ptr<T[]> FHeap;
    std::size_t FSize = 0;
    std::size_t FCapacity = N;
};

enum class TVertexDataFlag : std::uint8_t { CalcNormals, CalcTangents, CalcTexCoords };
using TVertexDataFlags = fmx::TEnumSet<TVertexDataFlag>;

struct TVertexData {
    fmx::TPoint3D Position;
    fmx::TPoint3D Normal;
    fmx::TPoint3D Binormal;
    fmx::TPoint3D Tangent;
    // One per texture coordinate set / colour set, in set order. Two coordinates and one
    // colour fit in the record itself.
    TInlineArray<fmx::TPointF, 2> TexCoords;
    TInlineArray<fmx::TAlphaColorF, 1> Colors;
    std::int32_t SmoothGroup = 0;
    // What the corner lacked and is to be computed.
    TVertexDataFlags Flags;

    // Every field zero.
    static TVertexData Create() { return {}; }

    // "Position", "Normal", "Binormal", "Tangent" as text, "TexCoords" and "Colors" when not
    // empty, "SmoothGroup"; the flags are not written.
    TJSONObject ToJSON() const;
    // Raises "failed to load vertexdata from json - ..." for a missing vector or smooth group
    // and for a smooth group that is no number; the fields read before stay read.
    void FromJSON(TJSONValue AValue);
    // zlib's CRC-32 of the 104-byte image of the record: the four vectors, the first two
    // texture coordinates and colours at most, the smooth group and the flags, packed.
    std::uint64_t GetHash() const;
    // Within the tolerances of imported data: vectors 0.0001, texture coordinates relative
    // 1.25e-6, colour channels 1.5259e-5; smooth group, flags and counts exactly.
    bool Equals(const TVertexData& V) const;
};
using PVertexData = const TVertexData*;

// The attribute indices of one polygon corner; a negative index means none.
struct TVertexIDTextures {
    std::int8_t Count = 0;
    std::array<std::int32_t, 32> Indices{};
};

struct TVertexIDColors {
    std::int8_t Count = 0;
    std::array<std::int32_t, 4> Indices{};
};

// What a vertex id with more attribute indices than it can hold raises.
inline constexpr std::string_view SInvalidVertexId = "invalid vertex id - %d texture and %d color indices";

struct TVertexID {
    std::int32_t Position = 0;
    std::int32_t Normal = 0;
    TVertexIDTextures Textures;
    std::int32_t Binormal = 0;
    std::int32_t Tangent = 0;
    TVertexIDColors Colors;
    std::int32_t SmoothGroup = 0;

    // Shift-and-xor over the text "position;normal;binormal;tangent;smoothgroup;" followed by
    // each texture index and each colour index with its ";". EArgumentOutOfRangeException for
    // more than 32 texture or 4 colour indices.
    std::uint64_t GetHash() const;
};

using TTriangleID = std::array<TVertexID, 3>;
using TPolygonID = std::vector<TVertexID>;
using TTriangleIndex = std::array<std::uint32_t, 3>;

enum class TVertexOrder : std::uint8_t { CW, CCW };
enum class TCacheIndexKind : std::uint8_t { ikTriangleIndex, ikPointIndex };

// Imported vertex number to the vertex indices made from it, in the order first added and
// without repeats; entries keep the order they were added in.
class TVertexIndexMap : public fmx::TOrderedDictionary<std::uint32_t, std::vector<std::uint32_t>> {
public:
    void AddIndex(std::uint32_t AOriginal, std::uint32_t ACurrent);
    // Becomes a copy of the given map (empty for none).
    void Assign(const TVertexIndexMap* AMap);
};

} // namespace zorvane
