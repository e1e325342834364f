#pragma once

#include "Zorvane.Transform.h"

namespace zorvane {

// A node standing for a segment definition: loads its child meshes and segments.
class TZorvaneSegment : public TZorvaneTransform {
    FMX_CLASS(TZorvaneSegment, TZorvaneTransform)
public:
    using TZorvaneTransform::TZorvaneTransform;

    void LoadFromDefinition(TCustomDef* ADef) override;
    void LoadChildrenFromDefinition(TTransformDef* ADef) override;
};

} // namespace zorvane
