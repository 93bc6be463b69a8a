// Control bytes of outside text, escaped for messages.
#include "common/quotedText.h"

namespace mend
{

// Copies the text byte by byte, writing a newline as \x0a; the unsigned cast keeps UTF-8 bytes
// from comparing as negative, and so as below 0x20.
std::string
escapeControlBytes(const std::string & text)
{
  static const char digits[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text)
  {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f)
    {
      escaped += "\\x";
      escaped += digits[byte >> 4];
      escaped += digits[byte & 0x0f];
    }
    else
    {
      escaped += c;
    }
  }
  return escaped;
}

} // namespace mend
