// The patch values of a run of voxels compiled for avx2; they are read so
// only where the processor has it.
#include "correct/patchValues.h"

#include <cstddef>

// clang (the fuzz build) takes the target as an attribute on every function
// that follows, g++ as a pragma; both only for this file.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

#include "correct/patchValuesKernel.h"

void
mend::readPatchValuesAvx2(const float * from, std::size_t count, bool centered, double mean, double * to)
{
  readPatchValues<4>(from, count, centered, mean, to);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif
