// Label lists of the command lines ("1,2,5-7"), parsed the same way by every tool.
#pragma once

#include "common/mendError.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace mend
{

/// The first faulty item of a label list; each tool turns it into its own message.
class labelListError : public MendError
{
public:
  enum class fault
  {
    emptyItem, ///< nothing between two commas, or at an end
    badNumber, ///< number() is not a plain decimal in the allowed range
    backwards  ///< a range whose last label is below its first
  };

  labelListError(fault kind, const std::string & text, const std::string & item, const std::string & number);

  fault kind() const { return m_Kind; }
  /// The comma-separated item at fault.
  const std::string & item() const { return m_Item; }
  /// For badNumber: the part of the item that is not a label (the whole item,
  /// or one side of its dash).
  const std::string & number() const { return m_Number; }

private:
  fault m_Kind;
  std::string m_Item;
  std::string m_Number;
};

/// "1,2,5-7" -> the ranges [1,1], [2,2], [5,7], in the order given, repeats
/// kept. Each label is a plain decimal (digits only, leading zeros allowed, at
/// most `longestNumber` characters) from `lowest` to `highest`; a range is
/// split at its first dash. Throws labelListError for the first faulty item.
std::vector<std::array<int, 2>>
parseLabelRanges(const std::string & text, int lowest, int highest, std::size_t longestNumber);

} // namespace mend
