// The multiplier of one pass of the elastic-net projection: the closed
// form where it is sound, and an equal form that neither overflows nor
// cancels where it is not. The derivation, the mends and their triggers are
// written down in docs/numerics.md.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "common/no_contraction.h"

namespace ballcast {

// What every pass of one projection shares.
struct Problem {
  double alpha;
  double one_minus_alpha;  // 1 - alpha
  double q;                // (1 - alpha)^2, the coefficient m's weight on half the count
  double radius;
};

// The entries still active, in ascending index order: their values, and
// their indices (null while every entry is active, in the closed-form
// pass). A pass over them solves for count entries.
struct Active {
  const double* values;
  const std::int32_t* list;
  std::size_t count;
};

// How one pass turns an entry v of x into its w: (v * inv_sigma - shift) /
// scale. inv_sigma is 1 except where the entries are too large for their
// squares, and for the size, to be formed as they are.
struct Pass {
  double shift;
  double scale;
  double inv_sigma;

  double w(double v) const { return (v * inv_sigma - shift) / scale; }
};

// Whether the closed form's multiplier, (m - h) / -(m alpha), and its
// scale, mu alpha + 1, are sound for this pass: false on any trigger of
// the table in docs/numerics.md ("Where the closed form is kept, and the
// mends"), which says what each catches and why. NaN input gives the closed
// form's NaN, which then stands.
inline bool closed_form_holds(double m, double d, double h, double mu, double alpha) {
  if (m != m || d != d) return true;
  // m alpha below the normal range has lost bits, and mu carries the loss
  // into the shift, where x - shift can cancel it up a hundredfold.
  if (m * alpha < std::numeric_limits<double>::min() && d != 0.0) return false;
  if (!(std::fabs(mu) < std::numeric_limits<double>::infinity())) return false;
  if (d == 0.0) return true;
  // An h that overflowed made mu infinite above; a NaN h, mu NaN.
  if (!(std::fabs(m - h) >= m * 0x1p-16)) return false;
  return !(d < 0.0 && m + (alpha * 2.0) * d < m * 0x1p-16);
}

// The pass where the closed form does not hold: its sound equal form.
Pass mended_pass(const Problem& problem, const Active& active, double t, double m, double d,
                 double mu);

// The pass for the entries `active`, whose size is t, from the closed
// form's m, d = t - radius, h = sqrt(disc) and mu.
inline Pass settle_pass(const Problem& problem, const Active& active, double t, double m, double d,
                        double h, double mu) {
  if (closed_form_holds(m, d, h, mu, problem.alpha)) {
    return Pass{(mu * problem.one_minus_alpha) * 0.5, (mu * problem.alpha) + 1.0, 1.0};
  }
  return mended_pass(problem, active, t, m, d, mu);
}

}  // namespace ballcast
