// What the labels of a few candidates tell of them all: whether a side's
// labels crowd (many candidates to a label, as in all-pairs lists, where
// each pick withdraws many rivals and the scans take the picks cheaply,
// while a small first batch would tell nothing, since its best few rarely
// share a label), and whether they could be their own ids.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "bits.h"
#include "own_ids.h"

namespace pairsift {

// The candidates whose labels are read, at places fixed for a count: 4
// times the fourth root of the count, as a power of two from 64 to
// kMostSampled, which finds the crowding of all-pairs lists of any size
// (a label to the square root of the count; about 8 equal pairs
// expected).
constexpr std::size_t kMostSampled = 1024;
inline std::size_t sample_size(std::size_t count) {
  std::size_t s = 64;
  while (s < kMostSampled && (s / 4) * (s / 4) * (s / 4) * (s / 4) < count) s *= 2;
  return s;
}
// Crowded: at least kCrowdedEqual equal pairs among a side's sampled
// labels, and about kCrowded candidates a label or more.
constexpr std::size_t kCrowdedEqual = 3;
constexpr std::size_t kCrowded = 16;

// The places, sample_size(count) of them, each below `count` (at least 1),
// drawn by a fixed sequence scaled to the count, so that no stride of the
// input lines up with them.
inline void sample_places(std::size_t count, std::size_t places[kMostSampled]) {
  Word at = 0x2545f4914f6cdd1du;
  const std::size_t sampled = sample_size(count);
  for (std::size_t k = 0; k < sampled; ++k) {
    at = at * 6364136223846793005u + 1442695040888963407u;
    places[k] = static_cast<std::size_t>((at >> 32) * count >> 32);
  }
}

struct LabelSample {
  bool crowded = false;        // on either side
  bool own_ids_likely = true;  // on both sides: all NaN or whole, spanning < 4 a candidate
};

// Reads the labels at the sample's places. Equal pairs are counted through
// a small table of each side's labels (NaN equals nothing; +0.0 equals
// -0.0): the share of equal pairs among the s(s-1)/2 estimates the share
// of all pairs of candidates that share a label, about (candidates a
// label) / count.
inline LabelSample sample_labels(const double* pairs, std::size_t count) {
  const std::size_t sampled = sample_size(count);
  const std::size_t slots = 2 * sampled;
  const std::size_t sample_pairs = sampled * (sampled - 1) / 2;
  const unsigned shift = 64 - lowest_bit(slots);  // a hash to one of the slots
  std::size_t places[kMostSampled];
  sample_places(count, places);
  LabelSample sample;
  for (std::size_t side = 0; side < 2; ++side) {
    // Each slot's label and how many of the sample hold it, of the first
    // `slots` (only they are cleared).
    Word label_of[2 * kMostSampled];
    unsigned short held[2 * kMostSampled];
    std::fill(held, held + slots, 0);
    std::size_t equal = 0;
    double least = 0.0, most = 0.0;
    bool any = false;
    bool whole = true;
    for (std::size_t k = 0; k < sampled; ++k) {
      const double label = pairs[2 * places[k] + side];
      if (label != label) continue;
      whole &= is_whole(label);
      least = any && least < label ? least : label;
      most = any && most > label ? most : label;
      any = true;
      const Word bits = label_bits(label);
      std::size_t s = static_cast<std::size_t>((bits * 0x9e3779b97f4a7c15u) >> shift);
      while (held[s] != 0 && label_of[s] != bits) s = (s + 1) & (slots - 1);
      equal += held[s]++;
      label_of[s] = bits;
    }
    if (!whole || (any && most - least >= 4.0 * static_cast<double>(count) + 64.0)) {
      sample.own_ids_likely = false;
    }
    if (equal >= kCrowdedEqual && equal * count >= kCrowded * sample_pairs) sample.crowded = true;
  }
  return sample;
}

}  // namespace pairsift
