#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "common/base/oserror.h"
#include "common/base/panic.h"
#include "internal/svcmgr/interrupt.h"

namespace svcmgr {

namespace {

// The write end of the pipe that the signal handler writes one byte to per signal; -1 when no
// watch is alive.
std::atomic<int> signalPipe{-1};

constexpr char kSignalled = 's';
constexpr char kQuit = 'q';

extern "C" void OnSignal(int) {
  int saved = errno;
  int fd = signalPipe.load();
  if (fd >= 0) {
    char byte = kSignalled;
    [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  }
  errno = saved;
}

class SignalWatch : public InterruptWatch {
 public:
  SignalWatch(int readFd, int writeFd, struct sigaction oldInt, struct sigaction oldTerm,
              std::function<void()> onInterrupt)
      : readFd_(readFd), writeFd_(writeFd), oldInt_(oldInt), oldTerm_(oldTerm) {
    thread_ = std::thread([this, onInterrupt = std::move(onInterrupt)] {
      base::Guard([&] {
        for (;;) {
          char byte = 0;
          ssize_t n = read(readFd_, &byte, 1);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0 || byte == kQuit) return;
          onInterrupt();
        }
      });
    });
  }

  ~SignalWatch() override {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
    signalPipe.store(-1);
    char byte = kQuit;
    while (write(writeFd_, &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    close(readFd_);
    close(writeFd_);
  }

 private:
  int readFd_;
  int writeFd_;
  struct sigaction oldInt_;
  struct sigaction oldTerm_;
  std::thread thread_;
};

}  // namespace

base::Result<std::unique_ptr<InterruptWatch>> WatchInterrupts(std::function<void()> onInterrupt) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return base::Error("pipe: " + base::SystemErrorText(std::error_code(errno, std::generic_category())));
  }
  signalPipe.store(fds[1]);

  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  struct sigaction oldInt = {};
  struct sigaction oldTerm = {};
  sigaction(SIGINT, &action, &oldInt);
  sigaction(SIGTERM, &action, &oldTerm);
  return std::unique_ptr<InterruptWatch>(
      std::make_unique<SignalWatch>(fds[0], fds[1], oldInt, oldTerm, std::move(onInterrupt)));
}

}  // namespace svcmgr
