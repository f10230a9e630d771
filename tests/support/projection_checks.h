// A projection beside both references: the literal form's passes and bits
// wherever the core keeps the closed form, and the wide iteration wherever it
// departs from them (a mended pass, or a copy of an overflowing size).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "literal_cores.h"
#include "wide_projection.h"

struct Departure {
  bool departs = false;   // other passes or bits than the literal form's (any NaN for a NaN)
  bool normal = true;     // the size and the radius are normal doubles
  double distance = 0.0;  // from the wide iteration, in eps of the largest magnitude
};

// On the short vectors of the tests, mended passes land within about 2 eps
// of the wide iteration (the closed form, where it is kept, may be off by
// thousands); over thousands of entries the sums' rounding adds a few eps.
constexpr double kMendedWithin = 4.0;

inline Departure departure_from_literal(const std::vector<double>& x, double alpha, double radius,
                                        const double* proj, std::int32_t iters) {
  std::vector<double> literal(x.size());
  std::int32_t literal_iters = -1;
  literal_project_elastic_net(x.data(), static_cast<std::int32_t>(x.size()), alpha, radius,
                              literal.data(), &literal_iters);
  Departure d;
  d.departs = iters != literal_iters;
  for (std::size_t i = 0; i < x.size() && !d.departs; ++i) {
    d.departs = std::isnan(literal[i]) ? !std::isnan(proj[i])
                                       : std::memcmp(&proj[i], &literal[i], sizeof(double)) != 0;
  }
  if (!d.departs || !kWideIsWider) return d;
  d.normal = wide_size(x, alpha) >= 0x1p-1000 && radius >= 0x1p-1000;
  d.distance = wide_distance(x, WideIteration{x, alpha, radius}.run(), proj);
  return d;
}

// Whether a departure, if any, is a sound mend: where sizes and the radius are
// normal, within `within` eps of the wide iteration.
inline bool literal_or_sound_mend(const Departure& d, double within = kMendedWithin) {
  return !d.departs || !d.normal || d.distance <= within;
}
