// A stop check for the cores' tests: it says stop from its k-th question
// on (never, for 0), and counts the questions, from any thread.
#pragma once

#include <atomic>

struct StopAfter {
  long says_stop_at = 0;
  std::atomic<long> asked{0};

  explicit StopAfter(long k) : says_stop_at(k) {}
  static bool check(void* self) {
    StopAfter& s = *static_cast<StopAfter*>(self);
    const long question = ++s.asked;
    return s.says_stop_at != 0 && question >= s.says_stop_at;
  }
};
