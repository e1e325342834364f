/*
 * Keeps one process-wide flag between the two entry points, so repeated start-up calls fall
 * through and a shut-down arms the next start-up.
 */
#include "Zorvane.Startup.h"

#include "Fmx.FmxApp.Startup.h"
#include "Zorvane.Assets.Startup.h"
#include "Zorvane.Context.GLES.Windows.h"
#include "Zorvane.Context.Startup.h"
#include "Zorvane.Definitions.Startup.h"
#include "Zorvane.Formats.Startup.h"
#include "Zorvane.Materials.Startup.h"
#include "Zorvane.Rendering.Startup.h"
#include "Zorvane.Scene.Startup.h"

namespace zorvane {

namespace {

bool Initialized = false;

} // namespace

void InitializeZorvane3D()
{
    if (Initialized)
        return;
    fmx::RegisterFmxAppLayer();
    RegisterContextLayer();
    RegisterDefinitionsLayer();
    RegisterSceneLayer();
    RegisterMaterialsLayer();
    RegisterRenderingLayer();
    RegisterFormatsLayer();
    RegisterAssetsLayer();
    // Set last: if a registration throws, the flag stays false and the next call runs the whole
    // sequence again.
    Initialized = true;
}

void FinalizeZorvane3D()
{
    FinalizeContextUnits();
    Initialized = false;
}

} // namespace zorvane
