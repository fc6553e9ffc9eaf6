#include "internal/service/system/command/posix_standins.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include "platform/sysroot.h"

namespace winsystem {
namespace {

// A process's image name, as the task list shows it, is the file name of its executable: the
// last part of the path that /proc/<pid>/exe links to. A program started through a symbolic link
// is named by the file it runs, and the name does not depend on the arguments it was given.
constexpr const char* kImageNames = R"(ps -e -o exe= | sed -e 's|.*/||' -e 's| (deleted)$||')";
// The ids of the processes whose image name is "$1", letter case ignored.
constexpr const char* kPidsOfImage =
    R"(ps -e -o pid=,exe= | IMAGE="$1" awk '{
  pid = $1; name = $0
  sub(/^ *[0-9]+ /, "", name); sub(/.*\//, "", name); sub(/ \(deleted\)$/, "", name)
  if (tolower(name) == tolower(ENVIRON["IMAGE"])) print pid
}')";

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// "C:\Windows\System32\find.exe" → "find".
std::string ProgramKind(const std::string& name) {
  size_t separator = name.find_last_of("\\/");
  std::string base = Lower(separator == std::string::npos ? name : name.substr(separator + 1));
  if (base.ends_with(".exe")) base.resize(base.size() - 4);
  return base;
}

PosixCommand Find(const std::vector<std::string>& args) {
  PosixCommand command{"grep", {}};
  std::vector<std::string> operands;
  for (const auto& arg : args) {
    std::string lower = Lower(arg);
    if (lower == "/i") {
      command.args.push_back("-i");
    } else if (lower == "/c") {
      command.args.push_back("-c");
    } else if (lower == "/v") {
      command.args.push_back("-v");
    } else if (lower == "/n") {
      command.args.push_back("-n");
    } else {
      operands.push_back(arg);
    }
  }
  command.args.push_back("-F");
  if (!operands.empty()) {
    command.args.insert(command.args.end(), {"-e", operands.front()});
    for (size_t i = 1; i < operands.size(); ++i) command.args.push_back(platform::MapWindowsPath(operands[i]));
  }
  return command;
}

PosixCommand TaskKill(const std::string& name, const std::vector<std::string>& args) {
  std::string image;
  bool force = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string lower = Lower(args[i]);
    if (lower == "/im" && i + 1 < args.size()) image = args[++i];
    if (lower == "/f") force = true;
  }
  if (image.empty()) return {name, args};
  // Like taskkill, fails when no process has that image name.
  std::string script = std::string("pids=$(") + kPidsOfImage + R"()
[ -n "$pids" ] || { echo "ERROR: The process \"$1\" not found." >&2; exit 128; }
kill -s "$2" $pids)";
  return {"sh", {"-c", script, "sh", image, force ? "KILL" : "TERM"}};
}

PosixCommand PowerShell(const std::string& name, const std::vector<std::string>& args) {
  if (args.size() != 2 || Lower(args[0]) != "-command") return {name, args};
  const std::string& text = args[1];
  static const std::regex test_path(R"(Test-Path -Path '((?:[^']|'')*)')");
  static const std::regex doubled_quote("('|\xE2\x80[\x98-\x9B])\\1");
  static const std::regex port_owner(R"(Get-Process -Id \(Get-NetTCPConnection -LocalPort ([0-9]+)\)\.OwningProcess)");
  std::smatch match;
  if (std::regex_match(text, match, test_path)) {
    std::string path = std::regex_replace(match[1].str(), doubled_quote, "$1");
    return {"sh", {"-c", R"(if [ -e "$1" ]; then echo True; else echo False; fi)", "sh", platform::MapWindowsPath(path)}};
  }
  if (std::regex_match(text, match, port_owner)) {
    return {"sh",
            {"-c",
             R"(names=$(ss -Htanp "sport = :$1" | sed -n 's/.*users:(\(.*\))$/\1/p' | grep -o '"[^"]*"' | tr -d '"' | sort -u)
[ -n "$names" ] || { echo "Get-NetTCPConnection: no connection with local port $1" >&2; exit 1; }
printf '%s\n' "$names")",
             "sh", match[1].str()}};
  }
  return {"sh", {"-c", text}};
}

PosixCommand Wmic(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> lower;
  for (const auto& arg : args) lower.push_back(Lower(arg));
  if (lower != std::vector<std::string>{"bios", "get", "serialnumber"}) return {name, args};
  return {"sh", {"-c", R"(printf 'SerialNumber  \n' && cat -- "$1")", "sh", platform::SysRoot() + "/sys/class/dmi/id/product_serial"}};
}

}  // namespace

PosixCommand PosixStandIn(const std::string& name, const std::vector<std::string>& args) {
  std::string kind = ProgramKind(name);
  if (kind == "tasklist") return {"sh", {"-c", kImageNames}};
  if (kind == "find") return Find(args);
  if (kind == "taskkill") return TaskKill(name, args);
  if (kind == "powershell") return PowerShell(name, args);
  if (kind == "wmic") return Wmic(name, args);
  return {platform::MapWindowsPath(name), args};
}

}  // namespace winsystem
