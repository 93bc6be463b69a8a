// A stream that swallows what it is given, for progress lines nobody reads.
#pragma once

#include <ostream>

namespace mend
{

/// A stream whose output goes nowhere; one per thread, so workers may share the call.
std::ostream &
nullStream();

} // namespace mend
