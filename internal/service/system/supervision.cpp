#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "common/base/format.h"
#include "common/base/oserror.h"
#include "platform/registry.h"
#include "platform/sas.h"
#include "platform/sysroot.h"
#include "platform/utf8_path.h"
#include "platform/windows_folders.h"
#include "internal/service/config/install_path.h"
#include "internal/service/system/launcher.h"

namespace winsystem {
namespace {

// Go's %v of a byte slice: "[104 105]".
std::string ByteList(const std::string& bytes) {
  std::string out = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ' ';
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  return out + "]";
}

// `text` as a PowerShell single-quoted string. PowerShell ends such a string at any single
// quotation mark (' and the typographic U+2018 to U+201B), so each is doubled and the text cannot
// end the quoting.
std::string PowerShellQuoted(const std::string& text) {
  std::string out = "'";
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      out += "''";
    } else if (text.compare(i, 2, "\xE2\x80") == 0 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 2]) >= 0x98 && static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
      out.append(text, i, 3).append(text, i, 3);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out + "'";
}

std::string Trim(const std::string& text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
}

}  // namespace

Launcher::Launcher(CommandRunner run, std::string rur_launch_failure_message, LauncherHooks hooks)
    : run_(std::move(run)), rur_launch_failure_message_(std::move(rur_launch_failure_message)), hooks_(std::move(hooks)) {
  if (!hooks_.sleep) hooks_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!hooks_.app_path) hooks_.app_path = config::GetWinRURInstallationPath;
  if (hooks_.log_directory.empty()) {
    hooks_.log_directory = platform::MapWindowsPath(platform::SystemFolderPath(kRURLogDirectory));
  }
  if (!hooks_.send_sas) hooks_.send_sas = platform::SendSAS;
}

RURStatus verifyProcessCountFromStdout(const std::string& output, bool launched, int64_t expected) {
  size_t begin = output.find_first_of("0123456789");
  if (begin == std::string::npos) return {false, base::Errorf("invalid stdout obtained : %s", output)};
  size_t end = output.find_first_not_of("0123456789", begin);
  if (end == std::string::npos) end = output.size();
  int64_t n = 0;
  auto parsed = std::from_chars(output.data() + begin, output.data() + end, n);
  if (parsed.ec == std::errc::result_out_of_range) n = std::numeric_limits<int64_t>::max();
  if (launched) return {n > 0, std::nullopt};
  if (n == 0) return {true, std::nullopt};
  if (n == expected) return {false, std::nullopt};
  return {true, base::Error("RUR process count is less than expected")};
}

RURStatus Launcher::VerifyRURStatus(bool launched) const {
  Command tasklist{platform::SystemFolderPath(kTaskListPath), {}};
  Command find{platform::SystemFolderPath(kFindPath), {"/I", "/C", kRURProcessName}};
  PipeOutput counted = hooks_.pipe(tasklist, find, kTaskListLimit);
  switch (counted.failure) {
    case PipeOutput::Failure::kTimedOut:
      return {false, *counted.error};
    case PipeOutput::Failure::kPipe:
      return {false, base::Errorf("cmd1 - %v pipe output failed with error %w", tasklist.String(), *counted.error)};
    case PipeOutput::Failure::kStartFirst:
      return {false, base::Errorf("cmd1 %v start failed with error %w", tasklist.String(), *counted.error)};
    default:
      break;
  }
  if (!counted.output.empty()) return verifyProcessCountFromStdout(counted.output, launched, kRURProcessCount);
  if (counted.error) {
    return {false, base::Errorf("command execution failed %v: output: %v, error: %w", find.String(),
                                ByteList(counted.output), *counted.error)};
  }
  return {false, base::Errorf("command execution failed %v: output: %v, error: %s", find.String(),
                              ByteList(counted.output), "%!w(<nil>)")};
}

RURStatus Launcher::PollRURStatus(bool launched) const {
  auto start = hooks_.now();
  base::Status last;
  while (hooks_.now() - start < kPollWindow) {
    RURStatus status = VerifyRURStatus(launched);
    if (status.value) return status;
    last = status.error;
    hooks_.sleep(kPollPause);
  }
  return {false, last};
}

