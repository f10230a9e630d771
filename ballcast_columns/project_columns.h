// The elastic-net ball projection of every column of a matrix, the columns
// shared out among threads.
#pragma once

#include <cstdint>

// Column j of proj (rows doubles from proj + j * rows) is what
// project_elastic_net gives for column j of x with `alpha` and radius[j]
// (radius[0] for every column when radius_per_column is false), bit for bit
// (a NaN for a NaN), and iters[j] its pass count.
//
// Contract:
//  - x and proj hold rows * cols doubles in column-major order, radius one
//    or cols doubles, iters room for cols counts; proj must not overlap x.
//    rows or cols of 0 or less reads and writes nothing.
//  - threads is the most threads to use, the calling one included; 0 takes
//    as many as the work pays for, up to the cores this process may run on.
//    The results are the same whatever the count. If the system cannot start
//    a thread, the threads already running take its share.
//  - Columns of up to 4096 rows are projected in groups side by side, one
//    in each lane of the processor's widest vector unit that pays (chosen
//    at run time), each lane with the operations of project_elastic_net in
//    its order; a NaN comes out where project_elastic_net gives one, of
//    either sign. Working storage: for each thread, 16 bytes for each row of
//    each lane (at most 512 KB) and the list of active entries of a column
//    projected alone. A failed allocation (std::bad_alloc) in any thread
//    leaves this function only after every thread has joined; the columns
//    then written are incomplete, and nothing else is allocated past the
//    call.
//  - The other threads touch only x, radius, proj and iters, and ask
//    `stop_check`.
//  - Stopping early: a `stop_check` other than null is called with
//    `stop_context` from any of the threads, one at a time, between columns
//    about once a million entries and within long columns as
//    project_elastic_net asks it; once it returns true, every thread stops
//    at its next check and the call returns after they have joined, with
//    proj and iters unspecified. Without one, nothing is asked and nothing
//    changes.
void project_elastic_net_columns(const double* x, std::int32_t rows, std::int32_t cols,
                                 double alpha, const double* radius, bool radius_per_column,
                                 double* proj, std::int32_t* iters, int threads,
                                 bool (*stop_check)(void*) = nullptr, void* stop_context = nullptr);

// How many threads project_elastic_net_columns would use for `threads`
// (0: chosen for the work) on a rows-by-cols matrix; and the same policy
// for a process allowed `cores` cores (the first counts those this process
// may run on: its affinity mask where the system has one).
int columns_thread_count(std::int32_t rows, std::int32_t cols, int threads);
int columns_thread_count(std::int32_t rows, std::int32_t cols, int threads, int cores);
