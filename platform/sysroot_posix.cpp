/*
 * Rewrites Windows drive paths to lie below a root directory read from the environment on each
 * call, so a changed variable takes effect at once.
 */
#include <cctype>

#include "common/environment/environment.h"
#include "platform/sysroot.h"

namespace platform {

std::string SysRoot() {
  std::string root = environment::GetEnv("DEDARU_SYSROOT").value_or("");
  return root.empty() ? "/var/lib/dedaru/sysroot" : root;
}

std::string MapWindowsPath(std::string_view windows_path) {
  bool drive = windows_path.size() >= 2 && std::isalpha(static_cast<unsigned char>(windows_path[0])) &&
               windows_path[1] == ':' &&
               (windows_path.size() == 2 || windows_path[2] == '\\' || windows_path[2] == '/');
  if (!drive) return std::string(windows_path);
  std::string out = SysRoot();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  out += '/';
  out += windows_path[0];
  // The rest starts after the colon, at its separator: "C:\" ends as "C/", while a bare "C:" adds
  // nothing.
  for (char c : windows_path.substr(2)) out += (c == '\\') ? '/' : c;
  return out;
}

}  // namespace platform
