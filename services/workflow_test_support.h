// Helpers of the workflow tests: gMock doubles of the four components, whose default answers make
// a start succeed and record what was done to the app and the remote-assist service, a shipping
// logger whose records the test reads, and the session records of a test.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/log/new_logger.h"
#include "internal/ddlogger/logger.h"
#include "internal/ddlogger/test_fixture.h"
#include "services/session_masters.h"
#include "services/session_state.h"

namespace services::testing {

using winsystem::User;

class MockSystemState : public SystemState {
 public:
  MOCK_METHOD(uint32_t, GetActiveConsoleSessionID, (), (const, override));
  MOCK_METHOD(base::Result<std::vector<User>>, GetLoggedInUsers, (), (const, override));
  MOCK_METHOD(std::vector<User>, GetScreenUnlockedUsers, (const std::vector<User>&), (const, override));
};

class MockSystemLauncher : public SystemLauncher {
 public:
  MOCK_METHOD(bool, DoesExeExist, (), (const, override));
  MOCK_METHOD(base::Status, LaunchRUR,
              (ddlogger::Logger, const User&, const std::string&, const winsystem::EnvAdditions&), (const, override));
  MOCK_METHOD(winsystem::RURStatus, VerifyRURStatus, (bool), (const, override));
  MOCK_METHOD(winsystem::RURStatus, PollRURStatus, (bool), (const, override));
  MOCK_METHOD(void, KillRUR, (), (const, override));
  MOCK_METHOD(void, KillRURWithin, (std::chrono::milliseconds), (const, override));
  MOCK_METHOD(base::Status, UnlockSystem, (), (const, override));
  MOCK_METHOD(base::Result<std::string>, UploadLatestLogFile, (const std::string&), (const, override));
};

class MockRemoteAssistAPI : public RemoteAssistAPIInterface {
 public:
  MOCK_METHOD(base::Status, EndSession, (const std::string&, uint32_t, const std::string&), (override));
  MOCK_METHOD(base::Result<std::string>, GetLaunchToken, (const std::string&, const std::string&), (override));
  MOCK_METHOD(base::Status, JoinSession, (const std::string&), (override));
  MOCK_METHOD(void, ResetCookie, (), (override));
  MOCK_METHOD(base::Status, SetNewBaseURLFromToken, (const std::string&), (override));
  MOCK_METHOD(void, SetToken, (const std::string&), (override));
};

class MockTokenBuilder : public tokenBuilder {
 public:
  MOCK_METHOD(base::Result<std::string>, GenerateJWT, (const std::string&), (const, override));
};

// One session of a test: its id, token, mode and the initiator's e-mail address.
inline std::shared_ptr<const SessionInfo> Session(const std::string& id,
                                                  SessionInfo::SessionMode mode = SessionInfo::SESSION_MODE_SILENT,
                                                  const std::string& email = "ada@example.com") {
  auto info = std::make_shared<SessionInfo>();
  info->set_session_id(id);
  info->set_token("token-" + id);
  info->set_mode(mode);
  info->set_session_initiator_name("Ada Admin");
  info->set_session_initiator_email(email);
  info->set_valid_until(1700000000);
  info->set_organization_id("org-7");
  return info;
}

inline EndSession EndOf(const std::string& id) {
  EndSession end;
  end.set_session_id(id);
  return end;
}

// The session state as a test compares it.
struct State {
  std::string session;  // the session config's session id, empty when no session is active
  int64_t console = 0;
  std::string launch_token;
  bool operator==(const State&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const State& s) {
  return os << "{session '" << s.session << "', console " << s.console << ", launch token '" << s.launch_token << "'}";
}
inline State CurrentState() {
  auto config = GetSessionConfig();
  return State{config->has_sessioninfo() ? config->sessioninfo().session_id() : "", GetWinConsoleSession(),
               GetUserLaunchToken()};
}
inline void ResetState() {
  ResetSessionConfig();
  ResetUserLaunchToken();
  ResetWinConsoleSession();
}

// Polls `condition` until it holds or 30 seconds pass; whether it held.
inline bool Eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// One end of a session that reached the remote-assist service, with the token then in effect.
struct End {
  std::string session;
  uint32_t code = 0;
  std::string message;
  std::string token;
  bool operator==(const End&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const End& e) {
  return os << "{" << e.session << " " << e.code << " '" << e.message << "' token '" << e.token << "'}";
}

// The four doubles with answers under which a start succeeds: the app is installed and comes up,
// session 1 is the console and the one logged-on, unlocked session, every request succeeds.
// The doubles note "launch <session>", "kill", "kill within <n> ms", "sas", "end <session> <code>", "join <session>",
// "reset cookies" and "wait for the app to go" in Events(), in order; the ends also go to Ends(),
// the clean-up pauses to Pauses().
class WorkflowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetState();
    using ::testing::_;
    using ::testing::Invoke;
    using ::testing::Return;
    ON_CALL(*monitor_, GetActiveConsoleSessionID()).WillByDefault(Return(1u));
    ON_CALL(*monitor_, GetLoggedInUsers()).WillByDefault(Return(std::vector<User>{{1, true}}));
    ON_CALL(*monitor_, GetScreenUnlockedUsers(_)).WillByDefault(Invoke([](const std::vector<User>& users) {
      std::vector<User> unlocked;
      for (const User& u : users) {
        if (u.IsScreenUnlocked) unlocked.push_back(u);
      }
      return unlocked;
    }));
    ON_CALL(*launcher_, DoesExeExist()).WillByDefault(Return(true));
    ON_CALL(*launcher_, LaunchRUR(_, _, _, _))
        .WillByDefault(Invoke([this](ddlogger::Logger, const User& user, const std::string&,
                                     const winsystem::EnvAdditions&) -> base::Status {
          Note("launch " + std::to_string(user.ID));
          return std::nullopt;
        }));
    ON_CALL(*launcher_, VerifyRURStatus(_)).WillByDefault(Return(winsystem::RURStatus{true, std::nullopt}));
    ON_CALL(*launcher_, PollRURStatus(_)).WillByDefault(Invoke([this](bool launched) {
      if (!launched) Note("wait for the app to go");
      return winsystem::RURStatus{true, std::nullopt};
    }));
    ON_CALL(*launcher_, KillRUR()).WillByDefault(Invoke([this] { Note("kill"); }));
    ON_CALL(*launcher_, KillRURWithin(_)).WillByDefault(Invoke([this](std::chrono::milliseconds limit) {
      Note("kill within " + std::to_string(limit.count()) + " ms");
    }));
    ON_CALL(*launcher_, UnlockSystem()).WillByDefault(Invoke([this]() -> base::Status {
      Note("sas");
      return std::nullopt;
    }));
    ON_CALL(*launcher_, UploadLatestLogFile(_)).WillByDefault(Return(base::Result<std::string>("log tail")));
    ON_CALL(*api_, EndSession(_, _, _))
        .WillByDefault(Invoke([this](const std::string& id, uint32_t code, const std::string& message) -> base::Status {
          Note("end " + id + " " + std::to_string(code));
          std::lock_guard lock(mu_);
          ends_.push_back(End{id, code, message, token_});
          return std::nullopt;
        }));
    ON_CALL(*api_, SetToken(_)).WillByDefault(Invoke([this](const std::string& token) {
      std::lock_guard lock(mu_);
      token_ = token;
    }));
    ON_CALL(*api_, ResetCookie()).WillByDefault(Invoke([this] { Note("reset cookies"); }));
    ON_CALL(*api_, JoinSession(_)).WillByDefault(Invoke([this](const std::string& id) -> base::Status {
      Note("join " + id);
      return std::nullopt;
    }));
    ON_CALL(*api_, GetLaunchToken(_, _)).WillByDefault(Invoke([](const std::string& id, const std::string&) {
      return base::Result<std::string>("launch-token-" + id);
    }));
    ON_CALL(*api_, SetNewBaseURLFromToken(_)).WillByDefault(Return(std::nullopt));
    ON_CALL(*builder_, GenerateJWT(_)).WillByDefault(Invoke([](const std::string& id) {
      return base::Result<std::string>("ipc-" + id);
    }));
  }

