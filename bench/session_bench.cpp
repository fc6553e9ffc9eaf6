// The whole service on a fresh simulated host with the simulators (ra-sim, cva-sim as the device
// agent, rur-sim as the assist app), in a private namespace, timed from outside:
//  1. start-up to serving: from starting "service debug" (key files present, agent up) until the
//     device agent has its registration;
//  2. resident memory after start-up, and CPU time and thread wake-ups while idle;
//  3. session starts, each next to its floor measured right after it: the clean-up pause, the
//     same HTTP calls to ra-sim made alone (as ra-sim recorded them for that start) on one
//     keep-alive connection, and one process launch (posix_spawn of /bin/true until it has run);
//     the floor of the app holding its launch token adds the app's own start and its first TLS
//     channel and call, timed on a copy of the app started alone during that session (see
//     TimeAppAlone);
//  4. resident and private memory after the sessions.
// Times come from the records of the programs: ra-sim records a request when its answer is made,
// rur-sim stamps each line of its log, the bench stamps the directive when it hands it to the
// device agent and notes each opening of machine.json (inotify); a process's start time comes from
// /proc. Clocks are the machine's one wall clock, to the millisecond (/proc: to the clock tick).
// Usage: session_bench [timed sessions] [sessions in all] [idle seconds] [starts]
//        (defaults 20, 100, 60, 5)
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/proc_figures.h"
#include "internal/service/system/command/command.h"
#include "internal/service/system/launcher.h"
#include "tests/e2e/bench/bench.h"
#include "tests/e2e/bench/private_host.h"

extern char** environ;

namespace {

using bench::PrivateKiB;
using bench::ResidentKiB;
using bench::ResidentText;
using bench::StatusValue;
using namespace std::chrono_literals;
using WallClock = std::chrono::system_clock;

// The service's pause after cleaning up an earlier app, part of every start.
constexpr auto kCleanupPause = 500ms;
// How long the bench waits for one step of the service before giving up.
constexpr auto kStepLimit = 30s;
// How often the bench looks for the registration while timing the start-up.
constexpr auto kRegistrationPoll = 1ms;
// Quiet time after a session's end, so that its last records are off the service's way.
constexpr auto kSettle = 200ms;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "session_bench: %s\n", what.c_str());
  std::exit(1);
}

double MillisSinceEpoch(WallClock::time_point t) {
  return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

double Millis(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// "2026-12-16T01:40:00.123Z" as milliseconds since the epoch; negative when it does not parse.
double ParseUtcMillis(const std::string& text) {
  std::tm tm{};
  int millis = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &millis) != 7) {
    return -1;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<double>(timegm(&tm)) * 1000 + millis;
}

// The time of the first line of rur-sim's log `lines` that holds `text`; negative when none does.
double AppLineTime(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return ParseUtcMillis(line.substr(0, line.find(' ')));
  }
  return -1;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Range(const std::vector<double>& values) {
  auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  char text[64];
  std::snprintf(text, sizeof text, "%.0f-%.0f", *lo, *hi);
  return text;
}

// The fields of /proc/<pid>/stat after the program's name: [0] is field 3 of the line.
std::vector<std::string> StatFields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.rfind(')') == std::string::npos) Die("cannot read /proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::vector<std::string> f((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
  if (f.size() < 20) Die("cannot read /proc/" + std::to_string(pid) + "/stat");
  return f;
}

// User and system CPU time of all threads of `pid`, in clock ticks.
long CpuTicks(pid_t pid) {
  std::vector<std::string> f = StatFields(pid);
  return std::stol(f[11]) + std::stol(f[12]);  // utime, stime (fields 14 and 15)
}

// When the machine booted, in milliseconds since the epoch (to the tick of /proc/uptime).
double BootMillis() {
  std::ifstream in("/proc/uptime");
  double uptime = 0;
  in >> uptime;
  return MillisSinceEpoch(WallClock::now()) - uptime * 1000;
}

