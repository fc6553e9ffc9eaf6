/*
 * Drives Monitor through lambdas in place of the system's session list, process list and command
 * runner, so the results do not depend on the machine. The lambdas record what they were asked,
 * and the tests check those requests as well as the answers. GetCVAStatus is covered by a table of
 * cases, each run on a Monitor of its own.
 */
#include "internal/service/system/monitor.h"

#include <gtest/gtest.h>

namespace winsystem {
namespace {

using platform::ConnectState;
using platform::ProcessEntry;
using platform::SessionQuery;
using platform::WtsSession;

TEST(Monitor, LoggedInUsersAreTheActiveSessionsWithTheirLockState) {
  SessionQuery asked;
  Monitor monitor([&](const SessionQuery& query) -> base::Result<std::vector<WtsSession>> {
    // Copied out so that the query can be examined after the call has returned.
    asked = query;
    return std::vector<WtsSession>{{2, "Console", ConnectState::kActive, platform::kSessionUnlocked},
                                   {5, "RDP-Tcp#1", ConnectState::kActive, platform::kSessionLocked},
                                   {7, "RDP-Tcp#2", ConnectState::kActive, platform::kSessionLockUnknown}};
  });
  auto users = monitor.GetLoggedInUsers();
  ASSERT_TRUE(users.ok());
  // Session 7, whose lock state is unknown, counts as not unlocked, just like the locked session
  // 5.
  EXPECT_EQ(*users, (std::vector<User>{{2, true}, {5, false}, {7, false}}));
  // GetLoggedInUsers does not filter by connection state itself, so the query must name the active
  // state and nothing else.
  EXPECT_EQ(asked.states, std::vector<ConnectState>{ConnectState::kActive});
  EXPECT_TRUE(asked.extended_info);

  EXPECT_EQ(monitor.GetScreenUnlockedUsers(*users), (std::vector<User>{{2, true}}));
  EXPECT_TRUE(monitor.GetScreenUnlockedUsers({}).empty());
  // Ids 9, 3, 4 are unsorted on purpose: 9 stays ahead of 4, which shows that the order given is
  // kept.
  EXPECT_EQ(monitor.GetScreenUnlockedUsers({{9, true}, {3, false}, {4, true}}),
            (std::vector<User>{{9, true}, {4, true}}));
}

TEST(Monitor, NoActiveSessionIsAnEmptyListAndEnumerationErrorsPassUnchanged) {
  Monitor none([](const SessionQuery&) -> base::Result<std::vector<WtsSession>> { return std::vector<WtsSession>{}; });
  auto empty = none.GetLoggedInUsers();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  Monitor failing([](const SessionQuery&) -> base::Result<std::vector<WtsSession>> {
    return base::Error("The RPC server is unavailable.");
  });
  auto failed = failing.GetLoggedInUsers();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "The RPC server is unavailable.");
}

// One situation for GetCVAStatus: what the two probes answer, whether the second is reached, and
// the resulting status.
struct CVACase {
  const char* name;
  base::Result<std::vector<ProcessEntry>> processes;
  bool asks_powershell;  // whether the port's owner is asked for
  CommandOutput powershell;
  std::optional<std::string> want;  // error text; nullopt: no error
};

TEST(Monitor, CVAStatusSaysWhatIsWrong) {
  // The mixed letter case makes every case that uses this list also check that the process name is
  // compared ignoring case.
  const std::vector<ProcessEntry> agent = {{4, "System"}, {812, "CORVANE-Agent.EXE"}};
  const std::string port_error = "the specified port 52022 doesn't host CVA Process";
  const std::string process_error = "CVA Service (corvane-agent.exe) not running";
  // Where the process check fails, PowerShell's prepared answer still names the agent, so a wrong
  // order of checks would show up as a missing error. The timeout case likewise pairs an error
  // with output naming the agent, and the error must win.
  CVACase cases[] = {
      {"agent owns the port", agent, true, {"Handles  Id ProcessName\n    210 812 corvane-agent\n", {}}, std::nullopt},
      {"process list fails", base::Error("snapshot failed"), false, {"corvane-agent", {}}, process_error},
      {"no agent process",
       std::vector<ProcessEntry>{{4, "System"}, {9, "corvane-agent.exe.bak"}},
       false,
       {"corvane-agent", {}},
       process_error},
      {"nothing listens",
       agent,
       true,
       {"Get-NetTCPConnection : No matching objects\n", base::Error("exit status 1")},
       port_error},
      {"the query runs out of time",
       agent,
       true,
       {"corvane-agent", base::Error("\"powershell\" did not end within 15s; output so far: corvane-agent")},
       port_error},
      {"empty answer", agent, true, {"", {}}, port_error},
      {"another owner",
       agent,
       true,
       {"  99 4242 squatter\r\n", {}},
       port_error + ", but another process: (  99 4242 squatter\r\n) is using the port"},
      {"letter case of the answer counts",
       agent,
       true,
       {"CORVANE-AGENT\n", {}},
       port_error + ", but another process: (CORVANE-AGENT\n) is using the port"},
  };
  for (const auto& c : cases) {
    struct Run {
      std::string name;
      std::vector<std::string> args;
      std::chrono::milliseconds limit;
    };
    // Declared before the monitor, whose lambda holds a reference to it, so it outlives that
    // lambda.
    std::vector<Run> commands;
    Monitor monitor(
        [](const SessionQuery&) -> base::Result<std::vector<WtsSession>> { return std::vector<WtsSession>{}; },
        [&] { return c.processes; },
        [&](const std::string& name, const std::vector<std::string>& args, std::chrono::milliseconds limit) {
          commands.push_back({name, args, limit});
          return c.powershell;
        });
    base::Status status = monitor.GetCVAStatus();
    if (c.want) {
      ASSERT_TRUE(status.has_value()) << c.name;
      EXPECT_EQ(status->message(), *c.want) << c.name;
    } else {
      // The message is read only when the expectation fails, that is, when there is an error to
      // read.
      EXPECT_FALSE(status.has_value()) << c.name << ": " << status->message();
    }
    // A count of 0 proves that the status was decided by the process list alone. The assertion
    // also guards the access to commands[0] below.
    ASSERT_EQ(commands.size(), c.asks_powershell ? 1u : 0u) << c.name;
    if (c.asks_powershell) {
      EXPECT_EQ(commands[0].name, "powershell");
      EXPECT_EQ(commands[0].args,
                (std::vector<std::string>{"-Command",
                                          "Get-Process -Id (Get-NetTCPConnection -LocalPort 52022).OwningProcess"}));
      // Spelled out as a number, not through kPortOwnerQueryLimit, so a changed constant makes the
      // test fail.
      EXPECT_EQ(commands[0].limit, std::chrono::milliseconds(15000));
    }
  }
}

TEST(Monitor, MembersThisPlatformDoesNotProvide) {
  // Built with the production defaults, yet none of the members called here uses them, so no
  // session, process or command is queried.
  Monitor monitor;
  EXPECT_FALSE(monitor.Close().has_value());
  EXPECT_TRUE(monitor.GetActiveUsers().empty());
  EXPECT_EQ(monitor.GetCurrentConsoleUser().error().message(), "not implemented");
  EXPECT_EQ(monitor.GetLastUnlockedUserFromConsole().error().message(), "not implemented");
  EXPECT_EQ(monitor.GetLastLoginTime().error().message(), "not implemented");
  EXPECT_EQ(monitor.IsMdmEnrolled().error().message(), "not implemented");
  EXPECT_EQ(monitor.IsScreenUnLocked(1).error().message(), "not implemented");
}

}  // namespace
}  // namespace winsystem
