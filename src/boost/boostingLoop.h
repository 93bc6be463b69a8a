// The trainer's boosting loop: the input checked, the features sorted, then
// one stump chosen, the samples re-weighted and one record written per
// iteration. Internal to src/boost.
#pragma once

#include "boost/sortedStreams.h"
#include "boost/trainBoosted.h"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace mend
{

/// The training over sorted streams, whatever holds the matrix: the records to
/// exactly `fileName`, the progress lines to `out`, refusals thrown as
/// trainBoosted documents them.
trainingTrace
runBoostingLoop(const columnSource & source,
                const std::int32_t * labels,
                std::int32_t nIterations,
                const std::string & fileName,
                std::ostream & out,
                const trainerSettings & settings);

} // namespace mend
