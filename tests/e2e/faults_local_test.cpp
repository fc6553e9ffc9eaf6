// Faults of the machine the service runs on, end to end: its log folder and disk, the simulated
// host's files, and hostile callers of the local IPC server. Each test checks that the service
// neither crashes nor hangs, keeps serving sessions, and that what it logs reaches the intake or
// the file log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "common/log/new_logger.h"
#include "common/tokens/jwt/base64url.h"
#include "internal/service/system/launcher.h"
#include "tests/e2e/bench/bench.h"
#include "tests/e2e/bench/ipc_caller.h"
#include "tests/e2e/bench/mounts.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The service's stop: the 5 seconds of the agent task's stop and the records written then.
constexpr auto kStopLimit = 10s;
// How long the service may take to give up on an unopenable log file.
constexpr auto kStartFailureLimit = 10s;
// The longest wait for one local IPC answer (the server holds GetLaunchToken for up to 5 seconds).
constexpr auto kIpcCallLimit = 30s;

// The intake refuses every post: each record goes to the file log, the one place left for it.
const std::vector<std::string> kIntakeDown = {"--fault", "POST /api/v2/logs=503*"};
// Rotation every 2,000 bytes keeping 100 backups: a few records a file, and none rotated out.
const std::vector<std::string> kSmallRotation = {"LOG_ROTATE_MAX_SIZE_MB=2000", "LOG_ROTATE_BACKUPS=100"};

constexpr const char* kDirectiveReceived = "Received New Session Directive";
constexpr const char* kServiceStopped = "DEDAru service stopped";
// Looked for in the service's standard error, since the file log cannot record its own failed
// write.
constexpr const char* kWriteFailed = "Failed to write to log";

fs::path LogFolder(const Host& host) { return host.Windows(R"(C:\Windows\Temp)"); }
fs::path LogFile(const Host& host) { return host.Windows(R"(C:\Windows\Temp\cv_dedaru.log)"); }

// A newline at the end adds no empty line, but an empty line in the middle is kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every line of the file log and of its backups.
std::vector<std::string> AllFileLogLines(const Host& host) {
  // The prefix takes in the current file and its backups. Files come in directory order, not by
  // age, so callers may count or compare lines but must not rely on their order.
  std::vector<std::string> lines;
  for (const auto& entry : fs::directory_iterator(LogFolder(host))) {
    if (!entry.path().filename().string().starts_with("cv_dedaru.log")) continue;
    for (auto& line : Lines(ReadFile(entry.path()))) lines.push_back(std::move(line));
  }
  return lines;
}

// How many lines are file log entries with the message `message`.
size_t CountMessage(const std::vector<std::string>& lines, const std::string& message) {
  // A torn line parses to a discarded value, which is no object, and so is not counted instead of
  // throwing.
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    nlohmann::json entry = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    return entry.is_object() && entry.value("msg", "") == message;
  });
}

