#include "project_columns.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "common/stop.h"
#include "common/threads.h"
#include "lanes.h"
#include "project_elastic_net.h"

namespace {

// A thread pays for its start (tens of microseconds) once it has this many
// entries to sweep, a few passes of about a nanosecond each.
constexpr std::size_t kEntriesPerThread = std::size_t{1} << 15;

}  // namespace

int columns_thread_count(std::int32_t rows, std::int32_t cols, int threads, int cores) {
  if (rows <= 0 || cols <= 0) return 1;
  const std::size_t entries = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  // No more threads than columns, since a column is one thread's.
  return std::min<int>(
      cols, siftcast::threads_for(threads, entries, kEntriesPerThread, [cores] { return cores; }));
}

int columns_thread_count(std::int32_t rows, std::int32_t cols, int threads) {
  return columns_thread_count(rows, cols, threads, siftcast::available_cores());
}

namespace {

// One call's columns, and the steps a thread takes through them: a column
// alone, a group side by side in vector lanes, a run of columns, and the
// runs shared out among threads.
class ColumnsJob {
 public:
  ColumnsJob(const double* x, std::int32_t rows, std::int32_t cols, double alpha,
             ballcast_columns::Radii radius, double* proj, std::int32_t* iters,
             bool (*stop_check)(void*), void* stop_context)
      : x_(x),
        rows_(rows),
        cols_(cols),
        alpha_(alpha),
        radius_(radius),
        proj_(proj),
        iters_(iters),
        shared_{stop_check, stop_context},
        ask_(stop_check != nullptr ? &siftcast::SharedStop::ask : nullptr),
        lanes_(ballcast_columns::lanes_for(rows)),
        width_(ballcast_columns::lane_width(lanes_)) {}

  // Every column, on this thread alone.
  void project_all() {
    Work work;
    project_run(0, cols_, work);
  }

  // Every column, in runs of columns shared out among `workers` threads:
  // small runs of whole groups of lanes, so that columns needing many
  // passes do not leave one thread working while the others wait. A
  // failure in any thread stops the others at their next run.
  void project_shared(int workers) {
    const std::int64_t run = std::max<std::int64_t>(1, cols_ / (workers * 16 * width_)) * width_;
    std::vector<Work> work(static_cast<std::size_t>(workers));
    siftcast::share_parts(workers, static_cast<std::size_t>((cols_ + run - 1) / run),
                          [&](std::size_t part, int worker) {
                            if (shared_.stopped()) return;
                            const std::int64_t first = static_cast<std::int64_t>(part) * run;
                            project_run(first, std::min<std::int64_t>(cols_, first + run),
                                        work[static_cast<std::size_t>(worker)]);
                          });
  }

 private:
  // What a thread keeps for all its columns: the list of active entries of
  // a column projected on its own, and the lanes' working storage.
  struct Work {
    std::vector<std::int32_t> list;
    std::vector<double> lanes;
    std::size_t swept = 0;  // entries since the caller's check was last asked
  };

  // Columns [first, last): groups of the lanes' width side by side, the
  // rest one at a time, with the caller's check asked between columns once
  // the thread has swept about siftcast::kStopWork entries since the last;
  // false once told to stop.
  bool project_run(std::int64_t first, std::int64_t last, Work& work) {
    for (std::int64_t j = first; j < last;) {
      if (ask_ != nullptr && work.swept >= siftcast::kStopWork) {
        work.swept = 0;
        if (ask_(&shared_)) return false;
      }
      if (width_ > 1 && last - j >= width_) {
        project_group(j, last, work);
        j += width_;
        work.swept += static_cast<std::size_t>(rows_) * static_cast<std::size_t>(width_);
      } else {
        project_alone(j, work);
        j += 1;
        work.swept += static_cast<std::size_t>(rows_);
      }
    }
    return !shared_.stopped();
  }

  // The group of columns from j, one in each lane; those the lanes leave
  // to the one-column routine go there.
  void project_group(std::int64_t j, std::int64_t last, Work& work) {
    if (work.lanes.empty()) work.lanes.resize(ballcast_columns::lane_work_doubles(lanes_, rows_));
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(j) * rows_;
    const ballcast_columns::LaneGroup group{x_ + offset, last - j >= 2 * width_, rows_,
                                            alpha_,      radius_.from(j),        proj_ + offset,
                                            iters_ + j};
    const unsigned redo = ballcast_columns::project_lane_group(lanes_, group, work.lanes.data());
    for (std::int64_t c = 0; c < width_; ++c) {
      if ((redo >> c) & 1u) project_alone(j + c, work);
    }
  }

  void project_alone(std::int64_t j, Work& work) {
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(j) * rows_;
    project_elastic_net(x_ + offset, rows_, alpha_, radius_.of(j), proj_ + offset, &iters_[j],
                        work.list, ask_, &shared_);
  }

  const double* x_;
  std::int32_t rows_;
  std::int32_t cols_;
  double alpha_;
  ballcast_columns::Radii radius_;
  double* proj_;
  std::int32_t* iters_;
  siftcast::SharedStop shared_;
  bool (*ask_)(void*);
  ballcast_columns::Lanes lanes_;
  std::int64_t width_;
};

}  // namespace

void project_elastic_net_columns(const double* x, std::int32_t rows, std::int32_t cols,
                                 double alpha, const double* radius, bool radius_per_column,
                                 double* proj, std::int32_t* iters, int threads,
                                 bool (*stop_check)(void*), void* stop_context) {
  if (rows <= 0 || cols <= 0) return;
  ColumnsJob job(x, rows, cols, alpha, ballcast_columns::Radii{radius, radius_per_column}, proj,
                 iters, stop_check, stop_context);
  const int workers = columns_thread_count(rows, cols, threads);
  if (workers == 1) {
    job.project_all();
    return;
  }
  job.project_shared(workers);
}
