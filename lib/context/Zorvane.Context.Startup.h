#pragma once
// The context layer's start-up: the OpenGL backend's classes become the classes every GPU
// resource of the process is made from (buffer objects, frame buffers and their texture maps,
// shader programs, textures and texture bitmaps, the extension registry, the memory manager),
// then TContextOpenGLWindows is registered as the framework's default 3D context class.
// FinalizeContextUnits (Zorvane.Context.GLES.Windows) undoes it when the process ends.

namespace zorvane {

// Main thread. Running it again changes nothing, but writes the context class's two
// registration lines again (RegisterZorvaneContext).
void RegisterContextLayer();

} // namespace zorvane
