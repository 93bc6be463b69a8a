// The memory of the machine, of this process's control group, and of the process.
#include "common/memoryInfo.h"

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

std::string
fileText(const std::string & fileName)
{
  std::ifstream in(fileName);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string>
words(const std::string & line)
{
  std::istringstream in(line);
  std::vector<std::string> result;
  std::string word;
  while (in >> word)
  {
    result.push_back(word);
  }
  return result;
}

// mountinfo writes a space, tab, newline or backslash of a path as \ooo.
std::string
unescapeMountPath(const std::string & text)
{
  std::string path;
  for (std::size_t i = 0; i < text.size(); ++i)
  {
    const bool octal = text[i] == '\\' && i + 3 < text.size() && text.find_first_not_of("01234567", i + 1) >= i + 4;
    if (octal)
    {
      path += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    }
    else
    {
      path += text[i];
    }
  }
  return path;
}

bool
hasOption(const std::string & options, const std::string & option)
{
  std::istringstream in(options);
  std::string item;
  while (std::getline(in, item, ','))
  {
    if (item == option)
    {
      return true;
    }
  }
  return false;
}

// The limit files of `group` (a path in a hierarchy mounted at `mountPoint`
// from its `mountRoot`), from the group up to the mount point.
std::vector<std::string>
limitFilesUpTo(const std::string & mountPoint,
               const std::string & mountRoot,
               std::string group,
               const std::string & fileName)
{
  // Inside a namespace or a container the mount shows the group's own part of
  // the hierarchy: strip the part of the path the mount leaves out.
  if (mountRoot != "/" && group.compare(0, mountRoot.size(), mountRoot) == 0 &&
      (group.size() == mountRoot.size() || group[mountRoot.size()] == '/'))
  {
    group = group.substr(mountRoot.size());
  }
  while (group.size() > 1 && group.back() == '/')
  {
    group.pop_back();
  }
  std::vector<std::string> files;
  for (;;)
  {
    const std::string folder = group.empty() || group == "/" ? mountPoint : mountPoint + group;
    files.push_back(folder + "/" + fileName);
    if (group.empty() || group == "/")
    {
      break;
    }
    group = group.substr(0, group.find_last_of('/'));
  }
  return files;
}

// A "Key:   123 kB" line of a /proc file, in bytes; 0 when it is not there.
std::uint64_t
kilobyteField(const char * file, const char * key)
{
  std::ifstream in(file);
  std::string line;
  const std::string lead = std::string(key) + ":";
  while (std::getline(in, line))
  {
    unsigned long long kilobytes = 0;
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

std::vector<std::string>
ownLimitFiles()
{
  return memoryLimitFiles(fileText("/proc/self/cgroup"), fileText("/proc/self/mountinfo"));
}

// A byte count, or 0 for "max", a missing file or anything else.
std::uint64_t
readByteCount(const std::string & fileName)
{
  std::ifstream in(fileName);
  std::string word;
  if (!(in >> word) || word.empty() || word.size() > 20 || word.find_first_not_of("0123456789") != std::string::npos)
  {
    return 0;
  }
  return std::stoull(word);
}

} // namespace

std::vector<std::string>
memoryLimitFiles(const std::string & cgroupText, const std::string & mountInfoText)
{
  // /proc/self/cgroup: "0::/path" (v2), "4:memory:/path" or "5:cpu,memory:/path" (v1).
  std::string v1Group;
  std::string v2Group;
  bool haveV1 = false;
  bool haveV2 = false;
  std::istringstream cgroups(cgroupText);
  std::string line;
  while (std::getline(cgroups, line))
  {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos)
    {
      continue;
    }
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string group = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty())
    {
      v2Group = group;
      haveV2 = true;
    }
    else if (hasOption(controllers, "memory"))
    {
      v1Group = group;
      haveV1 = true;
    }
  }
  // mountinfo: "id parent major:minor root mountPoint options [optional...] - type source superOptions".
  std::istringstream mounts(mountInfoText);
  while (std::getline(mounts, line))
  {
    const std::vector<std::string> fields = words(line);
    std::size_t dash = 0;
    while (dash < fields.size() && fields[dash] != "-")
    {
      ++dash;
    }
    if (dash < 5 || dash + 1 >= fields.size())
    {
      continue;
    }
    const std::string & type = fields[dash + 1];
    const std::string superOptions = dash + 3 < fields.size() ? fields[dash + 3] : std::string();
    const std::string root = unescapeMountPath(fields[3]);
    const std::string mountPoint = unescapeMountPath(fields[4]);
    if (haveV1 && type == "cgroup" && hasOption(superOptions, "memory"))
    {
      return limitFilesUpTo(mountPoint, root, v1Group, "memory.limit_in_bytes");
    }
    if (haveV2 && !haveV1 && type == "cgroup2")
    {
      return limitFilesUpTo(mountPoint, root, v2Group, "memory.max");
    }
  }
  return {};
}

std::uint64_t
lowestLimit(const std::vector<std::string> & files)
{
  std::uint64_t lowest = 0;
  for (const auto & file : files)
  {
    const std::uint64_t limit = readByteCount(file);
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
  std::uint64_t bytes =
    pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) : 0;
  const std::uint64_t limit = controlGroupLimitBytes();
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
    const std::string folder = file.substr(0, file.find_last_of('/') + 1);
    const bool v2 = file.compare(folder.size(), std::string::npos, "memory.max") == 0;
    const std::uint64_t usage = readByteCount(folder + (v2 ? "memory.current" : "memory.usage_in_bytes"));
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
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

void
returnLargeBlocksWhenFreed()
{
#if defined(__GLIBC__)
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
  return statusBytes("VmHWM");
}

} // namespace mend
