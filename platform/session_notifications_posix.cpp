#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/posix/file_changes.h"
#include "platform/session_notifications.h"
#include "platform/sysroot.h"

namespace platform {
namespace {

// How many of the last bytes read are compared on each look, to notice a rewritten file.
constexpr size_t kRewriteCheckBytes = 64;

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

// An open file, closed when it goes out of scope.
class File {
 public:
  explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Reads `size` bytes at `offset`, fewer when the file ends earlier.
std::string ReadAt(int fd, off_t offset, size_t size) {
  std::string data(size, '\0');
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, data.data() + got, size - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  return data;
}

// Follows the events file as a stream of notifications. The lines it holds when the subscription
// starts are history and are not delivered; every complete line appended afterwards is delivered
// once, in order. A file that was replaced (another file under the name) or rewritten (now
// shorter than what was read, or different in the last bytes read) is read from its new start.
class EventsFileSubscription : public SessionSubscription {
 public:
  explicit EventsFileSubscription(SessionMessageQueue& queue)
      : queue_(queue), path_(SysRoot() + "/session-events"), changes_(path_) {
    File file(path_);
    struct stat info {};
    if (file.fd() >= 0 && ::fstat(file.fd(), &info) == 0) {
      identity_ = {info.st_dev, info.st_ino};
      std::string content = ReadAt(file.fd(), 0, static_cast<size_t>(info.st_size));
      size_t last_line_end = content.rfind('\n');
      if (last_line_end != std::string::npos) Consume(content.substr(0, last_line_end + 1));
    }
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  }

  ~EventsFileSubscription() override {
    thread_.request_stop();
    thread_.join();
  }

 private:
  using Identity = std::pair<dev_t, ino_t>;

  // Looks again after each reported change of the file, and at each re-check or poll interval.
  void Run(std::stop_token stop) {
    while (DeliverNewLines(stop) && changes_.Wait(stop) != FileChanges::Wake::kStopped) {
    }
  }

  // Delivers the complete lines appended since the last look; false when stopped meanwhile.
  bool DeliverNewLines(std::stop_token stop) {
    File file(path_);
    struct stat info {};
    if (file.fd() < 0 || ::fstat(file.fd(), &info) != 0) return true;  // not there (yet)
    Identity identity{info.st_dev, info.st_ino};
    if (identity != identity_ || info.st_size < offset_ ||
        ReadAt(file.fd(), offset_ - static_cast<off_t>(seen_.size()), seen_.size()) != seen_) {
      identity_ = identity;
      offset_ = 0;
      seen_.clear();
    }
    std::string chunk = ReadAt(file.fd(), offset_, static_cast<size_t>(info.st_size - offset_));
    size_t start = 0;
    for (size_t end; (end = chunk.find('\n', start)) != std::string::npos; start = end + 1) {
      Consume(chunk.substr(start, end + 1 - start));
      auto message = ParseEventLine(std::string_view(chunk).substr(start, end - start));
      if (message && !queue_.Deliver(*message, stop)) return false;
    }
    return true;
  }

  // Moves the read position past `data`, keeping its last bytes to notice a rewrite later.
  void Consume(const std::string& data) {
    offset_ += static_cast<off_t>(data.size());
    seen_ += data;
    if (seen_.size() > kRewriteCheckBytes) seen_.erase(0, seen_.size() - kRewriteCheckBytes);
  }

  SessionMessageQueue& queue_;
  std::string path_;
  FileChanges changes_;  // watching from before the first look, so that no change goes unseen
  std::optional<Identity> identity_;  // of the file read so far; none before there was one
  off_t offset_ = 0;                  // where the next line starts
  std::string seen_;                  // the bytes just before offset_, at most kRewriteCheckBytes
  std::jthread thread_;
};

}  // namespace

base::Result<std::unique_ptr<SessionSubscription>> SubscribeSessionNotifications(SessionMessageQueue& queue) {
  return std::unique_ptr<SessionSubscription>(std::make_unique<EventsFileSubscription>(queue));
}

}  // namespace platform
