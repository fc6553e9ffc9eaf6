// libFuzzer entry for the Windows command-line builders against the parser that splits command
// lines by the Windows rules: whatever the arguments (NUL aside), parsing the built line gives them
// back unchanged, so no value can end its argument or add one.
// The first input byte picks the builder; the rest, split at NUL bytes, gives the program and the
// arguments (for the assist app's command line, its six values).
//   0: a program and its arguments, each written with QuoteWindowsArg (the command runner);
//   1: svcmgr::CommandLine (the service's image path);
//   2: the assist app's command line (RURCommandLine) behind a program name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/service/system/command/command_line.h"
#include "internal/svcmgr/command_line.h"

namespace {

std::vector<std::string> SplitAtNul(std::string_view rest) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = rest.find('\0', start)) != std::string_view::npos; start = end + 1) {
    parts.emplace_back(rest.substr(start, end - start));
  }
  parts.emplace_back(rest.substr(start));
  return parts;
}

// A program path as the builders get one: a file's path holds no double quote and does not end in
// a backslash (the program name is the one element the rules split without escapes).
std::string ProgramPath(std::string path) {
  std::erase(path, '"');
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

void ExpectParsed(const std::string& line, const std::vector<std::string>& expected) {
  if (winsystem::ParseWindowsCommandLine(line) != expected) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<std::string> parts = SplitAtNul(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  parts[0] = ProgramPath(parts[0]);
  switch (data[0] % 3) {
    case 0: {
      std::string line = winsystem::QuoteWindowsArg(parts[0]);
      for (size_t i = 1; i < parts.size(); ++i) line += " " + winsystem::QuoteWindowsArg(parts[i]);
      ExpectParsed(line, parts);
      break;
    }
    case 1: {
      const std::vector<std::string> args(parts.begin() + 1, parts.end());
      ExpectParsed(svcmgr::CommandLine(parts[0], args), parts);
      break;
    }
    default: {
      parts.resize(7);
      const uint64_t valid_until = parts[3].size() * 1000003u;
      const winsystem::RURArguments values{parts[1], parts[2], valid_until, parts[4], parts[5], parts[6]};
      const std::string program = parts[0].empty() ? "rur.exe" : parts[0];
      ExpectParsed(winsystem::QuoteWindowsArg(program) + " " + winsystem::RURCommandLine(values),
                   {program, "--args", "--id=" + parts[1], "--mode=" + parts[2],
                    "--validuntil=" + std::to_string(valid_until), "--sessioninitiatorname=" + parts[4],
                    "--sessioninitiatoremail=" + parts[5], "--organizationid=" + parts[6]});
      break;
    }
  }
  return 0;
}
