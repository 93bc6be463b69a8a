// The gradient-boosted tree trainer by the plain rule: per node a list of its
// samples, per feature and bin the sums over that list in sample order (or a
// parent's less a sibling's, by the fast trainer's rule), the trees grown
// level by level. The fast trainer must give the same model, bit
// for bit.
#pragma once

#include "boost/treeTrainer.h"

#include <cstdint>

namespace mendReference
{

/// Trains as trainTrees does on valid input (finite values, both classes,
/// settings in range), on a sample-major matrix.
mend::treeEnsemble
plainTrainTrees(const double * samples,
                const std::int32_t * labels,
                std::int32_t nSamples,
                std::int32_t nFeatures,
                const mend::treeSettings & settings);

} // namespace mendReference
