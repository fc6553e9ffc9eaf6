/*
 * Compacts with flag 0, so the heap's own locking stays on.
 */
#include <windows.h>

#include "platform/memory.h"

namespace platform {

void ReturnFreedMemory() { HeapCompact(GetProcessHeap(), 0); }

}  // namespace platform
