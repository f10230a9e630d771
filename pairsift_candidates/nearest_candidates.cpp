#include "nearest_candidates.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "candidate_scores.h"
#include "common/give_back.h"
#include "common/no_contraction.h"
#include "common/stop.h"
#include "common/threads.h"
#include "descriptor_layouts.h"
#include "distance_kernels.h"

namespace {

using pairsift_candidates::kGroupRows;
using pairsift_candidates::kTileRows;
using pairsift_candidates::LaidOut;
using pairsift_candidates::Layout;
using pairsift_candidates::Neighbour;

// A thread pays for its start (tens of microseconds) once it has this many
// products of pairs and columns, a tenth of a millisecond or more.
constexpr std::size_t kWorkPerThread = std::size_t{1} << 24;

// The most rows of the first matrix a thread has in hand: their nearest
// stay in the cache while a tile of the second matrix passes them.
constexpr std::int32_t kBlockRowsMost = 64;

// The bytes of the second matrix that pass a block at a time.
constexpr std::size_t kTileBytes = std::size_t{128} << 10;

// Columns a kernel takes in one call, where whole bytes' dot products stay
// in 31 bits (4 * kMostByteSteps); and pairs times columns between two
// questions of the caller's check, about a millisecond at the slowest.
constexpr std::size_t kChunkColumns = 4 * pairsift_candidates::kMostByteSteps;
constexpr std::size_t kWorkPerQuestion = std::size_t{1} << 26;

constexpr double kInf = std::numeric_limits<double>::infinity();

int lowest_bit(unsigned v) {
#if defined(__GNUC__)
  return __builtin_ctz(v);
#else
  int b = 0;
  while (((v >> b) & 1u) == 0) ++b;
  return b;
#endif
}

// One call's search: for each block of rows of the first matrix, its
// rows' nearest in the second, tile by tile, and their hand-over.
class Search {
 public:
  // What a thread keeps for all its blocks; a cache line of its own, so
  // that threads never write to each other's lines as they sum their tiles.
  struct alignas(64) Work {
    std::vector<Neighbour> nearest;  // kept_ a row of the block
    std::vector<std::int32_t> held;  // how many each row holds so far
    LaidOut block;                   // the block's rows, as tile rows
    std::int32_t block_first = 0;    // and the first of them
    double acc[kTileRows * kGroupRows];
    std::size_t since_question = 0;
    siftcast::Stop stop;
  };

  Search(std::int32_t n2, const CandidateOptions& options,
         const pairsift_candidates::DescriptorLayouts& layouts, double* x, double* c, double* d)
      : n2_(n2),
        options_(options),
        layouts_(layouts),
        groups_(layouts.groups()),
        x_(x),
        c_(c),
        d_(d),
        kept_(std::min<std::int32_t>(options.k + 1, n2)),
        group_count_((static_cast<std::size_t>(n2_) + kGroupRows - 1) / kGroupRows) {}

  // Once the layout is chosen: its kernel, and the steps it takes at once.
  void prepare(Layout layout) {
    const pairsift_candidates::Lanes lanes = pairsift_candidates::lanes_in_use();
    layout_ = layout;
    kernel_ = pairsift_candidates::tile_kernel(lanes, layout);
    finish_ = pairsift_candidates::tile_finish(lanes);
    tile_groups_ = std::max<std::size_t>(1, kTileBytes / std::max<std::size_t>(1, groups_.stride));
    chunk_steps_ = kChunkColumns / pairsift_candidates::columns_per_step(layout);
  }

  // Rows [first, last) of the first matrix, laid out first.
  void search_block(std::int32_t first, std::int32_t last, Work& w) {
    if (!layouts_.lay_out_block(first, last, w.block, w.stop)) return;
    w.block_first = first;
    const std::size_t rows = static_cast<std::size_t>(last - first);
    w.nearest.resize(rows * static_cast<std::size_t>(kept_));
    w.held.assign(rows, 0);
    for (std::size_t t0 = 0; t0 < group_count_; t0 += tile_groups_) {
      const std::size_t t1 = std::min(group_count_, t0 + tile_groups_);
      for (std::int32_t r = first; r < last; r += kTileRows) {
        for (std::size_t g = t0; g < t1; ++g) {
          if (!tile(r, g, w)) return;
          keep_nearest(r, first, last, g, w);
        }
      }
    }
    for (std::int32_t i = first; i < last; ++i) hand_over(i, first, w);
  }

