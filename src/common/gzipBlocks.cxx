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

// One member into `member` (memberBound bytes): the header (no time, no
// name, as zlib writes it on this system but for the extra field), the
// deflate data, the CRC-32 and length. Its length.
std::size_t
compressMember(libdeflate_compressor * compressor, const unsigned char * data, std::size_t size, unsigned char * member)
{
  const std::size_t bound = libdeflate_deflate_compress_bound(compressor, size);
  const unsigned char fixed[gzipBlockHeaderBytes] = {
    0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 3, 8, 0, gzipLengthId[0], gzipLengthId[1], 4, 0, 0, 0, 0, 0
  };
  std::memcpy(member, fixed, sizeof fixed);
  const std::size_t deflated =
    libdeflate_deflate_compress(compressor, data, size, member + gzipBlockHeaderBytes, bound);
  if (deflated == 0)
  {
    // The bound is the worst case; a compressor that cannot meet it is broken.
    throw std::bad_alloc();
  }
  unsigned char * trailer = member + gzipBlockHeaderBytes + deflated;
  putLittleEndian(trailer, libdeflate_crc32(0, data, size), 4);
  putLittleEndian(trailer + 4, static_cast<std::uint32_t>(size), 4);
  const std::size_t length = gzipBlockHeaderBytes + deflated + 8;
  putLittleEndian(member + 16, static_cast<std::uint32_t>(length), 4);
  return length;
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
  // The memory held is a block and a compressor a thread and the compressed
  // bytes of a batch (a few MiB), neither the whole file nor its compressed
  // bytes.
  const std::size_t workers = std::max(1u, std::min(gzipMaxThreads, parallelThreadCount()));
  // Four blocks a thread between two writes: with one, the threads waited
  // for the slowest block and then for the write of each batch, and
  // compressed at twice one thread's speed.
  const std::size_t batch = workers * 4;
  // Every buffer is made here, none on a worker: each thread's own
  // allocator arena would keep what it freed, several MiB over a run. They
  // are left uninitialised, so that only the bytes used take memory.
  std::vector<std::unique_ptr<libdeflate_compressor, compressorDeleter>> compressors(workers);
  std::vector<std::unique_ptr<unsigned char[]>> inputs(workers);
  for (std::size_t worker = 0; worker < workers; ++worker)
  {
    compressors[worker].reset(libdeflate_alloc_compressor(gzipBlockLevel));
    if (!compressors[worker])
    {
      throw std::bad_alloc();
    }
    inputs[worker].reset(new unsigned char[gzipBlockBytes]);
  }
  const std::size_t room = memberBound(compressors[0].get(), gzipBlockBytes);
  std::vector<std::unique_ptr<unsigned char[]>> members(
    static_cast<std::size_t>(std::min<std::uint64_t>(batch, blocks)));
  for (std::unique_ptr<unsigned char[]> & member : members)
  {
    member.reset(new unsigned char[room]);
  }
  std::vector<std::size_t> lengths(members.size());
  std::vector<int> readErrors(members.size());
  for (std::uint64_t first = 0; first < blocks; first += batch)
  {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(batch, blocks - first));
    parallelInOrder(count,
                    workers,
                    [&](std::size_t item, std::size_t worker)
                    {
                      const std::uint64_t from = (first + item) * gzipBlockBytes;
                      const std::size_t bytes =
                        static_cast<std::size_t>(std::min<std::uint64_t>(gzipBlockBytes, size - from));
                      readErrors[item] = readAll(in, inputs[worker].get(), bytes, from);
                      if (readErrors[item] == 0)
                      {
                        lengths[item] =
                          compressMember(compressors[worker].get(), inputs[worker].get(), bytes, members[item].get());
                      }
                    });
    for (std::size_t k = 0; k < count; ++k)
    {
      const int error = readErrors[k] != 0 ? readErrors[k] : writeAll(out, members[k].get(), lengths[k]);
      if (error != 0)
      {
        return error;
      }
    }
  }
  return 0;
}

} // namespace mend
