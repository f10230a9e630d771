// Large working arrays in huge pages, where the system offers them: a
// page of 2 MiB is given its first touch, and given back, in about the
// time of a few of 4 KiB, so that a call over tens of millions of
// candidates neither waits on the system for most of its time nor for
// tens of milliseconds as it returns, after its last question. Which pages
// back an array changes no bit of what is stored in it.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace siftcast {

// Asks for huge pages on the whole 2 MiB blocks within [p, p + bytes):
// on Linux, where transparent huge pages are offered for the arrays that
// ask (madvise), before their first touch; elsewhere, or where the system
// refuses, nothing changes.
inline void ask_huge_pages(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace siftcast
