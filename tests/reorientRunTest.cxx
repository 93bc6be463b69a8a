// trainMend and labelMend --reorient end to end: subjects stored in other
// voxel orders (an axis reversed, two swapped, the header following) give the
// models and corrections of the subjects as first stored.
#include "boost/modelRecord.h"
#include "phantom/phantoms.h"
#include "testSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace mendTest;

namespace
{

// How a subject is stored otherwise.
struct storage
{
  // Becomes the first part of file names in storedAs and in the output tags, so two storages with
  // the same name would share files and hide a difference.
  const char * name;
  std::function<VolumePointer(const Volume &)> store;
};

const storage reversedX{ "x-reversed", [](const Volume & image) { return flippedAlongX(image); } };
// The reversal is done first and the swap applied to its result, so this order differs from the
// stored one in both direction and sequence of axes. The dereferenced temporary lives until the
// full expression ends, long enough for swappedXY to read it.
const storage reversedAndSwapped{ "xy-swapped", [](const Volume & image) { return swappedXY(*flippedAlongX(image)); } };

// Suffixes appended to an output prefix: two files for each of labels 1 and 2. They serve both to
// compare two models and to copy one.
const char * const modelParts[] = { "-AdaBoostResults-Tlabel1",
                                    "-AdaBoostResults-Tlabel2",
                                    "-AdaBoostResults-param-Tlabel1",
                                    "-AdaBoostResults-param-Tlabel2" };

} // namespace

// The phantom set, its normMend images, and a model trained on its subjects as written.
class ReorientRun : public ::testing::Test
{
protected:
  // GoogleTest calls this once before the first test of the suite, so the tests share one folder
  // and one trained model. Tests add files to that folder and must pick names that do not collide
  // with those of another test.
  static void SetUpTestSuite()
  {
    s_Dir = std::make_unique<tempDir>();
    mend::phantomOptions phantoms;
    phantoms.outputDir = s_Dir->path();
    phantoms.subjects = 6;
    std::ostringstream quiet;
    mend::writePhantoms(phantoms, quiet);
    // Must be set before manifest() is called below, since its loop runs up to this count; at the
    // initial 0 the manifest would hold a header and no subjects.
    s_Training = mend::phantomTrainingCount(6);
    for (int subject = 1; subject <= 6; ++subject)
    {
      const std::string n = number(subject);
      const runResult norm = runTool("normMend", { image("image-" + n), image("host-" + n), image("norm-" + n) });
      ASSERT_EQ(norm.exitCode, 0) << norm.err;
    }
    writeTextFile(file("plain.tsv"), manifest({}, false));
    const runResult train = runTool("trainMend", trainWords(file("plain.tsv"), file("model")));
    ASSERT_EQ(train.exitCode, 0) << train.out << train.err;
  }
  static void TearDownTestSuite() { s_Dir.reset(); }

  // Every training here uses these same options, so two models can differ only through their
  // manifests; the byte comparison of model files depends on that.
  static std::vector<std::string> trainWords(const std::string & manifest, const std::string & prefix)
  {
    return { manifest, prefix, "--dilate", "3", "--patch", "1", "--sample-rate", "0.5", "--iterations", "20" };
  }
  static std::string number(int subject)
  {
    // Pads to three digits, so 1 gives "001", matching the phantom file names. Sixteen bytes hold
    // the longest int, 11 characters, and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%03d", subject);
    return text;
  }
  static std::string file(const std::string & name) { return s_Dir->file(name); }
  static std::string image(const std::string & stem) { return s_Dir->file(stem + ".nii.gz"); }

  // Writes the files of `stem` stored as `how` under "<how>-<stem>" and returns that stem.
  static std::string storedAs(const storage & how, const std::string & stem)
  {
    const std::string other = std::string(how.name) + "-" + stem;
    // The same stem is asked for repeatedly, as host and again as mask, and by several tests. The
    // first request writes the file and later ones reuse it, which holds as long as the source
    // image is not rewritten in between.
    if (!fileExists(image(other)))
    {
      writeImage(*how.store(*readImage(image(stem))), image(other));
    }
    return other;
  }

