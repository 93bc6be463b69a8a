// Model files: names, the label-0 probe, reading both files, refusing damaged
// ones, and writing the param file.
#include "boost/modelFileFormats.h"
#include "common/mendError.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

using namespace mendTest;

namespace
{

// The lines the reader printed and the model it filled.
struct loaded
{
  // False stands for a missing file of the pair. Damage never shows here, because the reader
  // throws and load() then returns nothing.
  bool found = false;
  // The order matters to the tests: param file name, then any three warning lines, then the
  // weak-learner file name, then the learner count.
  std::vector<std::string> lines;
  mend::labelModel model;
};

// Each call starts from a fresh model, so values left by an earlier load cannot hide a field the
// reader failed to fill. featurePatternCount is held against the fifth param integer, and a
// difference adds the three warning lines. A MendError passes through, so a damaged file fails the
// calling test.
loaded
load(const std::string & prefix, int label, int featurePatternCount)
{
  loaded result;
  std::ostringstream out;
  result.found = mend::loadLabelModel(prefix, label, featurePatternCount, result.model, out);
  result.lines = splitLines(out.str());
  return result;
}

// The message of the MendError that loading throws, or "" when none.
std::string
loadError(const std::string & prefix, int label)
{
  mend::labelModel model;
  std::ostringstream out;
  try
  {
    // The count of 1 can at most add warning lines, which go to a stream nobody reads. The return
    // value is dropped too, so a missing file gives "" just as a good model does; callers must
    // write both files first.
    mend::loadLabelModel(prefix, label, 1, model, out);
  }
  catch (const mend::MendError & error)
  {
    return error.what();
  }
  return "";
}

// Both texts are written as given, with no line feed added or syntax checked, so that the same
// helper can make damaged and unterminated files.
void
writeModel(const std::string & prefix, int label, const std::string & param, const std::string & learners)
{
  writeTextFile(mend::paramFileName(prefix, label), param);
  writeTextFile(mend::weakLearnerFileName(prefix, label), learners);
}

// Seven numbers make a record: the second is alpha, the fourth featureID, the fifth sign and the
// sixth threshold. The first line thus gives 0.549306, 17, -1 and 153.5. The other three must be
// present and readable but are not kept in the model. Changing a kept value means changing
// expectThreeLearners too.
const char * const threeLearners = "1 0.549306 0.25 17 -1 153.5 0.25\n"
                                   "2 1.23457e+06 0.1 0 1 0.000123457 0.125\n"
                                   "3 -0.693147 0.4 5 0 -2 0\n";

// The model keeps one vector per field, and index i in all four is the same learner. Comparing
// whole vectors checks their lengths along with their values.
void
expectThreeLearners(const mend::labelModel & model)
{
  EXPECT_EQ(model.featureID, (std::vector<int>{ 17, 0, 5 }));
  EXPECT_EQ(model.sign, (std::vector<int>{ -1, 1, 0 }));
  // Exact equality: each value must be the double nearest to its text.
  EXPECT_EQ(model.alpha, (std::vector<double>{ 0.549306, 1.23457e+06, -0.693147 }));
  EXPECT_EQ(model.threshold, (std::vector<double>{ 153.5, 0.000123457, -2.0 }));
}

// The plain reader the weak-learner file was made for: one stream of numbers,
// line breaks ignored, records taken until the first field cannot be read.
// Kept as the reference that the line-by-line reader must agree with on every
// file of whole, finite records.
mend::labelModel
streamReference(const std::string & text)
{
  mend::labelModel model;
  std::istringstream in(text);
  while (in.good())
  {
    // Every field is read as a double, the integer ones too. Reading featureID straight into an
    // int would stop at the point of "17.0" and put the rest of the record out of step.
    double fields[7];
    in >> fields[0];
    // This is the normal way out after a final line feed: the stream is still good after the last
    // record, and the next read finds nothing. Without that line feed the seventh number reaches
    // the end, the record is still stored, and the loop condition stops instead.
    if (in.fail() || in.eof())
    {
      break;
    }
    for (int i = 1; i < 7; ++i)
    {
      in >> fields[i];
    }
    model.alpha.push_back(fields[1]);
    // The cast drops the fraction toward zero, so 5.99 becomes 5 and both 0.9 and -0.5 become 0.
    // The line-by-line reader has to match this.
    model.featureID.push_back(static_cast<int>(fields[3]));
    model.sign.push_back(static_cast<int>(fields[4]));
    model.threshold.push_back(fields[5]);
  }
  return model;
}

} // namespace

