// The voxels a MetaImage header needs against the bytes there are.
#include "common/metaImageHeader.h"

#include "common/filePaths.h"
#include "common/imageChecks.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <utility>

namespace mend
{

// Reads the text header line by line, gathers the fields that fix the image's size in bytes, and
// compares that need with the bytes on disk. The header loop stops at ElementDataFile, whose value
// then picks the branch: LOCAL measures what follows the header in the same file, another name
// measures that separate file. An empty result means no fault was found or the case is not judged
// here, as when the file cannot be opened and no line is read.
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
    // Taken after each line, so that at the break below it marks the first byte after the
    // ElementDataFile line.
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
      // Blank text becomes empty, and the carriage return of a CRLF line goes too, which would
      // otherwise spoil the exact comparisons below.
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
        // The sign is tested first, so a negative size is never cast to a huge unsigned factor.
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
        // A type not in the table leaves 0, which ends the check below without a fault.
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
      // With LOCAL the voxels start here, and binary bytes must not be parsed as header lines.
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
  // For example, DimSize 256 256 100 with MET_SHORT and one channel needs 6553600 * 2 = 13107200
  // bytes, plus HeaderSize.
  if (__builtin_mul_overflow(voxels, channels * static_cast<std::uint64_t>(elementBytes), &needed) ||
      __builtin_add_overflow(needed, static_cast<std::uint64_t>(headerSize), &needed))
  {
    // Saturating keeps a wrapped, small product from passing as a size the file satisfies.
    needed = std::numeric_limits<std::uint64_t>::max();
  }
  struct stat status;
  if (dataFile == "LOCAL")
  {
    if (stat(fileName.c_str(), &status) != 0)
    {
      return std::string();
    }
    // If the header's last line has no newline, tellg gives -1, the largest value once unsigned;
    // the minimum caps it at the file size, so 0 bytes are held.
    const std::uint64_t held = static_cast<std::uint64_t>(status.st_size) -
                               std::min<std::uint64_t>(headerEnd, static_cast<std::uint64_t>(status.st_size));
    if (held < needed)
    {
      return "is damaged: the file holds " + std::to_string(held) +
             " bytes of voxels after its header but the header needs " + std::to_string(needed);
    }
    return std::string();
  }
  // A relative name is taken from the header's folder, not the working directory.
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

} // namespace mend
