// A double's bits and back, for the trainer's branch-free sums and its sort
// keys. Internal to src/boost.
#pragma once

#include <cstdint>
#include <cstring>

namespace mend
{

inline std::uint64_t
bitsOf(double value)
{
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

inline double
doubleOf(std::uint64_t bits)
{
  double value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

} // namespace mend
