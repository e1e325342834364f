/*
 * Gives the loader registry a pointer to the shared Z3D loader, but the exporter registry a class,
 * from which it makes its own instance.
 */
#include "Zorvane.Formats.Startup.h"

#include "Zorvane.Exporter.h"
#include "Zorvane.Loader.h"
#include "Zorvane.Z3D.Exporter.h"
#include "Zorvane.Z3D.Loader.h"

namespace zorvane {

void RegisterFormatsLayer()
{
    if (!TZorvaneLoader::GetLoaderByExtension(".z3d"))
        TZorvaneLoader::RegisterLoader(".z3d", &TZorvaneLoaderZ3D::Instance());
    if (!TZorvaneExporter::GetExporter(".z3d"))
        TZorvaneExporter::RegisterExporter(".z3d", TZorvaneZ3DExporter::StaticClass());
}

} // namespace zorvane
