// Image files checked whole before reading and after writing.
#include "common/imageFiles.h"

#include "common/completeFile.h"
#include "common/filePaths.h"
#include "common/guardedRun.h"
#include "common/memoryInfo.h"
#include "common/mendError.h"
#include "common/parallel.h"

#include "itkImageIOFactory.h"
#include "nifti1_io.h"

#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// The NIfTI library's own messages (to standard error, naming temporary
// files) are turned off: every fault they report is reported here on one line.
extern "C" void
nifti_set_debug_level(int level);

namespace mend
{

namespace
{

void
quietNiftiLibrary()
{
  static const bool quiet = []
  {
    nifti_set_debug_level(0);
    return true;
  }();
  (void)quiet;
}

bool
endsWith(const std::string & text, const std::string & ending)
{
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

std::string
withoutEnding(const std::string & text, const std::string & ending)
{
  return text.substr(0, text.size() - ending.size());
}

// "does not exist", "cannot be opened: Permission denied", "is not a file", or
// "" when the file can be opened for reading.
std::string
openFault(const std::string & fileName)
{
  struct stat status;
  if (stat(fileName.c_str(), &status) != 0)
  {
    return errno == ENOENT ? std::string("does not exist") : "cannot be opened: " + std::string(std::strerror(errno));
  }
  if (!S_ISREG(status.st_mode))
  {
    return "is not a file";
  }
  const int fd = open(fileName.c_str(), O_RDONLY);
  if (fd < 0)
  {
    return "cannot be opened: " + std::string(std::strerror(errno));
  }
  close(fd);
  return std::string();
}

bool
existsAsFile(const std::string & fileName)
{
  struct stat status;
  return stat(fileName.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The bytes of a file as a reader of its format sees them: a gzip file
// decompressed (every member, each with its CRC and length checked), any
// other file as it is. `head` receives the first `headBytes` of them; with
// `wholeStream` false a gzip file is decompressed only that far.
struct streamResult
{
  std::string fault; ///< "" when the stream is whole
  std::string head;
  std::uint64_t total = 0; ///< all bytes (only meaningful when read whole)
};

// `sink`, when given, receives every byte of the stream in order (a plain
// file is then read through too, and its total is what was read).
using streamSink = std::function<void(const unsigned char * bytes, std::size_t count)>;

streamResult
readStream(const std::string & fileName, std::size_t headBytes, bool wholeStream, const streamSink & sink = {})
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
  in.clear();
  in.seekg(0);
  if (!gzip)
  {
    result.head.resize(headBytes);
    in.read(&result.head[0], static_cast<std::streamsize>(headBytes));
    result.head.resize(static_cast<std::size_t>(in.gcount()));
    if (sink)
    {
      in.clear();
      in.seekg(0);
      std::vector<unsigned char> chunk(1 << 20);
      while (in)
      {
        in.read(reinterpret_cast<char *>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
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
      if (z.next_in[0] != 0x1f || (z.avail_in > 1 && z.next_in[1] != 0x8b))
      {
        result.fault = "is damaged: other data follow the compressed image";
        break;
      }
      inflateReset(&z);
      inMember = true;
    }
    z.next_out = output.data();
    z.avail_out = static_cast<uInt>(output.size());
    const int status = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = output.size() - z.avail_out;
    if (result.head.size() < headBytes)
    {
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

// The fields of a NIfTI-1 / Analyze (348-byte) or NIfTI-2 (540-byte) header
// that fix how many bytes the image needs.
struct niftiFields
{
  bool known = false; ///< false: not a header this check knows; ITK decides
  int axes = 0;
  std::array<std::int64_t, 8> dim{};
  int bytesPerVoxel = 0;
  double voxOffset = 0;
  unsigned headerBytes = 348;
  /// A one-file NIfTI-1 image of 32-bit floats in this machine's byte order
  /// whose voxels are stored unscaled: what the file holds from the voxel
  /// offset on are the image's floats, as the image library reads them.
  bool plainFloats = false;
};

template<typename T>
T
field(const std::string & head, std::size_t at, bool swap)
{
  T value;
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, head.data() + at, sizeof(T));
  if (swap)
  {
    for (std::size_t i = 0; i < sizeof(T) / 2; ++i)
    {
      std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
    }
  }
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// Bytes per voxel of a NIfTI datatype code, 0 for codes this check does not know.
int
datatypeBytes(int code)
{
  switch (code)
  {
    case 2:
    case 256:
      return 1;
    case 4:
    case 512:
      return 2;
    case 8:
    case 16:
    case 768:
    case 2304:
      return 4;
    case 32:
    case 64:
    case 1024:
    case 1280:
      return 8;
    case 128:
      return 3;
    case 1536:
    case 1792:
      return 16;
    case 2048:
      return 32;
    default:
      return 0;
  }
}

std::string
parseNifti(const std::string & head, niftiFields & fields)
{
  if (head.size() < 4)
  {
    return "is damaged: the file ends inside its header";
  }
  const std::int32_t size = field<std::int32_t>(head, 0, false);
  const std::int32_t swapped = field<std::int32_t>(head, 0, true);
  const bool two = size == 540 || swapped == 540;
  if (!(size == 348 || swapped == 348 || two))
  {
    return std::string();
  }
  const bool swap = swapped == 348 || swapped == 540;
  fields.headerBytes = two ? 540 : 348;
  if (head.size() < fields.headerBytes)
  {
    return "is damaged: the file ends inside its header";
  }
  int datatype = 0;
  if (two)
  {
    datatype = field<std::int16_t>(head, 12, swap);
    for (int i = 0; i < 8; ++i)
    {
      fields.dim[i] = field<std::int64_t>(head, 16 + 8 * i, swap);
    }
    fields.voxOffset = static_cast<double>(field<std::int64_t>(head, 168, swap));
  }
  else
  {
    datatype = field<std::int16_t>(head, 70, swap);
    for (int i = 0; i < 8; ++i)
    {
      fields.dim[i] = field<std::int16_t>(head, 40 + 2 * i, swap);
    }
    fields.voxOffset = field<float>(head, 108, swap);
  }
  fields.axes = static_cast<int>(fields.dim[0]);
  if (fields.axes < 1 || fields.axes > 7)
  {
    return "is damaged: its header gives dim[0] = " + std::to_string(fields.dim[0]) + " (the number of axes, 1 to 7)";
  }
  for (int i = 1; i <= fields.axes; ++i)
  {
    if (fields.dim[i] < 1)
    {
      return "is damaged: its header gives dim[" + std::to_string(i) + "] = " + std::to_string(fields.dim[i]) +
             " (every axis needs at least 1 voxel)";
    }
  }
  if (!(fields.voxOffset >= 0.0) || fields.voxOffset > 9.0e18)
  {
    return "is damaged: its header gives the voxel offset " + std::to_string(fields.voxOffset);
  }
  // ITK derives the direction matrix from the spacing and the orientation
  // fields; a NaN or infinity there aborts its decomposition inside the
  // reader (the whole program, with no message of ours), so such a header is
  // refused here.
  if (!two)
  {
    // The NIfTI library takes any "n+" or "ni" magic (whatever its version
    // digit) for NIfTI, and then uses the orientation fields.
    const bool nifti = head.compare(344, 2, "n+") == 0 || head.compare(344, 2, "ni") == 0;
    std::vector<std::size_t> orientation;
    for (int i = 1; i <= std::min(fields.axes, 3); ++i)
    {
      orientation.push_back(76 + 4 * static_cast<std::size_t>(i));
    }
    if (nifti && field<std::int16_t>(head, 252, swap) > 0)
    {
      for (std::size_t at = 256; at < 280; at += 4)
      {
        orientation.push_back(at);
      }
    }
    if (nifti && field<std::int16_t>(head, 254, swap) > 0)
    {
      for (std::size_t at = 280; at < 328; at += 4)
      {
        orientation.push_back(at);
      }
    }
    for (const std::size_t at : orientation)
    {
      if (!std::isfinite(field<float>(head, at, swap)))
      {
        return "is damaged: its header's voxel spacing or orientation is not a finite number";
      }
    }
  }
  fields.bytesPerVoxel = datatypeBytes(datatype);
  fields.known = fields.bytesPerVoxel > 0;
  if (!two && !swap && head.compare(344, 4, std::string("n+1\0", 4)) == 0 && datatype == 16 && fields.axes == 3)
  {
    const float slope = field<float>(head, 112, false);
    const float intercept = field<float>(head, 116, false);
    const std::uint32_t one = 1;
    unsigned char firstByte = 0;
    std::memcpy(&firstByte, &one, 1);
    fields.plainFloats = firstByte == 1 && (slope == 0.0f || slope == 1.0f) && intercept == 0.0f &&
                         fields.voxOffset >= 352.0 && fields.voxOffset == std::floor(fields.voxOffset);
  }
  return std::string();
}

// Voxels of the grid, saturated at the largest value on overflow.
std::uint64_t
voxelCount(const niftiFields & fields)
{
  std::uint64_t count = 1;
  for (int i = 1; i <= fields.axes; ++i)
  {
    if (__builtin_mul_overflow(count, static_cast<std::uint64_t>(fields.dim[i]), &count))
    {
      return std::numeric_limits<std::uint64_t>::max();
    }
  }
  return count;
}

// MetaImage (.mha, .mhd) with uncompressed voxels: its reader only prints a
// message when the voxels end early, and reads the rest as zeros; so the
// bytes after the header (.mha, ElementDataFile = LOCAL) or the data file's
// size is checked against DimSize, ElementType and the channels.
std::string
metaImageFault(const std::string & fileName)
{
  std::ifstream in(fileName, std::ios::binary);
  std::string line;
  std::uint64_t voxels = 1;
  bool haveSize = false;
  int elementBytes = 0;
  std::uint64_t channels = 1;
  bool compressed = false;
  long long headerSize = 0;
  std::string dataFile;
  std::uint64_t headerEnd = 0;
  while (std::getline(in, line))
  {
    headerEnd = static_cast<std::uint64_t>(in.tellg());
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos)
    {
      continue;
    }
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    auto trim = [](std::string & text)
    {
      const std::size_t first = text.find_first_not_of(" \t\r");
      const std::size_t last = text.find_last_not_of(" \t\r");
      text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    };
    trim(key);
    trim(value);
    std::istringstream values(value);
    if (key == "DimSize")
    {
      long long d = 0;
      haveSize = true;
      while (values >> d)
      {
        if (d < 1 || __builtin_mul_overflow(voxels, static_cast<std::uint64_t>(d), &voxels))
        {
          return d < 1 ? "is damaged: its header gives DimSize " + value + " (every axis needs at least 1 voxel)"
                       : "is damaged: its header gives DimSize " + value;
        }
      }
    }
    else if (key == "ElementType")
    {
      static const std::pair<const char *, int> types[] = {
        { "MET_CHAR", 1 }, { "MET_UCHAR", 1 }, { "MET_SHORT", 2 },  { "MET_USHORT", 2 },    { "MET_INT", 4 },
        { "MET_UINT", 4 }, { "MET_FLOAT", 4 }, { "MET_DOUBLE", 8 }, { "MET_LONG_LONG", 8 }, { "MET_ULONG_LONG", 8 },
      };
      for (const auto & type : types)
      {
        elementBytes = value == type.first ? type.second : elementBytes;
      }
    }
    else if (key == "ElementNumberOfChannels")
    {
      values >> channels;
    }
    else if (key == "CompressedData")
    {
      compressed = value == "True" || value == "true";
    }
    else if (key == "HeaderSize")
    {
      values >> headerSize;
    }
    else if (key == "ElementDataFile")
    {
      dataFile = value;
      break;
    }
  }
  // Compressed voxels, lists of files and unknown types are left to ITK.
  if (!haveSize || elementBytes == 0 || compressed || dataFile.empty() || dataFile.find(' ') != std::string::npos ||
      dataFile == "LIST" || headerSize < 0)
  {
    return std::string();
  }
  std::uint64_t needed = 0;
  if (__builtin_mul_overflow(voxels, channels * static_cast<std::uint64_t>(elementBytes), &needed) ||
      __builtin_add_overflow(needed, static_cast<std::uint64_t>(headerSize), &needed))
  {
    needed = std::numeric_limits<std::uint64_t>::max();
  }
  struct stat status;
  if (dataFile == "LOCAL")
  {
    if (stat(fileName.c_str(), &status) != 0)
    {
      return std::string();
    }
    const std::uint64_t held =
      static_cast<std::uint64_t>(status.st_size) - std::min<std::uint64_t>(headerEnd, status.st_size);
    if (held < needed)
    {
      return "is damaged: the file holds " + std::to_string(held) +
             " bytes of voxels after its header but the header needs " + std::to_string(needed);
    }
    return std::string();
  }
  const std::string path = dataFile[0] == '/' ? dataFile : folderPartOf(fileName) + dataFile;
  const std::string fault = openFault(path);
  if (!fault.empty())
  {
    return "needs the file '" + path + "', which " + fault;
  }
  stat(path.c_str(), &status);
  if (static_cast<std::uint64_t>(status.st_size) < needed)
  {
    return "is damaged: its data file '" + path + "' holds " + std::to_string(status.st_size) +
           " bytes but its header needs " + std::to_string(needed);
  }
  return std::string();
}

// The last check of a file's bytes: the whole data stream, decompressed,
// against what its header needs. Inactive when nothing is left to check.
struct streamCheck
{
  bool active = false;
  bool pair = false;
  /// The voxels are the file's floats from `offset` on (niftiFields::plainFloats).
  bool plainFloats = false;
  std::uint64_t voxels = 0;
  std::string dataFile;
  std::string where;
  std::uint64_t needed = 0;
  std::uint64_t offset = 0;
};

// With `voxels` (a check of plainFloats), the image's bytes of the stream
// are copied there on the way.
std::string
streamFault(const streamCheck & check, unsigned char * voxels = nullptr)
{
  if (!check.active)
  {
    return std::string();
  }
  std::uint64_t position = 0;
  const std::uint64_t first = check.offset;
  const std::uint64_t end = check.offset + check.voxels * sizeof(float);
  const streamSink copyVoxels = [&](const unsigned char * bytes, std::size_t count)
  {
    const std::uint64_t from = std::max(position, first);
    const std::uint64_t to = std::min(position + count, end);
    if (from < to)
    {
      std::memcpy(voxels + (from - first), bytes + (from - position), static_cast<std::size_t>(to - from));
    }
    position += count;
  };
  const streamResult data = readStream(check.dataFile, 0, true, voxels != nullptr ? copyVoxels : streamSink{});
  if (!data.fault.empty())
  {
    const std::string damaged = "is damaged: ";
    if (!check.pair)
    {
      return data.fault;
    }
    return data.fault.compare(0, damaged.size(), damaged) == 0
             ? damaged + "in its data file '" + check.dataFile + "', " + data.fault.substr(damaged.size())
             : "needs the file '" + check.dataFile + "', which " + data.fault;
  }
  if (data.total < check.needed)
  {
    return "is damaged: the" + check.where + " holds " + std::to_string(data.total) + " bytes but its header needs " +
           std::to_string(check.needed) + " (the voxels start at byte " + std::to_string(check.offset) + ")";
  }
  return std::string();
}

// The checks of the file's bytes against its header (NIfTI and Analyze:
// .nii, .nii.gz, .hdr/.img[.gz]); other formats pass here and are left to ITK.
// With `deferred`, the whole-stream check is not made but described there,
// to be made by streamFault (a compressed stream is the slow part).
std::string
contentFault(const std::string & fileName, bool memoryCheck, streamCheck * deferred = nullptr)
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
      headerFile = existsAsFile(base + ".hdr") || !existsAsFile(base + ".hdr.gz") ? base + ".hdr" : base + ".hdr.gz";
      dataFile = existsAsFile(base + ".img") || !existsAsFile(base + ".img.gz") ? base + ".img" : base + ".img.gz";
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
  niftiFields fields;
  const std::string headerFault = parseNifti(head.head, fields);
  if (!headerFault.empty() || !fields.known)
  {
    return headerFault;
  }
  const std::uint64_t voxels = voxelCount(fields);
  std::uint64_t imageBytes = 0;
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
  const bool plain = data.fault.empty() && data.total > 0 && !endsWith(dataFile, ".gz");
  const std::string where = pair ? " data file '" + dataFile + "'" : std::string(" file");
  if (plain && data.total < needed)
  {
    return "is damaged: the" + where + " holds " + std::to_string(data.total) + " bytes but its header needs " +
           std::to_string(needed) + " (the voxels start at byte " + std::to_string(offset) + ")";
  }
  if (memoryCheck)
  {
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
  if (deferred != nullptr)
  {
    *deferred = check;
    return std::string();
  }
  return streamFault(check);
}

// ITK's NIfTI IO takes the direction matrix apart (a singular value
// decomposition in single precision) from the orientation matrices the NIfTI
// library computes out of the header's spacing, quaternion and affine rows.
// Header fields that are finite can still give a matrix entry that is not a
// finite single-precision number, or one so large that the decomposition
// overflows, which aborts the process or makes it loop for ever; so beside the
// fields themselves (in parseNifti) the matrices are checked as the library
// computes them.
std::string
orientationFault(const std::string & fileName)
{
  nifti_image * image = nifti_image_read(fileName.c_str(), 0);
  if (image == nullptr)
  {
    return std::string(); // ITK's reader says what it thinks of the file
  }
  // The decomposition squares and sums entries in single precision: beyond
  // 1e18 (millimetres; no scanner comes near) that overflows to infinity.
  constexpr float largestEntry = 1e18f;
  const auto usable = [&](const mat44 & matrix)
  {
    for (const auto & row : matrix.m)
    {
      for (const float value : row)
      {
        if (!(std::fabs(value) <= largestEntry))
        {
          return false;
        }
      }
    }
    return true;
  };
  const bool fine = usable(image->qto_xyz) && (image->sform_code <= 0 || usable(image->sto_xyz)) &&
                    std::fabs(image->dx) <= largestEntry && std::fabs(image->dy) <= largestEntry &&
                    std::fabs(image->dz) <= largestEntry;
  nifti_image_free(image);
  return fine ? std::string() : "is damaged: its header's voxel spacing or orientation is not a finite number";
}

// The whole check; `memoryCheck` false for files just written. With
// `deferred`, the whole-stream check is left to the caller (streamFault),
// whose fault then comes before any other this returns.
std::string
fileFault(const std::string & fileName, imageHeader * header, bool memoryCheck, streamCheck * deferred = nullptr)
{
  std::string fault = openFault(fileName);
  if (!fault.empty())
  {
    return fault;
  }
  // The bytes first: ITK's NIfTI IO does not recognise a damaged file at all.
  fault = contentFault(fileName, memoryCheck, deferred);
  if (!fault.empty())
  {
    return fault;
  }
  itk::ImageIOBase::Pointer io = itk::ImageIOFactory::CreateImageIO(fileName.c_str(), itk::ImageIOFactory::ReadMode);
  if (io.IsNull())
  {
    return "is not an image file that can be read";
  }
  if (std::string(io->GetNameOfClass()) == "NiftiImageIO")
  {
    fault = orientationFault(fileName);
    if (!fault.empty())
    {
      return fault;
    }
  }
  try
  {
    io->SetFileName(fileName);
    io->ReadImageInformation();
  }
  catch (const itk::ExceptionObject & error)
  {
    return "cannot be read: " + oneLine(error.GetDescription());
  }
  const unsigned int dimensions = io->GetNumberOfDimensions();
  std::string fullSize;
  bool extraAxes = false;
  for (unsigned int axis = 0; axis < dimensions; ++axis)
  {
    fullSize += (axis ? "x" : "") + std::to_string(io->GetDimensions(axis));
    extraAxes = extraAxes || (axis >= 3 && io->GetDimensions(axis) != 1);
  }
  if (dimensions < 3 || extraAxes)
  {
    return "is not a 3-D image (its size is " + fullSize + ")";
  }
  if (io->GetNumberOfComponents() != 1)
  {
    return "has " + std::to_string(io->GetNumberOfComponents()) + " values per voxel; a scalar image is needed";
  }
  if (header != nullptr)
  {
    for (unsigned int axis = 0; axis < 3; ++axis)
    {
      header->size[axis] = io->GetDimensions(axis);
    }
  }
  return std::string();
}

void
syncPath(const std::string & path)
{
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd >= 0)
  {
    fsync(fd);
    close(fd);
  }
}

// Some ITK writers (NIfTI among them) only print a message when they cannot
// open their output file or the disk is full, so the file itself is the proof
// of a write: it must be there and read back whole.
void
requireWrittenFile(const std::string & writtenName, const std::string & fileName)
{
  if (!existsAsFile(writtenName))
  {
    throw itk::ExceptionObject(__FILE__, __LINE__, "cannot write image file '" + fileName + "'", ITK_LOCATION);
  }
  const std::string fault = fileFault(writtenName, nullptr, false);
  if (!fault.empty())
  {
    throw itk::ExceptionObject(__FILE__,
                               __LINE__,
                               "cannot write image file '" + fileName +
                                 "': the written file is incomplete or damaged (is the disk full?)",
                               ITK_LOCATION);
  }
}

// Standard error is closed while the writer runs: the NIfTI library prints
// some write failures (a full disk: "** ERROR: NWAD: wrote only N of M
// bytes") whatever its debug level, naming the temporary file; the check of
// the written file reports them on one line instead.
class quietStandardError
{
public:
  quietStandardError()
    : m_Saved(dup(2))
  {
    const int null = open("/dev/null", O_WRONLY);
    if (m_Saved >= 0 && null >= 0)
    {
      std::fflush(stderr);
      dup2(null, 2);
    }
    if (null >= 0)
    {
      close(null);
    }
  }
  ~quietStandardError()
  {
    if (m_Saved >= 0)
    {
      std::fflush(stderr);
      dup2(m_Saved, 2);
      close(m_Saved);
    }
  }
  quietStandardError(const quietStandardError &) = delete;
  quietStandardError & operator=(const quietStandardError &) = delete;

private:
  int m_Saved;
};

void
updateQuietly(VolumeWriter * writer)
{
  quietStandardError quiet;
  writer->Update();
}

} // namespace

std::string
sizeText(const imageHeader & header)
{
  return sizeText(header.size);
}

std::string
imageFileFault(const std::string & fileName, imageHeader * header)
{
  quietNiftiLibrary();
  return fileFault(fileName, header, true);
}

imageHeader
probeImageFile(const std::string & fileName, const std::string & what)
{
  imageHeader header;
  const std::string fault = imageFileFault(fileName, &header);
  if (!fault.empty())
  {
    throw MendError(what + " '" + fileName + "' " + fault);
  }
  return header;
}

namespace
{

// A file of unscaled floats (streamCheck::plainFloats) in one pass: the
// geometry from the image library's reading of the header, the voxels from
// the check's own decompression of the stream, straight into the image, so
// that neither a second decompression nor the library's second copy of the
// voxels is needed. Whatever the library makes of the header (an exception,
// another voxel count) leaves the read to the two-pass path (false).
bool
readFloatsInOnePass(VolumeReader * reader,
                    const std::string & fileName,
                    const streamCheck & check,
                    const std::function<void(const std::string &)> & refuse)
{
  Volume * output = reader->GetOutput();
  try
  {
    reader->SetFileName(fileName);
    reader->Modified();
    reader->UpdateOutputInformation();
  }
  catch (const itk::ExceptionObject &)
  {
    return false;
  }
  const Volume::RegionType region = output->GetLargestPossibleRegion();
  if (region.GetNumberOfPixels() != check.voxels || reader->GetImageIO() == nullptr ||
      reader->GetImageIO()->GetComponentType() != itk::ImageIOBase::IOComponentEnum::FLOAT ||
      reader->GetImageIO()->GetNumberOfComponents() != 1)
  {
    return false;
  }
  output->SetBufferedRegion(region);
  output->SetRequestedRegion(region);
  output->Allocate();
  const std::string fault = streamFault(check, reinterpret_cast<unsigned char *>(output->GetBufferPointer()));
  if (!fault.empty())
  {
    refuse(fault);
  }
  // The NIfTI library sets every float voxel that is not a finite number
  // (NaN, infinity) to 0 as it reads; so does this read.
  float * voxels = output->GetBufferPointer();
  const std::size_t count = static_cast<std::size_t>(check.voxels);
  constexpr std::size_t block = std::size_t(1) << 16;
  parallelChunks((count + block - 1) / block,
                 [&](std::size_t firstBlock, std::size_t lastBlock)
                 {
                   float * const last = voxels + std::min(count, lastBlock * block);
                   for (float * voxel = voxels + firstBlock * block; voxel != last; ++voxel)
                   {
                     if (!std::isfinite(*voxel))
                     {
                       *voxel = 0.0f;
                     }
                   }
                 });
  // The image is whole: the pipeline need not read it again.
  output->DataHasBeenGenerated();
  return true;
}

// Reads the whole of `fileName` with `reader` after the file check:
// the header and sizes first, then the decompression of the whole stream on
// a thread of its own while the image library reads the file. Its fault (a
// damaged or short stream), when there is one, is the one reported, as when
// it was found before the read, and the image read from such a file is
// dropped. A fault goes to `refuse`, which throws; the image library's
// exceptions pass through.
void
checkedRead(VolumeReader * reader,
            const std::string & fileName,
            const std::function<void(const std::string &)> & refuse)
{
  quietNiftiLibrary();
  streamCheck deferred;
  const std::string fault = fileFault(fileName, nullptr, true, &deferred);
  if (!fault.empty() && !deferred.active)
  {
    refuse(fault);
  }
  if (fault.empty() && deferred.plainFloats && readFloatsInOnePass(reader, fileName, deferred, refuse))
  {
    return;
  }
  std::string laterFault;
  std::exception_ptr checkError;
  std::thread checker(
    [&]
    {
      try
      {
        laterFault = streamFault(deferred);
      }
      catch (...)
      {
        checkError = std::current_exception();
      }
    });
  std::exception_ptr readError;
  if (fault.empty())
  {
    try
    {
      reader->SetFileName(fileName);
      // Read again and whole: a reused reader would otherwise keep the requested
      // region of an earlier, differently sized image, or skip an unchanged name.
      reader->Modified();
      reader->UpdateLargestPossibleRegion();
    }
    catch (...)
    {
      readError = std::current_exception();
    }
  }
  checker.join();
  if (checkError)
  {
    std::rethrow_exception(checkError);
  }
  if (!laterFault.empty())
  {
    refuse(laterFault);
  }
  if (!fault.empty())
  {
    refuse(fault);
  }
  if (readError)
  {
    std::rethrow_exception(readError);
  }
}

} // namespace

VolumePointer
readVolume(const std::string & fileName, const std::string & what)
{
  auto reader = VolumeReader::New();
  try
  {
    checkedRead(
      reader, fileName, [&](const std::string & fault) { throw MendError(what + " '" + fileName + "' " + fault); });
  }
  catch (const itk::ExceptionObject & error)
  {
    throw MendError(what + " '" + fileName + "' cannot be read: " + oneLine(error.GetDescription()));
  }
  VolumePointer volume = reader->GetOutput();
  // The reader, and the second copy of the voxels it keeps, go now.
  volume->DisconnectPipeline();
  return volume;
}

void
readVolumeWith(VolumeReader * reader, const std::string & fileName)
{
  checkedRead(reader,
              fileName,
              [&](const std::string & fault)
              {
                throw itk::ImageFileReaderException(
                  __FILE__, __LINE__, ("image '" + fileName + "' " + fault).c_str(), ITK_LOCATION);
              });
}

std::string
outputImageFault(const std::string & fileName)
{
  if (fileName.empty())
  {
    return "is empty";
  }
  const std::string base = baseNameOf(fileName);
  if (base.empty())
  {
    return "names a folder, not a file";
  }
  if (base.size() > static_cast<std::size_t>(NAME_MAX))
  {
    return "has a file name of " + std::to_string(base.size()) + " bytes, longer than the file system allows (" +
           std::to_string(NAME_MAX) + ")";
  }
  struct stat status;
  if (stat(fileName.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
  {
    return "is a folder";
  }
  // NIfTI takes its format from the last ending alone; a second image ending
  // before it confuses its file naming (x.nii.nii.gz, x.nii.gz.nii).
  for (const char * inner : { ".nii", ".hdr", ".img", ".nii.gz", ".hdr.gz", ".img.gz" })
  {
    for (const char * outer : { ".nii", ".nii.gz", ".hdr", ".img", ".img.gz", ".hdr.gz" })
    {
      if (endsWith(base, std::string(inner) + outer) && base.size() > std::strlen(inner) + std::strlen(outer))
      {
        return "has two image endings ('" + std::string(inner) + "' before '" + outer + "'); give it one, e.g. '" +
               withoutEnding(base, std::string(inner) + outer) + outer + "'";
      }
    }
  }
  itk::ImageIOBase::Pointer io = itk::ImageIOFactory::CreateImageIO(fileName.c_str(), itk::ImageIOFactory::WriteMode);
  if (io.IsNull())
  {
    return "has no image format for its ending (e.g. .nii.gz, .nii, .nrrd, .mha)";
  }
  const std::string folder = folderToOpen(fileName);
  if (stat(folder.c_str(), &status) != 0)
  {
    return "cannot be written: its folder '" + folder + "' " +
           (errno == ENOENT ? std::string("does not exist") : "cannot be opened: " + std::string(std::strerror(errno)));
  }
  if (!S_ISDIR(status.st_mode))
  {
    return "cannot be written: '" + folder + "' is not a folder";
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0)
  {
    return "cannot be written: its folder '" + folder + "' is not writable (" + std::strerror(errno) + ")";
  }
  return std::string();
}

namespace
{

// A temporary file that is removed unless it was moved into place.
class removedUnlessKept
{
public:
  explicit removedUnlessKept(std::string name)
    : m_Name(std::move(name))
  {
  }
  ~removedUnlessKept()
  {
    if (!m_Kept)
    {
      std::remove(m_Name.c_str());
    }
  }
  removedUnlessKept(const removedUnlessKept &) = delete;
  removedUnlessKept & operator=(const removedUnlessKept &) = delete;
  const std::string & name() const { return m_Name; }
  void keep() { m_Kept = true; }

private:
  std::string m_Name;
  bool m_Kept = false;
};

// How a two-file format names its second file: the ending of the name given
// to the writer, the endings the writer may give the second file, whether the
// given name is the data file, and the header line that names the data file
// ("" where the names alone pair them).
struct twoFileFormat
{
  const char * ending;
  std::vector<const char *> companionEndings;
  bool givenIsData;
  const char * reference;
};

const twoFileFormat *
twoFileFormatOf(const std::string & fileName)
{
  static const twoFileFormat formats[] = {
    { ".hdr", { ".img", ".img.gz" }, false, "" },
    { ".img.gz", { ".hdr.gz", ".hdr" }, true, "" },
    { ".img", { ".hdr" }, true, "" },
    { ".mhd", { ".raw", ".zraw" }, false, "ElementDataFile = " },
    { ".nhdr", { ".raw", ".raw.gz" }, false, "data file: " },
  };
  for (const auto & format : formats)
  {
    if (endsWith(fileName, format.ending))
    {
      return &format;
    }
  }
  return nullptr;
}

// Points the header's data-file line at the final data file's name; false
// when the header does not name the temporary one as expected.
bool
rewriteDataReference(const std::string & header,
                     const std::string & reference,
                     const std::string & from,
                     const std::string & to)
{
  std::string text;
  {
    std::ifstream in(header, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string line = reference + from + "\n";
  const std::size_t at = text.find(line);
  if (at == std::string::npos || (at > 0 && text[at - 1] != '\n'))
  {
    return false;
  }
  text.replace(at, line.size(), reference + to + "\n");
  std::ofstream out(header, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

} // namespace

void
writeVolumeCompletely(VolumeWriter * writer, const Volume * volume, const std::string & fileName)
{
  // A fresh image IO, chosen by the factory from the file name, for every
  // file: ITK 5.2's NIfTI IO, when reused, loses the file names of its last
  // write without freeing them, and a run writes all its images with one writer.
  writer->SetImageIO(nullptr);
  quietNiftiLibrary();
  // An exception of the writer removes the temporary files on its way out.
  temporaryFile part(fileName);
  // A two-file format: the writer puts the second file next to the first
  // under the same temporary stem; it is moved into place data first, header
  // last, so that a final header never names missing or half-written voxels.
  const twoFileFormat * format = twoFileFormatOf(fileName);
  std::vector<std::unique_ptr<removedUnlessKept>> companions;
  std::vector<std::string> finalCompanions;
  if (format != nullptr)
  {
    const std::string tempStem = withoutEnding(part.name(), format->ending);
    const std::string finalStem = withoutEnding(fileName, format->ending);
    for (const char * ending : format->companionEndings)
    {
      companions.push_back(std::make_unique<removedUnlessKept>(tempStem + ending));
      finalCompanions.push_back(finalStem + ending);
    }
  }
  writer->SetFileName(part.name().c_str());
  writer->SetInput(volume);
  try
  {
    updateQuietly(writer);
  }
  catch (const itk::ExceptionObject & error)
  {
    // The writer's reason, naming the file the user gave rather than its temporary name.
    std::string reason = oneLine(error.GetDescription());
    for (std::size_t at = reason.find(part.name()); at != std::string::npos;
         at = reason.find(part.name(), at + fileName.size()))
    {
      reason.replace(at, part.name().size(), fileName);
    }
    throw itk::ExceptionObject(
      error.GetFile(), error.GetLine(), "cannot write image file '" + fileName + "': " + reason, error.GetLocation());
  }
  const auto cannotWrite = [&](const std::string & why) {
    return itk::ExceptionObject(__FILE__, __LINE__, "cannot write image file '" + fileName + "'" + why, ITK_LOCATION);
  };
  std::size_t written = companions.size();
  for (std::size_t k = 0; k < companions.size(); ++k)
  {
    if (existsAsFile(companions[k]->name()))
    {
      written = k;
      break;
    }
  }
  if (format != nullptr && written == companions.size())
  {
    throw cannotWrite("");
  }
  requireWrittenFile(part.name(), fileName);
  if (format == nullptr)
  {
    syncPath(part.name());
    part.commit();
    syncPath(folderToOpen(fileName));
    return;
  }
  const std::string companionTemp = companions[written]->name();
  const std::string companionFinal = finalCompanions[written];
  if (*format->reference != '\0' &&
      !rewriteDataReference(part.name(), format->reference, baseNameOf(companionTemp), baseNameOf(companionFinal)))
  {
    throw cannotWrite(": its header does not name its data file as expected");
  }
  syncPath(companionTemp);
  syncPath(part.name());
  auto moveCompanion = [&]
  {
    if (std::rename(companionTemp.c_str(), companionFinal.c_str()) != 0)
    {
      throw MendError("cannot write '" + fileName + "': the finished file '" + companionFinal +
                      "' could not be moved into place (" + std::strerror(errno) + ")");
    }
    companions[written]->keep();
  };
  if (format->givenIsData)
  {
    part.commit();
    moveCompanion();
  }
  else
  {
    moveCompanion();
    part.commit();
  }
  syncPath(folderToOpen(fileName));
}

void
writeImageFileCompletely(const std::string & fileName, const std::function<void(const std::string & name)> & write)
{
  temporaryFile part(fileName);
  write(part.name());
  struct stat written;
  if (::stat(part.name().c_str(), &written) != 0 || !S_ISREG(written.st_mode) || written.st_size == 0)
  {
    throw itk::ExceptionObject(__FILE__, __LINE__, "cannot write image file '" + fileName + "'", ITK_LOCATION);
  }
  syncPath(part.name());
  part.commit();
  syncPath(folderToOpen(fileName));
}

void
checkOutputImage(const std::string & fileName)
{
  const std::string fault = outputImageFault(fileName);
  if (!fault.empty())
  {
    throw MendError("output image '" + fileName + "' " + fault);
  }
  removeStaleTemporaries(fileName);
  if (const twoFileFormat * format = twoFileFormatOf(fileName))
  {
    for (const char * ending : format->companionEndings)
    {
      removeStaleTemporaries(withoutEnding(fileName, format->ending) + ending);
    }
  }
}

} // namespace mend