  // The training subjects, the second stored as x-reversed and the third as
  // xy-swapped when `mixed` is set; the host as the mask column when `mask`.
  static std::string manifest(const std::vector<const storage *> & mixed, bool mask)
  {
    std::string text = std::string("host\tmanual") + (mask ? "\tmask" : "") + "\tfeature1\n";
    for (int subject = 1; subject <= s_Training; ++subject)
    {
      const std::string n = number(subject);
      // Subject 1 gives index -1 and stays as written, subject 2 takes mixed[0] and subject 3
      // takes mixed[1]. Subjects past the end of the list, or all of them when it is empty, get a
      // null pointer and keep their stored order.
      const storage * how = subject - 2 >= 0 && subject - 2 < static_cast<int>(mixed.size())
                              ? mixed[static_cast<std::size_t>(subject - 2)]
                              : nullptr;
      // Building a row may write files: with a storage chosen, each name goes through storedAs,
      // which creates the reordered image if it is not there yet.
      const auto stem = [&](const std::string & kind) { return how ? storedAs(*how, kind + "-" + n) : kind + "-" + n; };
      text += image(stem("host")) + "\t" + image(stem("manual")) + (mask ? "\t" + image(stem("host")) : "") + "\t" +
              image(stem("norm")) + "\n";
    }
    return text;
  }

  static std::unique_ptr<tempDir> s_Dir;
  static int s_Training;
};

std::unique_ptr<tempDir> ReorientRun::s_Dir;
int ReorientRun::s_Training = 0;

TEST_F(ReorientRun, TrainMendOnAMixedManifestWritesTheModelOfTheSubjectsAsFirstStored)
{
  // The mixed manifest reorders subjects 2 and 3. With fewer training subjects one or both
  // storages would silently drop out, and the comparison would prove less.
  ASSERT_GE(s_Training, 3);
  for (bool mask : { false, true })
  {
    const std::string what = mask ? "with a mask column" : "without a mask column";
    const std::string tag = mask ? "mask" : "nomask";
    writeTextFile(file(tag + "-plain.tsv"), manifest({}, mask));
    writeTextFile(file(tag + "-mixed.tsv"), manifest({ &reversedX, &reversedAndSwapped }, mask));
    // As stored, and the same subjects held so: the phantoms are stored LPS already.
    const runResult plain = runTool("trainMend", trainWords(file(tag + "-plain.tsv"), file(tag + "-plain")));
    ASSERT_EQ(plain.exitCode, 0) << what << "\n" << plain.err;
    std::vector<std::string> words = trainWords(file(tag + "-mixed.tsv"), file(tag + "-mixed"));
    // The same words are run first without --reorient, so the refusal shows that the manifest
    // really mixes orders and that the option alone makes the next run succeed.
    const runResult refused = runTool("trainMend", words);
    EXPECT_EQ(refused.exitCode, 1) << what;
    EXPECT_TRUE(contains(refused.err, "the subjects of one model must share one storage orientation")) << refused.err;
    words.push_back("--reorient");
    const runResult mixed = runTool("trainMend", words);
    ASSERT_EQ(mixed.exitCode, 0) << what << "\n" << mixed.err;
    EXPECT_EQ(mixed.err, "") << what;
    for (const char * part : modelParts)
    {
      // Equality is byte for byte, not within a tolerance: holding the subjects in one order has
      // to reproduce the same training data, down to what the sampling picks.
      EXPECT_EQ(readBytes(file(tag + "-mixed") + part), readBytes(file(tag + "-plain") + part)) << what << ": " << part;
    }
    EXPECT_TRUE(contains(readTextFile(file(tag + "-mixed-trainMend.log")), "every subject held as LPS (--reorient)\n"))
      << what;

    // The record names the order the subjects were held in; its means are those of the plain run.
    nlohmann::json held = nlohmann::json::parse(readTextFile(file(tag + "-mixed-trainMend-subjects.json")));
    nlohmann::json asStored = nlohmann::json::parse(readTextFile(file(tag + "-plain-trainMend-subjects.json")));
    EXPECT_EQ(held.at("orientation"), "LPS") << what;
    EXPECT_EQ(held.at("reoriented"), true) << what;
    EXPECT_FALSE(asStored.contains("reoriented")) << what;
    // The plain record lacks this key, as checked just above, so it is removed before the two
    // records are compared whole. That comparison then also shows that the plain run recorded LPS.
    held.erase("reoriented");
    EXPECT_EQ(held, asStored) << what;
    const nlohmann::json provenance = nlohmann::json::parse(readTextFile(file(tag + "-mixed-trainMend.json")));
    EXPECT_EQ(provenance.at("options").at("reorient"), true) << what;
  }
}

