// Turns fuzzer bytes into an entry point call through the MEX stand-in: the
// numbers of outputs and inputs and, for each input, its class, complexity,
// sparsity, dimensions and contents. The choices lean towards what the entry
// points accept, so that most calls get past the tests and into the cores.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "mex.h"
#include "test_helpers.h"

namespace fuzz {

// A failed property: report it and crash, so that libFuzzer keeps the input.
#define FUZZ_ASSERT(condition)                                                              \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)

// Whether to leave the usual path, about once in `odds` draws. Exhausted
// data draw 0, so short inputs stay on the usual path.
inline bool now_and_then(FuzzedDataProvider& in, int odds) {
  return in.ConsumeIntegralInRange(0, odds - 1) == odds - 1;
}

// `usual` most of the time, otherwise anything in [lo, hi].
inline int mostly(FuzzedDataProvider& in, int usual, int lo, int hi) {
  return now_and_then(in, 4) ? in.ConsumeIntegralInRange(lo, hi) : usual;
}

inline double fuzzed_double(FuzzedDataProvider& in) {
  using test_helpers::kInf;
  static const double special[] = {0.0,
                                   -0.0,
                                   1.0,
                                   2.0,
                                   3.0,
                                   0.5,
                                   0.25,
                                   -1.0,
                                   -3.0,
                                   std::numeric_limits<double>::quiet_NaN(),
                                   kInf,
                                   -kInf,
                                   std::numeric_limits<double>::denorm_min(),
                                   -std::numeric_limits<double>::denorm_min(),
                                   std::numeric_limits<double>::min(),
                                   std::numeric_limits<double>::max(),
                                   1e-9,
                                   1.0 - 1e-9,
                                   1e200};
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return in.PickValueInArray(special);
    case 1:  // a small label or score, so that endpoints collide
      return static_cast<double>(in.ConsumeIntegralInRange(-2, 6));
    case 2:
      return in.ConsumeFloatingPointInRange(-4.0, 4.0);
    default: {
      const std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
      double v;
      std::memcpy(&v, &bits, sizeof v);
      return v;
    }
  }
}

// Mostly a weight in (0,1), otherwise any double.
inline double fuzzed_weight(FuzzedDataProvider& in) {
  return now_and_then(in, 4) ? fuzzed_double(in)
                             : in.ConsumeFloatingPointInRange(1e-12, 1.0 - 1e-12);
}

// Mostly a positive radius, otherwise any double.
inline double fuzzed_radius(FuzzedDataProvider& in) {
  return now_and_then(in, 4) ? fuzzed_double(in) : in.ConsumeFloatingPointInRange(1e-6, 50.0);
}

// An array of any class; `rows` and `cols` are the shapes the caller hopes
// for, and `value` draws the doubles, used most of the time.
inline mxArray* fuzzed_array(FuzzedDataProvider& in, int rows, int cols,
                             double (*value)(FuzzedDataProvider&) = fuzzed_double) {
  static const mxClassID others[] = {mxSINGLE_CLASS, mxINT8_CLASS,    mxUINT8_CLASS,  mxINT16_CLASS,
                                     mxUINT16_CLASS, mxINT32_CLASS,   mxUINT32_CLASS, mxINT64_CLASS,
                                     mxUINT64_CLASS, mxLOGICAL_CLASS, mxCHAR_CLASS,   mxCELL_CLASS,
                                     mxSTRUCT_CLASS, mxFUNCTION_CLASS};
  // Usually the plain full real double of the hoped-for shape; otherwise
  // anything.
  const bool usual = !now_and_then(in, 8);
  const mxClassID cls = usual || in.ConsumeBool() ? mxDOUBLE_CLASS : in.PickValueInArray(others);
  const bool numeric = cls != mxCELL_CLASS && cls != mxSTRUCT_CLASS && cls != mxFUNCTION_CLASS &&
                       cls != mxCHAR_CLASS && cls != mxLOGICAL_CLASS;
  const std::size_t m = usual ? rows : in.ConsumeIntegralInRange<std::size_t>(0, 40);
  const std::size_t n = usual ? cols : in.ConsumeIntegralInRange<std::size_t>(0, 40);
  const mxComplexity complexity = numeric && !usual && in.ConsumeBool() ? mxCOMPLEX : mxREAL;
  const bool can_be_sparse = cls == mxDOUBLE_CLASS || cls == mxLOGICAL_CLASS;
  const bool sparse = can_be_sparse && !usual && in.ConsumeBool();
  const std::size_t nonzeros = sparse ? in.ConsumeIntegralInRange<std::size_t>(0, m * n) : 0;
  mxArray* a = mexstub::make(cls, m, n, complexity,
                             sparse ? mexstub::Storage::sparse : mexstub::Storage::full, nonzeros);
  unsigned char* bytes = mexstub::bytes(a);
  const std::size_t count = mexstub::byte_count(a);
  if (cls == mxDOUBLE_CLASS) {
    for (std::size_t i = 0; i < count / sizeof(double); ++i) {
      const double v = value(in);
      std::memcpy(bytes + i * sizeof(double), &v, sizeof v);
    }
  } else if (cls != mxCELL_CLASS && cls != mxSTRUCT_CLASS) {
    // Cells and structs keep null element pointers.
    for (std::size_t i = 0; i < count; ++i) bytes[i] = in.ConsumeIntegral<unsigned char>();
  }
  return a;
}

}  // namespace fuzz
