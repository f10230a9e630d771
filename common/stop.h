// The caller's check for whether to stop a long call early (Ctrl-C), as
// every core takes it, and how much work may pass between two questions.
#pragma once

#include <cstddef>
#include <vector>

#include "common/huge_pages.h"

namespace siftcast {

// About a millisecond of work, in entries swept or candidates handled,
// between the caller's questions.
constexpr std::size_t kStopWork = std::size_t{1} << 20;

// Fresh storage first touched between the caller's questions: 2 MiB, 512
// pages of 4 KiB, about a millisecond where the system takes 2 us to give
// a page its first touch.
constexpr std::size_t kStopBytes = std::size_t{1} << 21;

// The check and its argument, as the caller passed them (a null check is
// never asked); once it says stop, it stays said and is not asked again.
struct Stop {
  bool (*check)(void*) = nullptr;
  void* context = nullptr;
  bool said = false;

  bool now() {
    if (!said && check != nullptr) said = check(context);
    return said;
  }
};

// Calls touch(from, to) on [0, count) in runs of `per_run`, asking
// `stop` before every run but the first; false, with the rest untouched,
// once it says stop. For storage touched for the first time, whose pages
// cost the system far more than the work done on them.
template <class Touch>
bool in_stop_runs(std::size_t count, std::size_t per_run, Stop& stop, Touch&& touch) {
  for (std::size_t from = 0; from < count; from += per_run) {
    if (from != 0 && stop.now()) return false;
    touch(from, count - from < per_run ? count : from + per_run);
  }
  return true;
}

// Makes v `count` zeros, in runs of kStopBytes as in_stop_runs asks, in
// huge pages where fresh storage can have them; false once `stop` says
// stop, v then shorter.
template <class T>
bool zeros_in_stop_runs(std::vector<T>& v, std::size_t count, Stop& stop) {
  if (v.capacity() < count) {
    v.reserve(count);
    ask_huge_pages(v.data(), count * sizeof(T));
  }
  return in_stop_runs(count, kStopBytes / sizeof(T), stop,
                      [&](std::size_t, std::size_t to) { v.resize(to, T{}); });
}

}  // namespace siftcast
