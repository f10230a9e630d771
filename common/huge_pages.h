// Fresh working storage asked for in huge pages where the system offers
// them: the system's first touch of a 4 KiB page costs about 2 us here, so
// that a call over tens of millions of candidates spends up to two fifths
// of its time having its storage touched for the first time; a 2 MiB page
// costs a small part of its 512 small ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace siftcast {

// Storage this large the allocator maps anew for every call (32 MiB,
// glibc's largest threshold), so its pages are always fresh; smaller
// storage it may keep for the next call, already touched.
constexpr std::size_t kFreshFrom = std::size_t{32} << 20;

#if defined(__linux__)
// Advises the system of the pages of `page` bytes (a power of two) that lie
// wholly within [p, p + bytes), if there are any.
inline void advise_pages_within(void* p, std::size_t bytes, std::uintptr_t page, int advice) {
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t last = (begin + bytes) & ~(page - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, advice);
}
#endif

// Asks that the 2 MiB pages lying wholly within [p, p + bytes) be huge
// ones, where the storage is at least kFreshFrom and not yet touched
// (Linux: madvise, MADV_HUGEPAGE). The contents are the same either way;
// where the system refuses, or elsewhere, nothing changes.
inline void ask_huge_pages(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= kFreshFrom) advise_pages_within(p, bytes, std::uintptr_t{2} << 20, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

// An array of `count` T, left untouched (T is a plain type), in huge pages
// where the system offers them.
template <class T>
std::unique_ptr<T[]> fresh_array(std::size_t count) {
  std::unique_ptr<T[]> a(new T[count]);
  ask_huge_pages(a.get(), count * sizeof(T));
  return a;
}

}  // namespace siftcast
