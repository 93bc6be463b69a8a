// evalMend: the command line and the run that compares label images with
// references and prints the table of measures.
#pragma once

#include "common/mendError.h"
#include "eval/labelOverlap.h"

#include <ostream>
#include <string>
#include <vector>

namespace mend
{

/// The parsed command line of evalMend.
struct evalOptions
{
  std::string referenceFile; ///< pair mode
  std::string testFile;
  std::string listFile; ///< list mode when not empty
  labelSelection labels;
  bool help = false;
  bool version = false;
};

/// "1,2,5-7" → the ranges [1,1], [2,2], [5,7]; every label above 0. Throws
/// usageError naming the bad item.
labelSelection
parseLabelList(const std::string & text);

/// Parses the arguments after the program name; throws usageError.
evalOptions
parseEvalCommandLine(const std::vector<std::string> & args);

/// The text of --help.
std::string
evalUsageText();

/// The table (and, for a list, the summary) for `options`: every input is
/// checked before the first pair is compared, and nothing is printed on `out`
/// unless every pair was compared. Warnings go to `err`. Throws MendError.
void
runEvaluation(const evalOptions & options, std::ostream & out, std::ostream & err);

/// evalMend from its arguments to its exit status: 0 done, 1 bad input or
/// failure, 2 usage error.
int
runEvalMend(int argc, const char * const argv[], std::ostream & out, std::ostream & err);

} // namespace mend
