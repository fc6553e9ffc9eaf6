#include "internal/service/system/command/command_line.h"

namespace winsystem {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string QuoteWindowsValue(std::string_view value) {
  if (value.find_first_of(" \t\"") == std::string_view::npos) return std::string(value);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : value) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string QuoteWindowsArg(std::string_view arg) { return arg.empty() ? "\"\"" : QuoteWindowsValue(arg); }

std::string RURCommandLine(const RURArguments& a) {
  return "--args --id=" + QuoteWindowsValue(a.session_id) + " --mode=" + QuoteWindowsValue(a.mode) +
         " --validuntil=" + std::to_string(a.valid_until) +
         " --sessioninitiatorname=" + QuoteWindowsValue(a.initiator_name) +
         " --sessioninitiatoremail=" + QuoteWindowsValue(a.initiator_email) +
         " --organizationid=" + QuoteWindowsValue(a.organization_id);
}

std::vector<std::string> ParseWindowsCommandLine(std::string_view line) {
  std::vector<std::string> args;
  if (line.empty()) return args;

  // The program name: no escapes, quotes only delimit.
  size_t i = 0;
  std::string program;
  if (line[0] == '"') {
    size_t close = line.find('"', 1);
    program = std::string(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    i = close == std::string_view::npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && !IsBlank(line[i])) program += line[i++];
  }
  args.push_back(std::move(program));

  while (true) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !IsBlank(line[i]))) {
      char c = line[i];
      if (c == '\\') {
        size_t run = 0;
        while (i < line.size() && line[i] == '\\') ++run, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(run / 2, '\\');
          if (run % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(run, '\\');
        }
      } else if (c == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += c;
        ++i;
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace winsystem
