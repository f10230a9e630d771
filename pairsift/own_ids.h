// Labels that are their own ids: where every label of a side is NaN or a
// whole number, and they span fewer than about four per candidate, a
// label's id is its distance from the least, with no table to build or read.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "bits.h"

namespace pairsift {

// The ids of one side's labels, where they hold: label - least, exact since
// both are whole numbers less than 2^32 apart; NaN, which equals nothing,
// gets `none`, one past the largest id. +0.0 and -0.0 get the same id.
struct OwnIds {
  bool hold = false;
  double least = 0.0;
  std::uint32_t none = 0;

  std::uint32_t id(double label) const {
    return label != label ? none : static_cast<std::uint32_t>(label - least);
  }
};

// Whether v is a whole number (+-0 included): every double of 2^52 or more
// in magnitude is one, and the others convert to a 64-bit integer exactly.
inline bool is_whole(double v) {
  const double a = std::fabs(v);
  return a < 0x1p52 ? static_cast<double>(static_cast<std::int64_t>(v)) == v
                    : a < std::numeric_limits<double>::infinity();
}

// For each side of the pickable candidates, whether its labels are their
// own ids: all NaN or whole, spanning fewer than 4 * candidates + 64 values
// (and 2^31). One pass over the labels, shared out among the crew's
// threads; nothing holds once the caller's check says stop.
inline void find_own_ids(const double* pairs, const Pickable& pickable, Crew& crew, OwnIds ids[2]) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Each thread's in a cache line of its own.
  struct alignas(64) Range {
    double least[2] = {kInf, kInf};
    double most[2] = {-kInf, -kInf};
    bool whole[2] = {true, true};
  };
  const int workers = crew.workers_for(pickable.count);
  std::vector<Range> ranges(static_cast<std::size_t>(workers));
  crew.runs(workers, pickable.first_word, pickable.end_word,
            Crew::kRunsPerThread * static_cast<std::size_t>(workers),
            [&](std::size_t from, std::size_t to, Stop& stop, int worker) {
              // Kept in registers through the run, not in the shared slot.
              Range r = ranges[static_cast<std::size_t>(worker)];
              pickable.each_in(from, to, stop, [&](std::size_t i) {
                for (unsigned side = 0; side < 2; ++side) {
                  const double label = pairs[2 * i + side];
                  if (label != label) continue;
                  r.whole[side] &= is_whole(label);
                  r.least[side] = label < r.least[side] ? label : r.least[side];
                  r.most[side] = label > r.most[side] ? label : r.most[side];
                }
              });
              ranges[static_cast<std::size_t>(worker)] = r;
            });
  if (crew.stop().said) return;
  // +0.0 and -0.0 may stand for the least either way: the ids are the same.
  Range all;
  for (const Range& r : ranges) {
    for (unsigned side = 0; side < 2; ++side) {
      all.whole[side] &= r.whole[side];
      all.least[side] = r.least[side] < all.least[side] ? r.least[side] : all.least[side];
      all.most[side] = r.most[side] > all.most[side] ? r.most[side] : all.most[side];
    }
  }
  const double most_span = std::fmin(4.0 * static_cast<double>(pickable.count) + 64.0, 0x1p31);
  for (unsigned side = 0; side < 2; ++side) {
    const bool only_nan = all.least[side] == kInf;
    // Whole numbers less than 2^31 apart: their difference is exact.
    const bool hold = all.whole[side] && (only_nan || all.most[side] - all.least[side] < most_span);
    // The span is converted only where it holds, below 2^31 + 1.
    const double span = !hold || only_nan ? 0.0 : all.most[side] - all.least[side] + 1.0;
    ids[side] = OwnIds{hold, only_nan ? 0.0 : all.least[side], static_cast<std::uint32_t>(span)};
  }
}

}  // namespace pairsift
