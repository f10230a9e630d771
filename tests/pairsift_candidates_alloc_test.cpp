// pairsift_candidates under the tests' allocator: the working storage its
// header states, on every layout and thread count; every allocation failing
// in turn, through the entry point, leaking nothing and handing nothing
// back; threads that cannot start; and the stop check asked as the work
// and the fresh storage mount.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "entry_allocation.h"
#include "failing_alloc.h"
#include "mex.h"
#include "nearest_candidates.h"
#include "page_meter.h"
#include "test_helpers.h"

namespace {

std::size_t round_up(std::size_t n, std::size_t m) { return (n + m - 1) / m * m; }

struct Shape {
  DescriptorClass cls;
  DescriptorMetric metric;
  std::int32_t n1, n2, p, k;
  bool whole;
};

TEST(CandidatesAllocation, WorkingStorageIsWhatTheHeaderStates) {
  const Shape shapes[] = {
      {DescriptorClass::float64, DescriptorMetric::l2, 3000, 2000, 128, 1, true},    // bytes
      {DescriptorClass::float32, DescriptorMetric::l2, 1000, 1500, 64, 3, false},    // reals
      {DescriptorClass::uint8, DescriptorMetric::hamming, 2500, 3000, 32, 2, true},  // bits
      {DescriptorClass::uint8, DescriptorMetric::l2, 200, 100, 33, 100, true},       // k = n2
      {DescriptorClass::float64, DescriptorMetric::l2, 5, 7, 1, 1, false},
  };
  for (const Shape& s : shapes) {
    std::mt19937 rng(7);
    const std::size_t n1p = static_cast<std::size_t>(s.n1) * s.p;
    const std::size_t n2p = static_cast<std::size_t>(s.n2) * s.p;
    std::vector<double> f64(n1p + n2p);
    for (double& v : f64) v = s.whole ? rng() % 256 : std::normal_distribution<double>()(rng);
    std::vector<float> f32(f64.begin(), f64.end());
    std::vector<std::uint8_t> u8(f64.size());  // for the whole shapes, which uint8 takes
    for (std::size_t i = 0; i < f64.size(); ++i)
      u8[i] = s.whole ? static_cast<std::uint8_t>(f64[i]) : 0;
    const auto at = [&](std::size_t offset) -> const void* {
      if (s.cls == DescriptorClass::float64) return f64.data() + offset;
      if (s.cls == DescriptorClass::float32) return f32.data() + offset;
      return u8.data() + offset;
    };
    const DescriptorMatrix first{at(0), s.cls, s.n1, s.p};
    const DescriptorMatrix second{at(n1p), s.cls, s.n2, s.p};
    const std::size_t n = static_cast<std::size_t>(s.n1) * s.k;
    std::vector<double> x(n), c(2 * n), d(n);
    for (const int threads : test_helpers::thread_counts({1, 4})) {
      SCOPED_TRACE(std::to_string(s.n1) + "x" + std::to_string(s.n2) + "x" + std::to_string(s.p) +
                   ", threads " + std::to_string(threads));
      CandidateOptions options;
      options.k = s.k;
      options.metric = s.metric;
      options.threads = threads;
      const std::size_t base = failing_alloc::live_bytes_now();
      failing_alloc::reset_peak();
      ASSERT_TRUE(nearest_candidates(first, second, options, x.data(), c.data(), d.data()));
      const std::size_t cols = round_up(static_cast<std::size_t>(s.p), 8);
      const std::size_t second_rows = round_up(static_cast<std::size_t>(s.n2), 16);
      const std::size_t bound =
          8 * second_rows * cols + 8 * second_rows +
          static_cast<std::size_t>(threads) *
              (64 * (8 * cols + 8) + 16 * static_cast<std::size_t>(s.k + 1) * 64 + 2048);
      EXPECT_LE(failing_alloc::peak_bytes_above(base), bound);
      EXPECT_EQ(failing_alloc::live_bytes_now(), base);
    }
  }
}

// Each allocation of a call failing in turn, on one thread and on four:
// the call ends in std::bad_alloc, which the host turns into an error that
// assigns nothing (freeing what the slots hold), or hands back the whole
// result (a thread that could not start left its share to the others).
TEST(CandidatesAllocation, EveryFailureIsReportedOrHarmless) {
  for (const double threads : {1.0, 4.0}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const auto inputs = [threads] {
      mxArray* a = mexstub::make(mxDOUBLE_CLASS, 40, 3);
      mxArray* b = mexstub::make(mxDOUBLE_CLASS, 50, 3);
      double* pa = mxGetPr(a);
      double* pb = mxGetPr(b);
      for (int i = 0; i < 120; ++i) pa[i] = i % 17;
      for (int i = 0; i < 150; ++i) pb[i] = i % 19;
      return std::vector<const mxArray*>{a, b, mexstub::make_double(1, 1, {2}),
                                         mexstub::text("threads"),
                                         mexstub::make_double(1, 1, {threads})};
    };
    const std::vector<double> whole = mexstub::doubles(mexstub::call(3, inputs()).outputs[2]);
    each_allocation_failing_in_turn<3>(inputs, [&](mxArray* slots[3], bool threw) {
      if (!threw) EXPECT_TRUE(test_helpers::same_results(mexstub::doubles(slots[2]), whole));
    });
  }
}

// Threads that cannot start leave their share to the calling one.
TEST(CandidatesThreads, ThreadsThatCannotStartCostNothingButSpeed) {
  std::vector<double> a(300 * 8), b(400 * 8);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<double>((i * 31) % 256);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<double>((i * 17) % 256);
  const DescriptorMatrix first{a.data(), DescriptorClass::float64, 300, 8};
  const DescriptorMatrix second{b.data(), DescriptorClass::float64, 400, 8};
  CandidateOptions options;
  options.threads = 1;
  std::vector<double> x(300), c(600), d(300), x4(300), c4(600), d4(300);
  ASSERT_TRUE(nearest_candidates(first, second, options, x.data(), c.data(), d.data()));
  options.threads = 4;
  failing_alloc::fail_off_this_thread();
  bool done = false;
  try {
    done = nearest_candidates(first, second, options, x4.data(), c4.data(), d4.data());
  } catch (const std::bad_alloc&) {
  }
  failing_alloc::disarm();
  // A thread that started and then could not allocate ends the call in
  // bad_alloc; one that could not start costs nothing.
  if (done) {
    EXPECT_EQ(c4, c);
    EXPECT_TRUE(test_helpers::same_bits(d4.data(), d.data(), d.size()));
  }
}

// The caller's check on one thread: asked at least once for every 2^26
// products of pairs and columns, whatever the layout, the width or the
// rows; and the descriptors' pages (read once, to lay them out) and the
// fresh storage laid out touched a bounded stretch between questions.
TEST(CandidatesStop, AskedAsTheWorkAndTheStorageMount) {
  if (!page_meter::available()) GTEST_SKIP() << "the page meter watches pages on Linux alone";
  const std::size_t page = page_meter::page_bytes();
  const struct {
    std::int32_t n1, n2, p;
    bool whole;
  } shapes[] = {{1024, 2048, 128, true},
                {300, 700, 1000, false},
                {4, 20, 1 << 20, false},
                {8192, 1024, 8, true}};
  for (const auto& s : shapes) {
    SCOPED_TRACE(std::to_string(s.n1) + "x" + std::to_string(s.n2) + "x" + std::to_string(s.p));
    std::mt19937 rng(3);
    const std::size_t n1p = static_cast<std::size_t>(s.n1) * s.p;
    const std::size_t n2p = static_cast<std::size_t>(s.n2) * s.p;
    std::vector<double> values(n1p + n2p);
    for (double& v : values) v = s.whole ? rng() % 256 : (rng() % 1000) / 7.0;
    const page_meter::Array first(std::vector<double>(values.begin(), values.begin() + n1p));
    const page_meter::Array second(std::vector<double>(values.begin() + n1p, values.end()));
    std::vector<double> x(s.n1), c(2 * static_cast<std::size_t>(s.n1)), d(s.n1);
    CandidateOptions options;
    options.threads = 1;
    page_meter::start();
    ASSERT_TRUE(nearest_candidates({first.data(), DescriptorClass::float64, s.n1, s.p},
                                   {second.data(), DescriptorClass::float64, s.n2, s.p}, options,
                                   x.data(), c.data(), d.data(), page_meter::check, nullptr));
    const page_meter::Stretches seen = page_meter::stop();
    const double work = static_cast<double>(s.n1) * s.n2 * s.p;
    EXPECT_GE(seen.questions, static_cast<long>(work / (1 << 26)));
    // A million entries looked at or laid out between questions, as the
    // descriptors' doubles and as fresh storage of 8 bytes an entry at most.
    const std::size_t per_question = (std::size_t{1} << 20) * sizeof(double) / page;
    EXPECT_LE(std::max(first.most_pages(), second.most_pages()), per_question + 64);
    EXPECT_LE(seen.most_fresh_pages, per_question + 2 * (std::size_t{2} << 20) / page + 64);
  }
}

}  // namespace

