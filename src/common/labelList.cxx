// Parsing label lists into ranges.
#include "common/labelList.h"

#include "common/splitAt.h"

namespace mend
{

// Turns text such as "1,2,5-7" into inclusive ranges and stops with an exception at the first item
// that breaks the rules. parseLabelRanges splits the text at commas and each item at its dash, and
// parseLabel checks and converts each side. The exception carries the kind of fault, the item and
// the failing part, so that a caller can word its own message.
labelListError::labelListError(fault kind,
                               const std::string & text,
                               const std::string & item,
                               const std::string & number)
  : MendError("label list '" + text + "': '" + item + "' is not a label or a range such as 5-7")
  , m_Kind(kind)
  , m_Item(item)
  , m_Number(number)
{
}

namespace
{

bool
parseLabel(const std::string & text, int lowest, int highest, std::size_t longestNumber, int & label)
{
  // The length bound comes first, so the number always fits a long long.
  if (text.empty() || text.size() > longestNumber || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos)
  {
    return false;
  }
  const long long value = std::stoll(text);
  if (value < lowest || value > highest)
  {
    return false;
  }
  // Both bounds are ints, so a value between them survives the cast.
  label = static_cast<int>(value);
  return true;
}

} // namespace

std::vector<std::array<int, 2>>
parseLabelRanges(const std::string & text, int lowest, int highest, std::size_t longestNumber)
{
  std::vector<std::array<int, 2>> ranges;
  for (const std::string & item : splitAt(text, ','))
  {
    if (item.empty())
    {
      throw labelListError(labelListError::fault::emptyItem, text, item, item);
    }
    const std::size_t dash = item.find('-');
    // An item without a dash serves as both ends: "4" gives [4,4]. For "5-7-9" the second part is
    // "7-9", which parseLabel rejects for its dash.
    const std::string firstText = dash == std::string::npos ? item : item.substr(0, dash);
    const std::string lastText = dash == std::string::npos ? item : item.substr(dash + 1);
    std::array<int, 2> range{ { 0, 0 } };
    for (std::size_t side = 0; side < 2; ++side)
    {
      const std::string & number = side == 0 ? firstText : lastText;
      if (!parseLabel(number, lowest, highest, longestNumber, range[side]))
      {
        throw labelListError(labelListError::fault::badNumber, text, item, number);
      }
    }
    // Equal ends pass: "5-5" gives [5,5].
    if (range[1] < range[0])
    {
      throw labelListError(labelListError::fault::backwards, text, item, item);
    }
    ranges.push_back(range);
  }
  return ranges;
}

} // namespace mend
