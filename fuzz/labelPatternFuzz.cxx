// Fuzz target: the file-name pattern expander. The input's first line is the
// label (decimal, wrapped into the int range), the rest is the pattern. A
// pattern the checker accepts is one printf can be trusted with, so the
// expansion is compared with snprintf's; and a literal pattern made from any
// text expands to that text.
#include "common/mendError.h"
#include "correct/labelPattern.h"
#include "fuzzSupport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
  const std::string input(reinterpret_cast<const char *>(data), size);
  const std::size_t lineEnd = input.find('\n');
  const std::string labelText = input.substr(0, lineEnd);
  const std::string pattern = lineEnd == std::string::npos ? std::string() : input.substr(lineEnd + 1);
  const int label = static_cast<int>(static_cast<std::uint32_t>(std::strtoull(labelText.c_str(), nullptr, 10)));

  bool accepted = true;
  try
  {
    mend::checkLabelPattern(pattern);
  }
  catch (const mend::MendError &)
  {
    accepted = false;
  }

  std::string name;
  bool expanded = false;
  try
  {
    name = mend::expandLabelPattern(pattern, label);
    expanded = true;
  }
  catch (const mend::MendError &)
  {
    // An accepted pattern may only fail by the length of its result, which
    // the comparison with printf below checks.
  }
  if (expanded && !accepted)
  {
    mendFuzz::broken("a refused pattern expands");
  }

  // printf stops at a zero byte, the expander does not: compare without them.
  if (accepted && pattern.find('\0') == std::string::npos)
  {
    std::vector<char> buffer(pattern.size() + 2 * 4095 + 64);
    const int length = std::snprintf(buffer.data(), buffer.size(), pattern.c_str(), label);
    if (length < 0 || static_cast<std::size_t>(length) >= buffer.size())
    {
      mendFuzz::broken("snprintf failed on an accepted pattern");
    }
    const std::string reference(buffer.data(), static_cast<std::size_t>(length));
    if (expanded ? name != reference : reference.size() <= mend::maxPatternResultLength)
    {
      mendFuzz::broken("label " + std::to_string(label) + ": '" + name + "' where printf gives '" + reference + "'");
    }
  }

  // Any text, made literal, expands to itself.
  if (pattern.size() <= mend::maxPatternResultLength)
  {
    std::string literal;
    try
    {
      literal = mend::expandLabelPattern(mend::literalPattern(pattern), label);
    }
    catch (const mend::MendError & error)
    {
      mendFuzz::broken("a literal pattern is refused: " + std::string(error.what()));
    }
    if (literal != pattern)
    {
      mendFuzz::broken("a literal pattern does not expand to its text");
    }
  }
  return 0;
}
