// The record a model keeps of its training subjects: the storage orientation
// and the feature images' foreground means, written by trainMend and held
// against each subject by labelMend.
#include "boost/modelRecord.h"
#include "common/mendError.h"
#include "phantom/phantoms.h"
#include "testSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace mendTest;

namespace
{

// Lays a matrix out as it is written on paper: the r-th inner list becomes direction[r], a
// physical axis, and position a in each list belongs to voxel axis a. The value-initialisation
// leaves rows the caller does not give at zero; the cases below each give three.
mend::directionColumns
columns(std::initializer_list<std::array<double, 3>> rows)
{
  mend::directionColumns direction{};
  std::size_t row = 0;
  for (const auto & values : rows)
  {
    direction[row++] = values;
  }
  return direction;
}

// Standard output without its whole-second timings, which a second boundary can change.
std::string
withoutTimings(const std::string & text)
{
  return std::regex_replace(text, std::regex("is processed in [0-9]+ seconds"), "is processed in S seconds");
}

// Gives an empty string for text without lines, so a tool that printed nothing fails the
// comparison with a readable message instead of calling back() on an empty vector.
std::string
lastLine(const std::string & text)
{
  const std::vector<std::string> lines = splitLines(text);
  return lines.empty() ? std::string() : lines.back();
}

} // namespace

// Each letter comes from one column: its component of largest magnitude picks the physical axis,
// and the sign picks the direction. Positive x, y and z read L, P and S, negative ones R, A and I.
// In "axes permuted" column 0 is (0, 0, 1), so S; column 1 is (1, 0, 0), so L; column 2 is (0, -1,
// 0), so A.
TEST(ModelRecord, OrientationCodeNamesWhereEachVoxelAxisRuns)
{
  // A turn of 0.3 radians about z gives components of about 0.96 and 0.30, so the larger one still
  // lies on the voxel axis's own physical axis and the code stays LPS.
  const double c = std::cos(0.3);
  const double s = std::sin(0.3);
  // With both components of equal magnitude, column 0 is (h, h, 0) and column 1 is (-h, h, 0).
  // Both ties go to x, giving L and then R, so a code may name the same physical axis twice.
  const double h = std::sqrt(0.5);
  const struct
  {
    const char * what;
    mend::directionColumns direction;
    const char * code;
  } cases[] = {
    { "ITK's identity", columns({ { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } }), "LPS" },
    { "a NIfTI file with an identity qform", columns({ { -1, 0, 0 }, { 0, -1, 0 }, { 0, 0, 1 } }), "RAS" },
    { "x reversed", columns({ { -1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } }), "RPS" },
    { "every axis reversed", columns({ { -1, 0, 0 }, { 0, -1, 0 }, { 0, 0, -1 } }), "RAI" },
    // Column a is axis a: x runs toward superior, y toward left, z toward anterior.
    { "axes permuted", columns({ { 0, 1, 0 }, { 0, 0, -1 }, { 1, 0, 0 } }), "SLA" },
    { "oblique, by the largest component", columns({ { c, -s, 0 }, { s, c, 0 }, { 0, 0, 1 } }), "LPS" },
    { "a 45-degree tie goes to the first physical axis", columns({ { h, -h, 0 }, { h, h, 0 }, { 0, 0, 1 } }), "LRS" },
  };
  for (const auto & item : cases)
  {
    EXPECT_EQ(mend::orientationCode(item.direction), item.code) << item.what;
  }
  // The image's own matrix gives the same code as its columns.
  VolumePointer image = createImage({ 3, 2, 2 });
  EXPECT_EQ(mend::orientationCode(image->GetDirection()), "LPS");
  // Flipping must turn the direction's x column as well as the voxels, because the later tests
  // rely on flippedAlongX to produce a subject with another orientation code.
  EXPECT_EQ(mend::orientationCode(flippedAlongX(*image)->GetDirection()), "RPS");
}

