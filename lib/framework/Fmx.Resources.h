#pragma once
// Data compiled into the program and found by name (forms, shader texts). A build step turns a
// file into a source that registers its bytes at start-up (cmake: zv_embed_resource); code may
// also register bytes of its own.

#include <cstddef>
#include <string_view>

#include "Fmx.Exceptions.h"

namespace fmx {

FMX_DECLARE_EXCEPTION(EResNotFound, Exception);

// Registers bytes under a name (compared without regard to case). The bytes are not copied and
// must live as long as the program; registering a name again replaces the entry.
void RegisterResource(std::string_view name, std::string_view data);
void UnRegisterResource(std::string_view name);
bool FindResource(std::string_view name, std::string_view& data) noexcept;
// Raises EResNotFound "Resource %s not found".
std::string_view GetResource(std::string_view name);

// Registers static bytes when the program starts.
struct TResourceRegistration {
    TResourceRegistration(const char* name, const unsigned char* data, std::size_t size);
};

} // namespace fmx
