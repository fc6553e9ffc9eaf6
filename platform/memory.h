// Giving the memory the allocator keeps after frees back to the system.
#pragma once

namespace platform {

// Returns to the system the free memory the heap holds on to: called when a session has ended,
// so that what its threads allocated and freed does not stay resident for the service's lifetime.
// On glibc malloc_trim (every arena, free pages inside them too); on Windows HeapCompact of the
// process heap.
void ReturnFreedMemory();

}  // namespace platform
