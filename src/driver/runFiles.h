// The files a correction run reads and writes, checked before the first label.
#pragma once

#include "driver/runOptions.h"

#include <vector>

namespace mend
{

/// The labels from 0 to `maxLabel` whose param and weak-learner files are
/// both there, ascending: those whose posterior maps a run may write.
std::vector<int>
labelsWithModelFiles(const std::string & modelPrefix, int maxLabel);

/// Checks the -p name of every label in `modelled` as an output image, and
/// refuses (MendError) an output that is the same file as an input of the
/// run (host, feature, mask and exclusion images, model files) or as
/// another output (the corrected segmentation, the other labels' maps).
void
checkRunFiles(const RunOptions & options, const std::vector<int> & modelled);

} // namespace mend
