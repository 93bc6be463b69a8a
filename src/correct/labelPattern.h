// File names built from printf-style patterns and a label number.
#pragma once

#include <cstddef>
#include <string>

namespace mend
{

/// The longest file name a pattern may give.
constexpr std::size_t maxPatternResultLength = 4095;

/// Throws MendError unless `pattern` holds no conversion or exactly one integer
/// conversion (d or i with optional flags among "-+ #0", width and precision as
/// digits, no '*' and no length modifier), plus "%%". Widths and precisions
/// above 4095 are refused too, since every name they give would be too long.
void
checkLabelPattern(const std::string & pattern);

/// The pattern formatted with `label`, as printf would format it; checks it
/// first, and refuses results longer than 4095 characters (MendError).
std::string
expandLabelPattern(const std::string & pattern, int label);

/// `text` with every '%' doubled, so that it expands to itself (for a folder
/// put in front of a pattern).
std::string
literalPattern(const std::string & text);

} // namespace mend
