#include "Zorvane.Context.Types.OpenGL.h"

namespace zorvane {

namespace {

GLenum DriverGetError()
{
    return glGetError();
}

} // namespace

std::uint32_t GLFetchErrorsFrom(GLenum (*AGetError)())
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

std::uint32_t GLFetchErrors()
{
    return GLFetchErrorsFrom(&DriverGetError);
}

bool GLHasErrors()
{
    return GLFetchErrors() != 0;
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
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

} // namespace zorvane
