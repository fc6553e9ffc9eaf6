#include <malloc.h>

#include "internal/platform/memory.h"

namespace platform {

void ReturnFreedMemory() { malloc_trim(0); }

}  // namespace platform
