// What a correction run checks before the first label: the files it reads and writes, the host's labels.
#pragma once

#include "common/volume.h"
#include "driver/runOptions.h"

#include <ostream>
#include <vector>

namespace mend
{

/// The labels from 0 to `maxLabel` whose param file and a learner file (weak-learner or tree file) are
/// both there, ascending: those whose posterior maps a run may write.
std::vector<int>
labelsWithModelFiles(const std::string & modelPrefix, int maxLabel);

/// Checks the -p name of every label in `modelled` as an output image, and
/// refuses (MendError) an output that is the same file as an input of the
/// run (host, feature, mask and exclusion images, model files) or as
/// another output (the corrected segmentation, the other labels' maps).
void
checkRunFiles(const RunOptions & options, const std::vector<int> & modelled);

/// A warning on `err` when the host holds a fraction such as 1.5: labels are
/// matched by equality, so such a voxel is no label's and ends as 0 unless a
/// label's classifier takes it.
void
warnNotWholeLabels(const Volume & hostSegmentation, const std::string & fileName, std::ostream & err);

} // namespace mend
