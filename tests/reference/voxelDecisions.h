// The voxel decisions of one label by the plain rule.
#pragma once

#include "correct/voxelDecisions.h"

#include <ostream>

namespace mend
{

/// One sequential walk in buffer order over every voxel, each test made in
/// turn, feature vectors read through neighbourhood iterators and classified
/// one at a time: what decideVoxels must equal bit for bit.
void
decideVoxelsReference(const labelDecisionInputs & inputs,
                      workingVolumes & volumes,
                      Volume * posteriorMap,
                      std::ostream & out);

} // namespace mend
