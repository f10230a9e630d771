// nmatches = pairsift(x, candidate_matches): the greedy one-to-one subset of
// scored candidate matches, as 1-based indices in the order they were picked.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mex_host.h"
#include "select_matches.h"

namespace {

using mex_host::Refusal;

const Refusal kUsage{"siftcast:pairsift:usage",
                     "Usage: nmatches = pairsift(x, candidate_matches)."};
const Refusal kShape{"siftcast:pairsift:shape",
                     "The candidate matches must be passed as a n-by-2 matrix (maybe you forgot "
                     "to transpose?)"};
// Our own refusals of input whose data could not be read as n scores and n
// candidates; they come after the two tests above so that those keep their order.
const Refusal kScoresClass{"siftcast:pairsift:scores-class",
                           "The scores x must be a full (non-sparse) double array."};
const Refusal kMatchesClass{"siftcast:pairsift:matches-class",
                            "The candidate matches must be a full (non-sparse) double array."};
const Refusal kScoresCount{"siftcast:pairsift:scores-count",
                           "The scores x must have at most 2147483647 rows."};
const Refusal kScoresEmpty{"siftcast:pairsift:scores-empty",
                           "The scores x must have at least one column."};
const Refusal kMatchesShort{
    "siftcast:pairsift:matches-short",
    "The candidate matches must have at least as many columns as x has rows."};

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // Check: the counts, then the shape, then that the data can be read.
  // The row counts are compared whole: their low 32 bits alone would take
  // 2^32 + 2 rows for 2, and 2^32 + 3 scores for 3.
  if (nrhs != 2 || nlhs != 1) mex_host::refuse(kUsage);
  const mxArray* x = prhs[0];
  const mxArray* candidate_matches = prhs[1];
  if (mxGetM(candidate_matches) != 2) mex_host::refuse(kShape);
  if (!mex_host::is_full_double(x)) mex_host::refuse(kScoresClass);
  if (!mex_host::is_full_double(candidate_matches)) mex_host::refuse(kMatchesClass);
  if (mxGetM(x) > mex_host::kMostCount) mex_host::refuse(kScoresCount);
  const std::int32_t n = mex_host::low32(mxGetM(x));
  if (!mex_host::holds_doubles(x, n)) mex_host::refuse(kScoresEmpty);
  if (!mex_host::holds_doubles(candidate_matches, 2 * std::int64_t{n})) {
    mex_host::refuse(kMatchesShort);
  }

  // Call: the core fills a list of 0-based indices, on the threads the
  // work pays for, and stops early on Ctrl-C, which leaves the call with
  // nothing assigned.
  std::vector<std::int32_t> selected;
  mex_host::Interrupt interrupt;
  select_matches(mxGetPr(x), n, mxGetPr(candidate_matches), selected, mex_host::Interrupt::check,
                 &interrupt, 0);
  interrupt.leave_if_asked(plhs, nlhs);

  // Hand back: a count-by-1 column, in its slot before it is filled,
  // 1-based as MATLAB counts.
  const std::int32_t count = static_cast<std::int32_t>(selected.size());
  plhs[0] = mex_host::new_unset_real_matrix(count, 1);
  double* nmatches = mxGetPr(plhs[0]);
  for (std::int32_t i = 0; i < count; ++i) {
    nmatches[i] = static_cast<double>(selected[i]) + 1.0;
  }
}
