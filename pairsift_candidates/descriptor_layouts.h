// The two matrices of descriptors laid out for the tile kernels: which
// layout their entries take, and the packing into it, shared out among the
// search's threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/threads.h"
#include "distance_kernels.h"
#include "nearest_candidates.h"

namespace pairsift_candidates {

// One matrix laid out: as tile rows (rows padded with zeros to a multiple
// of kTileRows) or as groups (to kGroupRows), with the steps of a row, and
// for bytes each row's sum of squares (0 for the padding).
struct LaidOut {
  std::unique_ptr<std::uint64_t[]> storage;
  std::size_t steps = 0;
  std::size_t stride = 0;  // bytes from one row (tile rows) or group to the next
  std::vector<double> squares;

  const unsigned char* at(std::size_t offset) const {
    return reinterpret_cast<const unsigned char*>(storage.get()) + offset;
  }
};

struct LaidOutPair {
  Layout layout = Layout::reals;
  LaidOut rows;    // the first matrix, as tile rows
  LaidOut groups;  // the second, as groups
};

// Chooses the layout for the pair and a metric: bits for hamming; bytes
// for l2 on whole numbers 0-255 (every uint8, and doubles or singles that
// hold only such) up to 32768 columns; reals otherwise. Whole numbers give
// the same distances in either layout, so the choice is one of speed only.
// Then lays both out, in parts of about a million entries shared out among
// `workers` threads, each asking `shared` before it starts (the first
// part aside). False once told to stop.
bool lay_out(const DescriptorMatrix& first, const DescriptorMatrix& second,
             DescriptorMetric metric, int workers, siftcast::SharedStop& shared,
             LaidOutPair& out);

}  // namespace pairsift_candidates