// When process `pid` was made, in milliseconds since the epoch (to the clock tick, 10 ms).
double ProcessStartMillis(pid_t pid, double boot_millis) {
  const double ticks = std::stod(StatFields(pid)[19]);  // starttime (field 22)
  return boot_millis + ticks * 1000 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// What a thread has done so far: context switches (each a wake-up or a preemption) and CPU time.
struct ThreadUse {
  long switches = 0;
  long cpu_ticks = 0;
};

// The use of each thread of `pid` so far, by "name (tid)".
std::map<std::string, ThreadUse> ThreadUses(pid_t pid) {
  std::map<std::string, ThreadUse> threads;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    const pid_t tid = std::stoi(task.path().filename().string());
    ThreadUse& use = threads[name + " (" + std::to_string(tid) + ")"];
    use.switches = std::max(0L, StatusValue(task.path() / "status", "voluntary_ctxt_switches")) +
                   std::max(0L, StatusValue(task.path() / "status", "nonvoluntary_ctxt_switches"));
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> f((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
    if (f.size() > 12) use.cpu_ticks = std::stol(f[11]) + std::stol(f[12]);
  }
  return threads;
}

// Notes when machine.json is opened: the service reads it to choose the user of a session (and
// again to launch the app there).
class MachineReads {
 public:
  explicit MachineReads(const std::filesystem::path& machine_file) : fd_(inotify_init1(IN_CLOEXEC)) {
    if (fd_ >= 0) watch_ = inotify_add_watch(fd_, machine_file.c_str(), IN_OPEN);
    if (fd_ < 0 || watch_ < 0) Die("cannot watch machine.json");
    reader_ = std::jthread([this](std::stop_token stop) {
      alignas(inotify_event) char buffer[4096];
      while (::read(fd_, buffer, sizeof buffer) > 0 && !stop.stop_requested()) {
        std::lock_guard lock(mu_);
        times_.push_back(MillisSinceEpoch(WallClock::now()));
      }
    });
  }
  // Removing the watch wakes the reader with a last event, after which it ends.
  ~MachineReads() {
    reader_.request_stop();
    inotify_rm_watch(fd_, watch_);
    reader_.join();
    ::close(fd_);
  }

  // The first read at or after `millis` (since the epoch); negative when none.
  double FirstAfter(double millis) const {
    std::lock_guard lock(mu_);
    auto it = std::lower_bound(times_.begin(), times_.end(), millis);
    return it == times_.end() ? -1 : *it;
  }

 private:
  int fd_;
  int watch_ = -1;
  mutable std::mutex mu_;
  std::vector<double> times_;
  std::jthread reader_;
};

// Makes recorded requests again, one after the other on one keep-alive connection.
class Replayer {
 public:
  Replayer(std::string base_url, const std::string& ca_file) : base_url_(std::move(base_url)), h_(curl_easy_init()) {
    if (h_ == nullptr) Die("curl_easy_init");
    curl_easy_setopt(h_, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
  }
  ~Replayer() { curl_easy_cleanup(h_); }

  // Makes each request (method, target, the headers that shape it, body).
  void Replay(const std::vector<nlohmann::json>& requests) {
    for (const auto& r : requests) {
      curl_slist* headers = nullptr;
      for (const auto& [name, value] : r.at("headers").items()) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        if (lower == "authorization" || lower == "content-type" || lower == "cookie") {
          headers = curl_slist_append(headers, (name + ": " + value.get<std::string>()).c_str());
        }
      }
      const std::string body = r.value("body", "");
      const std::string method = r.value("method", "GET");
      std::string url = base_url_ + r.value("target", "/").substr(1);
      curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
      curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(h_, CURLOPT_CUSTOMREQUEST, method.c_str());
      if (method == "GET") {
        curl_easy_setopt(h_, CURLOPT_HTTPGET, 1L);
      } else {
        curl_easy_setopt(h_, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      }
      CURLcode rc = curl_easy_perform(h_);
      curl_easy_setopt(h_, CURLOPT_HTTPHEADER, nullptr);
      curl_slist_free_all(headers);
      if (rc != CURLE_OK) Die("replayed " + method + " " + url + ": " + curl_easy_strerror(rc));
    }
  }

 private:
  std::string base_url_;
  CURL* h_;
};

// One process launch: /bin/true started and run to its end.
void LaunchOneProcess() {
  pid_t pid = 0;
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) Die("cannot start /bin/true");
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// The times of one session start, in milliseconds from the directive.
struct Start {
  double handed_over = 0;  // the device agent said it had sent the directive
  double user_choice = 0;   // the first read of machine.json after the directive
  double app_made = 0;      // the service made the app's process (to the clock tick)
  double app_started = 0;   // the app's first log line
  double joined = 0;        // ra-sim made its answer to the join
  double token_stored = 0;  // ra-sim made its answer to the launch token request
  double app_has_token = 0; // the app logged the launch token it received
  std::vector<nlohmann::json> calls;  // the HTTP calls of the start, as ra-sim recorded them
  // The app started alone during the session (TimeAppAlone), when asked for: from its start to
  // its first log line, and from there until it held the launch token.
  double alone_start = 0;
  double alone_call = 0;
};

class SessionBench {
 public:
  // Plays session `id` through: start, the app's launch token, (with `time_app_alone`) the app
  // started alone beside it, end. Returns its times.
  Start PlaySession(const std::string& id, bool time_app_alone) {
    const size_t before = bench_.remote_assist.Requests().size();
    const double sent = MillisSinceEpoch(WallClock::now());
    if (!bench_.SendDirective(e2e::StartCommand({.id = id}))) Die("the start directive of " + id + " was not sent");
    const double handed_over = MillisSinceEpoch(WallClock::now()) - sent;
    std::optional<e2e::AppInstance> app = bench_.WaitForApp();
    if (!app) Die("the app of " + id + " did not start");
    const double app_made = ProcessStartMillis(app->main.pid, boot_millis_);
    if (!bench_.WaitForAppLaunchToken(app->main.pid)) Die("the app of " + id + " got no launch token");
    std::vector<nlohmann::json> requests;
    const std::string token_target = "/api/v1/rasessions/" + id + "/launchtoken";
    auto token_call = [&] {
      return std::find_if(requests.begin(), requests.end(),
                          [&](const nlohmann::json& r) { return r.value("target", "") == token_target; });
    };
    e2e::Eventually([&] {
      auto all = bench_.remote_assist.Requests();
      requests.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
      return token_call() != requests.end();
    });
    if (token_call() == requests.end()) Die("ra-sim has no launch token request of " + id);

    Start start;
    for (auto it = requests.begin(); it != std::next(token_call()); ++it) {
      const std::string target = it->value("target", "");
      if (target == "/api/v2/logs") continue;
      start.calls.push_back(*it);
      if (target == "/api/v1/rasessions/" + id + "/master") start.joined = ParseUtcMillis(it->value("time", "")) - sent;
    }
    start.token_stored = ParseUtcMillis(token_call()->value("time", "")) - sent;
    const std::vector<std::string> log = bench_.host.AppLog(app->main.pid);
    start.handed_over = handed_over;
    start.app_made = app_made - sent;
    start.user_choice = machine_reads_.FirstAfter(sent) - sent;
    start.app_started = AppLineTime(log, "log file ") - sent;
    start.app_has_token = AppLineTime(log, "launch token: ") - sent;

    if (time_app_alone) {
      std::this_thread::sleep_for(kSettle);
      TimeAppAlone(*app, start);
    }
    if (!bench_.SendDirective("end " + id)) Die("the end directive of " + id + " was not sent");
    if (!bench_.WaitForNoApp()) Die("the app of " + id + " did not end");
    std::this_thread::sleep_for(kSettle);
    return start;
  }

  // The app's own part of "the app holds its launch token", which the service cannot shorten: a
  // fresh process of the app program starting (loading, its five copies, its log) and making its
  // first gRPC TLS channel and call. The timed sessions cannot show it apart: their app makes its
  // call while the service is still fetching the launch token, so its call's time holds that wait.
  // So while the session runs, with its launch token stored, the program is started once more
  // with the arguments and environment that the service gave `app` (its IPC token included) and
  // standard streams on /dev/null, as the service starts it, but by one posix_spawn and with its
  // log in a folder of the bench (the service's log upload takes the newest file of the app's
  // folder). Its log's times give its start (spawn -> first log line) into `start.alone_start`
  // and its call (first log line -> "launch token: ", reading the certificate file and gRPC's
  // set-up included) into `start.alone_call`. The call is answered by the service's local IPC
  // server, the only LocalGRPC server here, with the token ready: its handling is within the
  // microseconds of the GetLaunchToken row, against milliseconds of the fresh process's first
  // channel. The copy is then ended, all six processes, and the service's app runs on.
  void TimeAppAlone(const e2e::AppInstance& app, Start& start) {
    const std::filesystem::path log_dir = bench_.host.Scratch("app-alone");
    std::vector<std::string> args = app.main.args;
    args.push_back("--log-dir=" + log_dir.string());
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = app.main.environment;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", O_RDWR, 0);
    }
    const std::string program = bench_.host.AppProgram().string();
    pid_t pid = 0;
    const double spawned = MillisSinceEpoch(WallClock::now());
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) Die("cannot start the app alone: error " + std::to_string(rc));

    const std::filesystem::path log_file = log_dir / ("rur-sim-" + std::to_string(pid) + ".log");
    std::vector<std::string> log;
    const bool has_token = e2e::Eventually([&] {
      log = Lines(e2e::ReadFile(log_file));
      return AppLineTime(log, "launch token: ") >= 0;
    });
    for (const e2e::ProcessInfo& p : bench_.AppProcesses()) {
      if (std::find(app.pids.begin(), app.pids.end(), p.pid) == app.pids.end()) ::kill(p.pid, SIGKILL);
    }
    ::waitpid(pid, nullptr, 0);
    if (!has_token) Die("the app started alone got no launch token; its log:\n" + e2e::ReadFile(log_file));
    if (!e2e::Eventually([&] { return bench_.AppProcesses().size() == app.pids.size(); })) {
      Die("the app started alone did not end");
    }
    const double first_line = AppLineTime(log, "log file ");
    start.alone_start = first_line - spawned;
    start.alone_call = AppLineTime(log, "launch token: ") - first_line;
  }

  // The floor of a start whose HTTP calls were `calls`, in milliseconds; its parts in `parts`.
  double Floor(const std::vector<nlohmann::json>& calls, std::map<std::string, double>& parts) {
    Replayer replayer(bench_.remote_assist.BaseURL(), bench_.remote_assist.CaFile());
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kCleanupPause);
    auto t1 = std::chrono::steady_clock::now();
    replayer.Replay(calls);
    auto t2 = std::chrono::steady_clock::now();
    LaunchOneProcess();
    auto t3 = std::chrono::steady_clock::now();
    parts["pause"] = Millis(t1 - t0);
    parts["http"] = Millis(t2 - t1);
    parts["launch"] = Millis(t3 - t2);
    return Millis(t3 - t0);
  }

  // The commands that a start runs before the launch, made alone with no app running: the
  // clean-up's taskkill and tasklist | find, and the launch's tasklist | find. Milliseconds.
  double CleanupCommands() const {
    winsystem::Launcher launcher(winsystem::RunCommand, "");
    auto t0 = std::chrono::steady_clock::now();
    launcher.KillRUR();
    launcher.PollRURStatus(false);
    launcher.PollRURStatus(false);
    return Millis(std::chrono::steady_clock::now() - t0);
  }

  // Starts the service and times it until the device agent has its registration (polled every
  // millisecond); milliseconds.
  double StartService() {
    const size_t before = bench_.agent.Registrations().size();
    auto t0 = std::chrono::steady_clock::now();
    bench_.service.emplace(bench_.host, bench_.remote_assist);
    auto deadline = t0 + kStepLimit;
    while (bench_.agent.Registrations().size() <= before) {
      if (std::chrono::steady_clock::now() > deadline) Die("the service did not register: " + bench_.service->Errors());
      std::this_thread::sleep_for(kRegistrationPoll);
    }
    return Millis(std::chrono::steady_clock::now() - t0);
  }

  void StopService() {
    bench_.service->Interrupt();
    if (!bench_.service->WaitForExit(kStepLimit)) Die("the service did not stop");
  }

  pid_t service_pid() const { return bench_.service->pid(); }

 private:
  e2e::Bench bench_;
  const double boot_millis_ = BootMillis();
  MachineReads machine_reads_{bench_.host.root() / "machine.json"};
};

}  // namespace

