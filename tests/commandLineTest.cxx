// The command line: usage text, the option walk, echo and summary lines.
#include "driver/commandLine.h"
#include "driver/correctionRun.h"
#include "version.h"

#include "itkImageFileReader.h"
#include "itkMultiThreaderBase.h"
#include "itkVersion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using mend::RunOptions;

namespace
{

// Compared whole with what printUsage writes, so one changed space or line end there fails the
// test. The help test uses the same text as a required prefix and looks for further options only
// past its end, so the two tests share this copy.
const char * const usageText =
  "labelMend: Apply corrections to segmentations produced by the host segmentation method. \n"
  "Usage: \n"
  "/opt/tools/labelMend input_Segmentation AdaBoost_OutPutPrefix output_Segmentation [options]\n"
  "\n"
  " Meanings of the parameters:\n"
  " input_Segmentation:    Segmentation produced by the host segmentation method for the image\n"
  " AdaBoost_OutPutPrefix: Path and prefix to the AdaBoost files specified in ./trainMend\n"
  " output_Segmentation:   Path and file name of the output corrected segmentation.\n"
  " options: \n"
  "  -f feature1.nii feature2.nii ... \n"
  "                        Feature images for the target subject. \n"
  "                        The name pattern could be in C printf format, e.g. feature%04d.nii\n"
  "                        Then feature0000.nii will be used for label 0 and feature0001.nii for label 1, etc.\n"
  "  -m mask:              Specify ROI for the training images. Should be in C printf format, e.g. mask%04d.nii\n"
  "                        ROI will be derived by performing dilation on this mask.\n"
  "  -x label image.nii    Specify an exclusion region for the given label. \n"
  "                        If a voxel has non-zero value in an exclusion image,\n"
  "                        the corresponding label is not allowed at that voxel.\n"
  "  -p filenamePattern    Save the posterior maps (probability that each \n"
  "                        voxel belongs to each label) as images. The number of \n"
  "                        images saved equals the number of labels. The filename\n"
  "                        pattern must be in C printf format, e.g. posterior%04d.nii.gz\n"
  "  -mrf <method> [parameters]  Apply Markov Random Field prior to derive the segmentation.\n"
  "                              Options: ICM (Iterated Conditional Modes) \n"
  "                              May be followed by optional parameters in brackets, e.g., -mrf ICM[beta,iter].\n"
  "                              beta: weight for the MRF prior, must be a non-negative number. Default: 0.1\n"
  "                              iter: max iteration for ICM optimization. Default: 10\n"
  "\n";

TEST(Usage, IsTheFixedTextWithTheProgramNameAsInvoked)
{
  std::ostringstream err;
  mend::printUsage("/opt/tools/labelMend", err);
  EXPECT_EQ(err.str(), usageText);
}

// One row of the option walk: the words after the three positional arguments,
// what the walk returns, what it prints, how the record differs from the
// defaults, and the warnings on the error stream.
struct walkCase
{
  // Becomes the last part of the generated test name, so it must be unique among the rows and hold
  // only letters, digits and underscores, as googletest demands.
  const char * name;
  // Appended after the program name and three fixed file names, so the first word here is the
  // first one the walk treats as an option.
  std::vector<std::string> options;
  int status;
  // The complete output stream in order. On a refused row it holds the echo lines of the options
  // before the refusal, then the refusal itself, and no summary.
  std::string printed;
  // Edits a fresh record that already holds the three file names, so a row names just the fields
  // that change. On a refused row it states what the walk had stored by the time it stopped.
  std::function<void(RunOptions &)> expected;
  // A row that leaves this out asserts that the error stream stays empty, so an unexpected warning
  // fails it too.
  std::string warnings = "";
};

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// walkCase. Without it a failing row would be shown as a dump of the object's bytes.
void
PrintTo(const walkCase & c, std::ostream * os)
{
  *os << c.name;
}

// For rows whose record stays as built. It must be defined above walkCases: globals in one source
// file are initialised in order, and the table copies this function while it is being built.
const std::function<void(RunOptions &)> defaults = [](RunOptions &) {};

const std::string noSummary;
// The two lines that close a walk returning 0. The flag follows from whether a mask is given:
// summary(2, "m%03d.nii") yields "feature #:2" and "maskFlag:1  m%03d.nii". With no mask the
// second line is "maskFlag:0" followed by two spaces, which the comparison insists on.
std::string
summary(int featureCount, const std::string & mask = "")
{
  return "feature #:" + std::to_string(featureCount) + "\nmaskFlag:" + (mask.empty() ? "0" : "1") + "  " + mask + "\n";
}

// Expected for an unmatched word that begins with a dash. The word is inserted as given, so a row
// with control bytes has to pass the escaped form.
std::string
unknownOption(const std::string & word)
{
  return "labelMend: warning: option '" + word + "' is not known and is ignored\n";
}

// Expected for a word without a leading dash that no option has consumed. The empty word counts as
// one and is shown as ''.
std::string
strayWord(const std::string & word)
{
  return "labelMend: warning: word '" + word + "' belongs to no option and is ignored\n";
}

// The word after -mrf is consumed even when it is refused as a method, so it earns this one
// warning and no second one as a stray word.
std::string
unknownMethod(const std::string & word)
{
  return "labelMend: warning: -mrf method '" + word + "' is not known and is ignored (the method is ICM)\n";
}

// Each row runs as its own test. A row that returns -1 also pins where the walk stops: options
// placed after the refused one must leave no trace in the output or the record.
const std::vector<walkCase> walkCases = {
  { "NoOptionsKeepDefaults", {}, 0, summary(0), defaults },
  { "FeatureGroupStopsAtNextOption",
    { "-f", "a.nii", "b.nii", "-m", "m%03d.nii" },
    0,
    summary(2, "m%03d.nii"),
    [](RunOptions & o)
    {
      // The group gathers a.nii and b.nii and ends at -m, which still gets its own word. That is
      // why the summary counts 2 and the mask is set as well.
      o.featurePatterns = { "a.nii", "b.nii" };
      // The flag and the pattern change together; the summary line prints both.
      o.maskFlag = 1;
      o.maskPattern = "m%03d.nii";
    } },
  { "WordRightAfterFeatureFlagIsAlwaysTaken",
    { "-f", "-x", "a.nii", "b.nii" },
    0,
    summary(3),
    [](RunOptions & o) {
      // The first word after -f is taken without being looked at as an option. So -x is counted as
      // a feature, giving 3, and no exclusion is recorded or echoed.
      o.featurePatterns = { "-x", "a.nii", "b.nii" };
    } },
  { "TwoFeatureGroupsAppendInOrder",
    { "-f", "a.nii", "-p", "post%04d.nii.gz", "-f", "b%d.nii", "c.nii" },
    0,
    summary(3),
    [](RunOptions & o)
    {
      // A second -f adds to the list instead of replacing it, and the order of the command line is
      // kept. The pattern b%d.nii is stored unexpanded and counts as one entry.
      o.featurePatterns = { "a.nii", "b%d.nii", "c.nii" };
      o.posteriorPattern = "post%04d.nii.gz";
    } },
  { "FeatureGroupRunsToTheEnd",
    { "-f", "a.nii", "", "b.nii" },
    0,
    summary(3),
    [](RunOptions & o) {
      // An empty word does not end the group; it is stored as a name and counted, which gives 3.
      o.featurePatterns = { "a.nii", "", "b.nii" };
    } },
  { "LaterExclusionForSameLabelWins",
    { "-x", "3", "a.nii", "-x", "3", "b.nii" },
    0,
    "excluded: 3 a.nii\nexcluded: 3 b.nii\n" + summary(0),
    [](RunOptions & o) {
      // Both files are echoed as they are read, but one entry per label remains. The echo lines
      // are therefore a log of the words, not a picture of the final record.
      o.exclusionFiles = { { 3, "b.nii" } };
    } },
  { "ExclusionLabelIsLeadingInteger",
    { "-x", "07", "a.nii", "-x", "abc", "z.nii", "-x", " -2.9", "n.nii", "-x", "12mm", "t.nii" },
    0,
    "excluded: 7 a.nii\nexcluded: 0 z.nii\nexcluded: -2 n.nii\nexcluded: 12 t.nii\n" + summary(0),
    [](RunOptions & o) {
      // The number is read from the front of the word and the rest is dropped: "07" gives 7, "
      // -2.9" gives -2 and "12mm" gives 12. A word with no leading number, such as "abc", gives
      // label 0 and is not refused.
      o.exclusionFiles = { { 7, "a.nii" }, { 0, "z.nii" }, { -2, "n.nii" }, { 12, "t.nii" } };
    } },
  // Narrowed, 4294967299 would exclude label 3.
  { "ExclusionLabelBeyondIntIsRefused",
    { "-x", "1", "a.nii", "-x", "4294967299", "w.nii", "-x", "2", "b.nii" },
    -1,
    "excluded: 1 a.nii\nthe -x label '4294967299' is out of range\n",
    [](RunOptions & o) {
      // 4294967299 is 2 to the power 32 plus 3, hence the 3 after narrowing. The refusal ends the
      // walk: label 1 from before it stays, and label 2 after it is never read or echoed.
      o.exclusionFiles = { { 1, "a.nii" } };
    } },
  { "ExclusionLabelAtTheIntBoundsIsKept",
    { "-x", "2147483647", "a.nii", "-x", "-2147483648", "b.nii" },
    0,
    "excluded: 2147483647 a.nii\nexcluded: -2147483648 b.nii\n" + summary(0),
    [](RunOptions & o) {
      // Both ends of a 32-bit int are legal labels. The next two rows step one past each end, to
      // 2147483648 and -2147483649, so a range test that is off by one fails on one side or the
      // other.
      o.exclusionFiles = { { 2147483647, "a.nii" }, { -2147483648, "b.nii" } };
    } },
  { "ExclusionLabelJustPastTheTopIsRefused",
    { "-x", "2147483648mm", "a.nii" },
    -1,
    "the -x label '2147483648mm' is out of range\n",
    defaults },
  { "ExclusionLabelJustPastTheBottomIsRefused",
    { "-x", "-2147483649", "a.nii" },
    -1,
    "the -x label '-2147483649' is out of range\n",
    defaults },
  { "ExclusionLabelBeyondEvenLongIsRefused",
    { "-x", "99999999999999999999999", "a.nii" },
    -1,
    "the -x label '99999999999999999999999' is out of range\n",
    defaults },
  { "ExclusionLabelWithControlBytesIsEscaped",
    { "-x", "9999999999\x1b[2J", "a.nii" },
    -1,
    "the -x label '9999999999\\x1b[2J' is out of range\n",
    defaults },
  { "ExclusionFileNameIsTakenLiterally",
    { "-x", "1", "-m" },
    0,
    "excluded: 1 -m\n" + summary(0),
    [](RunOptions & o) {
      // -x takes exactly two words and does not inspect the second. The mask stays unset, and -m
      // raises no complaint about a lacking name.
      o.exclusionFiles = { { 1, "-m" } };
    } },
  { "IcmWithoutBracketsKeepsDefaults",
    { "-mrf", "ICM" },
    0,
    "ICM parameters: 0.1 , 10\n" + summary(0),
    [](RunOptions & o) { o.useIcm = true; } },
  { "IcmBetaOnly",
    { "-mrf", "ICM[0.5]" },
    0,
    "ICM parameters: 0.5 , 10\n" + summary(0),
    [](RunOptions & o)
    {
      o.useIcm = true;
      // With no comma in the brackets beta alone is replaced, so the echo still shows the default
      // of 10 iterations. The value 0.5 is exact in binary, which suits the exact comparison of
      // the record.
      o.icmBeta = 0.5f;
    } },
  { "IcmBetaAndIterations",
    { "-mrf", "ICM[0.25,3]" },
    0,
    "ICM parameters: 0.25 , 3\n" + summary(0),
    [](RunOptions & o)
    {
      o.useIcm = true;
      o.icmBeta = 0.25f;
      o.icmIterations = 3;
    } },
  { "IcmZeroIsAccepted",
    { "-mrf", "ICM[0,0]" },
    0,
    "ICM parameters: 0 , 0\n" + summary(0),
    [](RunOptions & o)
    {
      // Zero is the lowest accepted value for both parameters; the refusal further down begins at
      // negative numbers.
      o.useIcm = true;
      o.icmBeta = 0.0f;
      o.icmIterations = 0;
    } },
  { "IcmBetaShownWithSixDigits",
    { "-mrf", "ICM[0.123456789,2]" },
    0,
    "ICM parameters: 0.123457 , 2\n" + summary(0),
    [](RunOptions & o)
    {
      o.useIcm = true;
      // The record has to hold the same float as this literal, with the digits that the echo
      // rounds away. Rounding to 0.123457 belongs to the printed line alone.
      o.icmBeta = 0.123456789f;
      o.icmIterations = 2;
    } },
  { "SecondIcmOverridesOnlyWhatItMatches",
    { "-mrf", "ICM[0.5,3]", "-mrf", "ICM[2]" },
    0,
    "ICM parameters: 0.5 , 3\nICM parameters: 2 , 3\n" + summary(0),
    [](RunOptions & o)
    {
      // The second -mrf starts from what the first one left, not from the defaults. ICM[2]
      // replaces beta and says nothing of iterations, so 3 survives and the echo reads "2 , 3" and
      // not "2 , 10".
      o.useIcm = true;
      o.icmBeta = 2.0f;
      o.icmIterations = 3;
    } },
  { "UnmatchedBetaKeepsBothFields",
    { "-mrf", "ICM[,7]" },
    0,
    "ICM parameters: 0.1 , 10\n" + summary(0),
    [](RunOptions & o) { o.useIcm = true; } },
  { "OtherMethodIsSkippedWithItsWord",
    { "-mrf", "GraphCut", "-mrf", "icm[0.5]" },
    0,
    summary(0),
    defaults,
    unknownMethod("GraphCut") + unknownMethod("icm[0.5]") },
  { "MethodWordIsTakenEvenWhenItIsAnOption",
    { "-mrf", "-f", "a.nii" },
    0,
    summary(0),
    defaults,
    unknownMethod("-f") + strayWord("a.nii") },
  { "TrailingMrfIsSkipped",
    { "-p", "p%d.nii", "-mrf" },
    0,
    summary(0),
    [](RunOptions & o) { o.posteriorPattern = "p%d.nii"; },
    "labelMend: warning: option '-mrf' at the end has no method and is ignored\n" },
  { "UnknownWordsAreIgnored",
    { "extra", "-F", "--f", "-ff", "-mask", "-m", "m.nii" },
    0,
    summary(0, "m.nii"),
    [](RunOptions & o)
    {
      // Option names are matched whole and by case: -F, -ff and -mask each resemble a known option
      // but set nothing. The walk goes on after them, so the real -m at the end still counts.
      o.maskFlag = 1;
      o.maskPattern = "m.nii";
    },
    strayWord("extra") + unknownOption("-F") + unknownOption("--f") + unknownOption("-ff") + unknownOption("-mask") },
  // The typo of -mrf costs the smoothing: not in silence, and nothing else changes.
  { "MisspeltMrfWarnsForBothWords",
    { "-mfr", "ICM", "-p", "p%d.nii" },
    0,
    summary(0),
    [](RunOptions & o) { o.posteriorPattern = "p%d.nii"; },
    unknownOption("-mfr") + strayWord("ICM") },
  { "WarningsEscapeControlBytes",
    { "-\x1b[2J", "" },
    0,
    summary(0),
    defaults,
    unknownOption("-\\x1b[2J") + strayWord("") },
  { "HelpAndVersionWordsAreRequests",
    { "-h", "--help", "-V", "--version" },
    0,
    summary(0),
    [](RunOptions & o)
    {
      // The walk just records these requests, goes on to the end and prints its summary with
      // status 0. Acting on them is the business of runCorrectionWith.
      o.help = true;
      o.version = true;
    } },
  { "ShortVersionWord", { "-V" }, 0, summary(0), [](RunOptions & o) { o.version = true; } },
  // Words an option consumes stay file names and methods, as before.
  { "ConsumedWordsAreNoRequests",
    { "-f", "--help", "-m", "-V", "-p", "-h", "-x", "1", "--version", "-mrf", "--threads" },
    0,
    "excluded: 1 --version\n" + summary(1, "-V"),
    [](RunOptions & o)
    {
      // Every word that looks like a request here is the operand of the option before it, so help,
      // version and threads keep their defaults. The final --threads is taken as a method word and
      // so does not fail for want of a count.
      o.featurePatterns = { "--help" };
      o.maskFlag = 1;
      o.maskPattern = "-V";
      o.posteriorPattern = "-h";
      o.exclusionFiles = { { 1, "--version" } };
    },
    unknownMethod("--threads") },
  { "ThreadsTakeTheNextWord",
    { "--threads", "3", "-f", "a.nii" },
    0,
    summary(1),
    [](RunOptions & o)
    {
      // One word is consumed as the count, and the -f behind it is read as an option again.
      o.threads = 3;
      o.featurePatterns = { "a.nii" };
    } },
  { "ThreadsJoinedByEquals", { "--threads=1024" }, 0, summary(0), [](RunOptions & o) { o.threads = 1024; } },
  { "LaterThreadsWin", { "--threads", "2", "--threads=5" }, 0, summary(0), [](RunOptions & o) { o.threads = 5; } },
  { "FeatureGroupStopsAtThreads",
    { "-f", "a.nii", "b.nii", "--threads", "2", "c.nii" },
    0,
    summary(2),
    [](RunOptions & o)
    {
      // --threads ends the feature group and takes one word. The group does not resume afterwards,
      // so c.nii is reported as stray instead of becoming a third feature.
      o.featurePatterns = { "a.nii", "b.nii" };
      o.threads = 2;
    },
    strayWord("c.nii") },
  { "ThreadsOfZeroAreRefused",
    { "-x", "1", "a.nii", "--threads", "0", "-m", "m.nii" },
    -1,
    "excluded: 1 a.nii\n--threads must be a whole number from 1 to 1024, not '0'\n",
    [](RunOptions & o) {
      // The refused count is not stored, and the walk stops there: the exclusion before it
      // remains, while the mask after it is never recorded.
      o.exclusionFiles = { { 1, "a.nii" } };
    } },
  { "ThreadsAboveTheLimitAreRefused",
    { "--threads=1025" },
    -1,
    "--threads must be a whole number from 1 to 1024, not '1025'\n",
    defaults },
  { "ThreadsThatAreNoNumberAreRefused",
    { "--threads", "-4" },
    -1,
    "--threads must be a whole number from 1 to 1024, not '-4'\n",
    defaults },
  { "EmptyJoinedThreadsAreRefused",
    { "--threads=" },
    -1,
    "--threads must be a whole number from 1 to 1024, not ''\n",
    defaults },
  { "ThreadsWithoutWord", { "--threads" }, -1, "option --threads needs a thread count\n", defaults },
  { "ThreadsPrefixIsNoOption",
    { "--thread", "4", "--threadsX" },
    0,
    summary(0),
    defaults,
    unknownOption("--thread") + strayWord("4") + unknownOption("--threadsX") },
  { "OutputTypeAndSidecar",
    { "--output-type", "ushort", "--sidecar", "-f", "a.nii" },
    0,
    summary(1),
    [](RunOptions & o)
    {
      // --output-type consumes a word and --sidecar consumes none. If --sidecar took one, -f would
      // vanish and a.nii would be left as a stray word.
      o.outputType = mend::labelOutputType::ushort;
      o.sidecar = true;
      o.featurePatterns = { "a.nii" };
    } },
  { "OutputTypeJoinedByEquals",
    { "--output-type=short", "--output-type=uchar" },
    0,
    summary(0),
    [](RunOptions & o) { o.outputType = mend::labelOutputType::uchar; } },
  // Type names are exact, as option names are: a near miss must not pass for a type.
  { "UnknownOutputTypeIsRefused",
    { "--output-type", "double", "-f", "a.nii" },
    -1,
    "--output-type must be uchar, ushort, short, int or float, not 'double'\n",
    defaults },
  { "OutputTypeInOtherCaseIsRefused",
    { "--output-type=UChar" },
    -1,
    "--output-type must be uchar, ushort, short, int or float, not 'UChar'\n",
    defaults },
  { "OutputTypeWithoutWord", { "--output-type" }, -1, "option --output-type needs a voxel type\n", defaults },
  { "NegativeBetaStopsAfterEcho",
    { "-mrf", "ICM[-0.1,5]", "-x", "2", "a.nii" },
    -1,
    "ICM parameters: -0.1 , 5\nthe ICM parameters cannot be negative!..",
    [](RunOptions & o)
    {
      // The parameters are stored and echoed before their sign is checked, so the record holds the
      // refused numbers while useIcm stays false. The refusal text has no line end, and the -x
      // behind it is not reached.
      o.icmBeta = -0.1f;
      o.icmIterations = 5;
    } },
  { "NegativeIterationsStopAfterEcho",
    { "-x", "2", "a.nii", "-mrf", "ICM[0.5,-1]" },
    -1,
    "excluded: 2 a.nii\nICM parameters: 0.5 , -1\nthe ICM parameters cannot be negative!..",
    [](RunOptions & o)
    {
      // The exclusion comes first this time and is kept. Together with the row above this shows
      // that a refusal undoes nothing that was stored earlier.
      o.exclusionFiles = { { 2, "a.nii" } };
      o.icmBeta = 0.5f;
      o.icmIterations = -1;
    } },
  { "InfiniteBetaIsRefused",
    { "-mrf", "ICM[inf,5]" },
    -1,
    "ICM parameters: inf , 5\nthe ICM parameter beta must be a finite number, not inf\n",
    [](RunOptions & o)
    {
      // Infinity is not negative, so the sign check lets it through and a separate finiteness
      // check has to refuse it, again after the echo.
      o.icmBeta = INFINITY;
      o.icmIterations = 5;
    } },
  { "IterationCountBeyondIntIsRefused",
    { "-mrf", "ICM[1,99999999999]" },
    -1,
    "the ICM iteration count 99999999999 is out of range\n",
    [](RunOptions & o) { o.icmBeta = 1.0f; } },
  { "FeatureFlagWithoutWord",
    { "-f", "a.nii", "-f" },
    -1,
    "option -f needs a feature image name\n",
    [](RunOptions & o) { o.featurePatterns = { "a.nii" }; } },
  { "MaskFlagWithoutWord", { "-m" }, -1, "option -m needs a mask image name\n", defaults },
  { "PosteriorFlagWithoutWord", { "-p" }, -1, "option -p needs a file-name pattern\n", defaults },
  { "ExclusionWithoutWords", { "-x" }, -1, "option -x needs a label and an exclusion image name\n", defaults },
  { "ExclusionWithoutFileName",
    { "-mrf", "ICM", "-x", "3" },
    -1,
    "ICM parameters: 0.1 , 10\noption -x needs a label and an exclusion image name\n",
    [](RunOptions & o) { o.useIcm = true; } },
};

// Holds no state of its own, so each row starts with fresh options and streams and the rows can
// run in any order.
class OptionWalk : public testing::TestWithParam<walkCase>
{
};

// Runs one row through parseCommandLine, then compares the status, both streams and the record.
// The record is checked on refused rows too, which pins what is stored before the walk stops.
TEST_P(OptionWalk, FillsRecordAndPrintsEchoLines)
{
  const walkCase & c = GetParam();
  std::vector<std::string> words = { "labelMend", "host.nii.gz", "models/subj", "out.nii.gz" };
  words.insert(words.end(), c.options.begin(), c.options.end());
  // The pointers refer to the strings inside words, so that vector must be complete before they
  // are taken and must stay unchanged until the walk has returned.
  std::vector<const char *> argv;
  for (const auto & word : words)
  {
    argv.push_back(word.c_str());
  }
  // A word past the end of the list: it must never be read.
  argv.push_back("beyond-the-end.nii");

  RunOptions options;
  std::ostringstream out;
  std::ostringstream err;
  // The count comes from words, one less than the size of argv, which puts the extra word just
  // outside the list. For a trailing -mrf, a walk that reads one too far would take that word as
  // the method and give a different warning.
  const int status = mend::parseCommandLine(static_cast<int>(words.size()), argv.data(), options, out, err);

  RunOptions expected;
  expected.segmentationFile = "host.nii.gz";
  expected.modelPrefix = "models/subj";
  expected.outputFile = "out.nii.gz";
  // Applied after the three names are filled in, so a row has no need to repeat them.
  c.expected(expected);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(out.str(), c.printed);
  EXPECT_EQ(err.str(), c.warnings);
  // Fields are compared one at a time, so a failure names the field. A field added to RunOptions
  // goes unchecked until it gets a line here.
  EXPECT_EQ(options.featurePatterns, expected.featurePatterns);
  EXPECT_EQ(options.maskFlag, expected.maskFlag);
  EXPECT_EQ(options.maskPattern, expected.maskPattern);
  EXPECT_EQ(options.exclusionFiles, expected.exclusionFiles);
  EXPECT_EQ(options.posteriorPattern, expected.posteriorPattern);
  EXPECT_EQ(options.useIcm, expected.useIcm);
  EXPECT_EQ(options.icmBeta, expected.icmBeta);
  EXPECT_EQ(options.icmIterations, expected.icmIterations);
  EXPECT_EQ(options.segmentationFile, expected.segmentationFile);
  EXPECT_EQ(options.modelPrefix, expected.modelPrefix);
  EXPECT_EQ(options.outputFile, expected.outputFile);
  EXPECT_EQ(options.help, expected.help);
  EXPECT_EQ(options.version, expected.version);
  EXPECT_EQ(options.threads, expected.threads);
  EXPECT_EQ(options.sidecar, expected.sidecar);
  EXPECT_EQ(options.outputType, expected.outputType);
}

// The lambda turns the row's name into the test's suffix, as in
// Rows/OptionWalk.FillsRecordAndPrintsEchoLines/IcmBetaOnly, so one row can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Rows,
                         OptionWalk,
                         testing::ValuesIn(walkCases),
                         [](const testing::TestParamInfo<walkCase> & row) { return std::string(row.param.name); });

