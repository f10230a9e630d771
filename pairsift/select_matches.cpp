#include "select_matches.h"

#include <cstddef>
#include <cstring>

// Vector instructions where the target has SSE2 (every x86-64); elsewhere,
// or with SIFTCAST_PORTABLE defined, the plain loops give the same bits.
#if defined(__SSE2__) && !defined(SIFTCAST_PORTABLE)
#define SIFTCAST_SSE2 1
#include <emmintrin.h>
#endif

namespace {

// Whether a candidate's first endpoint equals `first` or its second equals
// `second`, as IEEE comparisons (NaN equals nothing, +0.0 equals -0.0).
inline bool shares_endpoint(const double* pair, double first, double second) {
#if defined(SIFTCAST_SSE2)
  // Both comparisons in one vector compare, a third of the cost of two
  // scalar ones with their NaN checks.
  const __m128d equal = _mm_cmpeq_pd(_mm_loadu_pd(pair), _mm_set_pd(second, first));
  return _mm_movemask_pd(equal) != 0;
#else
  return (pair[0] == first) | (pair[1] == second);
#endif
}

// `score` if `keep`, else +0.0, without a branch: masking the bits keeps the
// choice out of the branch predictor, which could not learn it.
inline double score_if(bool keep, double score) {
  std::uint64_t bits;
  std::memcpy(&bits, &score, sizeof bits);
  bits &= std::uint64_t{0} - static_cast<std::uint64_t>(keep);
  std::memcpy(&score, &bits, sizeof bits);
  return score;
}

// When to skip withdrawn candidates by their flag rather than read them all:
// below one available candidate in eight, or, once the candidates' data
// (24 bytes each) outgrow the caches and reading them is what costs, below
// two in three.
inline bool worth_skipping(std::size_t live, std::size_t range) {
  constexpr std::size_t kCachedCandidates = std::size_t{1} << 17;
  return range > kCachedCandidates ? live * 3 < range * 2 : live * 8 < range;
}

// One scan after a pick: withdraws every available candidate in [lo, hi)
// that shares an endpoint with the pick and finds the best survivor. Whether
// a candidate is withdrawn depends only on the pick, so pruning and searching
// can share the scan. Each way returns the best survivor's index or -1 and
// counts the withdrawals in `withdrawn`.
struct Scan {
  const double* scores;
  const double* pairs;
  std::vector<bool>& available;
  double first;
  double second;
  std::size_t withdrawn = 0;

  // While many candidates are available, their flags follow no pattern that
  // a branch predictor could learn, so every candidate's data are read and
  // its flag only masks the outcome; the remaining branches are rare.
  std::int32_t read_all(std::size_t lo, std::size_t hi) {
    double best = 0.0;
    std::int32_t b = -1;
    auto flag = available.begin() + static_cast<std::ptrdiff_t>(lo);
    for (std::size_t i = lo; i < hi; ++i, ++flag) {
      const bool set = *flag;
      if (shares_endpoint(pairs + 2 * i, first, second)) {
        if (set) {
          *flag = false;
          ++withdrawn;
        }
        continue;
      }
      // A withdrawn candidate competes with +0.0, which never wins.
      const double s = score_if(set, scores[i]);
      if (s > best) {
        best = s;
        b = static_cast<std::int32_t>(i);
      }
    }
    return b;
  }

  // Once few are available, skipping the withdrawn ones by their flag is a
  // branch that predicts well, and it spares their data. Also narrows
  // [lo, hi) to the survivors it saw.
  std::int32_t skip_withdrawn(std::size_t& lo, std::size_t& hi) {
    double best = 0.0;
    std::int32_t b = -1;
    std::size_t first_seen = hi;
    std::size_t last_seen = lo;
    auto flag = available.begin() + static_cast<std::ptrdiff_t>(lo);
    for (std::size_t i = lo; i < hi; ++i, ++flag) {
      if (!*flag) continue;
      if (shares_endpoint(pairs + 2 * i, first, second)) {
        *flag = false;
        ++withdrawn;
        continue;
      }
      if (first_seen == hi) first_seen = i;
      last_seen = i;
      if (scores[i] > best) {
        best = scores[i];
        b = static_cast<std::int32_t>(i);
      }
    }
    lo = first_seen;
    hi = first_seen == hi ? first_seen : last_seen + 1;
    return b;
  }
};

}  // namespace

void select_matches(const double* scores, std::int32_t n, const double* pairs,
                    std::vector<std::int32_t>& selected) {
  if (n <= 0) return;
  const std::size_t count = static_cast<std::size_t>(n);

  // One flag per candidate: set while it can still be picked or withdrawn.
  std::vector<bool> available(count, true);
  std::size_t live = count;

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
    if (s == 0.0) {
      available[i] = false;
      --live;
    }
  }

  // Every flag outside [lo, hi) is clear.
  std::size_t lo = 0;
  std::size_t hi = count;
  while (b >= 0) {
    // Withdraw b by its own flag: a NaN endpoint would not match itself.
    available[static_cast<std::size_t>(b)] = false;
    --live;
    selected.push_back(b);
    Scan scan{scores, pairs, available, pairs[2 * static_cast<std::size_t>(b)],
              pairs[2 * static_cast<std::size_t>(b) + 1]};
    b = worth_skipping(live, hi - lo) ? scan.skip_withdrawn(lo, hi) : scan.read_all(lo, hi);
    live -= scan.withdrawn;
  }
}
