// The one place that knows which host an entry point is built for.
//
// "mex.h" is whichever the include path offers: GNU Octave's installed header,
// MATLAB's when MATLAB's mex builds the module, or the test stand-in.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "mex.h"

// The host's interrupt query (Ctrl-C): Octave's pending-interrupt state,
// which its installed headers declare; with MATLAB, the query that MEX
// modules declare themselves, from libut.
#if defined(HAVE_OCTAVE)
#include <octave/quit.h>
#elif !defined(SIFTCAST_MEX_STAND_IN)
extern "C" bool utIsInterruptPending(void);
#endif

namespace mex_host {

// Results are real double matrices whose every entry the call writes
// before it hands them back, so they are made without zeroing: on a large
// result zeroing costs as much as a sweep of it, and Ctrl-C waits while it
// runs. MATLAB's mex has the same call (not tried here). A call that ends
// early, by Ctrl-C or an error, hands nothing back.
inline mxArray* new_unset_real_matrix(std::int32_t rows, std::int32_t cols) {
  return mxCreateUninitNumericMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(cols),
                                     mxDOUBLE_CLASS, mxREAL);
}

// A refusal: the identifier a caller can catch (siftcast:<module>:<what>)
// and the sentence the caller reads.
struct Refusal {
  const char* id;
  const char* text;
};

// Ends the call with the refusal, as the host's own errors end a call. The
// sentence goes through "%s", never as a format of its own.
[[noreturn]] inline void refuse(const Refusal& r) {
  mexErrMsgIdAndTxt(r.id, "%s", r.text);
#if !defined(SIFTCAST_MEX_STAND_IN) && defined(__GNUC__)
  // The hosts never come back from their error call; say so to the compiler.
  __builtin_unreachable();
#endif
}

// The most rows or columns a count of 32 bits holds.
constexpr std::size_t kMostCount = 0x7fffffff;

// Row and column counts are used as their low 32 bits, as signed integers,
// once the entry point has refused any count above kMostCount.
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

// The first double of a scalar argument, or the argument's own refusal when
// it holds no double to read.
inline double first_double(const mxArray* a, const Refusal& refusal) {
  if (!holds_doubles(a, 1)) refuse(refusal);
  return *static_cast<const double*>(mxGetData(a));
}

// Ctrl-C. An entry point hands `check` with the address of an Interrupt to
// its core, which polls it at bounded intervals of work and stops early
// when it says so; then the entry point calls leave_if_asked(), which
// leaves the call the way the host leaves an interrupted built-in: no
// output assigned, no error text of ours. The check may be asked from any
// of the core's threads at once.
class Interrupt {
 public:
  static bool check(void* self) {
    if (!pending()) return false;
    static_cast<Interrupt*>(self)->asked_.store(true, std::memory_order_relaxed);
    return true;
  }

  // When the core was told to stop, or Ctrl-C came as it ended, the slots
  // in `outputs` are emptied (the host frees what the call made) and the
  // call is left as interrupted.
  void leave_if_asked(mxArray* outputs[], int count) const {
    if (!asked_.load(std::memory_order_relaxed) && !pending()) return;
    for (int k = 0; k < count; ++k) outputs[k] = nullptr;
    leave();
  }

 private:
  static bool pending() {
#if defined(HAVE_OCTAVE)
    return octave_interrupt_state > 0;
#elif defined(SIFTCAST_MEX_STAND_IN)
    return mexstub_interrupt_pending();
#else
    return utIsInterruptPending();
#endif
  }

  [[noreturn]] static void leave() {
#if defined(HAVE_OCTAVE)
    // As Octave's own handling of the signal does: the interrupt becomes
    // one being handled, and its exception unwinds to the prompt.
    octave_quit();
    if (octave_interrupt_state > 0) octave_interrupt_state = -1;
    throw octave::interrupt_exception();
#elif defined(SIFTCAST_MEX_STAND_IN)
    mexstub_leave_interrupted();
#else
    // MATLAB: the interrupt stays pending for MATLAB to act on; the call
    // ends without outputs through the error exit (not tried here).
    mexErrMsgIdAndTxt("MATLAB:interrupt", "Interrupted.");
#endif
  }

  std::atomic<bool> asked_{false};
};

}  // namespace mex_host
