// gzip written as independent members, one a block, compressed in parallel:
// a stream of several members is one gzip file to every reader (zlib's,
// Python's, gzip itself), and each member names its own length in its
// header's extra field, so that a reader can find them all at once and
// inflate them in parallel too (gzipInflate).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mend
{

/// The uncompressed bytes of every member but the last: large enough that
/// the members cost nothing in size (28 bytes each, and a fresh start of the
/// deflate window), small enough that the blocks under way are a few MiB.
constexpr std::size_t gzipBlockBytes = std::size_t(1) << 17;

/// The most threads that compress at once: each holds a compressor (about
/// 250 KiB at this level) and its blocks, which a run writing posterior maps
/// holds at its peak; more threads would shorten a write of 64 MiB that takes
/// a tenth of a second by less than that.
constexpr unsigned gzipMaxThreads = 8;

/// The extra field's subfield that holds a member's whole length (header,
/// data and trailer; 4 bytes, least significant first): its two-letter id.
constexpr unsigned char gzipLengthId[2] = { 'm', 'L' };

/// The bytes of a member's header, extra field included.
constexpr std::size_t gzipBlockHeaderBytes = 20;

/// The deflate level: zlib's default, which ITK's NIfTI writer compresses at.
constexpr int gzipBlockLevel = 6;

/// Whether compressed NIfTI images are to be written by ITK's own writer, a
/// single zlib stream byte for byte as ITK writes it: the environment
/// variable MEND_GZIP set to "itk". Read at every call.
bool
itkGzipWanted();

/// Writes the first `size` bytes of the open file `in` to the open file
/// `out` as gzip members of gzipBlockBytes each (one member for no bytes),
/// compressed in parallel at gzipBlockLevel and written in order, a few
/// blocks a thread held at a time. 0 when all are written, else the errno of
/// the failed read or write.
int
writeGzipBlocks(int in, std::uint64_t size, int out);

} // namespace mend
