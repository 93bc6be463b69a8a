// What every tool's front end shares: the options rule, output streams that
// fail, list folders and tables.
#include "common/filePaths.h"
#include "common/mendError.h"
#include "common/optionTable.h"
#include "common/tsvTable.h"
#include "testSupport.h"
#include "version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <sys/wait.h>

using namespace mendTest;

namespace
{

// A small table as a tool would declare it.
struct sampleOptions
{
  std::string size;
  std::string name;
};

// Parses `words` with the sample table; "" when they parse, else the usage message.
std::string
parseSample(const std::vector<std::string> & words, sampleOptions & options, mend::parsedCommandLine & parsed)
{
  mend::optionTable table;
  table.add("-s,--size", [&](const std::string & text) { options.size = text; });
  table.add("--name", [&](const std::string & text) { options.name = mend::readFileName("--name", text); });
  std::vector<const char *> argv{ "tool" };
  for (const auto & word : words)
  {
    argv.push_back(word.c_str());
  }
  try
  {
    parsed = table.parse(static_cast<int>(argv.size()), argv.data());
  }
  catch (const mend::usageError & error)
  {
    return error.what();
  }
  return std::string();
}

// Runs a built tool with standard output on /dev/full; the status as the shell sees it, and standard error.
runResult
runToFullDisk(const std::string & tool, const std::vector<std::string> & args, const std::string & workDir)
{
  const std::string errFile = workDir + "/stderr.txt";
  std::string command = "cd '" + workDir + "' && '" + toolPath(tool) + "'";
  for (const auto & arg : args)
  {
    command += " '" + arg + "'";
  }
  command += " >/dev/full 2>'" + errFile + "'";
  const int status = std::system(command.c_str());
  runResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.err = readTextFile(errFile);
  return result;
}

} // namespace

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
    EXPECT_FALSE(parsed.help || parsed.version);
  }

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
    table.add("--size", [](const std::string &) {});
    table.addRepeatable("--fold", [&](const std::string & text) { folds.push_back(text); });
    std::vector<const char *> argv{ "tool" };
    for (const auto & word : c.words)
    {
      argv.push_back(word.c_str());
    }
    std::string message;
    try
    {
      table.parse(static_cast<int>(argv.size()), argv.data());
    }
    catch (const mend::usageError & error)
    {
      message = error.what();
    }
    EXPECT_EQ(message, c.message) << c.words.at(0);
    if (c.message.empty())
    {
      EXPECT_EQ(folds, c.folds) << c.words.at(0);
    }
  }
}

