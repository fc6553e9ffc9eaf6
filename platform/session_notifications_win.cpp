/*
 * Turns Windows session changes and queries to end the session into queue messages, by way of a
 * hidden window with its own thread. Start launches the thread and waits until Run reports that
 * the window is registered or that a step failed. Run then pumps messages, and WindowProc passes
 * the session ones to the queue, blocking until each is acknowledged or the subscription stops. A
 * stop request both releases a blocked delivery and closes the window, so the destructor can join
 * the thread.
 */
#include <windows.h>
#include <wtsapi32.h>

#include <future>
#include <thread>

#include "platform/session_notifications.h"
#include "platform/win/win_error.h"

namespace platform {
namespace {

constexpr wchar_t kWindowClass[] = L"DEDAruSessionNotifications";

// The notifications go to a hidden top-level window that is never shown. It is not a message-only
// window (child of HWND_MESSAGE): those receive the session changes addressed to them but none of
// the messages sent to all top-level windows, among them the query to end the session.
class WindowSubscription : public SessionSubscription {
 public:
  explicit WindowSubscription(SessionMessageQueue& queue) : queue_(queue) {}

  // The thread is not joinable if Start was never called; after a failed Start it has still to be
  // joined.
  ~WindowSubscription() override {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

  // Blocks until Run has set the promise, so every way out of Run's setup must set it exactly
  // once. An empty status means success.
  base::Status Start() {
    std::promise<base::Status> ready;
    std::future<base::Status> started = ready.get_future();
    thread_ = std::jthread([this, &ready](std::stop_token stop) { Run(stop, ready); });
    return started.get();
  }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<WindowSubscription*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
      case WM_WTSSESSION_CHANGE:
      case WM_QUERYENDSESSION:
        // Still null for messages that arrive while the window is being created, before its user
        // data is set.
        if (self != nullptr) {
          // Blocks the window's thread until the acknowledgement, so later messages wait in the
          // window's queue and keep their order.
          self->queue_.Deliver({message, static_cast<uint64_t>(wparam), static_cast<int64_t>(lparam)},
                               self->stop_);
        }
        // The session may end whatever the receiver did; TRUE is returned even when the delivery
        // was cut short by a stop.
        return message == WM_QUERYENDSESSION ? TRUE : 0;
      // Also reached through WM_CLOSE, which DefWindowProcW answers by destroying the window. The
      // quit message makes GetMessageW return 0 and ends the loop.
      case WM_DESTROY:
        ::WTSUnRegisterSessionNotification(window);
        ::PostQuitMessage(0);
        return 0;
      default:
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
  }

  static base::Status RegisterWindowClass(HINSTANCE instance) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = WindowProc;
    window_class.hInstance = instance;
    window_class.lpszClassName = kWindowClass;
    if (::RegisterClassExW(&window_class) == 0) {
      DWORD code = ::GetLastError();
      // The class stays registered after a subscription ends, so a later one in the same process
      // finds it there.
      if (code != ERROR_CLASS_ALREADY_EXISTS) return WinError(code);
    }
    return std::nullopt;
  }

  void Run(std::stop_token stop, std::promise<base::Status>& ready) {
    // Must be set before the window exists, since WindowProc passes it to Deliver.
    stop_ = stop;
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    if (auto error = RegisterWindowClass(instance)) {
      ready.set_value(error);
      return;
    }
    // The window belongs to the thread that creates it, so creation, message loop and destruction
    // all happen in Run.
    HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    instance, nullptr);
    if (window == nullptr) {
      ready.set_value(WinError(::GetLastError()));
      return;
    }
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    if (!::WTSRegisterSessionNotification(window, NOTIFY_FOR_ALL_SESSIONS)) {
      // Saved first, because the cleanup calls below can overwrite the last error.
      DWORD code = ::GetLastError();
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      ::DestroyWindow(window);
      ready.set_value(WinError(code));
      return;
    }
    // Closing the window from another thread ends the message loop below.
    std::stop_callback close(stop, [window] { ::PostMessageW(window, WM_CLOSE, 0, 0); });
    ready.set_value(std::nullopt);
    MSG msg;
    while (!stop.stop_requested() && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    // Still there when the stop came during a delivery: the loop then ends before WM_CLOSE is
    // handled.
    if (::IsWindow(window)) ::DestroyWindow(window);
  }

  SessionMessageQueue& queue_;
  std::stop_token stop_;  // of the window's thread; used only there
  std::jthread thread_;
};

}  // namespace

base::Result<std::unique_ptr<SessionSubscription>> SubscribeSessionNotifications(SessionMessageQueue& queue) {
  auto subscription = std::make_unique<WindowSubscription>(queue);
  // On failure the subscription is destroyed here, which joins its finished thread.
  if (auto error = subscription->Start()) return *error;
  return std::unique_ptr<SessionSubscription>(std::move(subscription));
}

}  // namespace platform