namespace {

struct CountedQuestions {
  long asked = 0;
  static bool check(void* self) {
    ++static_cast<CountedQuestions*>(self)->asked;
    return false;
  }
};

// Rows of a million columns stream their groups from memory, so the check
// is asked after each kernel call over a whole chunk of 32768 columns,
// however little the count of work says: 4 rows against 2 of 2^20 bytes
// are 2^23 products, an eighth of a question's worth, yet 32 chunks.
TEST(CandidatesStop, AskedAfterEveryWholeChunkOfWideRows) {
  const std::int32_t cols = 1 << 20;
  std::vector<std::uint8_t> a(4 * static_cast<std::size_t>(cols), 7),
      b(2 * static_cast<std::size_t>(cols), 9);
  std::vector<double> x(4), c(8), d(4);
  CandidateOptions options;
  options.threads = 1;
  CountedQuestions counted;
  ASSERT_TRUE(nearest_candidates({a.data(), DescriptorClass::uint8, 4, cols},
                                 {b.data(), DescriptorClass::uint8, 2, cols}, options, x.data(),
                                 c.data(), d.data(), CountedQuestions::check, &counted));
  // The layout's parts (32 of the second matrix, 4 of the block) and the
  // search's 32 chunks.
  EXPECT_GE(counted.asked, 32 + 4 + 32);
  EXPECT_EQ(d[0], 2.0 * std::sqrt(static_cast<double>(cols)));
}

}  // namespace
