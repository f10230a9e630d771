// Fuzzes the ballcast_columns entry point through the MEX stand-in, on one
// thread or several, with each set of vector lanes that runs here. On every
// accepted call P must be M-by-N and iters 1-by-N, and each column the bits
// and pass count of ballcast's core on that column alone.
#include <vector>

#include "forced_lanes.h"
#include "fuzz_inputs.h"
#include "project_elastic_net.h"
#include "test_helpers.h"

namespace {

void check_columns(int nlhs, const std::vector<const mxArray*>& inputs,
                   const std::vector<mxArray*>& outputs) {
  const mxArray* P = outputs.at(0);
  FUZZ_ASSERT(P != nullptr);
  const std::size_t rows = mxGetM(inputs[0]);
  const std::size_t cols = mxGetN(inputs[0]);
  FUZZ_ASSERT(mexstub::class_of(P) == mxDOUBLE_CLASS && !mexstub::is_complex(P));
  FUZZ_ASSERT(mxGetM(P) == rows && mxGetN(P) == cols);
  const std::vector<double> p = mexstub::doubles(P);
  std::vector<double> passes;
  if (nlhs == 2) {
    FUZZ_ASSERT(outputs.at(1) != nullptr);
    FUZZ_ASSERT(mxGetM(outputs[1]) == 1 && mxGetN(outputs[1]) == cols);
    passes = mexstub::doubles(outputs[1]);
  }
  const double* x = mxGetPr(inputs[0]);
  const double alpha = mxGetPr(inputs[1])[0];
  const double* radius = mxGetPr(inputs[2]);
  const bool per_column = mxGetNumberOfElements(inputs[2]) != 1;
  std::vector<double> column(rows);
  for (std::size_t j = 0; j < cols; ++j) {
    std::int32_t iters = -1;
    project_elastic_net(x + j * rows, static_cast<std::int32_t>(rows), alpha,
                        radius[per_column ? j : 0], column.data(), &iters);
    // Equal bits, a NaN matching any NaN.
    FUZZ_ASSERT(test_helpers::same_results(column.data(), p.data() + j * rows, rows));
    if (nlhs == 2) FUZZ_ASSERT(passes[j] == iters);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int nlhs = fuzz::mostly(in, 2, 0, 3);
  const int nrhs = fuzz::mostly(in, 4, 0, 5);
  // Now and then a matrix of a few thousand entries, so that the columns
  // are shared out and some need many passes.
  const bool large = fuzz::now_and_then(in, 16);
  const int rows = in.ConsumeIntegralInRange(large ? 20 : 1, large ? 400 : 12);
  const int cols = in.ConsumeIntegralInRange(0, large ? 60 : 12);
  const bool per_column = in.ConsumeBool();
  static const std::vector<ballcast_columns::Lanes> here = lanes_here();
  const ForcedLanes forced(here[in.ConsumeIntegralInRange<std::size_t>(0, here.size() - 1)]);
  std::vector<const mxArray*> inputs;
  for (int k = 0; k < nrhs; ++k) {
    switch (k) {
      case 0:
        inputs.push_back(fuzz::fuzzed_array(in, rows, cols));
        break;
      case 1:
        inputs.push_back(fuzz::fuzzed_array(in, 1, 1, fuzz::fuzzed_weight));
        break;
      case 2:
        inputs.push_back(fuzz::fuzzed_array(in, 1, per_column ? cols : 1, fuzz::fuzzed_radius));
        break;
      case 3: {
        const double threads =
            fuzz::now_and_then(in, 8) ? fuzz::fuzzed_double(in) : in.ConsumeIntegralInRange(0, 5);
        inputs.push_back(mexstub::make_double(1, 1, {threads}));
        break;
      }
      default:
        inputs.push_back(fuzz::fuzzed_array(in, 1, 1));
    }
  }
  const mexstub::Call call = mexstub::call(nlhs, inputs);
  if (!call.refused) check_columns(nlhs, inputs, call.outputs);
  mexstub::release_all();
  return 0;
}
