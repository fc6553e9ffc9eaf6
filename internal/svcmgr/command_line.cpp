#include "internal/svcmgr/command_line.h"

namespace svcmgr {

std::string EscapeArg(std::string_view arg) {
  if (arg.empty()) return "\"\"";
  bool hasBlank = arg.find_first_of(" \t") != std::string_view::npos;
  bool hasQuote = arg.find('"') != std::string_view::npos;
  if (!hasBlank && !hasQuote) return std::string(arg);

  std::string out;
  if (hasBlank) out += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // Backslashes count as escapes only right before a double quote.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  if (hasBlank) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string CommandLine(std::string_view exePath, const std::vector<std::string>& args) {
  std::string line = EscapeArg(exePath);
  for (const std::string& arg : args) line += " " + EscapeArg(arg);
  return line;
}

}  // namespace svcmgr
