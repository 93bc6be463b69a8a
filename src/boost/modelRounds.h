// A model of two rounds: the second round's prefix beside the first's, and
// how a second round names the first-round files it was trained after.
#pragma once

#include <string>
#include <vector>

namespace mend
{

/// "<prefix>-round2": where trainMend --rounds 2 writes the second round, so
/// that a prefix's folder lists its rounds side by side.
std::string
roundTwoPrefix(const std::string & modelPrefix);

/// The labels with a param or weak-learner file under `modelPrefix`, by the
/// one listing of its folder, ascending.
std::vector<int>
labelsWithAnyModelFile(const std::string & modelPrefix);

/// The identity of the first-round model files under `modelPrefix`: the
/// SHA-256 over one line per label with both files (ascending), each line
/// the label and the SHA-256 of its param and weak-learner files. A second
/// round keeps it in its subject record, so that a second round whose first
/// round was trained again is told apart. MendError naming a file that
/// cannot be read.
std::string
roundOneDigest(const std::string & modelPrefix);

} // namespace mend
