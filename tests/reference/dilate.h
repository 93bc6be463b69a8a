// Binary dilation by the plain rule.
#pragma once

#include "common/volume.h"

namespace mend
{

/// The result of myDilate by index iterators, one write per offset of every
/// marked voxel: what myDilate must equal.
void
myDilateReference(const Volume * source, Volume * destination, int label, int radius);

} // namespace mend
