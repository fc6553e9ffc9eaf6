#include "internal/svcmgr/service_start.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>

namespace svcmgr {
namespace {

// A handler that sends `reports` and returns `result`.
class ScriptedHandler : public Handler {
 public:
  ScriptedHandler(std::vector<ServiceStatus> reports, std::pair<bool, uint32_t> result)
      : reports_(std::move(reports)), result_(result) {}

  std::pair<bool, uint32_t> Execute(const std::vector<std::string>& args, Channel<ChangeRequest>&,
                                    Channel<ServiceStatus>& changes) override {
    executedWith = args;
    for (const ServiceStatus& s : reports_) changes.Send(s);
    return result_;
  }

  std::optional<std::vector<std::string>> executedWith;

 private:
  std::vector<ServiceStatus> reports_;
  std::pair<bool, uint32_t> result_;
};

// Every status handed to the service control manager, in order.
class Recorder {
 public:
  void Report(const ServiceStatus& s) {
    std::lock_guard lock(mu_);
    reports_.push_back(s);
  }
  std::vector<ServiceStatus> reports() const {
    std::lock_guard lock(mu_);
    return reports_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<ServiceStatus> reports_;
};

const ServiceStatus kRunningStatus{.state = kRunning, .acceptedControls = kAcceptStop | kAcceptShutdown};

ServiceCalls Registered() {
  return ServiceCalls{.registerHandler = [] { return base::Status(); },
                      .abandon = [](const base::Error& err) { ADD_FAILURE() << "abandoned: " << err.message(); }};
}

TEST(ServeStart, EndsWithExactlyOneStoppedReport) {
  struct Case {
    const char* name;
    std::vector<ServiceStatus> reports;
    std::pair<bool, uint32_t> result;
    ServiceStatus last;
  };
  for (const Case& c : std::vector<Case>{
           {"the handler reports stopped itself",
            {{.state = kStartPending}, kRunningStatus, {.state = kStopPending}, {.state = kStopped}},
            {false, 0},
            {.state = kStopped}},
           {"the handler returns without reporting stopped",
            {{.state = kStartPending}, kRunningStatus},
            {false, 5},
            {.state = kStopped, .win32ExitCode = 5}},
           {"a service-specific exit code", {kRunningStatus}, {true, 7},
            {.state = kStopped, .win32ExitCode = kServiceSpecificError, .serviceSpecificExitCode = 7}},
           {"nothing reported at all", {}, {false, 0}, {.state = kStopped}},
       }) {
    Recorder recorder;
    StatusReporter reporter([&](const ServiceStatus& s) { recorder.Report(s); });
    ScriptedHandler handler(c.reports, c.result);
    Channel<ChangeRequest> requests;
    ServeStart(handler, {"DEDAru", "-x"}, requests, reporter, Registered());

    EXPECT_EQ(handler.executedWith, (std::vector<std::string>{"DEDAru", "-x"})) << c.name;
    std::vector<ServiceStatus> want = c.reports;
    if (want.empty() || want.back().state != kStopped) want.push_back(c.last);
    EXPECT_EQ(recorder.reports(), want) << c.name;
  }
}

// The report of the handler's own stopped status may still be under way when the handler returns
// (SetServiceStatus has not come back yet): the decision must rest on what the handler sent, not
// on what was reported so far.
TEST(ServeStart, CountsTheHandlersStoppedWhileItsReportIsStillBeingMade) {
  Recorder recorder;
  std::promise<void> reportingStopped;
  std::optional<StatusReporter> reporter;
  reporter.emplace([&](const ServiceStatus& s) {
    if (s.state == kStopped && recorder.reports().size() == 1) {
      reportingStopped.set_value();
      // Held until something more is put on the channel, or it is closed.
      Channel<ServiceStatus>& changes = reporter->changes();
      std::unique_lock lock(changes.group()->mu);
      changes.group()->cv.wait(lock, [&] { return changes.ReadyLocked(); });
    }
    recorder.Report(s);
  });
  // Returns once the report of its stopped status is under way.
  class HeldHandler : public Handler {
   public:
    explicit HeldHandler(std::future<void> reporting) : reporting_(std::move(reporting)) {}
    std::pair<bool, uint32_t> Execute(const std::vector<std::string>&, Channel<ChangeRequest>&,
                                      Channel<ServiceStatus>& changes) override {
      changes.Send(kRunningStatus);
      changes.Send(ServiceStatus{.state = kStopped});
      reporting_.wait();
      return {false, 0};
    }

   private:
    std::future<void> reporting_;
  } handler(reportingStopped.get_future());
  Channel<ChangeRequest> requests;
  ServeStart(handler, {"DEDAru"}, requests, *reporter, Registered());
  EXPECT_EQ(recorder.reports(), (std::vector<ServiceStatus>{kRunningStatus, {.state = kStopped}}));
}

TEST(ServeStart, AbandonsTheRunWhenTheControlHandlerCannotBeRegistered) {
  Recorder recorder;
  StatusReporter reporter([&](const ServiceStatus& s) { recorder.Report(s); });
  ScriptedHandler handler({kRunningStatus}, {false, 0});
  Channel<ChangeRequest> requests;
  std::optional<std::string> abandoned;
  ServeStart(handler, {"DEDAru"}, requests, reporter,
             ServiceCalls{.registerHandler = [] { return base::Status(base::Error("RegisterServiceCtrlHandlerEx: denied")); },
                          .abandon = [&](const base::Error& err) { abandoned = err.message(); }});
  EXPECT_EQ(abandoned, "RegisterServiceCtrlHandlerEx: denied");
  EXPECT_FALSE(handler.executedWith.has_value());
  EXPECT_TRUE(recorder.reports().empty());
}

}  // namespace
}  // namespace svcmgr
