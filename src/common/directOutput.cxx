// Writing into devices, FIFOs and open files of a process, every write checked.
#include "common/directOutput.h"

#include "common/filePaths.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mend
{

namespace
{

// Whether following the links of `fileName` meets one in /proc: the open
// files of a process (/proc/<pid>/fd/N, which /dev/stdout and /dev/fd/N lead
// to). Such a link names a descriptor, not a place in a folder, and the file
// behind it is the process's to write into, even when it is a regular file.
bool
reachesOpenFile(const std::string & fileName)
{
  struct stat proc;
  if (stat("/proc/self", &proc) != 0)
  {
    return false;
  }
  std::string name = fileName;
  // As many links as the system itself follows in one name.
  for (int hop = 0; hop < 40; ++hop)
  {
    struct stat link;
    if (lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
    {
      return false;
    }
    if (link.st_dev == proc.st_dev)
    {
      return true;
    }
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t length = readlink(name.c_str(), target.data(), target.size() - 1);
    if (length <= 0)
    {
      return false;
    }
    const std::string next(target.data(), static_cast<std::size_t>(length));
    name = next[0] == '/' ? next : folderPartOf(name) + next;
  }
  return false;
}

// SIGPIPE is ignored while an output is written into, so that a pipe whose
// reader has gone is a failed write with its reason, not the silent end of the run.
class sigpipeIgnored
{
public:
  sigpipeIgnored()
  {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    m_Set = sigaction(SIGPIPE, &ignore, &m_Saved) == 0;
  }
  ~sigpipeIgnored()
  {
    if (m_Set)
    {
      sigaction(SIGPIPE, &m_Saved, nullptr);
    }
  }
  sigpipeIgnored(const sigpipeIgnored &) = delete;
  sigpipeIgnored & operator=(const sigpipeIgnored &) = delete;

private:
  struct sigaction m_Saved = {};
  bool m_Set = false;
};

int
intoOutput(const std::string & fileName, const std::function<int(int fd)> & write)
{
  const sigpipeIgnored quiet;
  // No O_CREAT: the output is there (a name that is not is no direct output),
  // and no O_TRUNC, which means nothing to a device or a pipe.
  const int fd = ::open(fileName.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
  {
    return errno;
  }
  int error = 0;
  struct stat status;
  if (fstat(fd, &status) != 0)
  {
    error = errno;
  }
  else if (S_ISREG(status.st_mode) && lseek(fd, 0, SEEK_END) < 0)
  {
    error = errno;
  }
  if (error == 0)
  {
    error = write(fd);
  }
  return finishWrite(fd, error);
}

} // namespace

int
writeAll(int fd, const char * data, std::size_t size)
{
  while (size > 0)
  {
    const ssize_t done = ::write(fd, data, size);
    if (done < 0)
    {
      if (errno == EINTR)
      {
        continue;
      }
      return errno;
    }
    if (done == 0)
    {
      // No progress and no reason: a device that takes nothing more.
      return ENOSPC;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return 0;
}

int
finishWrite(int fd, int error)
{
  // Devices and pipes keep nothing to sync (EINVAL); a file's late failure
  // (a full disk, a quota; NFS at the latest by the close) shows here.
  if (error == 0 && fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
  {
    error = errno;
  }
  if (::close(fd) != 0 && error == 0 && errno != EINTR)
  {
    error = errno;
  }
  return error;
}

bool
isDirectOutput(const std::string & fileName)
{
  struct stat status;
  if (fileName.empty() || stat(fileName.c_str(), &status) != 0 || S_ISDIR(status.st_mode))
  {
    return false;
  }
  return !S_ISREG(status.st_mode) || reachesOpenFile(fileName);
}

int
writeIntoOutput(const std::string & fileName, const char * data, std::size_t size)
{
  return intoOutput(fileName, [&](int fd) { return writeAll(fd, data, size); });
}

int
copyIntoOutput(const std::string & source, const std::string & fileName)
{
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0)
  {
    return errno;
  }
  const int error = intoOutput(fileName,
                               [&](int fd)
                               {
                                 std::vector<char> buffer(1 << 20);
                                 for (;;)
                                 {
                                   const ssize_t got = ::read(in, buffer.data(), buffer.size());
                                   if (got < 0 && errno == EINTR)
                                   {
                                     continue;
                                   }
                                   if (got <= 0)
                                   {
                                     return got < 0 ? errno : 0;
                                   }
                                   const int failed = writeAll(fd, buffer.data(), static_cast<std::size_t>(got));
                                   if (failed != 0)
                                   {
                                     return failed;
                                   }
                                 }
                               });
  ::close(in);
  return error;
}

} // namespace mend
