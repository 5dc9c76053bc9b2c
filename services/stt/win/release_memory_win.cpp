#include <malloc.h>

#include "stt/release_memory.hpp"

namespace vocaro::services {

// The C runtime's heap decommits its free blocks; the system heap under it does the rest itself.
void release_free_memory() { _heapmin(); }

}  // namespace vocaro::services
