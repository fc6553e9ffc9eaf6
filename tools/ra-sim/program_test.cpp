#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "http/body.h"
#include "http/client.h"
#include "tests/support/test_pki.h"

extern char** environ;

namespace rasim {
namespace {

// The ra-sim program, started with `args`, its standard output read line by line; it is stopped
// with SIGTERM on destruction.
class RaSimProcess {
 public:
  explicit RaSimProcess(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    args.insert(args.begin(), RA_SIM_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, RA_SIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
  }
  ~RaSimProcess() {
    Stop();
    close(out_);
  }

  // The next line of output without its line end; throws after 30 seconds without one.
  std::string ReadLine() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      if (size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        throw std::runtime_error("ra-sim printed no line");
      }
      char chunk[512];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("ra-sim closed its output");
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Sends SIGTERM and returns the exit status.
  int Stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    waitpid(pid_, &status_, 0);
    pid_ = -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = 0;
  std::string buffer_;
};

// The text after `prefix` in `line`; fails the test when `line` does not start with it.
std::string After(const std::string& line, const std::string& prefix) {
  EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
  return line.substr(std::min(prefix.size(), line.size()));
}

TEST(RaSimProgram, ServesTenantHostsOnLoopbackAndRecordsEachRequest) {
  testsupport::TempDir dir;
  const std::string record = dir.Join("requests.jsonl");
  RaSimProcess sim({"--tls-dir", dir.path(), "--tenant-host", "acme", "--record", record});
  const std::string ca_file = After(sim.ReadLine(), "ra-sim CA certificate: ");
  const std::string base = After(sim.ReadLine(), "ra-sim listening on https://127.0.0.1:");
  const std::string port = base.substr(0, base.find('/'));

  auto client = httpclient::NewClient({.ca_file = ca_file});
  auto request = httpclient::NewRequest("POST", "https://acme.localhost:" + port + "/api/v1/rasessions/s-1/master",
                                        std::make_shared<httpclient::BytesReader>("{}"));
  ASSERT_TRUE(request.ok()) << request.error().message();
  (*request)->header.Set("Authorization", "Bearer t");
  auto response = client->Send(**request);
  ASSERT_TRUE(response.ok()) << response.error().message();
  EXPECT_EQ((*response)->status_code, 200);
  (*response)->body->Close();
  client.reset();

  const int status = sim.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream in(record);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  auto entry = nlohmann::json::parse(line);
  EXPECT_EQ(entry["method"], "POST");
  EXPECT_EQ(entry["target"], "/api/v1/rasessions/s-1/master");
  EXPECT_EQ(entry["headers"]["Host"], "acme.localhost:" + port);
  EXPECT_EQ(entry["headers"]["Authorization"], "Bearer t");
  EXPECT_EQ(entry["body"], "{}");
  EXPECT_EQ(entry["status"], 200);
  EXPECT_FALSE(std::getline(in, line));
}

}  // namespace
}  // namespace rasim
