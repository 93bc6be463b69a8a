// Writing gzip as members of one block each, compressed in parallel.
#include "common/gzipBlocks.h"

#include "common/parallel.h"

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>
#include <vector>

namespace mend
{

namespace
{

void
putLittleEndian(unsigned char * at, std::uint32_t value, int bytes)
{
  for (int k = 0; k < bytes; ++k)
  {
    at[k] = static_cast<unsigned char>(value >> (8 * k));
  }
}

struct compressorDeleter
{
  void operator()(libdeflate_compressor * compressor) const { libdeflate_free_compressor(compressor); }
};

// One member: the header (no time, no name, as zlib writes it on this
// system but for the extra field), the deflate data, the CRC-32 and length.
void
compressMember(libdeflate_compressor * compressor,
               const unsigned char * data,
               std::size_t size,
               std::vector<unsigned char> & member)
{
  const std::size_t bound = libdeflate_deflate_compress_bound(compressor, size);
  member.resize(gzipBlockHeaderBytes + bound + 8);
  unsigned char * header = member.data();
  const unsigned char fixed[gzipBlockHeaderBytes] = {
    0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 3, 8, 0, gzipLengthId[0], gzipLengthId[1], 4, 0, 0, 0, 0, 0
  };
  std::memcpy(header, fixed, sizeof fixed);
  const std::size_t deflated =
    libdeflate_deflate_compress(compressor, data, size, header + gzipBlockHeaderBytes, bound);
  if (deflated == 0)
  {
    // The bound is the worst case; a compressor that cannot meet it is broken.
    throw std::bad_alloc();
  }
  unsigned char * trailer = header + gzipBlockHeaderBytes + deflated;
  putLittleEndian(trailer, libdeflate_crc32(0, data, size), 4);
  putLittleEndian(trailer + 4, static_cast<std::uint32_t>(size), 4);
  const std::size_t length = gzipBlockHeaderBytes + deflated + 8;
  putLittleEndian(header + 16, static_cast<std::uint32_t>(length), 4);
  member.resize(length);
}

int
writeAll(int fd, const unsigned char * bytes, std::size_t count)
{
  while (count > 0)
  {
    const ssize_t written = ::write(fd, bytes, count);
    if (written < 0)
    {
      if (errno == EINTR)
      {
        continue;
      }
      return errno;
    }
    if (written == 0)
    {
      return ENOSPC;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return 0;
}

} // namespace

bool
itkGzipWanted()
{
  const char * choice = std::getenv("MEND_GZIP");
  return choice != nullptr && std::strcmp(choice, "itk") == 0;
}

int
writeGzipBlocks(const unsigned char * data, std::size_t size, int fd)
{
  const std::size_t blocks = std::max<std::size_t>(1, (size + gzipBlockBytes - 1) / gzipBlockBytes);
  // A few blocks a thread at a time: the threads stay busy and the memory
  // held is a few blocks each, not the whole compressed file.
  const std::size_t batch = std::max<std::size_t>(1, 4 * std::size_t(parallelThreadCount()));
  std::vector<std::vector<unsigned char>> members(std::min(batch, blocks));
  for (std::size_t first = 0; first < blocks; first += batch)
  {
    const std::size_t count = std::min(batch, blocks - first);
    parallelChunks(count,
                   [&](std::size_t begin, std::size_t end)
                   {
                     std::unique_ptr<libdeflate_compressor, compressorDeleter> compressor(
                       libdeflate_alloc_compressor(gzipBlockLevel));
                     if (!compressor)
                     {
                       throw std::bad_alloc();
                     }
                     for (std::size_t k = begin; k < end; ++k)
                     {
                       const std::size_t from = (first + k) * gzipBlockBytes;
                       compressMember(
                         compressor.get(), data + from, std::min(gzipBlockBytes, size - from), members[k]);
                     }
                   });
    for (std::size_t k = 0; k < count; ++k)
    {
      const int error = writeAll(fd, members[k].data(), members[k].size());
      if (error != 0)
      {
        return error;
      }
    }
  }
  return 0;
}

} // namespace mend
