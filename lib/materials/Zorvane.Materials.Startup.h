#pragma once
// The materials layer's start-up: the material source classes that forms name (the default
// source and its vertex-colour, Lambert, Phong, Blinn-Phong and rim-lighting variants) join
// the framework's class registry.

namespace zorvane {

// Main thread; running it again changes nothing.
void RegisterMaterialsLayer();

} // namespace zorvane
