// The boosting trainer by the plain rule: the matrix transposed in place, one
// sort per feature, the node array refilled for every feature in every
// iteration and searched by weakClassifier, the features in index order. The
// fast trainer must write the same files, bit for bit.
#pragma once

#include "boost/trainBoosted.h"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace mendReference
{

/// Trains as the library's trainer does on valid input (counts of at least
/// 1, finite values, both classes present; anything else throws MendError)
/// and writes the records to `fileName`, the progress lines to `out`.
mend::trainingTrace
plainAdaBoostTrain(double * samples,
                   const std::int32_t * labels,
                   std::int32_t nSamples,
                   std::int32_t nFeatures,
                   std::int32_t nIterations,
                   const std::string & fileName,
                   std::ostream & out);

} // namespace mendReference
