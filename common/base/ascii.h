// Case mapping of the ASCII letters only, as names, commands and settings are compared: every other
// byte, UTF-8 included, is kept as it is, whatever the C locale.
#pragma once

#include <string>
#include <string_view>

namespace base {

// `text` with A-Z turned into a-z.
std::string AsciiLower(std::string_view text);

// `text` with a-z turned into A-Z.
std::string AsciiUpper(std::string_view text);

}  // namespace base
