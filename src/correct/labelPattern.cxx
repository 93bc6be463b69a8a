// Placeholder until this part is built.
#include "correct/labelPattern.h"

#include "common/mendError.h"

namespace mend
{

void checkLabelPattern(const std::string &) { throw MendError("not built yet"); }
std::string expandLabelPattern(const std::string &, int) { throw MendError("not built yet"); }
} // namespace mend
