#pragma once
// Hands the heap's free pages back to the system after decoders were freed: a decoder is thousands of
// allocations, and the C library would otherwise keep their pages for the next one. Any thread.

namespace vocaro::services {

void release_free_memory();

}  // namespace vocaro::services
