// Checks of a training run's inputs before any training starts.
#pragma once

#include "train/manifest.h"

#include <string>
#include <vector>

namespace mend
{

/// Checks every file of every subject for the labels to train: existence,
/// 3-D header and the same size as the subject's host segmentation. Throws
/// MendError naming the manifest line, both files and both sizes.
void
checkSubjectFiles(const trainingManifest & manifest, const std::vector<int> & labels);

/// Checks that the model files can be created under `outputPrefix` (its folder exists and is writable).
void
checkOutputPrefix(const std::string & outputPrefix);

} // namespace mend
