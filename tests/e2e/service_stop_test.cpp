// Start-up, stop and deliberate exit of the service end to end: the wait for the device agent;
// Ctrl+C while the service waits for the agent or while a session start hangs at the remote-assist
// service; the end of the process when the local IPC server can no longer serve.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "tests/e2e/bench/bench.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The service host gives the agent task 5 seconds to stop; the process then ends at once.
constexpr auto kStopLimit = 6s;
// A stop that waits out the whole 5 seconds for the logs intake, then writes to the file log.
constexpr auto kFlushingStopLimit = 10s;
// Long enough for two of the silent checks (every 2 seconds) for the device agent.
constexpr auto kTwoAgentChecks = 5s;

// Shuts down, in the process `pid`, the TCP socket that listens on `port` (a copy of its descriptor
// is taken with pidfd_getfd, which needs root); whether one was found.
bool ShutDownListeningSocket(pid_t pid, int port) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return false;
  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    int target = 0;
    try {
      target = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    const int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, target, 0));
    if (fd < 0) continue;
    sockaddr_in addr{};
    socklen_t size = sizeof addr;
    int listening = 0;
    socklen_t flag_size = sizeof listening;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0 && addr.sin_family == AF_INET &&
        ntohs(addr.sin_port) == port && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_size) == 0 &&
        listening != 0) {
      found = ::shutdown(fd, SHUT_RDWR) == 0;
    }
    ::close(fd);
  }
  ::close(pidfd);
  return found;
}

// Sends Ctrl+C; the exit code once the service ended within kStopLimit (nullopt when it did not),
// and how long it took.
std::pair<std::optional<int>, std::chrono::milliseconds> Interrupt(ServiceRun& service,
                                                                   std::chrono::milliseconds limit = kStopLimit) {
  const auto start = std::chrono::steady_clock::now();
  service.Interrupt();
  std::optional<int> code = service.WaitForExit(limit);
  return {code, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
}

TEST(ServiceStart, WaitsForTheDeviceAgentReportingItOnceAndRegistersWhenItComes) {
  Bench bench;
  bench.agent.Kill();
  bench.service.emplace(bench.host, bench.remote_assist);
  auto waiting = bench.WaitForLogItem("could not connect to agent");
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->value("level", ""), "error");
  std::this_thread::sleep_for(kTwoAgentChecks);
  EXPECT_EQ(bench.LogItems("could not connect to agent").size(), 1u);

  bench.agent.Restart();
  EXPECT_TRUE(bench.agent.WaitForRegistrations(1, 30s)) << "the service did not register";
}

TEST(ServiceStop, CtrlCWhileWaitingForTheDeviceAgentEndsTheServiceWithCodeZero) {
  Bench bench;
  bench.agent.Kill();
  bench.service.emplace(bench.host, bench.remote_assist);
  ASSERT_TRUE(bench.WaitForLogItem("could not connect to agent"));

  auto [code, took] = Interrupt(*bench.service);
  EXPECT_EQ(code, 0) << "after " << took.count() << " ms";
  EXPECT_EQ(bench.host.FileLog().back().value("msg", ""), "DEDAru service stopped");
}

TEST(ServiceStop, CtrlCWhileASessionStartHangsAtTheJoinEndsTheServiceWithCodeZero) {
  Bench bench({.ra_sim_flags = {"--fault", "POST /api/v1/rasessions/(.+)/master=@120s*"}});
  ASSERT_TRUE(bench.StartServiceAndAwaitRegistration()) << "the service did not register at the device agent";
  ASSERT_TRUE(bench.SendDirective(StartCommand({.id = "s-1"})));
  ASSERT_TRUE(bench.WaitForLogItem("joining the session from dedaru"));
  std::this_thread::sleep_for(500ms);  // well inside the join's request
  ASSERT_TRUE(bench.remote_assist.SessionRequests().empty()) << "the join was answered";

  auto [code, took] = Interrupt(*bench.service);
  EXPECT_EQ(code, 0) << "after " << took.count() << " ms";
  EXPECT_EQ(bench.host.FileLog().back().value("msg", ""), "DEDAru service stopped");

  // The start that the stop cut short still ended the session at the remote-assist service, with
  // the join's code, and ended the app it had launched.
  std::vector<nlohmann::json> calls = bench.remote_assist.SessionRequests();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().value("method", ""), "PATCH");
  EXPECT_EQ(calls.back().value("target", ""), "/api/v1/rasessions/s-1");
  EXPECT_EQ(nlohmann::json::parse(calls.back().value("body", "{}"))["endReason"]["code"], 305);
  EXPECT_TRUE(bench.WaitForNoApp()) << "the app still runs";
}

TEST(ServiceExit, ALocalServerThatStopsServingEndsTheProcessWithItsReasonAtTheIntakeAndInTheFileLog) {
  Bench bench;
  ASSERT_TRUE(bench.StartServiceAndAwaitRegistration()) << "the service did not register at the device agent";
  ASSERT_TRUE(bench.WaitForLogItem("local grpc server start succesful"));
  // The listening socket of 127.0.0.1:52025 fails for good under the service, as a broken network
  // stack would make it.
  ASSERT_TRUE(ShutDownListeningSocket(bench.service->pid(), 52025)) << "no listening socket on 52025 in the service";

  EXPECT_EQ(bench.service->WaitForExit(kStopLimit), 1);
  auto shipped = bench.WaitForLogItem("unable to start local grpc server");
  ASSERT_TRUE(shipped) << "the reason did not reach the intake";
  EXPECT_EQ(shipped->value("level", ""), "error");
  EXPECT_EQ(shipped->value("error", ""), "accept tcp 127.0.0.1:52025: invalid argument");
  bool in_file_log = false;
  for (const auto& line : bench.host.FileLog()) {
    if (line.value("msg", "") == "unable to start local grpc server" &&
        line.value("error", "") == "accept tcp 127.0.0.1:52025: invalid argument") {
      in_file_log = true;
    }
  }
  EXPECT_TRUE(in_file_log) << "the reason is not in the file log";
}

TEST(ServiceStop, RecordsTheHungIntakeHasNotTakenAtTheStopAreWrittenToTheFileLog) {
  Bench bench({.ra_sim_flags = {"--fault", "POST /api/v2/logs=@120s*"}});
  ASSERT_TRUE(bench.StartServiceAndAwaitRegistration()) << "the service did not register at the device agent";

  auto [code, took] = Interrupt(*bench.service, kFlushingStopLimit);
  EXPECT_EQ(code, 0) << "after " << took.count() << " ms";
  // A record is written with the stop's error, or, when the start took longer than a post's
  // timeout (a loaded machine), with the timeout of the post that carried it: either way it is kept.
  std::vector<std::string> kept;
  for (const auto& line : bench.host.FileLog()) {
    if (!line.value("error", "").empty()) kept.push_back(line.value("msg", ""));
  }
  EXPECT_THAT(kept, ::testing::Contains("starting task"));
  EXPECT_THAT(kept, ::testing::Contains("calling register session notification..."));
}

}  // namespace
}  // namespace e2e
