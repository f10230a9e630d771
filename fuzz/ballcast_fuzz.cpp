// Fuzzes the ballcast entry point through the MEX stand-in. On every
// accepted call the results must have their shapes, a vector inside the ball
// must come back bit for bit, a projected one must have no entry below 0 and
// a finite nonnegative one finite entries, and each must have the literal
// form's bits or, where a pass is mended, come near the wide iteration.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "fuzz_inputs.h"
#include "projection_checks.h"

namespace {

void check_projection(const std::vector<const mxArray*>& inputs,
                      const std::vector<mxArray*>& outputs) {
  const mxArray* proj = outputs.at(0);
  const mxArray* iters = outputs.at(1);
  FUZZ_ASSERT(proj != nullptr && iters != nullptr);
  const std::size_t rows = static_cast<std::uint32_t>(mxGetM(inputs[0]));
  const std::size_t cols = static_cast<std::uint32_t>(mxGetN(inputs[0]));
  const std::size_t n = rows > cols ? rows : cols;
  FUZZ_ASSERT(mexstub::class_of(proj) == mxDOUBLE_CLASS && !mexstub::is_complex(proj));
  FUZZ_ASSERT(mxGetM(proj) == n && mxGetN(proj) == 1);
  FUZZ_ASSERT(mxGetM(iters) == 1 && mxGetN(iters) == 1);
  const double passes = mexstub::doubles(iters)[0];
  FUZZ_ASSERT(passes >= 0 && passes <= static_cast<double>(n) && passes == std::floor(passes));

  const double* x = mxGetPr(inputs[0]);
  const double alpha = mxGetPr(inputs[1])[0];
  const double radius = mxGetPr(inputs[2])[0];
  const std::vector<double> p = mexstub::doubles(proj);
  double size = 0.0;
  for (std::size_t i = 0; i < n; ++i) size += ((x[i] * alpha) * x[i]) + (x[i] * (1.0 - alpha));
  // Inside the ball; also inside an infinite radius when the size overflowed.
  const bool finite = std::all_of(x, x + n, [](double v) { return std::isfinite(v); });
  if (radius > size || (std::isinf(radius) && radius == size && finite)) {
    FUZZ_ASSERT(test_helpers::same_bits(p.data(), x, n));
    FUZZ_ASSERT(passes == 0);
  } else {
    for (double v : p) FUZZ_ASSERT(!(v < 0.0));
  }
  // The literal form's bits (any NaN for a NaN) and pass count, or, where
  // the arguments are in the domain and x is finite, a mend within the
  // stated 2^16 eps of the wide iteration (long vectors here sum thousands
  // of entries).
  const Departure d = departure_from_literal(std::vector<double>(x, x + n), alpha, radius, p.data(),
                                             static_cast<std::int32_t>(passes));
  const bool in_domain = alpha > 0.0 && alpha < 1.0 && radius > 0.0 && finite;
  FUZZ_ASSERT(in_domain ? literal_or_sound_mend(d, 0x1p16) : !d.departs);
  // A finite x without negative entries has a finite projection.
  const bool plain = finite && std::all_of(x, x + n, [](double v) { return v >= 0.0; });
  if (plain && radius == radius && alpha == alpha) {
    for (double v : p) FUZZ_ASSERT(std::isfinite(v));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int nlhs = fuzz::mostly(in, 2, 0, 3);
  const int nrhs = fuzz::mostly(in, 3, 0, 4);
  // Now and then a vector of a few thousand, which takes many passes.
  const int n = fuzz::now_and_then(in, 16) ? in.ConsumeIntegralInRange(41, 3000)
                                           : in.ConsumeIntegralInRange(1, 40);
  const bool row = in.ConsumeBool();
  std::vector<const mxArray*> inputs;
  for (int k = 0; k < nrhs; ++k) {
    inputs.push_back(k == 0   ? fuzz::fuzzed_array(in, row ? 1 : n, row ? n : 1)
                     : k == 1 ? fuzz::fuzzed_array(in, 1, 1, fuzz::fuzzed_weight)
                              : fuzz::fuzzed_array(in, 1, 1, fuzz::fuzzed_radius));
  }
  const mexstub::Call call = mexstub::call(nlhs, inputs);
  if (!call.refused) check_projection(inputs, call.outputs);
  mexstub::release_all();
  return 0;
}
