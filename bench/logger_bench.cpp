// Throughput of the file logger with size rotation on, next to a plain buffered write of the
// same rendered lines. Usage: logger_bench [entries] [threads]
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

// Logs `entries` entries through the file logger from `threads` threads; returns the time taken.
Clock::duration TimeFileLogger(const std::filesystem::path& dir, int entries, int threads) {
  const std::string path = (dir / "cv_dedaru.log").string();
  auto file =
      logging::OpenFile(path, logging::kWriteOnly | logging::kCreate | logging::kAppend, 0666);
  if (!file) {
    std::fprintf(stderr, "%s\n", file.error().message().c_str());
    std::exit(1);
  }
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

// Writes the same lines, rendered beforehand, through one buffered stdio stream.
Clock::duration TimeBufferedWrite(const std::filesystem::path& dir, int entries) {
  logging::JSONFormatter formatter;
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(entries));
  for (int i = 0; i < entries; ++i) {
    logging::Entry entry{std::chrono::system_clock::now(), logging::Level::kInfo, Message(i),
                         kFields, std::nullopt};
    lines.push_back(*formatter.Format(entry));
  }
  const std::string path = (dir / "plain.log").string();
  auto start = Clock::now();
  std::FILE* out = std::fopen(path.c_str(), "wb");
  for (const std::string& line : lines) std::fwrite(line.data(), 1, line.size(), out);
  std::fclose(out);
  return Clock::now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  int entries = argc > 1 ? std::atoi(argv[1]) : 200'000;
  int threads = argc > 2 ? std::atoi(argv[2]) : 1;
  auto dir = std::filesystem::temp_directory_path() /
             ("logger_bench_" + std::to_string(Clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);

  Clock::duration logger_time = TimeFileLogger(dir, entries, threads);
  int backups = 0;
  while (std::filesystem::exists(dir / ("cv_dedaru.log." + std::to_string(backups + 1)))) ++backups;
  Clock::duration plain_time = TimeBufferedWrite(dir, entries);
  std::uintmax_t bytes = std::filesystem::file_size(dir / "plain.log");
  std::filesystem::remove_all(dir);

  double logger_rate = entries / Seconds(logger_time);
  double plain_rate = entries / Seconds(plain_time);
  std::printf("entries: %d, threads: %d, bytes rendered: %ju, backups after the run: %d\n", entries,
              threads, bytes, backups);
  std::printf("file logger (rotation at %lld bytes): %12.0f entries/s\n",
              static_cast<long long>(kMaxFileSize), logger_rate);
  std::printf("buffered write of the same lines:     %12.0f entries/s\n", plain_rate);
  std::printf("ratio buffered / logger: %.1f\n", plain_rate / logger_rate);
  return 0;
}
