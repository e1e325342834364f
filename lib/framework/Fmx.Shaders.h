#pragma once
// Shader objects as the framework sees them: per-architecture sources with the variables they
// declare, a GPU handle that the registered 3D context class fills, and the process-wide
// shader manager that keeps shaders by name.

#include "Fmx.Rtti.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fmx {

// Stages. The framework knows vertex and pixel shaders; the engine stores further stages
// (geometry 2, tessellation evaluation 3, tessellation control 4) in the same byte.
enum class TContextShaderKind : std::uint8_t { VertexShader, PixelShader };
FMX_ENUM(TContextShaderKind, VertexShader, PixelShader)

enum class TContextShaderArch : std::uint8_t { Undefined, GLSL };

// Variable kinds up to Texture (5); the engine stores 6 (one integer) and 7 (integer array)
// in the same byte.
enum class TContextShaderVariableKind : std::uint8_t { Float, Float2, Float3, Vector, Matrix, Texture };

struct TContextShaderVariable {
    std::string Name;
    TContextShaderVariableKind Kind = TContextShaderVariableKind::Float;
    std::int32_t Index = 0; // the uniform location once the program is linked
    std::int32_t Size = 0;
    TContextShaderKind ShaderKind = TContextShaderKind::VertexShader;
    std::int32_t TextureUnit = 0;

    TContextShaderVariable() = default;
    TContextShaderVariable(std::string name, TContextShaderVariableKind kind, std::int32_t index, std::int32_t size)
        : Name(std::move(name)), Kind(kind), Index(index), Size(size)
    {
    }
};

struct TContextShaderSource {
    TContextShaderArch Arch = TContextShaderArch::Undefined;
    std::vector<std::uint8_t> Code;
    std::vector<TContextShaderVariable> Variables;

    TContextShaderSource() = default;
    TContextShaderSource(TContextShaderArch arch, std::vector<std::uint8_t> code,
                         std::vector<TContextShaderVariable> variables = {})
        : Arch(arch), Code(std::move(code)), Variables(std::move(variables))
    {
    }
    // The code from text, byte for byte.
    TContextShaderSource(TContextShaderArch arch, const std::string& code,
                         std::vector<TContextShaderVariable> variables = {})
        : Arch(arch), Code(code.begin(), code.end()), Variables(std::move(variables))
    {
    }
    bool IsDefined() const noexcept { return Arch != TContextShaderArch::Undefined; }
};

// The GPU handle of a shader (a GL shader name here); 0 when there is none.
using TShaderHandle = std::uintptr_t;

class TContextShader {
public:
    TContextShader(std::string name, TContextShaderKind kind, std::string originalSource,
                   std::vector<TContextShaderSource> sources);
    // Releases the GPU object through the default context class; never throws.
    ~TContextShader();
    TContextShader(const TContextShader&) = delete;
    TContextShader& operator=(const TContextShader&) = delete;

    const std::string& Name() const noexcept { return FName; }
    TContextShaderKind Kind() const noexcept { return FKind; }
    const std::string& OriginalSource() const noexcept { return FOriginalSource; }
    const std::vector<TContextShaderSource>& Sources() const noexcept { return FSources; }
    // The source for an architecture; a source whose Arch is Undefined when there is none.
    const TContextShaderSource& GetSourceByArch(TContextShaderArch arch) const noexcept;

    // Written by the context class that creates and deletes the GPU object.
    TShaderHandle Handle() const noexcept { return FHandle; }
    void SetHandle(TShaderHandle handle) noexcept { FHandle = handle; }

private:
    std::string FName;
    TContextShaderKind FKind;
    std::string FOriginalSource;
    std::vector<TContextShaderSource> FSources;
    TShaderHandle FHandle = 0;
};

// Shaders by name. Registering a name again makes a new shader object (without a GPU handle)
// and hands it out from then on; the previous object lives on while anyone still holds it, so
// a material can release its program before the old shader goes away.
class TShaderManager {
public:
    static std::shared_ptr<TContextShader> RegisterShaderFromData(const std::string& name, TContextShaderKind kind,
                                                                  const std::string& originalSource,
                                                                  std::vector<TContextShaderSource> sources);
    // The shader registered under a name, or none.
    static std::shared_ptr<TContextShader> GetShader(const std::string& name);
    // Forgets one name / all names (holders keep their objects).
    static void UnregisterShader(const std::string& name);
    static void UnregisterShaders();
    static std::size_t Count();
};

} // namespace fmx
