// [proj,iters] = ballcast(x, alpha, radius): the projection of x onto the
// nonnegative part of the elastic-net ball, and the refinement passes it took.
#include <cstdint>

#include "mex_host.h"
#include "project_elastic_net.h"

namespace {

using mex_host::Refusal;

const Refusal kUsage{"siftcast:ballcast:usage",
                     "Usage: [proj,iters] = ballcast(x, alpha, radius)."};
const Refusal kVector{"siftcast:ballcast:vector",
                      "The first argument must be either a row or column vector."};
// Our own refusals: a vector longer than a 32-bit count, and one whose data
// are not a plain run of doubles.
const Refusal kVectorCount{"siftcast:ballcast:vector-count",
                           "The first argument must have at most 2147483647 elements."};
const Refusal kVectorClass{"siftcast:ballcast:vector-class",
                           "The first argument must be a full (non-sparse) double vector."};
const Refusal kAlpha{"siftcast:ballcast:alpha",
                     "The second argument must be a real scalar in (0,1)."};
const Refusal kRadius{"siftcast:ballcast:radius",
                      "The third argument must be a positive real scalar."};

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // Check: the counts, then each argument in position order. Ordered
  // comparisons let a NaN alpha or radius through, as callers may rely on.
  // The shape is tested on the whole counts: their low 32 bits alone would
  // take 2^32 + 1 rows for one.
  if (nrhs != 3 || nlhs != 2) mex_host::refuse(kUsage);
  const mxArray* x = prhs[0];
  const std::size_t m = mxGetM(x);
  const std::size_t cols_whole = mxGetN(x);
  if ((m != 1 && cols_whole != 1) || m == 0 || cols_whole == 0) mex_host::refuse(kVector);
  if (m > mex_host::kMostCount || cols_whole > mex_host::kMostCount) {
    mex_host::refuse(kVectorCount);
  }
  const std::int32_t rows = mex_host::low32(m);
  const std::int32_t cols = mex_host::low32(cols_whole);
  const std::int32_t n = rows > cols ? rows : cols;
  if (!mex_host::holds_doubles(x, n)) mex_host::refuse(kVectorClass);
  const double alpha = mex_host::first_double(prhs[1], kAlpha);
  if (0.0 >= alpha || alpha >= 1.0) mex_host::refuse(kAlpha);
  const double radius = mex_host::first_double(prhs[2], kRadius);
  if (0.0 >= radius) mex_host::refuse(kRadius);

  // Take and call: the core writes straight into the result, every entry
  // of it, which is in its slot before anything is computed. Ctrl-C stops it, and leaves the
  // call with nothing assigned.
  plhs[0] = mex_host::new_unset_real_matrix(n, 1);
  std::int32_t passes = 0;
  mex_host::Interrupt interrupt;
  project_elastic_net(mxGetPr(x), n, alpha, radius, mxGetPr(plhs[0]), &passes,
                      mex_host::Interrupt::check, &interrupt);
  interrupt.leave_if_asked(plhs, nlhs);

  // Hand back the pass count.
  plhs[1] = mxCreateDoubleScalar(static_cast<double>(passes));
}