TEST(OptionReaders, ErrorsNameTheOptionAndTheValue)
{
  EXPECT_EQ(mend::readWholeNumber("--n", "0", 0, 5), 0);
  EXPECT_EQ(mend::readWholeNumber("--n", "005", 0, 5), 5);
  EXPECT_EQ(mend::readSeed("--seed", "18446744073709551615"), 18446744073709551615ULL);
  EXPECT_EQ(mend::readFraction("--rate", "1"), 1.0);
  const struct
  {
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
      ADD_FAILURE() << "accepted: " << c.message;
    }
    catch (const mend::usageError & error)
    {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

// Standard output on a full disk: the table, the help text or labelMend's
// progress never arrived, so the run is no success.
TEST(ToolOutput, AFullStandardOutputFailsTheRun)
{
  tempDir dir;
  auto labels = createImage({ 4, 1, 1 }, 0.0f);
  setVoxel(*labels, 1, 0, 0, 1.0f);
  writeImage(*labels, dir.file("labels.nii.gz"));
  ASSERT_EQ(runTool("evalMend", { "labels.nii.gz", "labels.nii.gz" }, dir.path()).exitCode, 0);
  const struct
  {
    std::string tool;
    std::vector<std::string> args;
    int status;
  } cases[] = {
    { "evalMend", { "labels.nii.gz", "labels.nii.gz" }, 1 },
    { "evalMend", { "--help" }, 1 },
    { "makePhantoms", { "set", "--subjects", "2" }, 1 },
    { "normMend", { "labels.nii.gz", "labels.nii.gz", "norm.nii.gz" }, 1 },
    { "trainMend", { "--version" }, 1 },
    // No model under the prefix: a complete run of labelMend, all of it on standard output.
    { "labelMend", { "labels.nii.gz", "nomodel/none", "out.nii.gz" }, 255 },
  };
  for (const auto & c : cases)
  {
    const runResult result = runToFullDisk(c.tool, c.args, dir.path());
    EXPECT_EQ(result.exitCode, c.status) << c.tool << " " << c.args.at(0);
    // The last line of standard error says so (labelMend warns about the missing model before).
    const std::vector<std::string> lines = splitLines(result.err);
    ASSERT_FALSE(lines.empty()) << c.tool;
    EXPECT_EQ(lines.back(), c.tool + ": cannot write to standard output") << c.tool;
  }
  EXPECT_EQ(runTool("labelMend", { "labels.nii.gz", "nomodel/none", "out.nii.gz" }, dir.path()).exitCode, 0);
}

// The same front end for the tools with an options table.
TEST(ToolOutput, EveryToolHasHelpVersionAndRefusesRepeats)
{
  const struct
  {
    std::string tool;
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
    EXPECT_EQ(repeated.err, c.tool + ": " + c.option + " is given twice\n");
  }
  for (const std::string tool : { "trainMend", "evalMend", "normMend", "makePhantoms", "qcMend" })
  {
    for (const char * flag : { "-V", "--version" })
    {
      const runResult version = runTool(tool, { flag });
      EXPECT_EQ(version.exitCode, 0) << tool << " " << flag;
      EXPECT_EQ(version.out.rfind(tool + " " + MEND_VERSION, 0), 0u) << version.out;
      EXPECT_EQ(version.err, "");
    }
    for (const char * flag : { "-h", "--help" })
    {
      const runResult help = runTool(tool, { "--bogus", flag });
      EXPECT_EQ(help.exitCode, 0) << tool << " " << flag;
      EXPECT_NE(help.out.find("Usage: " + tool), std::string::npos) << help.out;
      EXPECT_EQ(help.err, "");
    }
    const runResult unknown = runTool(tool, { "--bogus" });
    EXPECT_EQ(unknown.exitCode, 2) << tool;
    EXPECT_EQ(unknown.err, tool + ": unknown option '--bogus'\n");
    const runResult none = runTool(tool, {});
    EXPECT_EQ(none.exitCode, 2) << tool;
    EXPECT_EQ(splitLines(none.err).size(), 1u) << none.err;
  }
}

TEST(FilePaths, FolderOfAListAndNamesBesideIt)
{
  const struct
  {
    const char * file;
    const char * folder;
    const char * beside; // pathInFolder(folder, "x.nii")
  } cases[] = {
    { "a/b/p.tsv", "a/b", "a/b/x.nii" }, { "p.tsv", "", "x.nii" },         { "/p.tsv", "/", "/x.nii" },
    { "a//p.tsv", "a", "a/x.nii" },      { "//p.tsv", "/", "/x.nii" },     { "./p.tsv", ".", "./x.nii" },
    { "a/b/", "a/b", "a/b/x.nii" },      { "../p.tsv", "..", "../x.nii" },
  };
  for (const auto & c : cases)
  {
    EXPECT_EQ(mend::folderOf(c.file), c.folder) << c.file;
    EXPECT_EQ(mend::pathInFolder(mend::folderOf(c.file), "x.nii"), c.beside) << c.file;
    EXPECT_EQ(mend::pathInFolder(mend::folderOf(c.file), "/abs/x.nii"), "/abs/x.nii") << c.file;
  }
  EXPECT_EQ(mend::pathInFolder("a/", "x.nii"), "a/x.nii");
}

// The split of a file name into the folder part and the file's own name, and
// the folder that is opened for it (and named in messages).
TEST(FilePaths, BaseNameAndFolderParts)
{
  const struct
  {
    const char * file;
    const char * base;
    const char * part;
    const char * open;
  } cases[] = {
    { "p.nii", "p.nii", "", "." },         // bare name
    { "/p.nii", "p.nii", "/", "/" },       // in the root
    { "/", "", "/", "/" },                 // the root itself
    { "a/b/", "", "a/b/", "a/b/" },        // trailing slash: no file name
    { "a//p.nii", "p.nii", "a//", "a//" }, // double slash kept as written
    { "./p.nii", "p.nii", "./", "./" },
    { "a/b/p.nii", "p.nii", "a/b/", "a/b/" },
    { "", "", "", "." },
  };
  for (const auto & c : cases)
  {
    EXPECT_EQ(mend::baseNameOf(c.file), c.base) << c.file;
    EXPECT_EQ(mend::folderPartOf(c.file), c.part) << c.file;
    EXPECT_EQ(mend::folderPartOf(c.file) + mend::baseNameOf(c.file), c.file) << c.file;
    EXPECT_EQ(mend::folderToOpen(c.file), c.open) << c.file;
  }
}

TEST(TsvTable, HeaderRowsAndWhatIsSkipped)
{
  const mend::tsvTable table = mend::parseTsvTable("\xEF\xBB\xBF# note\r\n"
                                                   "\n"
                                                   " \t \n"
                                                   "a\tb\r\n"
                                                   "1\t\r\n"
                                                   "#x\ty\n"
                                                   "\xEF\xBB\xBF"
                                                   "2\t3");
  ASSERT_TRUE(table.hasHeader);
  EXPECT_EQ(table.header.line, 4);
  EXPECT_EQ(table.header.cells, (std::vector<std::string>{ "a", "b" }));
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0].line, 5);
  EXPECT_EQ(table.rows[0].cells, (std::vector<std::string>{ "1", "" }));
  // A mark anywhere but at the start of the text is data.
  EXPECT_EQ(table.rows[1].line, 7);
  EXPECT_EQ(table.rows[1].cells.at(0),
            "\xEF\xBB\xBF"
            "2");
  // The mark before a header that is the first line.
  EXPECT_EQ(mend::parseTsvTable("\xEF\xBB\xBFhost\tmanual\n").header.cells.at(0), "host");
  EXPECT_FALSE(mend::parseTsvTable("\xEF\xBB\xBF").hasHeader);
  EXPECT_FALSE(mend::parseTsvTable("# only\n\n").hasHeader);
}

// Tables whose cells may start with '#' keep such lines; tables joined by cat
// lose the repeated headers, and only those.
TEST(TsvTable, RulesForCommentLinesAndRepeatedHeaders)
{
  const std::string text = "#s\tb\n#1\t2\n#s\tb\n#s\tb\t\n";
  const struct
  {
    bool commentLines;
    bool headerRepeats;
    bool hasHeader;
    std::vector<int> rowLines;
  } cases[] = {
    { true, false, false, {} },
    { false, false, true, { 2, 3, 4 } },
    { false, true, true, { 2, 4 } },
  };
  for (const auto & c : cases)
  {
    mend::tsvRules rules;
    rules.commentLines = c.commentLines;
    rules.headerRepeats = c.headerRepeats;
    const mend::tsvTable table = mend::parseTsvTable(text, rules);
    EXPECT_EQ(table.hasHeader, c.hasHeader) << c.commentLines << c.headerRepeats;
    std::vector<int> lines;
    for (const mend::tsvRow & row : table.rows)
    {
      lines.push_back(row.line);
    }
    EXPECT_EQ(lines, c.rowLines) << c.commentLines << c.headerRepeats;
  }
}
