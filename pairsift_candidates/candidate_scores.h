// The nearest rows a row keeps, their ranking, and the score each
// candidate takes from the next row beyond them.
#pragma once

#include <cmath>
#include <cstdint>

namespace pairsift_candidates {

// A row of the second matrix and how far it is (squared for l2).
struct Neighbour {
  double distance;
  std::int32_t row;
};

// Nearer: the smaller distance, a NaN after every number, ties (NaN with
// NaN too) to the lower row.
inline bool nearer(const Neighbour& a, const Neighbour& b) {
  if (a.distance < b.distance) return true;
  if (b.distance < a.distance) return false;
  const bool a_nan = std::isnan(a.distance);
  const bool b_nan = std::isnan(b.distance);
  if (a_nan != b_nan) return b_nan;
  return a.row < b.row;
}

// The score of a candidate at distance d whose next row beyond the k is at
// dn (`has_next` false where there is none): see nearest_candidates.h.
inline double candidate_score(double d, double dn, bool has_next, double ratio) {
  if (std::isnan(d)) return 0.0;
  if (!has_next || std::isnan(dn)) return 1.0 / (1.0 + d);
  const double bound = ratio * dn;
  return d < bound ? 1.0 - d / bound : 0.0;
}

}  // namespace pairsift_candidates
