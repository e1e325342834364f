#pragma once
// The assets layer's start-up: the asset kinds, groups, packages and the assets manager join the framework's class
// registry (packages name them in their JSON), and the definition model gets its texture asset
// class.

namespace zorvane {

// Main thread; running it again changes nothing.
void RegisterAssetsLayer();

} // namespace zorvane
