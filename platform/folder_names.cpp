/*
 * Splits relative folder paths into names and words the refusal error, without touching the disk.
 */
#include "platform/folder_names.h"

#include "common/base/format.h"

namespace platform {

std::vector<std::string> FolderNames(const std::string& relative) {
  std::vector<std::string> names;
  std::string name;
  for (char c : relative) {
    if (c == '\\' || c == '/') {
      if (!name.empty()) names.push_back(std::move(name));
      // A moved-from string has an unspecified value, so it is emptied before the next name is
      // collected.
      name.clear();
    } else {
      name += c;
    }
  }
  if (!name.empty()) names.push_back(std::move(name));
  return names;
}

base::Error RefusedFolder(const std::string& path, const std::string& reason) {
  return base::Errorf("refusing the folder %s: %s; an administrator must remove it", path, reason);
}

}  // namespace platform
