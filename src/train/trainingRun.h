// The training run: trainMend from the parsed command line to the last model file.
#pragma once

#include "train/manifest.h"
#include "train/progress.h"
#include "train/trainOptions.h"

#include <ostream>
#include <vector>

namespace mend
{

/// Trains every requested label and writes its model files, the provenance
/// file and the log. Progress on `out`, shown as `how` says, warnings on
/// `err`; throws on failure (the guarded entry words it).
void
runTraining(const trainOptions & options,
            std::ostream & out,
            std::ostream & err,
            const progressScreen & how = progressScreen());

/// trainMend on the argument vector, under the one guarded entry: the help
/// text, the version line or the run, progress on `out` (shown as standard
/// output allows), warnings and errors on `err`. Returns trainSuccess,
/// trainFailure after a one-line error, or trainUsageFailure.
int
runTrainMend(int argc, const char * const argv[], std::ostream & out, std::ostream & err);

/// The labels to train: the listed ones, or 1 up to the largest host label
/// over all subjects (the host images are read to find it, at most
/// `subjectsAtOnce` at a time). A largest host label above
/// largestWalkedLabel is refused then (MendError naming the host).
std::vector<int>
labelsToTrain(const trainOptions & options, const trainingManifest & manifest, std::size_t subjectsAtOnce);

} // namespace mend
