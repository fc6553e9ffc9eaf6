/*
 * The argument 0 asks for no extra free space to be kept.
 */
#include <malloc.h>

#include "platform/memory.h"

namespace platform {

void ReturnFreedMemory() { malloc_trim(0); }

}  // namespace platform
