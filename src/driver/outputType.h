// The voxel type of the corrected segmentation, held against the labels a run may write.
#pragma once

#include "driver/runOptions.h"

namespace mend
{

/// Before any work: refuses (MendError, one line) an --output-type that
/// cannot hold the largest label the run may write, naming both. That label
/// is the largest up to `maxLabel` with both model files under the prefix (0
/// when none has), or `maxLabel` itself when the prefix's folder cannot be
/// listed to its end.
void
requireOutputTypeHoldsLabels(const RunOptions & options, int maxLabel);

} // namespace mend
