// Placeholder until this part is built.
#include "driver/commandLine.h"

#include "common/mendError.h"

namespace mend
{

void printUsage(const std::string &, std::ostream &) { throw MendError("printUsage: not built yet"); }
int parseCommandLine(int, const char * const[], RunOptions &, std::ostream &) { throw MendError("parseCommandLine: not built yet"); }
} // namespace mend
