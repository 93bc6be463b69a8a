// trainMend --rounds 2: a second round trained on out-of-fold corrections of the first.
#pragma once

#include "train/manifest.h"
#include "train/progress.h"
#include "train/trainOptions.h"

#include <cstddef>
#include <ostream>
#include <string>

namespace mend
{

/// The fold of the i-th manifest subject (from 0) among `folds`: i mod folds,
/// as the workflow assigns its sorted subjects to folds.
std::size_t
roundFoldOf(std::size_t subject, std::size_t folds);

/// Trains both rounds: the first under the prefix as a single run would;
/// for each fold, first-round models of the same labels and options on the
/// other folds' subjects, which correct the fold's subjects as labelMend
/// would with its default options; then the second round, on the manifest
/// whose hosts are those corrections, under roundTwoPrefix. The fold models
/// and corrections live in a temporary folder beside the prefix, removed at
/// the end and on failure (one a killed run left is removed at the next
/// start). The second round's files of an earlier run are removed once the
/// first round is trained. Throws on failure, as runTraining.
void
trainInRounds(const trainOptions & options, std::ostream & out, std::ostream & err, const progressScreen & how);

/// Removes the work folders that killed runs of two rounds left beside the
/// prefix (their processes are gone); any run under the prefix does so.
void
removeStaleRoundsFolders(const std::string & outputPrefix);

/// Refuses (MendError, one line) a single round over a prefix that has a
/// second round: the second would then belong to first-round files that are
/// gone, so nothing is replaced until the user chooses.
void
refuseOrphanedRoundTwo(const std::string & outputPrefix);

/// The manifest text of `manifest`'s subjects for which `take` is true, every
/// name absolute, with the host of subject i replaced by hosts[i] when
/// `hosts` is not empty.
std::string
roundManifestText(const trainingManifest & manifest,
                  const std::vector<bool> & take,
                  const std::vector<std::string> & hosts);

} // namespace mend
