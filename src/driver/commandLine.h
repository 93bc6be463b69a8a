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

/// --help: the usage text, then the lines of the options every tool has.
void
printHelp(const std::string & programName, std::ostream & out);

/// --version: "labelMend <version> (ITK <version>)".
void
printVersion(std::ostream & out);

/// Fills `options` from the argument words: the three positional fields from
/// argv[1..3], then the option walk from argv[4] on, printing echo lines and the
/// two summary lines on `out` and a warning on `err` for each word it passes
/// over. Returns 0, or -1 after printing its message when the run must end
/// (negative ICM parameters; an option missing its word; a bad thread count).
/// Requires argc >= 4.
int
parseCommandLine(int argc, const char * const argv[], RunOptions & options, std::ostream & out, std::ostream & err);

/// The same with the warnings dropped.
int
parseCommandLine(int argc, const char * const argv[], RunOptions & options, std::ostream & out);

/// What must be known before any file is read or any ITK object exists: help,
/// version and thread count. -h, --help, -V and --version count as the first
/// word (with any number of words) and wherever the option walk meets them;
/// --threads only there. The walk is the same as parseCommandLine's, printing
/// nothing, so a word it consumes as a file name or a method (-f --threads,
/// -mrf -h) is no request, and nothing after a refused option counts. Any argc.
RunOptions
earlyOptions(int argc, const char * const argv[]);

} // namespace mend
