/*
 * Checks the process lookup, the environment block and the whole launch against real processes.
 * Copies of the launch probe are started under chosen file names; a started copy leaves a record
 * of what it received, which the tests wait for and compare. HeldProbe keeps a process alive for a
 * lookup to find, and OwnToken supplies a token where a session's token would be used. A lookup or
 * launch that depends on a HeldProbe must run while that object is in scope, since its destructor
 * ends the process.
 */
#include "internal/service/system/launch_win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "platform/utf16.h"
#include "platform/win/wide.h"
#include "platform/win/win_error.h"
#include "internal/service/config/test_dir.h"
#include "internal/service/system/command/command_line.h"
#include "internal/service/system/test_support.h"

namespace winsystem {
namespace {

namespace fs = std::filesystem;

// When the call fails, the expectation is recorded and 0 is returned, so the calling test goes on.
uint32_t OwnSession() {
  DWORD session = 0;
  EXPECT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &session));
  return session;
}

// Starts a copy of the launch probe named `name` in `dir` that runs until killed.
class HeldProbe {
 public:
  // The lookup goes by executable file name, so the probe is copied to a file of that name instead
  // of being started in place.
  HeldProbe(const fs::path& dir, const std::string& name) : path_(dir / name) {
    fs::copy_file(testing::ProgramBeside(LAUNCH_PROBE_NAME), path_);
    // The quotes keep a path with spaces, such as "Dedaru Lookup Probe.exe", one argument. The
    // string is a modifiable local because CreateProcessW may write into its command-line buffer.
    std::wstring command_line = L"\"" + path_.wstring() + L"\" --hold";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(::CreateProcessW(path_.wstring().c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &startup, &process));
    // The process handle is kept for the destructor, which needs it to end the process and to wait
    // for it; the thread handle has no further use.
    process_.reset(process.hProcess);
    ::CloseHandle(process.hThread);
    pid_ = process.dwProcessId;
    EXPECT_TRUE(testing::WaitForProbeRecord(path_).has_value());  // it is up
  }
  // TerminateProcess returns before the process is gone, hence the wait of up to 30 seconds.
  // Windows does not delete an executable that is still running, and the test directory, declared
  // before the probe, is destroyed after it.
  ~HeldProbe() {
    ::TerminateProcess(process_.get(), 1);
    ::WaitForSingleObject(process_.get(), 30000);
  }
  uint32_t pid() const { return pid_; }

 private:
  fs::path path_;
  platform::ScopedHandle process_;
  uint32_t pid_ = 0;
};

TEST(ProcessID, FindsTheProcessOfThatExactNameInThatSession) {
  config::TestDir dir;
  HeldProbe probe(dir.path(), "Dedaru Lookup Probe.exe");
  auto found = processID("Dedaru Lookup Probe.exe", OwnSession());
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(*found, probe.pid());

  // A process of that name whose session cannot be read (it ended after the snapshot) is passed
  // over; the search goes on to the next one.
  fs::create_directories(dir.path() / "second");
  // Two files of one name need two directories. From here on two live processes match the name.
  HeldProbe second(dir.path() / "second", "Dedaru Lookup Probe.exe");
  std::vector<uint32_t> asked;
  // Fails for whichever matching process is asked about first. The order of the snapshot is not
  // assumed, so the result is compared with the second id asked about and not with a particular
  // probe.
  auto past_the_first = processID("Dedaru Lookup Probe.exe", OwnSession(), [&](uint32_t pid) -> base::Result<uint32_t> {
    asked.push_back(pid);
    if (asked.size() == 1) return platform::WinError(ERROR_INVALID_PARAMETER);
    return ProcessSession(pid);
  });
  ASSERT_TRUE(past_the_first.ok()) << past_the_first.error().message();
  // Exactly two questions show that the name is compared before the session is asked for;
  // otherwise unrelated processes of the snapshot would appear here too.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(*past_the_first, asked[1]);
  EXPECT_NE(asked[0], asked[1]);

  std::string no_more_files = platform::WinErrorText(ERROR_NO_MORE_FILES);
  // Both probes still run, so the first two cases miss by one property alone: the letter case of
  // the name, then the session number. The third name matches no process at all.
  for (auto [name, session] : {std::pair<std::string, uint32_t>{"DEDARU LOOKUP PROBE.EXE", OwnSession()},
                               {"Dedaru Lookup Probe.exe", OwnSession() + 1},
                               {"no-such-process.exe", OwnSession()}}) {
    auto missing = processID(name, session);
    ASSERT_FALSE(missing.ok()) << name;
    EXPECT_EQ(missing.error().message(), no_more_files) << name;
  }
}

