// Complete-or-nothing files: temporary names, commit by rename, text files.
#include "common/completeFile.h"

#include "common/filePaths.h"
#include "common/mendError.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <vector>

namespace mend
{

std::string
temporaryName(const std::string & fileName, long pid)
{
  // Keep the folder and the file name's ending (ITK picks the format from
  // it), and mark the file as hidden and unfinished by its leading part.
  const std::string folder = folderPartOf(fileName);
  std::string base = baseNameOf(fileName);
  const std::string lead = ".part" + std::to_string(pid) + "-";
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
  , m_Name(temporaryName(fileName, static_cast<long>(getpid())))
{
}

temporaryFile::~temporaryFile()
{
  if (!m_Done)
  {
    std::remove(m_Name.c_str());
  }
}

int
temporaryFile::tryCommit()
{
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
  if (tryCommit() != 0)
  {
    throw MendError("cannot write '" + m_FileName + "': the finished file could not be moved into place");
  }
}

textWriteFault
tryWriteTextFileCompletely(const std::string & fileName, const std::string & text)
{
  textWriteFault fault;
  temporaryFile part(fileName);
  std::FILE * file = std::fopen(part.name().c_str(), "wb");
  if (file == nullptr)
  {
    fault.failed = textWriteFault::create;
    fault.error = errno;
    return fault;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int writeError = errno;
  // A full disk often shows only when the buffer is flushed by the close.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed)
  {
    fault.failed = textWriteFault::write;
    fault.error = written ? errno : writeError;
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
