// File names built from printf-style patterns and a label number.
#pragma once

#include <string>

namespace mend
{

/// Throws MendError unless `pattern` holds no conversion or exactly one integer
/// conversion (d or i with optional flags, width and precision), plus "%%".
void checkLabelPattern(const std::string & pattern);

/// The pattern formatted with `label`; checks it first, and refuses results
/// longer than 4095 characters (MendError).
std::string expandLabelPattern(const std::string & pattern, int label);

} // namespace mend
