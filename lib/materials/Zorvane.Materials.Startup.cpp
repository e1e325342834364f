#include "Zorvane.Materials.Startup.h"

#include "Fmx.Rtti.h"
#include "Zorvane.Material.Blinn.h"
#include "Zorvane.Material.Default.h"
#include "Zorvane.Material.Lambert.h"
#include "Zorvane.Material.Phong.h"
#include "Zorvane.Material.RimLighting.h"
#include "Zorvane.Material.VertexColor.h"

namespace zorvane {

void RegisterMaterialsLayer()
{
    fmx::RegisterClasses(
        {TZorvaneDefaultMaterialSource::StaticClass(), TZorvaneVertexColorMaterialSource::StaticClass(),
         TZorvaneLambertMaterialSource::StaticClass(), TZorvanePhongMaterialSource::StaticClass(),
         TZorvaneBlinnMaterialSource::StaticClass(), TZorvaneRimLightingMaterialSource::StaticClass()});
}

} // namespace zorvane
