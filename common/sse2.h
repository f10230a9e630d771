// SSE2 wherever the target has it (every x86-64): SIFTCAST_SSE2 says so,
// with its intrinsics included. With SIFTCAST_PORTABLE defined, as the
// portable tests build the cores, and on every other target, the plain
// loops run instead and give the same bits.
#pragma once

#if defined(__SSE2__) && !defined(SIFTCAST_PORTABLE)
#define SIFTCAST_SSE2 1
#include <emmintrin.h>
#endif
