/*
 * Hands freed heap memory back to the system through glibc.
 */
#include <malloc.h>

#include "stt/release_memory.hpp"

namespace vocaro::services {

void release_free_memory() { malloc_trim(0); }

}  // namespace vocaro::services
