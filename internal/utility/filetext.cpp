#include "internal/utility/filetext.h"

#include <cerrno>
#include <cstdio>

#include "common/base/oserror.h"
#include "platform/files.h"

namespace utility {

base::Result<std::string> ReadWholeFile(const std::string& path) {
  platform::UniqueFile file = platform::OpenFile(path, "rb");
  if (!file) {
    int err = errno;
    return base::PathErrno("open", path, err);
  }
  std::string data;
  char buf[16384];
  for (;;) {
    size_t n = std::fread(buf, 1, sizeof buf, file.get());
    data.append(buf, n);
    if (n < sizeof buf) break;
  }
  if (std::ferror(file.get())) {
    int err = errno;
    return base::PathErrno("read", path, err);
  }
  return data;
}

base::Result<nlohmann::json> ParseJSONText(const std::string& text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // A syntax error, or a number too large for a double (out_of_range).
    return JSONParseError(e);
  }
}

base::Error JSONParseError(const nlohmann::json::exception& e) {
  std::string description = e.what();
  if (auto at = description.find("] "); !description.empty() && description[0] == '[' && at != std::string::npos) {
    description.erase(0, at + 2);
  }
  return base::Error("json: " + description);
}

}  // namespace utility
