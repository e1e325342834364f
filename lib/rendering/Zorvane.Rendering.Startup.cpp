/*
 * Hands the metaclasses of the viewport, the controllers and the render passes to the framework in
 * one call, then has the engine's context registered. It keeps no state of its own and constructs
 * no viewport or pass.
 */
#include "Zorvane.Rendering.Startup.h"

#include "Fmx.Rtti.h"
#include "Zorvane.Context.GLES.Windows.h"
#include "Zorvane.Controller.Passes.CustomBlur.h"
#include "Zorvane.Controller.Passes.CustomDepth.h"
#include "Zorvane.Controller.Passes.Deferred.Composite.h"
#include "Zorvane.Controller.Passes.EmissiveBlur.h"
#include "Zorvane.Controller.Passes.Environment.h"
#include "Zorvane.Controller.Passes.FXAA.h"
#include "Zorvane.Controller.Passes.GlobalIllumBlur.h"
#include "Zorvane.Controller.Passes.GlobalIllumination.h"
#include "Zorvane.Controller.Passes.Reflection.h"
#include "Zorvane.Controller.Passes.Refraction.h"
#include "Zorvane.Controller.Passes.SMStoreDepth.h"
#include "Zorvane.Controller.Passes.VSMBlur.h"
#include "Zorvane.Controller.Passes.VSMStoreDepth.h"
#include "Zorvane.Controller.Passes.Voxelize.h"
#include "Zorvane.Controller.h"
#include "Zorvane.Viewport.h"

namespace zorvane {

void RegisterRenderingLayer()
{
    // The list is written out by hand: a new pass joins through this call only with its own
    // StaticClass() entry and its header included above, as the embedded voxelize and global
    // illumination variants stand beside their plain forms.
    fmx::RegisterClasses({TZorvaneViewport::StaticClass(), TZorvaneController::StaticClass(),
                          TZorvaneRenderPassController::StaticClass(), TZorvaneRenderPassEnvironment::StaticClass(),
                          TZorvaneRenderPassDeferredComposite::StaticClass(), TZorvaneRenderPassFXAA::StaticClass(),
                          TZorvaneRenderPassBlur::StaticClass(), TZorvaneRenderPassEmissiveBlur::StaticClass(),
                          TZorvaneRenderPassGlobalIllumBlur::StaticClass(), TZorvaneRenderPassVSMBlur::StaticClass(),
                          TZorvaneRenderPassVoxelize::StaticClass(), TZorvaneRenderPassEmbeddedVoxelize::StaticClass(),
                          TZorvaneRenderPassGlobalIllum::StaticClass(),
                          TZorvaneRenderPassEmbeddedGlobalIllum::StaticClass(),
                          TZorvaneRenderPassCustomDepth::StaticClass(), TZorvaneRenderPassSMStoreDepth::StaticClass(),
                          TZorvaneRenderPassVSMStoreDepth::StaticClass(), TZorvaneRenderPassReflection::StaticClass(),
                          TZorvaneRenderPassRefraction::StaticClass()});
    // TZorvaneViewport's constructor makes this same call before it checks its owner, so the
    // registration must bear repeating: one start-up and two viewports run it three times.
    RegisterZorvaneContext();
}

} // namespace zorvane
