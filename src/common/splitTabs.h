// Cells of a tab-separated line, for the lists the tools read (manifests, pair lists).
#pragma once

#include <string>
#include <vector>

namespace mend
{

/// The cells of `line` between tabs, as they stand: n tabs give n + 1 cells,
/// empty ones included, so a missing cell is seen as such.
std::vector<std::string>
splitTabs(const std::string & line);

} // namespace mend
