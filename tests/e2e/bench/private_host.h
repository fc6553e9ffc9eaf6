// A private network, process and mount namespace for one end-to-end test program: its own
// loopback interface (the fixed ports 52022 and 52025 are free there whatever else runs on the
// machine) and its own process table (killing the assist app by name reaches only the app of
// this run). Nothing the program starts outlives it: when it ends, the kernel ends every process
// of the namespace.
#pragma once

#include <string>

namespace e2e {

// Moves this program into a fresh namespace: the calling process stays outside and only waits;
// inside, a first process reaps the orphans (the assist app is started detached) and a second one
// returns from this call to run the tests, with /proc showing the namespace and the loopback
// interface up. Returns an empty text there, or why the namespace could not be made (the program
// then runs on, outside, and should skip). Call it before any thread is started.
std::string EnterPrivateHost();

// Kills every process of the namespace except its first one and the caller, and waits until
// they are gone. Only for a process inside EnterPrivateHost's namespace.
void KillOtherProcesses();

}  // namespace e2e
