// Splitting separated text into cells.
#include "common/splitAt.h"

namespace mend
{

// Cuts text at each separator in one left-to-right pass.
std::vector<std::string>
splitAt(const std::string & text, char separator)
{
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (;;)
  {
    const std::size_t end = text.find(separator, start);
    cells.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos)
    {
      return cells;
    }
    // After a trailing separator start equals text.size(), where substr still gives the empty last
    // cell.
    start = end + 1;
  }
}

} // namespace mend
