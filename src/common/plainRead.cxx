// An uncompressed file read with pread in parallel pieces: one thread copying
// a whole-brain image out of the page cache, and touching every page of its
// buffer for the first time, takes tens of milliseconds.
#include "common/plainRead.h"

#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mend
{

namespace
{

// Large enough that a piece costs one system call or so, small enough that
// a whole-brain image gives every thread a few.
constexpr std::uint64_t pieceBytes = std::uint64_t(1) << 22;

class openFile
{
public:
  // Without blocking: a FIFO's open would wait for a writer (it is left to
  // readStream, once fstat has told what it is).
  explicit openFile(const std::string & fileName)
    : m_Fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))
  {
  }
  ~openFile()
  {
    if (m_Fd >= 0)
    {
      ::close(m_Fd);
    }
  }
  openFile(const openFile &) = delete;
  openFile & operator=(const openFile &) = delete;
  int fd() const { return m_Fd; }

private:
  int m_Fd;
};

// Exactly `count` bytes at `offset`; false for an error or an early end.
bool
readAt(int fd, unsigned char * bytes, std::uint64_t count, std::uint64_t offset)
{
  while (count > 0)
  {
    const ssize_t got = ::pread(fd, bytes, static_cast<std::size_t>(count), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR)
    {
      continue;
    }
    if (got <= 0)
    {
      return false;
    }
    bytes += got;
    offset += static_cast<std::uint64_t>(got);
    count -= static_cast<std::uint64_t>(got);
  }
  return true;
}

} // namespace

std::optional<std::uint64_t>
readPlainInParallel(const std::string & fileName, unsigned char * into, std::uint64_t count)
{
  const openFile file(fileName);
  struct stat status;
  if (file.fd() < 0 || fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode))
  {
    return std::nullopt;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
  const std::uint64_t wanted = std::min(count, size);
  unsigned char magic[2] = { 0, 0 };
  if (size >= 2 && (!readAt(file.fd(), magic, 2, 0) || (magic[0] == 0x1f && magic[1] == 0x8b)))
  {
    return std::nullopt;
  }
  std::atomic<bool> failed{ false };
  parallelChunks(static_cast<std::size_t>((wanted + pieceBytes - 1) / pieceBytes),
                 [&](std::size_t first, std::size_t last)
                 {
                   for (std::size_t piece = first; piece < last && !failed.load(); ++piece)
                   {
                     const std::uint64_t from = piece * pieceBytes;
                     if (!readAt(file.fd(), into + from, std::min(pieceBytes, wanted - from), from))
                     {
                       failed.store(true);
                     }
                   }
                 });
  if (failed.load())
  {
    return std::nullopt;
  }
  return size;
}

} // namespace mend
