// A subject held against the record of the model's training subjects.
#pragma once

#include "common/volume.h"
#include "driver/runOptions.h"

#include <ostream>
#include <string>

namespace mend
{

/// When the model has a subject record: refuses (MendError, one line) a host
/// stored in another orientation than the model's subjects, unless
/// --any-orientation was given (then a warning on `err`) or --reorient (the
/// subject is then held in theirs, nothing said), and warns on `err`,
/// one line per feature image, about a feature image of the labels up to
/// `maxLabel` whose foreground mean is far outside the training subjects'.
/// A feature image that cannot be read is left for the label that reads it to
/// report. A damaged record is refused. Without a record nothing happens.
/// `host` is as stored. Returns the orientation of the model's subjects, ""
/// without a record.
std::string
checkSubjectAgainstRecord(const RunOptions & options, const Volume & host, int maxLabel, std::ostream & err);

} // namespace mend
