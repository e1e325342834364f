#pragma once
// OpenGL shader programs: linking with fixed vertex attribute locations, the uniform
// locations of the framework's shader variables, single shader objects and program switches.
// InitializeShaderOpenGL makes TOpenGLShaderProgram the class every program is created from.

#include "Zorvane.Context.GLObjects.h"
#include "Zorvane.Context.ProgramCache.h"
#include "Zorvane.Context.Shader.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace zorvane {

// Attribute names and the locations they are bound to before every link (a_ModelMatrix is a
// mat4 and takes 12 to 15).
inline constexpr std::array<std::pair<const char*, std::uint32_t>, 13> ShaderAttributeLocations = {{
    {"a_Position", 0},
    {"a_Normal", 1},
    {"a_Color", 2},
    {"a_Color1", 3},
    {"a_Color2", 4},
    {"a_Color3", 5},
    {"a_TexCoord0", 6},
    {"a_TexCoord1", 7},
    {"a_TexCoord2", 8},
    {"a_TexCoord3", 9},
    {"a_Binormal", 10},
    {"a_Tangent", 11},
    {"a_ModelMatrix", 12},
}};

class TOpenGLShaderProgram : public TShaderProgram {
public:
    using TShaderProgram::TShaderProgram;
    ~TOpenGLShaderProgram() override;

    const char* ClassName() const noexcept override { return "TOpenGLShaderProgram"; }

    using TShaderProgram::CreateProgram;
    void CreateProgram(fmx::TContextShader* VS, fmx::TContextShader* GS, fmx::TContextShader* TSE,
                       fmx::TContextShader* TSC, fmx::TContextShader* PS) override;
    bool Available() const override;
    void Use() override;

    // The array size GL reports for the first active uniform of this name (compared without
    // regard to case), 0 when there is none.
    std::int32_t GetUniformArraySize(std::string_view AName) const;
    // The GLSL name of a framework variable: "_" in front and after every "."
    // ("Material.Diffuse" is "_Material._Diffuse").
    static std::string MangleVariableName(std::string_view AName);

protected:
    void ReleaseUniformBuffer(TUniformBufferStruct& AEntry) override;

private:
    // Makes the program from the cached binary of the key; false (and no program) when there
    // is none the driver takes.
    bool LinkFromCache(const TProgramDigest& AKey);
    // Compiles what is pending of the stages and links the program from their texts, stored in
    // the cache under the key when there is one; raises when linking fails.
    void LinkFromTexts(std::span<const std::uint32_t> AStages, const std::optional<TProgramDigest>& AKey);

    // The linked program (ProgramHandle() answers its name).
    TGLProgram FProgram;
};

// The engine's own small GL programs (made from texts, outside the shader classes) go through
// the program binary cache as well, so that a start finding every program there compiles no
// GLSL at all.
//
// The key of a program made of these stage texts for the driver at hand; none when the cache
// cannot serve (the driver offers no binary format, or the cache is off).
std::optional<TProgramDigest> CachedProgramKey(std::span<const std::string_view> ATexts);
// The program linked from the key's cached binary; an empty one when there is none or the driver
// refuses it (the caller links from the texts and stores the binary).
TGLProgram LinkCachedProgram(const TProgramDigest& AKey);
// Keeps a linked program's binary under the key for later starts; a binary the driver does not
// hand out is simply not kept.
void StoreProgramBinary(std::uint32_t AProgram, const TProgramDigest& AKey);

class TOpenGLShaderProgramClass : public TShaderProgramClass {
public:
    const char* ClassName() const noexcept override { return "TOpenGLShaderProgram"; }
    std::int32_t BuildShader(std::int32_t AType, const std::vector<std::uint8_t>& ACode,
                             bool AIsInDesignTime) const override;
    void ActivateDefault() const override;
    void DeferActivateDefault() const override;
    void ActivatePendingDefault() const noexcept override;

protected:
    std::unique_ptr<TShaderProgram> NewInstance(const fmx::TContextClass* AContextClass) const override;
};

const TShaderProgramClass* OpenGLShaderProgramClass() noexcept;

// A shader that goes away before a program compiled it: its GL name may come back for another.
void ForgetPendingShader(std::uintptr_t AShader) noexcept;

void InitializeShaderOpenGL() noexcept;
void FinalizeShaderOpenGL() noexcept;

} // namespace zorvane
