// The files a training run writes, kept apart from the files it reads.
#pragma once

#include "train/manifest.h"
#include "train/trainOptions.h"

#include <vector>

namespace mend
{

/// Refuses (MendError) a run whose log, provenance file, model record or
/// model files of `labels` would be written over the manifest or a file of
/// one of its subjects (by name, or by hard or symbolic link).
void
checkTrainingOutputs(const trainOptions & options, const trainingManifest & manifest, const std::vector<int> & labels);

} // namespace mend
