// The stump scan compiled for avx2; it runs only where the processor has it.
#include "boost/stumpScan.h"

#include <cstddef>
#include <cstdint>

#pragma GCC target("avx2")

#include "boost/stumpScanKernel.h"

void
mend::stumpScan::scanGroupAvx2(const std::uint32_t * stream,
                               std::size_t n,
                               const double * signedWeights,
                               groupResult & result)
{
  scanGroupWith<4>(stream, n, signedWeights, result);
}