TEST(ModelFileNames, PrefixUsedAsGivenAndLabelInPlainDecimal)
{
  struct nameCase
  {
    std::string prefix;
    int label;
    std::string param;
    std::string learners;
  };
  // Nothing is inserted between prefix and suffix but the suffix's own dash, so a prefix ending in
  // a slash gives a file whose name starts with "-AdaBoostResults". Labels of one and two digits
  // show that the number is not padded.
  const std::vector<nameCase> cases = {
    { "models/subj", 12, "models/subj-AdaBoostResults-param-Tlabel12", "models/subj-AdaBoostResults-Tlabel12" },
    { "models/subj", 3, "models/subj-AdaBoostResults-param-Tlabel3", "models/subj-AdaBoostResults-Tlabel3" },
    { "m", 10, "m-AdaBoostResults-param-Tlabel10", "m-AdaBoostResults-Tlabel10" },
    { "m", 0, "m-AdaBoostResults-param-Tlabel0", "m-AdaBoostResults-Tlabel0" },
    { "/abs/dir/", 7, "/abs/dir/-AdaBoostResults-param-Tlabel7", "/abs/dir/-AdaBoostResults-Tlabel7" },
    // The prefix is a value put into the name, never a format.
    { "a%s%d%n%%", 4, "a%s%d%n%%-AdaBoostResults-param-Tlabel4", "a%s%d%n%%-AdaBoostResults-Tlabel4" },
  };
  for (const auto & c : cases)
  {
    EXPECT_EQ(mend::paramFileName(c.prefix, c.label), c.param);
    EXPECT_EQ(mend::weakLearnerFileName(c.prefix, c.label), c.learners);
  }
  // A prefix of 5000 characters must come through whole, which a name built in a fixed-size buffer
  // would not manage. No file is made, so the system's limits on path length play no part.
  const std::string longPrefix(5000, 'p');
  EXPECT_EQ(mend::paramFileName(longPrefix, 123456), longPrefix + "-AdaBoostResults-param-Tlabel123456");
}

TEST(ModelFileNames, PrefixLongerThan1024CharactersLoads)
{
  tempDir dir;
  // File-name parts are limited to 255 bytes, so the length comes from folders.
  std::string folder = dir.path();
  // Six folders of 200 characters, each with its slash, add 1206 characters. That passes 1024
  // whatever the length of the temporary folder's own path, while each part stays below 255.
  for (int i = 0; i < 6; ++i)
  {
    folder += "/" + std::string(200, static_cast<char>('a' + i));
  }
  std::filesystem::create_directories(folder);
  const std::string prefix = folder + "/subj";
  ASSERT_GT(prefix.size(), 1024u);
  // Label 2 is used so that one prefix serves both checks: the probe must answer no, since label 0
  // has no param file, and the load must still succeed.
  writeModel(prefix, 2, "1 0 0 0 1\n", threeLearners);
  EXPECT_FALSE(mend::probeLabelZeroModel(prefix));
  const loaded result = load(prefix, 2, 1);
  ASSERT_TRUE(result.found);
  EXPECT_EQ(result.lines,
            (std::vector<std::string>{
              mend::paramFileName(prefix, 2), mend::weakLearnerFileName(prefix, 2), "#weak learners: 3" }));
  expectThreeLearners(result.model);
}