int main(int argc, char** argv) {
  const int timed = argc > 1 ? std::atoi(argv[1]) : 20;
  const int sessions = argc > 2 ? std::atoi(argv[2]) : 100;
  const int idle_seconds = argc > 3 ? std::atoi(argv[3]) : 60;
  const int starts = argc > 4 ? std::atoi(argv[4]) : 5;
  if (timed <= 0 || sessions < timed || idle_seconds <= 0 || starts <= 0) Die("bad arguments");
  if (std::string problem = e2e::EnterPrivateHost(); !problem.empty()) Die("needs a private namespace: " + problem);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  SessionBench bench;

  // 1. The first start makes the key files; the timed ones find them.
  bench.StartService();
  std::vector<double> startups;
  for (int i = 0; i < starts; ++i) {
    bench.StopService();
    startups.push_back(bench.StartService());
  }
  std::printf("start-up to serving (registration at the device agent), key files present: median %.1f ms "
              "over %d starts (range %s)\n",
              Median(startups), starts, Range(startups).c_str());

  // 2. Resident memory after start-up, then the idle service.
  const pid_t pid = bench.service_pid();
  std::this_thread::sleep_for(1s);
  const long rss_started = ResidentKiB(pid);
  const long private_started = PrivateKiB(pid);
  const std::string started_text = ResidentText(pid);
  const long ticks_before = CpuTicks(pid);
  const std::map<std::string, ThreadUse> threads_before = ThreadUses(pid);
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const double cpu_seconds = static_cast<double>(CpuTicks(pid) - ticks_before) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::vector<std::tuple<long, long, std::string>> woken;  // switches, CPU ticks, thread
  long switch_count = 0;
  long ticks_of_threads = 0;
  int new_threads = 0;
  for (const auto& [thread, use] : ThreadUses(pid)) {
    auto before = threads_before.find(thread);
    if (before == threads_before.end()) ++new_threads;
    const ThreadUse earlier = before == threads_before.end() ? ThreadUse{} : before->second;
    const long delta = use.switches - earlier.switches;
    switch_count += delta;
    ticks_of_threads += use.cpu_ticks - earlier.cpu_ticks;
    if (delta > 0) woken.emplace_back(delta, use.cpu_ticks - earlier.cpu_ticks, thread);
  }
  std::sort(woken.rbegin(), woken.rend());
  const double switches = static_cast<double>(switch_count);
  std::printf("idle serving for %d s: CPU %.3f %% (%.2f s), %.1f context switches/s over all threads\n", idle_seconds,
              100 * cpu_seconds / idle_seconds, cpu_seconds, switches / idle_seconds);
  std::printf("  threads: %zu at the start of the idle, %d started during it; CPU ticks of the threads alive at its "
              "end %ld of the process's %ld\n",
              threads_before.size(), new_threads, ticks_of_threads, CpuTicks(pid) - ticks_before);
  std::printf("  threads woken most (context switches/s, CPU ticks):");
  for (size_t i = 0; i < std::min<size_t>(woken.size(), 4); ++i) {
    const auto& [count, ticks, thread] = woken[i];
    std::printf("%s %s %.1f/s %ld", i == 0 ? "" : ",", thread.c_str(), static_cast<double>(count) / idle_seconds, ticks);
  }
  std::printf("\n");
  std::printf("resident memory after start-up: %s\n", started_text.c_str());
  std::printf("private memory (RssAnon, the resident anonymous pages) after start-up: %ld KiB\n", private_started);

  // 3. Session starts, each followed by its floor.
  std::vector<double> commands, token_stored, app_has_token, floors, floor_pause, floor_http, floor_launch;
  std::vector<double> app_floors, alone_start, alone_call;
  std::vector<double> to_choice, to_app, to_join, to_token, to_app_token, app_startup, app_call, handover;
  size_t calls = 0;
  long rss_after_timed = -1;
  long private_after_timed = -1;
  for (int i = 0; i < sessions; ++i) {
    if (i == timed) {
      rss_after_timed = ResidentKiB(pid);
      private_after_timed = PrivateKiB(pid);
    }
    Start s = bench.PlaySession("bench-" + std::to_string(i + 1), i < timed);
    if (i >= timed) continue;
    std::map<std::string, double> parts;
    floors.push_back(bench.Floor(s.calls, parts));
    floor_pause.push_back(parts["pause"]);
    floor_http.push_back(parts["http"]);
    floor_launch.push_back(parts["launch"]);
    // The app can start while the service makes its HTTP calls (it launches the app first), but
    // holds the token only after both.
    app_floors.push_back(parts["pause"] + std::max(parts["launch"] + parts["http"], s.alone_start + s.alone_call));
    alone_start.push_back(s.alone_start);
    alone_call.push_back(s.alone_call);
    commands.push_back(bench.CleanupCommands());
    token_stored.push_back(s.token_stored);
    app_has_token.push_back(s.app_has_token);
    to_choice.push_back(s.user_choice);
    handover.push_back(s.handed_over);
    to_app.push_back(s.app_made - s.user_choice);
    to_join.push_back(s.joined - s.app_made);
    to_token.push_back(s.token_stored - s.joined);
    to_app_token.push_back(s.app_has_token - s.token_stored);
    app_startup.push_back(s.app_started - s.app_made);
    app_call.push_back(s.app_has_token - s.app_started);
    calls = s.calls.size();
  }
  const long rss_after = ResidentKiB(pid);
  const long private_after = PrivateKiB(pid);

  std::printf("session start, %d timed sessions (medians, ms):\n", timed);
  std::printf("  directive -> launch token stored:        %8.1f (range %s)\n", Median(token_stored),
              Range(token_stored).c_str());
  std::printf("  directive -> app holds its launch token: %8.1f (range %s)\n", Median(app_has_token),
              Range(app_has_token).c_str());
  std::printf("  floor: pause + HTTP calls + launch:      %8.1f (pause %.1f, %zu HTTP calls %.1f, launch %.1f)\n",
              Median(floors), Median(floor_pause), calls, Median(floor_http), Median(floor_launch));
  std::printf("  app floor: pause + max(launch + HTTP calls, app start + first TLS call): %8.1f (pause %.1f + the longer "
              "of: launch + %zu HTTP calls %.1f; the app's start %.1f + its first TLS channel and call %.1f)\n",
              Median(app_floors), Median(floor_pause), calls, Median(floor_launch) + Median(floor_http),
              Median(alone_start), Median(alone_call));
  const double total = Median(token_stored);
  auto share = [&](const char* name, const std::vector<double>& values) {
    std::printf("  %-74s %8.1f  %3.0f %%\n", name, Median(values), 100 * Median(values) / total);
  };
  std::printf("breakdown of the start (medians, ms, share of directive -> launch token stored):\n");
  share("(within the next) directive handed to the agent -> agent says sent", handover);
  share("force connect and clean-up (500 ms pause): -> machine.json read", to_choice);
  share("user choice and launch: machine.json read -> app process made", to_app);
  share("(within the two above) their commands alone: taskkill, tasklist | find x2", commands);
  share("join: app process made -> ra-sim answered the join", to_join);
  share("launch token: join answered -> launch token answered", to_token);
  share("(after) launch token answered -> the app holds it", to_app_token);
  share("(of the app) process made -> its first log line", app_startup);
  share("(of the app) first log line -> holds the token (its IPC call)", app_call);
  std::printf("resident memory after %d sessions: %ld KiB (growth %ld KiB since start-up); %s\n", sessions,
              rss_after, rss_after - rss_started, ResidentText(pid).c_str());
  if (rss_after_timed >= 0) {
    std::printf("  resident after the %d timed sessions: %ld KiB (growth over the last %d sessions: %ld KiB)\n", timed,
                rss_after_timed, sessions - timed, rss_after - rss_after_timed);
  }
  std::printf("private memory after %d sessions: %ld KiB (growth %ld KiB since start-up)\n", sessions, private_after,
              private_after - private_started);
  if (private_after_timed >= 0) {
    std::printf("  private after the %d timed sessions: %ld KiB (growth over the last %d sessions: %ld KiB)\n", timed,
                private_after_timed, sessions - timed, private_after - private_after_timed);
  }

  bench.StopService();
  curl_global_cleanup();
  return 0;
}
