// Hands freed heap memory back to the kernel after a burst.
#include "core/heap.h"

#include <malloc.h>

namespace tvo::core {

void returnFreedMemory() noexcept { ::malloc_trim(0); }

}  // namespace tvo::core
