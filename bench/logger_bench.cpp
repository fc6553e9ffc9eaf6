// Entries per second of the file logger with size rotation on, next to its floor: a loop of one
// write(2) call per line of the same bytes to a file opened like the log file. The two run in
// alternating rounds; the figures are the medians of the rounds.
// Usage: logger_bench [entries per round] [rounds] [threads]  (defaults 200000, 5, 1)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/log/entry.h"
#include "common/log/formatter.h"
#include "common/log/new_logger.h"

namespace logging = common::logging;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int64_t kMaxFileSize = 5'000'000;
constexpr int kBackups = 9;

const logging::Fields kFields = {{"service_name", "DEDAru"},
                                 {"session_id", "5f1c2a9e-3b7d-4f0a-9c61-0d2e8b7a4c13"},
                                 {"mode", "silent"}};

std::string Message(int i) { return "handled directive number " + std::to_string(i); }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "logger_bench: %s\n", what.c_str());
  std::exit(1);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Logs `entries` entries through a file logger on `path` from `threads` threads; the time taken.
Clock::duration TimeFileLogger(const std::string& path, int entries, int threads) {
  auto file =
      logging::OpenFile(path, logging::kWriteOnly | logging::kCreate | logging::kAppend, 0666);
  if (!file) Die(file.error().message());
  auto log = logging::NewLogger({logging::WithFileSizeRotation(*file, kMaxFileSize, kBackups)})
                 ->WithFields(kFields);
  auto start = Clock::now();
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (int i = t; i < entries; i += threads) log->Info(Message(i));
      });
    }
  }
  return Clock::now() - start;
}

// Writes `lines` to `path` with one write(2) call each, the file opened as the log file is.
Clock::duration TimeWriteCalls(const std::string& path, const std::vector<std::string>& lines) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) Die("open " + path);
  auto start = Clock::now();
  for (const std::string& line : lines) {
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      Die("write " + path);
    }
  }
  auto taken = Clock::now() - start;
  ::close(fd);
  return taken;
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 200'000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const int threads = argc > 3 ? std::atoi(argv[3]) : 1;
  if (entries <= 0 || rounds <= 0 || threads <= 0) Die("arguments must be positive");
  auto dir = std::filesystem::temp_directory_path() /
             ("logger_bench_" + std::to_string(Clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  const std::string log_path = (dir / "cv_dedaru.log").string();
  const std::string plain_path = (dir / "plain.log").string();

  // The floor's lines: the logger's own rendering of the same entries.
  logging::JSONFormatter formatter;
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(entries));
  size_t bytes = 0;
  for (int i = 0; i < entries; ++i) {
    logging::Entry entry{std::chrono::system_clock::now(), logging::Level::kInfo, Message(i),
                         kFields, std::nullopt};
    lines.push_back(*formatter.Format(entry));
    bytes += lines.back().size();
  }

  std::vector<double> logger_rates, floor_rates, ratios;
  for (int round = 0; round < rounds; ++round) {
    double logger_rate = entries / Seconds(TimeFileLogger(log_path, entries, threads));
    double floor_rate = entries / Seconds(TimeWriteCalls(plain_path, lines));
    logger_rates.push_back(logger_rate);
    floor_rates.push_back(floor_rate);
    ratios.push_back(logger_rate / floor_rate);
  }
  int backups = 0;
  while (std::filesystem::exists(log_path + "." + std::to_string(backups + 1))) ++backups;
  std::filesystem::remove_all(dir);

  std::printf("entries: %d a round, %d rounds, %d thread(s), %.0f bytes a line, rotation at %lld "
              "bytes, backups at the end: %d\n",
              entries, rounds, threads, static_cast<double>(bytes) / entries,
              static_cast<long long>(kMaxFileSize), backups);
  std::printf("file logger:                 %10.0f entries/s (median)\n", Median(logger_rates));
  std::printf("floor, one write(2) a line:  %10.0f lines/s   (median)\n", Median(floor_rates));
  std::printf("ratio logger / floor:        %10.2f (median of the rounds; range %.2f to %.2f; "
              "target >= 0.50)\n",
              Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  return 0;
}