// The allowed band runs from a quarter of the smallest training mean to four times the largest,
// both ends included. For the raw range 31.08 to 191583 that is 7.77 to 766332, so 1.0 is far and
// 232905 is not. For negative means the factors swap ends: -2 to -1 widens to -8 to -0.25.
TEST(ModelRecord, FarMeansLieBeyondFourTimesTheTrainingRange)
{
  // Sets just the range and leaves the normalised flag at its default, so the "normalised" and
  // "raw" cases are told apart by their numbers alone.
  auto scale = [](double low, double high)
  {
    mend::featureScale result;
    result.hasRange = true;
    result.minMean = low;
    result.maxMean = high;
    return result;
  };
  // Comparisons with NaN are false, and the expected answer here is "not far": a mean that could
  // not be computed must not cause a warning. The same holds for a default featureScale, which has
  // no range to compare with, however large the mean.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct
  {
    const char * what;
    mend::featureScale scale;
    double mean;
    bool far;
  } cases[] = {
    { "normalised model, normalised image", scale(0.999, 1.001), 1.0, false },
    { "normalised model, lower bound", scale(1, 1), 0.25, false },
    { "normalised model, below it", scale(1, 1), 0.2499, true },
    { "normalised model, upper bound", scale(1, 1), 4.0, false },
    { "normalised model, above it", scale(1, 1), 4.001, true },
    { "normalised model, the dimmest raw hippocampus image", scale(1, 1), 31.08, true },
    { "raw model, a normalised image", scale(31.08, 191583), 1.0, true },
    { "raw model, a raw image", scale(31.08, 191583), 232905, false },
    { "negative means, four times further down", scale(-2, -1), -8.0, false },
    { "negative means, beyond", scale(-2, -1), -8.01, true },
    { "negative means, a quarter toward 0", scale(-2, -1), -0.25, false },
    { "negative means, nearer 0", scale(-2, -1), -0.2, true },
    { "a range from 0 takes no negative mean", scale(0, 5), -0.1, true },
    { "a mean that could not be taken", scale(1, 1), nan, false },
    { "a column without a range", mend::featureScale(), 1e9, false },
  };
  for (const auto & item : cases)
  {
    EXPECT_EQ(mend::farOutside(item.scale, item.mean), item.far) << item.what;
  }
}

// Voxels 1 and 2 have the positive labels 1 and 2, so the mean is (2 + 4) / 2 = 3. The 100 under
// label 0 and the 1000 under label -1 are chosen large so that counting either by mistake would
// show at once. The labels' sizes must not act as weights: weighting 4 twice would give 10 / 3.
TEST(ModelRecord, ForegroundMeanIsTakenOverTheHostsPositiveVoxels)
{
  VolumePointer image = createImage({ 4, 1, 1 });
  VolumePointer host = createImage({ 4, 1, 1 });
  const float values[] = { 100.0f, 2.0f, 4.0f, 1000.0f };
  const float labels[] = { 0.0f, 1.0f, 2.0f, -1.0f };
  for (long x = 0; x < 4; ++x)
  {
    setVoxel(*image, x, 0, 0, values[x]);
    setVoxel(*host, x, 0, 0, labels[x]);
  }
  EXPECT_EQ(mend::foregroundMeanOver(*image, *host), 3.0);
  // A host without positive voxels leaves nothing to average, and the result is NaN rather than 0.
  // Zero would lie outside a normalised model's band and look like a real mean, while farOutside
  // lets NaN pass.
  EXPECT_TRUE(std::isnan(mend::foregroundMeanOver(*image, *createImage({ 4, 1, 1 }))));
}

