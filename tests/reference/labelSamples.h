// A label's sample matrix by the plain rule.
#pragma once

#include "train/manifest.h"
#include "train/sampleBuilder.h"

#include <cstdint>
#include <vector>

namespace mend
{

/// The samples of one subject in rows (row i holds the subject's i-th sample,
/// `NFeature` doubles), as buildSampleColumns builds them; `rows` and
/// `classes` hold room for `capacity` samples. Returns the number written.
std::int64_t
buildSamples(const subjectImages & images,
             int label,
             const trainingSampling & settings,
             std::size_t subjectIndex,
             double * rows,
             std::int32_t * classes,
             std::int64_t capacity);

/// The samples of `label`: every subject in manifest order, one after the
/// other, read and prepared by the plain rule (full-size region volumes,
/// feature images centered in place, the region walked over the whole
/// volume), its samples appended to the rows before it; what
/// buildLabelMatrix must equal for every thread count and every number of
/// subjects held at once.
void
labelSamplesReference(const trainingManifest & manifest,
                      int label,
                      const trainingSampling & settings,
                      std::vector<double> & matrix,
                      std::vector<std::int32_t> & classes);

} // namespace mend
