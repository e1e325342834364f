#pragma once
// What the parametric primitives share: their counts checked before anything is allocated,
// the mesh data sized for a build, the angle rule of their circles, and the last step of
// every build, which moves the geometry into the node's static mesh definition.

#include <cstdint>

#include "Zorvane.Mesh.h"

namespace zorvane {

// The most vertices one primitive builds. A count that would need more is refused (the
// setter raises and keeps the old value), so a huge subdivision never reaches an allocation.
inline constexpr std::int64_t MaxPrimitiveVertices = 1 << 22;

// Raises EArgumentOutOfRangeException for a build beyond MaxPrimitiveVertices.
void CheckPrimitiveSize(const char* AClassName, std::int64_t AVertexCount, std::int64_t AIndexCount);

// Sizes the node's mesh data for a build (indices 32-bit when 16 bits cannot address every
// vertex); false when the node has no mesh data.
bool PreparePrimitiveMeshData(TZorvaneMesh* AMesh, std::int32_t AVertexCount, std::int32_t AIndexCount);

// The angle 2*pi*k/n: k/n in double precision, times 2*pi as a single, rounded to single.
float PrimitiveAngle(std::int64_t k, std::int64_t n);

// Moves the node's mesh data into its mesh definition and makes the definition static (also
// when a step before that raises): afterwards the geometry lives only in the definition and
// its GPU buffer, and the mesh data is empty.
void StoreMeshAsStatic(TZorvaneMesh* AMesh);

// Runs a primitive's rebuild now, or once at the end of loading when its properties are
// being read from a form (each property set would rebuild otherwise).
class TPrimitiveRebuild
{
public:
    // True when the rebuild has to run now; false when it was deferred.
    bool Request(const TZorvaneMesh* AMesh) noexcept;
    // True once when a deferred rebuild is due.
    bool TakePending() noexcept;

    // Stores a corrected parameter value and rebuilds; an unchanged value does nothing, and a
    // value whose build is refused is put back before the error goes on.
    template <class T, class Rebuild>
    void Set(TZorvaneMesh* AMesh, T& AField, T AValue, Rebuild ARebuild)
    {
        if (AValue == AField)
            return;
        const T old = AField;
        AField = AValue;
        if (!Request(AMesh))
            return;
        try {
            ARebuild();
        } catch (...) {
            AField = old;
            throw;
        }
    }

private:
    bool FPending = false;
};

} // namespace zorvane