TEST_F(ReorientRun, TrainMendAndLabelMendRefuseAHostTooObliqueToReorient)
{
  VolumePointer host = readImage(image("host-001"));
  mend::Volume::DirectionType direction;
  direction.SetIdentity();
  // cos 45° = sin 45° ≈ 0.7071. The columns are the voxel axes: x becomes (h, h, 0) and y becomes
  // (-h, h, 0), so each lies equally near two physical axes. The ties resolve to L and R, the same
  // physical axis twice, hence the "LRS" in the messages.
  const double h = std::sqrt(0.5);
  direction[0][0] = h;
  direction[1][0] = h;
  direction[0][1] = -h;
  direction[1][1] = h;
  host->SetDirection(direction);
  writeImage(*host, image("oblique-host-001"));
  writeTextFile(file("oblique.tsv"),
                "host\tmanual\tfeature1\n" + image("oblique-host-001") + "\t" + image("manual-001") + "\t" +
                  image("norm-001") + "\n");
  std::vector<std::string> words = trainWords(file("oblique.tsv"), file("oblique"));
  words.push_back("--reorient");
  const runResult train = runTool("trainMend", words);
  EXPECT_EQ(train.exitCode, 1);
  EXPECT_EQ(train.err,
            "trainMend: manifest '" + file("oblique.tsv") + "' line 2: host '" + image("oblique-host-001") +
              "' is stored LRS: two of its voxel axes run nearest one physical axis, so it cannot be reoriented\n");
  EXPECT_FALSE(fileExists(file("oblique-AdaBoostResults-Tlabel1")));

  const runResult correct =
    runTool("labelMend",
            { image("oblique-host-001"), file("model"), image("oblique-out"), "-f", image("norm-001"), "--reorient" });
  EXPECT_EQ(correct.exitCode, 255);
  // labelMend reports its refusal on standard output after its progress lines, so the last line is
  // checked, and it carries no program name in front.
  const std::vector<std::string> lines = splitLines(correct.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "segmentation '" + image("oblique-host-001") +
              "' is stored LRS: two of its voxel axes run nearest one physical axis, so it cannot be reoriented");
  EXPECT_FALSE(fileExists(image("oblique-out")));
}

