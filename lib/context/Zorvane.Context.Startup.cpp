/*
 * Installs the OpenGL classes one after another and registers the context class last, so that a
 * context created through that registration finds buffers, shaders and textures already set up.
 */
#include "Zorvane.Context.Startup.h"

#include "Zorvane.Context.Buffers.OpenGL.h"
#include "Zorvane.Context.Extension.OpenGL.h"
#include "Zorvane.Context.GLES.Windows.h"
#include "Zorvane.Context.Memory.OpenGL.h"
#include "Zorvane.Context.Shader.OpenGL.h"
#include "Zorvane.Context.Texturing.OpenGL.h"

namespace zorvane {

void RegisterContextLayer()
{
    InitializeBuffersOpenGL();
    InitializeFrameBuffersOpenGL();
    InitializeShaderOpenGL();
    InitializeTexturingOpenGL();
    InitializeExtensionOpenGL();
    InitializeMemoryOpenGL();
    RegisterZorvaneContext();
}

} // namespace zorvane
