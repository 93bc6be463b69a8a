// Placeholder until this part is built.
#include "boost/modelFiles.h"

#include "common/mendError.h"

namespace mend
{

std::string paramFileName(const std::string &, int) { throw MendError("not built yet"); }
std::string weakLearnerFileName(const std::string &, int) { throw MendError("not built yet"); }
bool probeLabelZeroModel(const std::string &) { throw MendError("not built yet"); }
bool loadLabelModel(const std::string &, int, int, labelModel &, std::ostream &) { throw MendError("not built yet"); }
void writeParamFile(const std::string &, const labelModel &) { throw MendError("not built yet"); }
} // namespace mend
