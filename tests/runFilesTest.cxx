// What every program checks of its command line before any work, end to end:
// outputs that name an input or each other, the words that ask for help,
// the posterior-map names of the labels written, fractional host labels, and
// messages that name the real cause of a refusal.
#include "runFixtures.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace mendTest;
namespace fs = std::filesystem;

namespace
{

// Labels 1 and 2 with radius 0 and one feature image: +1 where the x offset
// from the region's centre is above -10, so every region voxel.
void
writeTwoLabelModels(const std::string & prefix)
{
  for (int label : { 1, 2 })
  {
    writeModelFiles(prefix, label, "0 0 0 0 1", "1 1 0.1 0 1 -10 0.1\n");
  }
}

// A run folder with a host "host.nii.gz" (0 1 1 2 2 0 along x), its feature
// image, an exclusion image, the models "models/m" of labels 1 and 2, a
// manual segmentation and a training manifest "subjects.tsv" of it.
struct runFolder
{
  runFolder()
  {
    fs::create_directory(dir.file("models"));
    writeImage(*createHostImage({ 6, 1, 1 }, { 0, 1, 1, 2, 2, 0 }), dir.file("host.nii.gz"));
    writeImage(*createHostImage({ 6, 1, 1 }, { 5, 4, 3, 2, 1, 0 }), dir.file("feature.nii.gz"));
    writeImage(*createHostImage({ 6, 1, 1 }), dir.file("ex.nii.gz"));
    writeImage(*createHostImage({ 6, 1, 1 }, { 0, 1, 2, 2, 2, 0 }), dir.file("manual.nii.gz"));
    writeTwoLabelModels(dir.file("models/m"));
    writeTextFile(dir.file("subjects.tsv"), "host\tmanual\nhost.nii.gz\tmanual.nii.gz\n");
  }

  std::string bytes(const std::string & name) const { return readBytes(dir.file(name)); }

  tempDir dir;
};

} // namespace

