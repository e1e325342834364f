#pragma once
// Cached animation frames. The vertex-attribute extraction and the zlib streams of baked
// frames live with the GPU buffers that inflate them (Zorvane.Context.Compression); the
// definition model keeps its own name for them.

#include "Zorvane.Context.Compression.h"

namespace zorvane {

using TAnimationFrameCompression = TFrameCompression;

} // namespace zorvane
