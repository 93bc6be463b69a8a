// The whole workflow on real data: trainMend on some hippocampus subjects,
// labelMend on held-out ones, evalMend against their manual labels.
#include "testSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace mendTest;

namespace
{

// Fixed subsets of the subjects, in the order of subjects.txt: every fourth
// one from the first trains, every fourth one from the third is held out.
const std::vector<std::string> trainingSubjects = { "011", "023", "037", "049", "065", "083", "093", "101",
                                                    "123", "135", "149", "163", "173", "185", "197", "207",
                                                    "221", "229", "243", "253", "263", "279", "297", "305",
                                                    "319", "329", "337", "349", "359", "373", "385" };
const std::vector<std::string> heldOutSubjects = { "017", "033", "041", "053", "075", "089", "097", "107",
                                                   "127", "143", "157", "169", "177", "193", "203", "217",
                                                   "225", "233", "249", "259", "269", "289", "301", "311",
                                                   "325", "333", "343", "353", "363", "381", "389" };

// The intensities of the subjects differ in scale by up to four orders of
// magnitude, which one stump threshold cannot serve: every image is divided by
// its mean over the host foreground first, by normMend, as the workflow has it.
std::string
normalisedImage(const std::string & data, const std::string & subject, const tempDir & dir)
{
  const std::string name = dir.file("norm-" + subject + ".nii.gz");
  const runResult run =
    runTool("normMend", { data + "/images/" + subject + ".nii.gz", data + "/host/" + subject + ".nii.gz", name });
  EXPECT_EQ(run.exitCode, 0) << subject << ":\n" << run.out << run.err;
  return name;
}

// The mean Dice of one label from evalMend's summary line.
double
summaryDice(const std::string & table, int label)
{
  const std::string start = "# summary label " + std::to_string(label) + ": dice ";
  for (const auto & line : splitLines(table))
  {
    if (line.compare(0, start.size(), start) == 0)
    {
      return std::stod(line.substr(start.size()));
    }
  }
  ADD_FAILURE() << "no summary of label " << label << " in:\n" << table;
  return 0.0;
}

} // namespace

