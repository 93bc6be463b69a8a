// Placeholder until this part is built.
#include "correct/labelCorrection.h"

#include "common/mendError.h"

namespace mend
{

bool correctLabel(int, const labelModel &, const RunOptions &, const Volume &, VolumeReader *, VolumeWriter *, workingVolumes &, posteriorMapTable &, std::time_t &, std::ostream &) { throw MendError("not built yet"); }
} // namespace mend
