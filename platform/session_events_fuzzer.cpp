// libFuzzer entry for the simulated host's session-events reader: one subscription for the whole
// run; each input becomes the new content of the events file (rewritten in place, as a test or a
// person may do), followed by a marker line that carries the run's input count. The reader must
// deliver no more messages than the content has lines and then the marker, within a bound, never
// crash or stall.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stop_token>
#include <string>

#include "platform/session_notifications.h"
#include "platform/sysroot.h"
#include "tests/fuzz/scratch_file.h"

namespace {

constexpr uint32_t kMarkerKind = 4242;
constexpr uint64_t kMarkerFirst = 0xdedaf022;
// How long the reader may take to deliver a marker before the input counts as lost.
constexpr std::chrono::seconds kDeliveryBound{10};

struct Reader {
  std::string path;
  platform::SessionMessageQueue queue;
  std::unique_ptr<platform::SessionSubscription> subscription;
};

Reader& TheReader() {
  static Reader* reader = [] {
    ::setenv("DEDARU_SYSROOT", fuzzing::ScratchDir().c_str(), 1);
    auto* made = new Reader;
    made->path = platform::SysRoot() + "/session-events";
    fuzzing::WriteScratchFile(made->path, "689 1 1\n");
    auto subscription = platform::SubscribeSessionNotifications(made->queue);
    if (!subscription.ok()) std::abort();
    made->subscription = std::move(subscription).value();
    return made;
  }();
  return *reader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int64_t count = 0;
  Reader& reader = TheReader();
  const std::string content(reinterpret_cast<const char*>(data), size);
  ++count;
  fuzzing::WriteScratchFile(reader.path, content + "\n" + std::to_string(kMarkerKind) + " " +
                                             std::to_string(kMarkerFirst) + " " + std::to_string(count) + "\n");
  size_t lines = 1;
  for (char c : content) lines += c == '\n';

  std::stop_source never;
  for (size_t delivered = 0;; ++delivered) {
    auto delivery = reader.queue.Receive(never.get_token(), kDeliveryBound);
    if (!delivery) __builtin_trap();
    const platform::SessionMessage message = delivery->message();
    delivery->Acknowledge();
    if (message.kind == kMarkerKind && message.first == kMarkerFirst && message.second == count) break;
    if (delivered >= lines) __builtin_trap();
  }
  return 0;
}