void Launcher::KillRUR(std::chrono::milliseconds limit) const { run_("taskkill", {"/IM", kRURImageName, "/F"}, limit); }

bool Launcher::DoesExeExist() const {
  std::string path = hooks_.app_path();
  std::error_code ec;
  if (std::filesystem::exists(platform::PathFromUtf8(path), ec)) return true;
  CommandOutput answer =
      run_("powershell", {"-Command", "Test-Path -Path " + PowerShellQuoted(path)}, kPowerShellLimit);
  if (answer.error) return false;
  return Trim(answer.output) == "True";
}

base::Status Launcher::UnlockSystem() const {
  auto key = platform::RegistryKey::OpenLocalMachineForSet(kSystemPolicyKey);
  if (!key.ok()) return base::Errorf("failed to open registry key: %v", key.error());
  if (auto error = key->SetDword(kSASPolicyValue, 1)) {
    return base::Errorf("failed to enable SoftwareSASGeneration registry key: %v", *error);
  }
  return hooks_.send_sas(false);
}

base::Result<std::string> Launcher::UploadLatestLogFile(const std::string&) const {
  const std::string& directory = hooks_.log_directory;
  std::error_code ec;
  std::filesystem::directory_iterator it(platform::PathFromUtf8(directory), ec);
  if (ec) return base::Errorf("failed to read log directory: %w", base::PathError("open", directory, ec));
  std::vector<std::filesystem::directory_entry> entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return base::Errorf("failed to read log directory: %w", base::PathError("readdirent", directory, ec));
    entries.push_back(*it);
  }
  if (ec) return base::Errorf("failed to read log directory: %w", base::PathError("readdirent", directory, ec));
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().u8string() < b.path().filename().u8string();
  });

  std::optional<std::filesystem::path> newest;
  std::filesystem::file_time_type newest_time;
  for (const auto& entry : entries) {
    std::error_code info_error;
    std::filesystem::file_status status = entry.symlink_status(info_error);
    if (info_error || std::filesystem::is_directory(status)) continue;
    auto modified = entry.last_write_time(info_error);
    if (info_error) continue;
    if (!newest || modified > newest_time) {
      newest = entry.path();
      newest_time = modified;
    }
  }
  if (!newest) return base::Error("no log files found");

  std::string file = platform::Utf8FromPath(*newest);
  std::ifstream in(*newest, std::ios::binary);
  if (!in) return base::Errorf("failed to read log file: %w", base::PathErrno("open", file, errno));
  // Only the end of the file is read: the app's log may be huge, or one endless line.
  std::string content;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return base::Errorf("failed to read log file: %w", base::PathErrno("seek", file, errno));
  if (size > 0) {
    const std::streamoff start = std::max<std::streamoff>(0, size - static_cast<std::streamoff>(kLogTailBytes));
    in.seekg(start);
    content.resize(static_cast<size_t>(size - start));
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return base::Errorf("failed to read log file: %w", base::PathErrno("read", file, errno));

  std::vector<std::string_view> pieces;
  std::string_view rest(content);
  for (size_t at; (at = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(at + 1)) {
    pieces.push_back(rest.substr(0, at));
  }
  pieces.push_back(rest);
  size_t first = pieces.size() > kLogTailLines ? pieces.size() - kLogTailLines : 0;
  std::string tail;
  for (size_t i = first; i < pieces.size(); ++i) {
    if (i > first) tail += '\n';
    tail += pieces[i];
  }
  return tail;
}

std::string Launcher::GetLogFilePath() const { return hooks_.log_directory; }

base::Status Launcher::LaunchRURWithOpen(const std::string&, const std::unordered_map<std::string, std::string>&) const {
  return base::Error("unimplemented");
}
base::Status Launcher::LaunchRURManagementTools(const std::string&) const { return base::Error("unimplemented"); }
base::Status Launcher::Close() const { return base::Error("not implemented"); }
base::Status Launcher::WakeUpSystem() const { return base::Error("not implemented"); }
base::Result<bool> Launcher::IsWaylandEnabled() const { return base::Error("not implemented"); }
RURStatus Launcher::VerifyRurStatusForPermissionChecks(bool) const { return {false, base::Error("unimplemented")}; }
void Launcher::StopCaffeinate() const {}

}  // namespace winsystem
