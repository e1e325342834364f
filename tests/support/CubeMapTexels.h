#pragma once
// A cube-map texture read back, and the texel a lookup in a direction reads from it, by GL's
// own face selection and face axes: what a shader sampling the map sees, worked out on the
// CPU, so that a test can hold a face against the scene in that direction.

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Fmx.Types3D.h"

namespace zvtest {

// One level of a cube map of ASide texels a side at level 0: six faces of RGBA bytes in GL's
// face order (+X, -X, +Y, -Y, +Z, -Z), each face's rows as GL keeps them.
inline std::vector<std::uint8_t> CubeMapLevel(GLuint ATexture, int ASide, int ALevel)
{
    const int side = std::max(ASide >> ALevel, 1);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(side) * side * 4 * 6);
    glGetTextureImage(ATexture, ALevel, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(bytes.size()), bytes.data());
    return bytes;
}

// The texel (0xRRGGBB) a lookup in direction D reads from a level of ASide texels a side.
inline std::uint32_t CubeMapLookup(const std::vector<std::uint8_t>& ALevel, int ASide, const fmx::TPoint3D& D)
{
    const float ax = std::fabs(D.X), ay = std::fabs(D.Y), az = std::fabs(D.Z);
    int face;
    float sc, tc, ma;
    if (ax >= ay && ax >= az) {
        face = D.X > 0 ? 0 : 1;
        sc = D.X > 0 ? -D.Z : D.Z;
        tc = -D.Y;
        ma = ax;
    } else if (ay >= az) {
        face = D.Y > 0 ? 2 : 3;
        sc = D.X;
        tc = D.Y > 0 ? D.Z : -D.Z;
        ma = ay;
    } else {
        face = D.Z > 0 ? 4 : 5;
        sc = D.Z > 0 ? D.X : -D.X;
        tc = -D.Y;
        ma = az;
    }
    const int s = std::clamp(static_cast<int>((sc / ma + 1) / 2 * ASide), 0, ASide - 1);
    const int t = std::clamp(static_cast<int>((tc / ma + 1) / 2 * ASide), 0, ASide - 1);
    const std::size_t at = ((static_cast<std::size_t>(face) * ASide + t) * ASide + s) * 4;
    return std::uint32_t(ALevel[at]) << 16 | std::uint32_t(ALevel[at + 1]) << 8 | ALevel[at + 2];
}

} // namespace zvtest
