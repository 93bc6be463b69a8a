// The strict whole-stream inflate of image files.
#include "common/gzipStream.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <vector>

namespace mend
{

// Reads an image file once from front to back, gathering its first headBytes bytes, its byte count
// and a worded fault, while an optional sink receives the content in order, piece by piece. The
// first two bytes choose the path: plain files are copied as they are, gzip ones go through zlib
// member by member, with head and total running on across members. wholeStream matters for gzip
// only: without it the loop stops once the head is full, so total covers just what was inflated
// and later damage goes unnoticed.
streamResult
readStream(const std::string & fileName, std::size_t headBytes, bool wholeStream, const streamSink & sink)
{
  streamResult result;
  std::ifstream in(fileName, std::ios::binary);
  if (!in)
  {
    result.fault = "cannot be opened: " + std::string(std::strerror(errno));
    return result;
  }
  std::vector<unsigned char> input(1 << 16);
  in.read(reinterpret_cast<char *>(input.data()), 2);
  const bool gzip = in.gcount() == 2 && input[0] == 0x1f && input[1] == 0x8b;
  // A file shorter than two bytes leaves the stream failed, and seekg would then do nothing.
  in.clear();
  in.seekg(0);
  if (!gzip)
  {
    result.head.resize(headBytes);
    in.read(&result.head[0], static_cast<std::streamsize>(headBytes));
    result.head.resize(static_cast<std::size_t>(in.gcount()));
    if (sink)
    {
      // The sink gets the file from its first byte, so the head is read a second time.
      in.clear();
      in.seekg(0);
      std::vector<unsigned char> chunk(1 << 20);
      while (in)
      {
        in.read(reinterpret_cast<char *>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        // The last short read fails the stream but still delivers bytes; gcount passes them on
        // before the loop ends.
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        if (got == 0)
        {
          break;
        }
        sink(chunk.data(), got);
        result.total += got;
      }
      return result;
    }
    struct stat status;
    if (stat(fileName.c_str(), &status) == 0)
    {
      result.total = static_cast<std::uint64_t>(status.st_size);
    }
    return result;
  }
  z_stream z;
  std::memset(&z, 0, sizeof z);
  // 16 + 15: a gzip wrapper, whose CRC-32 and length zlib checks at its end.
  if (inflateInit2(&z, 16 + 15) != Z_OK)
  {
    result.fault = "cannot be read: the decompressor cannot start";
    return result;
  }
  std::vector<unsigned char> output(1 << 18);
  // Tells a cut file from a complete one: input running out inside a member is a fault, between
  // members the normal end.
  bool inMember = true;
  bool ended = false;
  while (!ended)
  {
    if (z.avail_in == 0)
    {
      in.read(reinterpret_cast<char *>(input.data()), static_cast<std::streamsize>(input.size()));
      z.next_in = input.data();
      z.avail_in = static_cast<uInt>(in.gcount());
      if (z.avail_in == 0)
      {
        if (inMember)
        {
          result.fault = "is damaged: the compressed data end before the image does";
        }
        break;
      }
    }
    if (!inMember)
    {
      // Another member may follow a finished one; anything else is not part of the image.
      if (z.avail_in < 2 && in.peek() == EOF && z.avail_in == 1)
      {
        result.fault = "is damaged: other data follow the compressed image";
        break;
      }
      // When a buffer ends after a member's first byte, only that byte is checked here; inflate
      // checks the second.
      if (z.next_in[0] != 0x1f || (z.avail_in > 1 && z.next_in[1] != 0x8b))
      {
        result.fault = "is damaged: other data follow the compressed image";
        break;
      }
      // Starts a fresh header, CRC and length but keeps the unread input.
      inflateReset(&z);
      inMember = true;
    }
    z.next_out = output.data();
    z.avail_out = static_cast<uInt>(output.size());
    const int status = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = output.size() - z.avail_out;
    if (result.head.size() < headBytes)
    {
      // With headBytes 352 and a first piece of 262144 bytes, 352 are taken and later pieces add
      // none.
      result.head.append(reinterpret_cast<const char *>(output.data()),
                         std::min(produced, headBytes - result.head.size()));
    }
    if (sink && produced > 0)
    {
      sink(output.data(), produced);
    }
    result.total += produced;
    if (status == Z_STREAM_END)
    {
      inMember = false;
    }
    else if (status == Z_DATA_ERROR || status == Z_NEED_DICT)
    {
      // zlib's words for the gzip trailer's CRC-32 and length checks.
      const std::string reason = z.msg ? z.msg : "invalid data";
      result.fault = reason == "incorrect data check" ? "is damaged: the compressed data fail their CRC check"
                     : reason == "incorrect length check"
                       ? "is damaged: the compressed data fail their length check"
                       : "is damaged: the compressed data are corrupt (" + reason + ")";
      break;
    }
    else if (status == Z_MEM_ERROR)
    {
      result.fault = "cannot be read: not enough memory to decompress it";
      break;
    }
    else if (status != Z_OK && status != Z_BUF_ERROR)
    {
      result.fault = "is damaged: the compressed data are corrupt";
      break;
    }
    if (!wholeStream && result.head.size() >= headBytes)
    {
      ended = true;
    }
  }
  inflateEnd(&z);
  return result;
}

} // namespace mend
