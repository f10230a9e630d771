// Which candidates the last batch's picks withdraw: the three ways a scan
// compares a candidate with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "bits.h"
#include "label_set.h"

namespace pairsift {

// Which candidates the previous batch of picks withdraws: none before the
// first batch,
struct NoPicks {
  SIFTCAST_HOT_INLINE bool conflicts(const double*) const { return false; }
};

// those that share an endpoint with up to kPicks picks, compared one by one
// (the unused places hold NaN, equal to nothing),
template <std::size_t kPicks>
struct FewPicks {
  double first[kPicks];
  double second[kPicks];

  // The picks are the last `picked` entries of `selected`.
  FewPicks(const double* pairs, const std::vector<std::int32_t>& selected, std::size_t picked) {
    for (std::size_t j = 0; j < kPicks; ++j) {
      first[j] = second[j] = std::numeric_limits<double>::quiet_NaN();
      if (j < picked) {
        const std::size_t i = static_cast<std::size_t>(selected[selected.size() - picked + j]);
        first[j] = pairs[2 * i];
        second[j] = pairs[2 * i + 1];
      }
    }
  }

  SIFTCAST_HOT_INLINE bool conflicts(const double* pair) const {
#if defined(SIFTCAST_SSE2)
    const __m128d p = _mm_loadu_pd(pair);
    __m128d equal = _mm_setzero_pd();
    for (std::size_t j = 0; j < kPicks; ++j) {
      equal = _mm_or_pd(equal, _mm_cmpeq_pd(p, _mm_set_pd(second[j], first[j])));
    }
    return _mm_movemask_pd(equal) != 0;
#else
    bool equal = false;
    for (std::size_t j = 0; j < kPicks; ++j) {
      equal |= (pair[0] == first[j]) | (pair[1] == second[j]);
    }
    return equal;
#endif
  }
};

// or those whose first endpoint is among the picks' first endpoints or
// whose second is among their second endpoints.
struct ManyPicks {
  const LabelSet& first;
  const LabelSet& second;

  SIFTCAST_HOT_INLINE bool conflicts(const double* pair) const {
    const Word first_bits = label_bits(pair[0]);
    const Word second_bits = label_bits(pair[1]);
    const Word first_hash = first.hash(first_bits);
    const Word second_hash = second.hash(second_bits);
    // Both filters first, so that the one branch nearly always goes one way.
    if (!(first.may_contain(first_hash) | second.may_contain(second_hash))) return false;
    return first.contains(first_bits, first_hash) || second.contains(second_bits, second_hash);
  }
};

}  // namespace pairsift
