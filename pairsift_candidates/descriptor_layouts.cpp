#include "descriptor_layouts.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/give_back.h"
#include "common/stop.h"

namespace pairsift_candidates {

namespace {

// Entries laid out in a part, at most: a question of the caller's check
// between two parts. The check for whole numbers, a few instructions an
// entry, takes smaller parts, to be shared out even on a small pair.
constexpr std::size_t kEntriesPerPart = siftcast::kStopWork;
constexpr std::size_t kEntriesPerCheck = std::size_t{1} << 16;

// A part's rows, read together so that the column-major input is read in
// runs (a multiple of kGroupRows), and its columns (a multiple of 8, whole
// steps of every layout).
constexpr std::int32_t kRowsTogether = 32;
constexpr std::int32_t kColumnsTogether = 32768;
static_assert(static_cast<std::size_t>(kRowsTogether) * kColumnsTogether <= kEntriesPerPart,
              "a part is at most a question's worth of entries");

template <class F>
decltype(auto) with_entries(const DescriptorMatrix& m, F&& f) {
  switch (m.cls) {
    case DescriptorClass::float64:
      return f(static_cast<const double*>(m.data));
    case DescriptorClass::float32:
      return f(static_cast<const float*>(m.data));
    case DescriptorClass::uint8:
      break;
  }
  return f(static_cast<const std::uint8_t*>(m.data));
}

std::size_t padded(std::int32_t rows, int multiple) {
  return (static_cast<std::size_t>(rows) + multiple - 1) / multiple * multiple;
}

// Where entry j of a row goes: within its tile row's steps, or within its
// group's steps in lane `lane`; the layout and the side fixed at compile
// time, since this runs once an entry.
template <Layout kLayout, bool kTileRow, class Entry>
void put_entry(unsigned char* base, int lane, std::int32_t j, Entry e) {
  const std::size_t col = static_cast<std::size_t>(j);
  const std::size_t lane_at = static_cast<std::size_t>(lane);
  if constexpr (kLayout == Layout::bytes) {
    const std::size_t step = col / 4;
    const std::size_t within = col % 4;
    if constexpr (kTileRow) {
      // Columns 0, 2, 1 and 3 of the step as 16-bit whole numbers.
      const std::uint16_t half = static_cast<std::uint16_t>(e);
      std::memcpy(base + step * 8 + (within % 2) * 4 + (within / 2) * 2, &half, 2);
    } else {
      base[step * 64 + lane_at * 4 + within] = static_cast<unsigned char>(e);
    }
  } else if constexpr (kLayout == Layout::bits) {
    base[kTileRow ? col : (col / 8) * 128 + lane_at * 8 + col % 8] = static_cast<unsigned char>(e);
  } else {
    const double v = static_cast<double>(e);
    std::memcpy(base + (kTileRow ? col * 8 : col * 128 + lane_at * 8), &v, sizeof v);
  }
}

// Entries (i, j) of `m` for rows [first_row, last_row), at most
// kRowsTogether, and columns [first_col, last_col), put where the layout
// keeps them, tile rows counted from `origin`.
template <Layout kLayout, bool kTileRow>
void put_entries(const DescriptorMatrix& m, unsigned char* base, std::size_t stride,
                 std::int32_t origin, std::int32_t first_row, std::int32_t last_row,
                 std::int32_t first_col, std::int32_t last_col, double* squares) {
  // The rows' sums of squares kept here and written once: the lines of
  // `squares` at either end of the run are the neighbouring parts' too.
  double sums[kRowsTogether] = {};
  with_entries(m, [&](const auto* v) {
    for (std::int32_t j = first_col; j < last_col; ++j) {
      const auto* column = v + static_cast<std::size_t>(j) * static_cast<std::size_t>(m.rows);
      for (std::int32_t i = first_row; i < last_row; ++i) {
        const std::size_t unit = kTileRow ? static_cast<std::size_t>(i - origin)
                                          : static_cast<std::size_t>(i / kGroupRows);
        put_entry<kLayout, kTileRow>(base + unit * stride, i % kGroupRows, j, column[i]);
        if constexpr (kLayout == Layout::bytes) {
          const double e = static_cast<double>(column[i]);
          sums[i - first_row] += e * e;
        }
      }
    }
  });
  if constexpr (kLayout == Layout::bytes) {
    for (std::int32_t i = first_row; i < last_row; ++i) squares[i - origin] += sums[i - first_row];
  }
}

template <bool kTileRow>
void put_entries(Layout layout, const DescriptorMatrix& m, unsigned char* base, std::size_t stride,
                 std::int32_t origin, std::int32_t first_row, std::int32_t last_row,
                 std::int32_t first_col, std::int32_t last_col, double* squares) {
  switch (layout) {
    case Layout::bytes:
      return put_entries<Layout::bytes, kTileRow>(m, base, stride, origin, first_row, last_row,
                                                  first_col, last_col, squares);
    case Layout::bits:
      return put_entries<Layout::bits, kTileRow>(m, base, stride, origin, first_row, last_row,
                                                 first_col, last_col, squares);
    case Layout::reals:
      return put_entries<Layout::reals, kTileRow>(m, base, stride, origin, first_row, last_row,
                                                  first_col, last_col, squares);
  }
}

std::size_t lay_out_parts_of(const DescriptorMatrix& m, int together) {
  const std::size_t runs = (padded(m.rows, together) + kRowsTogether - 1) / kRowsTogether;
  return runs * ((static_cast<std::size_t>(m.cols) + kColumnsTogether - 1) / kColumnsTogether);
}

std::size_t steps_of(Layout layout, std::int32_t cols) {
  const std::size_t cps = columns_per_step(layout);
  return (static_cast<std::size_t>(cols) + cps - 1) / cps;
}

// The storage a matrix takes as tile rows or groups in a layout, in words.
std::size_t words_of(const DescriptorMatrix& m, Layout layout, bool as_tile_rows) {
  const std::size_t steps = steps_of(layout, m.cols);
  return as_tile_rows
             ? padded(m.rows, kTileRows) * steps * row_step_bytes(layout) / 8
             : padded(m.rows, kGroupRows) / kGroupRows * steps * group_step_bytes(layout) / 8;
}

}  // namespace

DescriptorLayouts::DescriptorLayouts(const DescriptorMatrix& first, const DescriptorMatrix& second,
                                     DescriptorMetric metric)
    : first_(first), second_(second) {
  check_whole_ = metric == DescriptorMetric::l2 && first.cls != DescriptorClass::uint8;
  layout_ = metric == DescriptorMetric::hamming   ? Layout::bits
            : first.cls == DescriptorClass::uint8 ? Layout::bytes
                                                  : Layout::reals;
  const DescriptorMatrix* both[] = {&first, &second};
  for (int k = 0; k < 2; ++k) {
    const std::size_t count =
        static_cast<std::size_t>(both[k]->rows) * static_cast<std::size_t>(both[k]->cols);
    check_parts_[k] = check_whole_ ? (count + kEntriesPerCheck - 1) / kEntriesPerCheck : 0;
  }
  lay_out_parts_ = lay_out_parts_of(second, kGroupRows);
  // The layout the check may leave, reals, takes the most.
  groups_.words = words_of(second, layout_, false);
  groups_.storage.reset(new std::uint64_t[groups_.words]);
}

void DescriptorLayouts::check(std::size_t part) {
  if (other_.load(std::memory_order_relaxed)) return;
  const DescriptorMatrix& m = part < check_parts_[0] ? first_ : second_;
  const std::size_t from =
      (part < check_parts_[0] ? part : part - check_parts_[0]) * kEntriesPerCheck;
  const std::size_t to = std::min(
      from + kEntriesPerCheck, static_cast<std::size_t>(m.rows) * static_cast<std::size_t>(m.cols));
  with_entries(m, [&](const auto* v) {
    for (std::size_t i = from; i < to; ++i) {
      const double e = static_cast<double>(v[i]);
      if (!(e >= 0.0 && e <= 255.0 && e == static_cast<double>(static_cast<int>(e)))) {
        other_.store(true, std::memory_order_relaxed);
        return;
      }
    }
  });
}

void DescriptorLayouts::choose() {
  if (check_whole_) layout_ = other_.load() ? Layout::reals : Layout::bytes;
  // Both matrices have the same columns, so their rows the same steps.
  const std::size_t steps = steps_of(layout_, first_.cols);
  rows_.steps = groups_.steps = steps;
  rows_.stride = steps * row_step_bytes(layout_);
  groups_.stride = steps * group_step_bytes(layout_);
  if (layout_ == Layout::bytes) groups_.squares.assign(padded(second_.rows, kGroupRows), 0.0);
}

void DescriptorLayouts::lay_out(std::size_t part) {
  const std::size_t chunks =
      (static_cast<std::size_t>(second_.cols) + kColumnsTogether - 1) / kColumnsTogether;
  const std::int32_t first_row = static_cast<std::int32_t>(part / chunks) * kRowsTogether;
  const std::int32_t first_col = static_cast<std::int32_t>(part % chunks) * kColumnsTogether;
  lay_out(second_, false, first_row,
          std::min<std::int32_t>(static_cast<std::int32_t>(padded(second_.rows, kGroupRows)),
                                 first_row + kRowsTogether),
          first_col, std::min(second_.cols, first_col + kColumnsTogether), groups_);
}

bool DescriptorLayouts::give_back(siftcast::Stop& stop) {
  return siftcast::give_back_in_stop_runs(groups_.storage.get(), groups_.words * 8, stop);
}

bool DescriptorLayouts::lay_out_block(std::int32_t first, std::int32_t last, LaidOut& block,
                                      siftcast::Stop& stop) const {
  const std::int32_t rows = static_cast<std::int32_t>(padded(last - first, kTileRows));
  const std::size_t words = static_cast<std::size_t>(rows) * rows_.stride / 8;
  if (block.words < words) {
    block.storage.reset(new std::uint64_t[words]);
    block.words = words;
  }
  block.steps = rows_.steps;
  block.stride = rows_.stride;
  if (layout_ == Layout::bytes) block.squares.assign(static_cast<std::size_t>(rows), 0.0);
  // Columns a million entries at a time, whole steps of every layout.
  const std::int32_t together = static_cast<std::int32_t>(
      std::max<std::size_t>(8, kEntriesPerPart / static_cast<std::size_t>(rows) / 8 * 8));
  for (std::int32_t j = 0; j < first_.cols; j += together) {
    if (stop.now()) return false;
    lay_out(first_, true, first, first + rows, j, std::min(first_.cols, j + together), block);
  }
  return true;
}

// A run of rows and of columns: zeros for its share of the storage (the
// padding too), then its entries.
void DescriptorLayouts::lay_out(const DescriptorMatrix& m, bool as_tile_rows,
                                std::int32_t first_row, std::int32_t last_row,
                                std::int32_t first_col, std::int32_t last_col, LaidOut& out) const {
  const std::size_t cps = columns_per_step(layout_);
  const std::size_t step_bytes = as_tile_rows ? row_step_bytes(layout_) : group_step_bytes(layout_);
  unsigned char* base = reinterpret_cast<unsigned char*>(out.storage.get());
  const std::size_t first_step = static_cast<std::size_t>(first_col) / cps;
  const std::size_t last_step =
      last_col == m.cols ? out.steps : static_cast<std::size_t>(last_col) / cps;
  // Tile rows count from the block's first; groups from the matrix's.
  const std::int32_t origin = as_tile_rows ? first_row : 0;
  const std::int32_t first_unit = as_tile_rows ? 0 : first_row / kGroupRows;
  const std::int32_t last_unit = as_tile_rows ? last_row - first_row : last_row / kGroupRows;
  for (std::int32_t u = first_unit; u < last_unit; ++u) {
    std::memset(base + static_cast<std::size_t>(u) * out.stride + first_step * step_bytes, 0,
                (last_step - first_step) * step_bytes);
  }
  // The entries in runs of kRowsTogether rows, as put_entries takes them.
  const std::int32_t last_entry_row = std::min(m.rows, last_row);
  for (std::int32_t from = first_row; from < last_entry_row; from += kRowsTogether) {
    const std::int32_t to = std::min(last_entry_row, from + kRowsTogether);
    if (as_tile_rows) {
      put_entries<true>(layout_, m, base, out.stride, origin, from, to, first_col, last_col,
                        out.squares.data());
    } else {
      put_entries<false>(layout_, m, base, out.stride, origin, from, to, first_col, last_col,
                         out.squares.data());
    }
  }
}

}  // namespace pairsift_candidates
