// Candidate matches shaped as the selection meets them, drawn from fixed
// seeds: for the benchmarks, and for the tests that want the same shapes
// (the storage bound, the known answers' rank blocks). Drawn with the
// standard library's distributions, so that only rank_blocks and ascending,
// which draw nothing, are the same bits on every platform.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace problems {

struct Matches {
  std::vector<double> scores;
  std::vector<double> pairs;
};

// F features with 5 candidates each, second endpoints drawn at random.
inline Matches sparse_lists(std::int32_t n) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> score(0.0, 1.0);
  const std::int32_t features = n / 5;
  std::uniform_int_distribution<std::int32_t> target(0, features - 1);
  Matches m;
  for (std::int32_t i = 0; i < n; ++i) {
    m.scores.push_back(score(rng));
    m.pairs.push_back(i / 5);
    m.pairs.push_back(target(rng));
  }
  return m;
}

// All F*F pairs between F features on each side.
inline Matches dense_pairs(std::int32_t n) {
  std::mt19937_64 rng(2);
  std::uniform_real_distribution<double> score(0.0, 1.0);
  const std::int32_t features = static_cast<std::int32_t>(std::lround(std::sqrt(n)));
  Matches m;
  for (std::int32_t a = 0; a < features; ++a) {
    for (std::int32_t b = 0; b < features; ++b) {
      m.scores.push_back(score(rng));
      m.pairs.push_back(a);
      m.pairs.push_back(b);
    }
  }
  return m;
}

// Sparse lists whose scores are mostly ties, zeros of both signs and NaN.
inline Matches ties_and_blanks(std::int32_t n) {
  Matches m = sparse_lists(n);
  std::mt19937_64 rng(3);
  const double values[] = {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(), 0.5, 0.25};
  for (double& s : m.scores) s = values[rng() % 5];
  return m;
}

// Shaped like feature matching: F keypoints on each side, the k nearest
// neighbours of each keypoint as its candidates (so second endpoints
// cluster near the keypoint's own), scored by a descriptor distance
// quantised to 1/256, which makes exact ties common.
template <int K>
inline Matches nearest(std::int32_t features) {
  std::mt19937_64 rng(6);
  std::normal_distribution<double> near(0.0, 20.0);
  std::uniform_real_distribution<double> distance(0.0, 1.0);
  Matches m;
  for (std::int32_t a = 0; a < features; ++a) {
    double d = distance(rng) * 0.5;
    for (int j = 0; j < K; ++j) {
      d += distance(rng) * 0.1;
      m.scores.push_back(std::round((1.0 - d) * 256.0) / 256.0);
      m.pairs.push_back(a);
      const auto b = static_cast<std::int32_t>(a + std::lround(near(rng)));
      m.pairs.push_back((b % features + features) % features);
    }
  }
  return m;
}

// Every candidate shares its first endpoint: one pick withdraws the rest.
inline Matches one_endpoint(std::int32_t n) {
  Matches m = sparse_lists(n);
  for (std::size_t i = 0; i < m.scores.size(); ++i) m.pairs[2 * i] = 1.0;
  return m;
}

// Rivals for 13 first endpoints interleaved, with scores that repeat every
// 97 candidates: the best candidates of any batch are rivals of few picks.
inline Matches interleaved_rivals(std::int32_t n) {
  std::mt19937_64 rng(8);
  std::uniform_real_distribution<double> jitter(0.0, 1e-3);
  Matches m;
  for (std::int32_t i = 0; i < n; ++i) {
    m.scores.push_back(1.0 + (i % 97) + jitter(rng));
    m.pairs.push_back(i % 13);
    m.pairs.push_back(i);
  }
  return m;
}

// Built to defeat shrinking batches (and a known-answer problem): scores
// falling with the index, distinct second endpoints, and first endpoints
// shared by blocks of ranks of 4096, 2048, ... down to groups of 64, so
// that the best candidates of every batch are rivals of few picks.
inline Matches rank_blocks(std::int32_t n) {
  Matches m;
  std::int32_t label = 0, left = 4096, block = 4096;
  for (std::int32_t i = 0; i < n; ++i) {
    if (left == 0) {
      block = block / 2 < 64 ? 64 : block / 2;
      left = block;
      ++label;
    }
    --left;
    m.scores.push_back(static_cast<double>(n - i));
    m.pairs.push_back(label);
    m.pairs.push_back(i);
  }
  return m;
}

// Built to defeat a fixed hash of the labels: the sparse lists above, each
// feature's first endpoint replaced by a distinct label whose bits, folded
// and multiplied by the golden-ratio constant, share their top 20 bits with
// every other (one home slot and one filter bit in any table of up to 2^16
// slots), found by inverting the multiplication.
inline Matches colliding_labels(std::int32_t n) {
  constexpr std::uint64_t kMultiplier = 0x9e3779b97f4a7c15u;
  std::uint64_t inverse = kMultiplier;  // Newton's iteration for the inverse mod 2^64
  for (int k = 0; k < 6; ++k) inverse *= 2 - kMultiplier * inverse;
  std::vector<double> labels;
  for (std::uint64_t j = 1; labels.size() < static_cast<std::size_t>(n / 5 + 1); ++j) {
    const std::uint64_t folded = j * inverse;  // (bits ^ bits >> 32) * kMultiplier == j
    const std::uint64_t bits = folded ^ (folded >> 32);
    double label;
    std::memcpy(&label, &bits, sizeof label);
    if (label == label && label != 0.0) labels.push_back(label);
  }
  Matches m = sparse_lists(n);
  for (std::size_t i = 0; i < m.scores.size(); ++i) m.pairs[2 * i] = labels[i / 5];
  return m;
}

// Random scores with distinct endpoints: every candidate is picked, and no
// pick withdraws another; the common shape for cost per candidate.
inline Matches distinct(std::int32_t n) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> score(0.0, 1.0);
  Matches m;
  for (std::int32_t i = 0; i < n; ++i) {
    m.scores.push_back(score(rng));
    m.pairs.push_back(i);
    m.pairs.push_back(i);
  }
  return m;
}

// Distinct endpoints and ascending scores: every candidate is picked, and
// each is better than all the candidates before it.
inline Matches ascending(std::int32_t n) {
  Matches m;
  for (std::int32_t i = 0; i < n; ++i) {
    m.scores.push_back(i + 1.0);
    m.pairs.push_back(i);
    m.pairs.push_back(i);
  }
  return m;
}

// Labels that cannot be their own ids, as users have them: the distinct
// labels above 1000 apart (global ids, indices into a larger set), and
// halves (i + 0.5).
inline Matches spread_labels(std::int32_t n) {
  Matches m = distinct(n);
  for (double& label : m.pairs) label *= 1000.0;
  return m;
}
inline Matches halves(std::int32_t n) {
  Matches m = distinct(n);
  for (double& label : m.pairs) label += 0.5;
  return m;
}

// Sparse lists of keypoints that passed a filter: the labels of the lists
// above, 50 apart, spanning ten times the candidates.
inline Matches filtered_lists(std::int32_t n) {
  Matches m = sparse_lists(n);
  for (double& label : m.pairs) label = 50.0 * label + 7.0;
  return m;
}

}  // namespace problems
