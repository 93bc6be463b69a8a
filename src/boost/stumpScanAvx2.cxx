// The stump scan compiled for avx2; it runs only where the processor has it.
#include "boost/stumpScan.h"

#include <cstddef>
#include <cstdint>
#include <immintrin.h>

// clang (the fuzz build) takes the target as an attribute on every function
// that follows, g++ as a pragma; both only for this file.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

#define MEND_SCAN_AVX2 1
#include "boost/stumpScanKernel.h"

void
mend::stumpScan::scanGroupAvx2(const groupInput & input, double * scratch, groupResult & result)
{
  scanGroupWith<4>(input, scratch, result);
}

void
mend::stumpScan::screenGroupAvx2(const screenInput & input, double best[groupLanes])
{
  screenGroupWith<4>(input, best);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif
