// The three cores called at once from many threads, each on data of its
// own (pairsift and ballcast_columns with two threads of their own in
// each): every result must equal the one computed on a single thread; and
// the parts and the stop check that the threads of one call share. Built
// under ThreadSanitizer as well, which reports any shared state.
#include "common/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "common/give_back.h"
#include "common/huge_pages.h"
#include "forced_cores.h"
#include "project_columns.h"
#include "project_elastic_net.h"
#include "select_matches.h"
#include "test_helpers.h"

namespace {

struct Job {
  std::vector<double> scores, pairs, x;
  double alpha = 0.5, radius = 1.0;
  std::vector<std::int32_t> selected;
  std::vector<double> proj;
  std::int32_t iters = -1;
  std::vector<double> columns_proj;  // x as 4 columns
  std::vector<std::int32_t> columns_iters = std::vector<std::int32_t>(4, -1);

  void run(int repeats) {
    for (int r = 0; r < repeats; ++r) {
      selected.clear();
      select_matches(scores.data(), static_cast<std::int32_t>(scores.size()), pairs.data(),
                     selected, nullptr, nullptr, 2);
      project_elastic_net(x.data(), static_cast<std::int32_t>(x.size()), alpha, radius, proj.data(),
                          &iters);
      project_elastic_net_columns(x.data(), static_cast<std::int32_t>(x.size() / 4), 4, alpha,
                                  &radius, false, columns_proj.data(), columns_iters.data(), 2);
    }
  }
};

Job make_job(std::mt19937_64& rng) {
  Job job;
  const std::size_t n = 200 + rng() % 2000;
  std::uniform_real_distribution<double> u(-0.2, 1.0);
  for (std::size_t i = 0; i < n; ++i) {
    job.scores.push_back(u(rng));
    job.pairs.push_back(static_cast<double>(rng() % 50));
    job.pairs.push_back(static_cast<double>(rng() % 50));
    job.x.push_back(u(rng));
  }
  job.alpha = 0.1 + 0.8 * std::uniform_real_distribution<double>(0, 1)(rng);
  job.radius = 0.5 + 5.0 * std::uniform_real_distribution<double>(0, 1)(rng);
  job.proj.assign(n, 0.0);
  job.columns_proj.assign(n, 0.0);
  return job;
}

TEST(Threads, SeparateDataGiveTheSingleThreadedResults) {
  std::mt19937_64 rng(31);
  const unsigned threads = 16;
  std::vector<Job> jobs, expected;
  for (unsigned t = 0; t < threads; ++t) jobs.push_back(make_job(rng));
  expected = jobs;
  for (Job& job : expected) job.run(1);

  std::vector<std::thread> pool;
  for (Job& job : jobs) pool.emplace_back([&job] { job.run(20); });
  for (std::thread& t : pool) t.join();

  for (unsigned t = 0; t < threads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    EXPECT_EQ(jobs[t].selected, expected[t].selected);
    EXPECT_EQ(jobs[t].iters, expected[t].iters);
    EXPECT_EQ(jobs[t].columns_iters, expected[t].columns_iters);
    EXPECT_TRUE(test_helpers::same_bits(jobs[t].columns_proj, expected[t].columns_proj));
    EXPECT_TRUE(test_helpers::same_bits(jobs[t].proj, expected[t].proj));
  }
}

// Every part is taken once, whatever the threads and the parts (none,
// fewer than the threads, many more).
TEST(Threads, EveryPartIsTakenOnce) {
  for (const int workers : {1, 2, 3, 8}) {
    for (const std::size_t parts : {0u, 1u, 5u, 100u}) {
      SCOPED_TRACE(std::to_string(workers) + " threads, " + std::to_string(parts) + " parts");
      std::vector<std::atomic<int>> taken(parts);
      std::atomic<int> highest_worker{0};
      siftcast::share_parts(workers, parts, [&](std::size_t p, int worker) {
        ++taken[p];
        int seen = highest_worker.load();
        while (worker > seen && !highest_worker.compare_exchange_weak(seen, worker)) {
        }
      });
      for (std::size_t p = 0; p < parts; ++p) EXPECT_EQ(taken[p].load(), 1) << "part " << p;
      EXPECT_LT(highest_worker.load(), std::max(workers, 1));
    }
  }
}

// What a part throws leaves once every thread has joined, and no part is
// begun after it: on one thread, nothing after the part that threw.
TEST(Threads, APartThatThrowsEndsTheShare) {
  for (const int workers : {1, 4}) {
    SCOPED_TRACE(std::to_string(workers) + " threads");
    std::atomic<int> begun{0};
    std::atomic<int> running{0};
    std::atomic<bool> thrown{false};
    EXPECT_THROW(siftcast::share_parts(workers, 1000,
                                       [&](std::size_t p, int) {
                                         ++begun;
                                         ++running;
                                         // On threads, the parts before it are still
                                         // running as part 3 throws (at most a few
                                         // seconds' wait, should its thread not start).
                                         for (int k = 0;
                                              workers > 1 && p < 3 && !thrown && k < 1000000; ++k) {
                                           std::this_thread::yield();
                                         }
                                         --running;
                                         if (p == 3) {
                                           thrown = true;
                                           throw std::runtime_error("part 3");
                                         }
                                       }),
                 std::runtime_error);
    EXPECT_EQ(running.load(), 0);
    // On one thread nothing after it begins; on threads, how many parts
    // the others begin before they hear of it is theirs to say.
    if (workers == 1) EXPECT_EQ(begun.load(), 4);
  }
}

// Phases in order: no part of a phase begins before every part of the one
// before has ended and its end has run, on any thread count; phases of no
// parts (first, between, last) end in their turn.
TEST(Threads, PhasesBeginOnlyOnceTheOneBeforeHasEnded) {
  const std::vector<std::vector<std::size_t>> shapes = {
      {3, 50, 7}, {0, 20, 0, 5, 0}, {0, 0}, {1}, {40, 40}};
  for (const int workers : {1, 2, 4, 8}) {
    for (const auto& counts : shapes) {
      SCOPED_TRACE(std::to_string(workers) + " threads, " + std::to_string(counts.size()) +
                   " phases");
      std::vector<std::atomic<std::size_t>> finished(counts.size());
      std::vector<std::atomic<int>> ended(counts.size());
      std::atomic<bool> early{false};
      std::vector<int> order;
      siftcast::share_phases(
          workers, counts,
          [&](std::size_t phase, std::size_t p, int) {
            if (p >= counts[phase]) early = true;
            for (std::size_t k = 0; k < phase; ++k) {
              if (finished[k].load() != counts[k] || ended[k].load() != 1) early = true;
            }
            std::this_thread::yield();
            ++finished[phase];
          },
          [&](std::size_t phase) {
            if (finished[phase].load() != counts[phase]) early = true;
            ++ended[phase];
            order.push_back(static_cast<int>(phase));
          });
      EXPECT_FALSE(early.load());
      std::vector<int> all(counts.size());
      for (std::size_t k = 0; k < counts.size(); ++k) {
        all[k] = static_cast<int>(k);
        EXPECT_EQ(finished[k].load(), counts[k]);
      }
      EXPECT_EQ(order, all);
    }
  }
}

// A part that throws ends the share: the threads waiting for its phase
// give up, no later phase begins or ends, and the exception leaves.
TEST(Threads, APhaseThatThrowsEndsThePhasesAfterIt) {
  for (const int workers : {1, 4}) {
    SCOPED_TRACE(std::to_string(workers) + " threads");
    std::atomic<int> later{0};
    std::atomic<int> ends{0};
    EXPECT_THROW(siftcast::share_phases(
                     workers, {10, 1000},
                     [&](std::size_t phase, std::size_t p, int) {
                       if (phase == 1) ++later;
                       if (phase == 0 && p == 9) throw std::runtime_error("part 9");
                     },
                     [&](std::size_t) { ++ends; }),
                 std::runtime_error);
    EXPECT_EQ(later.load(), 0);
    EXPECT_EQ(ends.load(), 0);
  }
}

// The shared check, asked by many threads at once: it is called one at a
// time, and never again once it has said stop.
TEST(Threads, TheSharedCheckIsCalledOneAtATimeAndNeverAfterStop) {
  struct Check {
    std::atomic<int> calls{0};
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};
    static bool check(void* self) {
      Check& c = *static_cast<Check*>(self);
      const int now = ++c.inside;
      int most = c.most_inside.load();
      while (now > most && !c.most_inside.compare_exchange_weak(most, now)) {
      }
      std::this_thread::yield();
      --c.inside;
      return ++c.calls >= 50;
    }
  };
  Check c;
  siftcast::SharedStop shared(Check::check, &c);
  std::atomic<int> told{0};
  siftcast::share_parts(8, 8, [&](std::size_t, int) {
    siftcast::Stop stop = shared.for_thread();
    while (!stop.now()) {
    }
    ++told;
  });
  EXPECT_EQ(told.load(), 8);
  EXPECT_EQ(c.calls.load(), 50);
  EXPECT_EQ(c.most_inside.load(), 1);
  EXPECT_TRUE(shared.stopped());
}

