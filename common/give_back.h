// Working storage given back to the system while a call still runs, where
// the system allows: a call over tens of millions of candidates would
// otherwise give back hundreds of megabytes as it returns, tens of
// milliseconds after its last question of the caller's stop check, since
// the system releases memory a page at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/huge_pages.h"
#include "common/stop.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace siftcast {

// The least storage worth giving back as a call goes: this large, the
// allocator maps it anew for every call, so its release is paid every call;
// smaller storage it keeps for the next call, already touched, which giving
// back would only cost (4 to 9 % of a call on a million candidates).
constexpr std::size_t kGiveBackFrom = kFreshFrom;

// Gives the pages that lie wholly within [p, p + bytes) back to the system
// (Linux: madvise, MADV_DONTNEED); their contents are lost, and a later
// touch would find zeros, so only storage that is never read again goes.
// Elsewhere, or where the system refuses, nothing changes.
inline void give_back(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_DONTNEED)
  advise_pages_within(p, bytes, 4096, MADV_DONTNEED);
#else
  (void)p;
  (void)bytes;
#endif
}

// Gives [p, p + bytes) back in runs of kStopBytes, asking `stop` between
// them, where it is at least kGiveBackFrom (smaller storage is left to the
// allocator); false, with the rest kept, once `stop` says stop. For storage
// released after a call's last piece of work, whose release a page at a
// time would otherwise follow its last question.
inline bool give_back_in_stop_runs(void* p, std::size_t bytes, Stop& stop) {
  if (bytes < kGiveBackFrom) return true;
  unsigned char* base = static_cast<unsigned char*>(p);
  return in_stop_runs(bytes, kStopBytes, stop,
                      [&](std::size_t from, std::size_t to) { give_back(base + from, to - from); });
}

}  // namespace siftcast
