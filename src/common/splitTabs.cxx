// Splitting tab-separated lines.
#include "common/splitTabs.h"

namespace mend
{

// Cuts a line at its tabs in one left-to-right pass; even an empty line gives one cell, so the
// result is never empty.
std::vector<std::string>
splitTabs(const std::string & line)
{
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (;;)
  {
    const std::size_t tab = line.find('\t', start);
    cells.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos)
    {
      return cells;
    }
    start = tab + 1;
  }
}

} // namespace mend
