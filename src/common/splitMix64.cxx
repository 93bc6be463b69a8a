// splitmix64.
#include "common/splitMix64.h"

namespace mend
{

std::uint64_t
splitMix64Mix(std::uint64_t z)
{
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::uint64_t
splitMix64::next()
{
  m_State += 0x9E3779B97F4A7C15ULL;
  return splitMix64Mix(m_State);
}

double
splitMix64::uniform()
{
  // 53 bits fill a double's mantissa exactly, and times 2^-53 is exact too:
  // the value is the same on every IEEE machine, and always below 1.
  return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

} // namespace mend
