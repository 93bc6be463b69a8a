// An image file's bytes against what its header needs.
#include "common/streamCheck.h"

#include "common/filePaths.h"
#include "common/gzipInflate.h"
#include "common/gzipStream.h"
#include "common/imageChecks.h"
#include "common/memoryInfo.h"
#include "common/metaImageHeader.h"
#include "common/niftiHeader.h"
#include "common/plainRead.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace mend
{

// Compares the bytes an image file holds with what its header asks for, cheap checks first.
// contentFault settles which files hold header and data, works out the bytes needed, and tests
// plain size and memory before it runs streamFault or hands the check back for a later call.
// streamFault goes through the whole stream and can copy its bytes on the way. Faults come back as
// text such as "is damaged: ...", and an empty string means none was found.
std::string
streamFault(const streamCheck & check, unsigned char * voxels)
{
  if (!check.active)
  {
    return std::string();
  }
  // The buffer must have room for end bytes, header included: offset 352 and 1000 voxels make 352
  // + 4000 = 4352.
  const std::uint64_t end = voxels != nullptr ? check.offset + check.voxels * sizeof(float) : 0;
  // libdeflate first, where it can take the whole stream; zlib's strict pass
  // otherwise, and for every fault, so that its words are the ones reported.
  streamResult data;
  const wholeInflate fast = inflateWhole(check.dataFile, voxels, end);
  const std::optional<std::uint64_t> plain =
    fast.done || voxels == nullptr ? std::nullopt : readPlainInParallel(check.dataFile, voxels, end);
  if (fast.done)
  {
    data.total = fast.total;
  }
  else if (plain)
  {
    data.total = *plain;
  }
  else
  {
    std::uint64_t position = 0;
    const streamSink copyStream = [&](const unsigned char * bytes, std::size_t count)
    {
      // Bytes past end are still counted, since the total is compared with check.needed below, but
      // not copied. With end 4352, a block of 1000 at position 4000 copies 352.
      if (position < end)
      {
        std::memcpy(voxels + position, bytes, static_cast<std::size_t>(std::min<std::uint64_t>(count, end - position)));
      }
      position += count;
    };
    data = readStream(check.dataFile, 0, true, voxels != nullptr ? copyStream : streamSink{});
  }
  if (!data.fault.empty())
  {
    const std::string damaged = "is damaged: ";
    if (!check.pair)
    {
      return data.fault;
    }
    // Puts the data file's name inside the message, after "is damaged: ", because the user may
    // have named the header half.
    return data.fault.compare(0, damaged.size(), damaged) == 0
             ? damaged + "in its data file '" + check.dataFile + "', " + data.fault.substr(damaged.size())
             : "needs the file '" + check.dataFile + "', which " + data.fault;
  }
  // A longer stream passes. The copy is already made here, so on a fault the buffer may be only
  // partly filled.
  if (data.total < check.needed)
  {
    return "is damaged: the" + check.where + " holds " + std::to_string(data.total) + " bytes but its header needs " +
           std::to_string(check.needed) + " (the voxels start at byte " + std::to_string(check.offset) + ")";
  }
  return std::string();
}

std::string
contentFault(const std::string & fileName, bool memoryCheck, streamCheck * deferred)
{
  std::string headerFile = fileName;
  std::string dataFile = fileName;
  bool pair = false;
  for (const char * ending : { ".hdr", ".hdr.gz", ".img", ".img.gz" })
  {
    if (endsWith(fileName, ending))
    {
      const std::string base = withoutEnding(fileName, ending);
      pair = true;
      // The plain half is preferred to the .gz one, and its name is also kept when neither exists,
      // so that the fault below names a file.
      headerFile = isRegularFile(base + ".hdr") || !isRegularFile(base + ".hdr.gz") ? base + ".hdr" : base + ".hdr.gz";
      dataFile = isRegularFile(base + ".img") || !isRegularFile(base + ".img.gz") ? base + ".img" : base + ".img.gz";
      break;
    }
  }
  if (!pair && (endsWith(fileName, ".mha") || endsWith(fileName, ".mhd")))
  {
    return metaImageFault(fileName);
  }
  if (!pair && !endsWith(fileName, ".nii") && !endsWith(fileName, ".nii.gz"))
  {
    return std::string();
  }
  if (pair)
  {
    for (const std::string & part : { headerFile, dataFile })
    {
      const std::string fault = openFault(part);
      if (!fault.empty())
      {
        return "needs the file '" + part + "', which " + fault;
      }
    }
  }
  streamResult head = readStream(headerFile, 540, false);
  if (!head.fault.empty())
  {
    return head.fault;
  }
  niftiHeader fields;
  const std::string headerFault = niftiHeaderFault(head.head, fields);
  // With fields.known false and no fault, the empty string returned ends the checks here and the
  // file passes.
  if (!headerFault.empty() || !fields.known)
  {
    return headerFault;
  }
  const std::uint64_t voxels = voxelCount(fields);
  std::uint64_t imageBytes = 0;
  // An overflowing product becomes the largest value, so it reads as too much; wrapped, 2^62
  // voxels of 8 bytes would need 0 bytes.
  if (__builtin_mul_overflow(voxels, static_cast<std::uint64_t>(fields.bytesPerVoxel), &imageBytes))
  {
    imageBytes = std::numeric_limits<std::uint64_t>::max();
  }
  // One file: the voxels never start inside the header.
  const std::uint64_t offset =
    pair ? static_cast<std::uint64_t>(fields.voxOffset)
         : std::max<std::uint64_t>(static_cast<std::uint64_t>(fields.voxOffset), fields.headerBytes);
  std::uint64_t needed = 0;
  if (__builtin_add_overflow(offset, imageBytes, &needed))
  {
    needed = std::numeric_limits<std::uint64_t>::max();
  }
  // A plain file's size is known at once, so a tiny file that claims a huge
  // grid is refused before the memory check and any decompression.
  streamResult data = readStream(dataFile, 0, false);
  // A fault or a total of 0 is not judged here but left to the whole-stream check.
  const bool plain = data.fault.empty() && data.total > 0 && !endsWith(dataFile, ".gz");
  const std::string where = pair ? " data file '" + dataFile + "'" : std::string(" file");
  if (plain && data.total < needed)
  {
    return "is damaged: the" + where + " holds " + std::to_string(data.total) + " bytes but its header needs " +
           std::to_string(needed) + " (the voxels start at byte " + std::to_string(offset) + ")";
  }
  if (memoryCheck)
  {
    // Counts 4 bytes a voxel whatever type the file stores, as the voxels are held as floats.
    std::uint64_t floatBytes = 0;
    if (__builtin_mul_overflow(voxels, std::uint64_t{ 4 }, &floatBytes))
    {
      floatBytes = std::numeric_limits<std::uint64_t>::max();
    }
    const std::string shortfall =
      memoryShortfall(floatBytes, std::to_string(voxels) + " voxels as 32-bit floats", usableMemoryBytes());
    if (!shortfall.empty())
    {
      return shortfall;
    }
  }
  streamCheck check;
  check.active = true;
  check.pair = pair;
  check.dataFile = dataFile;
  check.where = where;
  check.needed = needed;
  check.offset = offset;
  check.plainFloats = fields.plainFloats && !pair;
  check.voxels = voxels;
  // Only this point writes to deferred, so after an earlier return a fresh streamCheck stays
  // inactive and streamFault passes it at once. An empty result here means only that nothing is
  // wrong so far.
  if (deferred != nullptr)
  {
    *deferred = check;
    return std::string();
  }
  return streamFault(check);
}

} // namespace mend
