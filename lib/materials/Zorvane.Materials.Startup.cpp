/*
 * Registers the material classes with the framework and installs the function through which meshes
 * obtain their material sources. Both happen in a single call, which has to run before forms
 * naming these classes are read or models are loaded.
 */
#include "Zorvane.Materials.Startup.h"

#include "Fmx.Rtti.h"
#include "Zorvane.Material.Behaviour.h"
#include "Zorvane.Material.h"
#include "Zorvane.Material.Blinn.h"
#include "Zorvane.Material.BumpMap.h"
#include "Zorvane.Material.Default.h"
#include "Zorvane.Material.Lambert.h"
#include "Zorvane.Material.Layered.h"
#include "Zorvane.Material.NormalMap.h"
#include "Zorvane.Material.PBR.h"
#include "Zorvane.Material.POM.h"
#include "Zorvane.Material.Phong.h"
#include "Zorvane.Material.RimLighting.h"
#include "Zorvane.Material.VertexColor.h"
#include "Zorvane.Mesh.h"

namespace zorvane {

// CreateMaterial is overloaded, so its bare address would be ambiguous; the cast picks the
// overload that takes a model and a reference.
void RegisterMaterialsLayer()
{
    // A new material source class that forms should name has to be added to this list.
    fmx::RegisterClasses({TZorvaneMaterialBehaviour::StaticClass(), TZorvaneDefaultMaterialSource::StaticClass(),
                          TZorvaneVertexColorMaterialSource::StaticClass(),
                          TZorvaneLambertMaterialSource::StaticClass(), TZorvanePhongMaterialSource::StaticClass(),
                          TZorvaneBlinnMaterialSource::StaticClass(), TZorvaneRimLightingMaterialSource::StaticClass(),
                          TZorvaneNormalMapMaterialSource::StaticClass(), TZorvaneBumpMapMaterialSource::StaticClass(),
                          TZorvanePOMMaterialSource::StaticClass(), TZorvanePBRMaterialSource::StaticClass(),
                          TZorvaneLayeredMaterialSource::StaticClass()});
    // Meshes loaded from a model make their material sources here.
    RegisterMaterialSourceFactory(
        static_cast<fmx::TMaterialSource* (*)(fmx::TComponent*, IDefinitionModel*, TMaterialRefDef*)>(
            &TZorvaneMaterial::CreateMaterial));
}

} // namespace zorvane
