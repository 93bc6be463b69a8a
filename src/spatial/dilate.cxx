// Placeholder until this part is built.
#include "spatial/dilate.h"

#include "common/mendError.h"

namespace mend
{

void myDilate(const Volume *, Volume *, int, int) { throw MendError("not built yet"); }
} // namespace mend
