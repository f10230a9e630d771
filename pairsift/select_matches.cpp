#include "select_matches.h"

#include <cstddef>

void select_matches(const double* scores, std::int32_t n, const double* pairs,
                    std::vector<std::int32_t>& selected) {
  if (n <= 0) return;
  const std::size_t count = static_cast<std::size_t>(n);

  // One flag per candidate: set while it can still be picked or withdrawn.
  std::vector<bool> available(count, true);

  // First search, over every candidate. A zero score (of either sign) can
  // never win, so its flag goes now and spares it every endpoint comparison.
  double best = 0.0;
  std::int32_t b = -1;
  for (std::size_t i = 0; i < count; ++i) {
    const double s = scores[i];
    if (s > best) {
      best = s;
      b = static_cast<std::int32_t>(i);
    }
    if (s == 0.0) available[i] = false;
  }

  while (b >= 0) {
    // Withdraw b by its own flag: a NaN endpoint would not match itself.
    available[b] = false;
    selected.push_back(b);
    const double first = pairs[2 * static_cast<std::size_t>(b)];
    const double second = pairs[2 * static_cast<std::size_t>(b) + 1];

    // Whether a candidate is withdrawn depends only on b, so one scan both
    // prunes and searches the survivors for the next pick.
    best = 0.0;
    b = -1;
    for (std::size_t i = 0; i < count; ++i) {
      if (!available[i]) continue;
      if (pairs[2 * i] == first || pairs[2 * i + 1] == second) {
        available[i] = false;
      } else if (scores[i] > best) {
        best = scores[i];
        b = static_cast<std::int32_t>(i);
      }
    }
  }
}
