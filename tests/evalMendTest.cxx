// evalMend end to end: the table of a pair and of a list, its summary, the
// warnings and the refusals, and the host figures of the hippocampus data.
#include "eval/evalRun.h"
#include "testSupport.h"
#include "version.h"

#include "itkImageFileWriter.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace mendTest;

namespace
{

// Every table is expected to start with this line, and each row below it has nine tab-separated
// cells in the same order, reference columns before test columns.
const std::string header = "subject\tlabel\tdice\tjaccard\trefVoxels\ttestVoxels\trefVolumeMm3\ttestVolumeMm3\thd95Mm";

// Files of the end-to-end cases: a reference with labels 1 and 2, and two
// tests (rows along x of a 10x1x1 image of 2 mm voxels).
struct evalFiles
{
  // Tests run evalMend with this folder as its working folder, so the bare file names in arguments
  // resolve here and come back unchanged in rows and messages.
  tempDir dir;
  evalFiles()
  {
    // At 2 mm along x a voxel is 2 mm³, so voxel counts and volumes differ: 4 voxels give 8.000,
    // and a shift of two voxels is 4 mm.
    const std::array<double, 3> spacing = { 2.0, 1.0, 1.0 };
    // Both ends of a row are inclusive: label 1 fills x = 1..4 (4 voxels) and label 2 fills x =
    // 6..7 (2 voxels).
    writeImage(*labelVolume({ 10, 1, 1 }, joined(row(1, 4, 1), row(6, 7, 2)), spacing), dir.file("manual.nii.gz"));
    // Label 1 shifted by two voxels, label 2 exact.
    writeImage(*labelVolume({ 10, 1, 1 }, joined(row(3, 6, 1), row(7, 8, 2)), spacing), dir.file("a.nii.gz"));
    // Label 1 exact, label 2 missing.
    writeImage(*labelVolume({ 10, 1, 1 }, row(1, 4, 1), spacing), dir.file("b.nii.gz"));
    // Two slices in z instead of one, with no labels: it serves only the size mismatch refusals.
    writeImage(*labelVolume({ 10, 1, 2 }, {}, spacing), dir.file("tall.nii.gz"));
  }
};

} // namespace

// A single pair gets no summary lines, and its subject is the test file's name. Label 1 has Dice
// 2*2/(4+4) = 0.5 and Jaccard 2/(4+4-2) = 0.3333; label 2 has 2*1/(2+2) and 1/(2+2-1), the same
// ratios, so the counts, volumes and distance tell the rows apart.
TEST(EvalMendTool, OnePairPrintsTheTable)
{
  evalFiles files;
  const auto result = runTool("evalMend", { "manual.nii.gz", "a.nii.gz" }, files.dir.path());
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // Label 1: reference x = 1..4, test 3..6, overlap 2, distances 4,2,0,0 and
  // 0,0,2,4 mm. Label 2: reference 6..7, test 7..8, overlap 1, distances
  // 2,0 and 0,2 mm.
  EXPECT_EQ(splitLines(result.out),
            (std::vector<std::string>{
              header,
              "a.nii.gz\t1\t0.5000\t0.3333\t4\t4\t8.000\t8.000\t4.0000",
              "a.nii.gz\t2\t0.5000\t0.3333\t2\t2\t4.000\t4.000\t2.0000",
            }));
}

