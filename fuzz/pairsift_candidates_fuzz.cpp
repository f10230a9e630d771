// Fuzzes the pairsift_candidates entry point through the MEX stand-in, on
// one thread or several, with each set of vector lanes that runs here. On
// every accepted call x, c and d must be the pair-by-pair reference's, bit
// for bit (a NaN matching any NaN), in the shapes the help gives.
#include <cstring>
#include <string>
#include <vector>

#include "candidate_reference.h"
#include "distance_kernels.h"
#include "fuzz_inputs.h"
#include "test_helpers.h"

namespace {

// What the built call asked for, noted while its inputs are drawn, so that check() can give the
// reference the same options without parsing the inputs again. A later pair of the same name
// overwrites the option, but odd_option stays true once set.
struct Asked {
  CandidateOptions options;
  bool odd_option = false;  // a name or value the entry point must refuse
};

// Descriptors of one class: mostly whole numbers 0-255 (the integer
// kernels), or small ones that tie, or any double of the fuzzer's.
mxArray* descriptors(FuzzedDataProvider& in, mxClassID cls, int rows, int cols) {
  if (fuzz::now_and_then(in, 16)) return fuzz::fuzzed_array(in, rows, cols);
  mxArray* a = mexstub::make(cls, static_cast<std::size_t>(rows), static_cast<std::size_t>(cols));
  // Drawn once for the whole matrix, as a single fraction among whole numbers would change its
  // kind; 2 and 3 both mean any double.
  const int kind = in.ConsumeIntegralInRange(0, 3);
  unsigned char* bytes = mexstub::bytes(a);
  for (int i = 0; i < rows * cols; ++i) {
    double v = kind == 0   ? in.ConsumeIntegralInRange(0, 255)
               : kind == 1 ? in.ConsumeIntegralInRange(0, 3)
                           : fuzz::fuzzed_double(in);
    if (cls == mxUINT8_CLASS) {
      // A fuzzed double may be NaN or beyond 255, where the cast to a byte is undefined, so those
      // kinds draw the byte itself.
      bytes[i] = kind >= 2 ? in.ConsumeIntegral<unsigned char>() : static_cast<unsigned char>(v);
    } else if (cls == mxSINGLE_CLASS) {
      const float f = static_cast<float>(v);
      std::memcpy(bytes + 4 * i, &f, 4);
    } else {
      std::memcpy(bytes + 8 * i, &v, 8);
    }
  }
  return a;
}

// Borrows the array's data, so the array must outlive the view. Any class but uint8 and single is
// read as doubles, which is why only accepted inputs may come here.
DescriptorMatrix view(const mxArray* a) {
  const mxClassID id = mexstub::class_of(a);
  const DescriptorClass cls = id == mxUINT8_CLASS    ? DescriptorClass::uint8
                              : id == mxSINGLE_CLASS ? DescriptorClass::float32
                                                     : DescriptorClass::float64;
  return {mxGetData(a), cls, static_cast<std::int32_t>(mxGetM(a)),
          static_cast<std::int32_t>(mxGetN(a))};
}

// Reads the first two inputs and up to three outputs unchecked, so it relies on the entry point
// refusing fewer inputs or a fourth output.
void check(int nlhs, const std::vector<const mxArray*>& inputs, const Asked& asked,
           const std::vector<mxArray*>& outputs) {
  FUZZ_ASSERT(!asked.odd_option);
  // Neither the thread count nor the lanes are passed on: the results must not depend on them.
  const auto want = candidate_reference::nearest(view(inputs[0]), view(inputs[1]), asked.options);
  const std::size_t n = want.x.size();
  const std::vector<double>* wanted[] = {&want.x, &want.c, &want.d};
  const std::size_t rows[] = {n, 2, n};
  // With nlhs 0 the host still takes one output, so x is checked then too.
  for (int o = 0; o < (nlhs > 1 ? nlhs : 1); ++o) {
    const mxArray* got = outputs.at(static_cast<std::size_t>(o));
    FUZZ_ASSERT(got != nullptr && mexstub::class_of(got) == mxDOUBLE_CLASS);
    FUZZ_ASSERT(mxGetM(got) == rows[o] && mxGetNumberOfElements(got) == wanted[o]->size());
    FUZZ_ASSERT(test_helpers::same_results(mexstub::doubles(got), *wanted[o]));
  }
}

}  // namespace

