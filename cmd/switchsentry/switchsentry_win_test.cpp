// Runs the real switchsentry.exe (beside this test program) with its standard output and error
// on pipes, raises desktop-switch events with NotifyWinEvent and posts quit messages to it.
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "platform/win/unique_handle.h"

namespace switchsentry {
namespace {

using namespace std::chrono_literals;
using platform::ScopedHandle;

constexpr std::string_view kWord = "desktopChangeEvent";
// Generous: starting a process under Wine on a loaded machine can take seconds.
constexpr auto kWaitLimit = 60s;
// How long the program must stay up after a quit message or a failed write to count as running.
constexpr DWORD kStaysUpMs = 1500;

// The local time as the standard logger writes it, for comparing with the program's lines.
std::string LocalStamp() {
  SYSTEMTIME t;
  ::GetLocalTime(&t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u/%02u/%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond);
  return buf;
}

std::wstring SentryPath() {
  wchar_t self[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"switchsentry.exe";
}

// One pipe from the child; a thread of its own collects what the child writes into it.
class PipeCollector {
 public:
  PipeCollector() {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!::CreatePipe(&read, &write, &inheritable, 0)) return;
    read_.reset(read);
    write_.reset(write);
    ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  }
  ~PipeCollector() {
    write_.reset();
    if (reader_.joinable()) reader_.join();
  }

  bool ok() const { return read_.valid() && write_.valid(); }
  // The end to hand to the child.
  HANDLE child_end() const { return write_.get(); }

  // Once the child holds its end: drops this process's copy (so the pipe ends with the child)
  // and starts collecting.
  void Collect() {
    write_.reset();
    reader_ = std::thread([this] {
      char buf[256];
      DWORD n = 0;
      while (::ReadFile(read_.get(), buf, sizeof buf, &n, nullptr) && n > 0) {
        std::lock_guard lock(mu_);
        data_.append(buf, n);
        changed_.notify_all();
      }
      std::lock_guard lock(mu_);
      ended_ = true;
      changed_.notify_all();
    });
  }

  // Once the child holds its end: the reader goes away; the child's writes fail from now on.
  void CloseReader() {
    write_.reset();
    read_.reset();
  }

  // Waits until what was collected satisfies `done`; false when the pipe ends or the wait limit
  // passes first.
  bool WaitFor(const std::function<bool(const std::string&)>& done) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, kWaitLimit, [&] { return ended_ || done(data_); });
    return done(data_);
  }

  // Everything the child wrote; call once the child has ended.
  std::string All() {
    if (reader_.joinable()) reader_.join();
    std::lock_guard lock(mu_);
    return data_;
  }

 private:
  ScopedHandle read_;
  ScopedHandle write_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::string data_;
  bool ended_ = false;
};

class SwitchSentry : public ::testing::Test {
 protected:
  void TearDown() override { Stop(); }

