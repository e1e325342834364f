/*
 * Builds a segment's subtree: the node loads its own definition first, then makes one child node
 * per child definition.
 */
#include "Zorvane.Segment.h"

#include "Fmx.Exceptions.h"
#include "Zorvane.DefTypes.Transform.h"
#include "Zorvane.Mesh.h"

namespace zorvane {

FMX_IMPLEMENT_CLASS(TZorvaneSegment, "Zorvane.Segment") {}

void TZorvaneSegment::LoadFromDefinition(TCustomDef* ADef)
{
    LoadChildrenFromDefinition(LoadNodeDefinition<TSegmentDef>(ADef));
}

void TZorvaneSegment::LoadChildrenFromDefinition(TTransformDef* ADef)
{
    // A definition may carry no child list at all.
    if (ADef->Children() == nullptr)
        return;
    for (const auto& child : *ADef->Children())
        CreateChildNodeFromDefinition(this, child.get(), false);
}

} // namespace zorvane
