// The list of image pairs that evalMend compares: a tab-separated file with a
// header naming its columns.
#pragma once

#include "common/filePaths.h"

#include <istream>
#include <string>
#include <vector>

namespace mend
{

/// One pair to compare.
struct evalPair
{
  std::string subject;   ///< the subject cell, or the test cell as written
  std::string reference; ///< the path to read (relative cells joined to the list's folder)
  std::string test;
  int lineNumber = 0; ///< the pair's line in the list, 0 for a pair from the command line
};

/// Reads the pairs of the list file `fileName`: columns `reference` and `test`
/// (required) and `subject` (optional), other columns ignored; blank lines and
/// lines starting with '#' skipped. Throws MendError naming the list and line.
std::vector<evalPair>
readPairList(const std::string & fileName);

/// The same from a stream; `listName` names it in messages, and relative paths
/// are joined to `folder` (none when empty).
std::vector<evalPair>
parsePairList(std::istream & in, const std::string & listName, const std::string & folder);

} // namespace mend
