#pragma once
// References between definitions by id: a reference's own id is the id of the definition it
// stands for, so it can be resolved once that definition has been read.

#include "Zorvane.DefTypes.h"

namespace zorvane {

// A material described apart from any renderer. Meshes refer to materials by id; the model keeps
// them by id.
class TMaterialDef : public TCustomDef
{
    ZV_DEFINITION_CLASS(TMaterialDef)
};

template <class T>
class TRefDef : public TCustomDef
{
public:
    T* Reference() const noexcept { return FReference; }
    void SetReference(T* AValue) noexcept { FReference = AValue; }

private:
    T* FReference = nullptr;
};

// A mesh's material, found in the model's materials by id.
class TMaterialRefDef : public TRefDef<TMaterialDef>
{
    ZV_DEFINITION_CLASS(TMaterialRefDef)

public:
    // The base keys, then "Reference" with the referenced material's id when there is one.
    TJSONObject ToJSON() const override;
    // Looks the material up by the reference's id when it is still unresolved.
    bool LateResolveFromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;
};

} // namespace zorvane
