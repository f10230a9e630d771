// Which sets of vector lanes this build compiles: SSE2's two lanes wherever
// the target has it (every x86-64); AVX2's and AVX-512's where GCC or clang
// builds for x86, compiled only inside their own target regions
// (lane_regions.cpp) and chosen at run time (lanes.cpp), so that the rest of
// the build, and every helper it shares, stays on the target's baseline.
#pragma once

#include "common/sse2.h"

#if defined(SIFTCAST_SSE2)
#define SIFTCAST_LANES_SSE2 1
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SIFTCAST_LANES_WIDE 1
#endif
#endif
