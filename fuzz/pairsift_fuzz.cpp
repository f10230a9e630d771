// Fuzzes the pairsift entry point through the MEX stand-in. On every
// accepted call the selection must keep the greedy one-to-one promises and
// be the literal form's, index for index.
#include <cmath>
#include <vector>

#include "fuzz_inputs.h"
#include "literal_cores.h"
#include "select_matches.h"

namespace {

bool shares(const double* pairs, std::size_t i, std::size_t j) {
  return pairs[2 * i] == pairs[2 * j] || pairs[2 * i + 1] == pairs[2 * j + 1];
}

void check_selection(const std::vector<const mxArray*>& inputs, const mxArray* out) {
  FUZZ_ASSERT(out != nullptr);
  FUZZ_ASSERT(mexstub::class_of(out) == mxDOUBLE_CLASS && !mexstub::is_complex(out));
  FUZZ_ASSERT(mxGetN(out) == 1);
  const std::size_t n = static_cast<std::uint32_t>(mxGetM(inputs[0]));
  const double* scores = mxGetPr(inputs[0]);
  const double* pairs = mxGetPr(inputs[1]);
  const std::vector<double> picked = mexstub::doubles(out);
  FUZZ_ASSERT(picked.size() == mxGetM(out) && picked.size() <= n);

  // A list of thousands is checked against the sort-then-walk alone, which
  // costs no more than a sort.
  if (n > 300) {
    std::vector<std::int32_t> sorted;
    sort_then_walk_select_matches(scores, static_cast<std::int32_t>(n), pairs, sorted);
    FUZZ_ASSERT(sorted.size() == picked.size());
    for (std::size_t a = 0; a < picked.size(); ++a) FUZZ_ASSERT(picked[a] == sorted[a] + 1.0);
    return;
  }
  std::vector<bool> chosen(n, false);
  for (std::size_t a = 0; a < picked.size(); ++a) {
    const double v = picked[a];
    FUZZ_ASSERT(v >= 1 && v <= static_cast<double>(n) && v == std::floor(v));
    const std::size_t i = static_cast<std::size_t>(v) - 1;
    FUZZ_ASSERT(!chosen[i]);
    chosen[i] = true;
    FUZZ_ASSERT(scores[i] > 0.0);
    if (a > 0) FUZZ_ASSERT(scores[static_cast<std::size_t>(picked[a - 1]) - 1] >= scores[i]);
    for (std::size_t b = 0; b < a; ++b) {
      FUZZ_ASSERT(!shares(pairs, i, static_cast<std::size_t>(picked[b]) - 1));
    }
  }
  // Every positive candidate left out lost to a pick that shares an endpoint
  // and scores at least as much.
  for (std::size_t j = 0; j < n; ++j) {
    if (chosen[j] || !(scores[j] > 0.0)) continue;
    bool beaten = false;
    for (double v : picked) {
      const std::size_t i = static_cast<std::size_t>(v) - 1;
      beaten = beaten || (shares(pairs, i, j) && scores[i] >= scores[j]);
    }
    FUZZ_ASSERT(beaten);
  }
  std::vector<std::int32_t> literal;
  literal_select_matches(scores, static_cast<std::int32_t>(n), pairs, literal);
  FUZZ_ASSERT(literal.size() == picked.size());
  for (std::size_t a = 0; a < picked.size(); ++a) FUZZ_ASSERT(picked[a] == literal[a] + 1.0);
}

}  // namespace

// A hundred thousand candidates or so, tiled from a small fuzzed pattern, so that
// the scans hand over to the walk by rank buckets: tile t repeats the
// pattern's scores, each scaled by a fuzzed factor t times over (1 makes
// ties far apart in index), and its labels, where the pattern shares them
// across tiles, or moved apart by the tile otherwise. Half the time the
// labels are small whole numbers moved by k a tile, so that they are their
// own ids in the walk (unless a fuzzed label of another kind joins them).
std::vector<const mxArray*> tiled_inputs(FuzzedDataProvider& in) {
  // 70000 to 140000 candidates: enough left after the scans for the walk.
  const std::size_t k = in.ConsumeIntegralInRange<std::size_t>(1, 48);
  const std::size_t tiles = in.ConsumeIntegralInRange<std::size_t>(70000, 140000) / k;
  const double factors[] = {1.0, 0.5, 0.999, std::nextafter(1.0, 0.0), 1.0 - 1.0 / 1024};
  const double factor = in.PickValueInArray(factors);
  std::vector<double> score(k), label(2 * k);
  std::vector<bool> shared(2 * k);
  const bool whole = in.ConsumeBool();
  const double move = whole ? static_cast<double>(k) : 4096.0;
  for (std::size_t j = 0; j < k; ++j) score[j] = fuzz::fuzzed_double(in);
  for (std::size_t j = 0; j < 2 * k; ++j) {
    label[j] =
        whole && !fuzz::now_and_then(in, 64)
            ? static_cast<double>(in.ConsumeIntegralInRange<int>(-2, 2 * static_cast<int>(k)))
            : fuzz::fuzzed_double(in);
    shared[j] = fuzz::now_and_then(in, 4);
  }
  std::vector<double> scores, pairs;
  for (std::size_t t = 0; t < tiles; ++t) {
    for (std::size_t j = 0; j < k; ++j) {
      scores.push_back(score[j]);
      score[j] *= factor;
      for (std::size_t side = 0; side < 2; ++side) {
        const std::size_t at = 2 * j + side;
        pairs.push_back(shared[at] ? label[at] : label[at] + static_cast<double>(t) * move);
      }
    }
  }
  return {mexstub::column(scores), mexstub::make_double(2, scores.size(), pairs)};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  if (fuzz::now_and_then(in, 16)) {
    const std::vector<const mxArray*> inputs = tiled_inputs(in);
    const mexstub::Call call = mexstub::call(1, inputs);
    FUZZ_ASSERT(!call.refused);
    check_selection(inputs, call.outputs[0]);
    // The core on a fuzzed count of threads picks the same.
    const int threads = in.ConsumeIntegralInRange(1, 8);
    std::vector<std::int32_t> shared;
    select_matches(mxGetPr(inputs[0]), static_cast<std::int32_t>(mxGetM(inputs[0])),
                   mxGetPr(inputs[1]), shared, nullptr, nullptr, threads);
    const std::vector<double> picked = mexstub::doubles(call.outputs[0]);
    FUZZ_ASSERT(shared.size() == picked.size());
    for (std::size_t a = 0; a < picked.size(); ++a) FUZZ_ASSERT(picked[a] == shared[a] + 1.0);
    mexstub::release_all();
    return 0;
  }
  const int nlhs = fuzz::mostly(in, 1, 0, 3);
  const int nrhs = fuzz::mostly(in, 2, 0, 4);
  // Now and then enough candidates for several batches of picks, and
  // rarely a few thousand, for batches of their full size.
  const int n = fuzz::now_and_then(in, 32)  ? in.ConsumeIntegralInRange(301, 5000)
                : fuzz::now_and_then(in, 8) ? in.ConsumeIntegralInRange(41, 300)
                                            : in.ConsumeIntegralInRange(0, 40);
  std::vector<const mxArray*> inputs;
  for (int k = 0; k < nrhs; ++k) {
    inputs.push_back(k == 1 ? fuzz::fuzzed_array(in, 2, n) : fuzz::fuzzed_array(in, n, 1));
  }
  const mexstub::Call call = mexstub::call(nlhs, inputs);
  if (!call.refused) check_selection(inputs, call.outputs[0]);
  mexstub::release_all();
  return 0;
}
