// Command line of labelMend: usage text, option walk, echo and summary lines.
#pragma once

#include "driver/runOptions.h"

#include <ostream>
#include <string>

namespace mend
{

/// Writes the usage text, its third line starting with `programName` as invoked.
void
printUsage(const std::string & programName, std::ostream & err);

/// Fills `options` from the argument words: the three positional fields from
/// argv[1..3], then the option walk from argv[4] on, printing echo lines and the
/// two summary lines on `out`. Returns 0, or -1 after printing its message when
/// the run must end (negative ICM parameters; an option missing its word).
/// Requires argc >= 4.
int
parseCommandLine(int argc, const char * const argv[], RunOptions & options, std::ostream & out);

} // namespace mend
