// Cells of a separated text: the tab-separated lists the tools read (manifests,
// pair lists) and the comma-separated values of their command lines.
#pragma once

#include <string>
#include <vector>

namespace mend
{

/// The cells of `text` between `separator`s, as they stand: n separators give
/// n + 1 cells, empty ones included, so a missing cell is seen as such.
std::vector<std::string>
splitAt(const std::string & text, char separator);

} // namespace mend
