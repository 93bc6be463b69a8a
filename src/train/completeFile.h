// Files that are written completely or not at all.
#pragma once

#include <string>

namespace mend
{

/// A temporary name in the folder of `fileName`, hidden and marked unfinished
/// (".part<pid>-<name>"), so that renaming it over `fileName` is atomic.
std::string
temporaryFileName(const std::string & fileName);

/// Moves the finished `temporaryName` to `fileName`; removes it and throws MendError when that fails.
void
moveIntoPlace(const std::string & temporaryName, const std::string & fileName);

/// Writes `text` to a temporary name and renames it to `fileName`; a failure
/// throws MendError and leaves an earlier `fileName` untouched.
void
writeTextFileCompletely(const std::string & fileName, const std::string & text);

} // namespace mend
