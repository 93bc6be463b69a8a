// The options rule every tool shares: the table, the typed readers of its
// values, and each tool's help, version and refusal of repeated options.
#include "common/optionTable.h"
#include "common/mendError.h"
#include "testSupport.h"
#include "version.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace mendTest;

namespace
{

// A small table as a tool would declare it.
struct sampleOptions
{
  // Keeps the option's text exactly as handed over, so the tests can see it unconverted; the name
  // goes through readFileName(), which can refuse it.
  std::string size;
  std::string name;
};

// Parses `words` with the sample table; "" when they parse, else the usage message.
std::string
parseSample(const std::vector<std::string> & words, sampleOptions & options, mend::parsedCommandLine & parsed)
{
  // The setters hold references to `options`, which is safe to rely on because the table lives no
  // longer than this call.
  mend::optionTable table;
  // Both spellings belong to one option. Messages use the long one, even when the user typed -s.
  table.add("-s,--size", [&](const std::string & text) { options.size = text; });
  table.add("--name", [&](const std::string & text) { options.name = mend::readFileName("--name", text); });
  // The first entry stands for the program's name, which the parser does not report as an
  // argument.
  std::vector<const char *> argv{ "tool" };
  for (const auto & word : words)
  {
    // These pointers borrow from the strings in `words`; the loop variable must stay a reference,
    // as a copy would be gone before parse() reads it.
    argv.push_back(word.c_str());
  }
  try
  {
    // When parse() throws, `parsed` keeps its earlier value, though setters may already have
    // changed `options`.
    parsed = table.parse(static_cast<int>(argv.size()), argv.data());
  }
  catch (const mend::usageError & error)
  {
    return error.what();
  }
  return std::string();
}

} // namespace

// Runs accepted lines, refused lines and help or version requests through the same sample table.
// Rows are labelled by their first word with at(0), so each row needs at least one word.
TEST(OptionTable, OneRuleForEveryTool)
{
  const struct
  {
    std::vector<std::string> words;
    std::string size;
    std::string name;
    std::vector<std::string> positional;
  } parsedCases[] = {
    { { "a", "--size", "3", "b" }, "3", "", { "a", "b" } },
    { { "--size=3", "a" }, "3", "", { "a" } },
    { { "-s", "3", "--name", "n" }, "3", "n", {} },
    { { "-s3" }, "3", "", {} },
    // A value may start with '-': the option takes the next word whatever it is.
    { { "--size", "-1" }, "-1", "", {} },
    // "--" ends the options; a bare "-" and negative numbers are arguments.
    { { "--", "--size", "-x" }, "", "", { "--size", "-x" } },
    { { "-", "-5" }, "", "", { "-", "-5" } },
  };
  for (const auto & c : parsedCases)
  {
    sampleOptions options;
    mend::parsedCommandLine parsed;
    EXPECT_EQ(parseSample(c.words, options, parsed), "") << c.words.at(0);
    EXPECT_EQ(options.size, c.size) << c.words.at(0);
    EXPECT_EQ(options.name, c.name) << c.words.at(0);
    EXPECT_EQ(parsed.positional, c.positional) << c.words.at(0);
    // An ordinary line must not be taken for a help or version request.
    EXPECT_FALSE(parsed.help || parsed.version);
  }

  // Repeats are counted per option, not per spelling or value: -s followed by --size=2 is refused,
  // and so is the same value given twice.
  const struct
  {
    std::vector<std::string> words;
    std::string message;
  } refusedCases[] = {
    { { "--size", "1", "--size", "1" }, "--size is given twice" },
    { { "-s", "1", "--size=2" }, "--size is given twice" },
    { { "--size" }, "--size needs a value" },
    { { "a", "-s" }, "--size needs a value" },
    { { "--bogus", "1" }, "unknown option '--bogus'" },
    { { "-q" }, "unknown option '-q'" },
    // "--name=" is an empty value, not a request to take the next word.
    { { "--name=", "a" }, "--name needs a file name" },
  };
  for (const auto & c : refusedCases)
  {
    sampleOptions options;
    mend::parsedCommandLine parsed;
    EXPECT_EQ(parseSample(c.words, options, parsed), c.message) << c.words.at(0);
  }

  // Help and version win over every fault of the rest of the line.
  for (const std::vector<std::string> & words : std::vector<std::vector<std::string>>{
         { "--bogus", "-h" }, { "--size", "1", "--size", "2", "--help" }, { "-V", "--bogus" }, { "a", "--version" } })
  {
    sampleOptions options;
    mend::parsedCommandLine parsed;
    // An empty message means nothing was thrown, although --bogus stands before -h in the first
    // row. A fault found early therefore cannot end the parse before the rest of the line has been
    // searched for these flags.
    EXPECT_EQ(parseSample(words, options, parsed), "") << words.back();
    EXPECT_TRUE(parsed.help || parsed.version) << words.back();
  }
}

