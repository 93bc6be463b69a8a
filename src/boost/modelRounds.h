// A model of two rounds: the second round's prefix beside the first's, and
// how a second round names the first-round files it was trained after.
#pragma once

#include "boost/modelRecord.h"

#include <string>
#include <vector>

namespace mend
{

/// "<prefix>-round2": where trainMend --rounds 2 writes the second round, so
/// that a prefix's folder lists its rounds side by side.
std::string
roundTwoPrefix(const std::string & modelPrefix);

/// The labels with a param or learner file (of either kind) under `modelPrefix`, by the
/// one listing of its folder, ascending.
std::vector<int>
labelsWithAnyModelFile(const std::string & modelPrefix);

/// The labels with a param file and a learner file (of either kind) under
/// `modelPrefix`, ascending.
std::vector<int>
labelsWithBothModelFiles(const std::string & modelPrefix);

/// The first-round models under `modelPrefix` as a second round's record
/// names them: every label with a param and a learner file (of either
/// kind), ascending, with the SHA-256 of each file. Per label, so that the workflow's models, whose labels are
/// trained apart and gathered under one prefix, keep them. MendError naming a
/// file that cannot be read.
std::vector<roundOneModel>
roundOneModelsOf(const std::string & modelPrefix);

} // namespace mend
