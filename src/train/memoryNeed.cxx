// Memory needs of training and the memory of the machine.
#include "train/memoryNeed.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <unistd.h>

namespace mend
{

namespace
{

// A control-group limit file holds a byte count or "max"; absent or "max" means no limit.
std::uint64_t
readLimitFile(const char * fileName)
{
  std::ifstream in(fileName);
  std::string word;
  if (!(in >> word) || word.empty() || word.find_first_not_of("0123456789") != std::string::npos)
  {
    return 0;
  }
  return std::stoull(word);
}

} // namespace

std::uint64_t
sampleMatrixBytes(std::int64_t samples, std::int64_t features)
{
  return static_cast<std::uint64_t>(samples) * static_cast<std::uint64_t>(features) * sizeof(double);
}

std::uint64_t
trainingBytes(std::int64_t samples, std::int64_t features, unsigned int threads)
{
  const std::uint64_t entries = static_cast<std::uint64_t>(samples) * static_cast<std::uint64_t>(features);
  const std::uint64_t perSample = 4 + 4 * 8 + 24 * static_cast<std::uint64_t>(std::max(1u, threads));
  return entries * (8 + 4) + entries / 8 + static_cast<std::uint64_t>(samples) * perSample;
}

std::uint64_t
machineMemoryBytes()
{
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  std::uint64_t bytes = pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * pageSize : 0;
  for (const char * limitFile : { "/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes" })
  {
    const std::uint64_t limit = readLimitFile(limitFile);
    if (limit > 0 && (bytes == 0 || limit < bytes))
    {
      bytes = limit;
    }
  }
  return bytes;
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

std::string
memoryRefusal(int label, std::int64_t samples, std::int64_t features, unsigned int threads, std::uint64_t machineBytes)
{
  const std::string name = "label " + std::to_string(label);
  if (samples > std::numeric_limits<std::int32_t>::max())
  {
    return name + " has " + std::to_string(samples) +
           " samples, more than the trainer takes (2147483647); lower --sample-rate";
  }
  const std::uint64_t need = trainingBytes(samples, features, threads);
  if (machineBytes > 0 && need > machineBytes)
  {
    return name + " needs about " + megabytesText(need) + " to train (" + std::to_string(samples) + " samples x " +
           std::to_string(features) + " features) but this machine has " + megabytesText(machineBytes) +
           "; lower --sample-rate or --patch";
  }
  return std::string();
}

std::string
megabytesText(std::uint64_t bytes)
{
  char text[64];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

} // namespace mend