TEST(RunFiles, AnOutputThatIsAnInputOrAnotherOutputIsRefusedBeforeAnyWork)
{
  runFolder f;
  fs::create_symlink("host.nii.gz", f.dir.file("hostLink.nii.gz"));
  fs::create_hard_link(f.dir.file("host.nii.gz"), f.dir.file("hostHard.nii.gz"));
  // Manifests named like the log of prefix "t", and the provenance file of
  // prefix "u" a link to the manifest.
  writeTextFile(f.dir.file("t-trainMend.log"), f.bytes("subjects.tsv"));
  writeTextFile(f.dir.file("k-trainMend.lock"), f.bytes("subjects.tsv"));
  fs::create_symlink("subjects.tsv", f.dir.file("u-trainMend.json"));
  // A manual segmentation that is a hard link of prefix w's model file of
  // label 1, a label that only the hosts show to be trained (no --labels).
  writeBytes(f.dir.file("w-AdaBoostResults-Tlabel1"), f.bytes("manual.nii.gz"));
  fs::create_hard_link(f.dir.file("w-AdaBoostResults-Tlabel1"), f.dir.file("manualHard.nii.gz"));
  writeTextFile(f.dir.file("w.tsv"), "host\tmanual\nhost.nii.gz\tmanualHard.nii.gz\n");
  writeTextFile(f.dir.file("table.tsv"), "subject\tpicture\n");
  const std::vector<std::string> watched{ "host.nii.gz",
                                          "feature.nii.gz",
                                          "ex.nii.gz",
                                          "subjects.tsv",
                                          "t-trainMend.log",
                                          "k-trainMend.lock",
                                          "w-AdaBoostResults-Tlabel1",
                                          "table.tsv",
                                          "manual.nii.gz" };
  std::vector<std::string> before;
  for (const std::string & name : watched)
  {
    before.push_back(f.bytes(name));
  }
  const std::string destroys = ": writing it would destroy an input of the run; give the output another name";
  const std::string lm[] = { "host.nii.gz", "models/m", "out.nii.gz", "-f", "feature.nii.gz" };
  const struct
  {
    std::string tool;
    std::vector<std::string> args;
    int exitCode;
    std::string line; // the last line of the stream the program reports on
  } cases[] = {
    { "normMend",
      { "feature.nii.gz", "host.nii.gz", "host.nii.gz" },
      1,
      "normMend: output image 'host.nii.gz' is the same file as the segmentation 'host.nii.gz'" + destroys },
    { "normMend",
      { "feature.nii.gz", "host.nii.gz", "hostLink.nii.gz" },
      1,
      "normMend: output image 'hostLink.nii.gz' is the same file as the segmentation 'host.nii.gz'" + destroys },
    { "normMend",
      { "feature.nii.gz", "host.nii.gz", "./feature.nii.gz" },
      1,
      "normMend: output image './feature.nii.gz' is the same file as the image 'feature.nii.gz'" + destroys },
    { "labelMend",
      { lm[0], lm[1], lm[2], lm[3], lm[4], "-p", "host.nii.gz" },
      255,
      "posterior map of label 1 'host.nii.gz' is the same file as the segmentation 'host.nii.gz'" + destroys },
    { "labelMend",
      { lm[0], lm[1], lm[2], lm[3], lm[4], "-p", "feature.nii.gz" },
      255,
      "posterior map of label 1 'feature.nii.gz' is the same file as the feature image of label 1 'feature.nii.gz'" +
        destroys },
    { "labelMend",
      { lm[0], lm[1], lm[2], lm[3], lm[4], "-x", "2", "ex.nii.gz", "-p", "ex.nii.gz" },
      255,
      "posterior map of label 1 'ex.nii.gz' is the same file as the exclusion image of label 2 'ex.nii.gz'" +
        destroys },
    { "labelMend",
      { lm[0], lm[1], "hostHard.nii.gz", lm[3], lm[4] },
      255,
      "output image 'hostHard.nii.gz' is the same file as the segmentation 'host.nii.gz'" + destroys },
    { "labelMend",
      { lm[0], lm[1], lm[2], lm[3], lm[4], "-p", "./out.nii.gz" },
      255,
      "posterior map of label 1 './out.nii.gz' is the same file as the output image 'out.nii.gz': one output of the "
      "run would overwrite the other; give each its own name" },
    { "labelMend",
      { lm[0], lm[1], lm[2], lm[3], lm[4], "-p", "post.nii.gz" },
      255,
      "the -p pattern 'post.nii.gz' names the one file 'post.nii.gz' for label 1 and label 2: give it a conversion "
      "such as %d for the label number" },
    { "trainMend",
      { "t-trainMend.log", "t", "--iterations", "1" },
      1,
      "trainMend: log 't-trainMend.log' is the same file as the manifest 't-trainMend.log'" + destroys },
    // The run lock writes its holder's process number into the file.
    { "trainMend",
      { "k-trainMend.lock", "k", "--iterations", "1" },
      1,
      "trainMend: run lock 'k-trainMend.lock' is the same file as the manifest 'k-trainMend.lock'" + destroys },
    { "trainMend",
      { "subjects.tsv", "u", "--iterations", "1" },
      1,
      "trainMend: provenance file 'u-trainMend.json' is the same file as the manifest 'subjects.tsv'" + destroys },
    { "trainMend",
      { "w.tsv", "w", "--iterations", "1" },
      1,
      "trainMend: model weak-learner file of label 1 'w-AdaBoostResults-Tlabel1' is the same file as the manual "
      "segmentation of manifest line 2 'manualHard.nii.gz'" +
        destroys },
    { "qcMend",
      { "picture", "feature.nii.gz", "host.nii.gz", "out.nii.gz", "host.nii.gz" },
      1,
      "qcMend: output 'host.nii.gz' is the same file as the host segmentation 'host.nii.gz'" + destroys },
    { "qcMend",
      { "report", "report.tsv", "table.tsv", "other.tsv", "--volumes", "./table.tsv" },
      1,
      "qcMend: --volumes output './table.tsv' is the same file as the host table 'table.tsv'" + destroys },
    { "qcMend",
      { "report", "report.tsv", "table.tsv", "other.tsv", "--markdown", "report.tsv" },
      1,
      "qcMend: --markdown output 'report.tsv' is the same file as the output 'report.tsv': one output of the run "
      "would overwrite the other; give each its own name" },
    { "qcMend",
      { "plot", "table.tsv", "table.tsv", "other.tsv", "--kind", "dice", "--label", "1" },
      1,
      "qcMend: output 'table.tsv' is the same file as the host table 'table.tsv'" + destroys },
    { "qcMend",
      { "page", "table.tsv", "table.tsv" },
      1,
      "qcMend: output 'table.tsv' is the same file as the table 'table.tsv'" + destroys },
  };
  for (const auto & c : cases)
  {
    const runResult r = runTool(c.tool, c.args, f.dir.path());
    const std::string shown = c.tool + " " + c.args[0] + " ... " + c.args.back();
    EXPECT_EQ(r.exitCode, c.exitCode) << shown << "\n" << r.out << r.err;
    // labelMend reports among its progress lines, the others on standard error.
    const auto lines = splitLines(c.tool == "labelMend" ? r.out : r.err);
    ASSERT_FALSE(lines.empty()) << shown;
    EXPECT_EQ(lines.back(), c.line) << shown;
    for (std::size_t i = 0; i < watched.size(); ++i)
    {
      EXPECT_EQ(f.bytes(watched[i]), before[i]) << shown << " changed " << watched[i];
    }
    EXPECT_FALSE(fileExists(f.dir.file("out.nii.gz"))) << shown;
    EXPECT_FALSE(fileExists(f.dir.file("post.nii.gz"))) << shown;
    EXPECT_FALSE(fileExists(f.dir.file("report.tsv"))) << shown;
  }
  for (const char * prefix : { "u", "w" })
  {
    EXPECT_FALSE(fileExists(f.dir.file(std::string(prefix) + "-trainMend.log"))) << prefix;
  }
  EXPECT_TRUE(fs::is_symlink(f.dir.file("u-trainMend.json")));
}

