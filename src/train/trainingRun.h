// The training run: trainMend from the parsed command line to the last model file.
#pragma once

#include "train/manifest.h"
#include "train/trainOptions.h"

#include <ostream>
#include <vector>

namespace mend
{

/// Trains every requested label and writes its model files and the
/// provenance file. Progress on `out`, warnings and errors on `err`. Returns
/// trainSuccess, or trainFailure after a one-line error.
int
runTraining(const trainOptions & options, std::ostream & out, std::ostream & err);

/// The labels to train: the listed ones, or 1 up to the largest host label
/// over all subjects (the host images are read to find it).
std::vector<int>
labelsToTrain(const trainOptions & options, const trainingManifest & manifest);

} // namespace mend