// An option added as repeatable hands every value over in order; the others
// stay refused when repeated.
TEST(OptionTable, RepeatableOptionKeepsEveryValueInOrder)
{
  const struct
  {
    std::vector<std::string> words;
    std::vector<std::string> folds;
    std::string message;
  } cases[] = {
    { { "--fold", "a", "x", "--fold=", "--fold=b" }, { "a", "", "b" }, "" },
    { { "x" }, {}, "" },
    { { "--fold", "a", "--size", "1", "--size", "2" }, {}, "--size is given twice" },
    { { "--fold" }, {}, "--fold needs a value" },
  };
  for (const auto & c : cases)
  {
    mend::optionTable table;
    std::vector<std::string> folds;
    // The value is dropped, since --size is here only to show that an ordinary option is still
    // refused when repeated.
    table.add("--size", [](const std::string &) {});
    // An empty value counts as well: "--fold=" between "a" and "b" gives { "a", "", "b" }.
    table.addRepeatable("--fold", [&](const std::string & text) { folds.push_back(text); });
    std::vector<const char *> argv{ "tool" };
    for (const auto & word : c.words)
    {
      argv.push_back(word.c_str());
    }
    std::string message;
    try
    {
      // The returned command line is not needed; the values arrive through the setter.
      table.parse(static_cast<int>(argv.size()), argv.data());
    }
    catch (const mend::usageError & error)
    {
      message = error.what();
    }
    EXPECT_EQ(message, c.message) << c.words.at(0);
    // For a refused line only the message is compared, because setters may have run before the
    // fault was found.
    if (c.message.empty())
    {
      EXPECT_EQ(folds, c.folds) << c.words.at(0);
    }
  }
}