// The -p name is checked for the labels whose maps are written: label 0 has
// no model here, so a folder post0/ is not needed.
TEST(RunFiles, PosteriorMapNamesAreCheckedForTheLabelsWritten)
{
  const struct
  {
    std::vector<std::string> folders; // made before the run
    std::string pattern;
    int exitCode;
    std::string lastLine;
  } cases[] = {
    { { "post1", "post2" }, "post%d/map.nii.gz", 0, "finished.." },
    { { "post1" },
      "post%d/map.nii.gz",
      255,
      "output image 'post2/map.nii.gz' cannot be written: its folder 'post2/' does not exist" },
  };
  for (const auto & c : cases)
  {
    runFolder f;
    for (const std::string & folder : c.folders)
    {
      fs::create_directory(f.dir.file(folder));
    }
    const runResult r = runTool(
      "labelMend", { "host.nii.gz", "models/m", "out.nii.gz", "-f", "feature.nii.gz", "-p", c.pattern }, f.dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << c.pattern << ": " << r.out;
    EXPECT_EQ(splitLines(r.out).back(), c.lastLine) << c.pattern;
    EXPECT_EQ(fileExists(f.dir.file("post1/map.nii.gz")), c.exitCode == 0) << c.pattern;
  }
}

// Only the exact words -h, --help, -V and --version ask for help or the
// version: a file name that begins with them is an unknown option (or after
// "--" a file), never a request that exits 0 without the work.
TEST(RunFiles, OnlyTheExactWordsAskForHelpOrTheVersion)
{
  const struct
  {
    std::string tool;
    std::vector<std::string> args;
    int exitCode;
    std::string errLine; // the last line on standard error
  } cases[] = {
    { "normMend", { "a.nii", "b.nii", "-hello.nii" }, 2, "normMend: unknown option '-hello.nii'" },
    { "normMend", { "a.nii", "b.nii", "-Vout.nii" }, 2, "normMend: unknown option '-Vout.nii'" },
    { "normMend", { "a.nii", "b.nii", "--help=1" }, 2, "normMend: unknown option '--help=1'" },
    { "normMend",
      { "--", "a.nii", "b.nii", "-h" },
      1,
      "normMend: output image '-h' has no image format for its "
      "ending (e.g. .nii.gz, .nii, .nrrd, .mha)" },
    { "evalMend", { "-href.nii", "test.nii" }, 2, "evalMend: unknown option '-href.nii'" },
    { "evalMend", { "--", "-h", "test.nii" }, 1, "evalMend: reference '-h' does not exist" },
    { "qcMend", { "page", "-hout.html", "t.tsv" }, 2, "qcMend: unknown option '-hout.html'" },
    { "qcMend", { "--", "-V" }, 2, "qcMend: unknown command '-V': picture, report, table, page or plot" },
    { "trainMend", { "subjects.tsv", "-hmodel" }, 2, "trainMend: unknown option '-hmodel'" },
    { "trainMend", { "--", "-V" }, 2, "trainMend: MANIFEST and OUTPUT_PREFIX are required" },
    { "makePhantoms", { "-Vdemo" }, 2, "makePhantoms: unknown option '-Vdemo'" },
  };
  for (const auto & c : cases)
  {
    tempDir dir;
    const runResult r = runTool(c.tool, c.args, dir.path());
    const std::string shown = c.tool + " " + c.args.back();
    EXPECT_EQ(r.exitCode, c.exitCode) << shown << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, "") << shown;
    ASSERT_FALSE(splitLines(r.err).empty()) << shown;
    EXPECT_EQ(splitLines(r.err).back(), c.errLine) << shown;
  }
  // The exact words still win, wherever they stand.
  for (const char * tool : { "normMend", "evalMend", "qcMend", "trainMend", "makePhantoms" })
  {
    const runResult r = runTool(tool, { "x", "-h", "--unknown" });
    EXPECT_EQ(r.exitCode, 0) << tool << ": " << r.err;
    EXPECT_TRUE(contains(r.out, "--help")) << tool;
  }
  // labelMend's options end at "--" too: what follows is a word of no option.
  runFolder f;
  const runResult r =
    runTool("labelMend", { "host.nii.gz", "models/m", "out.nii.gz", "-f", "feature.nii.gz", "--", "-h" }, f.dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.err, "labelMend: warning: word '-h' belongs to no option and is ignored\n");
  EXPECT_EQ(splitLines(r.out).back(), "finished..");
}