  void TearDown() override {
    masters_.reset();  // joins the launch watches and log uploads
    ResetState();
  }

  // A request context holding the shipping logger.
  base::Context Ctx() const { return ddlogger::NewContext(base::Context(), *logger_); }

  void Note(const std::string& event) {
    std::lock_guard lock(mu_);
    events_.push_back(event);
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<End> Ends() {
    std::lock_guard lock(mu_);
    return ends_;
  }
  std::vector<std::chrono::milliseconds> Pauses() {
    std::lock_guard lock(mu_);
    return pauses_;
  }
  void ClearEvents() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

  // The messages logged so far, in order.
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (const auto& line : capture_->Lines()) messages.push_back(line.value("msg", ""));
    return messages;
  }
  // The last record with the message `msg`, or null.
  nlohmann::json Record(const std::string& msg) const {
    nlohmann::json found;
    for (const auto& line : capture_->Lines()) {
      if (line.value("msg", "") == msg) found = line;
    }
    return found;
  }
  bool Logged(const std::string& msg) const { return !Record(msg).is_null(); }

  // Installs `info` as the active session, as a start before this test would have.
  void ActivateEarlierSession(std::shared_ptr<const SessionInfo> info, int64_t console, const std::string& token) {
    NewSessionConfig(std::move(info), "ipc-earlier");
    UpdateWinConsoleSession(console);
    UpdateUserLaunchToken(token);
  }