TEST(EvalMendTool, ListPrintsRowsAndSummary)
{
  evalFiles files;
  // The list holds a comment before the header and a blank line between pairs, both to be skipped,
  // and an empty subject cell, for which the test file's name stands in.
  writeTextFile(files.dir.file("pairs.tsv"),
                "# two methods\nsubject\treference\ttest\n"
                "A\tmanual.nii.gz\ta.nii.gz\n\n"
                "\tmanual.nii.gz\tb.nii.gz\n");
  // Run from another folder: the paths are relative to the list's folder.
  tempDir elsewhere;
  const auto result = runTool("evalMend", { "--list", files.dir.file("pairs.tsv") }, elsewhere.path());
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Rows keep the order of the list, then of the labels. A label missing from the test image still
  // gets its row, with zero overlap and an infinite distance. The summary's sd divides by n - 1:
  // Dice 0.5 and 1 deviate by 0.25 each, so it is sqrt(0.125 / 1) = 0.3536.
  EXPECT_EQ(splitLines(result.out),
            (std::vector<std::string>{
              header,
              "A\t1\t0.5000\t0.3333\t4\t4\t8.000\t8.000\t4.0000",
              "A\t2\t0.5000\t0.3333\t2\t2\t4.000\t4.000\t2.0000",
              "b.nii.gz\t1\t1.0000\t1.0000\t4\t4\t8.000\t8.000\t0.0000",
              "b.nii.gz\t2\t0.0000\t0.0000\t2\t0\t4.000\t0.000\tinf",
              // Dice 0.5 and 1: mean 0.75, sd sqrt(0.125); Jaccard 1/3 and 1:
              // mean 2/3, sd sqrt(2/9); label 2: 0.5 and 0, 1/3 and 0.
              "# summary label 1: dice 0.7500 ± 0.3536, jaccard 0.6667 ± 0.4714 (n = 2)",
              "# summary label 2: dice 0.2500 ± 0.3536, jaccard 0.1667 ± 0.2357 (n = 2)",
            }));
  // The same list in the --list=FILE form, now limited to label 2: both the rows and the summary
  // of label 1 must go.
  const auto one = runTool("evalMend", { "--list=pairs.tsv", "--labels", "2" }, files.dir.path());
  EXPECT_EQ(one.exitCode, 0) << one.err;
  EXPECT_EQ(splitLines(one.out),
            (std::vector<std::string>{
              header,
              "A\t2\t0.5000\t0.3333\t2\t2\t4.000\t4.000\t2.0000",
              "b.nii.gz\t2\t0.0000\t0.0000\t2\t0\t4.000\t0.000\tinf",
              "# summary label 2: dice 0.2500 ± 0.3536, jaccard 0.1667 ± 0.2357 (n = 2)",
            }));
}

// Editors on Windows start a file with a UTF-8 byte order mark: it used to
// hide the first column's name (a lost 'subject' column, or no 'reference').
TEST(EvalMendTool, ListWithAByteOrderMarkReadsItsFirstColumn)
{
  evalFiles files;
  // CRLF line ends are covered too: a carriage return left on would spoil the last column's name
  // and the test path. A hex escape takes in all hex digits that follow it, so a column name
  // beginning with a to f could not directly follow \xBF in the literal.
  writeTextFile(files.dir.file("subject.tsv"),
                "\xEF\xBB\xBFsubject\treference\ttest\r\nA\tmanual.nii.gz\tb.nii.gz\r\n");
  // Without a subject column the mark sits on a required column, so failing to strip it would
  // refuse the list rather than just lose the subject.
  writeTextFile(files.dir.file("reference.tsv"), "\xEF\xBB\xBFreference\ttest\nmanual.nii.gz\tb.nii.gz\n");
  for (const char * list : { "subject.tsv", "reference.tsv" })
  {
    const auto result = runTool("evalMend", { "--list", list }, files.dir.path());
    EXPECT_EQ(result.exitCode, 0) << list << ": " << result.err;
    // An unrecognised subject column would make the first list fall back to b.nii.gz as well, so
    // expecting A is what detects it.
    const std::string subject = std::string(list) == "subject.tsv" ? "A" : "b.nii.gz";
    EXPECT_EQ(splitLines(result.out).at(1), subject + "\t1\t1.0000\t1.0000\t4\t4\t8.000\t8.000\t0.0000") << list;
  }
}