// Counts matches that do not overlap. `part` must not be empty, or the search would stay at one
// place without end.
size_t CountText(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Lines that are not one entry but an entry glued behind the rest of an earlier, torn one.
std::vector<std::string> GluedEntries(const std::vector<std::string>& lines) {
  // For the line {"msg":"a{"msg":"b"} the whole is not JSON, but the rest from the second {" is,
  // so the line is reported. A line that is merely cut short is not. The search starts at 1
  // because position 0 is the whole line, which was tested just before.
  std::vector<std::string> glued;
  for (const auto& line : lines) {
    if (nlohmann::json::accept(line)) continue;
    for (size_t at = line.find("{\"", 1); at != std::string::npos; at = line.find("{\"", at + 1)) {
      if (nlohmann::json::accept(line.substr(at))) {
        glued.push_back(line);
        break;
      }
    }
  }
  return glued;
}

// One whole session: the start, the app holding its launch token, the end, no app left.
::testing::AssertionResult PlaySession(const Bench& bench, const std::string& id) {
  // Stops at the first step that fails and names it. Each step waits for the effect of the one
  // before, so the end is not sent until the app holds its token.
  if (!bench.SendDirective(StartCommand({.id = id}))) return ::testing::AssertionFailure() << "start of " << id << " not sent";
  std::optional<AppInstance> app = bench.WaitForApp();
  if (!app) return ::testing::AssertionFailure() << "the app of " << id << " did not start";
  std::optional<std::string> token = bench.WaitForAppLaunchToken(app->main.pid);
  // The token carries the session id, so an app left over from another session fails here. A
  // missing token differs from the text as well.
  if (token != "ra-sim-launch-token-" + id) {
    return ::testing::AssertionFailure() << "the app of " << id << " holds the launch token " << token.value_or("(none)");
  }
  if (!bench.SendDirective("end " + id)) return ::testing::AssertionFailure() << "end of " << id << " not sent";
  // Waiting until no app is left also protects the next session, whose WaitForApp could otherwise
  // find this one.
  if (!bench.WaitForNoApp()) return ::testing::AssertionFailure() << "the app of " << id << " still runs after its end";
  return ::testing::AssertionSuccess();
}

// Ctrl+C; whether the service ended with code 0 within kStopLimit.
bool StopService(Bench& bench) {
  bench.service->Interrupt();
  // A service that still runs gives nullopt and one ended by a signal gives -1; neither equals 0,
  // so both count as a failed stop.
  return bench.service->WaitForExit(kStopLimit) == 0;
}

// --- The log folder and disk

TEST(LogFolderFault, AnUnwritableLogFolderAtTheStartEndsTheServiceWithCode1AndTheReason) {
  Bench bench;
  ReadOnlyFolder read_only(LogFolder(bench.host));
  // Started directly, because StartServiceAndAwaitRegistration would wait for a registration that
  // a service ending at its start does not make.
  bench.service.emplace(bench.host, bench.remote_assist);
  EXPECT_EQ(bench.service->WaitForExit(kStartFailureLimit), 1);
  // Read after the wait for the exit, when the output is complete. The two spaces after the colon
  // are part of the expected text.
  EXPECT_THAT(bench.service->Output(),
              HasSubstr("could not open logfile:  open " + LogFile(bench.host).string() + ": read-only file system"));
}

TEST(LogFolderFault, AFolderTurnedReadOnlyKeepsTheServiceServingAndTheFileLogComesBackWithEveryEarlierEntry) {
  Bench bench({.ra_sim_flags = kIntakeDown});
  ASSERT_TRUE(bench.StartServiceAndAwaitRegistration(kSmallRotation));
  ASSERT_TRUE(PlaySession(bench, "s-1"));
  // The snapshot below must not be taken earlier, or it could miss records of s-1 that are still
  // on their way to the file.
  ASSERT_TRUE(Eventually([&] { return CountMessage(AllFileLogLines(bench.host), "received session end request") == 1; }));
  const std::vector<std::string> before = AllFileLogLines(bench.host);

  ReadOnlyFolder read_only(LogFolder(bench.host));
  // A failed session is noted with EXPECT, not ASSERT, so that the test goes on to make the folder
  // writable and shows whether the service recovers.
  EXPECT_TRUE(PlaySession(bench, "s-2")) << "a session while the log folder is read-only";
  read_only.MakeWritable();
  EXPECT_TRUE(PlaySession(bench, "s-3")) << "a session after the log folder is writable again";
  ASSERT_TRUE(StopService(bench));

  const std::vector<std::string> after = AllFileLogLines(bench.host);
  // A multiset, because equal lines must each be found again: a line that is there twice before
  // and once after counts as one lost, where a set would report none.
  std::multiset<std::string> kept(after.begin(), after.end());
  size_t lost = 0;
  for (const auto& line : before) {
    if (auto at = kept.find(line); at != kept.end()) {
      // Erases by iterator to take out a single copy; erasing by value would remove all equal
      // lines.
      kept.erase(at);
    } else {
      ++lost;
    }
  }
  EXPECT_EQ(lost, 0u) << "entries written before the fault are gone from the file log and its backups";
  // s-1's directive before the fault, s-3's after it; records of s-2 that came while the file log
  // could not be written are lost, as the intake refused them too.
  const size_t directives = CountMessage(after, kDirectiveReceived);
  // With one directive of s-1 in `before`, at least two are needed now, from s-1 and s-3. The one
  // of s-2 may be there or not, hence no exact number.
  EXPECT_GE(directives, CountMessage(before, kDirectiveReceived) + 1) << "nothing of s-3 in the file log";
  // The service writes this at its stop, so finding it last shows that the file log worked to the
  // very end.
  EXPECT_EQ(bench.host.FileLog().back().value("msg", ""), kServiceStopped);
  std::cout << "[ figures ] entries before the fault " << before.size() << ", after " << after.size()
            << ", earlier entries lost " << lost << ", directives in the file log " << directives
            << " of 3, failed writes reported " << CountText(bench.service->Errors(), kWriteFailed) << "\n";
}

TEST(DiskFull, TheServiceKeepsServingAndTheFileLogTakesEntriesIntactOnceThereIsRoomAgain) {
  Bench bench({.ra_sim_flags = kIntakeDown});
  // Put over the log folder before the service starts, so that the log file is created on the
  // small disk of 1,048,576 bytes.
  SmallDisk disk(LogFolder(bench.host), 1 << 20);
  ASSERT_TRUE(bench.StartServiceAndAwaitRegistration());
  // The start's records must be in the file before the disk is filled; otherwise they would
  // compete with the filler for the last room.
  ASSERT_TRUE(Eventually([&] { return CountMessage(AllFileLogLines(bench.host), "starting task") == 1; }));

  const uint64_t filler = disk.Fill();
  // Without filler the steps below would run on a disk with room and prove nothing.
  ASSERT_GT(filler, 0u);
  EXPECT_TRUE(PlaySession(bench, "s-1")) << "a session on a full disk";
  // Every record the intake refused is in the file log or its write failed; wait until each has
  // been tried.
  size_t refused = 0, written = 0, failed = 0;
  // With 12 items refused, 9 entries in the file and 3 failed writes, the sum is reached and the
  // wait ends. `refused` is read first, so records that arrive during the check can only raise the
  // other side. The sum may exceed it, as some records go to the file log alone.
  EXPECT_TRUE(Eventually([&] {
    refused = bench.remote_assist.LogItems().size();
    written = bench.host.FileLog().size();
    failed = CountText(bench.service->Errors(), kWriteFailed);
    return written + failed >= refused;
  })) << refused << " records refused by the intake, " << written << " in the file log, " << failed << " failed writes";
  // Guards the test itself: with no failed write, the session above did not meet the fault.
  EXPECT_GT(failed, 0u) << "the disk was not full";

  disk.Free();
  EXPECT_TRUE(PlaySession(bench, "s-2")) << "a session after the disk has room again";
  ASSERT_TRUE(StopService(bench));

  const std::vector<std::string> lines = Lines(ReadFile(LogFile(bench.host)));
  // A write that ran out of room can leave half an entry without a newline; the next entry must
  // then start on a line of its own.
  EXPECT_THAT(GluedEntries(lines), ::testing::IsEmpty()) << "an entry was appended to a torn one";
  // At least one rather than exactly one, since the directive of s-1 may have been written or may
  // have failed.
  EXPECT_GE(CountMessage(lines, kDirectiveReceived), 1u) << "nothing of s-2 in the file log";
  EXPECT_EQ(bench.host.FileLog().back().value("msg", ""), kServiceStopped);
  std::cout << "[ figures ] disk " << (1 << 20) << " bytes, filler " << filler << " bytes; records refused by the intake "
            << refused << ", in the file log " << written << ", failed writes while full " << failed << "\n";
}

TEST(DiskFull, RecordsReachTheIntakeWhileTheFileLogCannotTakeThem) {
  Bench bench;
  SmallDisk disk(LogFolder(bench.host), 1 << 20);
  // Filled before the service starts, and here the intake accepts posts, so the records have to
  // arrive there while the file log is out of use.
  disk.Fill();
  ASSERT_TRUE(bench.StartServiceAndAwaitRegistration());
  EXPECT_TRUE(PlaySession(bench, "s-1")) << "a session on a full disk";
  auto received = bench.WaitForLogItem(kDirectiveReceived);
  ASSERT_TRUE(received);
  // The session id shows that the record arrived with its fields, not just its message.
  EXPECT_EQ(received->value("session_id", ""), "s-1");
  EXPECT_TRUE(bench.WaitForLogItem("received session end request"));

  // Room is made before the stop because the check after it needs the last record in the file.
  disk.Free();
  ASSERT_TRUE(StopService(bench));
  EXPECT_EQ(bench.host.FileLog().back().value("msg", ""), kServiceStopped);
  // Only the service host writes to the file log alone (its start here), with nowhere else to go.
  std::cout << "[ figures ] failed writes while full " << CountText(bench.service->Errors(), kWriteFailed)
            << "; log items at the intake " << bench.remote_assist.LogItems().size() << "\n";
}

TEST(LogFileDeleted, TheFileLogIsMadeAgainAndTakesTheRecordsThatFollow) {
  Bench bench({.ra_sim_flags = kIntakeDown});
  ASSERT_TRUE(bench.StartServiceAndAwaitRegistration());
  ASSERT_TRUE(Eventually([&] { return CountMessage(AllFileLogLines(bench.host), "starting task") == 1; }));
  // On Linux an open file stays writable after its name is removed, so the service gets no error
  // from its writes; it can notice the loss only by looking for the path again.
  fs::remove(LogFile(bench.host));
  // The file logger looks for its file at most once in this time: the session's first record
  // comes after it.
  std::this_thread::sleep_for(common::logging::kLogFileCheckInterval + 500ms);

  EXPECT_TRUE(PlaySession(bench, "s-1")) << "a session after the log file was deleted";
  ASSERT_TRUE(StopService(bench));

  ASSERT_TRUE(fs::exists(LogFile(bench.host))) << "the file log was not made again";
  const std::vector<std::string> lines = Lines(ReadFile(LogFile(bench.host)));
  // Exactly one, as the file was made anew after the deletion and a single session has been played
  // since.
  EXPECT_EQ(CountMessage(lines, kDirectiveReceived), 1u);
  EXPECT_EQ(CountMessage(lines, "received session end request"), 1u);
  EXPECT_EQ(bench.host.FileLog().back().value("msg", ""), kServiceStopped);
}

// --- The simulated host's files

nlohmann::json Body(const nlohmann::json& request) {
  // The record holds the request's body as text, so it takes a second parse; a body that is not
  // JSON gives a discarded value, not an exception.
  return nlohmann::json::parse(request.value("body", ""), nullptr, /*allow_exceptions=*/false);
}

void WriteRaw(const fs::path& path, const std::string& content) {
  // Writes the bytes as they are, NUL bytes included, with no check that they form JSON. The
  // stream is a temporary, so it is closed and the content flushed before the function returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

TEST(MachineFileFault, AStartWhileTheSessionsCannotBeReadEndsWith303AndTheNextStartSucceeds) {
  Bench bench;
  ASSERT_TRUE(bench.StartServiceAndAwaitRegistration());
  const fs::path machine = bench.host.root() / "machine.json";
  // Each case replaces or removes the file as a whole, so none depends on the one before. The
  // binary case states its length of 5 because the text starts with a NUL byte, where a plain C
  // string would end.
  const std::vector<std::pair<std::string, std::function<void()>>> faults = {
      {"not JSON", [&] { WriteRaw(machine, R"({"console_session": 1, "sessions": [{"id": 1, "sta)"); }},
      {"binary", [&] { WriteRaw(machine, std::string("\x00\xff\xfe{\x01", 5)); }},
      {"empty", [&] { WriteRaw(machine, ""); }},
      {"wrong shape", [&] { WriteRaw(machine, R"({"console_session": "one", "sessions": {"id": 1}})"); }},
      {"missing", [&] { fs::remove(machine); }},
  };
  // Counts the session requests expected so far. A start that fails on the unreadable file makes
  // exactly one, its end, so the n-th fault belongs to session s-n and to the n-th request.
  size_t calls = 0;
  for (const auto& [name, fault] : faults) {
    SCOPED_TRACE(name);
    fault();
    const std::string id = "s-" + std::to_string(calls + 1);
    ASSERT_TRUE(bench.SendDirective(StartCommand({.id = id})));
    std::vector<nlohmann::json> requests = bench.WaitForSessionRequests(++calls);
    // The exact total also shows that no join or launch token was asked for before the session was
    // ended.
    ASSERT_EQ(requests.size(), calls);
    EXPECT_EQ(requests.back().value("target", ""), "/api/v1/rasessions/" + id);
    EXPECT_EQ(Body(requests.back())["endReason"]["code"], 303);
    EXPECT_TRUE(bench.AppProcesses().empty());
  }
  // Written again in full, as the last case removed the file.
  bench.host.WriteMachine(MachineWithUsers(1, {1}));
  EXPECT_TRUE(PlaySession(bench, "s-ok")) << "a session once machine.json is readable again";
  EXPECT_TRUE(bench.service->Running());
}

TEST(SessionEventsFault, GarbageLinesAndAnUnreadableMachineFileMoveNothingAndTheNextSwitchRelaunchesOnce) {
  Bench bench;
  bench.host.WriteMachine(MachineWithUsers(1, {1, 2}));
  ASSERT_TRUE(bench.StartServiceAndAwaitRegistration());
  ASSERT_TRUE(bench.SendDirective(StartCommand({.id = "s-1"})));
  std::optional<AppInstance> first = bench.WaitForApp();
  ASSERT_TRUE(first);
  // The first app must have its token before the faults begin, so that its two session calls come
  // ahead of the relaunch's in the list checked below.
  ASSERT_EQ(bench.WaitForAppLaunchToken(first->main.pid), "ra-sim-launch-token-s-1");

  // A console connect while machine.json cannot be read, then lines that are no notification or
  // name impossible sessions, then the real switch to session 2.
  WriteRaw(bench.host.root() / "machine.json", R"({"console_session": 2, "sess)");
  bench.host.AppendSessionEvent("689 1 2");
  // Besides text that is no number, the list has negative ids, a line of 100,000 digits and values
  // just past integer limits: 18446744073709551616 is 2^64, and 4294967296 is 2^32, which would
  // become 0 if cut to 32 bits.
  for (const std::string& garbage :
       {std::string("garbage"), std::string(""), std::string("689 x 2"), std::string("689 1 2 3 4"),
        std::string("99999999999999999999999 1 2"), std::string("-689 1 2"), std::string("689 1 -5"),
        std::string("689 -1 2"), std::string("689 18446744073709551616 2"), std::string("\x01\x02\xff\xfe", 4),
        std::string(100000, '7'), std::string("689\t8\t4294967296")}) {
    bench.host.AppendSessionEvent(garbage);
  }
  // The file has to be readable before the event is appended. The event line is the same as the
  // one sent during the fault, so the state of the file is what makes the difference.
  bench.host.WriteMachine(MachineWithUsers(2, {1, 2}));
  bench.host.AppendSessionEvent("689 1 2");

  std::vector<nlohmann::json> calls = bench.WaitForSessionRequests(3);
  std::vector<std::string> targets;
  for (const auto& call : calls) targets.push_back(call.value("method", "") + " " + call.value("target", ""));
  // The relaunch asks for a launch token but does not join again, because the session goes on.
  // Order and number are both checked, so a second relaunch seen by then fails here.
  EXPECT_THAT(targets, ElementsAre("POST /api/v1/rasessions/s-1/master", "POST /api/v1/rasessions/s-1/launchtoken",
                                   "POST /api/v1/rasessions/s-1/launchtoken"));
  // Called after the third request has been seen; earlier it could still find the first app in
  // session 1.
  std::optional<AppInstance> moved = bench.WaitForApp();
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->session, 2);
  EXPECT_EQ(bench.WaitForAppLaunchToken(moved->main.pid), "ra-sim-launch-token-s-1");
  ASSERT_TRUE(bench.SendDirective("end s-1"));
  EXPECT_TRUE(bench.WaitForNoApp());
  // Counted again once the app is gone: a late relaunch would have added a fourth request, whereas
  // the end directive adds none.
  EXPECT_EQ(bench.remote_assist.SessionRequests().size(), 3u) << "a garbage line moved the app";
  EXPECT_TRUE(bench.service->Running());
}

TEST(AppLogFolderFault, AMissingFolderAtTheEndIsReportedAndTheSessionStillEnds) {
  Bench bench;
  ASSERT_TRUE(bench.StartServiceAndAwaitRegistration());
  ASSERT_TRUE(bench.SendDirective(StartCommand({.id = "s-1"})));
  std::optional<AppInstance> app = bench.WaitForApp();
  ASSERT_TRUE(app);
  ASSERT_EQ(bench.WaitForAppLaunchToken(app->main.pid), "ra-sim-launch-token-s-1");

  const fs::path folder = bench.host.Windows(winsystem::kRURLogDirectory);
  // Removed while the app runs, so the start is not disturbed and the fault is met at the end of
  // the session.
  fs::remove_all(folder);
  ASSERT_TRUE(bench.SendDirective("end s-1"));
  auto failed = bench.WaitForLogItem("Failed to upload the latest log file");
  ASSERT_TRUE(failed);
  EXPECT_THAT(failed->value("error", ""), StartsWith("failed to read log directory: "));
  EXPECT_TRUE(bench.WaitForNoApp());

  // The test does not put the folder back, so s-2 starts from what the fault and the service left
  // behind.
  EXPECT_TRUE(PlaySession(bench, "s-2")) << "a session after the app's log folder went missing";
  EXPECT_TRUE(bench.service->Running());
}

// --- Callers of the local IPC server

using Metadata = std::vector<std::pair<std::string, std::string>>;

// The token with one character of its signature changed.
std::string WithForgedSignature(std::string token) {
  // Not the last character: part of its bits are padding, which a decoder may ignore, so changing
  // it can leave the signature's bytes as they were.
  char& c = token[token.size() - 2];
  // The replacement differs from the old character in both cases ('A' becomes 'B', anything else
  // 'A'), so the signature is sure to change. The token needs at least two characters.
  c = c == 'A' ? 'B' : 'A';
  return token;
}

// The token with its claims rewritten for another session, the signature kept.
std::string ForAnotherSession(const std::string& token) {
  // Cuts at the first and the last dot: in "h.c.s" these are at 1 and 3, so the claims are the one
  // character from 2. The header and the signature are copied unchanged, so the signature no
  // longer covers the claims.
  size_t first = token.find('.'), second = token.rfind('.');
  auto claims = nlohmann::json::parse(common::jwt::DecodeSegment(token.substr(first + 1, second - first - 1)).value());
  claims["sub"] = "s-other";
  return token.substr(0, first + 1) + common::jwt::EncodeSegment(claims.dump()) + token.substr(second);
}

// A bench with the service running session s-1, whose app holds its launch token; the app's IPC
// token.
struct IpcBench {
  // Throws on a failed step because gtest's ASSERT macros cannot be used in a constructor; gtest
  // reports the exception as a failure of the test that builds this.
  IpcBench() {
    if (!bench.StartServiceAndAwaitRegistration()) throw std::runtime_error("the service did not register");
    if (!bench.SendDirective(StartCommand({.id = "s-1"}))) throw std::runtime_error("start not sent");
    std::optional<AppInstance> app = bench.WaitForApp();
    if (!app || bench.WaitForAppLaunchToken(app->main.pid) != "ra-sim-launch-token-s-1") {
      throw std::runtime_error("the app did not get its launch token");
    }
    // Taken from the environment of the running app, the way the app itself is handed it. If it is
    // missing the token is empty, and StillServes then returns false.
    token = EnvValue(app->main.environment, "ipctoken").value_or("");
    caller.emplace(bench.host);
  }

  // Whether a call with the app's token still gets the launch token.
  bool StillServes() const {
    // A new channel, so that the answer does not depend on a connection that an earlier bad call
    // may have broken.
    IpcAnswer answer = IpcCaller::GetLaunchToken(caller->NewChannel(), {{"jwt", token}}, kIpcCallLimit);
    return answer.code == grpc::StatusCode::OK && answer.launch_token == "ra-sim-launch-token-s-1";
  }

  Bench bench;
  std::string token;
  // Optional because it is made late, when the service is known to run. Declared after `bench`, it
  // is destroyed before it.
  std::optional<IpcCaller> caller;
};

struct RefusedCall {
  std::string name;
  Metadata metadata;
  grpc::StatusCode code;
  std::string message;  // the start of the answer's message
};

TEST(LocalIpcFault, GarbageMetadataIsRefusedAndEachRefusalReachesTheIntake) {
  IpcBench ipc;
  const std::string& token = ipc.token;
  // Two kinds of refusal: without exactly one "jwt" entry the answer is UNAUTHENTICATED, even when
  // a valid token is sent twice; with one entry that does not pass the check it is UNKNOWN. The
  // last cases start from the real token, so that a single change is the reason for the refusal.
  const std::vector<RefusedCall> calls = {
      {"no token", {{"other", "x"}}, grpc::StatusCode::UNAUTHENTICATED, "JWT Token doesn't exist"},
      {"two tokens", {{"jwt", token}, {"jwt", token}}, grpc::StatusCode::UNAUTHENTICATED, "JWT Token doesn't exist"},
      {"binary key only", {{"jwt-bin", std::string("\x00\xff\x01", 3)}}, grpc::StatusCode::UNAUTHENTICATED,
       "JWT Token doesn't exist"},
      {"empty token", {{"jwt", ""}}, grpc::StatusCode::UNKNOWN, "error parsing JWT Token : "},
      {"not a token", {{"jwt", "garbage"}}, grpc::StatusCode::UNKNOWN, "error parsing JWT Token : "},
      {"dots only", {{"jwt", ".."}}, grpc::StatusCode::UNKNOWN, "error parsing JWT Token : "},
      {"bad base64", {{"jwt", "!!!.???.***"}}, grpc::StatusCode::UNKNOWN, "error parsing JWT Token : "},
      {"unsigned session token", {{"jwt", SessionToken("s-1")}}, grpc::StatusCode::UNKNOWN, "error parsing JWT Token : "},
      {"forged signature", {{"jwt", WithForgedSignature(token)}}, grpc::StatusCode::UNKNOWN, "error parsing JWT Token : "},
      {"claims of another session", {{"jwt", ForAnotherSession(token)}}, grpc::StatusCode::UNKNOWN,
       "error parsing JWT Token : "},
  };
  // Tallied from the list, 3 and 7 at present, so that a new case also raises the number of
  // records expected at the intake.
  size_t unauthenticated = 0, unparsed = 0;
  for (const auto& call : calls) {
    SCOPED_TRACE(call.name);
    IpcAnswer answer = IpcCaller::GetLaunchToken(ipc.caller->NewChannel(), call.metadata, kIpcCallLimit);
    EXPECT_EQ(answer.code, call.code) << answer.message;
    EXPECT_THAT(answer.message, StartsWith(call.message));
    // A refusal must not give the launch token away in the reply's content either.
    EXPECT_TRUE(answer.launch_token.empty());
    (call.code == grpc::StatusCode::UNAUTHENTICATED ? unauthenticated : unparsed)++;
  }
  // Metadata beyond the server's bound (8 KB) is refused before any handler runs.
  Metadata bulky;
  // 16 values of 1,024 bytes make 16,384 bytes, twice the bound. The valid token is added after
  // them, so size is the one reason left to refuse the call.
  for (int i = 0; i < 16; ++i) bulky.emplace_back("pad-" + std::to_string(i), std::string(1024, 'p'));
  bulky.emplace_back("jwt", token);
  IpcAnswer answer = IpcCaller::GetLaunchToken(ipc.caller->NewChannel(), bulky, kIpcCallLimit);
  EXPECT_NE(answer.code, grpc::StatusCode::OK);
  // This status means that kIpcCallLimit ran out, so the server hung instead of refusing.
  EXPECT_NE(answer.code, grpc::StatusCode::DEADLINE_EXCEEDED) << "not answered";
  std::cout << "[ figures ] 16 KB of metadata: status " << answer.code << " \"" << answer.message << "\"\n";

  EXPECT_TRUE(ipc.StillServes());
  // The oversized call reaches no handler and the valid one is not refused, so neither adds to
  // these counts. Records travel to the intake with a delay, hence the wait.
  EXPECT_TRUE(Eventually([&] {
    return ipc.bench.LogItems("unable to get JWT tokens from GRPC Request metadata").size() == unauthenticated &&
           ipc.bench.LogItems("Invalid JWT Token").size() == unparsed;
  })) << "refusals at the intake: " << ipc.bench.LogItems("unable to get JWT tokens from GRPC Request metadata").size()
      << " of " << unauthenticated << " and " << ipc.bench.LogItems("Invalid JWT Token").size() << " of " << unparsed;
  EXPECT_TRUE(ipc.bench.service->Running());
}

TEST(LocalIpcFault, AOneMegabyteTokenIsRefusedAndTheServerGoesOnServing) {
  IpcBench ipc;
  // Both are 1,048,576 bytes long. The second begins with the valid token: for one of 300 bytes,
  // 1,048,276 letters follow, so a server that cut the value down to its valid start would wrongly
  // serve it.
  for (const std::string& huge : {std::string(1 << 20, 'a'), ipc.token + std::string((1 << 20) - ipc.token.size(), 'a')}) {
    IpcAnswer answer = IpcCaller::GetLaunchToken(ipc.caller->NewChannel(), {{"jwt", huge}}, kIpcCallLimit);
    EXPECT_NE(answer.code, grpc::StatusCode::OK);
    EXPECT_NE(answer.code, grpc::StatusCode::DEADLINE_EXCEEDED) << "not answered";
    EXPECT_TRUE(answer.launch_token.empty());
    std::cout << "[ figures ] a 1 MB token: status " << answer.code << " \"" << answer.message << "\"\n";
  }
  // Asked after both calls, so that lasting damage to the server from either one shows.
  EXPECT_TRUE(ipc.StillServes());
  EXPECT_TRUE(ipc.bench.service->Running());
}

TEST(LocalIpcFault, TwoHundredConcurrentCallsAreAllAnsweredAndEveryInvalidOneIsRefused) {
  IpcBench ipc;
  constexpr int kCalls = 200;
  constexpr int kConnections = 20;
  // Four kinds of bad token, taken in turn by the odd calls: call 1 gets index 0, call 3 index 1,
  // call 7 index 3 and call 9 index 0 again, which makes 25 calls of each kind.
  const std::vector<std::string> invalid = {"garbage", WithForgedSignature(ipc.token), ForAnotherSession(ipc.token),
                                            SessionToken("s-1")};
  std::vector<std::shared_ptr<grpc::Channel>> channels;
  // With 200 calls on 20 channels each channel carries 10 at once. As 20 is even, channels with an
  // even index carry the valid calls and the others the invalid ones.
  for (int i = 0; i < kConnections; ++i) channels.push_back(ipc.caller->NewChannel());

  // Sized before the threads start, so each writes to its own element without a lock and the
  // vector does not move under them.
  std::vector<IpcAnswer> answers(kCalls);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    const bool valid = i % 2 == 0;
    const std::string token = valid ? ipc.token : invalid[(i / 2) % invalid.size()];
    // `i` and `token` are captured by value, since they change or go out of scope while the thread
    // still runs. The rest is captured by reference and outlives the threads, which are joined
    // below.
    threads.emplace_back([&, i, token] {
      answers[i] = IpcCaller::GetLaunchToken(channels[i % kConnections], {{"jwt", token}}, kIpcCallLimit);
    });
  }
  // The answers may be read only after this, when no thread writes to them any more.
  for (auto& thread : threads) thread.join();

  std::map<std::string, int> valid_codes, invalid_codes;
  for (int i = 0; i < kCalls; ++i) {
    const IpcAnswer& answer = answers[i];
    EXPECT_NE(answer.code, grpc::StatusCode::DEADLINE_EXCEEDED) << "call " << i << " not answered";
    if (i % 2 == 0) {
      ++valid_codes[std::to_string(answer.code)];
      // Under this load a valid call may be turned away for lack of capacity, but not for its
      // token; any other status is a failure.
      EXPECT_TRUE(answer.code == grpc::StatusCode::OK || answer.code == grpc::StatusCode::RESOURCE_EXHAUSTED)
          << "valid call " << i << ": " << answer.code << " " << answer.message;
      if (answer.code == grpc::StatusCode::OK) {
        EXPECT_EQ(answer.launch_token, "ra-sim-launch-token-s-1");
      }
    } else {
      ++invalid_codes[std::to_string(answer.code)];
      // The status is left open, since an invalid call may be turned away either by the token
      // check or by the load limit before it.
      EXPECT_NE(answer.code, grpc::StatusCode::OK) << "invalid call " << i << " was served";
      EXPECT_TRUE(answer.launch_token.empty());
    }
  }
  // Calls with this status are the ones that reached the token check and left a record; those
  // refused for load did not. If there were none, the lookup adds an entry of 0, which the figures
  // then show.
  const int refused_by_check = invalid_codes[std::to_string(grpc::StatusCode::UNKNOWN)];
  EXPECT_TRUE(Eventually([&] { return ipc.bench.LogItems("Invalid JWT Token").size() == static_cast<size_t>(refused_by_check); }))
      << ipc.bench.LogItems("Invalid JWT Token").size() << " refusals at the intake for " << refused_by_check;
  // Asked when the burst is over, so a server that stayed at its limit would fail here.
  EXPECT_TRUE(ipc.StillServes());
  EXPECT_TRUE(ipc.bench.service->Running());

  std::cout << "[ figures ] " << kCalls << " calls on " << kConnections << " connections; valid (status: calls):";
  for (const auto& [code, n] : valid_codes) std::cout << " " << code << ": " << n;
  std::cout << "; invalid:";
  for (const auto& [code, n] : invalid_codes) std::cout << " " << code << ": " << n;
  std::cout << "\n";
}

}  // namespace
}  // namespace e2e
