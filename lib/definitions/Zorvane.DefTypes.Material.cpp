#include "Zorvane.DefTypes.Material.h"

namespace zorvane {

TJSONObject TMaterialRefDef::ToJSON() const
{
    TJSONObject object = TCustomDef::ToJSON();
    if (Reference())
        object.AddPair("Reference", Reference()->Id());
    return object;
}

bool TMaterialRefDef::LateResolveFromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    if (!Reference() && AModel)
        SetReference(AModel->FindMaterialById(Id()));
    return TCustomDef::LateResolveFromJSON(AModel, AValue);
}

} // namespace zorvane
