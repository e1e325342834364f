#include "Zorvane.Context.MipChain.OpenGL.h"

#include "Fmx.Log.h"
#include "Zorvane.Context.GLObjects.h"
#include "Zorvane.Context.GLState.h"
#include "Zorvane.Context.Shader.OpenGL.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorvane {

// A full-screen triangle per instance, the instance choosing the face.
const char* const CubeMipChainVertexShaderText = R"(#version 430
#extension GL_ARB_shader_viewport_layer_array : require
void main()
{
    vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
    gl_Layer = gl_InstanceID;
})";

const char* const CubeMipChainPixelShaderText = R"(#version 430
uniform sampler2DArray _Level;
layout (location = 0) out vec4 o_FragColor;
ivec4 texel(ivec3 p)
{
    return ivec4(round(texelFetch(_Level, p, 0) * 255.0));
}
void main()
{
    ivec3 p = ivec3(ivec2(gl_FragCoord.xy) * 2, gl_Layer);
    ivec4 upper = (texel(p) + texel(p + ivec3(1, 0, 0)) + 1) >> 1;
    ivec4 lower = (texel(p + ivec3(0, 1, 0)) + texel(p + ivec3(1, 1, 0)) + 1) >> 1;
    o_FragColor = vec4((upper + lower + 1) >> 1) / 255.0;
})";

namespace {

// The texture unit the level views are bound to while the chain is drawn.
constexpr GLuint ViewUnit = 0;

// What is kept per cube map: a view of each level but the last, a frame buffer per level
// from 1 on (layered: all six faces).
struct TChain {
    GLsizei Edge = 0;
    GLint Levels = 0;
    std::vector<TGLFrameBuffer> FrameBuffers;
    std::vector<TGLTexture> Views;
};

struct TMipChains {
    bool Enabled = true;
    // -1 unknown, 0 no, 1 yes: whether the program could be made.
    int Usable = -1;
    TGLProgram Program;
    TGLVertexArray VertexArray;
    std::unordered_map<GLuint, TChain> Chains;
};

// Never destroyed: the GL context holder goes at exit, and its names with it.
TMipChains& Chains()
{
    static TMipChains* chains = new TMipChains();
    return *chains;
}

// The compiled stage; empty when it does not compile.
TGLShader CompileStage(GLenum AType, const char* AText)
{
    TGLShader shader = TGLShader::Create(AType);
    glShaderSource(shader.Name(), 1, &AText, nullptr);
    glCompileShader(shader.Name());
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader.Name(), GL_COMPILE_STATUS, &compiled);
    if (compiled)
        return shader;
    GLchar log[1024] = {};
    glGetShaderInfoLog(shader.Name(), sizeof log, nullptr, log);
    fmx::Log::d("cube-map mip chain: the program does not compile (%s); mip maps come from the driver", log);
    return {};
}

