/*
 * Builds the folder that stands for a Windows machine and gives tests the means to change and read
 * it. The constructor makes the root, points DEDARU_SYSROOT at it and then writes the machine
 * state, the configuration and the programs; Windows() maps paths through that variable, so it has
 * to be set first. Tests then play the machine through machine.json and session-events, and the
 * log readers parse afresh at each call what the processes have written so far.
 */
#include "tests/e2e/bench/host.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/sysroot.h"
#include "internal/service/system/launcher.h"
#include "tests/e2e/bench/process.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

fs::path NewRoot() {
  std::string pattern = (fs::temp_directory_path() / "dedaru-e2e-XXXXXX").string();
  // mkdtemp replaces the six X's inside `pattern` itself, so afterwards the string holds the real
  // folder name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder for the host");
  return pattern;
}

void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
  // Flushing here brings a failed write to light; the stream's destructor would drop the error
  // silently.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void Install(const std::string& program, const fs::path& to) {
  fs::copy_file(fs::path(DEDARU_BIN_DIR) / program, to, fs::copy_options::overwrite_existing);
}

}  // namespace

// `root_` is declared before `sysroot_`, so the folder exists by the time the variable names it.
// Swapping the two members would read an unset path.
Host::Host() : root_(NewRoot()), sysroot_("DEDARU_SYSROOT", root_.string()) {
  fs::create_directories(Windows(R"(C:\Windows\Temp)"));
  WriteMachine(MachineWithUsers(1, {1}));
  WriteFile(root_ / "session-events", "");
  WriteFile(root_ / "sys/class/dmi/id/product_serial", std::string(kSerialNumber) + "\n");
  WriteFile(Windows(R"(C:\Program Files\Corvane\Plugins\Contrib\cvagent.conf)"),
            nlohmann::json{{"systemKey", kSystemKey}}.dump());
  // copy_file does not create missing folders, so this has to come before both installs.
  fs::create_directories(root_ / "bin");
  Install("service", ServiceProgram());
  Install(winsystem::kRURImageName, AppProgram());
}

Host::~Host() {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(root_, ec);
}

fs::path Host::Windows(const std::string& windows_path) const { return platform::MapWindowsPath(windows_path); }

fs::path Host::Scratch(const std::string& name) const {
  fs::path dir = root_ / "bench" / name;
  fs::create_directories(dir);
  return dir;
}

void Host::WriteMachine(const nlohmann::json& machine) const {
  // The new file lies in the same folder as the old one, so the rename replaces it in one step and
  // a reader sees either the old state or the new one, not a half-written file.
  WriteFile(root_ / "machine.json.new", machine.dump());
  fs::rename(root_ / "machine.json.new", root_ / "machine.json");
}

void Host::AppendSessionEvent(const std::string& line) const {
  // The temporary stream closes at the end of the statement, so the line is in the file when the
  // method returns.
  std::ofstream(root_ / "session-events", std::ios::binary | std::ios::app) << line << "\n";
}

std::vector<nlohmann::json> Host::FileLog() const {
  std::vector<nlohmann::json> entries;
  std::istringstream in(ReadFile(Windows(R"(C:\Windows\Temp\cv_dedaru.log)")));
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, a bad line, such as one still being written, comes back as a discarded
    // value and is left out.
    nlohmann::json entry = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!entry.is_discarded()) entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::string> Host::AppLog(int pid) const {
  std::vector<std::string> lines;
  std::istringstream in(
      ReadFile(Windows(winsystem::kRURLogDirectory) / ("rur-sim-" + std::to_string(pid) + ".log")));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<fs::path> Host::AppLogs() const {
  std::vector<fs::path> files;
  std::error_code ec;
  // If the folder cannot be opened, for instance because no app has run yet, `ec` is set and the
  // loop has nothing to visit.
  for (const auto& entry : fs::directory_iterator(Windows(winsystem::kRURLogDirectory), ec)) files.push_back(entry.path());
  // Directory order is unspecified; sorting keeps the result stable.
  std::sort(files.begin(), files.end());
  return files;
}

nlohmann::json MachineWithUsers(int console, const std::vector<int>& ids) {
  // Made an array explicitly so that empty `ids` give [] and not null. `console` is not checked
  // against `ids`.
  nlohmann::json sessions = nlohmann::json::array();
  for (int id : ids) sessions.push_back({{"id", id}, {"state", "active"}, {"lock", "unlocked"}, {"winlogon", true}});
  return {{"console_session", console}, {"sessions", sessions}};
}

}  // namespace e2e