// Goes through the JSON text and back without a file, then compares field by field. One feature
// has a range and one has none, since the two are stored differently.
TEST(ModelRecord, WrittenRecordReadsBackAsWritten)
{
  mend::modelRecord record;
  record.orientation = "RAS";
  record.subjects = 31;
  mend::featureScale first;
  first.column = "t1";
  first.hasRange = true;
  // The bounds carry sixteen or more significant digits and are compared exactly below, so a
  // writer that rounds them to fewer digits fails this test.
  first.minMean = 0.9999999921701808;
  first.maxMean = 1.0000000048418598;
  first.normalised = true;
  // Only the column name is set. The missing range has to survive as missing, not come back as a
  // range from 0 to 0, against which farOutside would call nearly every mean far.
  mend::featureScale second;
  second.column = "no foreground";
  record.features = { first, second };
  const mend::modelRecord back = mend::parseModelRecord(mend::modelRecordJson(record), "r.json");
  EXPECT_EQ(back.orientation, "RAS");
  EXPECT_EQ(back.subjects, 31);
  ASSERT_EQ(back.features.size(), 2u);
  EXPECT_EQ(back.features[0].column, "t1");
  EXPECT_TRUE(back.features[0].hasRange);
  EXPECT_EQ(back.features[0].minMean, first.minMean);
  EXPECT_EQ(back.features[0].maxMean, first.maxMean);
  EXPECT_TRUE(back.features[0].normalised);
  EXPECT_FALSE(back.features[1].hasRange);
  EXPECT_FALSE(back.features[1].normalised);
  // A record of subjects kept as stored does not name the reorientation at all.
  EXPECT_FALSE(back.reoriented);
  // Leaving the key out when it is false means a record without it has to parse as not reoriented,
  // which the check before this one shows. Once the flag is set, the key must be written and read
  // back as true.
  EXPECT_FALSE(contains(mend::modelRecordJson(record), "reoriented"));
  record.reoriented = true;
  EXPECT_TRUE(mend::parseModelRecord(mend::modelRecordJson(record), "r.json").reoriented);

  tempDir dir;
  mend::modelRecord none;
  // A missing record is an ordinary answer, false, and not an error; a record that exists but
  // cannot be parsed is refused instead, as the tests below show.
  EXPECT_FALSE(mend::readModelRecord(dir.file("model"), none)) << "a model of an earlier version has no record";
}

