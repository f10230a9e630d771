#include "descriptor_layouts.h"

#include <algorithm>
#include <cstring>

namespace pairsift_candidates {

namespace {

// Entries looked at or laid out between two questions of the caller's check.
constexpr std::size_t kEntriesPerQuestion = siftcast::kStopWork;

// Rows read together, so that the column-major input is read in runs.
constexpr std::int32_t kRowsTogether = 64;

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

bool whole_bytes(const DescriptorMatrix& m, siftcast::Stop& stop) {
  if (m.cls == DescriptorClass::uint8) return true;
  const std::size_t count = static_cast<std::size_t>(m.rows) * static_cast<std::size_t>(m.cols);
  bool whole = true;
  const bool asked_through = with_entries(m, [&](const auto* v) {
    return siftcast::in_stop_runs(
        count, kEntriesPerQuestion, stop, [&](std::size_t from, std::size_t to) {
          for (std::size_t i = from; i < to && whole; ++i) {
            const double e = static_cast<double>(v[i]);
            whole = e >= 0.0 && e <= 255.0 && e == static_cast<double>(static_cast<int>(e));
          }
        });
  });
  return asked_through && whole;
}

// Calls put(i, j, entry) for every entry, by runs of rows and, in a run,
// of columns of at most kEntriesPerQuestion entries, asking `stop` once
// that many have passed since the last question.
template <class Put>
bool each_entry(const DescriptorMatrix& m, siftcast::Stop& stop, Put&& put) {
  return with_entries(m, [&](const auto* v) {
    std::size_t since_question = 0;
    for (std::int32_t first = 0; first < m.rows; first += kRowsTogether) {
      const std::int32_t last = std::min(m.rows, first + kRowsTogether);
      const std::int32_t together = static_cast<std::int32_t>(
          std::max<std::size_t>(1, kEntriesPerQuestion / static_cast<std::size_t>(last - first)));
      for (std::int32_t j0 = 0; j0 < m.cols; j0 += together) {
        const std::int32_t j1 = j0 + std::min(together, m.cols - j0);
        const std::size_t entries =
            static_cast<std::size_t>(last - first) * static_cast<std::size_t>(j1 - j0);
        if (since_question + entries > kEntriesPerQuestion && since_question > 0) {
          since_question = 0;
          if (stop.now()) return false;
        }
        since_question += entries;
        for (std::int32_t j = j0; j < j1; ++j) {
          const auto* column = v + static_cast<std::size_t>(j) * static_cast<std::size_t>(m.rows);
          for (std::int32_t i = first; i < last; ++i) put(i, j, column[i]);
        }
      }
    }
    return true;
  });
}

std::size_t padded(std::int32_t rows, int multiple) {
  return (static_cast<std::size_t>(rows) + multiple - 1) / multiple * multiple;
}

// Where entry (i, j) of a row goes within its row's steps in a layout, as
// the row's own layout stores it (tile rows) or as a group stores it.
template <class Entry>
void put_entry(Layout layout, unsigned char* step_base, std::size_t lane_bytes, int lane,
               std::int32_t j, Entry e, bool as_tile_row) {
  switch (layout) {
    case Layout::bytes: {
      const unsigned byte = static_cast<unsigned>(e);
      const std::size_t step = static_cast<std::size_t>(j) / 4;
      const int within = j % 4;
      if (as_tile_row) {
        // Columns 0 and 2 of the step as the halves of a uint32, then 1 and 3.
        const std::uint16_t half = static_cast<std::uint16_t>(byte);
        std::memcpy(step_base + step * 8 + (within % 2) * 4 + (within / 2) * 2, &half, 2);
      } else {
        step_base[step * lane_bytes + static_cast<std::size_t>(lane) * 4 + within] =
            static_cast<unsigned char>(byte);
      }
      return;
    }
    case Layout::bits: {
      const std::size_t step = static_cast<std::size_t>(j) / 8;
      const std::size_t byte = static_cast<std::size_t>(j) % 8;
      const std::size_t offset =
          as_tile_row ? step * 8 + byte
                      : step * lane_bytes + static_cast<std::size_t>(lane) * 8 + byte;
      step_base[offset] = static_cast<unsigned char>(e);
      return;
    }
    case Layout::reals: {
      const double v = static_cast<double>(e);
      const std::size_t offset = as_tile_row ? static_cast<std::size_t>(j) * 8
                                             : static_cast<std::size_t>(j) * lane_bytes +
                                                   static_cast<std::size_t>(lane) * 8;
      std::memcpy(step_base + offset, &v, sizeof v);
      return;
    }
  }
}

bool lay_out(const DescriptorMatrix& m, Layout layout, LaidOut& out, siftcast::Stop& stop,
             bool as_tile_rows) {
  out.steps = steps_for(layout, m.cols);
  const int together = as_tile_rows ? kTileRows : kGroupRows;
  const std::size_t units = padded(m.rows, together) / static_cast<std::size_t>(together);
  out.stride =
      as_tile_rows ? out.steps * row_step_bytes(layout) : out.steps * group_step_bytes(layout);
  const std::size_t per_unit = as_tile_rows ? out.stride * kTileRows : out.stride;
  // Entries are written one at a time over zeros, which are what the
  // padding holds.
  if (!siftcast::zeros_in_stop_runs(out.storage, units * per_unit / 8, stop)) return false;
  unsigned char* base = reinterpret_cast<unsigned char*>(out.storage.data());
  const std::size_t lane_bytes = group_step_bytes(layout);
  if (layout == Layout::bytes) out.squares.assign(units * static_cast<std::size_t>(together), 0.0);
  return each_entry(m, stop, [&](std::int32_t i, std::int32_t j, auto e) {
    unsigned char* step_base = as_tile_rows
                                   ? base + static_cast<std::size_t>(i) * out.stride
                                   : base + static_cast<std::size_t>(i / kGroupRows) * out.stride;
    put_entry(layout, step_base, lane_bytes, i % kGroupRows, j, e, as_tile_rows);
    if (layout == Layout::bytes) {
      const double v = static_cast<double>(e);
      out.squares[static_cast<std::size_t>(i)] += v * v;
    }
  });
}

}  // namespace

bool choose_layout(const DescriptorMatrix& first, const DescriptorMatrix& second,
                   DescriptorMetric metric, Layout& layout, siftcast::Stop& stop) {
  if (metric == DescriptorMetric::hamming) {
    layout = Layout::bits;
    return true;
  }
  const bool first_whole =
      first.cols <= 4 * static_cast<std::int32_t>(kMostByteSteps) && whole_bytes(first, stop);
  if (stop.said) return false;
  const bool both_whole = first_whole && whole_bytes(second, stop);
  if (stop.said) return false;
  layout = both_whole ? Layout::bytes : Layout::reals;
  return true;
}

std::size_t steps_for(Layout layout, std::int32_t cols) {
  const std::size_t c = static_cast<std::size_t>(cols);
  switch (layout) {
    case Layout::bytes:
      return (c + 3) / 4;
    case Layout::bits:
      return (c + 7) / 8;
    case Layout::reals:
      return c;
  }
  return c;
}

bool lay_out_rows(const DescriptorMatrix& m, Layout layout, LaidOut& out, siftcast::Stop& stop) {
  return lay_out(m, layout, out, stop, true);
}

bool lay_out_groups(const DescriptorMatrix& m, Layout layout, LaidOut& out, siftcast::Stop& stop) {
  return lay_out(m, layout, out, stop, false);
}

}  // namespace pairsift_candidates
