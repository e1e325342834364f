#pragma once
// The engine's start-up and shut-down. InitializeZorvane3D runs each layer's start-up, from
// the bottom up:
//
//   RegisterFmxAppLayer       the framework's standard controls and open dialog (fmx)
//   RegisterContextLayer      GPU resource classes of the OpenGL backend, the context class
//   RegisterDefinitionsLayer  (nothing yet)
//   RegisterSceneLayer        scene node classes
//   RegisterMaterialsLayer    material source classes
//   RegisterRenderingLayer    viewport and render-pass classes, the context class again
//   RegisterFormatsLayer      the Z3D loader and exporter under ".z3d"
//   RegisterAssetsLayer       asset classes, the definitions' texture asset class
//
// Every class a form or a file names, and every implementation a lower layer calls through
// its interface, is registered there and nowhere else: no object registers anything when it
// is made. A new layer adds its entry here, in its place in the order.

namespace zorvane {

// Main thread, before the first form is read. Runs once: later calls do nothing until
// FinalizeZorvane3D.
void InitializeZorvane3D();
// Main thread, after the last form is freed: the context units' shut-down (the shared GL
// context goes, with its two log lines).
void FinalizeZorvane3D();

} // namespace zorvane
