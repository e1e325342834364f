#include "Zorvane.Material.GBuffer.h"

#include <array>

namespace zorvane {

namespace {

using VT = TZorvaneShaderNodeVariableType;
using S = TGBufferSlot;
using T = TRenderTarget;

constexpr std::array<TGBufferOutput, 8> Outputs = {{
    {S::Albedo, "o_Albedo", VT::stVec4, 0, T::Color_0, false},
    {S::Alpha, "o_Alpha", VT::stFloat, 1, T::Color_1, false},
    {S::Position, "o_Position", VT::stVec4, 2, T::Color_2, false},
    {S::Normals, "o_Normals", VT::stVec3, 3, T::Color_3, false},
    {S::Emissive, "o_Emissive", VT::stVec3, 4, T::Color_4, false},
    {S::Components, "o_Components", VT::stVec4, 5, T::Color_5, true},
    {S::Ambient, "o_Ambient", VT::stVec3, 6, T::Color_6, true},
    {S::Specular, "o_Specular", VT::stVec3, 7, T::Color_7, true},
}};

constexpr bool InSlotOrder()
{
    for (std::size_t i = 0; i < Outputs.size(); ++i)
        if (static_cast<std::size_t>(Outputs[i].Slot) != i)
            return false;
    return true;
}
static_assert(InSlotOrder(), "GBufferOutput indexes the table by slot");

} // namespace

std::span<const TGBufferOutput> GBufferOutputs() noexcept
{
    return Outputs;
}

const TGBufferOutput& GBufferOutput(TGBufferSlot ASlot) noexcept
{
    return Outputs[static_cast<std::size_t>(ASlot)];
}

TRenderTargets GBufferTargets() noexcept
{
    TRenderTargets targets;
    for (const TGBufferOutput& output : Outputs)
        if (!output.Deferred)
            targets.Include(output.Target);
    return targets;
}

} // namespace zorvane
