// The correction run: labelMend from argument check to "finished..".
#pragma once

#include <ostream>

namespace mend
{

/// Runs labelMend on the argument vector; progress on `out`, usage on `err`.
/// Returns 0 after the corrected segmentation was written, -1 otherwise.
int
runCorrection(int argc, const char * const argv[], std::ostream & out, std::ostream & err);

} // namespace mend
