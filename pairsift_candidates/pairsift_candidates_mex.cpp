// [x, c, d] = pairsift_candidates(D1, D2, k[, name, value ...]): for every
// row of D1 its k nearest rows of D2, as scored candidate matches that
// pairsift takes.
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mex_host.h"
#include "nearest_candidates.h"

namespace {

using mex_host::Refusal;

const Refusal kUsage{"siftcast:pairsift_candidates:usage",
                     "Usage: [x, c, d] = pairsift_candidates(D1, D2, k[, name, value ...])."};
const Refusal kDescriptors{"siftcast:pairsift_candidates:descriptors",
                           "The descriptors D1 and D2 must be real full matrices of class "
                           "double, single or uint8, one descriptor a row."};
const Refusal kClasses{"siftcast:pairsift_candidates:classes",
                       "The descriptors D1 and D2 must be of the same class."};
// Refuses in two places: a matrix dimension past the limit, before the dimensions are narrowed to
// 32 bits, and a product of D1's rows and k past it, once k is known.
const Refusal kSize{"siftcast:pairsift_candidates:size",
                    "The descriptors may have at most 2147483647 rows and columns, and D1 at "
                    "most 2147483647 candidates (its rows times k)."};
const Refusal kEmpty{"siftcast:pairsift_candidates:empty",
                     "The descriptors D1 and D2 must each have at least one row and one column."};
const Refusal kOption{"siftcast:pairsift_candidates:option",
                      "Options come as name-value pairs; the names are \"metric\", \"ratio\" and "
                      "\"threads\"."};
const Refusal kMetric{"siftcast:pairsift_candidates:metric",
                      "The metric must be \"l2\" or \"hamming\"."};
const Refusal kHammingClass{"siftcast:pairsift_candidates:hamming-class",
                            "The \"hamming\" metric takes uint8 descriptors, each row a run of "
                            "bytes of packed bits."};
const Refusal kRatio{"siftcast:pairsift_candidates:ratio",
                     "The ratio must be a real scalar in (0, 1]."};
const Refusal kThreads{"siftcast:pairsift_candidates:threads",
                       "The number of threads must be a whole number, or 0 to let the work "
                       "decide."};

// A refusal whose sentence tells what the call passed: written into a
// buffer of the thread's, since the host's error exit may not come back to
// free anything.
[[noreturn]] void refuse_saying(const char* id, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
// The sentence is formatted with its terminator into 256 bytes, so a longer one is cut at 255
// characters. The next call on the same thread overwrites it.
void refuse_saying(const char* id, const char* format, ...) {
  thread_local char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  mex_host::refuse(Refusal{id, text});
}

// Complex, sparse and N-dimensional arrays are turned away before the class is looked at, since
// the search reads the data as one dense column-major block of real entries. Logical and char
// arrays have class ids of their own and fall to the default. On false, cls is left as it was.
bool descriptor_class(const mxArray* a, DescriptorClass& cls) {
  if (mxIsComplex(a) || mxIsSparse(a) || mxGetNumberOfDimensions(a) != 2) return false;
  switch (mxGetClassID(a)) {
    case mxDOUBLE_CLASS:
      cls = DescriptorClass::float64;
      return true;
    case mxSINGLE_CLASS:
      cls = DescriptorClass::float32;
      return true;
    case mxUINT8_CLASS:
      cls = DescriptorClass::uint8;
      return true;
    default:
      return false;
  }
}

// A real full double scalar's value, or false.
bool real_scalar(const mxArray* a, double& value) {
  // The element count is settled before the read, so an empty matrix is never dereferenced. NaN
  // and the infinities pass as real scalars; each caller has to rule them out by its own range
  // test.
  if (!mex_host::is_full_double(a) || mxIsComplex(a) || mxGetNumberOfElements(a) != 1) {
    return false;
  }
  value = *static_cast<const double*>(mxGetData(a));
  return true;
}

// A char row's text in lower case, or false (for anything else, or a text
// longer than any name taken).
bool lower_text(const mxArray* a, char (&text)[16]) {
  // The size given to mxGetString includes the terminator, so at most 15 characters fit, and a
  // longer text makes it return nonzero. More than one row is refused because the characters would
  // come out in column order, mixing the rows.
  if (!mxIsChar(a) || mxGetM(a) > 1 || mxGetString(a, text, sizeof text) != 0) return false;
  // The cast to unsigned char matters where char is signed: tolower is undefined for negative
  // values other than EOF.
  for (char* ch = text; *ch != '\0'; ++ch) {
    *ch = static_cast<char>(std::tolower(static_cast<unsigned char>(*ch)));
  }
  return true;
}

// Each value is checked here only as far as it can be judged alone; whether the metric suits the
// descriptors' class waits until every pair is read. A name given twice is not refused: the later
// value replaces the earlier.
void read_option(const mxArray* name, const mxArray* value, CandidateOptions& options) {
  char which[16];
  if (!lower_text(name, which)) mex_host::refuse(kOption);
  if (std::strcmp(which, "metric") == 0) {
    char metric[16];
    if (!lower_text(value, metric)) mex_host::refuse(kMetric);
    if (std::strcmp(metric, "l2") == 0) {
      options.metric = DescriptorMetric::l2;
    } else if (std::strcmp(metric, "hamming") == 0) {
      options.metric = DescriptorMetric::hamming;
    } else {
      mex_host::refuse(kMetric);
    }
  } else if (std::strcmp(which, "ratio") == 0) {
    double ratio = 0.0;
    // Written as a negated range so that NaN, which fails every comparison, is refused: 0 is
    // refused, 1 is accepted.
    if (!real_scalar(value, ratio) || !(ratio > 0.0 && ratio <= 1.0)) mex_host::refuse(kRatio);
    options.ratio = ratio;
  } else if (std::strcmp(which, "threads") == 0) {
    double threads = 0.0;
    // NaN fails the first comparison, but infinity equals its own floor and needs its own test. A
    // finite value such as 1e300 passes and is capped before the cast, which is undefined for
    // values outside int.
    if (!real_scalar(value, threads) || !(threads >= 0.0) || std::isinf(threads) ||
        threads != std::floor(threads)) {
      mex_host::refuse(kThreads);
    }
    // Beyond what a call takes, the count is that; see candidates_thread_count.
    options.threads = threads > 1e6 ? 1000000 : static_cast<int>(threads);
  } else {
    mex_host::refuse(kOption);
  }
}

}  // namespace

// Arguments come as three and then pairs, so 3, 5 or 7 pass and 4 does not. The descriptors are
// used in place through the host's data pointers, and no output is created until every check has
// passed.
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // Check: the counts, the descriptors (class, then sizes), k, the options
  // in their order, and what the options ask of the class.
  if (nrhs < 3 || (nrhs - 3) % 2 != 0 || nlhs > 3) mex_host::refuse(kUsage);
  DescriptorClass first_class{};
  DescriptorClass second_class{};
  if (!descriptor_class(prhs[0], first_class) || !descriptor_class(prhs[1], second_class)) {
    mex_host::refuse(kDescriptors);
  }
  if (first_class != second_class) mex_host::refuse(kClasses);
  // Compared at the host's full width, before the casts to 32 bits below, which could otherwise
  // turn an oversized dimension into a plausible small one.
  for (int m = 0; m < 2; ++m) {
    if (mxGetM(prhs[m]) > mex_host::kMostCount || mxGetN(prhs[m]) > mex_host::kMostCount) {
      mex_host::refuse(kSize);
    }
  }
  const DescriptorMatrix first{mxGetData(prhs[0]), first_class,
                               static_cast<std::int32_t>(mxGetM(prhs[0])),
                               static_cast<std::int32_t>(mxGetN(prhs[0]))};
  const DescriptorMatrix second{mxGetData(prhs[1]), second_class,
                                static_cast<std::int32_t>(mxGetM(prhs[1])),
                                static_cast<std::int32_t>(mxGetN(prhs[1]))};
  // With this settled, D2 has at least one row, so the range 1 to second.rows asked of k below is
  // never empty.
  if (first.rows == 0 || first.cols == 0 || second.rows == 0 || second.cols == 0) {
    mex_host::refuse(kEmpty);
  }
  if (first.cols != second.cols) {
    refuse_saying("siftcast:pairsift_candidates:width",
                  "D1 and D2 must have the same number of columns; D1 has %d and D2 has %d.",
                  static_cast<int>(first.cols), static_cast<int>(second.cols));
  }

