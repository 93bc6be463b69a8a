// File-name patterns: the accepted subset must format exactly as printf does,
// and everything else is refused with a message that names the pattern.
#include "correct/labelPattern.h"
#include "common/mendError.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

namespace
{

std::string
printfReference(const std::string & pattern, int label)
{
  // The longest name accepted has 4095 characters, so snprintf never cuts the reference short.
  char buffer[8192];
  // The pattern has passed checkLabelPattern, which is what makes it safe here.
  std::snprintf(buffer, sizeof buffer, pattern.c_str(), label);
  return buffer;
}

} // namespace

// The labels include INT_MIN, whose magnitude does not fit an int, and 0, which prints no digits
// at all under a precision of 0: "%.0d" gives an empty string and "%+.0d" a lone plus sign.
TEST(LabelPattern, AcceptedPatternsFormatAsPrintf)
{
  // Several patterns combine flags where one overrides another: plus beats space, minus beats
  // zero, and a precision turns zero padding off, so "%08.3d" prints 7 as five spaces and 007.
  // Each pattern is also passed to snprintf with one int, so a new entry may hold at most one int
  // conversion.
  const char * patterns[] = {
    "feature%04d.nii",
    "feature.nii",
    "",
    "%d",
    "%i",
    "a%%b%dc%%",
    "%%%d%%",
    "%5d",
    "%-5d|",
    "%+d",
    "% d",
    "%+ d",
    "% +d",
    "%05d",
    "%-05d",
    "%.3d",
    "%8.3d",
    "%08.3d",
    "%.0d",
    "%.d",
    "%-+8.4d",
    "%--5d",
    "%00007d",
    "%+.0d",
    "%4095d",
    "%.4000d",
    "dir/%03i/img.nii.gz",
    "100%%.nii",
  };
  const int labels[] = { 0, 1, 7, 12, 255, 99999, -1, -42, INT_MAX, INT_MIN };
  for (const char * pattern : patterns)
  {
    EXPECT_NO_THROW(mend::checkLabelPattern(pattern)) << pattern;
    for (int label : labels)
    {
      EXPECT_EQ(mend::expandLabelPattern(pattern, label), printfReference(pattern, label))
        << "pattern '" << pattern << "' label " << label;
    }
  }
}

TEST(LabelPattern, WorkedExamples)
{
  EXPECT_EQ(mend::expandLabelPattern("feature%04d.nii", 1), "feature0001.nii");
  EXPECT_EQ(mend::expandLabelPattern("posterior%04d.nii.gz", 12), "posterior0012.nii.gz");
  EXPECT_EQ(mend::expandLabelPattern("feature.nii", 5), "feature.nii");
  EXPECT_EQ(mend::expandLabelPattern("100%%.nii", 5), "100%.nii");
  // '#' has no meaning for d; it is accepted and ignored.
  EXPECT_EQ(mend::expandLabelPattern("%#04d", 3), "0003");
}

TEST(LabelPattern, RefusedPatternsNameThePatternAndTheReason)
{
  struct refusal
  {
    const char * pattern;
    const char * reason;
  };
  // Some rows settle which fault is reported. In "%d%%%s" the middle pair is a literal percent
  // sign, so %s is a second conversion and its count matters before its type. "%hhd" reports just
  // the first 'h'. The 20-digit precision would overflow a 64-bit integer, so it has to be refused
  // by its size without a wrapped value.
  const refusal refusals[] = {
    { "a%db%d", "more than one conversion" },
    { "%d%i", "more than one conversion" },
    { "%s.nii", "'%s' is not an integer conversion" },
    { "x%n", "'%n' is not an integer conversion" },
    { "%x", "'%x' is not an integer conversion" },
    { "%u", "'%u' is not an integer conversion" },
    { "%c", "'%c' is not an integer conversion" },
    { "%f", "'%f' is not an integer conversion" },
    { "%p", "'%p' is not an integer conversion" },
    { "%04s", "'%04s' is not an integer conversion" },
    { "%1$d", "'%1$' is not an integer conversion" },
    { "%*d", "'*'" },
    { "%.*d", "'*'" },
    { "%5.*d", "'*'" },
    { "feature%", "unfinished conversion '%'" },
    { "feature%04", "unfinished conversion '%04'" },
    { "%ld", "length modifiers such as 'l'" },
    { "%hhd", "length modifiers such as 'h'" },
    { "%lld", "length modifiers such as 'l'" },
    { "%zd", "length modifiers such as 'z'" },
    { "%jd", "length modifiers such as 'j'" },
    { "%4096d", "width is larger than 4095" },
    { "%.99999999999999999999d", "precision is larger than 4095" },
    { "%d%%%s", "more than one conversion" },
  };
  for (const auto & item : refusals)
  {
    // The second step calls expandLabelPattern alone, which must refuse the same patterns for the
    // same reasons without relying on an earlier check.
    for (int step = 0; step < 2; ++step)
    {
      try
      {
        if (step == 0)
        {
          mend::checkLabelPattern(item.pattern);
        }
        else
        {
          mend::expandLabelPattern(item.pattern, 3);
        }
        ADD_FAILURE() << "accepted: " << item.pattern;
      }
      catch (const mend::MendError & error)
      {
        const std::string message = error.what();
        EXPECT_NE(message.find(std::string("'") + item.pattern + "'"), std::string::npos) << message;
        EXPECT_NE(message.find(item.reason), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
      }
    }
  }
}

TEST(LabelPattern, ResultsLongerThan4095CharactersAreRefused)
{
  // 4090 characters leave room for five more: "%05d" reaches exactly 4095, "%06d" is one too many.
  const std::string folder(4090, 'a');
  EXPECT_EQ(mend::expandLabelPattern(folder + "%05d", 7).size(), 4095u);
  EXPECT_THROW(mend::expandLabelPattern(folder + "%06d", 7), mend::MendError);
  EXPECT_THROW(mend::expandLabelPattern(std::string(4096, 'b'), 0), mend::MendError);
  EXPECT_EQ(mend::expandLabelPattern(folder + "%d", 99999).size(), 4095u);
  try
  {
    // The same pattern passed with 99999. The sixth digit makes the name too long, so this limit
    // can only be judged once the label is known.
    mend::expandLabelPattern(folder + "%d", 100000);
    FAIL() << "accepted";
  }
  catch (const mend::MendError & error)
  {
    EXPECT_NE(std::string(error.what()).find("label 100000 a name of 4096 characters"), std::string::npos);
  }
  // Two characters of pattern per percent sign, one in the name.
  EXPECT_EQ(mend::expandLabelPattern(std::string(8190, '%'), 0).size(), 4095u);
}

// literalPattern escapes percent signs, so text that would be refused as a pattern, such as a lone
// "%", comes back unchanged whatever the label.
TEST(LabelPattern, LiteralPatternExpandsToItself)
{
  for (const char * text : { "", "plain/dir", "100%/x%d%s", "%" })
  {
    EXPECT_EQ(mend::expandLabelPattern(mend::literalPattern(text), 9), text);
  }
  // Escaping the folder alone lets it be joined to a real pattern: only the "%02d" behind it takes
  // the label.
  EXPECT_EQ(mend::expandLabelPattern(mend::literalPattern("a%b/") + "f%02d", 4), "a%b/f04");
}
