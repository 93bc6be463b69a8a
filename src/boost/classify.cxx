// Placeholder until this part is built.
#include "boost/classify.h"

#include "common/mendError.h"

namespace mend
{

void AdaBoostClassify(const double *, int, int, int, const int *, const double *, const int *, const double *, double *, double *) { throw MendError("not built yet"); }
} // namespace mend
