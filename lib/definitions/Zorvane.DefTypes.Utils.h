#pragma once
// Text forms of the values definitions hold, as model files store them. The numbers never
// depend on the user's locale: a model written on one machine reads back the same anywhere.
//
//   points, vectors, quaternions, 2D points, matrices, float arrays   "0.0000000" each
//   colours                                                           "0.0000" each
//
// Fixed-size values read back split at "," when the text holds one, else at blanks; arrays
// and matrices split at blanks only. A number that does not parse reads as 0 and still takes
// its place; readers never raise.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Fmx.Classes.h"
#include "Fmx.Colors.h"
#include "Fmx.EnumSet.h"
#include "Fmx.MeshData.h"
#include "Fmx.Types.h"
#include "Fmx.Types3D.h"

namespace zorvane {

using fmx::TAlphaColorF;
using fmx::TMatrix3D;
using fmx::TPoint3D;
using fmx::TPointF;
using fmx::TQuaternion3D;
using fmx::TVector3D;

enum class TTextureFlipping : std::uint8_t { Vertical, Horizontal };
using TTextureFlippings = fmx::TEnumSet<TTextureFlipping>;

// Writers.
std::string Point3DToString(const TPoint3D& AValue, char ASeparator = ' ');
std::string Vector3DToString(const TVector3D& AValue, char ASeparator = ' ');
// Imaginary X, Y, Z, then the real part.
std::string Quaternion3DToString(const TQuaternion3D& AValue, char ASeparator = ' ');
std::string AlphaColorFToString(const TAlphaColorF& AValue, bool AWithAlpha = true, char ASeparator = ' ');
std::string PointFToString(const TPointF& AValue, char ASeparator = ' ');
// Row by row, m11 .. m44. With a builder the numbers are appended to it and the result is the
// builder's whole text.
std::string Matrix3DToString(const TMatrix3D& AValue, std::string* ABuilder = nullptr, char ASeparator = ' ');
void AppendMatrix3D(std::string& AOut, const TMatrix3D& AValue, char ASeparator = ' ');
std::string SingleArrayToString(std::span<const float> AValues, char ASeparator = ' ');
std::string IntegerArrayToString(std::span<const std::int32_t> AValues, char ASeparator = ' ');
// Each point with blanks inside, the points joined by the separator.
std::string Point3DArrayToString(std::span<const TPoint3D> AValues, char ASeparator = ' ');
// Each byte in decimal followed by one blank, the last one too; "" for no data.
std::string BytesToString(const void* AData, std::int64_t ACount);
std::string TextureFlippingsToString(TTextureFlippings AValue);
// "Vertex,Normal,ColorF0,TexCoord0,BiNormal,Tangent" for the default mesh format.
std::string VertexFormatToString(fmx::TVertexFormats AValue);

// Readers.
TPoint3D StringToPoint3D(std::string_view AText);
TVector3D StringToVector3D(std::string_view AText);
TQuaternion3D StringToQuaternion3D(std::string_view AText);
// R, G, B, A; alpha stays 0 when the text has only three numbers.
TAlphaColorF StringToAlphaColorF(std::string_view AText);
TPointF StringToPointF(std::string_view AText);
// The identity for a text without numbers; elements the text gives no number for keep the
// identity's value.
TMatrix3D StringToMatrix3D(std::string_view AText);
std::vector<float> StringToSingleArray(std::string_view AText);
std::vector<std::int32_t> StringToIntegerArray(std::string_view AText);
// Three numbers a point; one or two left over at the end are dropped.
std::vector<TPoint3D> StringToPoint3DArray(std::string_view AText);
// Each number's low eight bits ("256" reads 0, "-1" reads 255).
void StringToBytes(std::string_view AText, std::vector<std::uint8_t>& ABytes);
std::vector<TPoint3D> SingleArrayToPoint3DArray(std::span<const float> AValues);
TTextureFlippings StringToTextureFlippings(std::string_view AText);
// AAllKnown (when given) tells whether every non-empty piece was a member's name.
fmx::TVertexFormats StringToVertexFormat(std::string_view AText, bool* AAllKnown = nullptr);

// Sets of enumeration members as their names in member order joined by "," (no blanks); the
// reader compares names without regard to case and ignores unknown pieces (untrimmed).
std::string EnumSetToString(std::uint64_t ABits, std::span<const std::string_view> ANames);
std::uint64_t StringToEnumSet(std::string_view AText, std::span<const std::string_view> ANames,
                              bool* AAllKnown = nullptr);

// Copies the buffers into mesh data: the vertex buffer whole (format, count, records) when
// given, the index buffer when it holds indices. Failures are raised again as
// "DirtyHackApplyMeshDataBuffers() : <message>".
void DirtyHackApplyMeshDataBuffers(fmx::TMeshData* AData, const fmx::TVertexBuffer* AVertexBuffer,
                                   const fmx::TIndexBuffer* AIndexBuffer);

// Names and sizes.
// Every character outside [A-Za-z0-9_] becomes "_" (one per UTF-16 unit, so the length in
// UTF-16 units does not change); a leading digit gets "_" in front.
std::string MakeValidIdentifier(std::string_view AText);
// False when a global component, or a component owned by the given one or by any component up
// its chain of owners (parents where an object has no owner), bears the name.
bool IsUniqueComponentName(const fmx::TComponent* AComponent, std::string_view AName);
// The text made a valid identifier, with "_1" appended while the name is taken.
std::string MakeUniqueComponentName(const fmx::TComponent* AComponent, std::string_view AText);
// Bytes of the text as UTF-16: two per unit.
std::int64_t StringByteSize(std::string_view AText);
// Length in UTF-16 units of UTF-8 text (a malformed byte counts as one unit).
std::int64_t Utf16Length(std::string_view AText);

} // namespace zorvane
