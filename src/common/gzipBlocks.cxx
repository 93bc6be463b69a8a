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

std::size_t
memberBound(libdeflate_compressor * compressor, std::size_t size)
{
  return gzipBlockHeaderBytes + libdeflate_deflate_compress_bound(compressor, size) + 8;
}

// One member: the header (no time, no name, as zlib writes it on this
// system but for the extra field), the deflate data, the CRC-32 and length.
void
compressMember(libdeflate_compressor * compressor,
               const unsigned char * data,
               std::size_t size,
               std::vector<unsigned char> & member)
{
  const std::size_t bound = libdeflate_deflate_compress_bound(compressor, size);
  member.resize(memberBound(compressor, size));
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

// Reads exactly `count` bytes at `offset`; a file shorter than it was is an I/O error.
int
readAll(int fd, unsigned char * bytes, std::size_t count, std::uint64_t offset)
{
  while (count > 0)
  {
    const ssize_t got = ::pread(fd, bytes, count, static_cast<off_t>(offset));
    if (got < 0)
    {
      if (errno == EINTR)
      {
        continue;
      }
      return errno;
    }
    if (got == 0)
    {
      return EIO;
    }
    bytes += got;
    offset += static_cast<std::uint64_t>(got);
    count -= static_cast<std::size_t>(got);
  }
  return 0;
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
writeGzipBlocks(int in, std::uint64_t size, int out)
{
  const std::uint64_t blocks = std::max<std::uint64_t>(1, (size + gzipBlockBytes - 1) / gzipBlockBytes);
  // Two blocks a thread at a time: the threads stay busy while the memory
  // held is a few blocks each, neither the whole file nor its compressed bytes.
  const std::size_t workers = std::max(1u, std::min(gzipMaxThreads, parallelThreadCount()));
  const std::size_t batch = 2 * workers;
  // Every buffer is made here, none on a worker: each thread's own
  // allocator arena would keep what it freed, several MiB over a run.
  std::vector<std::unique_ptr<libdeflate_compressor, compressorDeleter>> compressors(workers);
  std::vector<std::vector<unsigned char>> inputs(workers);
  for (std::size_t worker = 0; worker < workers; ++worker)
  {
    compressors[worker].reset(libdeflate_alloc_compressor(gzipBlockLevel));
    if (!compressors[worker])
    {
      throw std::bad_alloc();
    }
    inputs[worker].reserve(gzipBlockBytes);
  }
  std::vector<std::vector<unsigned char>> members(static_cast<std::size_t>(std::min<std::uint64_t>(batch, blocks)));
  for (std::vector<unsigned char> & member : members)
  {
    member.reserve(memberBound(compressors[0].get(), gzipBlockBytes));
  }
  std::vector<int> readErrors(members.size());
  for (std::uint64_t first = 0; first < blocks; first += batch)
  {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(batch, blocks - first));
    parallelInOrder(count,
                    workers,
                    [&](std::size_t item, std::size_t worker)
                    {
                      const std::uint64_t from = (first + item) * gzipBlockBytes;
                      std::vector<unsigned char> & input = inputs[worker];
                      input.resize(static_cast<std::size_t>(std::min<std::uint64_t>(gzipBlockBytes, size - from)));
                      readErrors[item] = readAll(in, input.data(), input.size(), from);
                      if (readErrors[item] == 0)
                      {
                        compressMember(compressors[worker].get(), input.data(), input.size(), members[item]);
                      }
                    });
    for (std::size_t k = 0; k < count; ++k)
    {
      const int error = readErrors[k] != 0 ? readErrors[k] : writeAll(out, members[k].data(), members[k].size());
      if (error != 0)
      {
        return error;
      }
    }
  }
  return 0;
}

} // namespace mend
