// The one place that knows which host an entry point is built for.
//
// "mex.h" is whichever the include path offers: GNU Octave's installed header,
// MATLAB's when MATLAB's mex builds the module, or the test stand-in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mex.h"

namespace mex_host {

// Results are real double columns. MATLAB's 32-bit-compatible array API
// (-compatibleArrayDims) maps mxCreateDoubleMatrix onto mxCreateDoubleMatrix_700,
// whose sizes are ints; Octave's mex.h has no _700 name and takes mwSize.
inline mxArray* new_real_matrix(std::int32_t rows, std::int32_t cols) {
#if defined(HAVE_OCTAVE)
  return mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(cols), mxREAL);
#else
  return mxCreateDoubleMatrix_700(rows, cols, mxREAL);
#endif
}

inline mxArray* new_real_column(std::int32_t rows) { return new_real_matrix(rows, 1); }

// Row and column counts are used as their low 32 bits, as signed integers.
inline std::int32_t low32(std::size_t count) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(count));
}

// Only a full double array stores its values as a plain run of doubles
// (the real parts, for a complex one); any other class or a sparse matrix
// would be misread by mxGetPr.
inline bool is_full_double(const mxArray* a) { return mxIsDouble(a) && !mxIsSparse(a); }

// True when a full double array holds at least `count` doubles, so that
// reading that many from mxGetPr stays inside its data.
inline bool holds_doubles(const mxArray* a, std::int64_t count) {
  return is_full_double(a) && static_cast<std::int64_t>(mxGetNumberOfElements(a)) >= count;
}

// The first double of a scalar argument, or the argument's own message when
// it holds no double to read.
inline double first_double(const mxArray* a, const char* message) {
  if (!holds_doubles(a, 1)) mexErrMsgTxt(message);
  return *static_cast<const double*>(mxGetData(a));
}

}  // namespace mex_host
