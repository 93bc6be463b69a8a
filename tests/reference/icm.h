// ICM regularisation by the plain rule.
#pragma once

#include "spatial/icm.h"

#include <ostream>
#include <vector>

namespace mend
{

/// The result of MRF_ICM with a neighbourhood iterator placed by index and a
/// table lookup per candidate and voxel: what MRF_ICM must equal.
void
MRF_ICMReference(Volume * labels,
                 posteriorMapTable posteriorMaps,
                 int maxLabel,
                 std::vector<int> candidates,
                 double beta,
                 int sweepLimit,
                 std::ostream & out);

} // namespace mend
