// Outside text (file names, words read from files) as it may appear in a message.
#pragma once

#include <string>

namespace mend
{

/// `text` with every control byte (0x00-0x1f and 0x7f) written as \xHH, so that
/// a quoted name or file word can neither break a one-line message nor send
/// commands to the terminal. Other bytes, UTF-8 included, are kept.
std::string
escapeControlBytes(const std::string & text);

} // namespace mend
