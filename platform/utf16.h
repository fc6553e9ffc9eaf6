// UTF-8 text to and from UTF-16 code units, the same on every platform (environment blocks are
// built as UTF-16 everywhere).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The UTF-16 form of `utf8`. Each byte that does not begin a valid UTF-8 sequence becomes U+FFFD;
// NUL characters are kept.
std::u16string Utf16FromUtf8(std::string_view utf8);

// The UTF-8 form of `utf16`. An unpaired surrogate becomes U+FFFD; NUL units are kept.
std::string Utf8FromUtf16(std::u16string_view utf16);

}  // namespace platform
