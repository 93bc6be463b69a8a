// Preparation of feature images: intensity scales made comparable between subjects.
#pragma once

#include "common/volume.h"

#include <ostream>

namespace mend
{

/// The mean of `image` over the voxels where `segmentation` is above 0, summed
/// in buffer order in double. Throws MendError when the sizes differ, when no
/// voxel is in the foreground, or when the mean is not a positive finite number.
double
foregroundMean(const Volume & image, const Volume & segmentation);

/// A copy of `image` with every voxel v replaced by the float nearest to
/// v / mean (in double), mean being foregroundMean.
VolumePointer
normaliseByForegroundMean(const Volume & image, const Volume & segmentation, double & mean);

/// normMend IMAGE SEGMENTATION OUTPUT: exit 0, 1 on bad input, 2 on a usage error.
int
runNormMend(int argc, const char * const argv[], std::ostream & out, std::ostream & err);

} // namespace mend
