// The escaping of outside text (file names, cells) quoted in messages.
#include "common/quotedText.h"

#include <gtest/gtest.h>

#include <string>

TEST(QuotedText, ControlBytesAreEscapedAndOtherBytesKept)
{
  const struct
  {
    std::string text;
    std::string escaped;
  } cases[] = {
    { "models/subj", "models/subj" },
    { std::string("a\0b", 3), "a\\x00b" },
    { "bell\a", "bell\\x07" },
    { "\x1b[2J", "\\x1b[2J" },
    { "two\nlines\r", "two\\x0alines\\x0d" },
    { "tab\there", "tab\\x09here" },
    { "\x7f\x1f", "\\x7f\\x1f" },
    { "h\xc3\xa4ppchen \\x07", "h\xc3\xa4ppchen \\x07" }, // UTF-8 and a backslash stay
    { "", "" },
  };
  for (const auto & c : cases)
  {
    EXPECT_EQ(mend::escapeControlBytes(c.text), c.escaped) << c.escaped;
  }
}
