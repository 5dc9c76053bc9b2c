#pragma once
// This process's resident memory, as the kernel counts it, for tests that bound what decoders hold.

namespace vocaro::services::testing {

// AddressSanitizer keeps freed memory in quarantine, resident, to catch uses after free: there memory given
// back cannot be seen, only memory held.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kFreedMemoryStaysResident = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kFreedMemoryStaysResident = true;
#else
inline constexpr bool kFreedMemoryStaysResident = false;
#endif
#else
inline constexpr bool kFreedMemoryStaysResident = false;
#endif

// This process's resident memory (Linux: VmRSS from /proc/self/status; Windows: the working set), in kB; -1
// when unreadable. Memory freed earlier in the process (by other tests) is first handed back, so a baseline
// taken with this counts only what is in use.
long resident_kb();

// Whether the heap keeps the pages of freed memory resident where this runs: Wine's heap (unlike Windows')
// does not decommit free pages between blocks still in use, so there memory given back cannot be seen either.
bool heap_keeps_freed_pages();

}  // namespace vocaro::services::testing
