// Placeholder until this part is built.
#include "spatial/icm.h"

#include "common/mendError.h"

namespace mend
{

void MRF_ICM(Volume *, posteriorMapTable, int, std::vector<int>, double, int, std::ostream &) { throw MendError("not built yet"); }
} // namespace mend
