/*
 * Holds shader objects in one process-wide map by name and gives back their GPU handles when the
 * last holder lets go. The manager's calls reach the map only under the registry's ranked lock. A
 * shader's destructor calls into the context class, so code that removes or replaces an entry
 * moves the pointer out first and lets it die once the lock is released.
 */
#include "Fmx.Shaders.h"
#include "Fmx.LockOrder.h"

#include "Fmx.Context3D.h"
#include "Fmx.Log.h"

#include <map>
#include <mutex>
#include <utility>

namespace fmx {

namespace {

struct TShaderRegistry {
    TRankedMutex Lock{TLockRank::Registry};
    std::map<std::string, std::shared_ptr<TContextShader>> Shaders;
};

// Never destroyed: shaders released during static destruction would call into a context
// class that may already be gone.
TShaderRegistry& Registry()
{
    static TShaderRegistry* registry = new TShaderRegistry();
    return *registry;
}

} // namespace

TContextShader::TContextShader(std::string name, TContextShaderKind kind, std::string originalSource,
                               std::vector<TContextShaderSource> sources)
    : FName(std::move(name)), FKind(kind), FOriginalSource(std::move(originalSource)), FSources(std::move(sources))
{
}

TContextShader::~TContextShader()
{
    // A shader whose handle is still 0 has nothing on the GPU, so it goes without asking for a
    // context class.
    if (FHandle == 0)
        return;
    // An exception must end here: one that leaves a destructor ends the program.
    try {
        if (const TContextClass* contextClass = TContextManager::FindDefaultContextClass())
            contextClass->FinalizeShader(this);
    } catch (const std::exception& error) {
        Log::d(std::string("TContextShader: releasing the GPU shader failed: ") + error.what());
    }
}

const TContextShaderSource& TContextShader::GetSourceByArch(TContextShaderArch arch) const noexcept
{
    // Returned by reference when no source matches, so it must outlive the call; its Arch stays
    // Undefined, which makes IsDefined() false.
    static const TContextShaderSource undefined;
    for (const TContextShaderSource& source : FSources)
        if (source.Arch == arch)
            return source;
    return undefined;
}

std::shared_ptr<TContextShader> TShaderManager::RegisterShaderFromData(const std::string& name, TContextShaderKind kind,
                                                                       const std::string& originalSource,
                                                                       std::vector<TContextShaderSource> sources)
{
    auto shader = std::make_shared<TContextShader>(name, kind, originalSource, std::move(sources));
    std::shared_ptr<TContextShader> previous;
    {
        TShaderRegistry& registry = Registry();
        std::lock_guard guard(registry.Lock);
        // operator[] makes an empty entry for a new name; previous is then null and nothing is
        // released.
        previous = std::exchange(registry.Shaders[name], shader);
    }
    return shader; // the previous object goes here unless someone holds it, outside the lock
}

std::shared_ptr<TContextShader> TShaderManager::GetShader(const std::string& name)
{
    TShaderRegistry& registry = Registry();
    std::lock_guard guard(registry.Lock);
    auto found = registry.Shaders.find(name);
    return found == registry.Shaders.end() ? nullptr : found->second;
}

void TShaderManager::UnregisterShader(const std::string& name)
{
    // Declared before the guard and so destroyed after it: the shader's destructor runs with the
    // lock already open.
    std::shared_ptr<TContextShader> released;
    TShaderRegistry& registry = Registry();
    std::lock_guard guard(registry.Lock);
    auto found = registry.Shaders.find(name);
    if (found == registry.Shaders.end())
        return;
    released = std::move(found->second);
    registry.Shaders.erase(found);
}

void TShaderManager::UnregisterShaders()
{
    std::map<std::string, std::shared_ptr<TContextShader>> released;
    {
        TShaderRegistry& registry = Registry();
        std::lock_guard guard(registry.Lock);
        // The swap empties the map under the lock; the shaders go at the end of the function, past
        // the inner block.
        released.swap(registry.Shaders);
    }
}

std::size_t TShaderManager::Count()
{
    TShaderRegistry& registry = Registry();
    std::lock_guard guard(registry.Lock);
    return registry.Shaders.size();
}

} // namespace fmx
