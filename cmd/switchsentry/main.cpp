// switchsentry: writes "desktopChangeEvent" to standard output at every switch of the input
// desktop (to the secure desktop of the logon or lock screen and back, for example). It takes no
// arguments and runs until it is ended from outside.
#include <string_view>

#include "cmd/switchsentry/desktop_switches.h"
#include "cmd/switchsentry/output.h"
#include "cmd/switchsentry/progress.h"

namespace switchsentry {
namespace {

// Written once per switch with no separator, so a reader splits the stream on the word itself.
constexpr std::string_view kEventWord = "desktopChangeEvent";

void ReportSwitch() { WriteStandardOutput(kEventWord); }

}  // namespace
}  // namespace switchsentry

int main() {
  using namespace switchsentry;
  KeepRunningWithoutReaders();
  LogProgress("procSetWinEventHook S");
  auto watcher = DesktopSwitchWatcher::Start(&ReportSwitch);
  LogProgress("procSetWinEventHook E");
  watcher->Run();
}
