// A correction run over a model of two rounds: the first round's output is
// the second round's host.
#pragma once

#include "driver/correctionLoop.h"

#include <ostream>

namespace mend
{

/// One round of a correction run on the argument vector: the run itself when
/// `roundOne` is null, else the second round after it.
using correctionRound =
  int (*)(int argc, const char * const argv[], std::ostream & out, std::ostream & err, const roundOneRun * roundOne);

/// The run of the argument vector by `round`: once, as given, when the model
/// prefix has no second round (no model file under roundTwoPrefix) or
/// --rounds 1 is given; otherwise first over the prefix with the options that
/// belong to every round (-f, -m, -x, --reorient, --any-orientation) into a
/// temporary image beside the output, removed whatever happens, then over the
/// second round's prefix with that image as its host and every option given.
/// Before any work refuses (MendError, one line) a second round whose labels
/// are not the first round's, or whose subject record does not name the
/// first round's files as they are, and a run whose second round needs more
/// memory than this process may use; with --rounds 2, a prefix without a
/// second round. Returns what the rounds return.
int
runCorrectionRounds(int argc, const char * const argv[], std::ostream & out, std::ostream & err, correctionRound round);

} // namespace mend
