#pragma once
// BSON documents read into the definitions' JSON tree, for Z3D bodies.
//
// The bytes come from files: every length is checked against the bytes around it before
// anything is read, names and strings must end in their zero byte and be UTF-8, Booleans 0 or
// 1, and documents nest no deeper than JSON texts may (JSONMaxDepth). Doubles become numbers by
// the tree's rule (a whole value as an integer), 32-bit and 64-bit integers integers. Any other
// element type, and bytes that break any rule above, raise "failed to read bson data".

#include <cstdint>
#include <span>
#include <string_view>

#include "Zorvane.DefTypes.Json.h"

namespace zorvane {

inline constexpr std::string_view SBSONReadFailed = "failed to read bson data";

// The one document the bytes hold, all of them (a document that ends before the bytes do is
// an error too).
TJSONObject ReadBSONDocument(std::span<const std::uint8_t> ABytes);

} // namespace zorvane
