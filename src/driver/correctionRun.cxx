// Placeholder until this part is built.
#include "driver/correctionRun.h"

#include "common/mendError.h"

namespace mend
{

int runCorrection(int, const char * const[], std::ostream &, std::ostream &) { throw MendError("runCorrection: not built yet"); }
} // namespace mend
