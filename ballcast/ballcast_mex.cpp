// [proj,iters] = ballcast(x, alpha, radius): the projection of x onto the
// nonnegative part of the elastic-net ball, and the refinement passes it took.
#include <cstdint>

#include "mex_host.h"
#include "project_elastic_net.h"

namespace {

const char kUsage[] = "Usage: [proj,iters] = ballcast(x, alpha, radius).";
const char kVector[] = "The first argument must be either a row or column vector.";
// Our own refusal of a vector whose data are not a plain run of doubles.
const char kVectorClass[] = "The first argument must be a full (non-sparse) double vector.";
const char kAlpha[] = "The second argument must be a real scalar in (0,1).";
const char kRadius[] = "The third argument must be a positive real scalar.";

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // Check: the counts, then each argument in position order. Ordered
  // comparisons let a NaN alpha or radius through, as callers may rely on.
  if (nrhs != 3 || nlhs != 2) mexErrMsgTxt(kUsage);
  const mxArray* x = prhs[0];
  const std::int32_t rows = mex_host::low32(mxGetM(x));
  const std::int32_t cols = mex_host::low32(mxGetN(x));
  if ((rows != 1 && cols != 1) || rows == 0 || cols == 0) mexErrMsgTxt(kVector);
  const std::int32_t n = rows > cols ? rows : cols;
  if (!mex_host::holds_doubles(x, n)) mexErrMsgTxt(kVectorClass);
  const double alpha = mex_host::first_double(prhs[1], kAlpha);
  if (0.0 >= alpha || alpha >= 1.0) mexErrMsgTxt(kAlpha);
  const double radius = mex_host::first_double(prhs[2], kRadius);
  if (0.0 >= radius) mexErrMsgTxt(kRadius);

  // Take and call: the core writes straight into the result, which is in
  // its slot before anything is computed. Ctrl-C stops it, and leaves the
  // call with nothing assigned.
  plhs[0] = mex_host::new_real_column(n);
  std::int32_t passes = 0;
  mex_host::Interrupt interrupt;
  project_elastic_net(mxGetPr(x), n, alpha, radius, mxGetPr(plhs[0]), &passes,
                      mex_host::Interrupt::check, &interrupt);
  interrupt.leave_if_asked(plhs, nlhs);

  // Hand back the pass count.
  plhs[1] = mxCreateDoubleScalar(static_cast<double>(passes));
}
