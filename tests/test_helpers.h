// Helpers that several test files share: doubles as their bits and back,
// and the special values the tables use.
#pragma once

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

}  // namespace test_helpers
