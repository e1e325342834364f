/*
 * Connects the context to OpenGL: drains the error queue, maps blend enumerations to GL constants
 * and copies GL strings. Every error query here ends in DrainErrors, so merely asking whether
 * errors exist also consumes them; a caller that needs the codes must fetch once and compare that
 * result with 0. The GL calls need a current context on the calling thread.
 */
#include "Zorvane.Context.Types.OpenGL.h"

namespace zorvane {

std::uint32_t GLFetchErrorsFrom(GLenum (*AGetError)())
{
    // Codes merge bitwise: 0x0500 and 0x0502 read in one drain answer 0x0502.
    return DrainErrors(AGetError);
}

std::uint32_t GLFetchErrors()
{
    return DrainErrors([] { return glGetError(); });
}

bool GLHasErrors()
{
    return GLFetchErrors() != 0;
}

std::uint32_t FetchContextErrors()
{
    return GLFetchErrors();
}

bool HasContextErrors()
{
    return GLHasErrors();
}

GLenum BlendFactorToGL(TBlendFactor AFactor)
{
    switch (AFactor) {
    case bfZero: return GL_ZERO;
    case bfOne: return GL_ONE;
    case bfSrcColor: return GL_SRC_COLOR;
    case bfOneMinusSrcColor: return GL_ONE_MINUS_SRC_COLOR;
    case bfSrcAlpha: return GL_SRC_ALPHA;
    case bfOneMinusSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case bfDstAlpha: return GL_DST_ALPHA;
    case bfOneMinusDstAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case bfDstColor: return GL_DST_COLOR;
    case bfOneMinusDstColor: return GL_ONE_MINUS_DST_COLOR;
    case bfSrcAlphaSaturate: return GL_SRC_ALPHA_SATURATE;
    }
    return GL_ONE;
}

GLenum BlendEquationToGL(TBlendEquationFunc AFunc)
{
    switch (AFunc) {
    case befAdd: return GL_FUNC_ADD;
    case befSubtract: return GL_FUNC_SUBTRACT;
    case befReverseSubtract: return GL_FUNC_REVERSE_SUBTRACT;
    case befMin: return GL_MIN;
    case befMax: return GL_MAX;
    }
    return GL_FUNC_ADD;
}

std::string GLString(GLenum AName)
{
    const GLubyte* text = glGetString(AName);
    // Constructing std::string from a null pointer is undefined, hence the test.
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

} // namespace zorvane
