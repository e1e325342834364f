#pragma once
// The mip chain of an RGBA8 cube map built by box-filter draws: one instanced draw per level
// writes all six faces (gl_Layer from the instance) from the level above, read texel by texel
// through a 2D-array view of that level. glGenerateMipmap on a cube map runs as many small
// blits one after another; on a CPU rasteriser that costs several times the draws.
//
// Each texel of level l + 1 is the rounded mean of its 2 x 2 texels a b / c d of level l
// (a, b in the upper row), taken in two rounded halving steps in integers:
//     ((a + b + 1) / 2 + (c + d + 1) / 2 + 1) / 2
// which is what the software rasteriser's own mip generation writes, so both give the same
// bytes (BoxFilterMipChainEqualsGenerateMipmap).
//
// The draws need texture views, so only cube maps with immutable storage qualify; anything else
// is left to the caller (glGenerateMipmap). GL state the draws touch is put back as it was.

#include <cstdint>

namespace zorvane {

// The chain's two programs.
extern const char* const CubeMipChainVertexShaderText;
extern const char* const CubeMipChainPixelShaderText;

// Builds levels 1 .. of the cube map ATexture when it qualifies (immutable RGBA8 storage, a
// power-of-two edge, at least two levels, and the GL can write layers from a vertex shader).
// Answers whether it did. The views and frame buffers made for a texture are kept for the next
// call; ForgetCubeMipChain releases them.
bool BuildCubeMipChain(std::uint32_t ATexture);

// Releases what BuildCubeMipChain keeps for the texture (before its name is deleted: GL hands
// names out again).
void ForgetCubeMipChain(std::uint32_t ATexture) noexcept;

// Tests and benchmarks compare both ways: false makes BuildCubeMipChain decline every texture.
// Answers the previous setting.
bool SetCubeMipChainEnabled(bool AValue) noexcept;

} // namespace zorvane
