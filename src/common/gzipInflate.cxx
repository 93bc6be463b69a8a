// The whole inflate of a gzip file with libdeflate, in parallel where its
// members name their lengths.
#include "common/gzipInflate.h"

#include "common/gzipBlocks.h"
#include "common/parallel.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mend
{

namespace
{

std::uint32_t
littleEndian(const unsigned char * at, int bytes)
{
  std::uint32_t value = 0;
  for (int k = bytes - 1; k >= 0; --k)
  {
    value = (value << 8) | at[k];
  }
  return value;
}

// A file's bytes, mapped read-only.
class mappedFile
{
public:
  explicit mappedFile(const std::string & fileName)
  {
    const int fd = ::open(fileName.c_str(), O_RDONLY);
    if (fd < 0)
    {
      return;
    }
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
    {
      void * at = mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (at != MAP_FAILED)
      {
        m_Bytes = static_cast<const unsigned char *>(at);
        m_Size = static_cast<std::size_t>(status.st_size);
      }
    }
    ::close(fd);
  }
  ~mappedFile()
  {
    if (m_Bytes != nullptr)
    {
      munmap(const_cast<unsigned char *>(m_Bytes), m_Size);
    }
  }
  mappedFile(const mappedFile &) = delete;
  mappedFile & operator=(const mappedFile &) = delete;
  const unsigned char * bytes() const { return m_Bytes; }
  std::size_t size() const { return m_Size; }

private:
  const unsigned char * m_Bytes = nullptr;
  std::size_t m_Size = 0;
};

// A member's header at `at`: where its deflate data start and the length its
// extra field names (0 when it names none). False for what zlib may word as
// a fault (a reserved flag, another method, a cut header) and for a header
// CRC, which zlib checks and libdeflate does not.
bool
memberHeader(const unsigned char * file, std::size_t size, std::size_t at, std::size_t & data, std::uint32_t & length)
{
  if (size - at < 10 || file[at] != 0x1f || file[at + 1] != 0x8b || file[at + 2] != 8 || (file[at + 3] & 0xe2) != 0)
  {
    return false;
  }
  const unsigned flags = file[at + 3];
  std::size_t position = at + 10;
  length = 0;
  if (flags & 4)
  {
    if (size - position < 2)
    {
      return false;
    }
    const std::size_t extra = littleEndian(file + position, 2);
    position += 2;
    if (size - position < extra)
    {
      return false;
    }
    for (std::size_t field = position; position + extra - field >= 4;)
    {
      const std::size_t fieldBytes = littleEndian(file + field + 2, 2);
      if (position + extra - field - 4 < fieldBytes)
      {
        break;
      }
      if (file[field] == gzipLengthId[0] && file[field + 1] == gzipLengthId[1] && fieldBytes == 4)
      {
        length = littleEndian(file + field + 4, 4);
      }
      field += 4 + fieldBytes;
    }
    position += extra;
  }
  for (const unsigned text : { 8u, 16u })
  {
    if (flags & text)
    {
      const void * end = std::memchr(file + position, 0, size - position);
      if (end == nullptr)
      {
        return false;
      }
      position = static_cast<std::size_t>(static_cast<const unsigned char *>(end) - file) + 1;
    }
  }
  data = position;
  return true;
}

// The mapped pages of [from, to) of `file` leave the process's resident
// memory (the system keeps them cached): the compressed file is never held
// whole beside the image. A page that another thread still reads (a member
// beside this one) is mapped again from the file, unchanged.
void
release(const unsigned char * file, std::size_t from, std::size_t to)
{
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t first = from / page * page;
  const std::size_t last = (to + page - 1) / page * page;
  madvise(const_cast<unsigned char *>(file) + first, last - first, MADV_DONTNEED);
}

struct member
{
  std::size_t start = 0; ///< the header's first byte in the file
  std::size_t data = 0;  ///< the deflate data's first byte in the file
  std::size_t end = 0;   ///< the byte after them (the trailer's first)
  std::uint64_t out = 0;
  std::uint32_t bytes = 0;
  std::uint32_t crc = 0;
};

// Every member when each one names its length and together they are the
// whole file; empty otherwise.
std::vector<member>
namedMembers(const unsigned char * file, std::size_t size)
{
  std::vector<member> members;
  std::uint64_t out = 0;
  for (std::size_t at = 0; at < size;)
  {
    std::size_t data = 0;
    std::uint32_t length = 0;
    // The format's blocks are gzipBlockBytes; larger claims are no file of it.
    if (!memberHeader(file, size, at, data, length) || length < data - at + 8 || length > size - at)
    {
      return {};
    }
    member next;
    next.start = at;
    next.data = data;
    next.end = at + length - 8;
    next.crc = littleEndian(file + next.end, 4);
    next.bytes = littleEndian(file + next.end + 4, 4);
    if (next.bytes > gzipBlockBytes)
    {
      return {};
    }
    next.out = out;
    out += next.bytes;
    members.push_back(next);
    at += length;
  }
  return members;
}

struct decompressorDeleter
{
  void operator()(libdeflate_decompressor * decompressor) const { libdeflate_free_decompressor(decompressor); }
};

using decompressorPointer = std::unique_ptr<libdeflate_decompressor, decompressorDeleter>;

decompressorPointer
newDecompressor()
{
  decompressorPointer decompressor(libdeflate_alloc_decompressor());
  if (!decompressor)
  {
    throw std::bad_alloc();
  }
  return decompressor;
}

// One member into `out`, exactly its length, its CRC-32 checked.
bool
inflateMember(libdeflate_decompressor * decompressor,
              const unsigned char * file,
              const member & part,
              unsigned char * out)
{
  std::size_t used = 0;
  std::size_t produced = 0;
  return libdeflate_deflate_decompress_ex(
           decompressor, file + part.data, part.end - part.data, out, part.bytes, &used, &produced) ==
           LIBDEFLATE_SUCCESS &&
         used == part.end - part.data && produced == part.bytes && libdeflate_crc32(0, out, produced) == part.crc;
}

wholeInflate
inflateNamedMembers(const unsigned char * file,
                    const std::vector<member> & members,
                    unsigned char * into,
                    std::uint64_t intoBytes)
{
  // Every buffer is made here, none on a worker: each thread's own allocator
  // arena would keep what it freed.
  const std::size_t workers = std::max(1u, parallelThreadCount());
  std::vector<decompressorPointer> decompressors;
  // Members that do not go straight into `into` (all of them for a check)
  // pass through a block of each thread's.
  const std::uint64_t total = members.back().out + members.back().bytes;
  const bool throughScratch = into == nullptr || total > intoBytes;
  // Left uninitialised: a thread that takes no member never touches its block.
  std::vector<std::unique_ptr<unsigned char[]>> scratch(workers);
  for (std::size_t worker = 0; worker < workers; ++worker)
  {
    decompressors.push_back(newDecompressor());
    if (throughScratch)
    {
      scratch[worker].reset(new unsigned char[gzipBlockBytes]);
    }
  }
  std::atomic<bool> failed{ false };
  parallelInOrder(members.size(),
                  workers,
                  [&](std::size_t k, std::size_t worker)
                  {
                    const member & part = members[k];
                    if (failed.load(std::memory_order_relaxed))
                    {
                      return;
                    }
                    const bool direct = into != nullptr && part.out + part.bytes <= intoBytes;
                    unsigned char * out = direct ? into + part.out : scratch[worker].get();
                    if (!inflateMember(decompressors[worker].get(), file, part, out))
                    {
                      failed = true;
                      return;
                    }
                    if (!direct && into != nullptr && part.out < intoBytes)
                    {
                      std::memcpy(into + part.out, out, static_cast<std::size_t>(intoBytes - part.out));
                    }
                    release(file, part.start, part.end + 8);
                  });
  wholeInflate result;
  result.done = !failed;
  result.total = total;
  return result;
}

// Members of any other gzip writer, one after another: libdeflate needs a
// member's whole output at once, so each goes straight into `into`.
wholeInflate
inflateInOrder(const unsigned char * file, std::size_t size, unsigned char * into, std::uint64_t intoBytes)
{
  wholeInflate result;
  decompressorPointer decompressor = newDecompressor();
  std::uint64_t out = 0;
  for (std::size_t at = 0; at < size;)
  {
    std::size_t data = 0;
    std::uint32_t length = 0;
    if (!memberHeader(file, size, at, data, length))
    {
      return result;
    }
    std::size_t used = 0;
    std::size_t produced = 0;
    if (libdeflate_deflate_decompress_ex(decompressor.get(),
                                         file + data,
                                         size - data,
                                         into + out,
                                         static_cast<std::size_t>(intoBytes - out),
                                         &used,
                                         &produced) != LIBDEFLATE_SUCCESS ||
        size - data - used < 8)
    {
      return result;
    }
    const unsigned char * trailer = file + data + used;
    if (littleEndian(trailer, 4) != libdeflate_crc32(0, into + out, produced) ||
        littleEndian(trailer + 4, 4) != static_cast<std::uint32_t>(produced))
    {
      return result;
    }
    out += produced;
    at = data + used + 8;
  }
  result.done = true;
  result.total = out;
  return result;
}

} // namespace

wholeInflate
inflateWhole(const std::string & fileName, unsigned char * into, std::uint64_t intoBytes)
{
  const mappedFile file(fileName);
  if (file.bytes() == nullptr || file.size() < 2 || file.bytes()[0] != 0x1f || file.bytes()[1] != 0x8b)
  {
    return wholeInflate();
  }
  const std::vector<member> members = namedMembers(file.bytes(), file.size());
  if (!members.empty())
  {
    return inflateNamedMembers(file.bytes(), members, into, intoBytes);
  }
  if (into == nullptr)
  {
    return wholeInflate();
  }
  return inflateInOrder(file.bytes(), file.size(), into, intoBytes);
}

} // namespace mend
