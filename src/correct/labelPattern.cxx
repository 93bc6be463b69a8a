// File-name patterns: a safe subset of printf with one integer conversion.
//
// The patterns come from the command line, so they are never handed to printf
// as a format: the one conversion is parsed here and formatted here.
#include "correct/labelPattern.h"

#include "common/mendError.h"

#include <cstdint>
#include <cstring>

namespace mend
{

namespace
{

struct integerConversion
{
  bool present = false;
  bool leftAlign = false;
  bool plusSign = false;
  bool spaceSign = false;
  bool zeroPad = false;
  int width = 0;
  int precision = -1; // -1: none given
};

// A pattern split around its one conversion, "%%" already turned into '%'.
struct parsedPattern
{
  std::string prefix;
  integerConversion conversion;
  std::string suffix;
};

[[noreturn]] void
refusePattern(const std::string & pattern, const std::string & reason)
{
  throw MendError("file-name pattern '" + pattern + "' is refused: " + reason +
                  " (allowed: one integer conversion such as %04d, and %% for a percent sign)");
}

// Reads the digits at `position` as a count no larger than the longest name;
// anything larger could only give names that are refused anyway.
int
readCount(const std::string & pattern, std::size_t & position, const char * what)
{
  int value = 0;
  while (position < pattern.size() && pattern[position] >= '0' && pattern[position] <= '9')
  {
    value = value * 10 + (pattern[position] - '0');
    if (value > static_cast<int>(maxPatternResultLength))
    {
      refusePattern(pattern, std::string("its ") + what + " is larger than " + std::to_string(maxPatternResultLength));
    }
    ++position;
  }
  return value;
}

parsedPattern
parseLabelPattern(const std::string & pattern)
{
  parsedPattern parsed;
  std::string * literal = &parsed.prefix;
  std::size_t i = 0;
  while (i < pattern.size())
  {
    if (pattern[i] != '%')
    {
      literal->push_back(pattern[i++]);
      continue;
    }
    const std::size_t start = i++;
    if (i < pattern.size() && pattern[i] == '%')
    {
      literal->push_back('%');
      ++i;
      continue;
    }
    if (parsed.conversion.present)
    {
      refusePattern(pattern, "it holds more than one conversion");
    }
    integerConversion & conversion = parsed.conversion;
    conversion.present = true;
    // Flags, in any order and repeated as printf allows; '#' has no effect on
    // a decimal conversion.
    for (; i < pattern.size() && std::strchr("-+ #0", pattern[i]) != nullptr && pattern[i] != '\0'; ++i)
    {
      conversion.leftAlign = conversion.leftAlign || pattern[i] == '-';
      conversion.plusSign = conversion.plusSign || pattern[i] == '+';
      conversion.spaceSign = conversion.spaceSign || pattern[i] == ' ';
      conversion.zeroPad = conversion.zeroPad || pattern[i] == '0';
    }
    conversion.width = readCount(pattern, i, "width");
    if (i < pattern.size() && pattern[i] == '.')
    {
      ++i;
      conversion.precision = readCount(pattern, i, "precision");
    }
    if (i < pattern.size() && pattern[i] == '*')
    {
      refusePattern(pattern, "'*' (width or precision from an argument) is not allowed");
    }
    if (i >= pattern.size())
    {
      refusePattern(pattern, "it ends with an unfinished conversion '" + pattern.substr(start) + "'");
    }
    const char type = pattern[i];
    if (type == 'h' || type == 'l' || type == 'L' || type == 'q' || type == 'j' || type == 'z' || type == 't')
    {
      refusePattern(pattern, "length modifiers such as '" + std::string(1, type) + "' are not allowed");
    }
    if (type != 'd' && type != 'i')
    {
      refusePattern(pattern, "'" + pattern.substr(start, i + 1 - start) + "' is not an integer conversion (d or i)");
    }
    ++i;
    literal = &parsed.suffix;
  }
  return parsed;
}

// printf's %d of `value` under the flags, width and precision of `conversion`.
std::string
formatInteger(const integerConversion & conversion, int value)
{
  const std::int64_t wide = value;
  const std::uint64_t magnitude = static_cast<std::uint64_t>(wide < 0 ? -wide : wide);
  std::string digits = std::to_string(magnitude);
  if (conversion.precision >= 0)
  {
    if (conversion.precision == 0 && magnitude == 0)
    {
      digits.clear();
    }
    else if (digits.size() < static_cast<std::size_t>(conversion.precision))
    {
      digits.insert(0, static_cast<std::size_t>(conversion.precision) - digits.size(), '0');
    }
  }
  const std::string sign = wide < 0 ? "-" : conversion.plusSign ? "+" : conversion.spaceSign ? " " : "";
  const std::size_t length = sign.size() + digits.size();
  const std::size_t width = static_cast<std::size_t>(conversion.width);
  if (width <= length)
  {
    return sign + digits;
  }
  const std::size_t padding = width - length;
  if (conversion.leftAlign)
  {
    return sign + digits + std::string(padding, ' ');
  }
  // As in printf, '0' pads after the sign and yields to '-' and to a precision.
  if (conversion.zeroPad && conversion.precision < 0)
  {
    return sign + std::string(padding, '0') + digits;
  }
  return std::string(padding, ' ') + sign + digits;
}

} // namespace

void
checkLabelPattern(const std::string & pattern)
{
  parseLabelPattern(pattern);
}

std::string
expandLabelPattern(const std::string & pattern, int label)
{
  const parsedPattern parsed = parseLabelPattern(pattern);
  std::string name = parsed.prefix;
  if (parsed.conversion.present)
  {
    name += formatInteger(parsed.conversion, label);
    name += parsed.suffix;
  }
  if (name.size() > maxPatternResultLength)
  {
    throw MendError("file-name pattern '" + pattern + "' gives for label " + std::to_string(label) + " a name of " +
                    std::to_string(name.size()) + " characters (at most " + std::to_string(maxPatternResultLength) +
                    ")");
  }
  return name;
}

std::string
literalPattern(const std::string & text)
{
  std::string pattern;
  for (const char c : text)
  {
    pattern.push_back(c);
    if (c == '%')
    {
      pattern.push_back('%');
    }
  }
  return pattern;
}

} // namespace mend
