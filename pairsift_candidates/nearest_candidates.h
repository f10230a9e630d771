// The k nearest rows of one set of descriptors for every row of another,
// and a score for each such candidate match that pairsift can take.
#pragma once

#include <cstddef>
#include <cstdint>

// The classes a descriptor matrix may hold.
enum class DescriptorClass { float64, float32, uint8 };

// How far two descriptors are apart: Euclidean distance, or for uint8
// rows of packed bits the count of bits in which they differ.
enum class DescriptorMetric { l2, hamming };

// A rows-by-cols matrix of descriptors, one a row, in column-major order
// (as the hosts store it): entry (i, j) is element i + j * rows.
struct DescriptorMatrix {
  const void* data;
  DescriptorClass cls;
  std::int32_t rows;
  std::int32_t cols;
};

struct CandidateOptions {
  std::int32_t k = 1;  // neighbours kept a row of the first matrix
  DescriptorMetric metric = DescriptorMetric::l2;
  double ratio = 0.8;  // the ratio test's bound, in (0, 1]
  int threads = 0;     // the most threads; 0: as many as the work pays for
};

// For every row i of `first` (n1 rows), its k nearest rows of `second` (n2
// rows), nearest first, writes candidate i * k + t (t = 0 .. k-1):
//  - c[2 * (i*k + t)] = i + 1 and c[2 * (i*k + t) + 1] = the row of
//    `second` plus 1: 1-based, a 2-by-(n1 k) matrix in column-major order;
//  - d[i*k + t]: the distance; hamming counts are whole numbers, and the
//    Euclidean distance is the square root of the sum over the columns of
//    the squared differences, which is exact (a whole number, rounded once
//    by the root) for whole-number entries, and otherwise, with doubles
//    (singles widened), summed from the first column to the last, each
//    difference, square and sum rounded on its own;
//  - x[i*k + t]: the score. With dn the distance of the (k+1)-th nearest
//    row and t = ratio * dn: 1 - d / t where d < t, else 0; so only a
//    candidate clearly nearer than the next row beyond the k scores above
//    0, and the more so the larger its margin. Where there is no (k+1)-th
//    row (k = n2), or its distance is NaN, the score is 1 / (1 + d); a
//    (k+1)-th distance of 0 lets nothing pass; a NaN distance scores 0.
// Rows are ranked by distance, ties to the lower row of `second`, a NaN
// distance (a NaN in either descriptor) after every number.
//
// Contract:
//  - first and second have the same class and the same cols (1 or more),
//    1 or more rows each; 1 <= k <= second.rows; n1 * k fits 32 bits;
//    hamming only for uint8. x and d hold n1 * k doubles, c 2 * n1 * k.
//  - The results are the same bits whatever the processor's vector unit
//    (chosen at run time) and the thread count.
//  - Working storage: `second` once more, laid out for the distances (at
//    most 8 bytes an entry, with rows padded to a multiple of 16 and
//    columns to a multiple of 8, and 8 bytes a padded row besides); and for
//    each thread a block of at most 64 rows of `first` laid out likewise,
//    16 bytes for each of the k + 1 nearest of each of those rows, and
//    2 KiB besides; nothing of n1 by n2.
//  - threads as for ballcast_columns: 0 takes as many as the work pays
//    for, up to the cores this process may run on; others ask `stop_check`
//    only. A failed allocation (std::bad_alloc) leaves after every thread
//    has joined, with the outputs incomplete.
//  - Stopping early: a `stop_check` other than null is asked with
//    `stop_context`, from any thread, one at a time, about once a
//    millisecond of work; once it says stop, the call returns with the
//    outputs unspecified, and returns false. True when it ran to its end.
bool nearest_candidates(const DescriptorMatrix& first, const DescriptorMatrix& second,
                        const CandidateOptions& options, double* x, double* c, double* d,
                        bool (*stop_check)(void*) = nullptr, void* stop_context = nullptr);

// How many threads nearest_candidates would use for `threads` (0: chosen
// for the work) on n1-by-p against n2-by-p; and the same policy for a
// process allowed `cores` cores.
int candidates_thread_count(std::int32_t n1, std::int32_t n2, std::int32_t p, int threads);
int candidates_thread_count(std::int32_t n1, std::int32_t n2, std::int32_t p, int threads,
                            int cores);
