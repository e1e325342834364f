#pragma once
// Persistent objects: the base of everything that can copy its state from another object.

#include "Fmx.Exceptions.h"

#include <string_view>

namespace fmx {

inline constexpr std::string_view SAssignError = "Cannot assign a %s to a %s";

class TPersistent {
public:
    virtual ~TPersistent() = default;
    virtual const char* ClassName() const noexcept { return "TPersistent"; }

    // Copies the state of source into this object. The base asks the source to assign itself
    // (AssignTo); when neither side knows the other it raises EConvertError
    // "Cannot assign a <source class> to a <this class>" ("nil" for no source).
    virtual void Assign(TPersistent* source);

protected:
    virtual void AssignTo(TPersistent* dest);
    [[noreturn]] void AssignError(const TPersistent* source) const;
};

} // namespace fmx
