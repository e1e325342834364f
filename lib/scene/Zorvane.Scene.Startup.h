#pragma once
// The scene layer's start-up: the scene node classes that forms name (nodes, meshes,
// primitives, the sky box, light, camera and the smooth camera controller) join the
// framework's class registry.
//
// Left out: vertex groups and the sky box's material source, which their parent mesh or sky
// box makes and keeps out of the form stream.

namespace zorvane {

// Main thread; running it again changes nothing.
void RegisterSceneLayer();

} // namespace zorvane
