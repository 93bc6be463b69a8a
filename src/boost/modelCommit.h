// How trainMend puts a label's two new model files in place so that an
// interruption never pairs files of different runs, and how a later run
// finishes or undoes a commit that was cut short.
#pragma once

#include "boost/modelFileFormats.h"
#include "boost/modelLock.h"

#include <ostream>
#include <string>

namespace mend
{

class temporaryFile;

/// "<prefix>-trainMend-commit-Tlabel<label>": the marker trainMend keeps while
/// it moves a label's two model files into place.
std::string
commitMarkerFileName(const std::string & modelPrefix, int label);

/// True when the label's commit marker is there: a commit was cut short.
bool
hasCommitMarker(const std::string & modelPrefix, int label);

/// The marker's text for the learners in `learnerFile` and these params: the
/// param file text and the size and FNV-1a hash of the learner file, and for
/// a tree file a last line saying so (a stump commit's marker has none).
std::string
commitMarkerText(const std::string & learnerFile, const labelModel & params, learnerKind kind = learnerKind::stumps);

/// "<prefix>-trainMend-backup-param-Tlabel<label>" and
/// "<prefix>-trainMend-backup-learners-Tlabel<label>": where a commit keeps the
/// label's earlier pair until the new one is complete. Not model file names:
/// no reader pairs them, and no listing takes them for a prefix.
std::string
backupParamFileName(const std::string & modelPrefix, int label);
std::string
backupLearnerFileName(const std::string & modelPrefix, int label);
/// "<prefix>-trainMend-backup-trees-Tlabel<label>": where a commit keeps the
/// label's earlier tree file.
std::string
backupTreeFileName(const std::string & modelPrefix, int label);

/// Moves a label's new model into place under the run's lock: the finished
/// learner file of `kind` (`learners`) and the param file written from
/// `params`. A marker holding the new param text and the identity of the new
/// learners is written first and removed last; the earlier pair (its learner
/// file of either kind, so that the label keeps only the new kind's) is
/// renamed to the backup names before the new learners arrive and removed once
/// the new param file is in place. So an interrupted commit leaves a state that recoverModelCommits
/// can finish (the new learners are in place) or undo (the earlier pair is put
/// back), and learners and params of different runs are never paired. No
/// reader holding the prefix's read lock sees a step of it. Throws MendError
/// when a step fails.
void
commitModelFiles(const modelRunLock & run,
                 int label,
                 temporaryFile & learners,
                 const labelModel & params,
                 learnerKind kind = learnerKind::stumps);

/// Finishes or undoes every commit under the run's prefix that an interrupted
/// trainMend left behind (a marker file), printing one warning line per label
/// to `err`. Never removes a label's last complete pair. Throws MendError
/// naming a marker it cannot read or act on.
void
recoverModelCommits(const modelRunLock & run, std::ostream & err);

/// Removes the temporary files of the prefix's label files that runs which
/// are gone left behind.
void
removeStaleModelTemporaries(const modelRunLock & run);

} // namespace mend
