#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/config/testenv.h"
#include "common/log/new_logger.h"
#include "http/body.h"
#include "http/client.h"
#include "internal/ddlogger/logger.h"
#include "internal/service/config/config.h"
#include "tests/support/test_pki.h"
#include "tools/ra-sim/flags.h"
#include "tools/ra-sim/simulator.h"

extern char** environ;

namespace rasim {
namespace {

using std::chrono::milliseconds;

TEST(FaultScriptTest, ParsesAnswers) {
  auto script = ParseFaultScript("GET /ui-settings.json=503,@2s,200@500ms,@30s*");
  ASSERT_TRUE(script.ok()) << script.error().message();
  EXPECT_EQ(script->first, "GET /ui-settings.json");
  const auto& f = script->second;
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0].status, 503);
  EXPECT_EQ(f[0].delay, milliseconds(0));
  EXPECT_FALSE(f[0].repeat);
  EXPECT_EQ(f[1].status, std::nullopt);
  EXPECT_EQ(f[1].delay, milliseconds(2000));
  EXPECT_EQ(f[2].status, 200);
  EXPECT_EQ(f[2].delay, milliseconds(500));
  EXPECT_EQ(f[3].delay, milliseconds(30000));
  EXPECT_TRUE(f[3].repeat);
}

TEST(FaultScriptTest, RejectsMalformedScripts) {
  for (const char* text : {"POST /api/v2/logs", "POST=503", "/api/v2/logs=503", "POST /x=",
                           "POST /x=abc", "POST /x=99", "POST /x=503,", "POST /x=@5",
                           "POST /x=@-1s", "POST /x=*"}) {
    EXPECT_FALSE(ParseFaultScript(text).ok()) << text;
  }
}

TEST(FlagsTest, ParsesEveryFlag) {
  auto flags = ParseFlags({"--listen=127.0.0.1:8443", "--tls-dir", "/tmp/x", "--record", "r.jsonl",
                           "--settings-token", "tok", "--settings-body={}", "--dd-api-key", "k",
                           "--fault", "POST /api/v2/logs=403"});
  ASSERT_TRUE(flags.ok()) << flags.error().message();
  EXPECT_EQ(flags->host, "127.0.0.1");
  EXPECT_EQ(flags->port, 8443);
  EXPECT_EQ(flags->tls_dir, "/tmp/x");
  EXPECT_EQ(flags->record_path, "r.jsonl");
  EXPECT_EQ(flags->behaviour.settings_token, "tok");
  EXPECT_EQ(flags->behaviour.settings_body, "{}");
  EXPECT_EQ(flags->behaviour.dd_api_key, "k");
  ASSERT_EQ(flags->faults.size(), 1u);
  EXPECT_EQ(flags->faults[0].first, "POST /api/v2/logs");
}