// Trained with the defaults spelt out, so that the margin stays tied to the
// run it was measured on, whatever the defaults become. Measured (everything is deterministic, so these are
// the figures of every run): mean Dice over the 31 held-out subjects, host
// 0.8154 and 0.7909, corrected 0.8555 and 0.8429 for labels 1 and 2, a gain of
// 0.0401 and 0.0520; 54–60 s in all under `taskset -c 0,1` (almost all of it
// training). With the raw intensities instead of normMend's the gains are
// 0.0309 and 0.0385. The margin, 0.02, is half the smaller gain.
TEST(HippocampusRoundTrip, CorrectionImprovesHeldOutSubjectsOnBothLabels)
{
  const std::string data = hippocampusDataDir();
  if (data.empty())
  {
    GTEST_SKIP() << "hippocampus data not found at " << MEND_DATA_DIR;
  }
  tempDir dir;
  std::ostringstream manifest;
  manifest << "subject\thost\tmanual\tfeature1\n";
  for (const auto & s : trainingSubjects)
  {
    manifest << s << '\t' << data << "/host/" << s << ".nii.gz\t" << data << "/manual/" << s << ".nii.gz\t"
             << normalisedImage(data, s, dir) << '\n';
  }
  writeTextFile(dir.file("train.tsv"), manifest.str());
  const std::string prefix = dir.file("hippo");
  // The defaults, spelt out; two threads as on a small machine.
  std::vector<std::string> words{ dir.file("train.tsv"), prefix, "--labels", "1,2", "--dilate", "1", "--patch", "1" };
  words.insert(words.end(), { "--iterations", "800", "--sample-rate", "0.25", "--threads", "2" });
  const runResult train = runTool("trainMend", words);
  ASSERT_EQ(train.exitCode, 0) << train.out << train.err;

  std::string hostPairs = "subject\treference\ttest\n";
  std::string correctedPairs = hostPairs;
  for (const auto & s : heldOutSubjects)
  {
    const std::string host = data + "/host/" + s + ".nii.gz";
    const std::string manual = data + "/manual/" + s + ".nii.gz";
    const std::string corrected = dir.file("corrected-" + s + ".nii.gz");
    const runResult mend = runTool("labelMend", { host, prefix, corrected, "-f", normalisedImage(data, s, dir) });
    ASSERT_EQ(mend.exitCode, 0) << s << ":\n" << mend.out << mend.err;
    EXPECT_FALSE(contains(mend.err, "far from the model's")) << s << ": a normalised image is the model's kind";
    hostPairs += s + '\t' + manual + '\t' + host + '\n';
    correctedPairs += s + '\t' + manual + '\t' + corrected + '\n';
  }
  writeTextFile(dir.file("host.tsv"), hostPairs);
  writeTextFile(dir.file("corrected.tsv"), correctedPairs);
  const runResult hostEval = runTool("evalMend", { "--list", dir.file("host.tsv") });
  const runResult correctedEval = runTool("evalMend", { "--list", dir.file("corrected.tsv") });
  ASSERT_EQ(hostEval.exitCode, 0) << hostEval.err;
  ASSERT_EQ(correctedEval.exitCode, 0) << correctedEval.err;
  const double margin = 0.02;
  for (int label : { 1, 2 })
  {
    const double hostDice = summaryDice(hostEval.out, label);
    const double correctedDice = summaryDice(correctedEval.out, label);
    EXPECT_GT(correctedDice, hostDice + margin)
      << "label " << label << ": host " << hostDice << ", corrected " << correctedDice;
  }

  // The volumes of the same held-out subjects, against the manual ones: the
  // corrected volumes follow them more closely than the host's, in
  // correlation over the subjects and in mean absolute relative error.
  // Measured: r 0.7506 -> 0.8026 and 0.5230 -> 0.7751, mean absolute
  // relative error 0.0968 -> 0.0880 and 0.1356 -> 0.0906 for labels 1 and 2.
  // The margin of r, 0.025, is half the smaller gain.
  writeTextFile(dir.file("eval-host.tsv"), hostEval.out);
  writeTextFile(dir.file("eval-corrected.tsv"), correctedEval.out);
  const runResult report = runTool("qcMend",
                                   { "report",
                                     dir.file("report.tsv"),
                                     dir.file("eval-host.tsv"),
                                     dir.file("eval-corrected.tsv"),
                                     "--volumes",
                                     dir.file("volumes.tsv") });
  ASSERT_EQ(report.exitCode, 0) << report.err;
  for (int label : { 1, 2 })
  {
    std::vector<std::string> cells;
    for (const auto & line : splitLines(readTextFile(dir.file("volumes.tsv"))))
    {
      if (line.rfind("all\t" + std::to_string(label) + "\t", 0) == 0)
      {
        std::istringstream row(line);
        for (std::string cell; std::getline(row, cell, '\t');)
        {
          cells.push_back(cell);
        }
      }
    }
    ASSERT_EQ(cells.size(), 17u) << "label " << label;
    // hostR, correctedR; hostAbsRelError, correctedAbsRelError
    EXPECT_GT(std::stod(cells[7]), std::stod(cells[6]) + 0.025)
      << "label " << label << ": r host " << cells[6] << ", corrected " << cells[7];
    EXPECT_LT(std::stod(cells[16]), std::stod(cells[14]))
      << "label " << label << ": relative error host " << cells[14] << ", corrected " << cells[16];
  }

  // The subject record on real data: a raw image on this normMend-trained
  // model is warned about (the raw foreground means run from 31 to 232905,
  // the model accepts 0.25 to 4), and a subject stored with x reversed is
  // refused, then corrected with --any-orientation.
  const std::string s = heldOutSubjects.front();
  const std::string host = data + "/host/" + s + ".nii.gz";
  const runResult raw =
    runTool("labelMend", { host, prefix, dir.file("raw.nii.gz"), "-f", data + "/images/" + s + ".nii.gz" });
  EXPECT_EQ(raw.exitCode, 0) << raw.out;
  EXPECT_TRUE(contains(raw.err, "far from the model's feature image 1 ('feature1')")) << raw.err;
  writeImage(*flippedAlongX(*readImage(host)), dir.file("flipped-host.nii.gz"));
  writeImage(*flippedAlongX(*readImage(normalisedImage(data, s, dir))), dir.file("flipped-norm.nii.gz"));
  std::vector<std::string> flipped{
    dir.file("flipped-host.nii.gz"), prefix, dir.file("flipped.nii.gz"), "-f", dir.file("flipped-norm.nii.gz")
  };
  const runResult refused = runTool("labelMend", flipped);
  EXPECT_EQ(refused.exitCode, 255);
  EXPECT_TRUE(contains(refused.out, "is stored LAS but the model's subjects were stored RAS")) << refused.out;
  flipped.push_back("--any-orientation");
  const runResult accepted = runTool("labelMend", flipped);
  EXPECT_EQ(accepted.exitCode, 0) << accepted.out;
  // --reorient holds it as the model's subjects were stored: the correction of
  // the subject as stored, written back reversed.
  flipped.back() = "--reorient";
  flipped[2] = dir.file("reoriented.nii.gz");
  const runResult reoriented = runTool("labelMend", flipped);
  EXPECT_EQ(reoriented.exitCode, 0) << reoriented.out;
  EXPECT_EQ(reoriented.err, "");
  EXPECT_EQ(voxels(*readImage(dir.file("reoriented.nii.gz"))),
            voxels(*flippedAlongX(*readImage(dir.file("corrected-" + s + ".nii.gz")))));
}
