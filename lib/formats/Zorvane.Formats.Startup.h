#pragma once
// Start-up of the formats layer: the model formats' loaders and exporters enter the registries.

namespace zorvane {

// Registers the Z3D loader and exporter under ".z3d" where the registries lack them. Main
// thread, before any model is loaded; calling it again changes nothing.
void RegisterFormatsLayer();

} // namespace zorvane
