#pragma once
// The OpenGL side of the context records: draining the GL error queue, the blend
// enumerations as GL constants, and GL's strings.

#include <cstdint>
#include <string>
#include <string_view>

#include <epoxy/gl.h>

#include "Zorvane.Context.Types.h"

namespace zorvane {

// Reads glGetError until it answers GL_NO_ERROR or 16 reads were made, and answers the
// bitwise or of the codes read (0 when there was none). A driver may keep more errors than
// that; the rest stay queued for the next call.
std::uint32_t GLFetchErrors();
// GLFetchErrors() != 0; drains the queue.
bool GLHasErrors();
// The same two under the names the context's users call them by.
std::uint32_t FetchContextErrors();
bool HasContextErrors();
// The same drain over any error source (the driver's, or a scripted one in tests).
std::uint32_t GLFetchErrorsFrom(GLenum (*AGetError)());

// The drain itself, inlined where it is called: the checks of every scene, pass and clear read
// the queue once (it is nearly always empty) and should cost that read alone.
template <typename TGetError>
inline std::uint32_t DrainErrors(TGetError AGetError)
{
    std::uint32_t errors = 0;
    for (int i = 0; i < 16; ++i) {
        const GLenum code = AGetError();
        if (code == GL_NO_ERROR)
            break;
        errors |= code;
    }
    return errors;
}

// Unknown values map to GL_ONE and GL_FUNC_ADD.
GLenum BlendFactorToGL(TBlendFactor AFactor);
GLenum BlendEquationToGL(TBlendEquationFunc AFunc);

// glGetString(AName) as text; "" when GL answers none.
std::string GLString(GLenum AName);

// The backend's errors name the class that met the GL error and its code.
inline constexpr std::string_view SClassErrorCode = "%s (Error = %d)";

} // namespace zorvane
