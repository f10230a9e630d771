// [P,iters] = ballcast_columns(X, alpha, radius[, threads]): ballcast on
// every column of X, in one call, on as many threads as pay.
#include <cmath>
#include <cstdint>
#include <vector>

#include "mex_host.h"
#include "project_columns.h"

namespace {

using mex_host::Refusal;

const Refusal kUsage{"siftcast:ballcast_columns:usage",
                     "Usage: [P,iters] = ballcast_columns(X, alpha, radius[, threads])."};
const Refusal kMatrix{"siftcast:ballcast_columns:matrix",
                      "The first argument must be a real full double matrix with at least one "
                      "row."};
const Refusal kAlpha{"siftcast:ballcast_columns:alpha",
                     "The second argument must be a real scalar in (0,1)."};
const Refusal kRadius{"siftcast:ballcast_columns:radius",
                      "The third argument must be a positive real scalar, or hold one positive "
                      "radius per column."};
const Refusal kThreadsClass{"siftcast:ballcast_columns:threads-class",
                            "The fourth argument must be a double scalar: a count of threads, "
                            "or 0 to let the work decide."};
const Refusal kThreads{"siftcast:ballcast_columns:threads",
                       "The fourth argument must be a whole number of threads, or 0 to let the "
                       "work decide."};

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // Check: the counts, then each argument in position order, as ballcast
  // does; a NaN alpha or radius passes and gives NaN columns.
  if ((nrhs != 3 && nrhs != 4) || nlhs > 2) mex_host::refuse(kUsage);
  const mxArray* x = prhs[0];
  if (!mex_host::is_full_double(x) || mxIsComplex(x) || mxGetNumberOfDimensions(x) != 2 ||
      mxGetM(x) == 0 || mxGetM(x) > mex_host::kMostCount || mxGetN(x) > mex_host::kMostCount) {
    mex_host::refuse(kMatrix);
  }
  const std::int32_t rows = static_cast<std::int32_t>(mxGetM(x));
  const std::int32_t cols = static_cast<std::int32_t>(mxGetN(x));
  if (!mex_host::holds_doubles(x, std::int64_t{rows} * cols)) mex_host::refuse(kMatrix);

  const double alpha = mex_host::first_double(prhs[1], kAlpha);
  if (0.0 >= alpha || alpha >= 1.0) mex_host::refuse(kAlpha);

  const mxArray* r = prhs[2];
  const std::size_t radii = mex_host::is_full_double(r) ? mxGetNumberOfElements(r) : 0;
  if (radii != 1 && (radii != static_cast<std::size_t>(cols) || cols == 0)) {
    mex_host::refuse(kRadius);
  }
  const double* radius = static_cast<const double*>(mxGetData(r));
  for (std::size_t j = 0; j < radii; ++j) {
    if (0.0 >= radius[j]) mex_host::refuse(kRadius);
  }

  // A count asked for is the most threads to use: above what the cores
  // this process may run on and the work can use (the count 0 chooses), it
  // is taken as that, since more threads than cores only wait on each other.
  int threads = 0;
  if (nrhs == 4) {
    if (!mex_host::is_full_double(prhs[3])) mex_host::refuse(kThreadsClass);
    const double wanted = mex_host::first_double(prhs[3], kThreads);
    if (!(wanted >= 0.0) || wanted != std::floor(wanted) || std::isinf(wanted)) {
      mex_host::refuse(kThreads);
    }
    const int most = columns_thread_count(rows, cols, 0);
    threads = wanted > most ? most : static_cast<int>(wanted);
  }

  // Take and call: every column is projected straight into P, which is in
  // its slot before anything is computed. No mx or mex call is made while
  // other threads run; they ask only the host's interrupt state. Ctrl-C
  // stops them, and leaves the call with nothing assigned.
  std::vector<std::int32_t> passes(static_cast<std::size_t>(cols));
  plhs[0] = mex_host::new_unset_real_matrix(rows, cols);
  mex_host::Interrupt interrupt;
  project_elastic_net_columns(mxGetPr(x), rows, cols, alpha, radius, radii != 1, mxGetPr(plhs[0]),
                              passes.data(), threads, mex_host::Interrupt::check, &interrupt);
  interrupt.leave_if_asked(plhs, nlhs > 1 ? nlhs : 1);

  // Hand back the pass counts, a row, when they are asked for.
  if (nlhs == 2) {
    plhs[1] = mex_host::new_unset_real_matrix(1, cols);
    double* iters = mxGetPr(plhs[1]);
    for (std::int32_t j = 0; j < cols; ++j) iters[j] = static_cast<double>(passes[j]);
  }
}