// The policy every core's threads follow, for any machine: a request
// taken as it is up to 256, or, for 0 or less, a thread for each whole
// share of the work, from two shares on, up to the cores allowed. Each
// threshold on it and one step either side; the cores are asked for only
// where two threads could pay.
TEST(Threads, ThePolicyPaysAThreadForEachShareUpToTheCores) {
  const std::size_t share = 1000;
  const struct {
    int asked;
    std::size_t work;
    int cores;
    int expected;
  } cases[] = {
      {0, 2 * share - 1, 8, 1}, {0, 2 * share, 8, 2},
      {0, 2 * share + 1, 8, 2}, {0, 3 * share - 1, 8, 2},
      {0, 3 * share, 8, 3},     {0, 0, 8, 1},
      {0, 100 * share, 7, 7},   {0, 100 * share, 8, 8},
      {0, 100 * share, 1, 1},   {0, 100 * share, 0, 1},
      {-7, 100 * share, 4, 4},  {0, 1000 * share, 300, 256},
      {1, 100 * share, 8, 1},   {2, 0, 1, 2},
      {255, 0, 1, 255},         {256, 0, 1, 256},
      {257, 0, 1, 256},
  };
  for (const auto& c : cases) {
    int asked_cores = 0;
    const int threads = siftcast::threads_for(c.asked, c.work, share, [&] {
      ++asked_cores;
      return c.cores;
    });
    EXPECT_EQ(threads, c.expected)
        << "asked " << c.asked << ", work " << c.work << ", cores " << c.cores;
    EXPECT_EQ(asked_cores, c.asked <= 0 && c.work >= 2 * share ? 1 : 0)
        << "asked " << c.asked << ", work " << c.work;
  }
}