  double k = 0.0;
  const bool k_scalar = real_scalar(prhs[2], k);
  // The range test also refuses NaN, and it guarantees that the later cast of k to 32 bits is
  // exact.
  if (!k_scalar || !(k >= 1.0 && k <= second.rows) || k != std::floor(k)) {
    char got[48];
    if (k_scalar && std::isnan(k)) {
      std::snprintf(got, sizeof got, "NaN");
    } else if (k_scalar && std::isinf(k)) {
      std::snprintf(got, sizeof got, "%sInf", k < 0 ? "-" : "");
    } else if (k_scalar) {
      // Seventeen digits keep a near miss visible: 2.0000000000000004 would print as 2 with a
      // plain %g, and the message would seem to reject a valid k.
      std::snprintf(got, sizeof got, "%.17g", k);
    } else {
      std::snprintf(got, sizeof got, "not a real double scalar");
    }
    refuse_saying("siftcast:pairsift_candidates:k",
                  "k must be a whole number from 1 to %d, the rows of D2; it is %s.",
                  static_cast<int>(second.rows), got);
  }
  CandidateOptions options;
  options.k = static_cast<std::int32_t>(k);
  for (int a = 3; a < nrhs; a += 2) read_option(prhs[a], prhs[a + 1], options);
  // Asked after the loop because a later pair may still change the metric: "hamming" followed by
  // "l2" is accepted for doubles.
  if (options.metric == DescriptorMetric::hamming && first.cls != DescriptorClass::uint8) {
    mex_host::refuse(kHammingClass);
  }
  // One factor is widened before multiplying: 100000 rows with k = 30000 give 3000000000, which
  // overflows 32 bits but is compared correctly here.
  const std::int64_t count = std::int64_t{first.rows} * options.k;
  if (count > static_cast<std::int64_t>(mex_host::kMostCount)) mex_host::refuse(kSize);

