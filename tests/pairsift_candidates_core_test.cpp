// The nearest rows and scores of pairsift_candidates' core, against the
// pair-by-pair reference, in every set of lanes and at several thread counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "candidate_reference.h"
#include "distance_kernels.h"
#include "forced_cores.h"
#include "forced_set.h"
#include "nearest_candidates.h"
#include "test_helpers.h"

namespace {

using pairsift_candidates::Lanes;

using ForcedCandidateLanes =
    ForcedSetting<Lanes, pairsift_candidates::force_lanes, pairsift_candidates::unforce_lanes>;

// A matrix of descriptors of one class, in column-major order, as the
// hosts hand it over.
struct Matrix {
  DescriptorClass cls;
  std::int32_t rows, cols;
  std::vector<double> f64;
  std::vector<float> f32;
  std::vector<std::uint8_t> u8;

  Matrix(DescriptorClass cls, std::int32_t rows, std::int32_t cols,
         const std::function<double(std::int32_t, std::int32_t)>& value)
      : cls(cls), rows(rows), cols(cols) {
    for (std::int32_t j = 0; j < cols; ++j) {
      for (std::int32_t i = 0; i < rows; ++i) {
        const double v = value(i, j);
        f64.push_back(v);
        f32.push_back(static_cast<float>(v));
        // uint8 cases draw whole numbers 0-255; the others' copies unused.
        u8.push_back(v >= 0 && v <= 255 ? static_cast<std::uint8_t>(v) : 0);
      }
    }
  }
  DescriptorMatrix view() const {
    const void* data = cls == DescriptorClass::float64   ? static_cast<const void*>(f64.data())
                       : cls == DescriptorClass::float32 ? static_cast<const void*>(f32.data())
                                                         : static_cast<const void*>(u8.data());
    return DescriptorMatrix{data, cls, rows, cols};
  }
};

candidate_reference::Candidates run(const Matrix& a, const Matrix& b,
                                    const CandidateOptions& options) {
  const std::size_t n = static_cast<std::size_t>(a.rows) * static_cast<std::size_t>(options.k);
  candidate_reference::Candidates out{std::vector<double>(n), std::vector<double>(2 * n),
                                      std::vector<double>(n)};
  EXPECT_TRUE(
      nearest_candidates(a.view(), b.view(), options, out.x.data(), out.c.data(), out.d.data()));
  return out;
}

void expect_same(const candidate_reference::Candidates& want,
                 const candidate_reference::Candidates& got, const std::string& where) {
  EXPECT_TRUE(test_helpers::same_bits(want.c.data(), got.c.data(), want.c.size())) << where;
  EXPECT_TRUE(test_helpers::same_results(want.d, got.d)) << where;
  EXPECT_TRUE(test_helpers::same_results(want.x, got.x)) << where;
}

using Fill = std::function<double(std::int32_t, std::int32_t)>;

Fill random_whole(unsigned seed, int top) {
  auto rng = std::make_shared<std::mt19937>(seed);
  return [rng, top](std::int32_t, std::int32_t) {
    return static_cast<double>(std::uniform_int_distribution<int>(0, top)(*rng));
  };
}

Fill random_reals(unsigned seed) {
  auto rng = std::make_shared<std::mt19937>(seed);
  return [rng](std::int32_t, std::int32_t) { return std::normal_distribution<double>(0, 3)(*rng); };
}

struct Case {
  const char* name;
  DescriptorClass cls;
  DescriptorMetric metric;
  std::int32_t n1, n2, p, k;
  Fill first, second;
};

std::vector<Case> cases() {
  using C = DescriptorClass;
  using M = DescriptorMetric;
  return {
      // Whole numbers 0-255 in every class: the bytes layout.
      {"sift-like doubles", C::float64, M::l2, 37, 70, 128, 1, random_whole(1, 255),
       random_whole(2, 255)},
      {"sift-like singles, k 3", C::float32, M::l2, 21, 35, 128, 3, random_whole(3, 255),
       random_whole(4, 255)},
      {"uint8, odd width", C::uint8, M::l2, 9, 17, 7, 2, random_whole(5, 255),
       random_whole(6, 255)},
      {"uint8, one column, ties", C::uint8, M::l2, 13, 40, 1, 4, random_whole(7, 3),
       random_whole(8, 3)},
      // Rows of D1 in several blocks, D2 in several tiles.
      {"many blocks and tiles", C::float32, M::l2, 300, 1500, 128, 2, random_whole(31, 255),
       random_whole(32, 255)},
      {"many blocks of reals", C::float64, M::l2, 200, 1100, 20, 1, random_reals(33),
       random_reals(34)},
      {"many blocks of bits", C::uint8, M::hamming, 150, 2200, 32, 1, random_whole(35, 255),
       random_whole(36, 255)},
      // Anything else in doubles: the reals layout.
      {"reals", C::float64, M::l2, 19, 33, 24, 2, random_reals(9), random_reals(10)},
      {"reals in singles", C::float32, M::l2, 6, 16, 5, 1, random_reals(11), random_reals(12)},
      {"whole but past 255", C::float64, M::l2, 8, 20, 9, 1, random_whole(13, 300),
       random_whole(14, 300)},
      // NaN in some rows of each (ranked last, scored 0), infinities in
      // others (an infinite next distance passes everything).
      {"NaN and infinities", C::float64, M::l2, 9, 20, 3, 2,
       [](std::int32_t i, std::int32_t j) {
         return i == 2 ? test_helpers::kNaN : i == 5 && j == 1 ? test_helpers::kInf : i * 0.5 + j;
       },
       [](std::int32_t i, std::int32_t j) {
         return i % 7 == 3 ? test_helpers::kNaN : i >= 15 ? -test_helpers::kInf : i * 0.25 - j;
       }},
      {"NaN beyond the k", C::float32, M::l2, 4, 3, 2, 2, random_reals(42),
       [](std::int32_t i, std::int32_t) { return i == 0 ? test_helpers::kNaN : i; }},
      // Wider than a kernel call on bytes takes, whose dot products stay in 31 bits.
      {"wider than one call of bytes", C::uint8, M::l2, 2, 3, 40000, 1,
       [](std::int32_t, std::int32_t) { return 255.0; },
       [](std::int32_t i, std::int32_t j) {
         return i == 1 ? 0.0 : i == 0 ? 255.0 : (j % 2) * 255.0;
       }},
      // Whole numbers in one matrix alone: each is checked.
      {"reals against whole numbers", C::float64, M::l2, 3, 9, 2, 1, random_reals(37),
       random_whole(38, 255)},
      {"whole numbers against reals", C::float32, M::l2, 5, 7, 3, 2, random_whole(39, 255),
       random_reals(40)},
      {"one entry past 255", C::float64, M::l2, 6, 8, 4, 1, random_whole(41, 255),
       [](std::int32_t i, std::int32_t j) { return i == 7 && j == 3 ? 256.0 : (i * 7 + j) % 200; }},
      // Hamming on packed bits, widths that do and do not fill a word.
      {"256-bit binary", C::uint8, M::hamming, 30, 50, 32, 2, random_whole(15, 255),
       random_whole(16, 255)},
      {"odd bytes of bits", C::uint8, M::hamming, 5, 18, 11, 1, random_whole(17, 255),
       random_whole(18, 255)},
      {"bits with ties", C::uint8, M::hamming, 11, 33, 1, 3, random_whole(19, 7),
       random_whole(20, 7)},
      // k as large as D2 has rows: no next row; one row each.
      {"k is n2", C::float64, M::l2, 7, 5, 3, 5, random_whole(21, 255), random_whole(22, 255)},
      {"one by one", C::uint8, M::l2, 1, 1, 1, 1, random_whole(23, 255), random_whole(24, 255)},
      // Every row of D2 the same: the next distance ties the nearest.
      {"all alike", C::float64, M::l2, 4, 9, 6, 1, random_whole(25, 255),
       [](std::int32_t, std::int32_t j) { return static_cast<double>(j); }},
      {"all at distance 0", C::uint8, M::l2, 3, 6, 4, 2,
       [](std::int32_t, std::int32_t) { return 9.0; },
       [](std::int32_t, std::int32_t) { return 9.0; }},
  };
}

TEST(CandidatesCore, MatchesTheReferenceInEveryLaneSetAndThreadCount) {
  for (const Case& tc : cases()) {
    const Matrix a(tc.cls, tc.n1, tc.p, tc.first);
    const Matrix b(tc.cls, tc.n2, tc.p, tc.second);
    CandidateOptions options;
    options.k = tc.k;
    options.metric = tc.metric;
    const auto want = candidate_reference::nearest(a.view(), b.view(), options);
    for (Lanes lanes : pairsift_candidates::lanes_here()) {
      const ForcedCandidateLanes forced(lanes);
      ASSERT_TRUE(forced.held());
      for (int threads : test_helpers::thread_counts({1, 2, 3, 7})) {
        options.threads = threads;
        expect_same(want, run(a, b, options),
                    std::string(tc.name) + ", " + pairsift_candidates::lanes_name(lanes) + ", " +
                        std::to_string(threads) + " threads");
      }
    }
  }
}

}  // namespace

namespace {

// The policy: a thread for each 2^24 products of pairs and columns, from
// two on, up to the cores allowed, and no more than tiles of 4 rows of
// the first matrix; a count asked for as it is, up to those tiles. Each
// threshold and one step either side.
TEST(CandidatesCore, ThreadsPaidForByTheWorkUpToTheCoresAndTiles) {
  const std::int32_t p = 1 << 8;  // with n1 = 2^8: work = n2 * 2^16
  const struct {
    std::int32_t n1, n2;
    int asked, cores, expected;
  } cases[] = {
      {256, (1 << 9) - 1, 0, 8, 1}, {256, 1 << 9, 0, 8, 2},  {256, (1 << 9) + 1, 0, 8, 2},
      {256, 3 << 8, 0, 8, 3},       {256, 1 << 14, 0, 8, 8}, {256, 1 << 14, 0, 1, 1},
      {4, 1 << 30, 0, 8, 1},        {5, 1 << 30, 0, 8, 2},   {8, 1 << 30, 0, 8, 2},
      {9, 1 << 30, 0, 8, 3},        {256, 10, 3, 8, 3},      {4, 10, 3, 8, 1},
      {256, 10, 100, 8, 64},        {1, 1, 0, 8, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(candidates_thread_count(c.n1, c.n2, p, c.asked, c.cores), c.expected)
        << c.n1 << " by " << c.n2 << ", asked " << c.asked << ", cores " << c.cores;
  }
  const ForcedCores three(3);
  EXPECT_EQ(candidates_thread_count(256, 1 << 14, p, 0), 3);
}

}  // namespace