// A count of cores set by a test is what the policy takes, on any machine;
// cleared, the system says again.
TEST(Threads, ATestCanSetTheCoresAllowed) {
  const int system = siftcast::available_cores();
  for (const int cores : {1, 2, 64}) {
    const ForcedCores forced(cores);
    EXPECT_EQ(siftcast::available_cores(), cores);
  }
  EXPECT_EQ(siftcast::available_cores(), system);
}

}  // namespace

namespace {

// Storage given back in runs of 2 MiB with a question between each, from
// 32 MiB on (below, nothing is asked or given back); on Linux the pages
// given back read as zeros after. A stop said at a question keeps the rest.
TEST(GiveBack, InRunsAskingBetweenFromTheThreshold) {
  struct Counted {
    long asked = 0;
    long stop_at = -1;
    static bool check(void* self) {
      Counted& c = *static_cast<Counted*>(self);
      return ++c.asked == c.stop_at;
    }
  };
  const std::size_t page = 4096;
  const struct {
    std::size_t bytes;
    long stop_at;
    long asked;
    bool done;
  } cases[] = {
      {siftcast::kGiveBackFrom - page, -1, 0, true},
      {siftcast::kGiveBackFrom, -1, 15, true},
      {siftcast::kGiveBackFrom + page, -1, 16, true},
      {siftcast::kGiveBackFrom, 3, 3, false},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(std::to_string(t.bytes) + " bytes, stop at " + std::to_string(t.stop_at));
    // Page-aligned, so that every page of it can be given back.
    std::unique_ptr<unsigned char[]> owned(new unsigned char[t.bytes + page]);
    unsigned char* p = reinterpret_cast<unsigned char*>(
        (reinterpret_cast<std::uintptr_t>(owned.get()) + page - 1) & ~(page - 1));
    std::memset(p, 0x5a, t.bytes);
    Counted counted;
    counted.stop_at = t.stop_at;
    siftcast::Stop stop{Counted::check, &counted};
    EXPECT_EQ(siftcast::give_back_in_stop_runs(p, t.bytes, stop), t.done);
    EXPECT_EQ(counted.asked, t.asked);
#if defined(__linux__)
    const bool given = t.bytes >= siftcast::kGiveBackFrom;
    EXPECT_EQ(p[0], given ? 0 : 0x5a);
    // The last byte: given back only when every run was.
    EXPECT_EQ(p[t.bytes - 1], given && t.done ? 0 : 0x5a);
#endif
  }
}

#if defined(__linux__)
// Whether the system would give the mapping that holds `p` huge pages: its
// THPeligible line in /proc/self/smaps; -1 where nothing tells.
int huge_page_eligible(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-') {
      inside = from <= at && at < to;
    } else if (inside && line.rfind("THPeligible:", 0) == 0) {
      return std::stoi(line.substr(12));
    }
  }
  return -1;
}

