// Fuzz target: evalMend's pair-list parser, on the text of a list in a folder.
#include "common/mendError.h"
#include "eval/pairList.h"
#include "fuzzSupport.h"

#include <sstream>

// Parses the raw input bytes as a pair list and, unless the parser refuses them, checks that the
// result has pairs, filled fields, rising line numbers and paths that are absolute or under the
// list's folder.
extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
  std::vector<mend::evalPair> pairs;
  try
  {
    pairs = mend::parsePairList(in, "lists/pairs.tsv", "lists");
  }
  catch (const mend::MendError &)
  {
    return 0; // refused, naming the list and line
  }
  if (pairs.empty())
  {
    mendFuzz::broken("a list without pairs is accepted");
  }
  // Starting from 0 also rejects a first pair numbered 0 or below.
  int previousLine = 0;
  for (const auto & pair : pairs)
  {
    if (pair.reference.empty() || pair.test.empty() || pair.subject.empty() || pair.lineNumber <= previousLine)
    {
      mendFuzz::broken("pair of line " + std::to_string(pair.lineNumber) + " is incomplete or out of order");
    }
    for (const std::string * path : { &pair.reference, &pair.test })
    {
      // front() needs a non-empty path, which the check above ensures by aborting; "lists/a.nii"
      // and "/a.nii" pass here, "a.nii" does not.
      if (path->front() != '/' && path->compare(0, 6, "lists/") != 0)
      {
        mendFuzz::broken("relative path '" + *path + "' is not in the list's folder");
      }
    }
    previousLine = pair.lineNumber;
  }
  return 0;
}
