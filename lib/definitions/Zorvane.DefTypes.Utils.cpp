/*
 * Converts points, matrices, colours, arrays, bytes and enumeration sets to text and back, copies
 * buffers into mesh data, and derives component names and UTF-16 sizes from UTF-8 text. The float
 * writers all end in AppendList, which fixes the decimals and puts separators only between values.
 * The number readers all go through ForEachPiece, which splits and trims; ReadFixed caps the count
 * for fixed-size values, while the array readers take every piece. Enumeration sets have their own
 * pair of functions, driven by name tables whose index is the bit number. No function keeps state
 * between calls.
 */
#include "Zorvane.DefTypes.Utils.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "Fmx.Collections.h"
#include "Fmx.Exceptions.h"
#include "Fmx.Numbers.h"

namespace zorvane {

namespace {

// Text keeps seven decimals whatever the magnitude, so a value such as 0.00000001 is written as
// zero and does not survive a round trip.
constexpr int PointDecimals = 7;
constexpr int ColorDecimals = 4;

// Calls `piece` for every non-empty trimmed piece of the text split at `separator`.
template <typename Piece>
void ForEachPiece(std::string_view text, char separator, Piece&& piece)
{
    // The <= lets the loop run once more when the text ends in a separator. That last piece is
    // empty and skipped, and start then passes the size. Empty text takes the same way out.
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view trimmed = fmx::TrimBlanks(text.substr(start, end - start));
        // Runs of separators yield empty pieces that are skipped, so "1  2" gives two pieces. The
        // callback returning false ends the split early.
        if (!trimmed.empty() && !piece(trimmed))
            return;
        start = end + 1;
    }
}

// A piece that does not parse gives 0 rather than being dropped, so the numbers after it keep
// their positions.
float PieceToSingle(std::string_view piece) noexcept
{
    float value = 0;
    if (!fmx::TryStrToFloat(piece, value))
        return 0;
    return value;
}

// Reads up to N numbers of a fixed-size value into `out`, which starts all zero.
template <std::size_t N>
std::array<float, N> ReadFixed(std::string_view text) noexcept
{
    // Numbers the text lacks stay 0: "1 2" read as three values gives 1, 2, 0.
    std::array<float, N> out{};
    std::size_t count = 0;
    // One comma anywhere makes commas the only separator, and the trimming then absorbs blanks
    // around them, so "1, 2, 3" and "1 2 3" read alike. An empty piece takes no place: "1,,3"
    // gives 1, 3, 0.
    const char separator = text.find(',') != std::string_view::npos ? ',' : ' ';
    ForEachPiece(text, separator, [&](std::string_view piece) {
        out[count++] = PieceToSingle(piece);
        // Stopping once count reaches N is what keeps out[count++] inside the array when the text
        // holds more than N numbers.
        return count < N;
    });
    return out;
}

// Appends to what is already in out and adds no separator before the first value, so a caller
// joining several lists puts its own between them, as Point3DArrayToString does.
void AppendList(std::string& out, std::span<const float> values, int decimals, char separator)
{
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i)
            out += separator;
        fmx::AppendFixed(out, values[i], decimals);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Writers

std::string Point3DToString(const TPoint3D& AValue, char ASeparator)
{
    const float values[] = {AValue.X, AValue.Y, AValue.Z};
    std::string out;
    AppendList(out, values, PointDecimals, ASeparator);
    return out;
}

std::string Vector3DToString(const TVector3D& AValue, char ASeparator)
{
    const float values[] = {AValue.X, AValue.Y, AValue.Z, AValue.W};
    std::string out;
    AppendList(out, values, PointDecimals, ASeparator);
    return out;
}

std::string Quaternion3DToString(const TQuaternion3D& AValue, char ASeparator)
{
    // The real part travels as W and is therefore written fourth, where StringToQuaternion3D
    // expects it.
    return Vector3DToString(TVector3D(AValue.ImagPart, AValue.RealPart), ASeparator);
}

std::string AlphaColorFToString(const TAlphaColorF& AValue, bool AWithAlpha, char ASeparator)
{
    const float values[] = {AValue.R, AValue.G, AValue.B, AValue.A};
    std::string out;
    // Without alpha the span covers only the first three values; such text reads back with A = 0.
    AppendList(out, std::span<const float>(values, AWithAlpha ? 4 : 3), ColorDecimals, ASeparator);
    return out;
}

std::string PointFToString(const TPointF& AValue, char ASeparator)
{
    const float values[] = {AValue.X, AValue.Y};
    std::string out;
    AppendList(out, values, PointDecimals, ASeparator);
    return out;
}

void AppendMatrix3D(std::string& AOut, const TMatrix3D& AValue, char ASeparator)
{
    AppendList(AOut, std::span<const float>(AValue.Data(), 16), PointDecimals, ASeparator);
}

std::string Matrix3DToString(const TMatrix3D& AValue, std::string* ABuilder, char ASeparator)
{
    if (ABuilder) {
        AppendMatrix3D(*ABuilder, AValue, ASeparator);
        // Returns a copy of everything in the builder, not just this matrix. When many matrices go
        // into one text, AppendMatrix3D avoids that copy.
        return *ABuilder;
    }
    std::string out;
    AppendMatrix3D(out, AValue, ASeparator);
    return out;
}

std::string SingleArrayToString(std::span<const float> AValues, char ASeparator)
{
    std::string out;
    // Eleven characters fit a sign, one digit, the point, seven decimals and a separator; larger
    // values just make the string grow.
    out.reserve(AValues.size() * 11);
    AppendList(out, AValues, PointDecimals, ASeparator);
    return out;
}

std::string IntegerArrayToString(std::span<const std::int32_t> AValues, char ASeparator)
{
    std::string out;
    out.reserve(AValues.size() * 4);
    for (std::size_t i = 0; i < AValues.size(); ++i) {
        if (i)
            out += ASeparator;
        fmx::AppendInt(out, AValues[i]);
    }
    return out;
}

std::string Point3DArrayToString(std::span<const TPoint3D> AValues, char ASeparator)
{
    std::string out;
    // Three numbers of eleven characters each, the estimate SingleArrayToString uses.
    out.reserve(AValues.size() * 33);
    for (std::size_t i = 0; i < AValues.size(); ++i) {
        if (i)
            out += ASeparator;
        const float values[] = {AValues[i].X, AValues[i].Y, AValues[i].Z};
        // Inside a point the separator is fixed to a blank, whatever ASeparator is.
        // StringToPoint3DArray splits at blanks only, so text meant for it needs the default
        // separator between points too.
        AppendList(out, values, PointDecimals, ' ');
    }
    return out;
}

std::string BytesToString(const void* AData, std::int64_t ACount)
{
    std::string out;
    if (!AData || ACount <= 0)
        return out;
    const auto* bytes = static_cast<const std::uint8_t*>(AData);
    // Four characters are the most a byte takes: three digits and its blank, as in "255 ".
    out.reserve(static_cast<std::size_t>(ACount) * 4);
    for (std::int64_t i = 0; i < ACount; ++i) {
        fmx::AppendInt(out, bytes[i]);
        out += ' ';
    }
    return out;
}

namespace {
// A name's index is its bit number, so the order must follow TTextureFlipping: Vertical is bit 0,
// Horizontal bit 1. The same table serves writing and reading.
constexpr std::string_view TextureFlippingNames[] = {"Vertical", "Horizontal"};
// In member order (the bits of the set), which is not the order of the record layout.
constexpr std::string_view VertexFormatNames[] = {
    "Vertex",  "Normal",  "Color0",    "Color1",    "Color2",    "Color3",    "ColorF0",  "ColorF1",
    "ColorF2", "ColorF3", "TexCoord0", "TexCoord1", "TexCoord2", "TexCoord3", "BiNormal", "Tangent"};
} // namespace

std::string TextureFlippingsToString(TTextureFlippings AValue)
{
    return EnumSetToString(AValue.Bits(), TextureFlippingNames);
}

std::string VertexFormatToString(fmx::TVertexFormats AValue)
{
    return EnumSetToString(AValue.Bits(), VertexFormatNames);
}

TTextureFlippings StringToTextureFlippings(std::string_view AText)
{
    return TTextureFlippings::FromBits(StringToEnumSet(AText, TextureFlippingNames));
}

fmx::TVertexFormats StringToVertexFormat(std::string_view AText, bool* AAllKnown)
{
    return fmx::TVertexFormats::FromBits(StringToEnumSet(AText, VertexFormatNames, AAllKnown));
}

std::string EnumSetToString(std::uint64_t ABits, std::span<const std::string_view> ANames)
{
    std::string out;
    // The limit of 64 keeps the shift within the width of the mask, as a shift by 64 is undefined.
    // Bits with no name in the table are left out of the text.
    for (std::size_t i = 0; i < ANames.size() && i < 64; ++i) {
        if (!(ABits & (std::uint64_t{1} << i)))
            continue;
        if (!out.empty())
            out += ',';
        out += ANames[i];
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Readers

TPoint3D StringToPoint3D(std::string_view AText)
{
    const auto v = ReadFixed<3>(AText);
    return {v[0], v[1], v[2]};
}

TVector3D StringToVector3D(std::string_view AText)
{
    const auto v = ReadFixed<4>(AText);
    return {v[0], v[1], v[2], v[3]};
}

TQuaternion3D StringToQuaternion3D(std::string_view AText)
{
    const auto v = ReadFixed<4>(AText);
    return {TPoint3D(v[0], v[1], v[2]), v[3]};
}

TAlphaColorF StringToAlphaColorF(std::string_view AText)
{
    const auto v = ReadFixed<4>(AText);
    TAlphaColorF color;
    color.R = v[0];
    color.G = v[1];
    color.B = v[2];
    color.A = v[3];
    return color;
}

TPointF StringToPointF(std::string_view AText)
{
    const auto v = ReadFixed<2>(AText);
    return {v[0], v[1]};
}

std::vector<float> StringToSingleArray(std::string_view AText)
{
    std::vector<float> values;
    if (AText.empty())
        return values;
    // Each number needs at least one character and a separator, so size / 2 + 1 is the most the
    // text can hold: "1 2 3" has 5 characters and room for 3. The cap limits the memory taken up
    // front for long texts; the vector grows past it when needed.
    values.reserve(std::min<std::size_t>(AText.size() / 2 + 1, 256));
    ForEachPiece(AText, ' ', [&](std::string_view piece) {
        values.push_back(PieceToSingle(piece));
        return true;
    });
    return values;
}

std::vector<std::int32_t> StringToIntegerArray(std::string_view AText)
{
    std::vector<std::int32_t> values;
    if (AText.empty())
        return values;
    values.reserve(std::min<std::size_t>(AText.size() / 2 + 1, 256));
    ForEachPiece(AText, ' ', [&](std::string_view piece) {
        std::int32_t value = 0;
        // The failure case pushes an explicit 0, so one bad piece does not shift the indices after
        // it.
        values.push_back(fmx::TryStrToInt(piece, value) ? value : 0);
        return true;
    });
    return values;
}

void StringToBytes(std::string_view AText, std::vector<std::uint8_t>& ABytes)
{
    // Cleared before the empty check, so empty text leaves an empty vector and not the caller's
    // earlier bytes.
    ABytes.clear();
    if (AText.empty())
        return;
    ABytes.reserve(std::min<std::size_t>(AText.size() / 2 + 1, 512));
    ForEachPiece(AText, ' ', [&](std::string_view piece) {
        std::int32_t value = 0;
        if (!fmx::TryStrToInt(piece, value))
            value = 0;
        // Going through unsigned keeps the low eight bits for negative numbers too: 300 is 0x12C
        // and gives 0x2C, that is 44.
        ABytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFF));
        return true;
    });
}

TMatrix3D StringToMatrix3D(std::string_view AText)
{
    const std::vector<float> values = StringToSingleArray(AText);
    // Starting from the identity and overwriting in storage order means short text changes only
    // the leading elements: "2" sets the first to 2 and leaves the rest. Numbers after the
    // sixteenth are ignored.
    TMatrix3D matrix = TMatrix3D::Identity;
    float* elements = matrix.Data();
    for (std::size_t k = 0; k < values.size() && k < 16; ++k)
        elements[k] = values[k];
    return matrix;
}

std::vector<TPoint3D> SingleArrayToPoint3DArray(std::span<const float> AValues)
{
    // Integer division gives the whole points, so 7 floats make 2 points, and the highest index
    // read, 5, stays inside the span.
    std::vector<TPoint3D> points(AValues.size() / 3);
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = TPoint3D(AValues[3 * i], AValues[3 * i + 1], AValues[3 * i + 2]);
    return points;
}

std::vector<TPoint3D> StringToPoint3DArray(std::string_view AText)
{
    const std::vector<float> values = StringToSingleArray(AText);
    return SingleArrayToPoint3DArray(values);
}

std::uint64_t StringToEnumSet(std::string_view AText, std::span<const std::string_view> ANames, bool* AAllKnown)
{
    std::uint64_t bits = 0;
    // Starts true and only an unknown non-empty piece clears it, so empty text and stray commas
    // count as all known.
    if (AAllKnown)
        *AAllKnown = true;
    std::size_t start = 0;
    while (start <= AText.size()) {
        std::size_t end = AText.find(',', start);
        if (end == std::string_view::npos)
            end = AText.size();
        // The piece is compared untrimmed, unlike in ForEachPiece: "Vertical, Horizontal" yields
        // only bit 0, because " Horizontal" with its blank matches no name.
        const std::string_view piece = AText.substr(start, end - start);
        bool found = false;
        for (std::size_t i = 0; i < ANames.size() && i < 64; ++i)
            if (fmx::SameText(piece, ANames[i])) {
                bits |= std::uint64_t{1} << i;
                found = true;
            }
        if (!found && !piece.empty() && AAllKnown)
            *AAllKnown = false;
        start = end + 1;
    }
    return bits;
}

// ---------------------------------------------------------------------------------------------
// Mesh data

void DirtyHackApplyMeshDataBuffers(fmx::TMeshData* AData, const fmx::TVertexBuffer* AVertexBuffer,
                                   const fmx::TIndexBuffer* AIndexBuffer)
{
    // Without a target there is nothing to do, and the call returns without raising.
    if (!AData)
        return;
    try {
        if (AVertexBuffer) {
            try {
                AData->VertexBuffer().Assign(*AVertexBuffer);
            } catch (const std::exception& e) {
                // The inner message tells a vertex failure from an index failure; the outer
                // handler then puts the function's name in front of either.
                throw fmx::Exception(std::string("failed to copy vertex data to buffer: ") + e.what());
            }
        }
        // An empty index buffer leaves the target's indices as they were, whereas a given vertex
        // buffer is assigned even when empty. The vertices go first, so a failure here comes after
        // they have been replaced.
        if (AIndexBuffer && AIndexBuffer->Length() > 0)
            AData->IndexBuffer().Assign(*AIndexBuffer);
    } catch (const std::exception& e) {
        throw fmx::Exception(std::string("DirtyHackApplyMeshDataBuffers() : ") + e.what());
    }
}

// ---------------------------------------------------------------------------------------------
// Names and sizes

namespace {

// Length in bytes of the UTF-8 sequence starting with `lead`, and how many UTF-16 units the
// character takes; a byte that starts no valid sequence counts as one of each.
void Utf8Character(std::string_view text, std::size_t at, std::size_t& bytes, int& units) noexcept
{
    // The caller must pass a position inside the text. At least one byte is reported in every
    // case, which is what lets the callers' loops advance.
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    // Covers a continuation byte in lead position and a sequence cut off by the end of the text;
    // testing the length here also keeps the loop below from reading past the end.
    if (length == 0 || at + length > text.size()) {
        bytes = 1;
        units = 1;
        return;
    }
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
            bytes = 1;
            units = 1;
            return;
        }
    bytes = length;
    // Four-byte sequences encode characters above U+FFFF, which UTF-16 stores as a surrogate pair;
    // shorter ones fit a single unit.
    units = length == 4 ? 2 : 1;
}

// Explicit ASCII ranges give the same answer in every locale and reject all bytes of multi-byte
// UTF-8 characters.
constexpr bool IsIdentifierChar(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

// Works a character at a time, not a byte at a time, so "é" becomes one "_" though it takes two
// bytes. "3D é" turns into "3D__" and then "_3D__". Empty text stays empty.
std::string MakeValidIdentifier(std::string_view AText)
{
    std::string out;
    out.reserve(AText.size() + 1);
    std::size_t at = 0;
    while (at < AText.size()) {
        if (IsIdentifierChar(AText[at])) {
            out += AText[at++];
            continue;
        }
        std::size_t bytes = 1;
        int units = 1;
        Utf8Character(AText, at, bytes, units);
        out.append(static_cast<std::size_t>(units), '_');
        at += bytes;
    }
    if (!out.empty() && out[0] >= '0' && out[0] <= '9')
        out.insert(out.begin(), '_');
    return out;
}

// Looks among the global components first, then climbs from AComponent, asking each component on
// the way for one of that name. With a null AComponent only the global check applies.
bool IsUniqueComponentName(const fmx::TComponent* AComponent, std::string_view AName)
{
    if (fmx::FindGlobalComponent(AName))
        return false;
    const fmx::TComponent* component = AComponent;
    while (component) {
        if (component->FindComponent(AName))
            return false;
        // The owner takes precedence; the parent is followed only when there is no owner. A
        // component with neither ends the climb.
        if (component->Owner())
            component = component->Owner();
        else if (const auto* object = dynamic_cast<const fmx::TFmxObject*>(component))
            component = object->Parent();
        else
            component = nullptr;
    }
    return true;
}

std::string MakeUniqueComponentName(const fmx::TComponent* AComponent, std::string_view AText)
{
    std::string name = MakeValidIdentifier(AText);
    // The suffix accumulates instead of counting: with "Cube" and "Cube_1" taken the result is
    // "Cube_1_1". Nothing is reserved, so a caller naming several components must assign each name
    // before asking for the next.
    while (!IsUniqueComponentName(AComponent, name))
        name += "_1";
    return name;
}

std::int64_t Utf16Length(std::string_view AText)
{
    std::int64_t units = 0;
    std::size_t at = 0;
    while (at < AText.size()) {
        // ASCII bytes are one unit each and skip the sequence decoding. For the rest, "aé"
        // followed by a four-byte character counts 1 + 1 + 2 = 4 units, which StringByteSize
        // reports as 8 bytes.
        if (static_cast<unsigned char>(AText[at]) < 0x80) {
            ++units;
            ++at;
            continue;
        }
        std::size_t bytes = 1;
        int count = 1;
        Utf8Character(AText, at, bytes, count);
        units += count;
        at += bytes;
    }
    return units;
}

std::int64_t StringByteSize(std::string_view AText)
{
    return Utf16Length(AText) * 2;
}

} // namespace zorvane
