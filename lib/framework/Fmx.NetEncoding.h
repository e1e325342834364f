#pragma once
// URL encoding of names stored in model files and asset descriptors.
//
// Encoding keeps A-Z, a-z, 0-9 and ! $ ' ( ) * - . _ @, writes a blank as "+" and every other
// byte of the UTF-8 text as "%" and two upper-case hexadecimal digits. Decoding turns "+" into
// a blank, "%%" into "%" and "%" with two hexadecimal digits into that byte.

#include <string>
#include <string_view>

namespace fmx {

std::string URLEncode(std::string_view text);
// Raises EConvertError for a "%" followed by anything else.
std::string URLDecode(std::string_view text);

} // namespace fmx
