#include <windows.h>

#include "platform/win/unique_handle.h"
#include "platform/win/wide.h"
#include "platform/win/win_error.h"
#include "internal/svcmgr/event_sink.h"

namespace svcmgr {

namespace {

struct EventSourceTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { ::DeregisterEventSource(h); }
};
using ScopedEventSource = platform::UniqueHandle<EventSourceTraits>;

class EventLogSink : public EventSink {
 public:
  explicit EventLogSink(ScopedEventSource source) : source_(std::move(source)) {}

  base::Status Info(uint32_t eventId, const std::string& text) override {
    return Report(EVENTLOG_INFORMATION_TYPE, eventId, text);
  }
  base::Status Error(uint32_t eventId, const std::string& text) override {
    return Report(EVENTLOG_ERROR_TYPE, eventId, text);
  }
  base::Status Close() override {
    if (!source_) return base::Error("event log already closed");
    if (!::DeregisterEventSource(source_.release())) return platform::WinError(::GetLastError());
    return std::nullopt;
  }

 private:
  base::Status Report(WORD type, uint32_t eventId, const std::string& text) {
    if (!source_) return base::Error("event log already closed");
    std::wstring wide = platform::Utf8ToWide(text);
    const wchar_t* strings[] = {wide.c_str()};
    if (!::ReportEventW(source_.get(), type, 0, eventId, nullptr, 1, 0, strings, nullptr)) {
      return platform::WinError(::GetLastError());
    }
    return std::nullopt;
  }

  ScopedEventSource source_;
};

}  // namespace

base::Result<std::unique_ptr<EventSink>> OpenEventLogSink(const std::string& name) {
  std::wstring source = platform::Utf8ToWide(name);
  HANDLE handle = ::RegisterEventSourceW(nullptr, source.c_str());
  if (handle == nullptr) return platform::WinError(::GetLastError());
  return std::unique_ptr<EventSink>(std::make_unique<EventLogSink>(ScopedEventSource(handle)));
}

}  // namespace svcmgr
