#pragma once
// The definition model's start-up. The model names no class in a form and looks none up by
// name; what it needs of higher layers (the texture asset class, the model component that
// bakes animations) those layers hand it in their own start-up.

namespace zorvane {

// Main thread; running it again changes nothing.
void RegisterDefinitionsLayer();

} // namespace zorvane
