#include "Zorvane.Segment.h"

#include "Fmx.Exceptions.h"
#include "Zorvane.DefTypes.Transform.h"
#include "Zorvane.Mesh.h"

namespace zorvane {

FMX_IMPLEMENT_CLASS(TZorvaneSegment, "Zorvane.Segment") {}

void TZorvaneSegment::LoadFromDefinition(TCustomDef* ADef)
{
    TZorvaneTransform::LoadFromDefinition(ADef);
    auto* def = dynamic_cast<TSegmentDef*>(ADef);
    if (def == nullptr)
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    SetDef(def);
    if (QualifiedName().empty())
        SetQualifiedName(def->Id());
    SetName(def->GetQualifiedComponentName());
    LoadChildrenFromDefinition(def);
}

void TZorvaneSegment::LoadChildrenFromDefinition(TTransformDef* ADef)
{
    if (ADef->Children() == nullptr)
        return;
    for (const auto& child : *ADef->Children())
        CreateChildNodeFromDefinition(this, child.get(), false);
}

} // namespace zorvane
