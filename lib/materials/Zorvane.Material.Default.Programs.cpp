#include "Zorvane.Material.Default.Programs.h"

#include "Fmx.Context3D.h"
#include "Fmx.Numbers.h"
#include "Zorvane.Context.h"
#include "Zorvane.Material.Default.GLSL.h"

#include <map>
#include <string_view>
#include <utility>

namespace zorvane {

namespace {

// The shader objects by stage and by everything that goes into them. Never destroyed: shaders
// released during static destruction would reach a context class that may be gone already.
using TShaderMap = std::map<std::string, std::shared_ptr<fmx::TContextShader>, std::less<>>;

TShaderMap& Shaders()
{
    static TShaderMap* shaders = new TShaderMap();
    return *shaders;
}

std::uint64_t Fnv1a(std::string_view AText) noexcept
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : AText) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// The stage, the code, then each variable's name, kind and size.
std::string ShaderKey(fmx::TContextShaderKind AKind, const fmx::TContextShaderSource& ASource)
{
    std::string key;
    key.reserve(ASource.Code.size() + 64);
    key += static_cast<char>('0' + static_cast<int>(AKind));
    key.append(ASource.Code.begin(), ASource.Code.end());
    for (const fmx::TContextShaderVariable& variable : ASource.Variables) {
        key += '\0';
        key += variable.Name;
        key += '\0';
        key += static_cast<char>('0' + static_cast<int>(variable.Kind));
        fmx::AppendInt(key, variable.Size);
    }
    return key;
}

std::shared_ptr<fmx::TContextShader> Shader(fmx::TContextShaderKind AKind, const fmx::TContextShaderSource& ASource)
{
    std::string key = ShaderKey(AKind, ASource);
    TShaderMap& shaders = Shaders();
    if (auto found = shaders.find(key); found != shaders.end())
        return found->second;
    const bool vertex = AKind == fmx::TContextShaderKind::VertexShader;
    std::string name = "default-" + fmx::IntToHex(Fnv1a(key), 16) + (vertex ? ".fvs" : ".fps");
    auto shader = std::make_shared<fmx::TContextShader>(std::move(name), AKind, std::string(),
                                                        std::vector<fmx::TContextShaderSource>{ASource});
    shaders.emplace(std::move(key), shader);
    return shader;
}

} // namespace

TZorvaneGLSLProgram TZorvaneGLSLProgramCache::Acquire(const fmx::TContextShaderSource& AVertex,
                                                      const fmx::TContextShaderSource& APixel)
{
    return {Shader(fmx::TContextShaderKind::VertexShader, AVertex), Shader(fmx::TContextShaderKind::PixelShader, APixel)};
}

TZorvaneGLSLProgram TZorvaneGLSLProgramCache::Acquire(const TZorvaneNodeBuilder& AVertex,
                                                      const TZorvaneNodeBuilder& AFragment,
                                                      std::vector<fmx::TContextShaderVariable> AVertexVariables,
                                                      std::vector<fmx::TContextShaderVariable> APixelVariables)
{
    CheckVaryingDefines(AVertex, AFragment);
    return Acquire(fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, AVertex.Text(), std::move(AVertexVariables)),
                   fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, AFragment.Text(), std::move(APixelVariables)));
}

TShaderProgram* TZorvaneGLSLProgramCache::Link(const TZorvaneGLSLProgram& AProgram)
{
    if (!AProgram || !TZorvaneContext::IsContextAvailable())
        return nullptr;
    for (fmx::TContextShader* shader : {AProgram.VertexShader.get(), AProgram.PixelShader.get()})
        if (shader->Handle() == 0)
            fmx::TContextManager::InitializeShader(shader);
    return TZorvaneContext::GetOrCreateProgram(AProgram.VertexShader.get(), nullptr, nullptr, nullptr,
                                               AProgram.PixelShader.get());
}

std::size_t TZorvaneGLSLProgramCache::Count()
{
    return Shaders().size();
}

void TZorvaneGLSLProgramCache::Clear()
{
    TShaderMap shaders = std::move(Shaders());
    Shaders().clear();
}

} // namespace zorvane