// Every refusal prints one line on standard error and nothing on standard
// output, even when earlier pairs of a list were fine.
TEST(EvalMendTool, BadInputIsRefusedBeforeAnyRow)
{
  evalFiles files;
  writeTextFile(files.dir.file("tall.tsv"), "reference\ttest\nmanual.nii.gz\ta.nii.gz\nmanual.nii.gz\ttall.nii.gz\n");
  writeTextFile(files.dir.file("missing.tsv"), "reference\ttest\nmanual.nii.gz\ta.nii.gz\nmanual.nii.gz\tno.nii.gz\n");
  writeTextFile(files.dir.file("cells.tsv"), "reference\ttest\nmanual.nii.gz\ta.nii.gz\tx\n");
  // The file exists and has an image ending, so the refusal has to come from reading its contents.
  writeTextFile(files.dir.file("text.nii.gz"), "not an image");
  using image4d = itk::Image<float, 4>;
  auto fourD = image4d::New();
  image4d::SizeType size4;
  // All four dimensions get size 2, which the message reports as 2x2x2x2.
  size4.Fill(2);
  fourD->SetRegions(size4);
  fourD->Allocate();
  // Allocate leaves the pixels uninitialised, so they are set before being written.
  fourD->FillBuffer(0.0f);
  auto writer = itk::ImageFileWriter<image4d>::New();
  writer->SetInput(fourD);
  writer->SetFileName(files.dir.file("four.nii.gz"));
  // The file is written only when Update runs the pipeline.
  writer->Update();
  const struct
  {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
    { { "manual.nii.gz", "tall.nii.gz" },
      "test image 'tall.nii.gz' is 10x1x2 but the reference 'manual.nii.gz' is 10x1x1" },
    { { "--list", "tall.tsv" },
      "list 'tall.tsv' line 3: test image 'tall.nii.gz' is 10x1x2 but the reference 'manual.nii.gz' is 10x1x1" },
    { { "--list", "missing.tsv" }, "list 'missing.tsv' line 3: test image 'no.nii.gz' does not exist" },
    { { "--list", "cells.tsv" }, "list 'cells.tsv' line 2: 3 cells but the header has 2 columns" },
    { { "--list", "none.tsv" }, "the list 'none.tsv' does not exist" },
    { { "no.nii.gz", "a.nii.gz" }, "reference 'no.nii.gz' does not exist" },
    { { "manual.nii.gz", "." }, "test image '.' is not a file" },
    { { "manual.nii.gz", "text.nii.gz" }, "test image 'text.nii.gz' is not an image file that can be read" },
    { { "four.nii.gz", "a.nii.gz" }, "reference 'four.nii.gz' is not a 3-D image (its size is 2x2x2x2)" },
  };
  for (const auto & c : cases)
  {
    SCOPED_TRACE(c.args.back());
    const auto result = runTool("evalMend", c.args, files.dir.path());
    // Bad input exits with 1, whereas a wrong command line exits with 2.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "evalMend: " + c.message + "\n");
  }
}

// The image and list names here do not exist and no folder is prepared, so the arguments must be
// checked before any file is looked for. Only the first line of standard error is compared; more
// may follow it.
TEST(EvalMendTool, UsageErrorsHelpAndVersion)
{
  const struct
  {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
    { {}, "REFERENCE and TEST are needed" },
    { { "a" }, "two images are needed, REFERENCE and TEST, but 1 are given" },
    { { "a", "b", "c" }, "two images are needed, REFERENCE and TEST, but 3 are given" },
    { { "a", "b", "--threads", "2" }, "unknown option '--threads'" },
    { { "a", "b", "--labels" }, "--labels needs a value" },
    { { "a", "b", "--labels", "0" }, "--labels '0': '0' is not a label above 0 or a range such as 5-7" },
    { { "a", "b", "--labels", "1", "--labels", "2" }, "--labels is given twice" },
    { { "--list", "p.tsv", "a" }, "--list takes no REFERENCE or TEST arguments, but 'a' is given" },
    { { "--list=" }, "--list needs a file name" },
  };
  for (const auto & c : cases)
  {
    const auto result = runTool("evalMend", c.args);
    EXPECT_EQ(result.exitCode, 2) << c.message;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(splitLines(result.err).at(0), "evalMend: " + c.message);
  }
  const auto help = runTool("evalMend", { "--help" });
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out, mend::evalUsageText());
  // rfind with position 0 can match only at the start, so this is a starts-with test. It pins the
  // wording, which the comparison with evalUsageText alone would not.
  EXPECT_EQ(help.out.rfind("Usage: evalMend REFERENCE TEST", 0), 0u);
  const auto version = runTool("evalMend", { "--version" });
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, std::string("evalMend ") + MEND_VERSION + "\n");
}

