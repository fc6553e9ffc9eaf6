// What rur-sim reports: one line per event on standard error and in its log file in the assist
// app's log folder, where the service's log upload finds it.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace rursim {

class Events {
 public:
  // Reports to standard error and appends to the file `log_path` (its folder is made when
  // missing); when the file cannot be opened, that is reported and standard error alone is used.
  explicit Events(const std::string& log_path);

  // Writes "rur-sim: <text>" to standard error and "<UTC time to the millisecond> <text>" to the log file.
  void Line(const std::string& text);

 private:
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_{nullptr, &std::fclose};
};

}  // namespace rursim
