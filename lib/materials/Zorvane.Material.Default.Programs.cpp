/*
 * Keeps one shader object per distinct stage, code text and variable list in a process-wide map,
 * and pairs two of them into a program. Both Acquire overloads reduce their input to views and go
 * through Shader, which returns the stored object or makes and stores a new one without compiling
 * it. Link later compiles the stages that have no handle yet and asks the context for the program
 * of the pair. Because equal input yields the same pointers, the context can recognise a pair by
 * its shader objects.
 */
#include "Zorvane.Material.Default.Programs.h"

#include "Fmx.Context3D.h"
#include "Fmx.Numbers.h"
#include "Zorvane.Context.h"
#include "Zorvane.Material.Default.GLSL.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <string_view>
#include <utility>

namespace zorvane {

namespace {

// What a shader object is made from: the stage, the code and the variables' names, kinds and
// sizes. Looked up without copying the code: a key made of views finds a stored key.
struct TShaderKeyView {
    // Borrows the text and the variable list, so a view is valid only while the caller's data, or
    // the stored key it came from, is alive and unchanged.
    fmx::TContextShaderKind Kind;
    std::string_view Code;
    const std::vector<fmx::TContextShaderVariable>* Variables;
};

struct TShaderKey {
    fmx::TContextShaderKind Kind;
    std::string Code;
    std::vector<fmx::TContextShaderVariable> Variables;
    TShaderKeyView View() const { return {Kind, Code, &Variables}; }
};

struct TShaderKeyHash {
    using is_transparent = void;
    std::size_t operator()(const TShaderKeyView& AKey) const noexcept
    {
        // Variable names are folded in one by one, so their order counts: names a and b give (h *
        // 31 + H(a)) * 31 + H(b). Kinds and sizes of variables are left out; keys that differ only
        // there hash alike and are told apart by TShaderKeyEqual.
        std::size_t hash = std::hash<std::string_view>{}(AKey.Code) ^ static_cast<std::size_t>(AKey.Kind);
        for (const fmx::TContextShaderVariable& variable : *AKey.Variables)
            hash = hash * 31 + std::hash<std::string_view>{}(variable.Name);
        return hash;
    }
    // Goes through the view so that a stored key and a view of the same content hash alike, which
    // lookup by view depends on.
    std::size_t operator()(const TShaderKey& AKey) const noexcept { return (*this)(AKey.View()); }
};

struct TShaderKeyEqual {
    using is_transparent = void;
    bool operator()(const TShaderKeyView& A, const TShaderKeyView& B) const noexcept
    {
        // Both ends of both lists are passed, so lists of different length compare unequal instead
        // of being read past the shorter one.
        return A.Kind == B.Kind && A.Code == B.Code &&
               std::equal(A.Variables->begin(), A.Variables->end(), B.Variables->begin(), B.Variables->end(),
                          [](const fmx::TContextShaderVariable& a, const fmx::TContextShaderVariable& b) {
                              return a.Name == b.Name && a.Kind == b.Kind && a.Size == b.Size;
                          });
    }
    bool operator()(const TShaderKey& A, const TShaderKeyView& B) const noexcept { return (*this)(A.View(), B); }
    bool operator()(const TShaderKeyView& A, const TShaderKey& B) const noexcept { return (*this)(A, B.View()); }
    bool operator()(const TShaderKey& A, const TShaderKey& B) const noexcept { return (*this)(A.View(), B.View()); }
};

// Never destroyed: shaders released during static destruction would reach a context class
// that may be gone already.
using TShaderMap =
    std::unordered_map<TShaderKey, std::shared_ptr<fmx::TContextShader>, TShaderKeyHash, TShaderKeyEqual>;

TShaderMap& Shaders()
{
    static TShaderMap* shaders = new TShaderMap();
    return *shaders;
}

std::shared_ptr<fmx::TContextShader> Shader(fmx::TContextShaderKind AKind, std::string_view ACode,
                                            const std::vector<fmx::TContextShaderVariable>& AVariables)
{
    const TShaderKeyView key{AKind, ACode, &AVariables};
    TShaderMap& shaders = Shaders();
    // A hit copies neither code nor variables; only a miss pays for the strings below.
    if (auto found = shaders.find(key); found != shaders.end())
        return found->second;
    const bool vertex = AKind == fmx::TContextShaderKind::VertexShader;
    std::string name = "default-" + fmx::IntToHex(TShaderKeyHash{}(key), 16) + (vertex ? ".fvs" : ".fps");
    auto shader =
        std::make_shared<fmx::TContextShader>(std::move(name), AKind, std::string(),
                                              std::vector<fmx::TContextShaderSource>{fmx::TContextShaderSource(
                                                  fmx::TContextShaderArch::GLSL, std::string(ACode), AVariables)});
    // The key gets its own copies, so the entry outlives the caller's buffers. It is stored only
    // after the shader has been made, so an exception before this leaves the map as it was.
    shaders.emplace(TShaderKey{AKind, std::string(ACode), AVariables}, shader);
    return shader;
}

} // namespace

TZorvaneGLSLProgram TZorvaneGLSLProgramCache::Acquire(const fmx::TContextShaderSource& AVertex,
                                                      const fmx::TContextShaderSource& APixel)
{
    auto code = [](const fmx::TContextShaderSource& ASource) {
        return std::string_view(reinterpret_cast<const char*>(ASource.Code.data()), ASource.Code.size());
    };
    return {Shader(fmx::TContextShaderKind::VertexShader, code(AVertex), AVertex.Variables),
            Shader(fmx::TContextShaderKind::PixelShader, code(APixel), APixel.Variables)};
}

TZorvaneGLSLProgram TZorvaneGLSLProgramCache::Acquire(const TZorvaneNodeBuilder& AVertex,
                                                      const TZorvaneNodeBuilder& AFragment,
                                                      const std::vector<fmx::TContextShaderVariable>& AVertexVariables,
                                                      const std::vector<fmx::TContextShaderVariable>& APixelVariables)
{
    // Runs before either stage is looked up, so if it throws, no shader of the pair is added.
    CheckVaryingDefines(AVertex, AFragment);
    return {Shader(fmx::TContextShaderKind::VertexShader, AVertex.Text(), AVertexVariables),
            Shader(fmx::TContextShaderKind::PixelShader, AFragment.Text(), APixelVariables)};
}

TShaderProgram* TZorvaneGLSLProgramCache::Link(const TZorvaneGLSLProgram& AProgram)
{
    if (!AProgram || !TZorvaneContext::IsContextAvailable())
        return nullptr;
    // A shader shared with an earlier pair already has its handle and is not compiled again.
    for (fmx::TContextShader* shader : {AProgram.VertexShader.get(), AProgram.PixelShader.get()})
        if (shader->Handle() == 0)
            fmx::TContextManager::InitializeShader(shader);
    return TZorvaneContext::GetOrCreateProgram(AProgram.VertexShader.get(), nullptr, nullptr, nullptr,
                                               AProgram.PixelShader.get());
}

std::size_t TZorvaneGLSLProgramCache::Count()
{
    // Counts stages, not pairs: two programs with one common vertex text and different pixel texts
    // hold 3 objects.
    return Shaders().size();
}

void TZorvaneGLSLProgramCache::Clear()
{
    // The entries move to a local map, so the shaders are released on return, when the shared map
    // is already empty. Shaders still held by a TZorvaneGLSLProgram live on, but a later Acquire
    // of the same text makes a new object.
    TShaderMap shaders = std::move(Shaders());
    Shaders().clear();
}

} // namespace zorvane
