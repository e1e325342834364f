#pragma once
// The indented text of JSON documents, for Z3D bodies written "beautified".

#include <string>
#include <string_view>

#include "Zorvane.DefTypes.Json.h"

namespace zorvane {

// The object's compact text re-indented token by token: every member and array element on a
// line of its own, four blanks a level, ": " after a name, empty arrays and objects as "[]" and
// "{}", lines ending in a line feed. Numbers, strings and literals keep the compact form's text.
// An absent value has no text and raises.
std::string BeautifyJSON(TJSONValue AJsonObject);
// The same for a compact JSON text (as WriteJSON makes it: no blanks between tokens).
std::string BeautifyJSONText(std::string_view ACompact);

} // namespace zorvane
