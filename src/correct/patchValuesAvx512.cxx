// The patch values of a run of voxels compiled for avx512f; they are read so
// only where the processor has it.
#include "correct/patchValues.h"

#include <cstddef>

// clang (the fuzz build) takes the target as an attribute on every function
// that follows, g++ as a pragma; both only for this file.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC target("avx512f")
#endif

#include "correct/patchValuesKernel.h"

void
mend::readPatchValuesAvx512(const float * from, std::size_t count, bool centered, double mean, double * to)
{
  readPatchValues<8>(from, count, centered, mean, to);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif
