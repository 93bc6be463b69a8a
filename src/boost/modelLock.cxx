// A model prefix's run lock and commit lock, as advisory flock locks on two
// files beside the model files.
#include "boost/modelLock.h"

#include "common/mendError.h"
#include "common/quotedText.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

namespace mend
{

namespace
{

// Read-write when it may be, so that the holder can write its process
// number into it; read-only still locks (flock needs no write access), as for
// a lock file that another user's run created.
int
openLockFile(const std::string & fileName, bool & writable)
{
  int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  writable = fd >= 0;
  int error = errno;
  if (fd < 0 && (error == EACCES || error == EPERM || error == EROFS))
  {
    fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that is not there could not be created: that is the reason.
    error = fd < 0 && errno == ENOENT ? error : errno;
  }
  if (fd < 0)
  {
    throw MendError("cannot open the lock file '" + escapeControlBytes(fileName) + "': " + std::strerror(error));
  }
  return fd;
}

int
flockRetried(int fd, int operation)
{
  int result = 0;
  do
  {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

// A file system that takes no locks at all (some network mounts).
bool
locksUnsupported(int error)
{
  return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP;
}

void
lockOrThrow(int fd, int operation, const std::string & fileName)
{
  if (flockRetried(fd, operation) != 0 && !locksUnsupported(errno))
  {
    const int error = errno;
    throw MendError("cannot lock '" + escapeControlBytes(fileName) + "': " + std::strerror(error));
  }
}

// The process number the holder wrote into the lock file, or 0 when there is
// none, or when that process is gone (the holder has not written its own yet).
long
lockHolder(int fd)
{
  char text[32] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 0)
  {
    return 0;
  }
  char * end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  if (end == text || *end != '\n' || pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))
  {
    return 0;
  }
  return pid;
}

void
writeHolder(int fd)
{
  const std::string text = std::to_string(static_cast<long>(::getpid())) + "\n";
  // Only the waiting message reads it: a failure costs the number there.
  if (::ftruncate(fd, 0) == 0)
  {
    const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
    static_cast<void>(written);
  }
}

} // namespace

std::string
runLockFileName(const std::string & modelPrefix)
{
  return modelPrefix + "-trainMend.lock";
}

std::string
commitLockFileName(const std::string & modelPrefix)
{
  return modelPrefix + "-trainMend-commit.lock";
}

modelRunLock::modelRunLock(const std::string & modelPrefix, std::ostream & err)
  : m_ModelPrefix(modelPrefix)
{
  const std::string runName = runLockFileName(modelPrefix);
  bool writable = false;
  m_RunFd = openLockFile(runName, writable);
  try
  {
    if (flockRetried(m_RunFd, LOCK_EX | LOCK_NB) != 0)
    {
      const int error = errno;
      if (locksUnsupported(error))
      {
        // Refusing would make such a folder unusable; each commit still
        // leaves one run's pair.
        err << "warning: '" << escapeControlBytes(runName) << "' cannot be locked: " << std::strerror(error)
            << "; two trainMend runs at once under this prefix are not kept apart" << std::endl;
      }
      else if (error != EWOULDBLOCK)
      {
        throw MendError("cannot lock '" + escapeControlBytes(runName) + "': " + std::strerror(error));
      }
      else
      {
        const long holder = lockHolder(m_RunFd);
        err << "waiting for '" << escapeControlBytes(runName) << "' ("
            << (holder > 0 ? "held by process " + std::to_string(holder) : std::string("held by another process"))
            << "): another trainMend run writes under this prefix" << std::endl;
        lockOrThrow(m_RunFd, LOCK_EX, runName);
      }
    }
    if (writable)
    {
      writeHolder(m_RunFd);
    }
    bool commitWritable = false;
    m_CommitFd = openLockFile(commitLockFileName(modelPrefix), commitWritable);
  }
  catch (...)
  {
    ::close(m_RunFd);
    throw;
  }
}

modelRunLock::~modelRunLock()
{
  ::close(m_CommitFd);
  ::close(m_RunFd);
}

modelRunLock::moving::moving(const modelRunLock & run)
  : m_Fd(run.m_CommitFd)
{
  lockOrThrow(m_Fd, LOCK_EX, commitLockFileName(run.m_ModelPrefix));
}

modelRunLock::moving::~moving()
{
  flockRetried(m_Fd, LOCK_UN);
}

modelReadLock::modelReadLock(const std::string & modelPrefix)
  : m_FileName(commitLockFileName(modelPrefix))
{
}

modelReadLock::~modelReadLock()
{
  if (m_Fd >= 0)
  {
    ::close(m_Fd);
  }
}

void
modelReadLock::acquire()
{
  if (m_Fd < 0)
  {
    // Looked for again at every hold: the first trainMend run under a new
    // prefix creates it while a reader may be running.
    m_Fd = ::open(m_FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_Fd < 0)
    {
      return;
    }
  }
  // A file system without locks is read as a folder without the lock file.
  m_Held = flockRetried(m_Fd, LOCK_SH) == 0;
}

void
modelReadLock::release()
{
  if (m_Held)
  {
    flockRetried(m_Fd, LOCK_UN);
    m_Held = false;
  }
}

} // namespace mend