TEST(FlagsTest, RejectsBadCommandLines) {
  const std::vector<std::vector<std::string>> cases = {
      {"--tls-dir", "d", "--bogus", "1"},
      {"--tls-dir"},
      {},
      {"--cert", "c.pem"},
      {"--tls-dir", "d", "--cert", "c.pem", "--key", "k.pem"},
      {"--tls-dir", "d", "--listen", "127.0.0.1"},
      {"--tls-dir", "d", "--listen", "127.0.0.1:70000"},
      {"--tls-dir", "d", "--fault", "nonsense"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_FALSE(ParseFlags(args).ok()) << joined;
  }
  EXPECT_TRUE(ParseFlags({"--help"}).ok());
}

// The ra-sim program, started with `args`; its standard output is read line by line.
class Program {
 public:
  explicit Program(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> all = {RA_SIM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, RA_SIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn");
    out_ = fdopen(fds[0], "r");
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (out_ != nullptr) fclose(out_);
  }

  // The next line of output without its line end; empty at the end.
  std::string ReadLine() {
    char buf[4096];
    if (fgets(buf, sizeof buf, out_) == nullptr) return "";
    std::string line = buf;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  // Everything still to come on standard output.
  std::string ReadAll() {
    std::string all;
    char buf[4096];
    while (fgets(buf, sizeof buf, out_) != nullptr) all += buf;
    return all;
  }
  // Sends `signal` and returns the exit code.
  int Stop(int signal) {
    kill(pid_, signal);
    return Wait();
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

TEST(RaSimProgramTest, HelpExplainsTheFlagsAndRoutes) {
  Program program({"--help"});
  std::string help = program.ReadAll();
  EXPECT_EQ(program.Wait(), 0);
  for (const char* word : {"--listen", "--tls-dir", "--cert", "--record", "--settings-token",
                           "--settings-body", "--dd-api-key", "--fault", "--script", "--tenant-host",
                           "GET /ui-settings.json", "POST /api/v2/logs", "POST /api/v1/rasessions/(.+)/master",
                           "POST /api/v1/rasessions/(.+)/launchtoken", "PATCH /api/v1/rasessions/(.+)"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

// The shipping logger against the ra-sim program: token fetch, a scripted 503 that lands in the
// file log, an accepted record, and the request record on disk.
TEST(RaSimProgramTest, ServesTheShippingLoggerAndRecordsEveryRequest) {
  testsupport::TempDir dir;
  std::string record = dir.Join("requests.jsonl");
  Program program({"--tls-dir", dir.Join("tls"), "--record", record, "--settings-token", "tok-1",
                   "--dd-api-key", "tok-1", "--fault", "POST /api/v2/logs=503"});
  std::string ca_line = program.ReadLine();
  std::string listen_line = program.ReadLine();
  const std::string ca_prefix = "ra-sim CA certificate: ";
  const std::string listen_prefix = "ra-sim listening on ";
  ASSERT_TRUE(ca_line.starts_with(ca_prefix)) << ca_line;
  ASSERT_TRUE(listen_line.starts_with(listen_prefix)) << listen_line;
  std::string base_url = listen_line.substr(listen_prefix.size());

  common::config::ScopedEnv api_key("DD_API_KEY", std::nullopt);
  common::config::ScopedEnv log_format("LOG_FORMAT", std::nullopt);
  common::config::ScopedEnv log_level("LOG_LEVEL", std::nullopt);
  auto file_out = std::make_shared<std::ostringstream>();
  struct Out : common::logging::Writer {
    std::shared_ptr<std::ostringstream> s;
    base::Result<size_t> Write(std::string_view data) override {
      *s << data;
      return data.size();
    }
  };
  auto writer = std::make_shared<Out>();
  writer->s = file_out;
  config::Config cfg;
  cfg.UpdateFileLogger(common::logging::NewLogger({common::logging::newFuncLoggerOption(
      [&](common::logging::LoggerOptions& o) { o.out = writer; })}));
  cfg.NewRemoteAssistAPI("Bearer", base_url, "prd", "api/v1/rasessions/", 5,
                         std::chrono::seconds(5));
  ddlogger::Options options;
  options.intake_url = base_url + "api/v2/logs";
  options.settings_url = base_url + "ui-settings.json";
  options.token_cache_path = dir.Join("data/datadog_config.json");
  options.agent_config_path = dir.Join("cvagent.conf");
  std::ofstream(options.agent_config_path) << R"({"systemKey":"SK-9"})";
  options.ca_file = ca_line.substr(ca_prefix.size());
  auto logger = ddlogger::NewLogger(base::Context(), cfg, ddlogger::kServiceSource,
                                    ddlogger::kServiceName, options);
  const auto delivered = [&] { logger->Flush(base::Context::WithTimeout(std::chrono::seconds(60))); };
  logger->Info("first");
  delivered();
  logger->Info("second");
  delivered();
  EXPECT_NE(file_out->str().find("\"error\":\"503 Service Unavailable\",\"level\":\"info\",\"msg\":\"first\""),
            std::string::npos)
      << file_out->str();
  logger.reset();
  EXPECT_EQ(program.Stop(SIGTERM), 0);

  std::ifstream in(record);
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["method"], "GET");
  EXPECT_EQ(lines[0]["target"], "/ui-settings.json");
  EXPECT_EQ(lines[0]["status"], 200);
  EXPECT_EQ(lines[1]["target"], "/api/v2/logs");
  EXPECT_EQ(lines[1]["status"], 503);
  EXPECT_EQ(lines[2]["status"], 202);
  EXPECT_EQ(lines[2]["headers"]["DD-API-KEY"], "tok-1");
  auto items = nlohmann::json::parse(lines[2]["body"].get<std::string>());
  EXPECT_EQ(items[0]["message"], "second");
  EXPECT_EQ(items[0]["ddtags"], "env:prd,system_id:SK-9,rur_version:v0.313.0");
}

// A tenant host name reaches the program on loopback with its own certificate name, and the
// record shows which host a request named.
TEST(RaSimProgramTest, ServesTenantHostsOnLoopback) {
  testsupport::TempDir dir;
  std::string record = dir.Join("requests.jsonl");
  Program program({"--tls-dir", dir.Join("tls"), "--tenant-host", "acme", "--record", record});
  std::string ca_line = program.ReadLine();
  std::string listen_line = program.ReadLine();
  const std::string ca_prefix = "ra-sim CA certificate: ";
  const std::string listen_prefix = "ra-sim listening on https://127.0.0.1:";
  ASSERT_TRUE(ca_line.starts_with(ca_prefix)) << ca_line;
  ASSERT_TRUE(listen_line.starts_with(listen_prefix)) << listen_line;
  std::string port = listen_line.substr(listen_prefix.size());
  port = port.substr(0, port.find('/'));

  auto client = httpclient::NewClient({.ca_file = ca_line.substr(ca_prefix.size())});
  auto request = httpclient::NewRequest("POST", "https://acme.localhost:" + port + "/api/v1/rasessions/s-1/master",
                                        std::make_shared<httpclient::BytesReader>("{}"));
  ASSERT_TRUE(request.ok()) << request.error().message();
  (*request)->header.Set("Authorization", "Bearer t");
  auto response = client->Send(**request);
  ASSERT_TRUE(response.ok()) << response.error().message();
  EXPECT_EQ((*response)->status_code, 200);
  (*response)->body->Close();
  client.reset();
  EXPECT_EQ(program.Stop(SIGTERM), 0);

  std::ifstream in(record);
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["method"], "POST");
  EXPECT_EQ(lines[0]["target"], "/api/v1/rasessions/s-1/master");
  EXPECT_EQ(lines[0]["headers"]["Host"], "acme.localhost:" + port);
  EXPECT_EQ(lines[0]["headers"]["Authorization"], "Bearer t");
  EXPECT_EQ(lines[0]["body"], "{}");
  EXPECT_EQ(lines[0]["status"], 200);
}

TEST(RaSimProgramTest, ABadCommandLineExitsWithUsage) {
  Program program({"--bogus"});
  EXPECT_EQ(program.ReadAll(), "");
  EXPECT_EQ(program.Wait(), 2);
}

}  // namespace
}  // namespace rasim
