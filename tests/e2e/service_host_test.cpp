// The service program on the simulated host: its command line, and debug mode ended by a signal,
// checked through its exit code, its output and the mapped log file.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh simulated host: DEDARU_SYSROOT with the folder of the log file.
class Host {
 public:
  Host() {
    std::string pattern = (fs::temp_directory_path() / "dedaru_e2e_XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    fs::create_directories(root_ / "C" / "Windows" / "Temp");
  }
  ~Host() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const fs::path& root() const { return root_; }
  fs::path logFile() const { return root_ / "C" / "Windows" / "Temp" / "cv_dedaru.log"; }

  // The log file's lines, parsed.
  std::vector<nlohmann::json> LogEntries() const {
    std::vector<nlohmann::json> entries;
    std::istringstream in(ReadAll(logFile()));
    for (std::string line; std::getline(in, line);) entries.push_back(nlohmann::json::parse(line));
    return entries;
  }
  std::vector<std::string> LogMessages() const {
    std::vector<std::string> messages;
    for (const nlohmann::json& e : LogEntries()) messages.push_back(e.at("msg").get<std::string>());
    return messages;
  }
  // Waits (generously) until the log holds a line with the message `msg`.
  bool WaitForLogLine(const std::string& msg) const {
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      if (ReadAll(logFile()).find("\"msg\":\"" + msg + "\"") != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

 private:
  fs::path root_;
};

// The service program started with `args` on `host`, LOG_FORMAT and LOG_LEVEL unset and then
// the variables of `env` set; its output goes to files.
class Program {
 public:
  Program(const Host& host, const std::vector<std::string>& args,
          const std::vector<std::pair<std::string, std::string>>& env = {})
      : out_(host.root() / "stdout"), err_(host.root() / "stderr") {
    pid_ = fork();
    if (pid_ == 0) {
      setenv("DEDARU_SYSROOT", host.root().c_str(), 1);
      unsetenv("LOG_FORMAT");
      unsetenv("LOG_LEVEL");
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> argv{const_cast<char*>(DEDARU_SERVICE_PROGRAM)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(DEDARU_SERVICE_PROGRAM, argv.data());
      _exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void Signal(int sig) const { kill(pid_, sig); }

  // The exit code, waiting (generously) for the end; -1 when it did not end normally in time.
  int Wait() {
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      int status = 0;
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  std::string out() const { return ReadAll(out_); }
  std::string err() const { return ReadAll(err_); }

 private:
  fs::path out_;
  fs::path err_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// The file log's line for the first failure to load the configuration.
constexpr const char* kConfigFailure = "dedaru start task failed.could not load dedaru config ";

class DebugModeTest : public ::testing::TestWithParam<int> {};

TEST_P(DebugModeTest, RunsUntilTheStopSignalAndLogsEachStep) {
  Host host;
  Program service(host, {"debug"});
  // The agent task starts by loading the configuration, which fails on this bare host (no CA file
  // of the device agent): it says so once on the file log and tries again every 5 seconds.
  ASSERT_TRUE(host.WaitForLogLine(kConfigFailure)) << service.err();
  service.Signal(GetParam());
  EXPECT_EQ(service.Wait(), 0) << service.err();

  EXPECT_EQ(host.LogMessages(), (std::vector<std::string>{
                                    "Creating DEDAru Service",
                                    "running the window task.",
                                    "cmd is debug",
                                    "running the windows service.",
                                    "starting DEDAru service",
                                    "received service start request",
                                    kConfigFailure,
                                    "received service stop request",
                                    "DEDAru service stopped",
                                }));
  for (const nlohmann::json& e : host.LogEntries()) {
    if (e.at("msg") == kConfigFailure) {
      EXPECT_EQ(e.at("level"), "error") << e;
      EXPECT_EQ(e.at("error").get<std::string>().rfind("failed to load common TLS client configuration: ", 0), 0u) << e;
      continue;
    }
    EXPECT_EQ(e.at("level"), "info") << e;
    EXPECT_TRUE(e.contains("time")) << e;
    if (e.at("msg") != "Creating DEDAru Service") {
      EXPECT_EQ(e.at("service_name"), "DEDAru") << e;
    }
    if (e.at("msg").get<std::string>().rfind("received", 0) == 0) {
      EXPECT_EQ(e.at("task_name"), "DEDAru") << e;
    }
  }
  EXPECT_EQ(service.out(), "");
  EXPECT_EQ(service.err(), "");
}

INSTANTIATE_TEST_SUITE_P(InterruptAndTerminate, DebugModeTest, ::testing::Values(SIGINT, SIGTERM));

// The run-time override of the US-region base URL is checked at start: a malformed one is
// reported on the file log (the built-in URL stays in use) and the service runs on.
TEST(ServiceStart, AMalformedUsBaseUrlOverrideIsReportedOnTheFileLog) {
  struct Case {
    const char* url;
    bool reported;
  } cases[] = {{"http://relay.invalid/", true}, {"https://relay.invalid", true},
               {"https://relay.invalid/", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Host host;
    Program service(host, {"debug"}, {{"DEDARU_US_BASE_URL", c.url}});
    // The agent task's one failure to load the configuration on this bare host comes last before
    // its retry pause; stopping earlier would let that line follow the service's last one.
    ASSERT_TRUE(host.WaitForLogLine(kConfigFailure)) << service.err();
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0) << service.err();

    std::vector<nlohmann::json> errors;
    for (const nlohmann::json& e : host.LogEntries()) {
      if (e.at("level") == "error" && e.at("msg") != kConfigFailure) errors.push_back(e);
    }
    if (!c.reported) {
      EXPECT_TRUE(errors.empty()) << errors.front();
      continue;
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].at("msg"), std::string("DEDARU_US_BASE_URL \"") + c.url +
                                       "\" is not an absolute https:// URL ending in \"/\"; "
                                       "using the built-in " DEDARU_US_BASE_URL_DEFAULT);
    EXPECT_EQ(host.LogMessages().back(), "DEDAru service stopped");
  }
}

TEST(ServiceCommandLine, ManagementCommandsAreNotSupportedHere) {
  for (const char* word : {"install", "start", "stop", "remove"}) {
    Host host;
    Program service(host, {word});
    EXPECT_EQ(service.Wait(), 1) << word;
    EXPECT_TRUE(std::regex_match(
        service.err(),
        std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d failed to )" + std::string(word) +
                   R"( DEDAru: Windows services are not supported on this platform\n)")))
        << service.err();
  }
}

TEST(ServiceCommandLine, BuildFlagsPrintWithoutLogging) {
  Host host;
  Program version(host, {"-version", "-date"});
  EXPECT_EQ(version.Wait(), 0);
  EXPECT_EQ(version.out(), "v0.313.0\n");
  Program revision(host, {"--revision"});
  EXPECT_EQ(revision.Wait(), 0);
  EXPECT_TRUE(std::regex_match(revision.out(), std::regex("[0-9a-f]{40}\n"))) << revision.out();
  EXPECT_FALSE(fs::exists(host.logFile()));
}

TEST(ServiceCommandLine, UsageErrorsEndWithExitCodeTwo) {
  Host host;
  Program undefined(host, {"-x", "debug"});
  EXPECT_EQ(undefined.Wait(), 2);
  EXPECT_EQ(undefined.err().rfind("flag provided but not defined: -x\nUsage of ", 0), 0u) << undefined.err();

  Program none(host, {});
  EXPECT_EQ(none.Wait(), 2);
  EXPECT_EQ(none.err(), std::string("no command specified\n\nUsage:\n") + DEDARU_SERVICE_PROGRAM +
                            " <command>\n       where <command> is one of\n       debug, start or stop\n");

  Program foo(host, {"Foo"});
  EXPECT_EQ(foo.Wait(), 2);
  EXPECT_EQ(foo.err().rfind("invalid command foo\n\nUsage:\n", 0), 0u) << foo.err();
}

TEST(ServiceCommandLine, AnUnusableLogSettingStopsBeforeTheServiceHost) {
  struct Case {
    const char* var;
    const char* value;
    const char* error;
  } cases[] = {
      {"LOG_LEVEL", "loud", "not a valid logrus Level: \"loud\""},
      {"LOG_ROTATE_BACKUPS", "1000000000", "invalid rotate_backups: 1000000000 (at most 100)"},
      {"LOG_ROTATE_MAX_SIZE_MB", "0", "invalid rotate_max_size_mb: 0 (a number of bytes above 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.var) + "=" + c.value);
    Host host;
    Program service(host, {"install"}, {{c.var, c.value}});
    EXPECT_EQ(service.Wait(), 0);
    EXPECT_EQ(service.out(), std::string("error creating file logging handler  ") + c.error + "\n");
    EXPECT_EQ(service.err(), "");
    EXPECT_FALSE(fs::exists(host.logFile()));
  }
}

}  // namespace
