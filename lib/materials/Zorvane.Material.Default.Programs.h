#pragma once
// Generated programs compiled once per process. A material prints its two builders and asks
// here for the shader objects of the two texts: the same texts (with the same shader
// variables) give the same objects, so the context compiles each text once and links each
// pair once (its program list finds programs by shader object). The objects live until
// Clear; the context compiles them on first use (SetShaders) or here (Link).
//
//   TZorvaneGLSLProgram program = TZorvaneGLSLProgramCache::Acquire(vertexBuilder, fragmentBuilder);
//   context.SetShaders(program.VertexShader.get(), nullptr, nullptr, nullptr, program.PixelShader.get());
//
// Materials that share a program share its uniform-block registry as well: a block registered
// under one name keeps the record address it was registered with, so a material points the
// entry at its own record before it pushes.

#include "Fmx.Shaders.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace zorvane {

class TShaderProgram;
class TZorvaneNodeBuilder;

struct TZorvaneGLSLProgram {
    std::shared_ptr<fmx::TContextShader> VertexShader;
    std::shared_ptr<fmx::TContextShader> PixelShader;
    explicit operator bool() const noexcept { return VertexShader && PixelShader; }
};

class TZorvaneGLSLProgramCache {
public:
    // The shaders of two GLSL sources (their code and variables); the architecture is GLSL
    // whatever the sources say.
    static TZorvaneGLSLProgram Acquire(const fmx::TContextShaderSource& AVertex,
                                       const fmx::TContextShaderSource& APixel);
    // The shaders of two builders' texts, after checking that both stages declare the same
    // varying record (CheckVaryingDefines); the variables go with the texts.
    static TZorvaneGLSLProgram Acquire(const TZorvaneNodeBuilder& AVertex, const TZorvaneNodeBuilder& AFragment,
                                       const std::vector<fmx::TContextShaderVariable>& AVertexVariables = {},
                                       const std::vector<fmx::TContextShaderVariable>& APixelVariables = {});
    // Compiles what is not compiled yet and links the pair on the process's GL context (once
    // per pair); the linked program, or none without a GL context. A failure raises the
    // context's error.
    static TShaderProgram* Link(const TZorvaneGLSLProgram& AProgram);

    // Shader objects held (one per distinct stage text).
    static std::size_t Count();
    // Lets go of every shader object (their programs go with the last holder).
    static void Clear();
};

} // namespace zorvane
