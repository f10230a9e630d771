// The two matrices of descriptors laid out for the tile kernels: which
// layout their entries take, and the packing into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/stop.h"
#include "distance_kernels.h"
#include "nearest_candidates.h"

namespace pairsift_candidates {

// The layout for a pair of matrices and a metric: bits for hamming; bytes
// for l2 on whole numbers 0-255 (every uint8, and doubles or singles that
// hold only such) up to 32768 columns; reals otherwise. Whole numbers give
// the same distances in either layout, so the choice is one of speed only.
// False, with `layout` unset, when `stop` said stop while it looked.
bool choose_layout(const DescriptorMatrix& first, const DescriptorMatrix& second,
                   DescriptorMetric metric, Layout& layout, siftcast::Stop& stop);

// One matrix laid out: as tile rows (rows padded with zeros to a multiple
// of kTileRows) or as groups (to kGroupRows), with the steps of a row, and
// for bytes each row's sum of squares (0 for the padding).
struct LaidOut {
  std::vector<std::uint64_t> storage;
  std::size_t steps = 0;
  std::size_t stride = 0;  // bytes from one row (tile rows) or group to the next
  std::vector<double> squares;

  const unsigned char* at(std::size_t offset) const {
    return reinterpret_cast<const unsigned char*>(storage.data()) + offset;
  }
};

// The steps a row of `cols` columns takes in a layout.
std::size_t steps_for(Layout layout, std::int32_t cols);

// Lays `m` out as tile rows or as groups; false once `stop` says stop.
bool lay_out_rows(const DescriptorMatrix& m, Layout layout, LaidOut& out, siftcast::Stop& stop);
bool lay_out_groups(const DescriptorMatrix& m, Layout layout, LaidOut& out, siftcast::Stop& stop);

}  // namespace pairsift_candidates