  // Call: the outputs asked for are in their slots before anything is
  // computed, the others in storage of the call's; Ctrl-C stops the search
  // and leaves the call with nothing assigned.
  const std::int32_t n = static_cast<std::int32_t>(count);
  // Holds c (2n) and d (n) when neither is asked for, hence 3n; with two outputs only d, hence n;
  // with three nothing. Reserving it all first is essential: without it, appending d could
  // reallocate the vector and leave the pointer already taken for c dangling.
  std::vector<double> unasked;
  unasked.reserve(static_cast<std::size_t>(nlhs < 2   ? 3
                                           : nlhs < 3 ? 1
                                                      : 0) *
                  static_cast<std::size_t>(n));
  // Slot 0 is filled even when nlhs is 0, since the host then shows the first output as ans.
  // Unasked slots are appended to the vector in call order.
  const auto output = [&](int slot, std::int32_t rows, std::int32_t cols) -> double* {
    if (slot < (nlhs > 1 ? nlhs : 1)) {
      plhs[slot] = mex_host::new_unset_real_matrix(rows, cols);
      return mxGetPr(plhs[slot]);
    }
    const std::size_t at = unasked.size();
    unasked.resize(at + static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    return unasked.data() + at;
  };
  double* x = output(0, n, 1);
  double* c = output(1, 2, n);
  double* d = output(2, n, 1);
  // Must outlive the search, which is handed its address as the stop context. The search's return
  // value is not read; leave_if_asked decides afterwards, given the same number of slots as were
  // filled above.
  mex_host::Interrupt interrupt;
  nearest_candidates(first, second, options, x, c, d, mex_host::Interrupt::check, &interrupt);
  interrupt.leave_if_asked(plhs, nlhs > 1 ? nlhs : 1);
}
