// Allocation failures in the selection and its entry point: each surfaces as
// std::bad_alloc, leaks nothing, leaves the picks appended before it, and
// leaves the output slot unwritten. The working storage's bound, the
// threads a call starts, and the stop check asked however memory is
// touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "common/threads.h"
#include "entry_allocation.h"
#include "failing_alloc.h"
#include "forced_cores.h"
#include "literal_cores.h"
#include "mex.h"
#include "page_meter.h"
#include "select_matches.h"
#include "selection_problems.h"
#include "test_helpers.h"

namespace {

// Forty candidates with distinct endpoints: every one is picked, so the
// result list grows several times.
struct Problem {
  std::vector<double> scores, pairs;
  Problem() {
    for (int i = 0; i < 40; ++i) {
      scores.push_back(1.0 - i / 64.0);
      pairs.push_back(i);
      pairs.push_back(100 + i);
    }
  }
  std::int32_t n() const { return static_cast<std::int32_t>(scores.size()); }
};

// Forty candidates picked in batches, and 80000 whose mostly distinct
// labels hand the rest to the walk by rank buckets after two scans, with a
// few rivals and ties among them.
Problem walked_problem() {
  Problem p;
  p.scores.clear();
  p.pairs.clear();
  for (int i = 0; i < 80000; ++i) {
    p.scores.push_back(1.0 + (i * 7919 % 80000) / 512.0);
    p.pairs.push_back(i % 70000);
    p.pairs.push_back(-i);
  }
  return p;
}

// Every allocation of a call fails in turn. On threads too: the threads'
// storage is taken on the calling thread, and a thread that cannot start
// (its start allocates) leaves its share to the others, so that the call
// then ends with every pick.
TEST(SelectMatchesAllocation, EveryFailureLeavesAPrefixAndNoLeak) {
  for (const int threads : {1, 3}) {
    for (const Problem& p : {Problem(), walked_problem()}) {
      std::vector<std::int32_t> full;
      sort_then_walk_select_matches(p.scores.data(), p.n(), p.pairs.data(), full);
      const auto select = [&](std::vector<std::int32_t>& selected) {
        select_matches(p.scores.data(), p.n(), p.pairs.data(), selected, nullptr, nullptr, threads);
      };
      failing_alloc::reset_requests();
      {
        std::vector<std::int32_t> selected;
        select(selected);
      }
      const long allocations = failing_alloc::requests();
      EXPECT_GT(allocations, 4);  // the working storage, then the list more than once
      long finished = 0;
      for (long successes = 0; successes <= allocations; ++successes) {
        SCOPED_TRACE("n = " + std::to_string(p.n()) + ", " + std::to_string(threads) +
                     " threads, failing after " + std::to_string(successes) + " allocations");
        std::vector<std::int32_t> selected;
        const long before = failing_alloc::live();
        const bool threw =
            failing_alloc::throws_when_failing_after(successes, [&] { select(selected); });
        if (threw) {
          EXPECT_LT(selected.size(), full.size());
          // The scans' storage comes before the first pick.
          if (successes < 4) EXPECT_TRUE(selected.empty());
          EXPECT_TRUE(std::equal(selected.begin(), selected.end(), full.begin()));
        } else {
          EXPECT_EQ(selected, full);
          ++finished;
        }
        std::vector<std::int32_t>().swap(selected);
        EXPECT_EQ(failing_alloc::live(), before);
      }
      // Only the threads' starts may fail without failing the call.
      if (threads == 1) {
        EXPECT_EQ(finished, 1);
      } else {
        EXPECT_GT(finished, 1);
      }
    }
  }
}

// Shapes of input for the storage bound, at n candidates: those the
// benchmarks time, and ties, zeros and NaN scores with NaN and -0 labels.
problems::Matches nearest_five(std::int32_t n) { return problems::nearest<5>(n / 5 + 1); }

problems::Matches blanks_and_nan_labels(std::int32_t n) {
  problems::Matches m = problems::ties_and_blanks(n);
  for (std::int32_t i = 0; i < n; ++i) {
    if (i % 7 == 0) m.pairs[2 * static_cast<std::size_t>(i)] = std::nan("");
    if (i % 5 == 0) m.pairs[2 * static_cast<std::size_t>(i) + 1] = -0.0;
  }
  return m;
}

// Distinct whole labels `apart` from each other: too far apart to be their
// own ids past 4 a candidate, so the walk takes its ids from a table.
template <int apart>
problems::Matches spread_labels(std::int32_t n) {
  problems::Matches m = problems::distinct(n);
  for (double& label : m.pairs) label *= apart;
  return m;
}

// Distinct labels 0 to n - 2, and on the worst candidate a label that
// makes the span of those the walk meets (all of them: the first batch's
// picks withdraw none of it, so it goes to the walk with the rest) a step
// `offset` from the widest that are their own ids.
template <int offset>
problems::Matches own_id_limit(std::int32_t n) {
  problems::Matches m = problems::distinct(n);
  const double walked = static_cast<double>(n);
  m.scores.back() = 1e-9;
  m.pairs[m.pairs.size() - 2] = 4.0 * walked + 64.0 - 1.0 + offset;
  return m;
}

const struct {
  const char* name;
  problems::Matches (*make)(std::int32_t n);
} kShapes[] = {
    {"whole labels 60 apart", spread_labels<60>},
    {"whole labels 5 apart", spread_labels<5>},
    {"labels one step within the span of own ids", own_id_limit<-1>},
    {"labels at the widest span of own ids", own_id_limit<0>},
    {"labels one step past the span of own ids", own_id_limit<1>},
    {"distinct labels", problems::distinct},
    {"sparse lists of five", problems::sparse_lists},
    {"nearest neighbours, quantised scores", nearest_five},
    {"dense all pairs", problems::dense_pairs},
    {"ties, zeros and NaN, NaN labels", blanks_and_nan_labels},
    {"one shared endpoint", problems::one_endpoint},
};

// And a megabyte more for each thread past the first.
TEST(SelectMatchesAllocation, WorkingStorageIsAtMostTwentyFourBytesACandidateAndAMegabyte) {
  // The list has room for every pick, so whatever else is live at the peak
  // is the selection's own working storage.
  for (const auto& shape : kShapes) {
    for (const std::int32_t size : {40, 5000, 400000, 2000000}) {
      const problems::Matches m = shape.make(size);
      const auto n = static_cast<std::int32_t>(m.scores.size());
      for (const int threads : test_helpers::thread_counts({1, 4, 7})) {
        SCOPED_TRACE(std::string(shape.name) + ", n = " + std::to_string(n) + ", " +
                     std::to_string(threads) + " threads");
        std::vector<std::int32_t> selected;
        selected.reserve(static_cast<std::size_t>(n));
        const std::size_t base = failing_alloc::live_bytes_now();
        failing_alloc::reset_peak();
        select_matches(m.scores.data(), n, m.pairs.data(), selected, nullptr, nullptr, threads);
        const std::size_t megabyte = std::size_t{1} << 20;
        EXPECT_LE(failing_alloc::peak_bytes_above(base),
                  24 * static_cast<std::size_t>(n) + megabyte +
                      megabyte * static_cast<std::size_t>(threads - 1));
        EXPECT_EQ(failing_alloc::live_bytes_now(), base);
      }
    }
  }
}

// The allocations of a call on `threads` (a thread's start is one), the
// list made ahead with room for every pick.
long allocations(const problems::Matches& m, int threads) {
  std::vector<std::int32_t> selected;
  selected.reserve(m.scores.size());
  failing_alloc::reset_requests();
  select_matches(m.scores.data(), static_cast<std::int32_t>(m.scores.size()), m.pairs.data(),
                 selected, nullptr, nullptr, threads);
  return failing_alloc::requests();
}

// Threads chosen for the work (0): one for each whole 2^17 candidates that
// a pass handles, from two on, up to the cores allowed, which the test sets
// so that every machine checks the same. A thread's start allocates, so
// with as many cores as the largest pass pays for, a call makes the
// allocations it makes with 64, and with one core fewer, fewer; where no
// pass pays for two (1e4 and 1e5 among them), those of a call on one thread.
TEST(SelectMatchesAllocation, ThreadsPaidForByTheWorkUpToTheCoresAllowed) {
  const std::int32_t share = std::int32_t{1} << 17;
  const struct {
    std::int32_t n;
    int paid;
  } cases[] = {{10000, 1},         {100000, 1},        {2 * share - 1, 1}, {2 * share, 2},
               {2 * share + 1, 2}, {3 * share - 1, 2}, {3 * share, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE("n = " + std::to_string(c.n));
    const problems::Matches m = problems::distinct(c.n);
    const auto with_cores = [&](int cores) {
      const ForcedCores forced(cores);
      return allocations(m, 0);
    };
    const long many = with_cores(64);
    EXPECT_EQ(with_cores(c.paid), many);
    if (c.paid == 1) {
      EXPECT_EQ(many, allocations(m, 1));
    } else {
      EXPECT_LT(with_cores(c.paid - 1), many);
    }
  }
}

// However many are asked for, a call takes at most 256 threads: 257 make
// the allocations of 256, and 255 fewer. (Not under the emulators, where
// every thread started stays in memory.)
TEST(SelectMatchesAllocation, AtMostTwoHundredAndFiftySixThreads) {
  if (std::getenv("SIFTCAST_TEST_FEW_THREADS") != nullptr) GTEST_SKIP();
  const problems::Matches m = problems::sparse_lists(5000);
  EXPECT_EQ(allocations(m, 257), allocations(m, 256));
  EXPECT_LT(allocations(m, 255), allocations(m, 256));
}

TEST(PairsiftEntryAllocation, NoSlotIsWrittenWhenAnAllocationFails) {
  const Problem p;
  each_allocation_failing_in_turn<1>(
      [&] {
        return std::vector<const mxArray*>{mexstub::column(p.scores),
                                           mexstub::make_double(2, p.scores.size(), p.pairs)};
      },
      [&](mxArray* const* slots, bool threw) {
        const bool filled = slots[0] != nullptr;
        if (filled) EXPECT_EQ(mexstub::doubles(slots[0]).size(), p.scores.size());
        EXPECT_EQ(filled, !threw);
      });
}

// The candidates in rank order, best first: a batch's picks then lie side
// by side, so that the pages a pass reads count the candidates it handles.
problems::Matches in_rank_order(problems::Matches m) {
  std::vector<std::size_t> order(m.scores.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return m.scores[a] > m.scores[b]; });
  problems::Matches sorted;
  for (const std::size_t i : order) {
    sorted.scores.push_back(m.scores[i]);
    sorted.pairs.push_back(m.pairs[2 * i]);
    sorted.pairs.push_back(m.pairs[2 * i + 1]);
  }
  return sorted;
}

// Labels that are their own ids make no table of labels, and only they:
// the table's request (its slots for the candidates the walk meets, all
// 212288) is made to fail, and the call ends
// in std::bad_alloc only where the labels need the table, on the widest
// span that holds and one step either side, and for labels 60 apart.
TEST(SelectMatchesAllocation, OnlyLabelsThatAreNotTheirOwnIdsMakeATable) {
  const std::int32_t n = 212288;
  const std::size_t walked = static_cast<std::size_t>(n);
  const std::size_t table_bytes = (walked + walked / 2 + walked / 8 + 8) * sizeof(double);
  const struct {
    const char* name;
    problems::Matches (*make)(std::int32_t n);
    bool table;
  } cases[] = {
      {"labels 0 to n - 1", problems::distinct, false},
      {"one step within the widest span of own ids", own_id_limit<-1>, false},
      {"the widest span of own ids", own_id_limit<0>, false},
      {"one step past it", own_id_limit<1>, true},
      {"labels 60 apart", spread_labels<60>, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const problems::Matches m = c.make(n);
    std::vector<std::int32_t> expected;
    select_matches(m.scores.data(), n, m.pairs.data(), expected);
    std::vector<std::int32_t> selected;
    failing_alloc::fail_requests_of(table_bytes);
    bool threw = false;
    try {
      select_matches(m.scores.data(), n, m.pairs.data(), selected);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    failing_alloc::disarm();
    EXPECT_EQ(threw, c.table);
    if (!c.table) EXPECT_EQ(selected, expected);
  }
}

// Whether the call makes a request of `bytes`, the storage the walk by rank
// buckets takes for a count of candidates (id_entries, label_table): the
// request is made to fail. Without the failure, the greedy picks.
bool walks(const problems::Matches& m, std::size_t bytes) {
  const auto n = static_cast<std::int32_t>(m.scores.size());
  std::vector<std::int32_t> expected;
  sort_then_walk_select_matches(m.scores.data(), n, m.pairs.data(), expected);
  std::vector<std::int32_t> selected;
  select_matches(m.scores.data(), n, m.pairs.data(), selected);
  EXPECT_EQ(selected, expected);
  failing_alloc::fail_requests_of(bytes);
  bool threw = false;
  try {
    selected.clear();
    select_matches(m.scores.data(), n, m.pairs.data(), selected);
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  failing_alloc::disarm();
  return threw;
}

// The walk's entries for `walked` candidates whose labels are their own
// ids (20 bytes each, in whole words), and its table of labels otherwise.
std::size_t id_entries(std::size_t walked) { return (walked * 20 + 7) / 8 * 8; }
std::size_t label_table(std::size_t walked) {
  return (walked + walked / 2 + walked / 8 + 8) * sizeof(double);
}

// `n` candidates with distinct labels, `apart` from each other: every pick
// withdraws nothing.
problems::Matches distinct_apart(std::int32_t n, double apart) {
  problems::Matches m = problems::distinct(n);
  for (double& label : m.pairs) label *= apart;
  return m;
}

// The first batch of 4096 candidates whose labels do not crowd holds the
// best 64: its walk picks `picks` of them (the rest rivals on one first
// label), and the others are distinct.
problems::Matches probe_problem(int picks) {
  problems::Matches m;
  for (int i = 0; i < 4096; ++i) {
    m.scores.push_back(i < 64 ? 10.0 - i / 128.0 : 1.0 - i / 8192.0);
    m.pairs.push_back(i < picks - 1 ? 5000.0 + i : i < 64 ? 6000.0 : i);
    m.pairs.push_back(-1.0 - i);
  }
  return m;
}

// 16384 candidates whose probe is their best 128: `picks` of them picked
// (the rest rivals on one label), the next 128 rivals on another, so that
// a probe of 256 would pick too few of them to hand over.
problems::Matches probe_of_128_problem(int picks) {
  problems::Matches m;
  for (int i = 0; i < 16384; ++i) {
    m.scores.push_back(1.0 - i / 32768.0);
    m.pairs.push_back(i < picks - 1 ? 20000.0 + i : i < 128 ? 30000.0 : i < 256 ? 30001.0 : i);
    m.pairs.push_back(-1.0 - i);
  }
  return m;
}

// Labels crowded on a first label that the best `first` share (the first
// batch, one pick), and the best `rivals` of the candidates below them: the
// second scan withdraws those and takes a batch of the next, distinct.
problems::Matches later_scan_problem(std::int32_t n, std::int32_t first, std::int32_t rivals) {
  problems::Matches m;
  for (std::int32_t i = 0; i < n; ++i) {
    m.scores.push_back(1.0 - i / (2.0 * n));
    m.pairs.push_back(i < first + rivals ? -1.0 : i);
    m.pairs.push_back(-1.0 - i);
  }
  return m;
}

// Where the scans hand over, each rule on its threshold and a step either
// side; the walk then takes what is left, the last batch among it.
TEST(SelectMatchesHandOver, EachRuleOnItsThreshold) {
  const struct {
    const char* name;
    problems::Matches m;
    std::size_t bytes;
    bool walked;
  } cases[] = {
      // A probe of 64 that picks a quarter of it or more sends all 4096.
      {"a probe picking 15 of 64", probe_problem(15), id_entries(4096), false},
      {"a probe picking 16 of 64", probe_problem(16), id_entries(4096), true},
      {"a probe picking 17 of 64", probe_problem(17), id_entries(4096), true},
      // 16384 candidates: a probe of 128, a 128th of them.
      {"a probe picking 31 of 128", probe_of_128_problem(31), id_entries(16384), false},
      {"a probe picking 32 of 128", probe_of_128_problem(32), id_entries(16384), true},
      // 4096 + 65536 candidates, the first batch 4096, the second 4096:
      // removing three quarters of the 65536 (49152) or more goes on.
      {"16385 left after removing 49151", later_scan_problem(69632, 4096, 45055),
       id_entries(16385 + 4096), true},
      {"16384 left after removing 49152", later_scan_problem(69632, 4096, 45056),
       id_entries(16384 + 4096), false},
      // 4096 + 32768, the second batch 2048: removing half of the 32768
      // hands over with 16384 left or more.
      {"16385 left after removing half", later_scan_problem(36864, 4096, 14335),
       id_entries(16385 + 2048), true},
      {"16384 left after removing half", later_scan_problem(36864, 4096, 14336),
       id_entries(16384 + 2048), true},
      {"16383 left after removing half", later_scan_problem(36864, 4096, 14337),
       id_entries(16383 + 2048), false},
      // 256 + 3840, the second batch 256: with fewer left, removing a
      // quarter of the 3840 (960) or more goes on.
      {"removing 959 of 3840", later_scan_problem(4096, 256, 703), id_entries(3840 - 703), true},
      {"removing 960 of 3840", later_scan_problem(4096, 256, 704), id_entries(3840 - 704), false},
      // Few candidates stay with the scans: below 2048, and below 8192
      // where their labels need a table.
      {"2047 candidates", distinct_apart(2047, 1.0), id_entries(2047), false},
      {"2048 candidates", distinct_apart(2048, 1.0), id_entries(2048), true},
      {"2049 candidates", distinct_apart(2049, 1.0), id_entries(2049), true},
      {"8191 candidates, labels 60 apart", distinct_apart(8191, 60.0), label_table(8191), false},
      {"8192 candidates, labels 60 apart", distinct_apart(8192, 60.0), label_table(8192), true},
      {"8193 candidates, labels 60 apart", distinct_apart(8193, 60.0), label_table(8193), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(walks(c.m, c.bytes), c.walked);
  }
}

// The caller's check is asked at least once every 2^20 candidates that any
// pass on any thread handles, however it touches memory: in every stretch
// of the call without a question (before the first, between two, after
// the last) the pages of either input read stay within those of 2^20
// candidates' labels (16 bytes each), and the pages of fresh working
// storage first touched within those of 2^20 candidates at 24 bytes each
// (the storage's most). Pages, not time: the
// same on any machine. The inputs' pages are counted where the candidates
// come in rank order, so that a pass reads them in runs, not a page a
// candidate (a batch's picks, as drawn, lie a page apart); the fresh
// pages as drawn too, where buckets fill in no order. Each shape makes other
// passes the long ones: the scans alone (all pairs of a few thousand
// labels); the scans' withdrawing pass before the walk, the test of labels
// as their own ids, the spreading into buckets and the walk (distinct
// labels); the label table, its fill and the ids it gives (labels 1000
// apart). The bounds on one thread; on the threads the work pays for on
// four cores, the same picks.
TEST(SelectMatchesStop, AskedEveryMillionCandidatesHoweverMemoryIsTouched) {
  if (!page_meter::available()) GTEST_SKIP() << "the page meter watches pages on Linux alone";
  const std::int32_t n = 3000000;
  const std::size_t page = page_meter::page_bytes();
  const std::size_t most_of_one = (std::size_t{1} << 20) * 16 / page + 64;
  const std::size_t most_fresh = (std::size_t{1} << 20) * 24 / page + 64;
  const struct {
    const char* name;
    problems::Matches (*make)(std::int32_t n);
  } shapes[] = {
      {"the scans alone", problems::dense_pairs},
      {"distinct labels, own ids", problems::distinct},
      {"labels 1000 apart, ids from the table", spread_labels<1000>},
  };
  const ForcedCores four(4);
  for (const auto& shape : shapes) {
    for (const bool ranked : {true, false}) {
      const problems::Matches drawn = shape.make(n);
      const problems::Matches m = ranked ? in_rank_order(drawn) : drawn;
      const auto count = static_cast<std::int32_t>(m.scores.size());
      std::vector<std::int32_t> expected;
      select_matches(m.scores.data(), count, m.pairs.data(), expected);
      const page_meter::Array scores(m.scores);
      const page_meter::Array pairs(m.pairs);
      for (const int threads : test_helpers::thread_counts({1, 0})) {
        SCOPED_TRACE(std::string(shape.name) + (ranked ? ", in rank order" : ", as drawn") +
                     ", threads " + std::to_string(threads));
        std::vector<std::int32_t> selected;
        page_meter::start();
        select_matches(scores.data(), count, pairs.data(), selected, page_meter::check, nullptr,
                       threads);
        const page_meter::Stretches seen = page_meter::stop();
        EXPECT_EQ(selected, expected);
        EXPECT_GE(seen.questions, count / (1 << 20));
        // The bounds on one thread only: on threads, one that finds another
        // asking goes on without a question, as long as the other holds
        // the check, which a busy machine can make long.
        if (threads != 1) continue;
        if (ranked) EXPECT_LE(seen.most_array_pages, most_of_one);
        EXPECT_LE(seen.most_fresh_pages, most_fresh);
      }
    }
  }
}

}  // namespace
