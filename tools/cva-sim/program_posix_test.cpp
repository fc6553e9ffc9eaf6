// The cva-sim program as tests and the demonstration use it: flags, output lines, commands on
// standard input and on the control port.
#include <httplib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/cva-sim/test_client.h"

extern char** environ;

namespace cvasim {
namespace {

using namespace std::chrono_literals;

std::string ProgramPath() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "cva-sim").string();
}

// The cva-sim program with pipes on its standard input and output.
class Program {
 public:
  explicit Program(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> all = {ProgramPath()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("spawn " + all[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { ReadLines(fd); });
  }

  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdin_ >= 0) close(stdin_);
    reader_.join();
  }

  void Send(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The first output line that starts with `prefix`, waiting up to a minute for it.
  std::optional<std::string> LineStartingWith(const std::string& prefix) {
    std::unique_lock lock(mu_);
    std::optional<std::string> found;
    changed_.wait_for(lock, 60s, [&] {
      for (const auto& line : lines_) {
        if (line.rfind(prefix, 0) == 0) {
          found = line;
          return true;
        }
      }
      return eof_;
    });
    return found;
  }

  // The exit code, waiting for the program to end.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  void ReadLines(int fd) {
    std::string pending;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
      pending.append(buffer, static_cast<size_t>(n));
      std::lock_guard lock(mu_);
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        lines_.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
      changed_.notify_all();
    }
    close(fd);
    std::lock_guard lock(mu_);
    eof_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool eof_ = false;
  std::thread reader_;
};

// The text after the last colon of `line`, as a port number.
int PortOf(const std::string& line) { return std::stoi(line.substr(line.rfind(':') + 1)); }

TEST(CvaSimProgram, HelpExplainsTheOptionsAndCommands) {
  Program program({"--help"});
  ASSERT_TRUE(program.LineStartingWith("Usage: cva-sim"));
  for (const char* part : {"  --listen", "  --client-auth", "  --control-port", "  start <SessionInfo JSON>",
                           "  end <session id>", "  raw <path>", "  norpc", "  close",
                           "  unimplemented on|off", "  drop", "  exit"}) {
    EXPECT_TRUE(program.LineStartingWith(part)) << part;
  }
  EXPECT_EQ(program.Wait(), 0);
}

TEST(CvaSimProgram, ServesRegistrationsAndTakesCommandsFromStdinAndTheControlPort) {
  testsupport::TempDir dir;
  Program program({"--listen", "127.0.0.1:0", "--cert-dir", dir.Join("tls"), "--control-port", "0"});
  auto listening = program.LineStartingWith("cva-sim: listening on 127.0.0.1:");
  auto control = program.LineStartingWith("cva-sim: control on 127.0.0.1:");
  auto ca = program.LineStartingWith("cva-sim: CA certificate ");
  ASSERT_TRUE(listening && control && ca);

  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = ReadAll(ca->substr(std::string("cva-sim: CA certificate ").size()));
  auto channel = grpc::CreateChannel("localhost:" + std::to_string(PortOf(*listening)),
                                     grpc::SslCredentials(tls));
  Registration registration(channel, "corvane.remote_assist_agent");
  ASSERT_TRUE(program.LineStartingWith(
      "cva-sim: registration rpc_package=\"corvane.remote_assist_agent\""));

  program.Send("end s-7");
  corvane::localagent::Directive directive;
  ASSERT_TRUE(registration.Read(&directive));
  EXPECT_EQ(directive.rpc().path(), "/corvane.remote_assist_agent.SessionMasters/EndSessionMaster");
  ASSERT_TRUE(program.LineStartingWith("cva-sim: ok: sent to 1 stream(s)"));

  httplib::Client client("127.0.0.1", PortOf(*control));
  auto reply = client.Post("/", "raw /a.B/C 01\nclose\n", "text/plain");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "ok: sent to 1 stream(s)\nok: closed 1 stream(s)\n");
  ASSERT_TRUE(registration.Read(&directive));
  EXPECT_EQ(directive.rpc().path(), "/a.B/C");
  EXPECT_FALSE(registration.Read(&directive));
  EXPECT_TRUE(registration.Finish().ok());

  program.Send("exit");
  EXPECT_EQ(program.Wait(), 0);
}

}  // namespace
}  // namespace cvasim
