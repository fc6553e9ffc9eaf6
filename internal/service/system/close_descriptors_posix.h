// Closing the descriptors that a started program must not inherit, in a forked child before it
// runs the program.
#pragma once

namespace winsystem {

// close_range(2) as the kernel offers it; replaceable in tests.
using CloseRangeFunction = int (*)(unsigned first, unsigned last, int flags);

// Marks every descriptor from 3 on close-on-exec with one close_range call; where that fails (an
// older kernel), closes them one by one below `limit` (the process's descriptor limit), all but
// `keep`. Only async-signal-safe calls, for a forked child.
void CloseDescriptorsOnExec(int keep, long limit, CloseRangeFunction close_range_function);

}  // namespace winsystem
