// The memory of the machine and of this process's control group.
#include "common/memoryInfo.h"

#include "common/filePaths.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace mend
{

namespace
{

// A control-group limit file holds a byte count or "max"; absent or "max" means no limit.
std::uint64_t
readLimitFile(const std::string & fileName)
{
  std::ifstream in(fileName);
  std::string word;
  if (!(in >> word) || word.empty() || word.size() > 19 || word.find_first_not_of("0123456789") != std::string::npos)
  {
    return 0;
  }
  return std::stoull(word);
}

std::uint64_t
smallerKnown(std::uint64_t a, std::uint64_t b)
{
  if (a == 0)
  {
    return b;
  }
  return b == 0 || a < b ? a : b;
}

} // namespace

std::uint64_t
controlGroupLimitBytes()
{
  // Lines "0::/path" (v2) and "4:memory:/path" (v1); the limit is the
  // smallest one set on the path from the group up to the root.
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  std::uint64_t limit = 0;
  while (std::getline(in, line))
  {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos)
    {
      continue;
    }
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    std::string root;
    std::string file;
    if (controllers.empty())
    {
      root = "/sys/fs/cgroup";
      file = "memory.max";
    }
    else if (("," + controllers + ",").find(",memory,") != std::string::npos)
    {
      root = "/sys/fs/cgroup/memory";
      file = "memory.limit_in_bytes";
    }
    else
    {
      continue;
    }
    while (true)
    {
      limit = smallerKnown(limit, readLimitFile(root + (path == "/" ? std::string() : path) + "/" + file));
      if (path.empty() || path == "/" || path.find('/') == std::string::npos)
      {
        break;
      }
      path = folderOf(path);
    }
  }
  // v1 reports "no limit" as a huge page-rounded number.
  return limit >= (std::uint64_t{ 1 } << 62) ? 0 : limit;
}

std::uint64_t
machineMemoryBytes()
{
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  const std::uint64_t bytes = pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * pageSize : 0;
  return smallerKnown(bytes, controlGroupLimitBytes());
}

std::uint64_t
availableMemoryBytes()
{
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line))
  {
    unsigned long long kilobytes = 0;
    if (std::sscanf(line.c_str(), "MemAvailable: %llu kB", &kilobytes) == 1)
    {
      return static_cast<std::uint64_t>(kilobytes) * 1024;
    }
  }
  return 0;
}

std::uint64_t
usableMemoryBytes()
{
  return smallerKnown(availableMemoryBytes(), controlGroupLimitBytes());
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
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

} // namespace mend