// The order of the draws decides what the bytes mean: adding or moving one changes the call that a
// saved input stands for.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int nlhs = fuzz::mostly(in, 3, 0, 4);
  const bool large = fuzz::now_and_then(in, 16);
  // The reference's work grows with n1 * n2 * p: at most 12 * 20 * 40 = 9600 elements usually, but
  // 200 * 300 * 150 = 9 million when large.
  const int n1 = in.ConsumeIntegralInRange(1, large ? 200 : 12);
  const int n2 = in.ConsumeIntegralInRange(1, large ? 300 : 20);
  const int p = in.ConsumeIntegralInRange(1, large ? 150 : 40);
  static const mxClassID classes[] = {mxDOUBLE_CLASS, mxSINGLE_CLASS, mxUINT8_CLASS};
  const mxClassID cls = in.PickValueInArray(classes);
  static const std::vector<pairsift_candidates::Lanes> here = pairsift_candidates::lanes_here();
  pairsift_candidates::force_lanes(
      here[in.ConsumeIntegralInRange<std::size_t>(0, here.size() - 1)]);

  std::vector<const mxArray*> inputs;
  Asked asked;
  // Usually 3, 5, 7 or 9: two matrices, k and up to three name and value pairs.
  const int nrhs = fuzz::mostly(in, 3 + 2 * in.ConsumeIntegralInRange(0, 3), 0, 10);
  for (int k = 0; k < nrhs; ++k) {
    if (k < 2) {
      inputs.push_back(descriptors(in, cls, k == 0 ? n1 : n2, p));
    } else if (k == 2) {
      const double kk =
          fuzz::now_and_then(in, 8) ? fuzz::fuzzed_double(in) : in.ConsumeIntegralInRange(1, n2);
      // The test keeps NaN and values such as 1e200 from the cast, which is undefined for them;
      // 2.5 becomes 2.
      asked.options.k = kk >= 1 && kk <= n2 ? static_cast<std::int32_t>(kk) : 1;
      inputs.push_back(mexstub::make_double(1, 1, {kk}));
    } else if (k % 2 == 1) {
      static const char* const names[] = {"metric", "ratio", "threads", "Metric", "bogus"};
      const std::string name = in.PickValueInArray(names);
      inputs.push_back(mexstub::text(name));
      const mxArray* value;
      if (name == "bogus") {
        asked.odd_option = true;
        value = mexstub::make_double(1, 1, {1});
      } else if (name == "ratio") {
        const double r = fuzz::now_and_then(in, 8) ? fuzz::fuzzed_double(in)
                                                   : in.ConsumeFloatingPointInRange(1e-3, 1.0);
        asked.options.ratio = r;
        // Written as a negation so that NaN, which fails both comparisons, counts as odd.
        if (!(r > 0 && r <= 1)) asked.odd_option = true;
        value = mexstub::make_double(1, 1, {r});
      } else if (name == "threads") {
        // Not noted in asked, since any count must give the same result.
        value = mexstub::make_double(1, 1, {static_cast<double>(in.ConsumeIntegralInRange(0, 5))});
      } else {
        static const char* const metrics[] = {"l2", "hamming", "L2", "cosine"};
        const std::string metric = in.PickValueInArray(metrics);
        if (metric == "cosine") asked.odd_option = true;
        asked.options.metric =
            metric == "hamming" ? DescriptorMetric::hamming : DescriptorMetric::l2;
        value = mexstub::text(metric);
      }
      // A name in the last place goes in without its value: with nrhs 6, the one at k = 5.
      // Otherwise the extra step keeps names at odd k.
      if (k + 1 < nrhs) {
        inputs.push_back(value);
        ++k;
      }
    }
  }
  const mexstub::Call call = mexstub::call(nlhs, inputs);
  if (!call.refused) check(nlhs, inputs, asked, call.outputs);
  // The process runs many inputs, so the forced lanes are undone before the next; the arrays go
  // only after check() has read them.
  pairsift_candidates::unforce_lanes();
  mexstub::release_all();
  return 0;
}