 private:
  // The distances of rows r.. of the first matrix to group g, asking the
  // caller's check as the work mounts; false once told to stop.
  bool tile(std::int32_t r, std::size_t g, Work& w) {
    const LaidOut& rows = w.block;
    const unsigned char* row = rows.at(static_cast<std::size_t>(r - w.block_first) * rows.stride);
    const unsigned char* group = groups_.at(g * groups_.stride);
    for (std::size_t from = 0; from < rows.steps; from += chunk_steps_) {
      const std::size_t to = std::min(rows.steps, from + chunk_steps_);
      kernel_(row, rows.stride, group, from, to, w.acc);
      w.since_question +=
          (to - from) * pairsift_candidates::columns_per_step(layout_) * (kTileRows * kGroupRows);
      // A whole chunk streams its group from memory (rows too wide for the
      // cache), a slower work than the count says: asked after each.
      if (w.since_question >= kWorkPerQuestion || to - from == chunk_steps_) {
        w.since_question = 0;
        if (w.stop.now()) return false;
      }
    }
    return true;
  }

  // The tile's distances kept where they are among each row's nearest so
  // far: most are farther than the farthest kept, which the finish finds
  // side by side, a NaN passing to be ranked here.
  void keep_nearest(std::int32_t r, std::int32_t first, std::int32_t last, std::size_t g, Work& w) {
    const std::int32_t g_first = static_cast<std::int32_t>(g * kGroupRows);
    const int tile_rows = std::min<std::int32_t>(kTileRows, last - r);
    const int group_rows = std::min<std::int32_t>(kGroupRows, n2_ - g_first);
    double farthest[kTileRows];
    for (int t = 0; t < kTileRows; ++t) {
      const std::size_t i = static_cast<std::size_t>(std::min(r + t, last - 1) - first);
      farthest[t] =
          w.held[i] < kept_ ? kInf : w.nearest[i * static_cast<std::size_t>(kept_)].distance;
    }
    unsigned masks[kTileRows];
    finish_(w.acc, layout_ == Layout::bytes ? w.block.squares.data() + (r - first) : nullptr,
            layout_ == Layout::bytes ? groups_.squares.data() + g_first : nullptr, farthest, masks);
    const unsigned in_group = (1u << group_rows) - 1u;
    for (int t = 0; t < tile_rows; ++t) {
      const std::size_t i = static_cast<std::size_t>(r + t - first);
      Neighbour* nearest = w.nearest.data() + i * static_cast<std::size_t>(kept_);
      std::int32_t& held = w.held[i];
      const double* dist = w.acc + t * kGroupRows;
      for (unsigned rest = masks[t] & in_group; rest != 0; rest &= rest - 1) {
        const int u = lowest_bit(rest);
        const Neighbour n{dist[u], g_first + u};
        if (held < kept_) {
          nearest[held++] = n;
          std::push_heap(nearest, nearest + held, pairsift_candidates::nearer);
        } else if (pairsift_candidates::nearer(n, nearest[0])) {
          std::pop_heap(nearest, nearest + kept_, pairsift_candidates::nearer);
          nearest[kept_ - 1] = n;
          std::push_heap(nearest, nearest + kept_, pairsift_candidates::nearer);
        }
      }
    }
  }

  // Row i's k nearest, in order, with their distances and scores.
  void hand_over(std::int32_t i, std::int32_t first, Work& w) {
    Neighbour* nearest = w.nearest.data() + static_cast<std::size_t>(i - first) * kept_;
    std::sort_heap(nearest, nearest + kept_, pairsift_candidates::nearer);
    const std::int32_t k = options_.k;
    const bool has_next = kept_ > k;
    const double next = has_next ? shown(nearest[k].distance) : 0.0;
    for (std::int32_t t = 0; t < k; ++t) {
      const std::size_t at = static_cast<std::size_t>(i) * static_cast<std::size_t>(k) + t;
      const double dist = shown(nearest[t].distance);
      c_[2 * at] = static_cast<double>(i) + 1.0;
      c_[2 * at + 1] = static_cast<double>(nearest[t].row) + 1.0;
      d_[at] = dist;
      x_[at] = pairsift_candidates::candidate_score(dist, next, has_next, options_.ratio);
    }
  }