TEST(OptionReaders, ErrorsNameTheOptionAndTheValue)
{
  // The last two arguments are the inclusive limits: 0 is accepted here and 5 on the next line.
  EXPECT_EQ(mend::readWholeNumber("--n", "0", 0, 5), 0);
  // Leading zeros are allowed and the number is still read as decimal.
  EXPECT_EQ(mend::readWholeNumber("--n", "005", 0, 5), 5);
  // This is 2^64 - 1, the largest seed. One more is refused in the table below, so it must neither
  // wrap to 0 nor be clamped.
  EXPECT_EQ(mend::readSeed("--seed", "18446744073709551615"), 18446744073709551615ULL);
  // The upper end of the range is included, while 0 is refused below.
  EXPECT_EQ(mend::readFraction("--rate", "1"), 1.0);
  const struct
  {
    // A callable lets readers with different return types share one table.
    std::function<void()> read;
    std::string message;
  } cases[] = {
    { [] { mend::readWholeNumber("--n", "6", 0, 5); }, "--n must be a whole number from 0 to 5, not '6'" },
    { [] { mend::readWholeNumber("--n", "", 0, 5); }, "--n must be a whole number from 0 to 5, not ''" },
    { [] { mend::readWholeNumber("--n", "+1", 0, 5); }, "--n must be a whole number from 0 to 5, not '+1'" },
    { [] { mend::readWholeNumber("--n", "1 ", 0, 5); }, "--n must be a whole number from 0 to 5, not '1 '" },
    { [] { mend::readWholeNumber("--n", "99999999999999999999", 0, 5); },
      "--n must be a whole number from 0 to 5, not '99999999999999999999'" },
    { [] { mend::readSeed("--seed", "18446744073709551616"); },
      "--seed must be a whole number from 0 to 18446744073709551615, not '18446744073709551616'" },
    { [] { mend::readSeed("--seed", "-1"); },
      "--seed must be a whole number from 0 to 18446744073709551615, not '-1'" },
    { [] { mend::readFraction("--rate", "0"); }, "--rate must be a number with 0 < F <= 1, not '0'" },
    { [] { mend::readFraction("--rate", "nan"); }, "--rate must be a number with 0 < F <= 1, not 'nan'" },
    { [] { mend::readFraction("--rate", "0.5x"); }, "--rate must be a number with 0 < F <= 1, not '0.5x'" },
    { [] { mend::readFileName("--list", ""); }, "--list needs a file name" },
  };
  for (const auto & c : cases)
  {
    try
    {
      c.read();
      // Reached only when the reader accepted the text; without it, a bad value that raises no
      // error would pass the test.
      ADD_FAILURE() << "accepted: " << c.message;
    }
    catch (const mend::usageError & error)
    {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

// The same front end for the tools with an options table.
TEST(ToolOutput, EveryToolHasHelpVersionAndRefusesRepeats)
{
  const struct
  {
    std::string tool;
    // A full command line for the tool. The trainMend row mixes -i with --iterations and different
    // values, so the tool's own table must treat both as one option.
    std::vector<std::string> repeated;
    std::string option;
  } cases[] = {
    { "trainMend", { "m.tsv", "p", "-i", "2", "--iterations", "3" }, "--iterations" },
    { "evalMend", { "--list", "a.tsv", "--list", "b.tsv" }, "--list" },
    { "makePhantoms", { "out", "--subjects", "2", "--subjects=3" }, "--subjects" },
    { "qcMend", { "table", "o.tsv", "h.tsv", "c.tsv", "--pictures", "a", "--pictures=b" }, "--pictures" },
  };
  for (const auto & c : cases)
  {
    const runResult repeated = runTool(c.tool, c.repeated);
    EXPECT_EQ(repeated.exitCode, 2) << c.tool;
    EXPECT_EQ(repeated.out, "") << c.tool;
    // Compares the whole of standard error, so nothing may be printed before or after the one
    // line.
    EXPECT_EQ(repeated.err, c.tool + ": " + c.option + " is given twice\n");
  }
  // The loop variable is a std::string built from each literal, which is what lets + join it to
  // other text below.
  for (const std::string tool : { "trainMend", "evalMend", "normMend", "makePhantoms", "qcMend" })
  {
    for (const char * flag : { "-V", "--version" })
    {
      const runResult version = runTool(tool, { flag });
      EXPECT_EQ(version.exitCode, 0) << tool << " " << flag;
      // rfind() with position 0 can match only at the start, so this asks whether the output
      // begins with the tool's name and version.
      EXPECT_EQ(version.out.rfind(tool + " " + MEND_VERSION, 0), 0u) << version.out;
      EXPECT_EQ(version.err, "");
    }
    for (const char * flag : { "-h", "--help" })
    {
      // The unknown option comes first on purpose: help must win over it in the real tools, as it
      // does in the parser.
      const runResult help = runTool(tool, { "--bogus", flag });
      EXPECT_EQ(help.exitCode, 0) << tool << " " << flag;
      EXPECT_NE(help.out.find("Usage: " + tool), std::string::npos) << help.out;
      EXPECT_EQ(help.err, "");
    }
    const runResult unknown = runTool(tool, { "--bogus" });
    EXPECT_EQ(unknown.exitCode, 2) << tool;
    EXPECT_EQ(unknown.err, tool + ": unknown option '--bogus'\n");
    // No arguments at all is a usage error with a one-line message, not a request for help.
    const runResult none = runTool(tool, {});
    EXPECT_EQ(none.exitCode, 2) << tool;
    EXPECT_EQ(splitLines(none.err).size(), 1u) << none.err;
  }
}
