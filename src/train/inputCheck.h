// Checks of a training run's inputs before any training starts.
#pragma once

#include "boost/modelFileFormats.h"
#include "common/imageFiles.h"
#include "train/manifest.h"

#include <string>
#include <vector>

namespace mend
{

/// Checks every file of every subject for the labels to train: a whole 3-D
/// image of the same size as the subject's host segmentation. Throws
/// MendError naming the manifest line, both files and both sizes (for the
/// first failing subject in the manifest). Returns the hosts' headers;
/// given those of an earlier call, the host and manual segmentations are
/// not checked again.
std::vector<imageHeader>
checkSubjectFiles(const trainingManifest & manifest,
                  const std::vector<int> & labels,
                  const std::vector<imageHeader> * checkedHosts = nullptr);

/// The storage orientation (orientationCode) all the subjects' hosts share.
/// Throws MendError naming the first manifest line whose host is stored
/// otherwise than the first subject's, both files and both orientations: the
/// position features are voxel indices, so mixed subjects would teach the
/// classifier two geometries at once.
std::string
commonOrientation(const trainingManifest & manifest, const std::vector<imageHeader> & hosts);

/// trainMend --reorient: canonicalOrientation, the subjects' orientation in
/// memory. Throws MendError naming the first manifest line whose host is too
/// oblique to be reoriented (axisOrderTo).
std::string
reorientedOrientation(const trainingManifest & manifest, const std::vector<imageHeader> & hosts);

/// Checks that the model files can be created under `outputPrefix` (its folder
/// exists and is writable, and the prefix itself is no device or FIFO).
void
checkOutputPrefix(const std::string & outputPrefix);

/// Refuses a run whose files under `outputPrefix` (the model files of
/// `labels`, with the learner file of `kind`, their commit markers, the subject record and the provenance file)
/// include a device, a FIFO or an open file of a process: a model is files
/// that labelMend reads back, which is nothing a device or pipe keeps. The log
/// is no model file and is written into whatever its name is (/dev/null too).
void
checkModelFileNames(const std::string & outputPrefix,
                    const std::vector<int> & labels,
                    learnerKind kind = learnerKind::stumps);

} // namespace mend
