#pragma once
// The rendering layer's start-up: the viewport, the render-pass controller bases and every
// render pass join the framework's class registry (scene nodes find their viewport, and
// materials recognise passes, by these classes), and the engine's context class is registered
// once more, as the viewport's start-up does (RegisterZorvaneContext: two log lines).
//
// Left out: the pass materials' sources, which each pass makes and keeps out of the form
// stream.

namespace zorvane {

// Main thread; running it again changes nothing but the two log lines.
void RegisterRenderingLayer();

} // namespace zorvane
