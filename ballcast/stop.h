// A caller's check for whether to stop a long projection early (Ctrl-C).
#pragma once

#include <cstddef>

namespace ballcast {

// About a millisecond of sweeping, in entries, between the caller's checks.
constexpr std::size_t kStopEntries = std::size_t{1} << 20;

// The check and its argument, as the caller passed them (a null check is
// never asked); once it says stop, it stays said.
struct Stop {
  bool (*check)(void*) = nullptr;
  void* context = nullptr;
  bool said = false;

  bool now() {
    if (!said && check != nullptr) said = check(context);
    return said;
  }
};

}  // namespace ballcast