// Each case breaks one rule of the format, and "why" is a part of the message that must name it.
// Feature images are numbered from 1 in these messages.
TEST(ModelRecord, DamagedRecordIsRefusedNamingWhatIsWrong)
{
  // Two adjacent raw strings join into one JSON text. Its first half is also used below as a
  // record cut off in the middle.
  const std::string good = R"({"format": 1, "orientation": "RAS", "subjects": 3, "featureImages": [)"
                           R"({"column": "t1", "foregroundMean": {"min": 0.5, "max": 2}, "normalised": false}]})";
  const struct
  {
    std::string text;
    const char * why;
  } cases[] = {
    { "", "syntax error" },
    { good.substr(0, good.size() / 2), "syntax error" },
    { "[1, 2]", "it is not a JSON object" },
    { R"({"orientation": "RAS"})", "it has no \"format\"" },
    { R"({"format": 2, "orientation": "RAS", "subjects": 3, "featureImages": []})", "its format 2 is newer" },
    { R"({"format": "1", "orientation": "RAS", "subjects": 3, "featureImages": []})", "\"format\" is not a positive" },
    { R"({"format": 1, "orientation": "RAX", "subjects": 3, "featureImages": []})", "\"orientation\" is not three" },
    { R"({"format": 1, "orientation": "RA", "subjects": 3, "featureImages": []})", "\"orientation\" is not three" },
    { R"({"format": 1, "orientation": "LPS", "reoriented": 1, "subjects": 3, "featureImages": []})",
      "its \"reoriented\" is not true or false" },
    { R"({"format": 1, "orientation": "RAS", "subjects": 0, "featureImages": []})", "\"subjects\" is not a positive" },
    { R"({"format": 1, "orientation": "RAS", "subjects": 3, "featureImages": {}})", "\"featureImages\" is not a list" },
    { R"({"format": 1, "orientation": "RAS", "subjects": 3, "featureImages": [3]})", "feature image 1 is not a JSON" },
    { R"({"format": 1, "orientation": "RAS", "subjects": 3, "featureImages": [{"column": "t1", "normalised": true}]})",
      "it has no \"foregroundMean\" in feature image 1" },
    { R"({"format": 1, "orientation": "RAS", "subjects": 3, "featureImages": [)"
      R"({"column": "t1", "foregroundMean": {"min": 2, "max": 1}, "normalised": false}]})",
      "the \"min\" in feature image 1 is above its \"max\"" },
    { R"({"format": 1, "orientation": "RAS", "subjects": 3, "featureImages": [)"
      R"({"column": "t1", "foregroundMean": {"min": "0", "max": 1}, "normalised": false}]})",
      "the \"min\" in feature image 1 is not a finite number" },
    { R"({"format": 1, "orientation": "RAS", "subjects": 3, "featureImages": [)"
      R"({"column": "t1", "foregroundMean": 1, "normalised": false}]})",
      "neither null nor an object" },
  };
  // Shows that the complete layout is accepted, so the cut-off case below fails because of the cut
  // and not because of the text it was made from.
  EXPECT_NO_THROW(mend::parseModelRecord(good, "r.json"));
  for (const auto & item : cases)
  {
    const std::string message = errorOf([&] { mend::parseModelRecord(item.text, "r.json"); });
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with this text.
    EXPECT_EQ(message.rfind("model record 'r.json' is damaged: ", 0), 0u) << item.text << "\n" << message;
    EXPECT_TRUE(contains(message, item.why)) << item.text << "\n" << message;
    // The message has to stay on one line, JSON syntax errors included: labelMend's refusal of a
    // damaged record is looked up further down as the last line of its output.
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

// Writes the images and reads the direction back from disk, so the code must also survive the
// change between ITK's LPS axes and the RAS axes of NIfTI, where two signs are reversed and must
// be reversed back.
TEST(ModelRecord, HeaderCheckGivesTheStorageOrientation)
{
  tempDir dir;
  VolumePointer image = createImage({ 5, 4, 3 });
  writeImage(*image, dir.file("lps.nii.gz"));
  writeImage(*flippedAlongX(*image), dir.file("rps.nii.gz"));
  EXPECT_EQ(mend::orientationCode(mend::probeImageFile(dir.file("lps.nii.gz"), "host").direction), "LPS");
  EXPECT_EQ(mend::orientationCode(mend::probeImageFile(dir.file("rps.nii.gz"), "host").direction), "RPS");
}

// A model trained on normMend's images of the phantom set; its held-out subjects.
class ModelRecordRun : public ::testing::Test
{
protected:
  // Runs once for the whole suite, because training is too much to repeat for each test. The order
  // matters: the folder must exist before file() and image() can name anything in it, the phantoms
  // before normMend reads them, and the normalised images before trainMend does. Tests share the
  // result and so write their own files under other names.
  static void SetUpTestSuite()
  {
    s_Dir = std::make_unique<tempDir>();
    mend::phantomOptions phantoms;
    phantoms.outputDir = s_Dir->path();
    phantoms.subjects = 6;
    std::ostringstream quiet;
    mend::writePhantoms(phantoms, quiet);
    // The count must be asked for the same number of subjects as were written above; heldOut()
    // takes the one after the last training subject.
    s_Training = mend::phantomTrainingCount(6);
    std::string manifest = "host\tmanual\tfeature1\n";
    for (int subject = 1; subject <= 6; ++subject)
    {
      const std::string n = number(subject);
      // All six subjects are normalised, not just the training ones, because the labelMend tests
      // need the held-out subject's normalised image too.
      const runResult norm = runTool("normMend", { image("image-" + n), image("host-" + n), image("norm-" + n) });
      ASSERT_EQ(norm.exitCode, 0) << norm.err;
      if (subject <= s_Training)
      {
        manifest += image("host-" + n) + "\t" + image("manual-" + n) + "\t" + image("norm-" + n) + "\n";
      }
    }
    writeTextFile(file("normalised.tsv"), manifest);
    const runResult train = runTool("trainMend", trainWords(file("normalised.tsv"), file("model")));
    ASSERT_EQ(train.exitCode, 0) << train.out << train.err;
  }
  static void TearDownTestSuite() { s_Dir.reset(); }

  // Shared by the good and the mixed manifest, so those two runs differ in nothing but the
  // manifest and the prefix.
  static std::vector<std::string> trainWords(const std::string & manifest, const std::string & prefix)
  {
    return { manifest, prefix, "--dilate", "3", "--patch", "1", "--sample-rate", "0.5", "--iterations", "20" };
  }
  // Pads to three digits, so subject 1 becomes "001" as in the phantom files' names.
  static std::string number(int subject)
  {
    char text[16];
    std::snprintf(text, sizeof text, "%03d", subject);
    return text;
  }
  static std::string file(const std::string & name) { return s_Dir->file(name); }
  static std::string image(const std::string & stem) { return s_Dir->file(stem + ".nii.gz"); }
  static std::string heldOut() { return number(s_Training + 1); }
  // The record lies beside the model files under the same prefix, "model", which is how labelMend
  // finds it from the prefix alone.
  static std::string recordFile() { return file("model-trainMend-subjects.json"); }

  // Static because GoogleTest makes a new fixture object for each test, while the folder and the
  // trained model have to outlive them all.
  static std::unique_ptr<tempDir> s_Dir;
  static int s_Training;
};

std::unique_ptr<tempDir> ModelRecordRun::s_Dir;
int ModelRecordRun::s_Training = 0;

// Checks the file as plain JSON rather than through parseModelRecord, so an error shared by the
// writer and the parser cannot hide. The column name is the manifest's header "feature1".
TEST_F(ModelRecordRun, TrainMendRecordsOrientationAndNormalisedScale)
{
  ASSERT_TRUE(fileExists(recordFile()));
  const nlohmann::json record = nlohmann::json::parse(readTextFile(recordFile()));
  EXPECT_EQ(record.at("orientation"), mend::orientationCode(readImage(image("host-001"))->GetDirection()));
  EXPECT_EQ(record.at("subjects"), s_Training);
  ASSERT_EQ(record.at("featureImages").size(), 1u);
  const nlohmann::json & feature = record.at("featureImages")[0];
  EXPECT_EQ(feature.at("column"), "feature1");
  EXPECT_TRUE(feature.at("normalised").get<bool>());
  // A tolerance is needed since the means are computed from stored voxels and come close to 1
  // rather than exactly to it.
  EXPECT_NEAR(feature.at("foregroundMean").at("min").get<double>(), 1.0, 1e-6);
  EXPECT_NEAR(feature.at("foregroundMean").at("max").get<double>(), 1.0, 1e-6);
}

TEST_F(ModelRecordRun, TrainMendRefusesAManifestOfMixedOrientationsBeforeTraining)
{
  writeImage(*flippedAlongX(*readImage(image("host-002"))), image("flipped-host-002"));
  const std::string manifest = "host\tmanual\tfeature1\n" + image("host-001") + "\t" + image("manual-001") + "\t" +
                               image("norm-001") + "\n" + image("flipped-host-002") + "\t" + image("manual-002") +
                               "\t" + image("norm-002") + "\n";
  writeTextFile(file("mixed.tsv"), manifest);
  const runResult train = runTool("trainMend", trainWords(file("mixed.tsv"), file("mixed")));
  EXPECT_EQ(train.exitCode, 1);
  const std::string code = mend::orientationCode(readImage(image("host-001"))->GetDirection());
  const std::string flipped = mend::orientationCode(readImage(image("flipped-host-002"))->GetDirection());
  // If flipping left the code unchanged, the manifest would not be mixed and the checks below
  // would say nothing, so the test stops here.
  ASSERT_NE(code, flipped);
  EXPECT_TRUE(contains(train.err,
                       "line 3: host '" + image("flipped-host-002") + "' is stored " + flipped + " but host '" +
                         image("host-001") + "' of line 2 is stored " + code))
    << train.err;
  EXPECT_EQ(splitLines(train.err).size(), 1u) << train.err;
  // Neither a weak-learner file nor a record may exist: the refusal has to come before training
  // writes anything.
  EXPECT_FALSE(fileExists(file("mixed-AdaBoostResults-Tlabel1")));
  EXPECT_FALSE(fileExists(file("mixed-trainMend-subjects.json")));
}

// Runs the same subject twice, first without and then with --any-orientation. The refusal is the
// last line of standard output with exit code 255; the accepted run ends with 0 and puts its
// warning on standard error.
TEST_F(ModelRecordRun, LabelMendRefusesASubjectStoredOtherwiseUnlessAskedToGoOn)
{
  const std::string n = heldOut();
  writeImage(*flippedAlongX(*readImage(image("host-" + n))), image("flipped-host-" + n));
  // The feature image is flipped together with the host, so the two still agree with each other
  // and the only conflict is with the model's record.
  writeImage(*flippedAlongX(*readImage(image("norm-" + n))), image("flipped-norm-" + n));
  const std::string code = mend::orientationCode(readImage(image("host-" + n))->GetDirection());
  const std::string flipped = mend::orientationCode(readImage(image("flipped-host-" + n))->GetDirection());
  const std::vector<std::string> words{
    image("flipped-host-" + n), file("model"), image("refused-" + n), "-f", image("flipped-norm-" + n)
  };
  const runResult refused = runTool("labelMend", words);
  EXPECT_EQ(refused.exitCode, 255);
  EXPECT_EQ(lastLine(refused.out),
            "segmentation '" + image("flipped-host-" + n) + "' is stored " + flipped +
              " but the model's subjects were stored " + code + " (model record '" + recordFile() +
              "'): the position features would not match the model's; store the subject as " + code +
              ", or give --any-orientation to correct it all the same")
    << refused.out;
  EXPECT_FALSE(fileExists(image("refused-" + n)));

  std::vector<std::string> goOn = words;
  // Element 2 is the output file. The second run gets another name, so its result cannot be
  // mistaken for one left by the refused run.
  goOn[2] = image("flipped-corrected-" + n);
  goOn.push_back("--any-orientation");
  const runResult accepted = runTool("labelMend", goOn);
  EXPECT_EQ(accepted.exitCode, 0) << accepted.out;
  EXPECT_EQ(accepted.err,
            "warning: segmentation '" + image("flipped-host-" + n) + "' is stored " + flipped +
              " but the model's subjects were stored " + code + "; correcting it all the same (--any-orientation)\n");
  EXPECT_TRUE(fileExists(image("flipped-corrected-" + n)));
}

// The first run is the control: the held-out subject's normalised image lies near 1 and must give
// no warning. The second changes just the feature image, to the raw one, so the single warning can
// come from nothing else.
TEST_F(ModelRecordRun, LabelMendWarnsAboutARawImageOnANormalisedModel)
{
  const std::string n = heldOut();
  const runResult normalised =
    runTool("labelMend", { image("host-" + n), file("model"), image("norm-corrected-" + n), "-f", image("norm-" + n) });
  EXPECT_EQ(normalised.exitCode, 0) << normalised.out;
  EXPECT_EQ(normalised.err, "");
  const runResult raw =
    runTool("labelMend", { image("host-" + n), file("model"), image("raw-corrected-" + n), "-f", image("image-" + n) });
  EXPECT_EQ(raw.exitCode, 0) << raw.out;
  const std::vector<std::string> lines = splitLines(raw.err);
  // Stops the test when there is no line, because lines[0] is read next.
  ASSERT_EQ(lines.size(), 1u) << raw.err;
  EXPECT_EQ(lines[0].rfind("warning: feature image '" + image("image-" + n) + "' has a foreground mean of ", 0), 0u)
    << lines[0];
  EXPECT_TRUE(contains(lines[0], "far from the model's feature image 1 ('feature1')")) << lines[0];
  // The band is farOutside's: training means of about 1 give 1 / 4 = 0.25 and 1 * 4 = 4.
  EXPECT_TRUE(contains(lines[0], "(normalised, as normMend makes them): expected 0.25 to 4;")) << lines[0];
  // The warning is all: the run is the one it was.
  EXPECT_EQ(readBytes(image("raw-corrected-" + n)).empty(), false);
}

// Runs the same subject on the model with and without its record. The log, the warnings and the
// bytes of the corrected image must agree, so the record may add checks but not alter a
// correction.
TEST_F(ModelRecordRun, RecordMatchingTheSubjectOrAbsentChangesNoOutput)
{
  // A copy of the model without its record is a model of an earlier version.
  tempDir old;
  for (const char * part : { "-AdaBoostResults-Tlabel1",
                             "-AdaBoostResults-Tlabel2",
                             "-AdaBoostResults-param-Tlabel1",
                             "-AdaBoostResults-param-Tlabel2" })
  {
    // Copies the files of labels 1 and 2 and leaves the record behind; its absence is the one
    // difference between the two models.
    writeBytes(old.file("model") + part, readBytes(file("model") + part));
  }
  const std::string n = heldOut();
  const runResult withRecord =
    runTool("labelMend", { image("host-" + n), file("model"), old.file("with.nii.gz"), "-f", image("norm-" + n) });
  const runResult without = runTool(
    "labelMend", { image("host-" + n), old.file("model"), old.file("without.nii.gz"), "-f", image("norm-" + n) });
  ASSERT_EQ(withRecord.exitCode, 0) << withRecord.out;
  ASSERT_EQ(without.exitCode, 0) << without.out;
  std::string expected = withoutTimings(without.out);
  // Puts the first model's folder in place of the copy's, so the model paths in both logs read
  // alike. Each search starts from the front again, so the loop ends only as long as the new path
  // does not contain the old one.
  for (std::size_t at; (at = expected.find(old.path())) != std::string::npos;)
  {
    expected.replace(at, old.path().size(), s_Dir->path());
  }
  const std::string withOut = withoutTimings(withRecord.out);
  // Only the output's own name differs.
  EXPECT_EQ(withOut.substr(0, withOut.find("saving corrected")), expected.substr(0, expected.find("saving corrected")));
  EXPECT_EQ(lastLine(withRecord.out), "finished..");
  EXPECT_EQ(withRecord.err, without.err);
  EXPECT_EQ(readBytes(old.file("with.nii.gz")), readBytes(old.file("without.nii.gz")));

  // Without the record even a reversed subject and a raw image run as they did.
  writeImage(*flippedAlongX(*readImage(image("host-" + n))), old.file("flipped-host.nii.gz"));
  // With the record present, the reversed host alone would end in exit code 255 and the raw image
  // in a warning. Here both are given at once and standard error must stay empty.
  const runResult flipped =
    runTool("labelMend",
            { old.file("flipped-host.nii.gz"), old.file("model"), old.file("f.nii.gz"), "-f", image("image-" + n) });
  EXPECT_EQ(flipped.exitCode, 0) << flipped.out;
  EXPECT_EQ(flipped.err, "");
}

// Label 1's files are enough here, as the run must stop at the record. The copy keeps the damage
// away from the model the other tests share.
TEST_F(ModelRecordRun, LabelMendRefusesADamagedRecord)
{
  tempDir copy;
  for (const char * part : { "-AdaBoostResults-Tlabel1", "-AdaBoostResults-param-Tlabel1" })
  {
    writeBytes(copy.file("model") + part, readBytes(file("model") + part));
  }
  const std::string record = readTextFile(recordFile());
  // Half of the JSON text is a syntax error, as a write broken off in the middle would leave.
  writeTextFile(copy.file("model-trainMend-subjects.json"), record.substr(0, record.size() / 2));
  const std::string n = heldOut();
  const runResult damaged =
    runTool("labelMend", { image("host-" + n), copy.file("model"), copy.file("out.nii.gz"), "-f", image("norm-" + n) });
  EXPECT_EQ(damaged.exitCode, 255);
  const std::string line = lastLine(damaged.out);
  EXPECT_EQ(line.rfind("model record '" + copy.file("model-trainMend-subjects.json") + "' is damaged: ", 0), 0u)
    << damaged.out;
  // labelMend adds this advice to the parser's message. Removing the record is a real way out,
  // because a model without one is used without the checks.
  EXPECT_TRUE(contains(line, "; train the model again, or remove the record to use the model without its checks"))
    << line;
  EXPECT_FALSE(fileExists(copy.file("out.nii.gz")));
}
