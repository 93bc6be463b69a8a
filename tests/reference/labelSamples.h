// A label's sample matrix by the plain rule.
#pragma once

#include "train/manifest.h"
#include "train/sampleBuilder.h"

#include <cstdint>
#include <vector>

namespace mend
{

/// The samples of `label`: every subject in manifest order, one after the
/// other, read, counted and built on its own and appended to the rows before
/// it; what buildLabelMatrix must equal for every thread count and every
/// number of subjects held at once.
void
labelSamplesReference(const trainingManifest & manifest,
                      int label,
                      const trainingSampling & settings,
                      std::vector<double> & matrix,
                      std::vector<std::int32_t> & classes);

} // namespace mend
