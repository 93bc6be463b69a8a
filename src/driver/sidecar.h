// The sidecar of a corrected segmentation: a JSON record of the run beside it.
#pragma once

#include "common/provenanceFacts.h"
#include "driver/runOptions.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace mend
{

/// The sidecar's name: `outputFile` with its image ending (.nii.gz, .nii,
/// .hdr, .img, .hdr.gz, .img.gz, .mha, .mhd, .nrrd, .nhdr, in any case)
/// replaced by ".json"; another ending of the file's name is replaced the
/// same way, and a name without one gets ".json" added.
std::string
sidecarFileName(const std::string & outputFile);

/// What a run did that its options do not say, gathered as it goes.
struct correctionAccount
{
  /// The argument vector, program name first.
  std::vector<std::string> commandLine;
  /// When and where; the checksums are taken as the sidecar is written.
  runContext context;
  int maxLabel = 0;
  /// The labels whose model was read, ascending, and each one's dilation radius.
  std::vector<int> labels;
  std::vector<int> dilate;
  /// Those of `labels` whose model was of the tree kind (their learner file is the tree file).
  std::set<int> treeLabels;
  /// The labels whose posterior map was written (-p).
  std::vector<int> posteriorMapLabels;
  unsigned int threads = 0;
  /// The first round of a model of two rounds, whose output this run (the
  /// second round) took as its host: "" without one.
  std::string roundOneSegmentation;
  std::string roundOnePrefix;
  std::vector<int> roundOneLabels;
};

/// Before any work, with --sidecar: refuses (MendError, one line) a sidecar
/// name that is a folder, is too long for the file system, or is the same
/// file as one the run reads or writes (the model record above all, which
/// shares the ".json" ending), naming both; removes stale temporary files of
/// the sidecar left by runs that are gone.
void
checkSidecarName(const RunOptions & options, int maxLabel);

/// The files the sidecar cites with a checksum, by cited name: the
/// segmentation, the model files of every label read and the model record
/// when there is one, the feature and mask images of those labels, the
/// exclusion images of the labels up to the largest, the corrected
/// segmentation and the posterior maps written.
std::set<std::string>
sidecarFiles(const RunOptions & options, const correctionAccount & account);

/// The sidecar, JSON with two-space indentation and keys in a fixed order;
/// `checksums` by cited name must hold every file of sidecarFiles. Strings
/// are taken as UTF-8, a byte outside a well-formed sequence becoming U+FFFD.
std::string
sidecarJson(const RunOptions & options,
            const correctionAccount & account,
            const std::map<std::string, std::string> & checksums);

/// Writes the sidecar complete or not at all, once the corrected segmentation
/// is in place. A failure (a checksum that cannot be taken, a write) throws
/// MendError, one line naming the sidecar and saying that the written images stay.
void
writeSidecar(const RunOptions & options, const correctionAccount & account);

} // namespace mend
