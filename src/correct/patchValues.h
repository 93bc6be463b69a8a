// The values of one patch row read from a feature image at the processor's
// vector widths; the fill picks the widest this processor runs.
#pragma once

#include <cstddef>

namespace mend
{

/// to[j] = (double)from[j], or with `centered` (double)(float)((double)from[j]
/// - mean), for j < count: the entries a voxel's vector holds. All widths
/// give the same bits; the AVX2 and AVX-512 forms only where
/// scanWidthSupported says so.
void
readPatchValuesSse2(const float * from, std::size_t count, bool centered, double mean, double * to);

void
readPatchValuesAvx2(const float * from, std::size_t count, bool centered, double mean, double * to);

void
readPatchValuesAvx512(const float * from, std::size_t count, bool centered, double mean, double * to);

} // namespace mend
