// The greedy selection on plain arrays: fixed cases that pin each rule, and
// seeded random problems against the literal form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "forced_cores.h"
#include "literal_cores.h"
#include "select_matches.h"
#include "stop_after.h"
#include "test_helpers.h"

namespace {

using test_helpers::kInf;
using test_helpers::kNaN;

double unit_draw(std::mt19937_64& rng) {
  return std::uniform_real_distribution<double>(0.0, 1.0)(rng);
}

// The thread counts each path is compared at: one, a few, and more than
// the runs of a small pass hold candidates for.
const std::vector<int> kThreadCounts = test_helpers::thread_counts({1, 2, 3, 4, 7});

// The selection at each thread count is `expected`.
void expect_at_every_thread_count(const double* scores, std::int32_t n, const double* pairs,
                                  const std::vector<std::int32_t>& expected) {
  for (const int threads : kThreadCounts) {
    std::vector<std::int32_t> selected;
    select_matches(scores, n, pairs, selected, nullptr, nullptr, threads);
    EXPECT_EQ(selected, expected) << threads << " threads";
  }
}

std::vector<std::int32_t> run(const std::vector<double>& scores, const std::vector<double>& pairs) {
  std::vector<std::int32_t> selected;
  select_matches(scores.data(), static_cast<std::int32_t>(scores.size()), pairs.data(), selected);
  return selected;
}

struct Case {
  std::string name;
  std::vector<double> scores;
  std::vector<double> pairs;  // first, second endpoint of each candidate
  std::vector<std::int32_t> expected;
};

// Test names and failure reports show the case by its name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Selection : public ::testing::TestWithParam<Case> {};

TEST_P(Selection, PicksGreedily) {
  const Case& c = GetParam();
  ASSERT_EQ(c.pairs.size(), 2 * c.scores.size());
  EXPECT_EQ(run(c.scores, c.pairs), c.expected);
  std::vector<std::int32_t> literal;
  literal_select_matches(c.scores.data(), static_cast<std::int32_t>(c.scores.size()),
                         c.pairs.data(), literal);
  EXPECT_EQ(literal, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Selection,
    ::testing::Values(
        Case{"TieGoesToLowerIndex", {0.9, 0.9, 0.5, 0.8}, {1, 1, 1, 2, 2, 2, 3, 1}, {0, 2}},
        Case{"CrossedEndpointsDoNotConflict", {0.9, 0.8}, {1, 2, 2, 1}, {0, 1}},
        Case{"GreedyNotBestTotal", {0.9, 0.8, 0.8}, {1, 1, 1, 2, 2, 1}, {0}},
        Case{"SecondEndpointAloneConflicts", {0.4, 0.6}, {1, 5, 2, 5}, {1}},
        Case{"SameEndpointsHigherScoreWins", {0.5, 0.7}, {3, 4, 3, 4}, {1}},
        Case{"SameEndpointsEqualScoresLowerIndex", {0.7, 0.7}, {3, 4, 3, 4}, {0}},
        Case{"NaNScoreNeverWins", {kNaN, 0.2}, {3, 4, 3, 4}, {1}},
        Case{"NoPositiveScore", {0.0, -0.0, -1.0, kNaN, -kInf}, {1, 1, 2, 2, 3, 3, 4, 4, 5, 5}, {}},
        Case{"InfinitiesFirstInIndexOrder",
             {1.0, kInf, kInf, kInf},
             {1, 1, 2, 2, 3, 3, 2, 4},
             {1, 2, 0}},
        Case{"NaNEndpointsWithdrawNothing", {0.5, 0.4}, {kNaN, kNaN, 1, 1}, {0, 1}},
        Case{"NaNFirstEndpointsBothPicked", {0.3, 0.2}, {kNaN, 1, kNaN, 2}, {0, 1}},
        Case{"SignedZeroEndpointsConflict", {0.9, 0.8}, {0.0, 1, -0.0, 2}, {0}},
        Case{"LabelsComparedExactly", {0.9, 0.8, 0.7}, {1.5, 1, 1.5, 2, 1.25, 3}, {0, 2}},
        Case{"SmallestPositiveScorePicked",
             {std::numeric_limits<double>::denorm_min()},
             {1, 1},
             {0}},
        Case{"ZeroScoreNotPickedAmongPositives", {0.0, 0.1, -0.0}, {1, 1, 2, 2, 3, 3}, {1}},
        Case{"NoCandidates", {}, {}, {}},
        // A first batch of 64 takes two picks, 0 and 63; the next scan must
        // compare candidate 64 with both, and 0 withdraws it.
        Case{"EveryPickOfAFewWithdraws",
             [] {
               std::vector<double> s(65, 2.0);
               s[0] = 3.0;
               s[64] = 1.0;
               return s;
             }(),
             [] {
               std::vector<double> p;
               for (int i = 0; i < 63; ++i) p.insert(p.end(), {1.0, 1.0});
               p.insert(p.end(), {2.0, 2.0, 1.0, 3.0});
               return p;
             }(),
             {0, 63}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(SelectMatches, AppendsAfterWhatTheListHolds) {
  const std::vector<double> scores{0.9, 0.9, 0.5, 0.8};
  const std::vector<double> pairs{1, 1, 1, 2, 2, 2, 3, 1};
  std::vector<std::int32_t> selected{7};
  select_matches(scores.data(), 4, pairs.data(), selected);
  EXPECT_EQ(selected, (std::vector<std::int32_t>{7, 0, 2}));
}

// The cut-off of a full buffer is the least double above the worst score
// kept: a score one step above it still ranks ahead of every one kept.
TEST(SelectMatches, ScoreOneStepAboveTheCutoffStillRanksFirst) {
  std::vector<double> scores(64, 3.0), pairs;
  scores.insert(scores.end(), 64, 1.0);
  scores.push_back(std::nextafter(3.0, kInf));
  for (std::size_t i = 0; i < scores.size(); ++i) pairs.insert(pairs.end(), {1.0 * i, -1.0 * i});
  std::vector<std::int32_t> expected{128};
  for (std::int32_t i = 0; i < 128; ++i) expected.push_back(i);
  EXPECT_EQ(run(scores, pairs), expected);
}

// A list that held many indices and was cleared, or still holds some: its
// old capacity and contents change nothing but where the picks start.
TEST(SelectMatches, ReusedListKeepsItsContentsAhead) {
  std::mt19937_64 rng(11);
  std::vector<double> scores, pairs;
  for (int i = 0; i < 9000; ++i) {
    scores.push_back(std::round(unit_draw(rng) * 64.0) / 64.0);
    pairs.insert(pairs.end(), {1.0 * (rng() % 3000), 1.0 * (rng() % 3000)});
  }
  std::vector<std::int32_t> expected;
  literal_select_matches(scores.data(), 9000, pairs.data(), expected);
  std::vector<std::int32_t> selected(20000, -1);
  selected.clear();
  select_matches(scores.data(), 9000, pairs.data(), selected);
  EXPECT_EQ(selected, expected);
  selected.assign({5, 6});
  select_matches(scores.data(), 9000, pairs.data(), selected);
  expected.insert(expected.begin(), {5, 6});
  EXPECT_EQ(selected, expected);
}

TEST(SelectMatches, ReadsOnlyTheFirstNCandidates) {
  // Exactly-sized heap copies of the first two candidates: a sanitizer build
  // catches any read past them; the full arrays would pick candidate 2.
  const std::vector<double> scores{0.2, 0.3, 0.9};
  const std::vector<double> pairs{1, 1, 1, 2, 5, 5};
  auto s = std::make_unique<double[]>(2);
  auto p = std::make_unique<double[]>(4);
  std::copy(scores.begin(), scores.begin() + 2, s.get());
  std::copy(pairs.begin(), pairs.begin() + 4, p.get());
  std::vector<std::int32_t> selected;
  select_matches(s.get(), 2, p.get(), selected);
  EXPECT_EQ(selected, (std::vector<std::int32_t>{1}));
}

// The only positive score last, alone in the last word of flags, in
// exactly-sized heap arrays: a sanitizer build catches any read past them
// at each edge of a word.
TEST(SelectMatches, BestAloneInTheLastWordIsPicked) {
  for (const std::int32_t n : {1, 2, 63, 64, 65, 127, 128, 129}) {
    auto s = std::make_unique<double[]>(static_cast<std::size_t>(n));
    auto p = std::make_unique<double[]>(2 * static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
      s[i] = i + 1 < n ? -1.0 : 0.5;
      p[2 * i] = i;
      p[2 * i + 1] = i;
    }
    std::vector<std::int32_t> selected;
    select_matches(s.get(), n, p.get(), selected);
    EXPECT_EQ(selected, (std::vector<std::int32_t>{n - 1})) << "n = " << n;
  }
}

TEST(SelectMatches, NoCandidatesReadsNothing) {
  for (std::int32_t n : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
    std::vector<std::int32_t> selected{3};
    select_matches(nullptr, n, nullptr, selected);
    EXPECT_EQ(selected, (std::vector<std::int32_t>{3})) << "n = " << n;
  }
}

// Random problems drawn to collide: few distinct labels, repeated scores,
// zeros of both signs, NaN and infinities.
struct Problem {
  std::vector<double> scores;
  std::vector<double> pairs;
};

Problem random_problem(std::mt19937_64& rng, std::int32_t n, int labels) {
  const double special[] = {0.0, -0.0, kNaN, kInf, -1.0, 0.5, 0.5, 0.25};
  std::uniform_int_distribution<int> pick(0, 9);
  std::uniform_int_distribution<int> label(0, labels - 1);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  Problem p;
  for (std::int32_t i = 0; i < n; ++i) {
    const int k = pick(rng);
    p.scores.push_back(k < 8 ? special[k] : uniform(rng));
    for (int e = 0; e < 2; ++e) {
      const int l = label(rng);
      p.pairs.push_back(l == 0 ? kNaN : l == 1 ? -0.0 : static_cast<double>(l));
    }
  }
  return p;
}

TEST(SelectMatches, AgreesWithLiteralFormAndKeepsItsPromises) {
  std::mt19937_64 rng(20261222);
  for (int trial = 0; trial < 3000; ++trial) {
    const std::int32_t n = static_cast<std::int32_t>(rng() % 60);
    const int labels = 2 + static_cast<int>(rng() % 12);
    const Problem p = random_problem(rng, n, labels);
    std::vector<std::int32_t> fast, literal, sorted;
    select_matches(p.scores.data(), n, p.pairs.data(), fast);
    literal_select_matches(p.scores.data(), n, p.pairs.data(), literal);
    sort_then_walk_select_matches(p.scores.data(), n, p.pairs.data(), sorted);
    ASSERT_EQ(fast, literal) << "trial " << trial;
    ASSERT_EQ(sorted, literal) << "trial " << trial;

    for (std::size_t a = 0; a < fast.size(); ++a) {
      const std::size_t i = static_cast<std::size_t>(fast[a]);
      ASSERT_TRUE(p.scores[i] > 0.0);
      if (a > 0) ASSERT_TRUE(p.scores[static_cast<std::size_t>(fast[a - 1])] >= p.scores[i]);
      for (std::size_t b = 0; b < a; ++b) {
        const std::size_t j = static_cast<std::size_t>(fast[b]);
        ASSERT_NE(i, j);
        ASSERT_FALSE(p.pairs[2 * i] == p.pairs[2 * j]);
        ASSERT_FALSE(p.pairs[2 * i + 1] == p.pairs[2 * j + 1]);
      }
    }
  }
}

// Problems drawn to stress both phases of the selection: the batches of
// its scans, from 64 candidates up, with ties and special values across
// their edges; and the walk by rank buckets that the scans hand over to
// once picks withdraw few, with scores at the buckets' bounds. Each kind
// fills candidate i's score and endpoints.
using Fill = void (*)(std::mt19937_64& rng, std::int32_t i, std::int32_t n, double* score,
                      double* pair);

struct Kind {
  const char* name;
  Fill fill;
};

double unit(std::mt19937_64& rng) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); }
double label(std::mt19937_64& rng, std::int32_t labels) {
  return static_cast<double>(rng() % static_cast<std::uint64_t>(labels));
}

const Kind kKinds[] = {
    {"distinct endpoints, random scores",
     [](std::mt19937_64& rng, std::int32_t i, std::int32_t, double* s, double* p) {
       *s = unit(rng);
       p[0] = i;
       p[1] = -i;
     }},
    {"all scores equal",
     [](std::mt19937_64& rng, std::int32_t, std::int32_t n, double* s, double* p) {
       *s = 0.5;
       p[0] = label(rng, n / 3 + 1);
       p[1] = label(rng, n / 3 + 1);
     }},
    {"ascending scores",
     [](std::mt19937_64& rng, std::int32_t i, std::int32_t n, double* s, double* p) {
       *s = i + 1.0;
       p[0] = label(rng, n / 2 + 1);
       p[1] = label(rng, n / 2 + 1);
     }},
    {"descending scores",
     [](std::mt19937_64& rng, std::int32_t i, std::int32_t n, double* s, double* p) {
       *s = n - i;
       p[0] = label(rng, n / 2 + 1);
       p[1] = label(rng, n / 2 + 1);
     }},
    {"one shared endpoint",
     [](std::mt19937_64& rng, std::int32_t, std::int32_t, double* s, double* p) {
       *s = unit(rng);
       p[0] = 7.0;
       p[1] = unit(rng);
     }},
    {"NaN and signed-zero labels",
     [](std::mt19937_64& rng, std::int32_t, std::int32_t, double* s, double* p) {
       *s = std::floor(unit(rng) * 8.0) / 8.0;
       const double labels[] = {kNaN, 0.0, -0.0, 1.0, 2.0, 3.0};
       p[0] = rng() % 3 == 0 ? labels[rng() % 6] : label(rng, 500);
       p[1] = rng() % 3 == 0 ? labels[rng() % 6] : label(rng, 500);
     }},
    // Quantised scores of the k nearest candidates of each keypoint.
    {"k nearest, quantised scores",
     [](std::mt19937_64& rng, std::int32_t i, std::int32_t n, double* s, double* p) {
       *s = std::round(unit(rng) * 32.0) / 32.0;
       p[0] = i / 5;
       p[1] = label(rng, n / 5 + 1);
     }},
    // Blocks of rivals for one endpoint, interleaved and scored so that a
    // batch holds many rivals of few picks.
    {"interleaved blocks of rivals",
     [](std::mt19937_64& rng, std::int32_t i, std::int32_t, double* s, double* p) {
       *s = 1.0 + (i % 97) + unit(rng) * 1e-3;
       p[0] = i % 13;
       p[1] = label(rng, 1 << 20);
     }},
    // A batch of five picks, one for each first endpoint, and then only
    // their rivals.
    {"five first endpoints",
     [](std::mt19937_64& rng, std::int32_t i, std::int32_t, double* s, double* p) {
       *s = unit(rng);
       p[0] = i % 5;
       p[1] = label(rng, 1 << 20);
     }},
    // Batches of a single pick among rivals of the label 5, then candidates
    // with labels of zero that nothing withdraws.
    {"rivals, then zero labels",
     [](std::mt19937_64& rng, std::int32_t i, std::int32_t n, double* s, double* p) {
       const bool rival = i < n / 2;
       *s = rival ? 1.0 + unit(rng) : unit(rng);
       p[0] = rival ? 5.0 : i % 3 == 0 ? 0.0 : i;
       p[1] = rival ? label(rng, 1 << 20) : i % 3 == 1 ? -0.0 : -i;
     }},
    // Neighbours in rank share an endpoint, so rivals straddle the end of a
    // batch whatever its size.
    {"rivals next in rank",
     [](std::mt19937_64&, std::int32_t i, std::int32_t n, double* s, double* p) {
       *s = n - i;
       p[0] = i / 2;
       p[1] = (i + 1) / 2;
     }},
    // NaN labels of either sign: x86 arithmetic makes 0xfff8..., which a
    // table keyed by bits must treat as the NaN that it is.
    {"NaN labels of either sign",
     [](std::mt19937_64& rng, std::int32_t i, std::int32_t, double* s, double* p) {
       *s = unit(rng);
       const double nan = rng() % 2 ? kNaN : std::copysign(kNaN, -1.0);
       p[0] = i % 3 == 0 ? nan : label(rng, 200);
       p[1] = i % 3 == 1 ? -nan : label(rng, 200);
     }},
    // Rank blocks of rivals that halve from 4096 down to groups of 64, which
    // once drove every scan to a single pick.
    {"rank blocks of rivals",
     [](std::mt19937_64& rng, std::int32_t i, std::int32_t n, double* s, double* p) {
       *s = n - i;
       std::int32_t label_of = 0, start = 0, block = 4096;
       while (start + block <= i) {
         start += block;
         block = std::max(block / 2, 64);
         ++label_of;
       }
       p[0] = label_of;
       p[1] = rng() % 4 == 0 ? label(rng, 1 << 20) : -i - 1.0;
     }},
    // Scores at the edges of the doubles: +inf, the largest, the least
    // normal and subnormal ones, NaN, zeros of both signs and negatives,
    // with labels that are mostly distinct but now and then NaN, -0, +0,
    // +-inf or the largest double, so that the picks withdraw few and the
    // walk by rank buckets takes the rest.
    {"edge scores and labels",
     [](std::mt19937_64& rng, std::int32_t i, std::int32_t, double* s, double* p) {
       constexpr double kMax = std::numeric_limits<double>::max();
       const double scores[] = {kInf,
                                kMax,
                                std::nextafter(kMax, 0.0),
                                std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::denorm_min(),
                                2 * std::numeric_limits<double>::denorm_min(),
                                kNaN,
                                0.0,
                                -0.0,
                                -1.0,
                                1.0};
       // Only the quarter that scores low has special labels, so that the
       // walk meets them first, not the scans; the rest are distinct.
       const bool low = rng() % 4 == 0;
       *s = low ? unit(rng) * 1e-3 : rng() % 2 ? scores[rng() % 11] : unit(rng);
       const double labels[] = {kNaN, -0.0, 0.0, kInf, -kInf, kMax, -kMax};
       p[0] = low && rng() % 4 == 0 ? labels[rng() % 7] : i;
       p[1] = low && rng() % 4 == 0 ? labels[rng() % 7] : -i - 1.0;
     }},
    // Runs of neighbouring doubles, so that the buckets' bounds fall
    // between scores one step apart, and scores that repeat every 1000
    // candidates, so that equal scores far apart in index share a bucket.
    {"neighbouring and repeating scores",
     [](std::mt19937_64& rng, std::int32_t i, std::int32_t, double* s, double* p) {
       const std::uint64_t one = 0x3ff0000000000000u;  // 1.0, whose bits less k are k steps below
       const std::uint64_t bits = one - static_cast<std::uint64_t>(i % 700);
       double below_one;
       std::memcpy(&below_one, &bits, sizeof below_one);
       *s = i % 3 == 0 ? below_one : 0.5 + (i % 1000) / 4096.0;
       p[0] = i % 5 == 0 ? label(rng, 1 << 20) : i;
       p[1] = i % 7 == 0 ? label(rng, 1 << 20) : -i - 1.0;
     }},
    // Runs of 1024 or 2048 candidates scoring above zero among the rest.
    {"batch-sized runs of positive scores",
     [](std::mt19937_64& rng, std::int32_t i, std::int32_t, double* s, double* p) {
       *s = i % 4096 < 2048 ? unit(rng) : -unit(rng);
       if (i % 3 == 0) *s = i % 4096 < 1024 ? 0.25 : 0.0;
       p[0] = i;
       p[1] = label(rng, 3000);
     }},
};

Problem draw(const Kind& kind, std::mt19937_64& rng, std::int32_t n) {
  Problem p;
  p.scores.resize(static_cast<std::size_t>(n));
  p.pairs.resize(2 * static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) kind.fill(rng, i, n, &p.scores[i], &p.pairs[2 * i]);
  return p;
}

TEST(SelectMatches, BatchesAgreeWithLiteralFormAndSortThenWalk) {
  const std::int32_t sizes[] = {1,    2,    63,   64,   65,   127,  1023, 1024,
                                1025, 2047, 2048, 2049, 3072, 4097, 6000};
  std::mt19937_64 rng(42);
  for (const Kind& kind : kKinds) {
    for (const std::int32_t n : sizes) {
      for (int seed = 0; seed < 2; ++seed) {
        SCOPED_TRACE(std::string(kind.name) + ", n = " + std::to_string(n));
        const Problem p = draw(kind, rng, n);
        std::vector<std::int32_t> fast, literal, sorted;
        select_matches(p.scores.data(), n, p.pairs.data(), fast);
        literal_select_matches(p.scores.data(), n, p.pairs.data(), literal);
        sort_then_walk_select_matches(p.scores.data(), n, p.pairs.data(), sorted);
        ASSERT_EQ(fast, literal);
        ASSERT_EQ(sorted, literal);
        expect_at_every_thread_count(p.scores.data(), n, p.pairs.data(), literal);
      }
    }
  }
}

// Large enough for batches from 4096 up to 16384 and for buckets by the
// thousand after the hand-over; the sort-then-walk, equal to the literal
// form above, is the reference here.
TEST(SelectMatches, LargeBatchesAgreeWithSortThenWalk) {
  std::mt19937_64 rng(43);
  for (const Kind& kind : kKinds) {
    for (const std::int32_t n : {65536, 65537, 150000, 300000, 800000}) {
      SCOPED_TRACE(std::string(kind.name) + ", n = " + std::to_string(n));
      const Problem p = draw(kind, rng, n);
      std::vector<std::int32_t> sorted;
      sort_then_walk_select_matches(p.scores.data(), n, p.pairs.data(), sorted);
      expect_at_every_thread_count(p.scores.data(), n, p.pairs.data(), sorted);
    }
  }
}

// Phases that switch the batches between their two sizes: rivals of a few
// labels, then distinct labels, then rivals again, with ties across the
// phases' edges (scores repeat every 1000 ranks, falling with the index).
TEST(SelectMatches, BatchesThatSwitchSizeAgreeWithSortThenWalk) {
  const std::int32_t n = 600000;
  std::vector<double> scores(n), pairs(2 * static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    scores[i] = 1.0 + (n - i) / 1000;
    const bool rivals = i < n / 8 || (i >= n / 2 && i < n / 2 + n / 8);
    pairs[2 * i] = rivals ? i % 37 : 1000.0 + i;
    pairs[2 * i + 1] = rivals ? -(i % 41) - 1.0 : -1000.0 - i;
  }
  std::vector<std::int32_t> sorted;
  sort_then_walk_select_matches(scores.data(), n, pairs.data(), sorted);
  expect_at_every_thread_count(scores.data(), n, pairs.data(), sorted);
}

}  // namespace

namespace {

// Many candidates, few of them with a positive score, which keeps the
// literal form quick.
TEST(SelectMatches, LargeProblemAgreesWithLiteralForm) {
  std::mt19937_64 rng(5);
  const std::int32_t n = 150000;
  std::uniform_real_distribution<double> score(-1.0, 0.002);
  std::uniform_int_distribution<int> label(0, 400);
  std::vector<double> scores(n), pairs(2 * static_cast<std::size_t>(n));
  for (double& s : scores) s = score(rng);
  for (double& p : pairs) p = label(rng);
  std::vector<std::int32_t> fast, literal;
  select_matches(scores.data(), n, pairs.data(), fast);
  literal_select_matches(scores.data(), n, pairs.data(), literal);
  EXPECT_GT(fast.size(), 50u);
  EXPECT_EQ(fast, literal);
}

}  // namespace

namespace {

// Two million candidates, for the scans and the walk by rank buckets.
Problem stop_problem(bool distinct) {
  std::mt19937_64 rng(99);
  Problem p;
  const std::int32_t n = 2000000;
  for (std::int32_t i = 0; i < n; ++i) {
    p.scores.push_back(unit_draw(rng));
    p.pairs.push_back(distinct ? i : i / 5);
    p.pairs.push_back(distinct ? -i - 1.0 : static_cast<double>(rng() % 400000));
  }
  return p;
}

TEST(SelectMatches, StopsAtTheCheckThatSaysSo) {
  for (const bool distinct : {true, false}) {
    SCOPED_TRACE(distinct ? "distinct labels" : "sparse lists");
    const Problem p = stop_problem(distinct);
    const std::int32_t n = static_cast<std::int32_t>(p.scores.size());
    std::vector<std::int32_t> plain;
    select_matches(p.scores.data(), n, p.pairs.data(), plain);
    // A check that never says stop changes nothing and is asked at least
    // once for every 131072 candidates: in the scans and in the walk alike.
    StopAfter never(0);
    std::vector<std::int32_t> checked;
    select_matches(p.scores.data(), n, p.pairs.data(), checked, StopAfter::check, &never);
    EXPECT_EQ(checked, plain);
    EXPECT_GE(never.asked.load(), n / 131072);
    // Told to stop at the k-th question, the call asks no more.
    for (const long k : {1L, 2L, 5L, 40L}) {
      StopAfter stop(k);
      std::vector<std::int32_t> selected;
      select_matches(p.scores.data(), n, p.pairs.data(), selected, StopAfter::check, &stop);
      EXPECT_EQ(stop.asked.load(), std::min(k, never.asked.load())) << "k = " << k;
    }
  }
}

}  // namespace

namespace {

// The candidates below the best `high`, which share a first label (so that
// the scans take them: the first pick withdraws the rest of them), reach
// the walk by rank buckets; their scores' bits run from
// those of 1.0 up by `span`, each offset held by several candidates, so
// that ties stand on the least and the top score. Half of them pair up as
// rivals on their first labels; the others have labels of their own, so
// that each must be picked, the least score's too.
Problem bucket_span_problem(std::int32_t n, std::int32_t high, std::uint64_t span) {
  Problem p;
  for (std::int32_t i = 0; i < n; ++i) {
    double s = 2.0 + static_cast<double>(high - i) / high;
    if (i >= high) {
      std::uint64_t bits;
      const double one = 1.0;
      std::memcpy(&bits, &one, sizeof bits);
      bits += static_cast<std::uint64_t>(i) * 7919 % (span + 1);
      std::memcpy(&s, &bits, sizeof s);
    }
    p.scores.push_back(s);
    p.pairs.push_back(i < high ? 1e7 : i % 4 >= 2 ? 1e7 + i : i / 4);
    p.pairs.push_back(-i - 1.0);
  }
  return p;
}

// The buckets' span against its sizing: 200000 candidates leave 187712 to
// the walk, in 4096 buckets; the spans stand on that count and its double,
// one step either side, and on the widest spans (a subnormal beside an
// infinity, nearly every candidate crowded into one bucket).
TEST(SelectMatches, BucketsCoverTheLeastAndTheTopScore) {
  const std::int32_t n = 200000;
  const std::int32_t high = 4096 + 8192;
  for (const std::uint64_t span : {1u, 4095u, 4096u, 4097u, 8191u, 8192u, 8193u, 1u << 20}) {
    SCOPED_TRACE("span " + std::to_string(span));
    const Problem p = bucket_span_problem(n, high, span);
    std::vector<std::int32_t> sorted;
    sort_then_walk_select_matches(p.scores.data(), n, p.pairs.data(), sorted);
    expect_at_every_thread_count(p.scores.data(), n, p.pairs.data(), sorted);
  }
  Problem crowded = bucket_span_problem(n, high, 4096);
  crowded.scores[high + 5] = kInf;
  crowded.scores[n - 3] = std::numeric_limits<double>::denorm_min();
  std::vector<std::int32_t> sorted;
  sort_then_walk_select_matches(crowded.scores.data(), n, crowded.pairs.data(), sorted);
  expect_at_every_thread_count(crowded.scores.data(), n, crowded.pairs.data(), sorted);
}

// A check that never says stop is asked at least once for every 131072
// candidates, on problems the scans finish alone (labels from 512 values,
// whose picks withdraw nearly all) as on those they hand to the walk; one
// that says stop at its k-th question is asked exactly min(k, all) times,
// for every k up to all the questions of a whole call, and one more.
TEST(SelectMatches, StopCheckCadenceAndNoQuestionAfterStop) {
  const struct {
    const char* name;
    std::int32_t n;
    int labels;  // 0: distinct labels
  } cases[] = {{"scans alone", 2000000, 512},
               {"distinct", 200000, 0},
               {"sparse", 200000, 40000},
               {"distinct, on the threads the work pays for", 400000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(17);
    Problem p;
    for (std::int32_t i = 0; i < c.n; ++i) {
      p.scores.push_back(unit_draw(rng));
      p.pairs.push_back(c.labels == 0 ? i : static_cast<double>(rng() % c.labels));
      p.pairs.push_back(c.labels == 0 ? -i - 1.0 : static_cast<double>(rng() % c.labels));
    }
    std::vector<std::int32_t> plain;
    select_matches(p.scores.data(), c.n, p.pairs.data(), plain);
    StopAfter never(0);
    std::vector<std::int32_t> checked;
    select_matches(p.scores.data(), c.n, p.pairs.data(), checked, StopAfter::check, &never);
    EXPECT_EQ(checked, plain);
    const long all = never.asked.load();
    EXPECT_GE(all, c.n / 131072);
    if (c.n > 400000) continue;  // the questions of the large problem are many
    for (long k = 1; k <= all + 1; ++k) {
      StopAfter stop(k);
      std::vector<std::int32_t> selected;
      select_matches(p.scores.data(), c.n, p.pairs.data(), selected, StopAfter::check, &stop);
      EXPECT_EQ(stop.asked.load(), std::min(k, all)) << "k = " << k;
    }
    // On threads, which ask it one at a time from any of them, in every
    // phase: the same picks unstopped, and no question once it said stop;
    // 0 (as the entry point passes) with four cores allowed, whatever the
    // machine has.
    const ForcedCores four(4);
    for (const int threads : test_helpers::thread_counts({0, 4, 2, 7})) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      StopAfter unstopped(0);
      std::vector<std::int32_t> shared;
      select_matches(p.scores.data(), c.n, p.pairs.data(), shared, StopAfter::check, &unstopped,
                     threads);
      EXPECT_EQ(shared, plain);
      EXPECT_GE(unstopped.asked.load(), c.n / 131072);
      for (long k = 1; k <= unstopped.asked.load() + 1; ++k) {
        StopAfter stop(k);
        std::vector<std::int32_t> selected;
        select_matches(p.scores.data(), c.n, p.pairs.data(), selected, StopAfter::check, &stop,
                       threads);
        EXPECT_LE(stop.asked.load(), k) << "k = " << k;
      }
    }
  }
}

}  // namespace

namespace {

// The labels the walk meets, as their own ids or through the table: the
// scans take the best 12288 of 200000 candidates (rivals all, on a first
// label of their own, so one is picked), and the walk the rest, whose first labels come from `first
// (i)` and second from `second (i)`, rivals every few candidates, with ties in the scores.
template <class First, class Second>
Problem walk_labels_problem(First first, Second second) {
  const std::int32_t n = 200000;
  const std::int32_t high = 4096 + 8192;
  Problem p;
  for (std::int32_t i = 0; i < n; ++i) {
    p.scores.push_back(i < high ? 3.0 + static_cast<double>(high - i) / high
                                : 1.0 + (i * 7919 % 1000) / 1024.0);
    p.pairs.push_back(i < high ? 1e9 : first(i));
    p.pairs.push_back(i < high ? -1e9 - i : second(i));
  }
  return p;
}

// The problem with its last candidate ranked below every other and given
// the first label `label`, which only it has: it must be picked.
Problem worst_labelled(Problem p, double label) {
  p.scores.back() = 0.5;
  p.pairs[p.pairs.size() - 2] = label;
  return p;
}

// Every kind of label on both sides of what makes labels their own ids: a
// span of 4 per candidate and 64 (187712 candidates reach the walk), one
// past it, negative whole numbers, -0 beside +0, NaN, whole numbers at 2^53
// and beyond, a label that is not whole on the worst candidate alone.
TEST(SelectMatches, LabelsAsTheirOwnIdsAndThroughTheTable) {
  const std::int32_t n = 200000;
  const double most = 4.0 * (n - 4096 - 8192) + 64.0;  // the span that is not own
  const auto rivals = [](std::int32_t i) { return static_cast<double>(i % 40000); };
  const auto distinct = [](std::int32_t i) { return static_cast<double>(i); };
  const struct {
    const char* name;
    Problem p;
  } cases[] = {
      {"span one below the limit",
       walk_labels_problem([&](std::int32_t i) { return i == n - 1 ? most - 2.0 : rivals(i); },
                           distinct)},
      {"span at the limit",
       walk_labels_problem([&](std::int32_t i) { return i == n - 1 ? most - 1.0 : rivals(i); },
                           distinct)},
      {"span one past the limit",
       walk_labels_problem([&](std::int32_t i) { return i == n - 1 ? most : rivals(i); },
                           distinct)},
      {"negative whole numbers",
       walk_labels_problem([](std::int32_t i) { return -1.0 - i % 30000; },
                           [](std::int32_t i) { return -3.0 * i; })},
      {"-0 beside +0",
       walk_labels_problem([](std::int32_t i) { return i % 7 == 0 ? (i % 2 ? -0.0 : 0.0) : i; },
                           [](std::int32_t i) { return i % 5 == 0 ? (i % 3 ? 0.0 : -0.0) : -i; })},
      {"NaN labels",
       walk_labels_problem([](std::int32_t i) { return i % 3 == 0 ? kNaN : i % 20000; },
                           [](std::int32_t i) { return i % 4 == 0 ? kNaN : i; })},
      {"every label NaN on a side", walk_labels_problem([](std::int32_t) { return kNaN; }, rivals)},
      {"whole numbers at 2^53",
       walk_labels_problem([](std::int32_t i) { return 0x1p53 + 2.0 * (i % 20000); }, distinct)},
      {"2^53 beside small labels",
       walk_labels_problem([](std::int32_t i) { return i % 9 == 0 ? 0x1p53 : i % 20000; },
                           distinct)},
      {"huge and -huge whole numbers",
       walk_labels_problem([](std::int32_t i) { return i % 2 ? 1e300 : -1e300; }, distinct)},
      {"a label that is not whole on the worst candidate",
       worst_labelled(walk_labels_problem(rivals, distinct), 0.5)},
      {"a label that is not whole, beside a first label of 2",
       worst_labelled(walk_labels_problem(rivals, distinct), 2.5)},
      {"an infinite label",
       walk_labels_problem([&](std::int32_t i) { return i == n - 7 ? kInf : rivals(i); },
                           distinct)},
      // Infinities are not whole numbers, and a side of them is not a side
      // of NaN: all +inf are one label, and so all -inf.
      {"every first label +inf", walk_labels_problem([](std::int32_t) { return kInf; }, distinct)},
      {"every second label -inf", walk_labels_problem(rivals, [](std::int32_t) { return -kInf; })},
      {"+inf, -inf and NaN on a side",
       walk_labels_problem(
           [](std::int32_t i) { return i % 3 == 0   ? kInf
                                       : i % 3 == 1 ? -kInf
                                                    : kNaN; }, distinct)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int32_t> sorted;
    sort_then_walk_select_matches(c.p.scores.data(), n, c.p.pairs.data(), sorted);
    EXPECT_GT(sorted.size(), 1u);  // the walk picks
    expect_at_every_thread_count(c.p.scores.data(), n, c.p.pairs.data(), sorted);
  }
}

}  // namespace

namespace {

// A check that never says stop and records, at each question, how many
// picks the call has appended since the last: the picks made between two
// questions, where every candidate walked is picked.
struct PicksBetweenQuestions {
  const std::vector<std::int32_t>* selected = nullptr;
  std::size_t last = 0;
  std::size_t most = 0;
  long asked = 0;
  static bool check(void* self) {
    auto& s = *static_cast<PicksBetweenQuestions*>(self);
    const std::size_t now = s.selected->size();
    s.most = std::max(s.most, now - s.last);
    s.last = now;
    ++s.asked;
    return false;
  }
};

// Nearly every candidate in a few buckets: scores in [0.5, 1), beside the
// largest finite score and a subnormal, which stretch the walk's span (the
// infinities ahead of them, rivals on one label, are the scans'), so that the
// 32 buckets of about 93000 go by between two questions asked every 256
// buckets, each more than the 2^16 ranked with its comparisons counted;
// distinct labels, so that every candidate is picked. The check is asked at
// least once every 2^20 candidates handled or comparisons, however crowded.
TEST(SelectMatches, ACrowdedBucketIsWalkedWithTheCheckAsked) {
  const std::int32_t n = 3000000;
  long asked[2][2] = {};  // by ties and by threads
  // Scores in [0.5, 1), or all 0.75 (one bucket of nearly every candidate,
  // walked in chunks).
  for (const bool tied : {false, true}) {
    SCOPED_TRACE(tied ? "one crowded bucket of ties" : "32 crowded buckets");
    std::mt19937_64 rng(23);
    Problem p;
    for (std::int32_t i = 0; i < n; ++i) {
      p.scores.push_back(tied ? 0.75 : 0.5 + 0.5 * unit_draw(rng));
      p.pairs.push_back(i);
      p.pairs.push_back(i);
    }
    // Rivals on one first label, so that the scans take them all.
    const std::int32_t scans_take = 4096 + 8192;
    for (std::int32_t i = 0; i < scans_take; ++i) {
      p.scores[i * (n / scans_take)] = kInf;
      p.pairs[2 * static_cast<std::size_t>(i * (n / scans_take))] = -1.0;
    }
    p.scores[n / 3 + 1] = std::numeric_limits<double>::max();
    p.scores[2 * n / 3 + 1] = std::numeric_limits<double>::denorm_min();
    std::vector<std::int32_t> plain;
    select_matches(p.scores.data(), n, p.pairs.data(), plain);
    EXPECT_EQ(plain.size(), static_cast<std::size_t>(n - scans_take + 1));
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      std::vector<std::int32_t> checked;
      PicksBetweenQuestions picks;
      picks.selected = &checked;
      select_matches(p.scores.data(), n, p.pairs.data(), checked, PicksBetweenQuestions::check,
                     &picks, threads);
      EXPECT_EQ(checked, plain);
      // Each candidate is checked and then walked: in buckets of about
      // 90000 the two alternate, so the picks between two questions are
      // about half the 2^20 handled (and a bucket more); in the one bucket
      // of ties all the checks come first, and then up to 2^20 walked
      // between two. On threads, the buckets are ranked ahead, and the walk
      // asks once 2^20 are walked.
      const std::size_t most = tied || threads > 1
                                   ? (std::size_t{1} << 20) + (std::size_t{1} << 18)
                                   : (std::size_t{1} << 19) + (std::size_t{1} << 17);
      EXPECT_LE(picks.most, most);
      EXPECT_GE(picks.asked, n / (1 << 20));
      asked[tied][threads > 1] = picks.asked;
    }
  }
  // The 32 crowded buckets, ranked with about 1.5e6 comparisons each, ask at
  // least once each on top of what the ties (in rank order already, so not
  // ranked) ask, on one thread and on four.
  for (const int t : {0, 1}) EXPECT_GE(asked[0][t], asked[1][t] + 32) << "threads " << (t ? 4 : 1);
}

}  // namespace

namespace {

// A bucket ranked by keys or by moving its entries, on either side of the
// most that keys rank (4096): the best of the candidates left to the walk,
// `block` of them, alternate between the two scores of the first bucket
// (so that the bucket is not in rank order already), rivals in fives; the
// rest spread over the other buckets.
TEST(SelectMatches, BucketsRankedByKeysAndByEntriesAgree) {
  const std::int32_t n = 200000;
  const std::int32_t high = 4096 + 8192;
  const std::uint64_t span = 4096;  // two scores a bucket
  for (const std::int32_t block : {4095, 4096, 4097}) {
    SCOPED_TRACE("block " + std::to_string(block));
    Problem p;
    std::uint64_t base;
    const double one = 1.0;
    std::memcpy(&base, &one, sizeof base);
    for (std::int32_t i = 0; i < n; ++i) {
      double s = 3.0 + static_cast<double>(high - i) / high;
      if (i >= high) {
        const std::uint64_t offset =
            i < high + block ? i % 2 : 2 + static_cast<std::uint64_t>(i) * 7919 % (span - 1);
        const std::uint64_t bits = base + span - offset;
        std::memcpy(&s, &bits, sizeof s);
      }
      p.scores.push_back(s);
      p.pairs.push_back(i < high ? 1e7 : i / 5);
      p.pairs.push_back(-i - 1.0);
    }
    std::vector<std::int32_t> sorted;
    sort_then_walk_select_matches(p.scores.data(), n, p.pairs.data(), sorted);
    expect_at_every_thread_count(p.scores.data(), n, p.pairs.data(), sorted);
  }
  // The widest span a bucket can have, 2^53 bits, which keys cannot hold:
  // 65536 candidates in 1024 buckets, from a subnormal to the largest
  // finite score (the scans take the infinite ones, rivals all).
  std::mt19937_64 rng(31);
  const std::int32_t m = high + 65536;
  Problem wide;
  for (std::int32_t i = 0; i < m; ++i) {
    wide.scores.push_back(
        i < high ? kInf : std::ldexp(unit_draw(rng), 1000 - static_cast<int>(rng() % 2000)));
    wide.pairs.push_back(i < high ? 1e7 : i / 3);
    wide.pairs.push_back(-i - 1.0);
  }
  wide.scores[high + 1] = std::numeric_limits<double>::max();
  wide.scores[high + 2] = std::numeric_limits<double>::denorm_min();
  std::vector<std::int32_t> sorted;
  sort_then_walk_select_matches(wide.scores.data(), m, wide.pairs.data(), sorted);
  expect_at_every_thread_count(wide.scores.data(), m, wide.pairs.data(), sorted);
}

}  // namespace
