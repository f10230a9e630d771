// Whether the labels of a side crowd: many candidates to a label, as in
// all-pairs lists, where each pick withdraws many rivals and the scans take
// the picks cheaply, while a small first batch would tell nothing (its best
// few rarely share a label).
#pragma once

#include <cstddef>

#include "bits.h"

namespace pairsift {

// The candidates whose labels are compared, at places fixed for a count.
constexpr std::size_t kCrowdingSample = 64;
// Crowded: at least kCrowdedEqual equal pairs among a side's sample, and
// about kCrowded candidates a label or more.
constexpr std::size_t kCrowdedEqual = 3;
constexpr std::size_t kCrowded = 16;

// The places, each below `count` (at least 1), drawn by a fixed sequence
// scaled to the count, so that no stride of the input lines up with them.
inline void crowding_places(std::size_t count, std::size_t places[kCrowdingSample]) {
  Word at = 0x2545f4914f6cdd1du;
  for (std::size_t k = 0; k < kCrowdingSample; ++k) {
    at = at * 6364136223846793005u + 1442695040888963407u;
    places[k] = static_cast<std::size_t>((at >> 32) * count >> 32);
  }
}

// Whether either side's labels crowd, told from its sample: the share of
// equal pairs among the sample's s(s-1)/2 estimates the share of all pairs
// of candidates that share a label, about (candidates a label) / count.
// Labels compare as doubles (NaN equals nothing; +0.0 equals -0.0).
inline bool crowded_labels(const double* pairs, std::size_t count) {
  constexpr std::size_t kPairs = kCrowdingSample * (kCrowdingSample - 1) / 2;
  std::size_t places[kCrowdingSample];
  crowding_places(count, places);
  for (std::size_t side = 0; side < 2; ++side) {
    std::size_t equal = 0;
    for (std::size_t a = 0; a < kCrowdingSample; ++a) {
      const double label = pairs[2 * places[a] + side];
      for (std::size_t b = a + 1; b < kCrowdingSample; ++b) {
        equal += label == pairs[2 * places[b] + side];
      }
    }
    if (equal >= kCrowdedEqual && equal * count >= kCrowded * kPairs) return true;
  }
  return false;
}

}  // namespace pairsift
