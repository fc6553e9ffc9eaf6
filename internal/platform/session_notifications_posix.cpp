#include <charconv>
#include <cstdint>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/platform/session_notifications.h"
#include "internal/platform/sysroot.h"

namespace platform {
namespace {

// How often the events file is looked at for new lines.
constexpr std::chrono::milliseconds kEventsPollInterval{100};

// "<kind> [<first> [<second>]]" in decimal, e.g. "689 1 2" or "17"; nullopt for anything else.
std::optional<SessionMessage> ParseEventLine(std::string_view line) {
  std::vector<int64_t> numbers;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    int64_t value = 0;
    auto [end, ec] = std::from_chars(line.data() + i, line.data() + line.size(), value);
    if (ec != std::errc() || (end != line.data() + line.size() && *end != ' ' && *end != '\t' && *end != '\r')) {
      return std::nullopt;
    }
    numbers.push_back(value);
    i = static_cast<size_t>(end - line.data());
  }
  if (numbers.empty() || numbers.size() > 3 || numbers[0] < 0 || numbers[0] > UINT32_MAX) return std::nullopt;
  SessionMessage message;
  message.kind = static_cast<uint32_t>(numbers[0]);
  if (numbers.size() > 1) message.first = static_cast<uint64_t>(numbers[1]);
  if (numbers.size() > 2) message.second = numbers[2];
  return message;
}

// Follows the events file from its beginning: every complete line is delivered once, in order. A
// file that became shorter than what was read (rewritten) is followed again from its beginning.
class EventsFileSubscription : public SessionSubscription {
 public:
  explicit EventsFileSubscription(SessionMessageQueue& queue)
      : queue_(queue), path_(SysRoot() + "/session-events"), thread_([this](std::stop_token stop) { Run(stop); }) {}

  ~EventsFileSubscription() override {
    thread_.request_stop();
    thread_.join();
  }

 private:
  void Run(std::stop_token stop) {
    std::streamoff offset = 0;
    std::string partial;
    std::mutex mutex;
    std::condition_variable_any wake;
    while (!stop.stop_requested()) {
      std::ifstream in(path_, std::ios::binary);
      if (in) {
        in.seekg(0, std::ios::end);
        std::streamoff size = in.tellg();
        if (size < offset) offset = 0, partial.clear();
        if (size > offset) {
          std::string chunk(static_cast<size_t>(size - offset), '\0');
          in.seekg(offset);
          in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
          chunk.resize(static_cast<size_t>(in.gcount()));
          offset += static_cast<std::streamoff>(chunk.size());
          partial += chunk;
          size_t start = 0;
          for (size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1) {
            auto message = ParseEventLine(std::string_view(partial).substr(start, end - start));
            if (message && !queue_.Deliver(*message, stop)) return;
          }
          partial.erase(0, start);
        }
      }
      std::unique_lock lock(mutex);
      wake.wait_for(lock, stop, kEventsPollInterval, [] { return false; });
    }
  }

  SessionMessageQueue& queue_;
  std::string path_;
  std::jthread thread_;
};

}  // namespace

base::Result<std::unique_ptr<SessionSubscription>> SubscribeSessionNotifications(SessionMessageQueue& queue) {
  return std::unique_ptr<SessionSubscription>(std::make_unique<EventsFileSubscription>(queue));
}

}  // namespace platform
