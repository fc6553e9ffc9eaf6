#include "platform/win/win_error.h"

#include "common/base/format.h"
#include "platform/win/wide.h"

namespace platform {

std::string WinErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&buffer),
      0, nullptr);
  if (length == 0) {
    // No English text installed: take the text in the user's language.
    length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  }
  if (length == 0) return base::Sprintf("Win32 error %d", static_cast<unsigned long>(code));
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n')) --length;
  std::string text = WideToUtf8(std::wstring_view(buffer, length));
  ::LocalFree(buffer);
  return text;
}

base::Error WinError(DWORD code) { return base::Error(WinErrorText(code)); }

}  // namespace platform
