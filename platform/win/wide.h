// UTF-8 text of the portable code to and from the UTF-16 text of the wide-character Win32 API
// (invalid input becomes U+FFFD, as in utf16.h).
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view wide);

}  // namespace platform