// The program, once per process; false when this GL cannot run it.
bool ProgramReady(TMipChains& AChains)
{
    if (AChains.Usable >= 0)
        return AChains.Usable == 1;
    AChains.Usable = 0;
    if (epoxy_gl_version() < 43 || !epoxy_has_gl_extension("GL_ARB_shader_viewport_layer_array"))
        return false;
    // From the program binary cache where it can: compiling GLSL at all costs the driver's
    // compiler its set-up, several megabytes kept to the end of the process.
    const std::string_view texts[] = {CubeMipChainVertexShaderText, CubeMipChainPixelShaderText};
    const std::optional<TProgramDigest> key = CachedProgramKey(texts);
    TGLProgram program = key ? LinkCachedProgram(*key) : TGLProgram();
    if (!program) {
        // The stages go once linked: the program keeps what it needs of them.
        const TGLShader vertex = CompileStage(GL_VERTEX_SHADER, CubeMipChainVertexShaderText);
        const TGLShader pixel = vertex ? CompileStage(GL_FRAGMENT_SHADER, CubeMipChainPixelShaderText) : TGLShader();
        if (!pixel)
            return false;
        program = TGLProgram::Create();
        glAttachShader(program.Name(), vertex.Name());
        glAttachShader(program.Name(), pixel.Name());
        if (key)
            glProgramParameteri(program.Name(), GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
        glLinkProgram(program.Name());
        GLint linked = GL_FALSE;
        glGetProgramiv(program.Name(), GL_LINK_STATUS, &linked);
        if (!linked)
            return false;
        if (key)
            StoreProgramBinary(program.Name(), *key);
    }
    glProgramUniform1i(program.Name(), glGetUniformLocation(program.Name(), "_Level"), static_cast<GLint>(ViewUnit));
    AChains.VertexArray = TGLVertexArray::Create();
    AChains.Program = std::move(program);
    AChains.Usable = 1;
    return true;
}

// The views and frame buffers of a qualifying cube map, made on first use; none otherwise.
TChain* ChainOf(TMipChains& AChains, GLuint ATexture)
{
    GLint immutable = GL_FALSE, levels = 0, maxLevel = 0, edge = 0, height = 0, format = 0;
    glGetTextureParameteriv(ATexture, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
    glGetTextureParameteriv(ATexture, GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
    glGetTextureParameteriv(ATexture, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    glGetTextureLevelParameteriv(ATexture, 0, GL_TEXTURE_WIDTH, &edge);
    glGetTextureLevelParameteriv(ATexture, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTextureLevelParameteriv(ATexture, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    levels = std::min(levels, maxLevel + 1);
    if (!immutable || format != GL_RGBA8 || edge < 2 || edge != height || (edge & (edge - 1)) != 0 || levels < 2)
        return nullptr;
    // A chain made for another size goes (its owners delete its views and frame buffers).
    if (const auto found = AChains.Chains.find(ATexture); found != AChains.Chains.end()) {
        if (found->second.Edge == edge && found->second.Levels == levels)
            return &found->second;
        AChains.Chains.erase(found);
    }
    TChain chain;
    chain.Edge = edge;
    chain.Levels = levels;
    chain.Views.reserve(static_cast<std::size_t>(levels - 1));
    chain.FrameBuffers.reserve(static_cast<std::size_t>(levels - 1));
    for (GLint level = 1; level < levels; ++level) {
        // A view needs a name never bound: generated, not created.
        const GLuint view = chain.Views.emplace_back(TGLTexture::Create()).Name();
        glTextureView(view, GL_TEXTURE_2D_ARRAY, ATexture, GL_RGBA8, static_cast<GLuint>(level - 1), 1, 0, 6);
        glTextureParameteri(view, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTextureParameteri(view, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        const GLuint buffer = chain.FrameBuffers.emplace_back(TGLFrameBuffer::Create()).Name();
        glNamedFramebufferTexture(buffer, GL_COLOR_ATTACHMENT0, ATexture, level);
    }
    const GLenum status = glCheckNamedFramebufferStatus(chain.FrameBuffers.front().Name(), GL_DRAW_FRAMEBUFFER);
    if (glGetError() != GL_NO_ERROR || status != GL_FRAMEBUFFER_COMPLETE)
        return nullptr;
    return &(AChains.Chains[ATexture] = std::move(chain));
}

// The bindings and switches the draws depend on, set through the state tracker and put back
// as they were when the scope ends, so that the tracker keeps knowing what GL holds. What the
// tracker knows already is not asked of GL.
//
// Left alone: the depth and stencil tests and the polygon offset (the level frame buffers have
// neither depth nor stencil, so the tests pass and the offset has nothing to move), and the
// fixed-function switches the engine never turns on (alpha test, logic operation, clip
// distances, polygon mode). The sampler object of the unit plays no part in texelFetch.
class TDrawStateScope {
public:
    TDrawStateScope()
        : FState(GLState()), FProgram(FState.Program()), FFrameBuffer(FState.FrameBuffer()),
          FVertexArray(FState.VertexArray()), FActiveUnit(FState.ActiveTexture()), FViewport(FState.Viewport()),
          FScissor(FState.Switch(TGLSwitch::ScissorTest)), FCull(FState.Switch(TGLSwitch::CullFace)),
          FBlend(FState.Blend(0u)), FColorMask(FState.ColorMask())
    {
        FState.ActiveTexture(ViewUnit);
        FArrayTexture = FState.BoundTexture(GL_TEXTURE_2D_ARRAY);
        FState.Switch(TGLSwitch::ScissorTest, false);
        FState.Switch(TGLSwitch::CullFace, false);
        FState.Blend(0u, false);
        FState.ColorMask(true);
    }
    ~TDrawStateScope()
    {
        FState.ColorMask(FColorMask);
        FState.Blend(0u, FBlend);
        FState.Switch(TGLSwitch::CullFace, FCull);
        FState.Switch(TGLSwitch::ScissorTest, FScissor);
        FState.Viewport(FViewport);
        FState.ActiveTexture(ViewUnit);
        FState.BindTexture(GL_TEXTURE_2D_ARRAY, FArrayTexture);
        FState.ActiveTexture(FActiveUnit);
        FState.BindVertexArray(FVertexArray);
        FState.BindFrameBuffer(FFrameBuffer);
        FState.UseProgram(FProgram);
    }
    TDrawStateScope(const TDrawStateScope&) = delete;
    TDrawStateScope& operator=(const TDrawStateScope&) = delete;

private:
    TGLStateTracker& FState;
    std::uint32_t FProgram, FFrameBuffer, FVertexArray, FActiveUnit;
    TZorvaneContextSize FViewport;
    bool FScissor, FCull, FBlend;
    std::uint8_t FColorMask;
    std::uint32_t FArrayTexture = 0;
};

} // namespace

bool BuildCubeMipChain(std::uint32_t ATexture)
{
    TMipChains& chains = Chains();
    if (!chains.Enabled || ATexture == 0 || !ProgramReady(chains))
        return false;
    TChain* chain = ChainOf(chains, ATexture);
    if (!chain)
        return false;
    TDrawStateScope scope;
    TGLStateTracker& state = GLState();
    state.UseProgram(chains.Program.Name());
    // Its draw buffer unmasked, whatever the program before it left unwritten.
    state.MaskUnwrittenOutputs();
    state.BindVertexArray(chains.VertexArray.Name());
    for (GLint level = 1; level < chain->Levels; ++level) {
        const auto index = static_cast<std::size_t>(level - 1);
        const GLsizei edge = std::max(chain->Edge >> level, 1);
        state.BindFrameBuffer(chain->FrameBuffers[index].Name());
        state.Viewport({0, 0, edge, edge});
        state.BindTexture(GL_TEXTURE_2D_ARRAY, chain->Views[index].Name());
        glDrawArraysInstanced(GL_TRIANGLES, 0, 3, 6);
    }
    return true;
}

void ForgetCubeMipChain(std::uint32_t ATexture) noexcept
{
    TMipChains& chains = Chains();
    // Its owners delete the views and frame buffers and tell the state tracker.
    chains.Chains.erase(ATexture);
}

bool SetCubeMipChainEnabled(bool AValue) noexcept
{
    const bool previous = Chains().Enabled;
    Chains().Enabled = AValue;
    return previous;
}

} // namespace zorvane
