/*
 * Keeps the driver's extension names and answers lookups. Creation goes through a class object:
 * its virtual NewInstance picks the type, and Create then fills the result.
 */
#include "Zorvane.Context.Extension.h"

#include "Fmx.Exceptions.h"

namespace zorvane {

namespace {

const TExtensionsClass BaseClass;

} // namespace

const TExtensionsClass* ExtensionsBaseClass() noexcept
{
    return &BaseClass;
}

const TExtensionsClass* ExtensionsClass = &BaseClass;

std::unique_ptr<TExtensions> TExtensionsClass::Create() const
{
    std::unique_ptr<TExtensions> registry = NewInstance();
    // If filling throws, as it does for the base class, the unique_ptr frees the registry.
    registry->FillExtensions();
    return registry;
}

std::unique_ptr<TExtensions> TExtensionsClass::NewInstance() const
{
    return std::unique_ptr<TExtensions>(new TExtensions());
}

void TExtensions::FillExtensions()
{
    throw fmx::EAbstractError();
}

bool TExtensions::GetExtension(std::string_view AName) const
{
    std::size_t index = 0;
    if (Extensions.Sorted())
        return Extensions.Find(AName, index);
    return Extensions.IndexOf(AName) >= 0;
}

void TExtensions::AddExtensionNames(std::string_view AText)
{
    std::string_view rest = AText;
    // "A  B " adds "A", an empty name and "B"; the last blank leaves nothing, which ends the loop.
    while (!rest.empty()) {
        const std::size_t blank = rest.find(' ');
        if (blank == std::string_view::npos) {
            Extensions.Add(std::string(rest));
            break;
        }
        Extensions.Add(std::string(rest.substr(0, blank)));
        rest.remove_prefix(blank + 1);
    }
    Extensions.SetSorted(true);
}

} // namespace zorvane
