// The two matrices of descriptors laid out for the tile kernels: which
// layout their entries take, and the packing into it, in parts for the
// search's threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <memory>
#include <vector>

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

// Both matrices laid out, in parts that the search's threads share: first
// the parts of the check for whole numbers (none where the class or the
// metric settles the layout), then choose(), then the parts of the layout.
// Parts of one kind may run at once on any threads; each is about a
// million entries.
//
// The layout: bits for hamming; bytes for l2 on whole numbers 0-255 (every
// uint8, and doubles or singles that hold only such) up to 32768 columns;
// reals otherwise. Whole numbers give the same distances in either layout,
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
  std::size_t lay_out_parts() const { return lay_out_parts_[0] + lay_out_parts_[1]; }
  void lay_out(std::size_t part);

  Layout layout() const { return layout_; }
  const LaidOut& rows() const { return rows_; }      // the first matrix, as tile rows
  const LaidOut& groups() const { return groups_; }  // the second, as groups

 private:
  void lay_out(const DescriptorMatrix& m, bool as_tile_rows, LaidOut& out, std::size_t part);

  DescriptorMatrix first_;
  DescriptorMatrix second_;
  Layout layout_;
  bool check_whole_;
  std::size_t check_parts_[2];
  std::size_t lay_out_parts_[2];
  std::atomic<bool> other_{false};  // an entry the check found not whole 0-255
  LaidOut rows_;
  LaidOut groups_;
};

}  // namespace pairsift_candidates
