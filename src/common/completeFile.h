// Files that are written completely or not at all: the data go to a temporary
// name in the same folder, which is renamed over the real name when complete.
#pragma once

#include <string>

namespace mend
{

/// The temporary file of one complete-or-nothing write. Its name lies in the
/// folder of the final file, so that the rename is atomic, and is hidden and
/// marked unfinished (".part<pid>-<name>"); it keeps the final name's ending,
/// so that ITK still picks the format from it, and stays within the file
/// system's name limit (a long name loses part of its middle). Unless committed, the
/// temporary file is removed when this object goes, so a failed write (an
/// exception included) leaves nothing behind and an earlier final file untouched.
class temporaryFile
{
public:
  explicit temporaryFile(const std::string & fileName);
  ~temporaryFile();
  temporaryFile(const temporaryFile &) = delete;
  temporaryFile & operator=(const temporaryFile &) = delete;

  /// The name to write the data to.
  const std::string & name() const { return m_Name; }

  /// Renames the finished file into place, its data synced to the disk
  /// before and the folder after; 0 when done, otherwise the errno of the
  /// failed rename (the temporary file is removed then).
  int tryCommit();

  /// Like tryCommit, but a failure throws MendError:
  /// "cannot write '<fileName>': the finished file could not be moved into place".
  void commit();

private:
  std::string m_FileName;
  std::string m_Name;
  bool m_Done = false; ///< renamed into place, or removed after a failed rename
};

/// Flushes a file's (or a folder's) data to the disk as far as the system
/// lets this process; a failure is not reported, as a write that got this far
/// has succeeded for every reader.
void
syncFile(const std::string & path);

/// The temporary name that process `pid` uses for `fileName`.
std::string
temporaryName(const std::string & fileName, long pid);

/// Removes the temporary files of `fileName` that processes which are gone
/// left behind (a killed run); those of running processes stay.
void
removeStaleTemporaries(const std::string & fileName);

/// The process number and the final name in the name of a temporary file
/// without its folder (".part<pid>-<name>", as temporaryName makes it; a long
/// final name is shortened there); false for any other name.
bool
parseTemporaryName(const std::string & baseName, long & pid, std::string & finalName);

/// True when the process that a temporary name's number names is gone, so
/// that its file is left over; false for this process, for a running one and
/// for one this process may not signal.
bool
temporaryOwnerIsGone(long pid);

/// The step at which a complete-or-nothing text write failed, and the errno of that step.
struct textWriteFault
{
  enum step
  {
    none,   ///< written and renamed into place
    create, ///< the temporary file could not be created
    write,  ///< writing or closing it failed
    commit  ///< the finished file could not be renamed into place
  };
  step failed = none;
  int error = 0;
};

/// Writes `text` to a temporary name and renames it to `fileName`. A failure
/// is returned, for callers with messages of their own; it leaves nothing
/// behind and an earlier `fileName` untouched.
textWriteFault
tryWriteTextFileCompletely(const std::string & fileName, const std::string & text);

/// The same, a failure thrown as MendError: "cannot write '<fileName>'", or
/// the message of temporaryFile::commit.
void
writeTextFileCompletely(const std::string & fileName, const std::string & text);

} // namespace mend
