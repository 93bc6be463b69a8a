// Checks of a training run's inputs before any training starts.
#pragma once

#include "train/manifest.h"

#include <array>
#include <string>
#include <vector>

namespace mend
{

/// What an image file's header says.
struct imageHeader
{
  std::array<unsigned long, 3> size{};
};

/// Reads only the header of `fileName`. Throws MendError ("<what> '<file>' ...")
/// when the file is missing, not an image ITK reads, not 3-D (trailing axes of
/// size 1 are allowed) or not scalar.
imageHeader
readImageHeader(const std::string & fileName, const std::string & what);

/// "64x64x40"
std::string
sizeText(const imageHeader & header);

/// Checks every file of every subject for the labels to train: existence,
/// 3-D header and the same size as the subject's host segmentation. Throws
/// MendError naming the manifest line, both files and both sizes.
void
checkSubjectFiles(const trainingManifest & manifest, const std::vector<int> & labels);

/// Checks that the model files can be created under `outputPrefix` (its folder exists and is writable).
void
checkOutputPrefix(const std::string & outputPrefix);

} // namespace mend
