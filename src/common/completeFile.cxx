// Complete-or-nothing files: temporary names, commit by rename, text files.
#include "common/completeFile.h"

#include "common/directOutput.h"
#include "common/filePaths.h"
#include "common/mendError.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mend
{

namespace
{

// `fileName` with `lead` before its own name, within the file system's name limit.
std::string
hiddenName(const std::string & fileName, const std::string & lead)
{
  // Keep the folder and the file name's ending (ITK picks the format from
  // it), and mark the file as hidden and unfinished by its leading part.
  const std::string folder = folderPartOf(fileName);
  std::string base = baseNameOf(fileName);
  const std::size_t limit = NAME_MAX;
  if (lead.size() + base.size() > limit)
  {
    // The start and the last 32 characters stay, joined by '~'.
    const std::size_t keepEnd = std::min<std::size_t>(32, base.size());
    const std::size_t keepStart = limit - lead.size() - keepEnd - 1;
    base = base.substr(0, keepStart) + "~" + base.substr(base.size() - keepEnd);
  }
  return folder + lead + base;
}

} // namespace

std::string
temporaryName(const std::string & fileName, long pid)
{
  return hiddenName(fileName, ".part" + std::to_string(pid) + "-");
}

std::string
lockName(const std::string & fileName)
{
  return hiddenName(fileName, ".lock-");
}

bool
parseTemporaryName(const std::string & baseName, long & pid, std::string & finalName)
{
  if (baseName.compare(0, 5, ".part") != 0)
  {
    return false;
  }
  const std::size_t dash = baseName.find('-', 5);
  if (dash == std::string::npos || dash == 5 || dash > 15 || baseName.find_first_not_of("0123456789", 5) != dash)
  {
    return false;
  }
  pid = std::stol(baseName.substr(5, dash - 5));
  finalName = baseName.substr(dash + 1);
  return true;
}

bool
temporaryOwnerIsGone(long pid)
{
  // A process that still runs (or that this one may not signal) keeps its files.
  return pid > 0 && pid != static_cast<long>(getpid()) && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void
removeStaleTemporaries(const std::string & fileName)
{
  const std::string folder = folderToOpen(fileName);
  const std::string prefix = folderPartOf(fileName);
  DIR * dir = opendir(folder.c_str());
  if (dir == nullptr)
  {
    return;
  }
  std::vector<std::string> stale;
  while (const dirent * entry = readdir(dir))
  {
    const std::string name = entry->d_name;
    long pid = 0;
    std::string finalName;
    if (!parseTemporaryName(name, pid, finalName) || !temporaryOwnerIsGone(pid))
    {
      continue;
    }
    if (temporaryName(fileName, pid) == prefix + name)
    {
      stale.push_back(prefix + name);
    }
  }
  closedir(dir);
  for (const std::string & name : stale)
  {
    std::remove(name.c_str());
  }
}

void
syncFile(const std::string & path)
{
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd >= 0)
  {
    fsync(fd);
    ::close(fd);
  }
}

temporaryFile::temporaryFile(const std::string & fileName)
  : m_FileName(fileName)
{
  if (!isDirectOutput(fileName))
  {
    m_Name = temporaryName(fileName, static_cast<long>(getpid()));
    return;
  }
  const char * system = std::getenv("TMPDIR");
  const std::string parent = system != nullptr && *system != '\0' ? system : "/tmp";
  std::string folder = pathInFolder(parent, ".mend-" + std::to_string(getpid()) + "-XXXXXX");
  if (mkdtemp(&folder[0]) == nullptr)
  {
    throw MendError("cannot write '" + fileName + "': no folder for its temporary file in '" + parent + "' (" +
                    std::strerror(errno) + ")");
  }
  m_Folder = folder;
  m_Name = folder + "/" + baseNameOf(fileName);
}

temporaryFile::~temporaryFile()
{
  if (!m_Done)
  {
    std::remove(m_Name.c_str());
  }
  removeFolder();
}

void
temporaryFile::removeFolder()
{
  if (!m_Folder.empty())
  {
    ::rmdir(m_Folder.c_str());
  }
}

int
temporaryFile::tryCommit()
{
  if (direct())
  {
    // Written into: what the output takes stays taken, so the copy is the
    // commit, and the temporary file goes either way.
    const int error = copyIntoOutput(m_Name, m_FileName);
    std::remove(m_Name.c_str());
    m_Done = true;
    return error;
  }
  // The data reach the disk before the rename does, and the folder entry after
  // it, so that a crash leaves the old file or the whole new one, never a new
  // name over data still in the cache.
  syncFile(m_Name);
  if (std::rename(m_Name.c_str(), m_FileName.c_str()) != 0)
  {
    // The reason of the rename, not of the removal that follows.
    const int error = errno;
    std::remove(m_Name.c_str());
    m_Done = true;
    return error;
  }
  m_Done = true;
  syncFile(folderToOpen(m_FileName));
  return 0;
}

void
temporaryFile::commit()
{
  const int error = tryCommit();
  if (error != 0 && direct())
  {
    throw MendError("cannot write '" + m_FileName + "': " + std::strerror(error));
  }
  if (error != 0)
  {
    throw MendError("cannot write '" + m_FileName + "': the finished file could not be moved into place");
  }
}

outputLock::outputLock(const std::string & fileName)
  : m_Name(lockName(fileName))
{
  for (;;)
  {
    const int fd = ::open(m_Name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
    {
      return;
    }
    int locked = flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR)
    {
      locked = flock(fd, LOCK_EX);
    }
    if (locked != 0)
    {
      ::close(fd);
      return;
    }
    // The holder before us removes the file before it lets go, so a lock on a
    // file no longer under the name locks nothing: take the one there now.
    struct stat held;
    struct stat named;
    if (fstat(fd, &held) == 0 && stat(m_Name.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
    {
      m_Fd = fd;
      return;
    }
    ::close(fd);
  }
}

outputLock::~outputLock()
{
  if (m_Fd >= 0)
  {
    // Removed while still held, so no one locks it after us under the name.
    ::unlink(m_Name.c_str());
    ::close(m_Fd);
  }
}

namespace
{

// Writes all of `text` to the new file `name`, synced; 0 or the failed step's errno.
int
writeNewFile(const std::string & name, const std::string & text, bool & created)
{
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  created = fd >= 0;
  if (fd < 0)
  {
    return errno;
  }
  return finishWrite(fd, writeAll(fd, text.data(), text.size()));
}

} // namespace

textWriteFault
tryWriteTextFileCompletely(const std::string & fileName, const std::string & text)
{
  textWriteFault fault;
  if (isDirectOutput(fileName))
  {
    // No temporary file needed: the text is complete already.
    fault.direct = true;
    fault.error = writeIntoOutput(fileName, text.data(), text.size());
    fault.failed = fault.error == 0 ? textWriteFault::none : textWriteFault::write;
    return fault;
  }
  temporaryFile part(fileName);
  bool created = false;
  const int writeError = writeNewFile(part.name(), text, created);
  if (writeError != 0)
  {
    fault.failed = created ? textWriteFault::write : textWriteFault::create;
    fault.error = writeError;
    return fault;
  }
  const int renameError = part.tryCommit();
  if (renameError != 0)
  {
    fault.failed = textWriteFault::commit;
    fault.error = renameError;
  }
  return fault;
}

void
writeTextFileCompletely(const std::string & fileName, const std::string & text)
{
  const textWriteFault fault = tryWriteTextFileCompletely(fileName, text);
  if (fault.failed != textWriteFault::none && fault.direct)
  {
    throw MendError("cannot write '" + fileName + "': " + std::strerror(fault.error));
  }
  if (fault.failed == textWriteFault::commit)
  {
    throw MendError("cannot write '" + fileName + "': the finished file could not be moved into place");
  }
  if (fault.failed != textWriteFault::none)
  {
    throw MendError("cannot write '" + fileName + "'");
  }
}

} // namespace mend
