// The small integer generator of the system (splitmix64): its output is fixed
// by its seed alone, on every machine and with every compiler, so sampled
// training sets, model files and the demo phantoms never change with them.
#pragma once

#include <cstdint>

namespace mend
{

/// The splitmix64 finaliser: spreads every input bit over the whole word.
std::uint64_t
splitMix64Mix(std::uint64_t z);

/// splitmix64: state advanced by the golden ratio, each output the finaliser of the state.
class splitMix64
{
public:
  explicit splitMix64(std::uint64_t seed)
    : m_State(seed)
  {
  }
  std::uint64_t next();
  /// A double in [0, 1) from the upper 53 bits of next(), formed exactly.
  double uniform();

private:
  std::uint64_t m_State;
};

} // namespace mend
