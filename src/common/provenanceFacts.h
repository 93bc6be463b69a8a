// What a program's record of its run cites besides its options: files by
// absolute name, when and on which machine it ran, the checksums of its files.
#pragma once

#include <ctime>
#include <map>
#include <set>
#include <string>

namespace mend
{

/// When and where a run took place, and the SHA-256 of the files it cites.
struct runContext
{
  /// The start in UTC, "2026-12-21T11:58:03Z".
  std::string startedUtc;
  std::string hostName;
  /// By absolute file name (citedFileName).
  std::map<std::string, std::string> inputSha256;
};

/// The start and the machine of a run that starts at `now`; no checksums yet.
runContext
runContextAt(std::time_t now);

/// The SHA-256 of every file of `files`, read in parallel, by name; MendError
/// naming a file that cannot be read.
std::map<std::string, std::string>
fileChecksums(const std::set<std::string> & files);

/// A file name as a record cites it: absolute, without "." and ".." steps
/// (so a name never climbs out of a folder the reader cannot see).
std::string
citedFileName(const std::string & fileName);

} // namespace mend
