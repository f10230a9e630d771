// Helpers that several test files share: doubles as their bits and back,
// results compared as bits, and the special values the tables use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace test_helpers {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline std::uint64_t bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

inline double from_bits(std::uint64_t b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// Whether n results agree bit for bit, a NaN matching any NaN: the results
// promise NaN, not which one, and the sign and payload of a NaN made by
// arithmetic follow the order of the operands that met, which the compiler
// and the vector lanes choose.
inline bool same_results(const double* a, const double* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != a[i] && b[i] != b[i]) continue;
    if (bits_of(a[i]) != bits_of(b[i])) return false;
  }
  return true;
}

}  // namespace test_helpers