// A primary token of this process, standing in for a session's system token.
SessionToken OwnToken() {
  HANDLE own = nullptr, primary = nullptr;
  EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_ALL_ACCESS, &own));
  // An access mask of 0 asks for the same rights as the source handle has. The copy must be of
  // type TokenPrimary, as a process cannot be created as a user with an impersonation token.
  EXPECT_TRUE(::DuplicateTokenEx(own, 0, nullptr, SecurityImpersonation, TokenPrimary, &primary));
  ::CloseHandle(own);
  auto state = std::make_unique<SessionToken::State>();
  state->token.reset(primary);
  return SessionToken(std::move(state));
}

TEST(GetEnvBlock, GivesABlockThatCreateProcessAccepts) {
  // The empty value must still arrive as "ddClientToken=", not be dropped; the probe's record is
  // checked for that below.
  auto block = getEnvBlock(OwnToken(), {{"ipctoken", "abc.def"}, {"ddClientToken", ""}});
  ASSERT_TRUE(block.ok()) << block.error().message();
  auto system_entries = TokenEnvironment(OwnToken());
  ASSERT_TRUE(system_entries.ok());
  ASSERT_FALSE(system_entries->empty());

  config::TestDir dir;
  fs::path probe = dir.path() / "env probe.exe";
  fs::copy_file(testing::ProgramBeside(LAUNCH_PROBE_NAME), probe);
  std::wstring command_line = L"\"" + probe.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CREATE_UNICODE_ENVIRONMENT declares the block to be UTF-16; without the flag CreateProcessW
  // would read it as ANSI text.
  ASSERT_TRUE(::CreateProcessW(probe.wstring().c_str(), command_line.data(), nullptr, nullptr, FALSE,
                               CREATE_UNICODE_ENVIRONMENT, block->data(), nullptr, &startup, &process))
      << platform::WinErrorText(::GetLastError());
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);

  auto record = testing::WaitForProbeRecord(probe);
  ASSERT_TRUE(record.has_value());
  const auto& environment = (*record)["environment"];
  EXPECT_TRUE(testing::HasEntry(environment, "ipctoken=abc.def"));
  EXPECT_TRUE(testing::HasEntry(environment, "ddClientToken="));
  for (const auto& entry : *system_entries) {
    // Entries with a leading "=" are the hidden per-drive current directories, such as
    // "=C:=C:\dir", and are not compared.
    if (!entry.starts_with("=")) {
      EXPECT_TRUE(testing::HasEntry(environment, entry)) << entry;
    }
  }
}

// The entries of a UTF-16 environment block.
std::vector<std::string> BlockEntries(const EnvBlock& block) {
  std::vector<std::string> entries;
  // Entries end in a NUL and an empty entry closes the block. For "A=1\0BC=2\0\0" the first entry
  // spans 0 to 3, the second 4 to 8, and the NUL at 9 ends the loop.
  for (size_t start = 0; start < block.size() && block[start] != u'\0';) {
    size_t end = block.find(u'\0', start);
    entries.push_back(platform::Utf8FromUtf16(std::u16string_view(block).substr(start, end - start)));
    start = end + 1;
  }
  return entries;
}

