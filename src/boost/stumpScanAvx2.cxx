// The stump scan compiled for avx2; it runs only where the processor has it.
#include "boost/stumpScan.h"

#include <cstddef>
#include <cstdint>
#include <immintrin.h>

#pragma GCC target("avx2")

#define MEND_SCAN_AVX2 1
#include "boost/stumpScanKernel.h"

void
mend::stumpScan::scanGroupAvx2(const groupInput & input, double * scratch, groupResult & result)
{
  scanGroupWith<4>(input, scratch, result);
}
