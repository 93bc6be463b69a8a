// The trainer's transposition of the sample matrix from sample-major to
// feature-major order. Internal to src/boost.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mend
{

/// Transposes the row-major matrix of `count` elements and `columns` columns
/// (columns >= 1 dividing count) in place, following each cycle of the
/// permutation with one visited bit per element.
void
transposeInPlace(double * first, std::uint64_t count, std::uint64_t columns);

/// Sample-major to feature-major. Through a second matrix in cache-sized
/// tiles when one fits in memory, otherwise in place with transposeInPlace;
/// the values end up the same either way.
void
transposeToFeatureMajor(double * samples, std::size_t nSamples, std::size_t nFeatures);

} // namespace mend
