#include <cstdio>

#include "common/base/format.h"
#include "internal/svcmgr/event_sink.h"

namespace svcmgr {

namespace {

class ConsoleSink : public EventSink {
 public:
  explicit ConsoleSink(std::string name) : name_(std::move(name)) {}

  base::Status Info(uint32_t eventId, const std::string& text) override {
    return Write("info", eventId, text);
  }
  base::Status Error(uint32_t eventId, const std::string& text) override {
    return Write("error", eventId, text);
  }
  base::Status Close() override { return std::nullopt; }

 private:
  base::Status Write(const char* kind, uint32_t eventId, const std::string& text) {
    std::string line = base::Sprintf("%s %s %d: %s\n", name_, kind, eventId, text);
    if (std::fwrite(line.data(), 1, line.size(), stderr) != line.size()) {
      return base::Error("could not write to standard error");
    }
    return std::nullopt;
  }

  std::string name_;
};

}  // namespace

std::unique_ptr<EventSink> NewConsoleSink(const std::string& name) {
  return std::make_unique<ConsoleSink>(name);
}

}  // namespace svcmgr
