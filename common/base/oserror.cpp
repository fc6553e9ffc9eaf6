#include "common/base/oserror.h"

namespace base {

std::string SystemErrorText(std::error_code code) {
  std::string text = code.message();
  while (!text.empty() &&
         (text.back() == '.' || text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      (text.size() == 1 || !(text[1] >= 'A' && text[1] <= 'Z'))) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Error PathError(std::string_view op, std::string_view path, std::error_code code) {
  return Error(std::string(op) + " " + std::string(path) + ": " + SystemErrorText(code));
}

Error PathErrno(std::string_view op, std::string_view path, int errno_value) {
  return PathError(op, path, std::error_code(errno_value, std::generic_category()));
}

}  // namespace base
