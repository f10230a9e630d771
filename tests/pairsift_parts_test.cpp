// The selection's parts on their own: the bit helpers and the label set.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bits.h"
#include "label_crowding.h"
#include "label_set.h"
#include "test_helpers.h"

namespace {

using pairsift::LabelSet;
using pairsift::Word;

using test_helpers::kInf;
using test_helpers::kNaN;

TEST(Bits, LowestAndSetBits) {
  const struct {
    Word w;
    unsigned lowest;
    std::size_t set;
  } cases[] = {{1, 0, 1}, {0x8000000000000000u, 63, 1}, {0xf0, 4, 4}, {~Word{0}, 0, 64}};
  for (const auto& c : cases) {
    EXPECT_EQ(pairsift::lowest_bit(c.w), c.lowest) << c.w;
    EXPECT_EQ(pairsift::set_bits(c.w), c.set) << c.w;
  }
}

TEST(Bits, AtLeastTestsEachScoreOfAWord) {
  // Every length from 1 to a word, in an exactly sized array, with the
  // scores that must fail (NaN, both zeros, below the floor) among them.
  const double special[] = {kNaN, 0.0, -0.0, -1.0, pairsift::kAboveZero, 2.0, kInf};
  for (std::size_t end = 1; end <= pairsift::kWordBits; ++end) {
    std::vector<double> scores(end);
    Word expected = 0;
    for (std::size_t b = 0; b < end; ++b) {
      scores[b] = special[b % 7];
      expected |= static_cast<Word>(scores[b] >= pairsift::kAboveZero) << b;
    }
    EXPECT_EQ(pairsift::at_least(scores.data(), end, pairsift::kAboveZero), expected) << end;
    EXPECT_EQ(pairsift::at_least(scores.data(), end, kNaN), Word{0}) << end;
  }
}

TEST(Bits, JustAbove) {
  EXPECT_EQ(pairsift::just_above(0.0), pairsift::kAboveZero);
  EXPECT_EQ(pairsift::just_above(1.0), std::nextafter(1.0, 2.0));
  EXPECT_EQ(pairsift::just_above(std::numeric_limits<double>::max()), kInf);
  EXPECT_TRUE(std::isnan(pairsift::just_above(kInf)));
}

// Labels on lattices and powers of two, which differ in few bits, under
// several keys: membership is exact whatever the key, +0.0 and -0.0 are one
// label, NaN is never held, and labels leave in reverse order.
TEST(LabelSet, HoldsExactlyWhatWasInsertedWhateverTheKey) {
  std::vector<double> labels;
  for (int i = 1; i <= 300; ++i) labels.push_back(i * 1024.0);
  for (int e = -200; e < 200; e += 3) labels.push_back(std::ldexp(1.0, e));
  labels.push_back(-0.0);
  const std::size_t picks = labels.size() + 1;
  for (const Word key : {Word{0}, Word{1}, Word{0x9e3779b97f4a7c15u}, ~Word{0}}) {
    std::vector<Word> storage(LabelSet::words_for(picks));
    LabelSet set(storage.data(), key);
    set.ready(picks);
    for (double l : labels) set.insert(l);
    set.insert(kNaN);
    for (double l : labels) EXPECT_TRUE(set.contains(l)) << l << ", key " << key;
    EXPECT_TRUE(set.contains(0.0));
    EXPECT_FALSE(set.contains(kNaN));
    EXPECT_FALSE(set.contains(1025.0));
    EXPECT_FALSE(set.contains(std::ldexp(1.0, -199)));
    for (std::size_t k = labels.size(); k-- > 0;) set.erase(labels[k]);
    set.erase(kNaN);
    for (double l : labels) EXPECT_FALSE(set.contains(l)) << l << ", key " << key;
  }
}

// Crowding on either side of its two thresholds: `count` candidates with
// distinct labels, but for equal labels on one side at the first places of
// the sample, in groups of `groups` (3 makes three equal pairs; 2, 2 two;
// 3, 2 four). The places are distinct at these counts; there are 64 up to
// 65536 candidates, 128 up to 2^20.
TEST(LabelSample, CrowdedAtThreeEqualPairsAndSixteenCandidatesALabel) {
  const struct {
    std::size_t count;
    std::vector<int> groups;
    bool crowded;
  } cases[] = {
      // 3 equal pairs of 2016: crowded from 16 * 2016 / 3 = 10752 on.
      {10751, {3}, false},
      {10752, {3}, true},
      {10753, {3}, true},
      // Two equal pairs are not enough, however many candidates; four are.
      {1000000, {2, 2}, false},
      {1000000, {3}, true},
      {10752, {3, 2}, true},
      {10752, {2}, false},
  };
  for (const auto& c : cases) {
    for (std::size_t side = 0; side < 2; ++side) {
      SCOPED_TRACE(std::to_string(c.count) + " candidates, side " + std::to_string(side));
      std::vector<double> pairs(2 * c.count);
      for (std::size_t i = 0; i < c.count; ++i) {
        pairs[2 * i] = static_cast<double>(i);
        pairs[2 * i + 1] = -1.0 - static_cast<double>(i);
      }
      std::size_t places[pairsift::kMostSampled];
      pairsift::sample_places(c.count, places);
      const std::size_t sampled = pairsift::sample_size(c.count);
      ASSERT_EQ(std::set<std::size_t>(places, places + sampled).size(), sampled);
      std::size_t k = 0;
      for (std::size_t g = 0; g < c.groups.size(); ++g) {
        for (int j = 0; j < c.groups[g]; ++j) pairs[2 * places[k++] + side] = 1e9 + g;
      }
      EXPECT_EQ(pairsift::sample_labels(pairs.data(), c.count).crowded, c.crowded);
    }
  }
  // NaN equals nothing, and -0.0 equals +0.0.
  std::vector<double> pairs(2 * 10752);
  for (std::size_t i = 0; i < 10752; ++i) pairs[2 * i] = pairs[2 * i + 1] = kNaN;
  EXPECT_FALSE(pairsift::sample_labels(pairs.data(), 10752).crowded);
  std::size_t places[pairsift::kMostSampled];
  pairsift::sample_places(10752, places);
  for (std::size_t k = 0; k < 3; ++k) pairs[2 * places[k]] = k == 0 ? -0.0 : 0.0;
  EXPECT_TRUE(pairsift::sample_labels(pairs.data(), 10752).crowded);
}

// Whether `n` candidates crowd whose labels at the sample's places are
// label(place, side); the sample reads nothing else, so the rest of the
// labels are left unwritten (and their pages untouched).
template <class Label>
bool crowded_at(std::size_t n, Label label) {
  std::unique_ptr<double[]> pairs(new double[2 * n]);
  std::size_t places[pairsift::kMostSampled];
  pairsift::sample_places(n, places);
  for (std::size_t k = 0; k < pairsift::sample_size(n); ++k) {
    pairs[2 * places[k]] = label(places[k], 0);
    pairs[2 * places[k] + 1] = label(places[k], 1);
  }
  return pairsift::sample_labels(pairs.get(), n).crowded;
}

// All-pairs lists of F x F crowd at every size, F candidates a label (the
// sample grows with the fourth root of the count); lists of five a feature
// and distinct labels never do.
TEST(LabelSample, AllPairsListsCrowdAtEverySize) {
  for (const std::size_t f : {64, 256, 1024, 2000, 2828, 4000}) {
    SCOPED_TRACE(std::to_string(f) + " squared candidates");
    const std::size_t n = f * f;
    EXPECT_TRUE(crowded_at(n, [&](std::size_t i, int side) {
      return static_cast<double>(side == 0 ? i / f : i % f);
    }));
    EXPECT_FALSE(crowded_at(n, [&](std::size_t i, int side) {
      return static_cast<double>(side == 0 ? i / 5 : i * 7919 % (n / 5));
    }));
    EXPECT_FALSE(crowded_at(n, [](std::size_t i, int side) {
      return side == 0 ? static_cast<double>(i) : -1.0 - static_cast<double>(i);
    }));
  }
}

// Labels that could be their own ids, as the sample tells: whole numbers
// (or NaN) spanning less than 4 a candidate and 64 on both sides; the
// span on its limit and a step either side, a label that is not whole, and
// a side of NaN.
TEST(LabelSample, OwnIdsLikelyWhereTheSampledLabelsAreWholeAndClose) {
  const std::size_t count = 10000;
  const double most = 4.0 * count + 64.0;  // the span that is not own
  std::size_t places[pairsift::kMostSampled];
  pairsift::sample_places(count, places);
  const struct {
    const char* name;
    double first;  // the label at the first place; the others 0 to 62
    double second;
    bool likely;
  } cases[] = {
      {"whole and close", 1.0, 2.0, true},
      {"span one below the limit", most - 2.0, 0.0, true},
      {"span at the limit", most - 1.0, 0.0, true},
      {"span one past it", most, 0.0, false},
      {"a label that is not whole", 0.5, 0.0, false},
      {"one that is not whole on the second side", 1.0, -2.5, false},
      {"NaN beside whole numbers", kNaN, kNaN, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> pairs(2 * count, 0.0);
    for (std::size_t k = 0; k < pairsift::sample_size(count); ++k) {
      pairs[2 * places[k]] = pairs[2 * places[k] + 1] = k == 0 ? 0.0 : k - 1.0;
    }
    pairs[2 * places[0]] = c.first;
    pairs[2 * places[0] + 1] = c.second;
    EXPECT_EQ(pairsift::sample_labels(pairs.data(), count).own_ids_likely, c.likely);
  }
}

// The sample is 64 labels up to 65536 candidates and 128 past it: a label
// that is not whole at each place past the 64th tells whether it is read.
TEST(LabelSample, GrowsPastSixtyFiveThousandFiveHundredAndThirtySix) {
  for (const std::size_t count : {65535, 65536, 65537}) {
    SCOPED_TRACE(std::to_string(count) + " candidates");
    std::vector<double> pairs(2 * count, 0.0);
    std::size_t places[pairsift::kMostSampled];
    pairsift::sample_places(count, places);
    for (std::size_t k = 64; k < pairsift::sample_size(count); ++k) pairs[2 * places[k]] = 0.5;
    EXPECT_EQ(pairsift::sample_labels(pairs.data(), count).own_ids_likely, count <= 65536);
  }
}

}  // namespace