// The same two voxels are labelled in both images, so the overlap is perfect, but the volumes are
// 2 * 1 = 2.000 and 2 * 2 = 4.000 mm³. The spacing difference is only a warning: the exit code
// stays 0.
TEST(EvalMendTool, DifferentSpacingWarnsAndUsesEachImagesOwnVolume)
{
  tempDir dir;
  writeImage(*labelVolume({ 4, 1, 1 }, row(0, 1, 1)), dir.file("r.nii.gz"));
  writeImage(*labelVolume({ 4, 1, 1 }, row(0, 1, 1), { 2.0, 1.0, 1.0 }), dir.file("t.nii.gz"));
  const auto result = runTool("evalMend", { "r.nii.gz", "t.nii.gz" }, dir.path());
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err,
            "evalMend: warning: test image 't.nii.gz' has the voxel spacing 2x1x1 but the reference "
            "'r.nii.gz' has 1x1x1; distances use the reference's\n");
  EXPECT_EQ(splitLines(result.out).at(1), "t.nii.gz\t1\t1.0000\t1.0000\t2\t2\t2.000\t4.000\t0.0000");
}

// The hippocampus data come with the host's Dice and volumes, computed
// independently: every row must agree (labels stored as uint8 there).
TEST(EvalMendTool, HippocampusHostFiguresAgreeWithTheDataSet)
{
  const std::string data = hippocampusDataDir();
  if (data.empty())
  {
    GTEST_SKIP() << "hippocampus data not found: real-data check skipped";
  }
  tempDir dir;
  std::string list = "subject\treference\ttest\n";
  for (const auto & subject : splitLines(readTextFile(data + "/subjects.txt")))
  {
    // The manual labels are the reference and the host's the test. Relative paths would be
    // resolved against the list's folder, which is the temporary one, so the data folder has to be
    // absolute.
    list += subject + "\t" + data + "/manual/" + subject + ".nii.gz\t" + data + "/host/" + subject + ".nii.gz\n";
  }
  writeTextFile(dir.file("pairs.tsv"), list);
  const auto result = runTool("evalMend", { "--list", dir.file("pairs.tsv") });
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::map<std::string, std::vector<std::string>> rows;
  for (const auto & line : splitLines(result.out))
  {
    std::vector<std::string> cells;
    std::istringstream cellStream(line);
    for (std::string cell; std::getline(cellStream, cell, '\t');)
    {
      cells.push_back(cell);
    }
    // Summary lines hold no tabs and give one cell, so they drop out. The header has nine cells
    // and is kept, under the key subject/label.
    if (cells.size() == 9)
    {
      rows[cells[0] + "/" + cells[1]] = cells;
    }
  }
  const auto expected = splitLines(readTextFile(data + "/host_dice.tsv"));
  // With no data lines the loop below would check nothing and pass.
  ASSERT_GT(expected.size(), 1u);
  EXPECT_EQ(rows.size(), expected.size()); // the table's header row against the file's
  for (std::size_t i = 1; i < expected.size(); ++i)
  {
    // subject, label, dice, volume_host, volume_manual
    std::istringstream fields(expected[i]);
    std::string subject, label;
    double dice = 0.0;
    long hostVoxels = 0, manualVoxels = 0;
    // The file gives the host's count before the manual one, the reverse of the table's
    // reference-then-test order.
    fields >> subject >> label >> dice >> hostVoxels >> manualVoxels;
    const auto found = rows.find(subject + "/" + label);
    // This must stop the test, as the end iterator cannot be dereferenced below.
    ASSERT_NE(found, rows.end()) << expected[i];
    const auto & cells = found->second;
    // The table rounds Dice to four decimals, an error of up to 5e-5; the extra 0.1e-5 leaves room
    // for floating-point error.
    EXPECT_NEAR(std::stod(cells[2]), dice, 5.1e-5) << expected[i];
    EXPECT_EQ(std::stol(cells[4]), manualVoxels) << expected[i];
    EXPECT_EQ(std::stol(cells[5]), hostVoxels) << expected[i];
  }
}
