// How trainMend puts a label's two new model files in place so that an
// interruption never pairs files of different runs, and how a later run
// finishes or undoes a commit that was cut short.
#pragma once

#include "boost/modelFileFormats.h"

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
/// param file text and the size and FNV-1a hash of the learner file.
std::string
commitMarkerText(const std::string & learnerFile, const labelModel & params);

/// Moves a label's new model into place: the finished learners (`learners`)
/// and the param file written from `params`. A marker holding the new param
/// text and the identity of the new learners is written first and removed
/// last, and the old param file goes before the new learners arrive, so an
/// interrupted commit leaves a state that recoverModelCommits can tell apart:
/// the new learners are in place (the param file is then written from the
/// marker), or they are not (the old pair is kept, or the old learners that
/// lost their param file are removed). Learners and params of different runs
/// are never paired. Throws MendError when a step fails.
void
commitModelFiles(const std::string & modelPrefix, int label, temporaryFile & learners, const labelModel & params);

/// Finishes or undoes every commit under `modelPrefix` that an interrupted
/// trainMend left behind (a marker file), printing one warning line per label
/// to `err`. Throws MendError naming a marker it cannot read or act on.
void
recoverModelCommits(const std::string & modelPrefix, std::ostream & err);

} // namespace mend
