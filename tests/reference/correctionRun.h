// The correction run by the plain rule.
#pragma once

#include <ostream>

namespace mend
{

/// runCorrection as the plain rule does it: each label reads its feature and
/// mask images afresh and centres them in place, dilates and walks the whole
/// volume, and keeps a full-size posterior map in a table until the run ends;
/// ICM (MRF_ICM) reads that table. What runCorrection must equal in every
/// written file and line.
int
runCorrectionReference(int argc, const char * const argv[], std::ostream & out, std::ostream & err);

} // namespace mend
