#include "descriptor_layouts.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace pairsift_candidates {

namespace {

// Entries looked at or laid out in a part: a question of the caller's
// check between two parts.
constexpr std::size_t kEntriesPerPart = siftcast::kStopWork;

// A part's rows, read together so that the column-major input is read in
// runs (a multiple of kGroupRows), and its columns: all of them for bytes
// (at most 4 * kMostByteSteps), whose sums of squares a part makes whole.
constexpr std::int32_t kRowsTogether = 32;
constexpr std::int32_t kColumnsTogether = 32768;
static_assert(static_cast<std::size_t>(kRowsTogether) * kColumnsTogether <= kEntriesPerPart,
              "a part is at most a question's worth of entries");
static_assert(kColumnsTogether >= 4 * static_cast<std::int32_t>(kMostByteSteps),
              "bytes take their columns in one part");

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

// Calls part(p) for p in [0, parts) on `workers` threads, each part but the
// first asking the caller's check before it starts; false once told to stop.
template <class Part>
bool in_parts(std::size_t parts, int workers, siftcast::SharedStop& shared, Part&& part) {
  std::vector<siftcast::Stop> stops(static_cast<std::size_t>(std::max(workers, 1)),
                                    shared.for_thread());
  siftcast::share_parts(workers, parts, [&](std::size_t p, int worker) {
    if (shared.stopped() || (p != 0 && stops[static_cast<std::size_t>(worker)].now())) return;
    part(p);
  });
  return !shared.stopped();
}

std::size_t columns_per_step(Layout layout) {
  return layout == Layout::bytes ? 4 : layout == Layout::bits ? 8 : 1;
}

std::size_t padded(std::int32_t rows, int multiple) {
  return (static_cast<std::size_t>(rows) + multiple - 1) / multiple * multiple;
}

// Whether both matrices hold whole numbers 0-255 alone; false too when told
// to stop (`stopped` then says so).
bool whole_bytes(const DescriptorMatrix& first, const DescriptorMatrix& second, int workers,
                 siftcast::SharedStop& shared, bool& stopped) {
  const DescriptorMatrix* both[] = {&first, &second};
  std::size_t parts_of[2];
  for (int k = 0; k < 2; ++k) {
    const std::size_t count =
        static_cast<std::size_t>(both[k]->rows) * static_cast<std::size_t>(both[k]->cols);
    parts_of[k] = both[k]->cls == DescriptorClass::uint8 ? 0 : (count + kEntriesPerPart - 1) / kEntriesPerPart;
  }
  std::atomic<bool> other{false};
  stopped = !in_parts(parts_of[0] + parts_of[1], workers, shared, [&](std::size_t p) {
    if (other.load(std::memory_order_relaxed)) return;
    const DescriptorMatrix& m = p < parts_of[0] ? first : second;
    const std::size_t from = (p < parts_of[0] ? p : p - parts_of[0]) * kEntriesPerPart;
    const std::size_t to = std::min(from + kEntriesPerPart,
                                    static_cast<std::size_t>(m.rows) * static_cast<std::size_t>(m.cols));
    with_entries(m, [&](const auto* v) {
      for (std::size_t i = from; i < to; ++i) {
        const double e = static_cast<double>(v[i]);
        if (!(e >= 0.0 && e <= 255.0 && e == static_cast<double>(static_cast<int>(e)))) {
          other.store(true, std::memory_order_relaxed);
          return;
        }
      }
    });
  });
  return !stopped && !other.load();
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

// Entries (i, j) of `m` for rows [first_row, last_row) and columns
// [first_col, last_col), put where the layout keeps them.
template <Layout kLayout, bool kTileRow>
void put_entries(const DescriptorMatrix& m, unsigned char* base, std::size_t stride,
                 std::int32_t first_row, std::int32_t last_row, std::int32_t first_col,
                 std::int32_t last_col, double* squares) {
  with_entries(m, [&](const auto* v) {
    for (std::int32_t j = first_col; j < last_col; ++j) {
      const auto* column = v + static_cast<std::size_t>(j) * static_cast<std::size_t>(m.rows);
      for (std::int32_t i = first_row; i < last_row; ++i) {
        const std::size_t unit = kTileRow ? static_cast<std::size_t>(i)
                                          : static_cast<std::size_t>(i / kGroupRows);
        put_entry<kLayout, kTileRow>(base + unit * stride, i % kGroupRows, j, column[i]);
        if constexpr (kLayout == Layout::bytes) {
          const double e = static_cast<double>(column[i]);
          squares[i] += e * e;
        }
      }
    }
  });
}

template <bool kTileRow>
void put_entries(Layout layout, const DescriptorMatrix& m, unsigned char* base,
                 std::size_t stride, std::int32_t first_row, std::int32_t last_row,
                 std::int32_t first_col, std::int32_t last_col, double* squares) {
  switch (layout) {
    case Layout::bytes:
      return put_entries<Layout::bytes, kTileRow>(m, base, stride, first_row, last_row, first_col,
                                                  last_col, squares);
    case Layout::bits:
      return put_entries<Layout::bits, kTileRow>(m, base, stride, first_row, last_row, first_col,
                                                 last_col, squares);
    case Layout::reals:
      return put_entries<Layout::reals, kTileRow>(m, base, stride, first_row, last_row, first_col,
                                                  last_col, squares);
  }
}

// Lays `m` out as tile rows or as groups, each part a run of rows and of
// columns: it zeroes its own share of the storage (the padding too) and
// writes its entries there.
bool lay_out_one(const DescriptorMatrix& m, Layout layout, bool as_tile_rows, int workers,
                 siftcast::SharedStop& shared, LaidOut& out) {
  const std::size_t cps = columns_per_step(layout);
  out.steps = (static_cast<std::size_t>(m.cols) + cps - 1) / cps;
  const int together = as_tile_rows ? kTileRows : kGroupRows;
  const std::size_t rows = padded(m.rows, together);
  const std::size_t step_bytes = as_tile_rows ? row_step_bytes(layout) : group_step_bytes(layout);
  out.stride = out.steps * step_bytes;
  const std::size_t bytes = as_tile_rows ? rows * out.stride : rows / kGroupRows * out.stride;
  out.storage.reset(new std::uint64_t[bytes / 8]);
  unsigned char* base = reinterpret_cast<unsigned char*>(out.storage.get());
  if (layout == Layout::bytes) out.squares.assign(rows, 0.0);
  const std::size_t runs = (rows + kRowsTogether - 1) / kRowsTogether;
  const std::size_t chunks = (static_cast<std::size_t>(m.cols) + kColumnsTogether - 1) / kColumnsTogether;
  return in_parts(runs * chunks, workers, shared, [&](std::size_t p) {
    const std::int32_t first_row = static_cast<std::int32_t>(p / chunks) * kRowsTogether;
    const std::int32_t last_row = std::min<std::int32_t>(static_cast<std::int32_t>(rows), first_row + kRowsTogether);
    const std::int32_t first_col = static_cast<std::int32_t>(p % chunks) * kColumnsTogether;
    const std::int32_t last_col = std::min(m.cols, first_col + kColumnsTogether);
    const std::size_t first_step = static_cast<std::size_t>(first_col) / cps;
    const std::size_t last_step = last_col == m.cols ? out.steps : static_cast<std::size_t>(last_col) / cps;
    // Zeros beneath, for the padding and the bytes written one at a time.
    if (as_tile_rows) {
      for (std::int32_t i = first_row; i < last_row; ++i) {
        std::memset(base + static_cast<std::size_t>(i) * out.stride + first_step * step_bytes, 0,
                    (last_step - first_step) * step_bytes);
      }
    } else {
      for (std::int32_t g = first_row / kGroupRows; g < last_row / kGroupRows; ++g) {
        std::memset(base + static_cast<std::size_t>(g) * out.stride + first_step * step_bytes, 0,
                    (last_step - first_step) * step_bytes);
      }
    }
    const std::int32_t last_entry_row = std::min(m.rows, last_row);
    double* squares = out.squares.data();
    if (as_tile_rows) {
      put_entries<true>(layout, m, base, out.stride, first_row, last_entry_row, first_col, last_col,
                        squares);
    } else {
      put_entries<false>(layout, m, base, out.stride, first_row, last_entry_row, first_col,
                         last_col, squares);
    }
  });
}

}  // namespace

bool lay_out(const DescriptorMatrix& first, const DescriptorMatrix& second,
             DescriptorMetric metric, int workers, siftcast::SharedStop& shared,
             LaidOutPair& out) {
  if (metric == DescriptorMetric::hamming) {
    out.layout = Layout::bits;
  } else {
    bool stopped = false;
    const bool whole = first.cols <= 4 * static_cast<std::int32_t>(kMostByteSteps) &&
                       whole_bytes(first, second, workers, shared, stopped);
    if (stopped) return false;
    out.layout = whole ? Layout::bytes : Layout::reals;
  }
  return lay_out_one(first, out.layout, true, workers, shared, out.rows) &&
         lay_out_one(second, out.layout, false, workers, shared, out.groups);
}

}  // namespace pairsift_candidates
