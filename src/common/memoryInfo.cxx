// The memory of the machine, of this process's control group, and of the process.
#include "common/memoryInfo.h"

#include "common/controlGroup.h"

#include <cstdio>
#include <fstream>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sstream>
#include <unistd.h>

namespace mend
{

namespace
{

// A "Key:   123 kB" line of a /proc file, in bytes; 0 when it is not there.
std::uint64_t
kilobyteField(const char * file, const char * key)
{
  std::ifstream in(file);
  std::string line;
  // The colon makes the whole key match, so a longer key that merely begins with the same letters
  // is passed over.
  const std::string lead = std::string(key) + ":";
  while (std::getline(in, line))
  {
    unsigned long long kilobytes = 0;
    // The comparison runs first: it fails on a line shorter than the lead, so sscanf never starts
    // beyond the line's end. A line "VmRSS:   123 kB" yields 123 * 1024 = 125952 bytes. If the
    // file cannot be opened, the loop body never runs and the result is 0.
    if (line.compare(0, lead.size(), lead) == 0 && std::sscanf(line.c_str() + lead.size(), "%llu kB", &kilobytes) == 1)
    {
      return static_cast<std::uint64_t>(kilobytes) * 1024;
    }
  }
  return 0;
}

std::uint64_t
meminfoBytes(const char * key)
{
  return kilobyteField("/proc/meminfo", key);
}

std::uint64_t
statusBytes(const char * key)
{
  return kilobyteField("/proc/self/status", key);
}

// A group's limit file in either hierarchy.
std::vector<std::string>
limitFiles(const controlGroupFolders & groups)
{
  std::vector<std::string> files;
  for (const auto & folder : groups.folders)
  {
    files.push_back(folder + (groups.unified ? "/memory.max" : "/memory.limit_in_bytes"));
  }
  return files;
}

std::vector<std::string>
ownLimitFiles()
{
  return limitFiles(ownControlGroupFolders("memory"));
}

// A byte count, or 0 for "max", a missing file or anything else.
std::uint64_t
readByteCount(const std::string & fileName)
{
  const std::vector<std::string> words = controlGroupFileWords(fileName);
  if (words.empty() || words[0].size() > 20 || words[0].find_first_not_of("0123456789") != std::string::npos)
  {
    return 0;
  }
  return std::stoull(words[0]);
}

} // namespace

std::vector<std::string>
memoryLimitFiles(const std::string & cgroupText, const std::string & mountInfoText)
{
  // Works from the texts passed in, whereas ownLimitFiles looks up the running process's groups;
  // both share limitFiles, so the file names agree.
  return limitFiles(controlGroupFoldersOf("memory", cgroupText, mountInfoText));
}

std::uint64_t
lowestLimit(const std::vector<std::string> & files)
{
  std::uint64_t lowest = 0;
  for (const auto & file : files)
  {
    const std::uint64_t limit = readByteCount(file);
    // Zero means "no limit" here and must not win as the lowest: limits of 0, 800 and 500 give
    // 500.
    if (limit > 0 && (lowest == 0 || limit < lowest))
    {
      lowest = limit;
    }
  }
  return lowest;
}

std::uint64_t
controlGroupLimitBytes()
{
  const std::uint64_t limit = lowestLimit(ownLimitFiles());
  // v1 reports "no limit" as a huge page-rounded number.
  return limit >= (std::uint64_t{ 1 } << 62) ? 0 : limit;
}

std::uint64_t
machineMemoryBytes()
{
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  // sysconf returns -1 on failure, hence the tests for positive values before the casts to
  // unsigned.
  std::uint64_t bytes =
    pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) : 0;
  const std::uint64_t limit = controlGroupLimitBytes();
  // When the physical size is unknown, the group limit alone is the answer.
  if (limit > 0 && (bytes == 0 || limit < bytes))
  {
    bytes = limit;
  }
  return bytes;
}

std::uint64_t
availableMemoryBytes()
{
  return meminfoBytes("MemAvailable");
}

std::uint64_t
usableMemoryBytes()
{
  std::uint64_t bytes = availableMemoryBytes();
  // Every group from the process's own up to the root: its limit less its usage.
  for (const auto & file : ownLimitFiles())
  {
    const std::uint64_t limit = readByteCount(file);
    if (limit == 0 || limit >= (std::uint64_t{ 1 } << 62))
    {
      continue;
    }
    // The folder keeps its trailing slash, so the rest of the path is the bare file name. That
    // name tells the hierarchy, and with it which usage file lies beside the limit.
    const std::string folder = file.substr(0, file.find_last_of('/') + 1);
    const bool v2 = file.compare(folder.size(), std::string::npos, "memory.max") == 0;
    const std::uint64_t usage = readByteCount(folder + (v2 ? "memory.current" : "memory.usage_in_bytes"));
    // Usage can exceed the limit, and the unsigned subtraction would then wrap to a huge number. A
    // limit of 1000 with 300 used leaves 700.
    const std::uint64_t left = usage < limit ? limit - usage : 0;
    if (bytes == 0 || left < bytes)
    {
      bytes = left;
    }
  }
  return bytes;
}

std::string
memoryShortfall(std::uint64_t need, const std::string & what, std::uint64_t usable)
{
  if (usable == 0 || need <= usable)
  {
    return std::string();
  }
  return "needs about " + megabytesText(need) + " of memory (" + what + ") but only " + megabytesText(usable) +
         " are available";
}

std::string
megabytesText(std::uint64_t bytes)
{
  char text[64];
  // Divides by 1e6, not 1024 * 1024, so 222300000 bytes read "222.3 MB". Even the largest 64-bit
  // count fits the buffer.
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

void
returnLargeBlocksWhenFreed()
{
#if defined(__GLIBC__)
  // Setting the threshold explicitly also turns off glibc's own adjustment of it, which is why the
  // call matters even though the value equals the usual starting bound.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

void
releaseFreedMemory()
{
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

std::uint64_t
residentBytes()
{
  return statusBytes("VmRSS");
}

std::uint64_t
peakResidentBytes()
{
  // The kernel keeps this high-water mark itself, so a peak between two calls still counts.
  return statusBytes("VmHWM");
}

} // namespace mend
