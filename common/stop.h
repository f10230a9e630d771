// The caller's check for whether to stop a long call early (Ctrl-C), as
// every core takes it, and how much work may pass between two questions.
#pragma once

#include <cstddef>

namespace siftcast {

// About a millisecond of work, in entries swept or candidates handled,
// between the caller's questions.
constexpr std::size_t kStopWork = std::size_t{1} << 20;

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

}  // namespace siftcast
