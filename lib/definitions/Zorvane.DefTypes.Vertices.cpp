/*
 * Gives vertex records their JSON form, hash and tolerant comparison, gives corner ids a hash, and
 * keeps the map from an imported position number to the vertices made from it.
 * TVertexData::GetHash and Equals work as a pair: the hash narrows the candidates and Equals
 * decides, so the hash may leave data out as long as Equals looks at it. The index map holds each
 * vertex number once per position, in the order of arrival.
 */
#include "Zorvane.DefTypes.Vertices.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Fmx.Exceptions.h"
#include "Fmx.Format.h"
#include "Fmx.Numbers.h"
#include "Zorvane.DefTypes.h"
#include "Zorvane.DefTypes.Json.h"
#include "Zorvane.DefTypes.Utils.h"

namespace zorvane {

// ---------------------------------------------------------------------------------------------
// TVertexData

TJSONObject TVertexData::ToJSON() const
{
    TJSONObject object;
    object.AddPair("Position", Point3DToString(Position));
    object.AddPair("Normal", Point3DToString(Normal));
    object.AddPair("Binormal", Point3DToString(Binormal));
    object.AddPair("Tangent", Point3DToString(Tangent));
    // Empty arrays are left out, and FromJSON reads a missing array as an empty one. The flags are
    // not written at all.
    if (!TexCoords.empty()) {
        TJSONArrayRef array = object.AddArray("TexCoords", static_cast<std::uint32_t>(TexCoords.size()));
        for (const fmx::TPointF& t : TexCoords)
            array.Add(PointFToString(t));
    }
    if (!Colors.empty()) {
        TJSONArrayRef array = object.AddArray("Colors", static_cast<std::uint32_t>(Colors.size()));
        for (const fmx::TAlphaColorF& c : Colors)
            array.Add(AlphaColorFToString(c));
    }
    object.AddPair("SmoothGroup", SmoothGroup);
    return object;
}

// Fields are assigned as they are read, so a failure leaves the earlier ones already replaced. The
// four vectors and the smooth group are required, while Flags keeps its value.
void TVertexData::FromJSON(TJSONValue AValue)
{
    const auto vector = [&](std::string_view AKey, std::string_view AName) {
        const TJSONValue value = AValue.Get(AKey);
        if (!value)
            throw fmx::Exception(fmx::Format("failed to load vertexdata from json - %s not found", AName));
        return StringToPoint3D(value.StringValue());
    };
    Position = vector("Position", "position");
    Normal = vector("Normal", "normal");
    Binormal = vector("Binormal", "binormal");
    Tangent = vector("Tangent", "tangent");

    const TJSONValue texCoords = AValue.Get("TexCoords");
    // A value that is not an array counts as absent and empties the list instead of raising.
    TexCoords.resize(texCoords.IsArray() ? texCoords.Count() : 0);
    for (std::size_t i = 0; i < TexCoords.size(); ++i)
        TexCoords[i] = StringToPointF(texCoords.Item(static_cast<std::uint32_t>(i)).StringValue());
    const TJSONValue colors = AValue.Get("Colors");
    Colors.resize(colors.IsArray() ? colors.Count() : 0);
    for (std::size_t i = 0; i < Colors.size(); ++i)
        Colors[i] = StringToAlphaColorF(colors.Item(static_cast<std::uint32_t>(i)).StringValue());

    const TJSONValue smoothGroup = AValue.Get("SmoothGroup");
    if (!smoothGroup)
        throw fmx::Exception("failed to load vertexdata from json - smoothgroup not found");
    if (!smoothGroup.IsNumber())
        throw fmx::Exception("failed to load vertexdata from json - smoothgroup contains invalid value");
    SmoothGroup = TCustomDef::JSONNumberToInteger(smoothGroup);
}

// The bytes are hashed exactly, with no rounding, so 0 and -0 give different images although
// Equals treats them alike.
std::uint64_t TVertexData::GetHash() const
{
    // The record's image: the vectors, then as many of the first two texture coordinates and
    // colours as there are, the smooth group and the flags, packed; the rest stays zero.
    //
    //   0 Position | 12 Normal | 24 Binormal | 36 Tangent | 48 U V (0..2 of them) |
    //   R G B A (0..2 of them) | SmoothGroup | flags, 3 zero bytes | zeros up to 104
    std::uint8_t image[104] = {};
    // The parts follow each other without gaps, so later offsets depend on the counts: with one
    // texture coordinate and one colour, the smooth group is at 48 + 8 + 16 = 72 and the flags at
    // 76. The fullest record takes 101 bytes and fits the image.
    std::size_t at = 0;
    const auto put = [&](const void* AData, std::size_t ASize) {
        std::memcpy(image + at, AData, ASize);
        at += ASize;
    };
    for (const fmx::TPoint3D* v : {&Position, &Normal, &Binormal, &Tangent})
        put(v, sizeof(fmx::TPoint3D));
    // Records that differ only from the third coordinate on share a hash; Equals, which compares
    // them all, keeps them apart.
    for (std::size_t i = 0; i < std::min<std::size_t>(TexCoords.size(), 2); ++i)
        put(&TexCoords[i], sizeof(fmx::TPointF));
    for (std::size_t i = 0; i < std::min<std::size_t>(Colors.size(), 2); ++i)
        put(&Colors[i], sizeof(fmx::TAlphaColorF));
    put(&SmoothGroup, sizeof SmoothGroup);
    const std::uint8_t flags = static_cast<std::uint8_t>(Flags.Bits());
    put(&flags, 1);
    // The checksum fills only the low 32 bits of the result, which is why FindBucket multiplies
    // before it takes the top bits.
    return crc32(0, image, sizeof image);
}

// Being near is not transitive: A may match B and B match C while A and C differ, so the result of
// merging depends on the order of the records. A NaN fails every comparison, so a record with one
// does not even equal itself.
bool TVertexData::Equals(const TVertexData& V) const
{
    const auto near = [](const fmx::TPoint3D& a, const fmx::TPoint3D& b) {
        return std::fabs(a.X - b.X) <= 0.0001f && std::fabs(a.Y - b.Y) <= 0.0001f && std::fabs(a.Z - b.Z) <= 0.0001f;
    };
    if (!near(Position, V.Position) || !near(Normal, V.Normal) || !near(Binormal, V.Binormal) ||
        !near(Tangent, V.Tangent))
        return false;
    if (SmoothGroup != V.SmoothGroup || Flags != V.Flags)
        return false;
    // Relative to the larger of the two; a bare epsilon where that gives 0.
    const auto same = [](float a, float b) {
        // Around 0.5 the tolerance is 6.25e-7, around 1000 it is 0.00125. Against 0 almost nothing
        // matches: for 0 and 1e-7 it is only 1.25e-13.
        const float tolerance = std::max(std::fabs(a), std::fabs(b)) * 1.25e-6f;
        return std::fabs(a - b) <= (tolerance == 0 ? 6.25e-37f : tolerance);
    };
    if (TexCoords.size() != V.TexCoords.size())
        return false;
    for (std::size_t i = 0; i < TexCoords.size(); ++i)
        if (!same(TexCoords[i].X, V.TexCoords[i].X) || !same(TexCoords[i].Y, V.TexCoords[i].Y))
            return false;
    if (Colors.size() != V.Colors.size())
        return false;
    // The limit is the same for dark and bright values: 0.5 matches 0.50001 but not 0.50002.
    const auto channel = [](float a, float b) { return std::fabs(double(a) - double(b)) <= 1.5259e-5; };
    for (std::size_t i = 0; i < Colors.size(); ++i) {
        const fmx::TAlphaColorF &a = Colors[i], &b = V.Colors[i];
        if (!channel(a.R, b.R) || !channel(a.G, b.G) || !channel(a.B, b.B) || !channel(a.A, b.A))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// TVertexID

std::uint64_t TVertexID::GetHash() const
{
    if (Textures.Count > 32 || Colors.Count > 4)
        throw fmx::EArgumentOutOfRangeException(fmx::Format(SInvalidVertexId, Textures.Count, Colors.Count));
    // The separators keep neighbouring numbers apart: 1 and 12 give "1;12;", 11 and 2 give
    // "11;2;".
    std::string text = fmx::Format("%d;%d;%d;%d;%d;", Position, Normal, Binormal, Tangent, SmoothGroup);
    for (int k = 0; k < Textures.Count; ++k)
        text += std::to_string(Textures.Indices[static_cast<std::size_t>(k)]) + ';';
    for (int k = 0; k < Colors.Count; ++k)
        text += std::to_string(Colors.Indices[static_cast<std::size_t>(k)]) + ';';
    // The text is ASCII: each byte is one UTF-16 code unit. The shift right is not a rotation:
    // the bits that leave on the left are lost.
    std::uint64_t h = 0;
    // For a text that starts with "1;", the first byte gives 49 << 5 = 1568; then 1568 ^ 59 = 1563
    // and 1563 << 5 = 50016.
    for (const char c : text) {
        h ^= static_cast<std::uint8_t>(c);
        h = (h >> 27) | (h << 5);
    }
    return h;
}

// ---------------------------------------------------------------------------------------------
// TVertexIndexMap

void TVertexIndexMap::AddIndex(std::uint32_t AOriginal, std::uint32_t ACurrent)
{
    // Corners that share a vertex report it again and again, so the list is searched first: 12,
    // 15, 12 for one position leaves 12, 15.
    if (std::vector<std::uint32_t>* indices = Find(AOriginal)) {
        if (std::find(indices->begin(), indices->end(), ACurrent) == indices->end())
            indices->push_back(ACurrent);
        return;
    }
    Add(AOriginal, std::vector<std::uint32_t>{ACurrent});
}

void TVertexIndexMap::Assign(const TVertexIndexMap* AMap)
{
    // Without this test, assigning a map to itself would clear the entries before they are read.
    if (AMap == this)
        return;
    Clear();
    if (!AMap)
        return;
    for (const auto& [original, indices] : *AMap)
        Add(original, indices);
}

} // namespace zorvane
