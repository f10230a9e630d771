// The two matrices of descriptors laid out for the tile kernels: which
// layout their entries take, and the packing into it, in parts for the
// search's threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/stop.h"
#include "distance_kernels.h"
#include "nearest_candidates.h"

namespace pairsift_candidates {

// One matrix laid out: as tile rows (rows padded with zeros to a multiple
// of kTileRows) or as groups (to kGroupRows), with the steps of a row, and
// for bytes each row's sum of squares (0 for the padding).
struct LaidOut {
  std::unique_ptr<std::uint64_t[]> storage;
  std::size_t words = 0;  // of storage
  std::size_t steps = 0;
  std::size_t stride = 0;  // bytes from one row (tile rows) or group to the next
  std::vector<double> squares;

  const unsigned char* at(std::size_t offset) const {
    return reinterpret_cast<const unsigned char*>(storage.get()) + offset;
  }
};

// The second matrix laid out whole, in parts that the search's threads
// share: first the parts of the check for whole numbers in both (none
// where the class or the metric settles the layout), then choose(), then
// the parts of the layout, each at most a million entries. Parts of one
// kind may run at once on any threads. The first matrix is laid out a
// block of rows at a time, by the thread that searches for them, into
// storage of its own.
//
// The layout: bits for hamming; bytes for l2 on whole numbers 0-255 (every
// uint8, and doubles or singles that hold only such), at any width, since
// the search sums a pair's dot product 32768 columns at a time, where it
// stays in 31 bits; reals otherwise. Whole numbers give the same distances in either layout,
// so the choice is one of speed alone.
class DescriptorLayouts {
 public:
  // Allocates the storage, as much as the largest layout the pair may
  // take (untouched until laid out).
  DescriptorLayouts(const DescriptorMatrix& first, const DescriptorMatrix& second,
                    DescriptorMetric metric);

  std::size_t check_parts() const { return check_parts_[0] + check_parts_[1]; }
  void check(std::size_t part);
  void choose();
  std::size_t lay_out_parts() const { return lay_out_parts_; }
  void lay_out(std::size_t part);

  // Rows [first, last) of the first matrix as tile rows (padded to a
  // multiple of kTileRows) in `block`, asking `stop` before each part of a
  // million entries; false once it says stop.
  bool lay_out_block(std::int32_t first, std::int32_t last, LaidOut& block,
                     siftcast::Stop& stop) const;

  Layout layout() const { return layout_; }
  // The second matrix's storage given back to the system in runs, asking
  // `stop` between them, once the search is done with it (see give_back.h).
  bool give_back(siftcast::Stop& stop);

  const LaidOut& groups() const { return groups_; }  // the second matrix, as groups

 private:
  // Rows [first_row, last_row) and columns [first_col, last_col) of m
  // into out, whose first row or group is the run's; zeros beneath.
  void lay_out(const DescriptorMatrix& m, bool as_tile_rows, std::int32_t first_row,
               std::int32_t last_row, std::int32_t first_col, std::int32_t last_col,
               LaidOut& out) const;

  DescriptorMatrix first_;
  DescriptorMatrix second_;
  Layout layout_;
  bool check_whole_;
  std::size_t check_parts_[2];
  std::size_t lay_out_parts_;
  std::atomic<bool> other_{false};  // an entry the check found not whole 0-255
  LaidOut rows_;                    // a tile row's steps and stride, for the blocks
  LaidOut groups_;
};

}  // namespace pairsift_candidates