// Plain tests in this suite are registered as OptionWalk, apart from the table's Rows/OptionWalk,
// so both kinds can share the name.
TEST(OptionWalk, OptionsBeforeTheThirdArgumentAreFileNames)
{
  // Five entries, but the call passes a count of 4, so ICM[-1] lies past the end. Were -mrf read
  // as an option together with that word, the negative beta would turn the status into -1.
  const char * argv[] = { "labelMend", "-f", "-x", "-mrf", "ICM[-1]" };
  RunOptions options;
  std::ostringstream out;
  EXPECT_EQ(mend::parseCommandLine(4, argv, options, out), 0);
  EXPECT_EQ(options.segmentationFile, "-f");
  EXPECT_EQ(options.modelPrefix, "-x");
  EXPECT_EQ(options.outputFile, "-mrf");
  EXPECT_TRUE(options.featurePatterns.empty());
  EXPECT_TRUE(options.exclusionFiles.empty());
  EXPECT_FALSE(options.useIcm);
  EXPECT_EQ(out.str(), summary(0));
}

// What the entry needs before the host is read: the first word, and the
// option walk's own reading of the rest.
TEST(EarlyOptions, FollowTheWalkAndTheFirstWord)
{
  // A request counts when it is the first word, however few follow, or when the option walk finds
  // it after three file names. So "-h m o.nii --threads 2" gives both help and 2 threads, while
  // "h.nii --help" gives nothing. A refused option ends the reading but keeps what came before: 3
  // threads stay, and the later -h and 5 are not seen.
  const struct
  {
    const char * what;
    std::vector<std::string> words; // after the program name
    bool help;
    bool version;
    // Zero is the record's default, meaning that no count was stored.
    unsigned int threads;
  } cases[] = {
    { "nothing", {}, false, false, 0 },
    { "help alone", { "--help" }, true, false, 0 },
    { "short help alone", { "-h" }, true, false, 0 },
    { "version alone", { "--version" }, false, true, 0 },
    { "short version with two more words", { "-V", "a", "b" }, false, true, 0 },
    { "help first with the arguments", { "-h", "m", "o.nii", "--threads", "2" }, true, false, 2 },
    { "a second or third word is a file name", { "h.nii", "-h", "--version" }, false, false, 0 },
    { "too few words, even with a help word last", { "h.nii", "--help" }, false, false, 0 },
    { "help among the options", { "h.nii", "m", "o.nii", "-p", "p%d.nii", "--help" }, true, false, 0 },
    { "both", { "h.nii", "m", "o.nii", "-V", "-h" }, true, true, 0 },
    { "threads", { "h.nii", "m", "o.nii", "--threads", "7" }, false, false, 7 },
    { "threads as a feature name", { "h.nii", "m", "o.nii", "-f", "--threads", "7" }, false, false, 0 },
    { "help as a method word", { "h.nii", "m", "o.nii", "-mrf", "--help" }, false, false, 0 },
    { "nothing after a refused option",
      { "h.nii", "m", "o.nii", "--threads", "3", "-mrf", "ICM[-1]", "-h", "--threads", "5" },
      false,
      false,
      3 },
    { "a refused thread count keeps the default", { "h.nii", "m", "o.nii", "--threads", "0" }, false, false, 0 },
  };
  for (const auto & c : cases)
  {
    std::vector<const char *> argv = { "labelMend" };
    for (const auto & word : c.words)
    {
      argv.push_back(word.c_str());
    }
    const RunOptions options = mend::earlyOptions(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(options.help, c.help) << c.what;
    EXPECT_EQ(options.version, c.version) << c.what;
    EXPECT_EQ(options.threads, c.threads) << c.what;
  }
}

// Kept out of the table because NaN is unequal to itself: the table's EXPECT_EQ on icmBeta would
// fail even for a correct result, so this test asks std::isnan.
TEST(OptionWalk, NanBetaIsRefused)
{
  // NaN passes the sign test, so it needs its own refusal.
  const char * argv[] = { "labelMend", "h.nii", "m", "o.nii", "-mrf", "ICM[nan,4]" };
  RunOptions options;
  std::ostringstream out;
  EXPECT_EQ(mend::parseCommandLine(6, argv, options, out), -1);
  EXPECT_FALSE(options.useIcm);
  EXPECT_TRUE(std::isnan(options.icmBeta));
  EXPECT_EQ(out.str(), "ICM parameters: nan , 4\nthe ICM parameter beta must be a finite number, not nan\n");
}

// The guarded entry around the run: help and version before anything is
// read, the usage text when arguments are missing, the thread count before the
// run's first ITK object, and a missing input image on one line.
std::string
helpOf(const std::string & program)
{
  std::ostringstream help;
  mend::printHelp(program, help);
  return help.str();
}

// Like helpOf, this takes the expected text from the printing function itself. The entry tests
// then check which text goes to which stream, while the wording is pinned once against usageText.
std::string
usageOf(const std::string & program)
{
  std::ostringstream usage;
  mend::printUsage(program, usage);
  return usage.str();
}

// What the run's body saw and did, for the plain function pointer the entry takes.
int bodyRuns = 0;
// Written by fakeBody alone and not reset between runs, so its value means something only after a
// call in which the body ran.
unsigned int threadsInBody = 0;
// Empty means that the body returns normally. The value outlives a test, so a test that sets it
// must clear it again or a later run would throw.
std::function<void()> bodyThrows;

// The entry takes a plain function pointer, which a capturing lambda cannot become; that is why
// the body reports through the globals above. It counts and prints before it throws, so the fault
// tests can see that earlier output is kept.
int
fakeBody(int, const char * const[], std::ostream & out, std::ostream &)
{
  ++bodyRuns;
  // Read inside the body because the moment matters: a count that was set after the run had
  // started would not show up here.
  threadsInBody = itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads();
  out << "host.nii" << std::endl;
  if (bodyThrows)
  {
    bodyThrows();
  }
  return 0;
}

TEST(Help, IsTheUsageTextAndTheOptionsEveryToolHas)
{
  const std::string help = helpOf("/opt/tools/labelMend");
  // An assertion that ends the test, since the searches below start at the length of the usage
  // text and mean nothing if the help does not begin with it.
  ASSERT_EQ(help.compare(0, std::string(usageText).size(), usageText), 0) << help;
  for (const char * option : { "--threads N", "--output-type T", "--sidecar", "-h, --help", "-V, --version" })
  {
    // The search starts behind the usage text, so a match inside that text cannot satisfy the
    // check.
    EXPECT_NE(help.find(option, std::string(usageText).size()), std::string::npos) << option;
  }
}

TEST(CorrectionEntry, HelpVersionUsageOrRun)
{
  // Built from the same macro and the ITK library in use, so a change of either version does not
  // break the test.
  const std::string version =
    std::string("labelMend ") + MEND_VERSION + " (ITK " + itk::Version::GetITKVersion() + ")\n";
  // Help and version go to the output stream with status 0, whereas the usage text for too few
  // words goes to the error stream with -1. "h.nii -h" falls in the second group: its help word is
  // neither first nor behind three file names.
  const struct
  {
    const char * what;
    std::vector<std::string> words; // after the program name
    int status;
    std::string out;
    std::string err;
    // Zero proves that the entry answered without starting the run; the output text alone would
    // not show a body that ran silently.
    int runs; // of the body
  } cases[] = {
    { "help alone", { "--help" }, 0, helpOf("labelMend"), "", 0 },
    { "short help alone", { "-h" }, 0, helpOf("labelMend"), "", 0 },
    { "version alone", { "--version" }, 0, version, "", 0 },
    { "short version", { "-V" }, 0, version, "", 0 },
    { "help wins over the version", { "h.nii", "m", "o.nii", "--version", "--help" }, 0, helpOf("labelMend"), "", 0 },
    { "help after the arguments, before the host is read",
      { "h.nii", "m", "o.nii", "-h" },
      0,
      helpOf("labelMend"),
      "",
      0 },
    { "no words: the usage text", {}, -1, "", usageOf("labelMend"), 0 },
    { "two words, a help word among them", { "h.nii", "-h" }, -1, "", usageOf("labelMend"), 0 },
    { "three words run", { "h.nii", "m", "o.nii" }, 0, "host.nii\n", "", 1 },
    { "a consumed help word runs", { "h.nii", "m", "o.nii", "-f", "-h" }, 0, "host.nii\n", "", 1 },
  };
  for (const auto & c : cases)
  {
    std::vector<const char *> argv = { "labelMend" };
    for (const auto & word : c.words)
    {
      argv.push_back(word.c_str());
    }
    // The globals still hold what the previous case left, so both are reset before each call for
    // the count to be that of this case.
    bodyRuns = 0;
    bodyThrows = nullptr;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(mend::runCorrectionWith(fakeBody, static_cast<int>(argv.size()), argv.data(), out, err), c.status)
      << c.what;
    EXPECT_EQ(out.str(), c.out) << c.what;
    EXPECT_EQ(err.str(), c.err) << c.what;
    EXPECT_EQ(bodyRuns, c.runs) << c.what;
  }
}

TEST(CorrectionEntry, ThreadCountIsSetBeforeTheRun)
{
  // ITK keeps these numbers for the whole process, so they are saved here and put back, or later
  // tests would run with the count asked for below.
  const unsigned int defaultThreads = itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads();
  const unsigned int maximumThreads = itk::MultiThreaderBase::GetGlobalMaximumNumberOfThreads();
  // Must differ from the current default, or the check would pass even if the entry set nothing: a
  // default of 3 asks for 2, and every other default asks for 3.
  const unsigned int asked = defaultThreads == 3 ? 2 : 3;
  const std::string askedText = std::to_string(asked);
  bodyThrows = nullptr;
  {
    const char * argv[] = { "labelMend", "h.nii", "m", "o.nii", "-f", "a.nii", "--threads", askedText.c_str() };
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(mend::runCorrectionWith(fakeBody, 8, argv, out, err), 0);
    EXPECT_EQ(threadsInBody, asked);
  }
  // The maximum goes back first because ITK limits the default to the current maximum. With the
  // maximum lowered to 3, restoring a default of 16 first would leave 3. The next block relies on
  // the restored default.
  itk::MultiThreaderBase::SetGlobalMaximumNumberOfThreads(maximumThreads);
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(defaultThreads);
  {
    // Taken as a feature name, the word sets nothing.
    const char * argv[] = { "labelMend", "h.nii", "m", "o.nii", "-f", "--threads", askedText.c_str() };
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(mend::runCorrectionWith(fakeBody, 7, argv, out, err), 0);
    EXPECT_EQ(threadsInBody, defaultThreads);
  }
  // Restored once more in case the second run did change the count. The checks above do not end
  // the test on failure, so these lines are reached either way.
  itk::MultiThreaderBase::SetGlobalMaximumNumberOfThreads(maximumThreads);
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(defaultThreads);
}

TEST(CorrectionEntry, MissingImageIsOneLineOtherImageFaultsKeepTheirPrintout)
{
  const auto readerFault = [](const std::string & description)
  {
    // Captures the description by value: the string is a parameter of the outer function and is
    // gone by the time the body calls the returned function.
    return [description]()
    { throw itk::ImageFileReaderException("/build/src/common/imageRead.cxx", 1, description.c_str(), "here"); };
  };
  // The short message needs both the exception type and the wording. A reader exception about
  // damage keeps the full printout, and so does a plain ExceptionObject that uses the very words
  // of a missing file.
  const struct
  {
    const char * what;
    std::function<void()> fault;
    std::string message; // the line after the body's; "" for ITK's printout
  } cases[] = {
    { "missing file", readerFault("image 'f5.nii.gz' does not exist"), "image 'f5.nii.gz' does not exist" },
    { "missing half of a pair",
      readerFault("image 'x.hdr' needs the file 'x.img', which does not exist"),
      "image 'x.hdr' needs the file 'x.img', which does not exist" },
    { "control bytes in the name", readerFault("image 'a\x1b[2J' does not exist"), "image 'a\\x1b[2J' does not exist" },
    { "damaged file", readerFault("image 'f.nii.gz' is damaged: the compressed data end before the image does"), "" },
    { "the reader's own words", readerFault("Could not create IO object for reading file x"), "" },
    { "not a reader's exception",
      []() { throw itk::ExceptionObject("/build/x.cxx", 2, "image 'o.nii' does not exist", "there"); },
      "" },
  };
  for (const auto & c : cases)
  {
    bodyThrows = c.fault;
    const char * argv[] = { "labelMend", "h.nii", "m", "o.nii" };
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(mend::runCorrectionWith(fakeBody, 4, argv, out, err), -1) << c.what;
    if (c.message.empty())
    {
      // rfind with position 0 is a prefix test. The rest of ITK's printout is left unchecked, and
      // the text streamed on failure shows it.
      EXPECT_EQ(out.str().rfind("host.nii\nExceptionObject caught !\n", 0), 0u) << c.what << ": " << out.str();
    }
    else
    {
      // The whole output is compared, so the source path and the "here" carried by the exception
      // must not appear, and control bytes must arrive escaped.
      EXPECT_EQ(out.str(), "host.nii\n" + c.message + "\n") << c.what;
    }
    EXPECT_EQ(err.str(), "") << c.what;
  }
  // Cleared so that the last fault is not thrown again by a later test that runs fakeBody.
  bodyThrows = nullptr;
}

} // namespace
