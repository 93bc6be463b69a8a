// Placeholder until this part is built.
#include "driver/exclusion.h"

#include "common/mendError.h"

namespace mend
{

void loadExclusionVolume(int, const std::map<int, std::string> &, VolumeReader *, Volume *, std::ostream &) { throw MendError("loadExclusionVolume: not built yet"); }
} // namespace mend
