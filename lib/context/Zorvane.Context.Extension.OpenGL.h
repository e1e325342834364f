#pragma once
// The extension registry on OpenGL. InitializeExtensionOpenGL makes TOpenGLExtensions the
// class of the registry; FinalizeExtensionOpenGL puts the platform-neutral class back.

#include "Zorvane.Context.Extension.h"

namespace zorvane {

class TOpenGLExtensions : public TExtensions {
public:
    // Reads GL_EXTENSIONS; when that leaves a GL error, nothing is added and the renderer
    // stays empty.
    void FillExtensions() override;

protected:
    TOpenGLExtensions() = default;
    friend class TOpenGLExtensionsClass;
};

class TOpenGLExtensionsClass : public TExtensionsClass {
public:
    const char* ClassName() const noexcept override { return "TOpenGLExtensions"; }

protected:
    std::unique_ptr<TExtensions> NewInstance() const override;
};

const TExtensionsClass* OpenGLExtensionsClass() noexcept;
void InitializeExtensionOpenGL() noexcept;
void FinalizeExtensionOpenGL() noexcept;

} // namespace zorvane
