#pragma once
// The components that the dialogue, inventory and skills assets hand out for their data. Each
// keeps the asset's bytes as it read them; what a game makes of them (the dialogue tree, the
// items, the skill table) is its own business, so nothing here interprets them.
//
// They are made by their asset, without owner, and freed by it; they are not streamed in forms.

#include <cstdint>
#include <string_view>
#include <vector>

#include "Fmx.Classes.h"
#include "Fmx.Streams.h"

namespace zorvane {

class TZorvaneAssetDataComponent : public fmx::TComponent {
    FMX_CLASS(TZorvaneAssetDataComponent, fmx::TComponent)

public:
    using TComponent::TComponent;

    // The bytes from the stream's position to its end replace those held.
    void LoadFromStream(fmx::TStream& AStream);
    const std::vector<std::uint8_t>& Data() const noexcept { return FData; }
    // The bytes as text (a JSON or script document, as most games keep these).
    std::string_view Text() const noexcept { return {reinterpret_cast<const char*>(FData.data()), FData.size()}; }

private:
    std::vector<std::uint8_t> FData;
};

class TZorvaneDialogueSystem : public TZorvaneAssetDataComponent {
    FMX_CLASS(TZorvaneDialogueSystem, TZorvaneAssetDataComponent)
public:
    using TZorvaneAssetDataComponent::TZorvaneAssetDataComponent;
};

class TZorvaneInventory : public TZorvaneAssetDataComponent {
    FMX_CLASS(TZorvaneInventory, TZorvaneAssetDataComponent)
public:
    using TZorvaneAssetDataComponent::TZorvaneAssetDataComponent;
};

class TZorvaneSkillSystem : public TZorvaneAssetDataComponent {
    FMX_CLASS(TZorvaneSkillSystem, TZorvaneAssetDataComponent)
public:
    using TZorvaneAssetDataComponent::TZorvaneAssetDataComponent;
};

} // namespace zorvane