// An addition named like a variable of the token's environment, in other letter case, takes that
// variable's place.
TEST(GetEnvBlock, AnAdditionReplacesTheVariableOfItsNameWhateverTheLetterCase) {
  auto system_entries = TokenEnvironment(OwnToken());
  ASSERT_TRUE(system_entries.ok());
  // Takes a variable from the real environment, so nothing is assumed about which ones exist. It
  // needs letters, or swapping their case would change nothing.
  auto named = std::find_if(system_entries->begin(), system_entries->end(), [](const std::string& entry) {
    return !entry.starts_with("=") && std::any_of(entry.begin(), entry.end(), ::isalpha);
  });
  ASSERT_NE(named, system_entries->end());
  std::string name = named->substr(0, named->find('='));
  std::string other_case = name;
  // Swaps the case of each letter, so "Path" becomes "pATH".
  for (char& c : other_case) c = std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c);

  auto block = getEnvBlock(OwnToken(), {{other_case, "this launch's value"}});
  ASSERT_TRUE(block.ok()) << block.error().message();
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  std::vector<std::string> same_name;
  for (const auto& entry : BlockEntries(*block)) {
    // The search for "=" starts at index 1, so that "=C:=C:\dir" yields the name "=C:" and not an
    // empty one.
    if (lower(entry.substr(0, entry.find('=', 1))) == lower(name)) same_name.push_back(entry);
  }
  EXPECT_EQ(same_name, std::vector<std::string>{other_case + "=this launch's value"}) << name;
  // An unchanged count shows that the addition replaced an entry and that no other entry was lost
  // or added.
  EXPECT_EQ(BlockEntries(*block).size(), system_entries->size());
}

// Wine has no winlogon.exe: a probe named so stands in for it, and its token for the session's.
TEST(LaunchAsUser, StartsTheAppWithTheTokenOfTheSessionsWinlogon) {
  config::TestDir dir;
  HeldProbe winlogon(dir.path(), "winlogon.exe");
  fs::path app = dir.path() / "app probe.exe";
  fs::copy_file(testing::ProgramBeside(LAUNCH_PROBE_NAME), app);
  std::string command_line = RURCommandLine({"s-1", "SESSION_MODE_SILENT", 5, "Ada Admin", "ada@example.com", "o"});
  std::vector<std::string> log;
  base::Status error = createProcessAsUser(OwnSession(), app.string(), "", command_line, {{"ipctoken", "t"}},
                                           [&](const std::string& line) { log.push_back(line); });
  ASSERT_FALSE(error.has_value()) << error->message();

  auto record = testing::WaitForProbeRecord(app);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ((*record)["command_line"], command_line);
  EXPECT_EQ((*record)["args"][0], "--args");
  // The value contains a space, so finding it whole in one argument shows that the quoting
  // survived the launch.
  EXPECT_EQ((*record)["args"][4], "--sessioninitiatorname=Ada Admin");
  EXPECT_TRUE(testing::HasEntry((*record)["environment"], "ipctoken=t"));
  // On the interactive desktop of the session, shown.
  EXPECT_EQ((*record)["desktop"], "winsta0\\default");
  // Windows heeds the show-window value only when this flag is set, so both are checked.
  EXPECT_NE((*record)["startup_flags"].get<uint32_t>() & STARTF_USESHOWWINDOW, 0u);
  EXPECT_EQ((*record)["show_window"], SW_SHOW);
  EXPECT_EQ(log.back(), "Process created successfully as user");

  // No process runs in session 0xFFFFFFFF, so the search for winlogon.exe ends without a match
  // although the probe of that name is still up. The lookup's error comes back behind the launch
  // step's prefix.
  base::Status no_session = createProcessAsUser(0xFFFFFFFF, app.string(), "", command_line, {}, [](const std::string&) {});
  ASSERT_TRUE(no_session.has_value());
  EXPECT_EQ(no_session->message(),
            "get duplicate user token for current user session: " + platform::WinErrorText(ERROR_NO_MORE_FILES));
}

}  // namespace
}  // namespace winsystem