  double shown(double ranked) const {
    return options_.metric == DescriptorMetric::l2 ? std::sqrt(ranked) : ranked;
  }

  std::int32_t n2_;
  CandidateOptions options_;
  const pairsift_candidates::DescriptorLayouts& layouts_;
  const LaidOut& groups_;
  double* x_;
  double* c_;
  double* d_;
  std::int32_t kept_;
  std::size_t group_count_;
  Layout layout_ = Layout::reals;
  pairsift_candidates::TileKernel kernel_ = nullptr;
  pairsift_candidates::TileFinish finish_ = nullptr;
  std::size_t tile_groups_ = 1;
  std::size_t chunk_steps_ = 1;
};

}  // namespace

int candidates_thread_count(std::int32_t n1, std::int32_t n2, std::int32_t p, int threads,
                            int cores) {
  if (n1 <= 0 || n2 <= 0 || p <= 0) return 1;
  const std::size_t work =
      static_cast<std::size_t>(n1) * static_cast<std::size_t>(n2) * static_cast<std::size_t>(p);
  // No more threads than tiles of rows, since a tile is one thread's.
  const int tiles = static_cast<int>(
      std::min<std::int32_t>((n1 + kTileRows - 1) / kTileRows, siftcast::kMostThreads));
  return std::min(tiles,
                  siftcast::threads_for(threads, work, kWorkPerThread, [cores] { return cores; }));
}

int candidates_thread_count(std::int32_t n1, std::int32_t n2, std::int32_t p, int threads) {
  if (n1 <= 0 || n2 <= 0 || p <= 0) return 1;
  return candidates_thread_count(n1, n2, p, threads, siftcast::available_cores());
}

bool nearest_candidates(const DescriptorMatrix& first, const DescriptorMatrix& second,
                        const CandidateOptions& options, double* x, double* c, double* d,
                        bool (*stop_check)(void*), void* stop_context) {
  siftcast::SharedStop shared{stop_check, stop_context};
  const int workers = candidates_thread_count(first.rows, second.rows, first.cols, options.threads);
  pairsift_candidates::DescriptorLayouts layouts(first, second, options.metric);
  Search search(second.rows, options, layouts, x, c, d);
  // Blocks small enough that every thread has several, for an even share.
  const std::int32_t per_worker = (first.rows + 8 * workers - 1) / (8 * workers);
  const std::int32_t block_rows = std::clamp<std::int32_t>(
      (per_worker + kTileRows - 1) / kTileRows * kTileRows, kTileRows, kBlockRowsMost);
  const std::size_t blocks = (static_cast<std::size_t>(first.rows) + block_rows - 1) / block_rows;
  std::vector<Search::Work> work(static_cast<std::size_t>(workers));
  for (Search::Work& w : work) w.stop = shared.for_thread();
  // One start of the threads for the three phases: the check for whole
  // numbers, the layout, the search; the check asked before each part of
  // the first two (the very first aside) and as the search's work mounts.
  enum Phase : std::size_t { kCheck, kLayOut, kSearch };
  siftcast::share_phases(
      workers, {layouts.check_parts(), layouts.lay_out_parts(), blocks},
      [&](std::size_t phase, std::size_t p, int worker) {
        if (shared.stopped()) return;
        Search::Work& w = work[static_cast<std::size_t>(worker)];
        if (phase == kSearch) {
          const std::int32_t from = static_cast<std::int32_t>(p) * block_rows;
          search.search_block(from, std::min(first.rows, from + block_rows), w);
        } else {
          const bool very_first = phase == kCheck && p == 0;
          if (!very_first && w.stop.now()) return;
          phase == kCheck ? layouts.check(p) : layouts.lay_out(p);
        }
      },
      [&](std::size_t phase) {
        if (phase == kCheck) layouts.choose();
        if (phase == kLayOut) search.prepare(layouts.layout());
      });
  // Storage of hundreds of megabytes (rows of a million columns), given
  // back with questions between, or its release would follow the last.
  siftcast::Stop& stop = work[0].stop;
  for (Search::Work& w : work) {
    if (!siftcast::give_back_in_stop_runs(w.block.storage.get(), w.block.words * 8, stop)) {
      return false;
    }
  }
  return layouts.give_back(stop) && !shared.stopped();
}
