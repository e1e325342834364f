#pragma once
// Material sources made from material definitions, for meshes loaded from a model: the source
// class that fits the definition's kind, with the definition's values and texture images.
// Meshes of one model that refer to one material definition share one source.

#include "Fmx.Materials.h"

namespace zorvane {

class IDefinitionModel;
class TMaterialDef;
class TMaterialRefDef;

class TZorvaneMaterial {
public:
    // The source for a mesh's material reference: one made before for the same definition,
    // found depth first among the components of the owner (or, for a mesh, of its model), or a
    // new one. A reference not resolved yet is looked up by its id in the model; none when the
    // model has no such material, or without model or reference.
    static fmx::TMaterialSource* CreateMaterial(fmx::TComponent* AOwner, IDefinitionModel* AModel,
                                                TMaterialRefDef* ADef);
    // A new source of the class the definition's kind asks for, owned by and parented to AOwner
    // and kept out of the form; none for none. Images come from the definition's texture assets
    // (on the main thread: a package's image is shared and flipped in place).
    static fmx::TMaterialSource* CreateMaterial(fmx::TComponent* AOwner, TMaterialDef* ADef);
    // The first material source below the root (depth first, in component order) made from the
    // definition.
    static fmx::TMaterialSource* FindMaterialSourceByDefinition(fmx::TComponent* ARoot, const TMaterialDef* ADef);
    // Shininess from a definition's specular power: a hundred times the power, rounded up, below
    // 1; the power rounded up from 1 on (the material clamps it to 100); 0 for no number.
    static float ShininessOf(float ASpecPow) noexcept;
};

} // namespace zorvane
