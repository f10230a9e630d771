// Helpers that several test files share: doubles as their bits and back,
// results compared as bits (exactly, or with any NaN matching any NaN), the
// special values the tables use, and the thread counts a test compares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

namespace test_helpers {

// The thread counts a test compares: `all` of them, or, where the tests run
// under an emulator of another processor (SIFTCAST_TEST_FEW_THREADS, which
// the cross builds' tests set), the first two alone: qemu-user keeps about
// 280 KB of every thread that has ended, and a suite that starts tens of
// thousands of threads would fill the machine's memory.
inline std::vector<int> thread_counts(std::initializer_list<int> all) {
  std::vector<int> counts(all);
  if (std::getenv("SIFTCAST_TEST_FEW_THREADS") != nullptr && counts.size() > 2) counts.resize(2);
  return counts;
}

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
inline bool same_results(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && same_results(a.data(), b.data(), a.size());
}

// Whether n doubles agree bit for bit, NaN's sign and payload included:
// for one core against itself (the same operations in the same order).
inline bool same_bits(const double* a, const double* b, std::size_t n) {
  return n == 0 || std::memcmp(a, b, n * sizeof(double)) == 0;
}
inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && same_bits(a.data(), b.data(), a.size());
}

}  // namespace test_helpers
