// ICM regularisation of the corrected labels.
#pragma once

#include "common/volume.h"

#include <map>
#include <ostream>
#include <vector>

namespace mend
{

using posteriorMapTable = std::map<float, VolumePointer>;

/// Smooths `labels` in place by iterated conditional modes over the interior
/// voxels, with the candidates' posterior maps, neighbour weight `beta` and at
/// most `sweepLimit` sweeps. Progress lines go to `out`.
/// Throws MendError, before any voxel changes, when a candidate has no posterior
/// map, a map differs from `labels` in region, or a candidate lies outside
/// 0..maxLabel.
void
MRF_ICM(Volume * labels,
        posteriorMapTable posteriorMaps,
        int maxLabel,
        std::vector<int> candidates,
        double beta,
        int sweepLimit,
        std::ostream & out);

} // namespace mend