// A label such as 1.5 matches no label: labelMend and trainMend say so,
// naming the file, the value and a voxel; whole labels give no warning.
TEST(RunFiles, FractionalHostLabelsAreNamed)
{
  const struct
  {
    std::vector<float> host;
    std::string labelMendErr;
    std::string trainMendWarning; // "" when none is expected
  } cases[] = {
    { { 0, 1, 1, 2, 2, 0 }, "", "" },
    { { 0, 1, 1.5f, 2, 2, 0 },
      "labelMend: warning: segmentation 'host.nii.gz' holds values that are not whole numbers (1.5 at voxel "
      "(2,0,0)); such voxels belong to no label, so they become 0 unless a label's classifier takes them\n",
      "warning: manifest 'subjects.tsv' line 2: host 'host.nii.gz' holds values that are not whole numbers (1.5 at "
      "voxel (2,0,0)); such voxels belong to no label, so no label is trained on them as its own" },
    { { 0, 1, 1, 2, -0.25f, 0 },
      "labelMend: warning: segmentation 'host.nii.gz' holds values that are not whole numbers (-0.25 at voxel "
      "(4,0,0)); such voxels belong to no label, so they become 0 unless a label's classifier takes them\n",
      "warning: manifest 'subjects.tsv' line 2: host 'host.nii.gz' holds values that are not whole numbers (-0.25 "
      "at voxel (4,0,0)); such voxels belong to no label, so no label is trained on them as its own" },
  };
  for (const auto & c : cases)
  {
    runFolder f;
    writeImage(*createHostImage({ 6, 1, 1 }, c.host), f.dir.file("host.nii.gz"));
    const runResult corrected =
      runTool("labelMend", { "host.nii.gz", "models/m", "out.nii.gz", "-f", "feature.nii.gz" }, f.dir.path());
    EXPECT_EQ(corrected.exitCode, 0) << corrected.out;
    EXPECT_EQ(corrected.err, c.labelMendErr);
    const runResult trained =
      runTool("trainMend", { "subjects.tsv", "model", "--labels", "1,2", "--iterations", "2" }, f.dir.path());
    EXPECT_EQ(trained.exitCode, 0) << trained.err;
    EXPECT_EQ(contains(trained.err, "not whole numbers"), !c.trainMendWarning.empty()) << trained.err;
    if (!c.trainMendWarning.empty())
    {
      EXPECT_EQ(splitLines(trained.err).front(), c.trainMendWarning);
    }
  }
}

