// The greedy selection on plain arrays: fixed cases that pin each rule, and
// seeded random problems against the literal form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "literal_cores.h"
#include "select_matches.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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
        Case{"NoCandidates", {}, {}, {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(SelectMatches, AppendsAfterWhatTheListHolds) {
  const std::vector<double> scores{0.9, 0.9, 0.5, 0.8};
  const std::vector<double> pairs{1, 1, 1, 2, 2, 2, 3, 1};
  std::vector<std::int32_t> selected{7};
  select_matches(scores.data(), 4, pairs.data(), selected);
  EXPECT_EQ(selected, (std::vector<std::int32_t>{7, 0, 2}));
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
    std::vector<std::int32_t> fast, literal;
    select_matches(p.scores.data(), n, p.pairs.data(), fast);
    literal_select_matches(p.scores.data(), n, p.pairs.data(), literal);
    ASSERT_EQ(fast, literal) << "trial " << trial;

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

}  // namespace

namespace {

// Past the size at which the scan changes its strategy for large inputs:
// few positive scores keep the literal form quick.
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
