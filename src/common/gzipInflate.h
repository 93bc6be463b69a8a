// The fast whole inflate of a gzip file with libdeflate: the members of
// gzipBlocks' format (each naming its own length) in parallel, any other
// members one after another into a buffer that holds the whole stream. It
// takes only streams it finds whole and as expected; anything else, faults
// included, is left to the strict zlib pass of gzipStream, which words them.
#pragma once

#include <cstdint>
#include <string>

namespace mend
{

/// What inflateWhole did.
struct wholeInflate
{
  bool done = false;       ///< false: nothing is known; read the file with readStream
  std::uint64_t total = 0; ///< the stream's bytes, when done
};

/// Inflates the gzip file `fileName` whole, checking every member's CRC-32
/// and length, the stream's first `intoBytes` bytes into `into` (which may be
/// null: a check only). Not done for a file that is not gzip, for any fault,
/// for members of another format when `into` is null, or when those hold more
/// than `intoBytes` bytes.
wholeInflate
inflateWhole(const std::string & fileName, unsigned char * into, std::uint64_t intoBytes);

} // namespace mend