TEST(ModelProbe, OnlyLabelZeroParamFileCounts)
{
  tempDir dir;
  const std::string prefix = dir.file("subj");
  EXPECT_FALSE(mend::probeLabelZeroModel(prefix));
  // Two near misses are set up together: label 0 has its weak-learner file but no param file, and
  // label 1 has a param file. Neither may make the probe answer yes.
  writeTextFile(mend::weakLearnerFileName(prefix, 0), threeLearners);
  writeTextFile(mend::paramFileName(prefix, 1), "1 0 0 0 1\n");
  EXPECT_FALSE(mend::probeLabelZeroModel(prefix));
  // Nothing is read: an empty param file is enough.
  writeTextFile(mend::paramFileName(prefix, 0), "");
  EXPECT_TRUE(mend::probeLabelZeroModel(prefix));

  // A folder that bears the exact param file name must not count, so a test for mere existence of
  // the path would not be enough.
  std::filesystem::create_directory(mend::paramFileName(dir.file("folder"), 0));
  EXPECT_FALSE(mend::probeLabelZeroModel(dir.file("folder")));
}

TEST(ModelLoad, ThreeLearnersWithTheirLines)
{
  tempDir dir;
  const std::string prefix = dir.file("subj");
  // The five integers are dilateR, the patch radii X, Y and Z, and the number of feature images
  // used in training. The last equals the count passed to load(), which is why no warning lines
  // are expected below.
  writeModel(prefix, 3, "2 1 1 0 1\n", threeLearners);
  const loaded result = load(prefix, 3, 1);
  ASSERT_TRUE(result.found);
  EXPECT_EQ(result.lines,
            (std::vector<std::string>{
              prefix + "-AdaBoostResults-param-Tlabel3", prefix + "-AdaBoostResults-Tlabel3", "#weak learners: 3" }));
  EXPECT_EQ(result.model.dilateR, 2);
  EXPECT_EQ(result.model.patchRadiusX, 1);
  EXPECT_EQ(result.model.patchRadiusY, 1);
  EXPECT_EQ(result.model.patchRadiusZ, 0);
  EXPECT_EQ(result.model.trainedFeatureImages, 1);
  expectThreeLearners(result.model);
}

TEST(ModelLoad, EveryLayoutTheStreamReaderAcceptsGivesTheSameLearners)
{
  struct layoutCase
  {
    const char * name;
    std::string text;
  };
  // The texts differ but must all give the values of expectThreeLearners. In "other spellings",
  // 1535e-1 is 153.5, and 0.9, 1.7, 5.99 and -0.5 truncate to 0, 1, 5 and 0. In "signs run
  // together", "17-1" is two numbers, 17 and -1, because a sign can stand only at the start of a
  // number or right after its exponent letter.
  const std::vector<layoutCase> cases = {
    { "as written", threeLearners },
    { "no final line feed", std::string(threeLearners, std::string(threeLearners).size() - 1) },
    { "one line", "1 0.549306 0.25 17 -1 153.5 0.25 2 1.23457e+06 0.1 0 1 0.000123457 0.125 3 -0.693147 0.4 5 0 -2 0" },
    { "wrapped",
      "1 0.549306 0.25\n17 -1\n153.5 0.25 2 1.23457e+06 0.1 0 1 0.000123457\n0.125\n3\n-0.693147 0.4 5 0 -2 0\n" },
    { "extra white space",
      "\n  1\t0.549306  0.25 17 -1 153.5 0.25   \n\n\n2 1.23457e+06 0.1 0 1 0.000123457 0.125\n"
      "\t3 -0.693147 0.4 5 0 -2 0\n\n  \n" },
    { "CR LF",
      "1 0.549306 0.25 17 -1 153.5 0.25\r\n2 1.23457e+06 0.1 0 1 0.000123457 0.125\r\n"
      "3 -0.693147 0.4 5 0 -2 0\r\n" },
    { "other spellings",
      "1.0 +0.549306 2.5e-1 17.0 -1 1535e-1 .25\n2 1234570 0.1 0.9 1.7 1.23457E-4 0.125\n"
      "3 -0.693147 0.4 5.99 -0.5 -2. 0\n" },
    // Numbers that the stream splits without white space between them.
    { "signs run together",
      "1 0.549306 0.25 17-1 153.5 0.25\n2 1.23457e+06 0.1 0 1 0.000123457 0.125\n"
      "3-0.693147 0.4 5 0-2 0\n" },
  };
  for (const auto & c : cases)
  {
    tempDir dir;
    const std::string prefix = dir.file("subj");
    // The param text has no final line feed, so each case also checks that the fifth integer may
    // end the file.
    writeModel(prefix, 1, "0 0 0 0 1", c.text);
    const loaded result = load(prefix, 1, 1);
    // The trace adds the case name to failures reported inside expectThreeLearners, which cannot
    // know which layout it is checking.
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(result.found);
    EXPECT_EQ(result.lines.back(), "#weak learners: 3");
    expectThreeLearners(result.model);
    // The fixed values come first and the reference second: agreement with the reference alone
    // would also hold if both readers made the same mistake.
    const mend::labelModel reference = streamReference(c.text);
    EXPECT_EQ(result.model.alpha, reference.alpha);
    EXPECT_EQ(result.model.featureID, reference.featureID);
    EXPECT_EQ(result.model.sign, reference.sign);
    EXPECT_EQ(result.model.threshold, reference.threshold);
  }
}