TEST_F(ReorientRun, LabelMendCorrectsASubjectStoredOtherwiseAsFirstStoredAndWritesItBackSo)
{
  // The first subject after the training ones, so the model has not seen it. Its images exist only
  // while the training count stays below the six phantoms written.
  const std::string n = number(s_Training + 1);
  // Exclusion of label 2 where another subject's manual has a label: any image of the subject's size.
  const std::string exclusion = "manual-" + number(1);
  // Receives the four model files and nothing else, so labelMend finds no record of the training
  // orientation beside them.
  tempDir noRecord;
  for (const char * part : modelParts)
  {
    writeBytes(noRecord.file("model") + part, readBytes(file("model") + part));
  }
  const auto run = [&](const std::string & prefix,
                       const std::string & host,
                       const std::string & feature,
                       const std::string & excluded,
                       const std::string & output,
                       bool reorient,
                       bool mask)
  {
    std::vector<std::string> words{ image(host), prefix, image(output), "-f", image(feature) };
    // The %d is replaced by the label number: output "x-reversed-first" gives
    // "x-reversed-first-posterior1.nii.gz" for label 1, the names read back at the end of the
    // loop.
    words.insert(words.end(), { "-p", file(output + "-posterior%d.nii.gz"), "-x", "2", image(excluded) });
    if (mask)
    {
      // The segmentation doubles as its own mask, so the mask is stored in the same order as the
      // host in both runs.
      words.insert(words.end(), { "-m", image(host) });
    }
    words.insert(words.end(), { "-mrf", "ICM[0.2,3]" });
    if (reorient)
    {
      words.push_back("--reorient");
    }
    return runTool("labelMend", words);
  };
  const struct
  {
    const storage * how;
    bool record;
    bool mask;
  } cases[] = {
    { &reversedX, true, false },
    { &reversedAndSwapped, true, false },
    { &reversedAndSwapped, true, true },
    { &reversedAndSwapped, false, false },
  };
  for (const auto & item : cases)
  {
    const std::string what = std::string(item.how->name) + (item.record ? "" : ", a model without its record") +
                             (item.mask ? ", with -m" : "");
    const std::string prefix = item.record ? file("model") : noRecord.file("model");
    // Keeps the outputs of the cases apart in the shared folder: the three xy-swapped cases write
    // under "xy-swapped", "xy-swapped-m" and "xy-swapped-norecord".
    const std::string tag = std::string(item.how->name) + (item.record ? "" : "-norecord") + (item.mask ? "-m" : "");
    // The reference run: the subject in its first order without --reorient, with the same model,
    // mask choice and smoothing words as the run it is compared with.
    const runResult first = run(prefix, "host-" + n, "norm-" + n, exclusion, tag + "-first", false, item.mask);
    ASSERT_EQ(first.exitCode, 0) << what << "\n" << first.out;
    const std::string host = storedAs(*item.how, "host-" + n);
    const runResult held = run(
      prefix, host, storedAs(*item.how, "norm-" + n), storedAs(*item.how, exclusion), tag + "-held", true, item.mask);
    ASSERT_EQ(held.exitCode, 0) << what << "\n" << held.out;
    EXPECT_EQ(held.err, "") << what << ": no orientation warning, the subject is held in the model's";
    // Correcting and then reordering must equal reordering and then correcting, so the reference
    // output is put into the other order before the voxels are compared exactly.
    const VolumePointer expected = item.how->store(*readImage(image(tag + "-first")));
    const VolumePointer corrected = readImage(image(tag + "-held"));
    EXPECT_EQ(voxels(*corrected), voxels(*expected)) << what;
    // Written back in the segmentation's own geometry.
    const VolumePointer stored = readImage(image(host));
    EXPECT_EQ(corrected->GetLargestPossibleRegion(), stored->GetLargestPossibleRegion()) << what;
    EXPECT_EQ(corrected->GetSpacing(), stored->GetSpacing()) << what;
    EXPECT_EQ(corrected->GetOrigin(), stored->GetOrigin()) << what;
    EXPECT_EQ(corrected->GetDirection(), stored->GetDirection()) << what;
    for (int label : { 1, 2 })
    {
      const std::string name = "-posterior" + std::to_string(label) + ".nii.gz";
      const VolumePointer posterior = readImage(file(tag + "-held" + name));
      // Posterior maps hold fractions rather than labels, so exact equality here would reveal
      // small numeric differences that the corrected labels could hide.
      EXPECT_EQ(voxels(*posterior), voxels(*item.how->store(*readImage(file(tag + "-first" + name)))))
        << what << ", label " << label;
      EXPECT_EQ(posterior->GetDirection(), stored->GetDirection()) << what << ", label " << label;
      EXPECT_EQ(posterior->GetOrigin(), stored->GetOrigin()) << what << ", label " << label;
    }
  }
}
