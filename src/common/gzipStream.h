// The bytes of an image file as its reader sees them, a gzip file checked
// whole on the way: every member inflated with its CRC-32 and length, and a
// stream that ends early or is followed by anything but another member
// refused. zlib's own gzip reader, which the image libraries use, stops
// quietly at the first of these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace mend
{

/// What a pass over a file's stream found.
struct streamResult
{
  std::string fault;       ///< "" when the stream is whole, else the end of a sentence ("is damaged: ...")
  std::string head;        ///< the first bytes asked for, fewer when the stream is shorter
  std::uint64_t total = 0; ///< all bytes (only meaningful when read whole)
};

/// Receives every byte of the stream, in order.
using streamSink = std::function<void(const unsigned char * bytes, std::size_t count)>;

/// Reads `fileName`: decompressed when it starts with the gzip magic bytes,
/// whatever its name, as it is otherwise. `head` receives the first
/// `headBytes`; with `wholeStream` false a gzip file is decompressed only
/// that far. With `sink`, a plain file is read through too (its total is
/// what was read); without, a plain file's total is its size.
streamResult
readStream(const std::string & fileName, std::size_t headBytes, bool wholeStream, const streamSink & sink = {});

} // namespace mend
