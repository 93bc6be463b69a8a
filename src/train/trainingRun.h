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
/// file and the log. Progress on `out`, shown as `how` says, warnings and
/// errors on `err`. Returns trainSuccess, or trainFailure after a one-line error.
int
runTraining(const trainOptions & options,
            std::ostream & out,
            std::ostream & err,
            const progressScreen & how = progressScreen());

/// The labels to train: the listed ones, or 1 up to the largest host label
/// over all subjects (the host images are read to find it).
std::vector<int>
labelsToTrain(const trainOptions & options, const trainingManifest & manifest);

} // namespace mend
