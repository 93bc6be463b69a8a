// What a model's subject record says of its training subjects, gathered from their files.
#pragma once

#include "boost/modelRecord.h"
#include "train/manifest.h"

#include <cstddef>
#include <string>
#include <vector>

namespace mend
{

/// The record of a training run: `orientation` (commonOrientation) and, per
/// feature column, the range of the foreground means (over the host's voxels
/// above 0) of every file the column names for `labels` in every subject.
/// Reads the subjects on at most `subjectsAtOnce` threads. When `reoriented`
/// (trainMend --reorient) each subject is held as `orientation` first, so that
/// the means are summed in the order the training reads the voxels, and the
/// record says so.
modelRecord
subjectRecord(const trainingManifest & manifest,
              const std::vector<int> & labels,
              const std::string & orientation,
              std::size_t subjectsAtOnce,
              bool reoriented = false);

} // namespace mend