// Whether the system here gives huge pages where asked for, and only
// there (transparent huge pages in "madvise" mode, honoured: not so under
// an emulator that lets the advice pass unheeded), so that asking tells:
// tried on a mapping of its own.
bool huge_pages_on_request() {
  std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string text;
  std::getline(mode, text);
  if (text.find("[madvise]") == std::string::npos) return false;
  const std::size_t huge = std::size_t{2} << 20;
  void* const m =
      mmap(nullptr, 3 * huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return false;
  const std::uintptr_t inside =
      (reinterpret_cast<std::uintptr_t>(m) + huge - 1) & ~(std::uintptr_t{huge} - 1);
  const bool before = huge_page_eligible(reinterpret_cast<void*>(inside)) == 1;
  madvise(reinterpret_cast<void*>(inside), huge, MADV_HUGEPAGE);
  const bool after = huge_page_eligible(reinterpret_cast<void*>(inside)) == 1;
  munmap(m, 3 * huge);
  return !before && after;
}
#endif

// Fresh storage of kFreshFrom bytes or more is asked for in huge pages, and
// smaller storage not; what is written reads back the same either way.
TEST(HugePages, AskedForFromTheThresholdOn) {
  const std::size_t huge = std::size_t{2} << 20;
  for (const std::size_t bytes :
       {siftcast::kFreshFrom - huge, siftcast::kFreshFrom, siftcast::kFreshFrom + 4096}) {
    SCOPED_TRACE(std::to_string(bytes) + " bytes");
    std::unique_ptr<unsigned char[]> a = siftcast::fresh_array<unsigned char>(bytes);
    for (std::size_t i = 0; i < bytes; i += 4096) a[i] = static_cast<unsigned char>(i >> 12);
    for (std::size_t i = 0; i < bytes; i += 4096) {
      ASSERT_EQ(a[i], static_cast<unsigned char>(i >> 12)) << i;
    }
#if defined(__linux__)
    const int eligible = huge_page_eligible(a.get() + bytes / 2);
    if (huge_pages_on_request() && eligible >= 0) {
      EXPECT_EQ(eligible == 1, bytes >= siftcast::kFreshFrom);
    }
#endif
  }
  // A range that holds no whole huge page, and one not aligned, change
  // nothing.
  unsigned char small[64] = {1};
  siftcast::ask_huge_pages(small + 1, sizeof small - 1);
  EXPECT_EQ(small[0], 1);
}

}  // namespace
