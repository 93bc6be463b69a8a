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

} // namespace mend
