/*
 * Registers the data component classes and gives them one loader, which takes the rest of a
 * stream.
 */
#include "Zorvane.AssetComponents.h"

#include <algorithm>

namespace zorvane {

FMX_IMPLEMENT_CLASS(TZorvaneAssetDataComponent, "Zorvane.AssetComponents") {}
FMX_IMPLEMENT_CLASS(TZorvaneDialogueSystem, "Zorvane.AssetComponents") {}
FMX_IMPLEMENT_CLASS(TZorvaneInventory, "Zorvane.AssetComponents") {}
FMX_IMPLEMENT_CLASS(TZorvaneSkillSystem, "Zorvane.AssetComponents") {}

void TZorvaneAssetDataComponent::LoadFromStream(fmx::TStream& AStream)
{
    const std::int64_t count = std::max<std::int64_t>(AStream.Size() - AStream.Position(), 0);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(count));
    AStream.ReadBuffer(data.data(), count);
    // Moved in last, so an exception during the read leaves the bytes held before.
    FData = std::move(data);
}

} // namespace zorvane
