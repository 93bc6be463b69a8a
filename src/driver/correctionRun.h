// The correction run: labelMend from argument check to "finished..".
#pragma once

#include "boost/modelFiles.h"
#include "common/guardedRun.h"
#include "driver/runOptions.h"

#include <ostream>

namespace mend
{

/// Runs labelMend on the argument vector; progress on `out`, usage on `err`.
/// Returns 0 after the corrected segmentation was written, -1 otherwise.
int
runCorrection(int argc, const char * const argv[], std::ostream & out, std::ostream & err);

/// The part of a run after the argument-count check; returns 0 or -1 and lets
/// its exceptions pass.
using correctionBody = int (*)(int argc, const char * const argv[], std::ostream & out, std::ostream & err);

/// labelMend's form of the guarded entry: every message on `out` (an ITK
/// exception as "ExceptionObject caught !" and its printout, a MendError as
/// thrown), -1 on any failure.
guardPolicy
labelMendPolicy();

/// `body` under runGuarded with labelMendPolicy: instead of it, the help text
/// or the version line on `out` and 0 when earlyOptions finds them asked for,
/// else the usage text on `err` and -1 when fewer than three arguments follow
/// the program name; before it, the thread count of --threads. An input image
/// that is not there comes out as the one line of its file check, other
/// exceptions as the policy words them; lost output is a failure too. The run
/// and its plain-rule reference share it.
int
runCorrectionWith(correctionBody body, int argc, const char * const argv[], std::ostream & out, std::ostream & err);

/// Refuses a faulty -f, -m or -p pattern before the first label.
void
checkPatterns(const RunOptions & options);

/// Refuses patch radii whose feature count is absurd, naming the label and its
/// param file, before the label's images are read.
void
requireSizableFeatureVector(const RunOptions & options, int label, const labelModel & model);

} // namespace mend