// Refusals and warnings that used to name another cause than the real one.
TEST(RunFiles, MessagesNameTheRealCause)
{
  runFolder f;
  writeTextFile(f.dir.file("aFile"), "");
  writeImage(*createHostImage({ 6, 1, 1 }), f.dir.file("background.nii.gz"));
  const struct
  {
    std::string tool;
    std::vector<std::string> args;
    int exitCode;
    std::string errLine; // a line on standard error
  } cases[] = {
    { "trainMend",
      { "subjects.tsv", "aFile/model" },
      1,
      "trainMend: output folder 'aFile/' of prefix 'aFile/model' is a file, not a folder" },
    { "trainMend",
      { "subjects.tsv", "none/model" },
      1,
      "trainMend: output folder 'none/' of prefix 'none/model' does not exist" },
    { "trainMend",
      { "subjects.tsv", "model", "--labels", "1", "--patch", "0", "--sample-rate", "0.000001" },
      0,
      "warning: label 1 gets no model files, no samples: the sample rate 1e-06 takes none of the 4 voxels of its "
      "region of interest (a larger --sample-rate helps); labelMend will give its voxels to other labels or 0" },
    { "qcMend",
      { "picture", "feature.nii.gz", "host.nii.gz", "host.nii.gz", "none/x.png" },
      1,
      "qcMend: cannot write 'none/x.png': its folder 'none/' does not exist" },
    { "qcMend",
      { "picture", "feature.nii.gz", "host.nii.gz", "host.nii.gz", "models" },
      1,
      "qcMend: cannot write 'models': it is a folder, not a file" },
    // The prefix is right; the host holds no label of its models.
    { "labelMend",
      { "background.nii.gz", "models/m", "out.nii.gz", "-f", "feature.nii.gz" },
      0,
      "warning: no label from 0 to 0 has a model under the prefix 'models/m', so the output is all 0; the "
      "segmentation 'background.nii.gz' holds no label above 0, and the prefix's models are of labels 1 to 2" },
  };
  for (const auto & c : cases)
  {
    const runResult r = runTool(c.tool, c.args, f.dir.path());
    const std::string shown = c.tool + " " + c.args.back();
    EXPECT_EQ(r.exitCode, c.exitCode) << shown << "\n" << r.out << r.err;
    const auto lines = splitLines(r.err);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.errLine), lines.end()) << shown << "\n" << r.err;
  }
}
