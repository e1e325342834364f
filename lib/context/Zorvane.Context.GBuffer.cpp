/*
 * Keeps the G-buffer layout in one constexpr table and derives the rest from it: the row for a
 * slot, the set of targets to attach and the GLSL text that declares an output. Two compile-time
 * checks guard what the accessors assume, so a misplaced row or an unsupported component count
 * stops the build.
 */
#include "Zorvane.Context.GBuffer.h"

#include <array>

namespace zorvane {

namespace {

using S = TGBufferSlot;
using T = TRenderTarget;

constexpr std::array<TGBufferOutput, 8> Outputs = {{
    {S::Albedo, "o_Albedo", 4, 0, T::Color_0, false},
    {S::Alpha, "o_Alpha", 1, 1, T::Color_1, false},
    {S::Position, "o_Position", 4, 2, T::Color_2, false},
    {S::Normals, "o_Normals", 3, 3, T::Color_3, false},
    {S::Emissive, "o_Emissive", 3, 4, T::Color_4, false},
    {S::Components, "o_Components", 4, 5, T::Color_5, true},
    {S::Ambient, "o_Ambient", 3, 6, T::Color_6, true},
    {S::Specular, "o_Specular", 3, 7, T::Color_7, true},
}};

constexpr bool InSlotOrder()
{
    for (std::size_t i = 0; i < Outputs.size(); ++i)
        if (static_cast<std::size_t>(Outputs[i].Slot) != i)
            return false;
    return true;
}
static_assert(InSlotOrder(), "GBufferOutput indexes the table by slot");

constexpr bool OfGLSLTypes()
{
    for (const TGBufferOutput& output : Outputs)
        if (output.Components != 1 && output.Components != 3 && output.Components != 4)
            return false;
    return true;
}
static_assert(OfGLSLTypes(), "GBufferGLSLType names float, vec3 and vec4 only");

} // namespace

std::span<const TGBufferOutput> GBufferOutputs() noexcept
{
    return Outputs;
}

const TGBufferOutput& GBufferOutput(TGBufferSlot ASlot) noexcept
{
    // No bounds check: ASlot has to be one of the eight enumerators. Position has the value 2 and
    // gives the o_Position row.
    return Outputs[static_cast<std::size_t>(ASlot)];
}

TRenderTargets GBufferTargets() noexcept
{
    TRenderTargets targets;
    // Leaves out the three deferred rows, so the result is Color_0 to Color_4.
    for (const TGBufferOutput& output : Outputs)
        if (!output.Deferred)
            targets.Include(output.Target);
    return targets;
}

std::string_view GBufferGLSLType(const TGBufferOutput& AOutput) noexcept
{
    switch (AOutput.Components) {
    case 1: return "float";
    case 3: return "vec3";
    // For rows of the table only 4 gets here, as OfGLSLTypes rules out other counts.
    default: return "vec4";
    }
}

std::string GBufferDeclaration(const TGBufferOutput& AOutput)
{
    std::string line = "layout (location = " + std::to_string(AOutput.Location) + ") out ";
    line += GBufferGLSLType(AOutput);
    line += ' ';
    line += AOutput.Name;
    line += ';';
    return line;
}

} // namespace zorvane
