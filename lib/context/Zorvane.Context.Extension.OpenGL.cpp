/*
 * Fills the extension registry from the current GL context, and points the global class reference
 * at this class or back at the base one.
 */
#include "Zorvane.Context.Extension.OpenGL.h"

#include "Zorvane.Context.Types.OpenGL.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cctype>

namespace zorvane {

namespace {

const TOpenGLExtensionsClass OpenGLClass;

} // namespace

std::unique_ptr<TExtensions> TOpenGLExtensionsClass::NewInstance() const
{
    // The constructor is protected and open to this class as a friend, which make_unique is not.
    return std::unique_ptr<TExtensions>(new TOpenGLExtensions());
}

void TOpenGLExtensions::FillExtensions()
{
    const std::string names = GLString(GL_EXTENSIONS);
    if (HasContextErrors())
        return;
    AddExtensionNames(names);
    std::string renderer = GLString(GL_RENDERER);
    // toupper is undefined for negative values, hence the unsigned char.
    std::transform(renderer.begin(), renderer.end(), renderer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    FRenderer = std::move(renderer);
}

const TExtensionsClass* OpenGLExtensionsClass() noexcept
{
    return &OpenGLClass;
}

void InitializeExtensionOpenGL() noexcept
{
    ExtensionsClass = &OpenGLClass;
}

void FinalizeExtensionOpenGL() noexcept
{
    ExtensionsClass = ExtensionsBaseClass();
}

} // namespace zorvane
