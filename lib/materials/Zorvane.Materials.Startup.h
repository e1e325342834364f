#pragma once
// The materials layer's start-up: the material source classes that forms name (the default
// source and its variants) and the material behaviour class join the framework's class
// registry, and the meshes' material-source factory is the materials' own.

namespace zorvane {

// Main thread; running it again changes nothing.
void RegisterMaterialsLayer();

} // namespace zorvane
