/*
 * Maps names to views of bytes in one locked table. Registration objects feed it through
 * RegisterResource, and GetResource builds on FindResource, turning a miss into an exception.
 */
#include "Fmx.Resources.h"
#include "Fmx.LockOrder.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "Fmx.Collections.h"
#include "Fmx.Format.h"

namespace fmx {

namespace {

struct TResources {
    TRankedMutex Lock{TLockRank::Registry};
    std::unordered_map<std::string, std::string_view, TTextHash, TTextEqual> Entries;
};

// Registrations run during static initialisation, in any order: the table is made on first use
// and lives as long as the program.
TResources& Resources()
{
    static TResources* const resources = new TResources();
    return *resources;
}

} // namespace

void RegisterResource(std::string_view name, std::string_view data)
{
    TResources& resources = Resources();
    std::lock_guard lock(resources.Lock);
    // For a name already present only the view changes: the key keeps its first spelling.
    resources.Entries.insert_or_assign(std::string(name), data);
}

void UnRegisterResource(std::string_view name)
{
    TResources& resources = Resources();
    std::lock_guard lock(resources.Lock);
    // The lookup takes the view as it is, without building a string, and erasing by iterator saves
    // a second search. An unknown name is ignored.
    if (auto it = resources.Entries.find(name); it != resources.Entries.end())
        resources.Entries.erase(it);
}

bool FindResource(std::string_view name, std::string_view& data) noexcept
{
    TResources& resources = Resources();
    std::lock_guard lock(resources.Lock);
    auto it = resources.Entries.find(name);
    if (it == resources.Entries.end())
        return false;
    // Written only on a hit, so a miss leaves the caller's view as it was.
    data = it->second;
    return true;
}

std::string_view GetResource(std::string_view name)
{
    std::string_view data;
    if (!FindResource(name, data))
        throw EResNotFound(Format("Resource %s not found", name));
    return data;
}

TResourceRegistration::TResourceRegistration(const char* name, const unsigned char* data, std::size_t size)
{
    RegisterResource(name, std::string_view(reinterpret_cast<const char*>(data), size));
}

} // namespace fmx
