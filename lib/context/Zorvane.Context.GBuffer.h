#pragma once
// The G-buffer in one table: the outputs a fragment program that draws into a renderer's
// targets declares (the generated material programs and the context's colour program) and the
// colour targets a composite renderer attaches its textures at. Output location n is draw
// buffer n, and the renderer's draw buffers are its colour targets in ordinal order, so each
// row's location and target go together (Zorvane.Context.GBufferTest holds them so).
//
//   slot        output        type   location  target    declared
//   Albedo      o_Albedo      vec4   0         Color_0   always
//   Alpha       o_Alpha       float  1         Color_1   always
//   Position    o_Position    vec4   2         Color_2   always
//   Normals     o_Normals     vec3   3         Color_3   always
//   Emissive    o_Emissive    vec3   4         Color_4   always
//   Components  o_Components  vec4   5         Color_5   DEFERRED programs only
//   Ambient     o_Ambient     vec3   6         Color_6   DEFERRED programs only
//   Specular    o_Specular    vec3   7         Color_7   DEFERRED programs only
//
// The renderers attach the slots every program declares; the DEFERRED ones have no texture.
// A program of its own (a custom material's) may leave outputs out: their draw buffers are
// masked for its draws (TGLStateTracker::MaskUnwrittenOutputs), so their targets keep what the
// frame's clear put there (no emission, no position or normal) instead of undefined values.

#include "Zorvane.Context.Buffers.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zorvane {

enum class TGBufferSlot : std::uint8_t { Albedo, Alpha, Position, Normals, Emissive, Components, Ambient, Specular };

struct TGBufferOutput {
    TGBufferSlot Slot;
    std::string_view Name;
    // 1 (float), 3 (vec3) or 4 (vec4) floats.
    std::uint8_t Components;
    // The output location, which is also the draw-buffer index.
    std::int32_t Location;
    TRenderTarget Target;
    // Declared only by programs with the DEFERRED define.
    bool Deferred;
};

// Every slot, in slot order.
std::span<const TGBufferOutput> GBufferOutputs() noexcept;
const TGBufferOutput& GBufferOutput(TGBufferSlot ASlot) noexcept;

inline TRenderTarget GBufferTarget(TGBufferSlot ASlot) noexcept
{
    return GBufferOutput(ASlot).Target;
}
// The draw-buffer index the slot is written through.
inline std::uint32_t GBufferDrawBuffer(TGBufferSlot ASlot) noexcept
{
    return static_cast<std::uint32_t>(GBufferOutput(ASlot).Location);
}

// The targets of the slots a composite renderer attaches textures at.
TRenderTargets GBufferTargets() noexcept;

// The GLSL type of the output ("float", "vec3", "vec4").
std::string_view GBufferGLSLType(const TGBufferOutput& AOutput) noexcept;
// The fragment program's declaration of the output: "layout (location = 0) out vec4 o_Albedo;".
std::string GBufferDeclaration(const TGBufferOutput& AOutput);

} // namespace zorvane