TEST(ModelLoad, NumbersAreTheNearestDoublesToTheirText)
{
  // Halfway and near-halfway texts that a reader which is not correctly
  // rounded gets wrong in the last bit.
  const std::vector<std::string> texts = { "0.1",
                                           "1.23457e+06",
                                           "-0.693147",
                                           "9007199254740993",
                                           "2.2250738585072011e-308",
                                           "0.30000000000000004",
                                           "1e23",
                                           "8.988465674311579e+307",
                                           "4.9406564584124654e-324" };
  // The compiler converts these literals, while strtod converts the same texts at run time for the
  // threshold check. The reader is thus held against two other conversions.
  const std::vector<double> nearest = { 0.1,
                                        1.23457e+06,
                                        -0.693147,
                                        9007199254740993.0,
                                        2.2250738585072011e-308,
                                        0.30000000000000004,
                                        1e23,
                                        8.988465674311579e+307,
                                        4.9406564584124654e-324 };
  std::string learners;
  for (std::size_t i = 0; i < texts.size(); ++i)
  {
    // The text stands in the second and the sixth place, so both fields kept as doubles are
    // tested. The remaining numbers are plain fillers that make the record whole.
    learners += std::to_string(i + 1) + " " + texts[i] + " 0.5 0 1 " + texts[i] + " 0\n";
  }
  tempDir dir;
  writeModel(dir.file("m"), 0, "0 0 0 0 0", learners);
  const loaded result = load(dir.file("m"), 0, 0);
  ASSERT_TRUE(result.found);
  // This must stop the test on a difference, because the loop below indexes the model's vectors by
  // the number of texts.
  ASSERT_EQ(result.model.alpha.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
  {
    EXPECT_EQ(result.model.alpha[i], nearest[i]) << texts[i];
    EXPECT_EQ(result.model.threshold[i], std::strtod(texts[i].c_str(), nullptr)) << texts[i];
  }
}

TEST(ModelLoad, ParamFileRestIgnoredAndNegativeDilationAllowed)
{
  tempDir dir;
  const std::string prefix = dir.file("subj");
  // Any white space separates the integers, line breaks included: -1, 3, 2, 1 and 4 are taken from
  // four lines. Reading ends there, so "junk" is never held against the integer rule that refuses
  // a word among the first five.
  writeModel(prefix, 5, "-1\n3\n2 1\n    4 99 junk 1.5\n", "");
  const loaded result = load(prefix, 5, 4);
  ASSERT_TRUE(result.found);
  EXPECT_EQ(result.model.dilateR, -1);
  EXPECT_EQ(result.model.patchRadiusX, 3);
  EXPECT_EQ(result.model.patchRadiusY, 2);
  EXPECT_EQ(result.model.patchRadiusZ, 1);
  EXPECT_EQ(result.model.trainedFeatureImages, 4);
  // An empty weak-learner file is a model of no learners.
  EXPECT_EQ(result.lines.back(), "#weak learners: 0");
  EXPECT_TRUE(result.model.alpha.empty());
}

TEST(ModelLoad, FeatureCountMismatchWarnsAndGoesOn)
{
  tempDir dir;
  const std::string prefix = dir.file("subj");
  // The file says 2 feature images and the load passes 3. The mismatch is reported between the two
  // file names, yet the load returns true and keeps every learner.
  writeModel(prefix, 4, "1 1 1 1 2\n", threeLearners);
  const loaded result = load(prefix, 4, 3);
  ASSERT_TRUE(result.found);
  EXPECT_EQ(result.lines,
            (std::vector<std::string>{ mend::paramFileName(prefix, 4),
                                       "feature images donot match training data!",
                                       "feature images used in training:2",
                                       "feature images used now        :3",
                                       mend::weakLearnerFileName(prefix, 4),
                                       "#weak learners: 3" }));
  expectThreeLearners(result.model);
}

TEST(ModelLoad, MissingFileGivesNoModelAndDropsTheEarlierOne)
{
  tempDir dir;
  const std::string prefix = dir.file("subj");
  writeModel(prefix, 1, "1 1 1 1 1\n", threeLearners);
  // The values differ from zero and from label 1's, so the checks below would notice either set
  // being left in the model. The trained count of 0 against the 1 passed brings out the warning.
  writeTextFile(mend::paramFileName(prefix, 2), "3 2 2 2 0\n");

  // One model object is used for all the loads here. A failed load must clear what the previous
  // one stored, or a caller looping over labels would apply the wrong label's learners.
  mend::labelModel model;
  std::ostringstream out;
  ASSERT_TRUE(mend::loadLabelModel(prefix, 1, 1, model, out));

  // Param file present, weak-learner file missing: the param lines (with the
  // warning) are printed, the values dropped.
  std::ostringstream secondOut;
  EXPECT_FALSE(mend::loadLabelModel(prefix, 2, 1, model, secondOut));
  EXPECT_EQ(splitLines(secondOut.str()),
            (std::vector<std::string>{ mend::paramFileName(prefix, 2),
                                       "feature images donot match training data!",
                                       "feature images used in training:0",
                                       "feature images used now        :1" }));
  EXPECT_EQ(model.dilateR, 0);
  EXPECT_EQ(model.patchRadiusX, 0);
  EXPECT_EQ(model.trainedFeatureImages, 0);
  EXPECT_TRUE(model.alpha.empty() && model.featureID.empty() && model.sign.empty() && model.threshold.empty());

  // No param file: nothing printed, even when the weak-learner file exists.
  ASSERT_TRUE(mend::loadLabelModel(prefix, 1, 1, model, out));
  writeTextFile(mend::weakLearnerFileName(prefix, 3), threeLearners);
  // The model was filled again from label 1 just before, so the empty result below proves that
  // this failed load clears it as well. The param file is looked for first, which is why not even
  // a name is printed.
  std::ostringstream thirdOut;
  EXPECT_FALSE(mend::loadLabelModel(prefix, 3, 1, model, thirdOut));
  EXPECT_EQ(thirdOut.str(), "");
  EXPECT_TRUE(model.alpha.empty());
  EXPECT_EQ(model.dilateR, 0);
}

TEST(ModelLoad, DamagedFilesAreRefusedWithFileAndLine)
{
  // A whole record with its line feed: each copy put in front moves the damage down one line and
  // shows that good records before it do not hide it.
  const std::string good = "1 0.5 0.25 3 1 2 0.1\n";
  struct damageCase
  {
    const char * name;
    std::string param;
    std::string learners;
    // The real names contain the temporary folder, which differs from case to case, so the
    // placeholders are filled in inside the loop.
    std::string message; // with P for the param file name and W for the weak-learner file name
  };
  const std::vector<damageCase> cases = {
    { "empty param file",
      "",
      good,
      "model param file 'P' is damaged: it ends after 0 of its five integers (dilateR patchRadiusX patchRadiusY "
      "patchRadiusZ trainedFeatureImages), dilateR is missing" },
    { "three param integers",
      "1 2 3\n",
      good,
      "model param file 'P' is damaged: it ends after 3 of its five integers (dilateR patchRadiusX patchRadiusY "
      "patchRadiusZ trainedFeatureImages), patchRadiusZ is missing" },
    { "param word",
      "1 2 x 4 5\n",
      good,
      "model param file 'P' is damaged: patchRadiusY (integer 3 of 5) reads 'x', not a 32-bit integer" },
    { "param beyond int",
      "1 2 3 4 99999999999\n",
      good,
      "model param file 'P' is damaged: trainedFeatureImages (integer 5 of 5) reads '99999999999', not a 32-bit "
      "integer" },
    { "negative patchRadiusX",
      "1 -1 0 0 1\n",
      good,
      "model param file 'P' is damaged: patchRadiusX is -1, a patch radius must be 0 or more" },
    { "negative patchRadiusZ",
      "1 0 0 -2 1\n",
      good,
      "model param file 'P' is damaged: patchRadiusZ is -2, a patch radius must be 0 or more" },
    { "record cut short",
      "1 0 0 0 1",
      "1 0.5 0.25 3 1 2\n",
      "weak-learner file 'W' is damaged: the record that starts on line 1 is cut short (the file ends after 6 of its "
      "7 numbers)" },
    { "second record cut short",
      "1 0 0 0 1",
      good + "2 0.5\n",
      "weak-learner file 'W' is damaged: the record that starts on line 2 is cut short (the file ends after 2 of its "
      "7 numbers)" },
    { "lone number at the end without line feed",
      "1 0 0 0 1",
      good + "\n2",
      "weak-learner file 'W' is damaged: the record that starts on line 3 is cut short (the file ends after 1 of its "
      "7 numbers)" },
    { "inf alpha",
      "1 0 0 0 1",
      good + "2 inf 0 3 1 2 0.1\n",
      "weak-learner file 'W' is damaged: line 2 holds 'inf', which is not a finite number" },
    { "nan threshold",
      "1 0 0 0 1",
      good + good + "3 0.5 0.25 3 1 -nan 0.1\n",
      "weak-learner file 'W' is damaged: line 3 holds '-nan', which is not a finite number" },
    { "beyond the double range",
      "1 0 0 0 1",
      "1 0.5 0.25 3 1 1e400\n0.1\n",
      "weak-learner file 'W' is damaged: line 1 holds '1e400', which is not a finite number" },
    { "garbage line",
      "1 0 0 0 1",
      good + "\nabc\n" + good,
      "weak-learner file 'W' is damaged: line 3 holds 'abc', which is not a finite number" },
    { "garbage glued to a number",
      "1 0 0 0 1",
      "1 0.5 0.25 3 1 2.0x 0.1\n",
      "weak-learner file 'W' is damaged: line 1 holds '2.0x', which is not a finite number" },
    { "featureID beyond int",
      "1 0 0 0 1",
      good + "2 0.5 0.25 3e10 1 2 0.1\n",
      "weak-learner file 'W' is damaged: featureID '3e10' on line 2 lies outside the 32-bit integer range" },
    { "sign beyond int",
      "1 0 0 0 1",
      "1 0.5 0.25 3\n-2147483649 2 0.1\n",
      "weak-learner file 'W' is damaged: sign '-2147483649' on line 2 lies outside the 32-bit integer range" },
  };
  for (const auto & c : cases)
  {
    tempDir dir;
    const std::string prefix = dir.file("subj");
    writeModel(prefix, 6, c.param, c.learners);
    std::string expected = c.message;
    // The search includes the quotes, so a capital P or W elsewhere in the message is not taken
    // for a placeholder. The three characters replaced are the letter and both quotes, which is
    // why the quotes are put back.
    const std::size_t p = expected.find("'P'");
    if (p != std::string::npos)
    {
      expected.replace(p, 3, "'" + mend::paramFileName(prefix, 6) + "'");
    }
    const std::size_t w = expected.find("'W'");
    if (w != std::string::npos)
    {
      expected.replace(w, 3, "'" + mend::weakLearnerFileName(prefix, 6) + "'");
    }
    // If the reader accepted the files, loadError would give "" and the comparison would fail, so
    // every case also checks that the load is refused.
    EXPECT_EQ(loadError(prefix, 6), expected) << c.name;
  }
}

TEST(ModelLoad, IntegerFieldsTruncateTowardZeroUpToTheIntRange)
{
  tempDir dir;
  const std::string prefix = dir.file("subj");
  // The range applies to the truncated value: 2147483647.9 becomes 2147483647 and fits, and
  // -2147483648.9 becomes -2147483648, the lowest int. A check of the double against the int
  // limits before truncation would wrongly refuse both.
  writeModel(prefix, 1, "0 0 0 0 1", "1 0.5 0.25 2147483647.9 -2147483648.9 0 0\n2 0.5 0.25 -0.9 3.99 0 0\n");
  const loaded result = load(prefix, 1, 1);
  ASSERT_TRUE(result.found);
  EXPECT_EQ(result.model.featureID, (std::vector<int>{ 2147483647, 0 }));
  // The lowest int is written as a subtraction because 2147483648 does not fit an int, so negating
  // that literal would not give an int expression.
  EXPECT_EQ(result.model.sign, (std::vector<int>{ -2147483647 - 1, 3 }));
}

TEST(ParamFileWrite, WritesTheLayoutCompletelyAndReadsBack)
{
  tempDir dir;
  const std::string name = dir.file("subj-AdaBoostResults-param-Tlabel7");
  // The old text is longer than the new one, so a write that did not replace the whole file would
  // leave a tail for the comparison to find.
  writeTextFile(name, "old contents that are longer than the new ones\n");
  mend::labelModel params;
  params.dilateR = -2;
  params.patchRadiusX = 1;
  params.patchRadiusY = 2;
  params.patchRadiusZ = 0;
  params.trainedFeatureImages = 12;
  mend::writeParamFile(name, params);
  EXPECT_EQ(readTextFile(name), "-2 1 2 0 12\n");
  // The folder may hold nothing but the finished file; a temporary left beside it would show up
  // here.
  for (const auto & entry : std::filesystem::directory_iterator(dir.path()))
  {
    EXPECT_EQ(entry.path().filename().string(), "subj-AdaBoostResults-param-Tlabel7");
  }
  // Loading needs both files, and an empty weak-learner file counts as a model of no learners, so
  // this is the least that lets the param file be read back.
  writeTextFile(dir.file("subj-AdaBoostResults-Tlabel7"), "");
  const loaded result = load(dir.file("subj"), 7, 12);
  ASSERT_TRUE(result.found);
  EXPECT_EQ(result.model.dilateR, -2);
  EXPECT_EQ(result.model.patchRadiusY, 2);
  EXPECT_EQ(result.model.trainedFeatureImages, 12);
}

TEST(ParamFileWrite, FailureThrowsAndLeavesNothing)
{
  tempDir dir;
  mend::labelModel params;
  const std::string missing = dir.file("no/such/folder/p");
  try
  {
    mend::writeParamFile(missing, params);
    // Reached when no exception came; without it the test would pass if the writer silently did
    // nothing.
    FAIL() << "no error";
  }
  catch (const mend::MendError & error)
  {
    // rfind with start position 0 can match at the beginning alone, so this compares a prefix. The
    // rest of the message is the reason for the failure and is left open.
    EXPECT_EQ(std::string(error.what()).rfind("cannot write model param file '" + missing + "': cannot create it: ", 0),
              0u)
      << error.what();
  }
  // The name is taken by a folder: the rename fails, the finished temporary goes.
  std::filesystem::create_directory(dir.file("taken"));
  EXPECT_THROW(mend::writeParamFile(dir.file("taken"), params), mend::MendError);
  params.patchRadiusZ = -1;
  EXPECT_THROW(mend::writeParamFile(dir.file("negative"), params), mend::MendError);
  // One listing covers the failures in this folder: neither a temporary from the failed rename nor
  // any file for the negative radius may be left. The folder "taken" must itself survive.
  std::vector<std::string> left;
  for (const auto & entry : std::filesystem::directory_iterator(dir.path()))
  {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, (std::vector<std::string>{ "taken" }));
}

// The writer refuses what the reader would refuse, with the reader's reason;
// only the dilation radius may be negative.
TEST(ParamFileWrite, RefusesANegativePatchRadiusAsTheReaderDoes)
{
  tempDir dir;
  // The last case has two bad radii, Y and Z, and expects Y: the radii are checked in the order X,
  // Y, Z and the first fault is the one named. The first case shows that a dilation of -5 is
  // written without complaint.
  const struct
  {
    int dilateR, x, y, z;
    const char * reason; // nullptr: written
  } cases[] = {
    { -5, 0, 0, 0, nullptr },
    { 0, -1, 0, 0, "patchRadiusX is -1, a patch radius must be 0 or more" },
    { 0, 1, -3, 0, "patchRadiusY is -3, a patch radius must be 0 or more" },
    { 0, 1, 1, -2147483647 - 1, "patchRadiusZ is -2147483648, a patch radius must be 0 or more" },
    { 0, 0, -1, -2, "patchRadiusY is -1, a patch radius must be 0 or more" },
  };
  for (const auto & c : cases)
  {
    mend::labelModel params;
    params.dilateR = c.dilateR;
    params.patchRadiusX = c.x;
    params.patchRadiusY = c.y;
    params.patchRadiusZ = c.z;
    const std::string name = mend::paramFileName(dir.file("m"), 1);
    // All cases share one file name, and each leaves a file there, either written by the writer or
    // put there for the reader check. Without the removal, the check that a refused write made no
    // file would fail on the previous case's leftovers.
    std::filesystem::remove(name);
    const std::string error = errorOf([&] { mend::writeParamFile(name, params); });
    if (c.reason == nullptr)
    {
      EXPECT_EQ(error, "(no error)");
      EXPECT_EQ(mend::patchRadiusFault(params), "");
      continue;
    }
    EXPECT_EQ(error, "cannot write model param file '" + name + "': " + c.reason);
    // The bare reason is compared on its own, then expected again behind the writer's and the
    // reader's different openings. Rewording it in one place would break the agreement.
    EXPECT_EQ(mend::patchRadiusFault(params), c.reason);
    EXPECT_FALSE(fileExists(name));
    // The same text, read: the reader's message gives the same reason.
    writeTextFile(name, mend::paramFileText(params));
    // An empty weak-learner file completes the pair, so the negative radius is the one thing wrong
    // with the model being loaded.
    writeTextFile(mend::weakLearnerFileName(dir.file("m"), 1), "");
    EXPECT_EQ(loadError(dir.file("m"), 1), "model param file '" + name + "' is damaged: " + c.reason);
  }
}
