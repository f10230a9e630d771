#include "project_columns.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "common/stop.h"
#include "lanes.h"
#include "project_elastic_net.h"

namespace {

// A thread pays for its start (tens of microseconds) once it has this many
// entries to sweep, a few passes of about a nanosecond each.
constexpr std::int64_t kEntriesPerThread = std::int64_t{1} << 15;
// However many are asked for: beyond this a thread has too little to do.
constexpr int kMostThreads = 256;

// The cores this process may run on: its affinity mask where the system has
// one (taskset, a container's quota of cores), else what the library reports.
int available_cores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

// The caller's stop check shared by the threads: once any thread is told
// to stop, every thread sees it at its next column.
struct SharedStop {
  bool (*check)(void*);
  void* context;
  std::atomic<bool> said{false};

  static bool ask(void* self) {
    SharedStop& s = *static_cast<SharedStop*>(self);
    if (s.said.load(std::memory_order_relaxed)) return true;
    if (!s.check(s.context)) return false;
    s.said.store(true, std::memory_order_relaxed);
    return true;
  }
};

}  // namespace

int columns_thread_count(std::int32_t rows, std::int32_t cols, int threads, int cores) {
  if (rows <= 0 || cols <= 0) return 1;
  std::int64_t wanted = threads;
  if (threads <= 0) {
    const std::int64_t entries = std::int64_t{rows} * cols;
    wanted = std::min<std::int64_t>(std::max(cores, 1),
                                    std::max<std::int64_t>(1, entries / kEntriesPerThread));
  }
  return static_cast<int>(std::clamp<std::int64_t>(wanted, 1, std::min(cols, kMostThreads)));
}

int columns_thread_count(std::int32_t rows, std::int32_t cols, int threads) {
  return columns_thread_count(rows, cols, threads, available_cores());
}

void project_elastic_net_columns(const double* x, std::int32_t rows, std::int32_t cols,
                                 double alpha, const double* radius, bool radius_per_column,
                                 double* proj, std::int32_t* iters, int threads,
                                 bool (*stop_check)(void*), void* stop_context) {
  if (rows <= 0 || cols <= 0) return;
  const int workers = columns_thread_count(rows, cols, threads);
  SharedStop shared{stop_check, stop_context};
  bool (*const ask)(void*) = stop_check != nullptr ? &SharedStop::ask : nullptr;
  const ballcast_columns::Lanes lanes = ballcast_columns::lanes_for(rows);
  const std::int64_t width = ballcast_columns::lane_width(lanes);
  // What each thread keeps for all its columns: the list of active entries
  // of a column projected on its own, and the lanes' working storage.
  struct Work {
    std::vector<std::int32_t> list;
    std::vector<double> lanes;
    std::size_t swept = 0;  // entries since the caller's check was last asked
  };
  const auto alone = [&](std::int64_t j, Work& work) {
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(j) * rows;
    project_elastic_net(x + offset, rows, alpha, radius[radius_per_column ? j : 0], proj + offset,
                        &iters[j], work.list, ask, &shared);
  };
  // Columns [first, last): groups of `width` side by side in vector lanes,
  // the rest one at a time. The check between columns comes once the
  // thread's columns have swept about siftcast::kStopWork entries since
  // the last; false once told to stop.
  const auto columns = [&](std::int64_t first, std::int64_t last, Work& work) {
    for (std::int64_t j = first; j < last;) {
      if (ask != nullptr && work.swept >= siftcast::kStopWork) {
        work.swept = 0;
        if (ask(&shared)) return false;
      }
      if (width > 1 && last - j >= width) {
        if (work.lanes.empty()) work.lanes.resize(ballcast_columns::lane_work_doubles(lanes, rows));
        const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(j) * rows;
        const ballcast_columns::LaneGroup group{x + offset,
                                                last - j >= 2 * width,
                                                rows,
                                                alpha,
                                                radius + (radius_per_column ? j : 0),
                                                radius_per_column,
                                                proj + offset,
                                                iters + j};
        const unsigned redo = ballcast_columns::project_lane_group(lanes, group, work.lanes.data());
        for (std::int64_t c = 0; c < width; ++c) {
          if ((redo >> c) & 1u) alone(j + c, work);
        }
        j += width;
        work.swept += static_cast<std::size_t>(rows) * static_cast<std::size_t>(width);
      } else {
        alone(j, work);
        j += 1;
        work.swept += static_cast<std::size_t>(rows);
      }
    }
    return !shared.said.load(std::memory_order_relaxed);
  };
  if (workers == 1) {
    Work work;
    columns(0, cols, work);
    return;
  }

  // Columns are handed out in small runs of whole groups of lanes, so that
  // columns needing many passes do not leave one thread working while the
  // others wait. Counted in 64 bits: each thread may step once past the
  // last column.
  const std::int64_t run = std::max<std::int64_t>(1, cols / (workers * 16 * width)) * width;
  std::atomic<std::int64_t> next{0};
  std::atomic<bool> stop{false};
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(workers));
  const auto take_runs = [&](std::exception_ptr& error) {
    try {
      Work work;
      while (!stop.load(std::memory_order_relaxed)) {
        const std::int64_t first = next.fetch_add(run, std::memory_order_relaxed);
        const std::int64_t last = std::min<std::int64_t>(cols, first + run);
        if (first >= last || !columns(first, last, work)) break;
      }
    } catch (...) {
      error = std::current_exception();
      stop.store(true, std::memory_order_relaxed);
    }
  };

  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(workers - 1));
  for (int t = 1; t < workers; ++t) {
    try {
      pool.emplace_back(take_runs, std::ref(errors[static_cast<std::size_t>(t)]));
    } catch (const std::system_error&) {
      break;  // no more threads to be had: those running share the columns
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  take_runs(errors[0]);
  for (std::thread& t : pool) t.join();
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}