  // Starts switchsentry.exe; with `read_output` false the reader of its standard output goes away
  // at once. Waits for the two progress lines.
  void Start(bool read_output = true) {
    ASSERT_TRUE(out_.ok() && err_.ok());
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    ScopedHandle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul.get();
    si.hStdOutput = out_.child_end();
    si.hStdError = err_.child_end();
    PROCESS_INFORMATION pi{};
    std::wstring path = SentryPath();
    std::wstring command_line = L"\"" + path + L"\"";
    started_at_ = LocalStamp();
    ASSERT_TRUE(::CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        << "CreateProcessW failed: " << ::GetLastError();
    process_.reset(pi.hProcess);
    ScopedHandle thread(pi.hThread);
    pid_ = pi.dwProcessId;
    if (read_output) {
      out_.Collect();
    } else {
      out_.CloseReader();
    }
    err_.Collect();
    ASSERT_TRUE(err_.WaitFor([](const std::string& s) { return std::count(s.begin(), s.end(), '\n') >= 2; }))
        << "no progress lines on standard error";
    lines_at_ = LocalStamp();
  }

  // Ends the program and collects everything it wrote.
  void Stop() {
    if (!process_) return;
    ::TerminateProcess(process_.get(), 1);
    ::WaitForSingleObject(process_.get(), INFINITE);
    process_.reset();
    output_ = out_.All();
    errors_ = err_.All();
  }

  bool StillRunningAfterAWhile() const { return ::WaitForSingleObject(process_.get(), kStaysUpMs) == WAIT_TIMEOUT; }

  // Raises a win event as the system does when the input desktop switches (or, for other events,
  // when something else happens).
  static void Raise(DWORD event) { ::NotifyWinEvent(event, ::GetDesktopWindow(), OBJID_WINDOW, CHILDID_SELF); }

  bool WaitForWords(size_t count) {
    return out_.WaitFor([&](const std::string& s) { return s.size() >= count * kWord.size(); });
  }

  // Posts WM_QUIT to every thread of the program, found with a Toolhelp snapshot; true once at
  // least one thread took it (a thread without a message queue refuses posted messages, and
  // the program's queue may not exist yet just after the progress lines).
  bool PostQuitToProgram() {
    auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      ScopedHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
      if (!snapshot) return false;
      THREADENTRY32 entry{};
      entry.dwSize = sizeof entry;
      bool posted = false;
      for (BOOL more = ::Thread32First(snapshot.get(), &entry); more;
           more = ::Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID == pid_ && ::PostThreadMessageW(entry.th32ThreadID, WM_QUIT, 0, 0)) {
          posted = true;
        }
      }
      if (posted) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Checks both progress lines: the standard logger's form, in order, stamped with the local
  // time between the start and their arrival.
  void ExpectProgressLines() const {
    std::smatch m;
    static const std::regex kLines(
        "(\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}) procSetWinEventHook S\n"
        "(\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}) procSetWinEventHook E\n");
    ASSERT_TRUE(std::regex_match(errors_, m, kLines)) << "standard error: " << errors_;
    for (int i : {1, 2}) {
      EXPECT_LE(started_at_, m[i].str());
      EXPECT_LE(m[i].str(), lines_at_);
    }
  }

  PipeCollector out_;
  PipeCollector err_;
  ScopedHandle process_;
  DWORD pid_ = 0;
  std::string started_at_;
  std::string lines_at_;
  std::string output_;
  std::string errors_;
};

TEST_F(SwitchSentry, LogsTwoProgressLinesThenWaitsSilently) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_TRUE(StillRunningAfterAWhile());
  Stop();
  ExpectProgressLines();
  EXPECT_EQ(output_, "");
}

TEST_F(SwitchSentry, ReportsEachDesktopSwitchBackToBackAndNothingElse) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Other events are not reported: they come before the first switch, which arrives alone.
  Raise(EVENT_SYSTEM_FOREGROUND);
  Raise(EVENT_SYSTEM_DESKTOPSWITCH + 1);
  Raise(EVENT_SYSTEM_DESKTOPSWITCH);
  ASSERT_TRUE(WaitForWords(1));
  Raise(EVENT_SYSTEM_DESKTOPSWITCH);
  Raise(EVENT_SYSTEM_DESKTOPSWITCH);
  ASSERT_TRUE(WaitForWords(3));
  Stop();
  EXPECT_EQ(output_, "desktopChangeEventdesktopChangeEventdesktopChangeEvent");
  ExpectProgressLines();
}

TEST_F(SwitchSentry, QuitMessageDoesNotEndIt) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(PostQuitToProgram());
  // Two events after the quit message: the loop must still be taking messages.
  Raise(EVENT_SYSTEM_DESKTOPSWITCH);
  ASSERT_TRUE(WaitForWords(1));
  Raise(EVENT_SYSTEM_DESKTOPSWITCH);
  ASSERT_TRUE(WaitForWords(2));
  EXPECT_TRUE(StillRunningAfterAWhile());
  Stop();
  EXPECT_EQ(output_, "desktopChangeEventdesktopChangeEvent");
}

TEST_F(SwitchSentry, KeepsRunningWhenTheReaderHasGone) {
  ASSERT_NO_FATAL_FAILURE(Start(/*read_output=*/false));
  for (int i = 0; i < 3; ++i) Raise(EVENT_SYSTEM_DESKTOPSWITCH);
  EXPECT_TRUE(StillRunningAfterAWhile());
  Stop();
  ExpectProgressLines();
}

}  // namespace
}  // namespace switchsentry