  std::shared_ptr<ddlogger::Logger> NewCapturingLogger() {
    return ddlogger::NewLocalLogger(common::logging::NewLogger({common::logging::newFuncLoggerOption(
        [this](common::logging::LoggerOptions& o) { o.out = capture_; })}));
  }

  // The workflows over the doubles, made at the first call with options_ (the pauses recorded).
  std::shared_ptr<sessionMasters> Masters() {
    if (!masters_) {
      SessionMasterOptions options = options_;
      options.sleep = [this](std::chrono::milliseconds d) {
        std::lock_guard lock(mu_);
        pauses_.push_back(d);
      };
      masters_ = NewSessionMaster(monitor_, launcher_, api_, builder_, std::move(options));
    }
    return masters_;
  }

  SessionMasterOptions options_;

  std::shared_ptr<ddlogger::CaptureWriter> capture_ = std::make_shared<ddlogger::CaptureWriter>();
  std::shared_ptr<ddlogger::Logger> logger_ = NewCapturingLogger();
  std::shared_ptr<::testing::NiceMock<MockSystemState>> monitor_ =
      std::make_shared<::testing::NiceMock<MockSystemState>>();
  std::shared_ptr<::testing::NiceMock<MockSystemLauncher>> launcher_ =
      std::make_shared<::testing::NiceMock<MockSystemLauncher>>();
  std::shared_ptr<::testing::NiceMock<MockRemoteAssistAPI>> api_ =
      std::make_shared<::testing::NiceMock<MockRemoteAssistAPI>>();
  std::shared_ptr<::testing::NiceMock<MockTokenBuilder>> builder_ =
      std::make_shared<::testing::NiceMock<MockTokenBuilder>>();
  std::mutex mu_;
  std::vector<std::string> events_;
  std::vector<End> ends_;
  std::string token_;  // the client's session token, as SetToken left it
  std::vector<std::chrono::milliseconds> pauses_;
  std::shared_ptr<sessionMasters> masters_;
};

}  // namespace services::testing
