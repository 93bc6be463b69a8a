// evalMend: the measures against hand-computed values and a brute-force
// reference, the pair list, and the program's table, summary and refusals.
#include "common/mendError.h"
#include "eval/evalRun.h"
#include "eval/labelOverlap.h"
#include "eval/pairList.h"
#include "testSupport.h"
#include "version.h"

#include "itkImageFileWriter.h"
#include "itkLabelOverlapMeasuresImageFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <sstream>

using namespace mendTest;

namespace
{

struct labelledVoxel
{
  long x, y, z;
  float label;
};

VolumePointer
labelVolume(const std::array<unsigned, 3> & size,
            const std::vector<labelledVoxel> & voxels,
            const std::array<double, 3> & spacing = { 1.0, 1.0, 1.0 })
{
  auto volume = createImage(size, 0.0f, spacing, { 0.0, 0.0, 0.0 });
  for (const auto & v : voxels)
  {
    setVoxel(*volume, v.x, v.y, v.z, v.label);
  }
  return volume;
}

// Voxels x = first..last of a row along x at y = z = 0.
std::vector<labelledVoxel>
row(long first, long last, float label)
{
  std::vector<labelledVoxel> voxels;
  for (long x = first; x <= last; ++x)
  {
    voxels.push_back({ x, 0, 0, label });
  }
  return voxels;
}

std::vector<labelledVoxel>
joined(std::vector<labelledVoxel> a, const std::vector<labelledVoxel> & b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

mend::labelImage
labels(const Volume & volume)
{
  return mend::toLabelImage(volume, "in-memory");
}

const double inf = std::numeric_limits<double>::infinity();

} // namespace

// Hand-computed measures. In a one-voxel-thick row every voxel of a set is a
// boundary voxel (the image edge counts as outside).
TEST(LabelOverlap, MeasuresMatchHandComputedValues)
{
  struct overlapCase
  {
    const char * name;
    std::array<unsigned, 3> size;
    std::array<double, 3> spacing;
    std::vector<labelledVoxel> reference;
    std::vector<labelledVoxel> test;
    int label;
    std::int64_t refVoxels, testVoxels, overlapVoxels;
    double dice, jaccard, refMm3, testMm3, hd95;
  };
  const std::vector<overlapCase> cases = {
    { "identical", { 6, 1, 1 }, { 1, 1, 1 }, row(1, 4, 1), row(1, 4, 1), 1, 4, 4, 4, 1.0, 1.0, 4, 4, 0.0 },
    // Distances 2,1,0,0 (reference to test) and 0,0,1,2, times the 2 mm
    // spacing; 8 values, rank ceil(7.6) = 8.
    { "shifted row, spacing 2",
      { 10, 1, 1 },
      { 2, 1, 1 },
      row(1, 4, 1),
      row(3, 6, 1),
      1,
      4,
      4,
      2,
      0.5,
      2.0 / 6.0,
      8,
      8,
      4.0 },
    // 41 distances, one of them 6: rank ceil(38.95) = 39 is still 0.
    { "one outlier is ignored",
      { 30, 1, 1 },
      { 1, 1, 1 },
      row(0, 19, 1),
      joined(row(0, 19, 1), { { 25, 0, 0, 1 } }),
      1,
      20,
      21,
      20,
      40.0 / 41.0,
      20.0 / 21.0,
      20,
      21,
      0.0 },
    // 43 distances: 40 zeros, then 4, 6, 8; rank ceil(40.85) = 41 gives 4.
    { "three outliers reach the percentile",
      { 30, 1, 1 },
      { 1, 1, 1 },
      row(0, 19, 1),
      joined(row(0, 19, 1), { { 23, 0, 0, 1 }, { 25, 0, 0, 1 }, { 27, 0, 0, 1 } }),
      1,
      20,
      23,
      20,
      40.0 / 43.0,
      20.0 / 23.0,
      20,
      23,
      4.0 },
    { "apart along z, spacing 1.5 x 2.5 x 2",
      { 3, 3, 4 },
      { 1.5, 2.5, 2.0 },
      { { 1, 1, 0, 1 } },
      { { 1, 1, 3, 1 } },
      1,
      1,
      1,
      0,
      0.0,
      0.0,
      7.5,
      7.5,
      6.0 },
    { "apart diagonally",
      { 3, 3, 4 },
      { 1.0, 1.0, 2.0 },
      { { 0, 0, 0, 1 } },
      { { 1, 1, 1, 1 } },
      1,
      1,
      1,
      0,
      0.0,
      0.0,
      2,
      2,
      std::sqrt(6.0) },
    { "label missing from the test", { 6, 1, 1 }, { 1, 1, 1 }, row(1, 2, 3), {}, 3, 2, 0, 0, 0.0, 0.0, 2, 0, inf },
    { "label missing from the reference", { 6, 1, 1 }, { 1, 1, 1 }, {}, row(1, 2, 3), 3, 0, 2, 0, 0.0, 0.0, 0, 2, inf },
  };
  for (const auto & c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto measures = mend::compareLabelImages(labels(*labelVolume(c.size, c.reference, c.spacing)),
                                                   labels(*labelVolume(c.size, c.test, c.spacing)));
    ASSERT_EQ(measures.size(), 1u);
    const auto & m = measures[0];
    EXPECT_EQ(m.label, c.label);
    EXPECT_EQ(m.refVoxels, c.refVoxels);
    EXPECT_EQ(m.testVoxels, c.testVoxels);
    EXPECT_EQ(m.overlapVoxels, c.overlapVoxels);
    EXPECT_DOUBLE_EQ(m.dice, c.dice);
    EXPECT_DOUBLE_EQ(m.jaccard, c.jaccard);
    EXPECT_DOUBLE_EQ(m.refVolumeMm3, c.refMm3);
    EXPECT_DOUBLE_EQ(m.testVolumeMm3, c.testMm3);
    if (std::isinf(c.hd95))
    {
      EXPECT_TRUE(std::isinf(m.hd95Mm)) << m.hd95Mm;
    }
    else
    {
      EXPECT_NEAR(m.hd95Mm, c.hd95, 1e-12);
    }
  }
}

TEST(LabelOverlap, LabelsAscendingAndSelected)
{
  const auto reference = labels(*labelVolume({ 8, 1, 1 }, { { 0, 0, 0, 5 }, { 1, 0, 0, 1 }, { 2, 0, 0, 3 } }));
  const auto test = labels(*labelVolume({ 8, 1, 1 }, { { 0, 0, 0, 5 }, { 4, 0, 0, 7 }, { 5, 0, 0, -2 } }));
  std::vector<int> found;
  for (const auto & m : mend::compareLabelImages(reference, test))
  {
    found.push_back(m.label);
  }
  EXPECT_EQ(found, (std::vector<int>{ 1, 3, 5, 7 }));
  found.clear();
  for (const auto & m : mend::compareLabelImages(reference, test, mend::parseLabelList("2-5,9")))
  {
    found.push_back(m.label);
  }
  EXPECT_EQ(found, (std::vector<int>{ 3, 5 }));
}

TEST(LabelOverlap, LabelsAreTruncatedTowardZero)
{
  auto volume =
    labelVolume({ 5, 1, 1 },
                { { 0, 0, 0, 1.7f }, { 1, 0, 0, -0.5f }, { 2, 0, 0, 2.9999f }, { 3, 0, 0, -1.2f }, { 4, 0, 0, 3.0f } });
  std::string warning;
  const auto image = mend::toLabelImage(*volume, "l.nii", &warning);
  EXPECT_EQ(image.labels, (std::vector<std::int32_t>{ 1, 0, 2, -1, 3 }));
  EXPECT_EQ(warning,
            "label image 'l.nii' holds values that are not whole numbers (1.70000005 at voxel (0,0,0)); they are "
            "truncated toward zero");
  warning.clear();
  mend::toLabelImage(*labelVolume({ 2, 1, 1 }, { { 1, 0, 0, 2.0f } }), "w.nii", &warning);
  EXPECT_EQ(warning, "");
}

TEST(LabelOverlap, ValuesThatAreNoLabelsAreRefused)
{
  const struct
  {
    float value;
    const char * message;
  } cases[] = {
    { std::numeric_limits<float>::quiet_NaN(),
      "label image 'l.nii' has the value nan at voxel (1,0,0), which is not a label" },
    { 3e9f, "label image 'l.nii' has the value 3e+09 at voxel (1,0,0), which is not a label" },
    { -std::numeric_limits<float>::infinity(),
      "label image 'l.nii' has the value -inf at voxel (1,0,0), which is not a label" },
  };
  for (const auto & c : cases)
  {
    try
    {
      mend::toLabelImage(*labelVolume({ 3, 1, 1 }, { { 1, 0, 0, c.value } }), "l.nii");
      ADD_FAILURE() << "accepted " << c.value;
    }
    catch (const mend::MendError & error)
    {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  EXPECT_NO_THROW(mend::toLabelImage(*labelVolume({ 3, 1, 1 }, { { 1, 0, 0, -2147483648.0f } }), "l.nii"));
}

TEST(LabelOverlap, PercentileIsTheNearestRank)
{
  const struct
  {
    std::vector<double> values;
    double expected;
  } cases[] = {
    { { 3.0 }, 3.0 },
    { { 5.0, 1.0 }, 5.0 },
    // 20 values: rank 19 of the sorted values.
    { { 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1 }, 19.0 },
    // 21 values: rank ceil(19.95) = 20.
    { { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21 }, 20.0 },
  };
  for (auto c : cases)
  {
    EXPECT_EQ(mend::percentile95(c.values), c.expected);
  }
  std::vector<double> none;
  EXPECT_TRUE(std::isinf(mend::percentile95(none)));
}

namespace
{

// The rule written out plainly: boundary voxels with 6-neighbours, distance
// to the nearest voxel of the other set by looking at all of them.
double
bruteForceHd95(const mend::labelImage & a, const mend::labelImage & b, int label)
{
  const long sx = a.size[0], sy = a.size[1], sz = a.size[2];
  auto in = [&](const mend::labelImage & image, long x, long y, long z)
  {
    return x >= 0 && y >= 0 && z >= 0 && x < sx && y < sy && z < sz &&
           image.labels[std::size_t((z * sy + y) * sx + x)] == label;
  };
  std::vector<double> distances;
  for (const auto * pair : { &a, &b })
  {
    const auto & from = *pair;
    const auto & to = pair == &a ? b : a;
    for (long z = 0; z < sz; ++z)
      for (long y = 0; y < sy; ++y)
        for (long x = 0; x < sx; ++x)
        {
          if (!in(from, x, y, z) || (in(from, x - 1, y, z) && in(from, x + 1, y, z) && in(from, x, y - 1, z) &&
                                     in(from, x, y + 1, z) && in(from, x, y, z - 1) && in(from, x, y, z + 1)))
          {
            continue;
          }
          double best = inf;
          for (long w = 0; w < sz; ++w)
            for (long v = 0; v < sy; ++v)
              for (long u = 0; u < sx; ++u)
              {
                if (in(to, u, v, w))
                {
                  const double dx = double(u - x) * a.spacing[0];
                  const double dy = double(v - y) * a.spacing[1];
                  const double dz = double(w - z) * a.spacing[2];
                  best = std::min(best, std::sqrt(dx * dx + dy * dy + dz * dz));
                }
              }
          distances.push_back(best);
        }
  }
  return mend::percentile95(distances);
}

// Two overlapping random blobs per label, labels 1..3.
VolumePointer
randomBlobs(std::mt19937 & random, const std::array<unsigned, 3> & size, const std::array<double, 3> & spacing)
{
  auto volume = createImage(size, 0.0f, spacing, { 0.0, 0.0, 0.0 });
  std::uniform_int_distribution<int> label(0, 3);
  for (unsigned z = 0; z < size[2]; ++z)
    for (unsigned y = 0; y < size[1]; ++y)
      for (unsigned x = 0; x < size[0]; ++x)
      {
        // Mostly the label of its slab, with scattered voxels of any label.
        const float slab = float(1 + (x * 3) / size[0]);
        setVoxel(*volume, x, y, z, random() % 5 == 0 ? float(label(random)) : slab);
      }
  return volume;
}

} // namespace

// Random label images against the plain rule above and against ITK's overlap
// filter, also where a label touches the image edge or fills its whole box.
TEST(LabelOverlap, AgreesWithBruteForceAndItkOverlapFilter)
{
  std::mt19937 random(12345);
  const std::array<double, 3> spacing = { 0.8, 1.1, 1.7 };
  for (int trial = 0; trial < 6; ++trial)
  {
    SCOPED_TRACE(trial);
    const std::array<unsigned, 3> size = { 9u + unsigned(trial), 7, 6 };
    auto referenceVolume = randomBlobs(random, size, spacing);
    auto testVolume = randomBlobs(random, size, spacing);
    const auto reference = labels(*referenceVolume);
    const auto test = labels(*testVolume);
    using intImage = itk::Image<int, 3>;
    auto toInt = [](const Volume & volume)
    {
      auto image = intImage::New();
      image->SetRegions(volume.GetLargestPossibleRegion());
      image->Allocate();
      for (std::size_t i = 0; i < volume.GetLargestPossibleRegion().GetNumberOfPixels(); ++i)
      {
        image->GetBufferPointer()[i] = static_cast<int>(volume.GetBufferPointer()[i]);
      }
      return image;
    };
    auto overlap = itk::LabelOverlapMeasuresImageFilter<intImage>::New();
    overlap->SetSourceImage(toInt(*referenceVolume));
    overlap->SetTargetImage(toInt(*testVolume));
    overlap->Update();
    const auto measures = mend::compareLabelImages(reference, test);
    ASSERT_FALSE(measures.empty());
    for (const auto & m : measures)
    {
      SCOPED_TRACE(m.label);
      EXPECT_NEAR(m.dice, overlap->GetDiceCoefficient(m.label), 1e-12);
      EXPECT_NEAR(m.jaccard, overlap->GetUnionOverlap(m.label), 1e-12);
      EXPECT_NEAR(m.hd95Mm, bruteForceHd95(reference, test, m.label), 1e-9);
    }
  }
}

TEST(PairList, ColumnsCommentsAndRelativePaths)
{
  std::istringstream list("# pairs of the study\n"
                          "\n"
                          "test\tgroup\treference\tsubject\r\n"
                          "host/a.nii.gz\tx\tmanual/a.nii.gz\tsubject A\n"
                          "   \n"
                          "# held out\n"
                          "/abs/b.nii\ty\tb-manual.nii\t\n");
  const auto pairs = mend::parsePairList(list, "p.tsv", "lists");
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].reference, "lists/manual/a.nii.gz");
  EXPECT_EQ(pairs[0].test, "lists/host/a.nii.gz");
  EXPECT_EQ(pairs[0].subject, "subject A");
  EXPECT_EQ(pairs[0].lineNumber, 4);
  EXPECT_EQ(pairs[1].reference, "lists/b-manual.nii");
  EXPECT_EQ(pairs[1].test, "/abs/b.nii");
  EXPECT_EQ(pairs[1].subject, "/abs/b.nii");
  EXPECT_EQ(pairs[1].lineNumber, 7);
  EXPECT_EQ(mend::folderOf("a/b/p.tsv"), "a/b");
  EXPECT_EQ(mend::folderOf("p.tsv"), "");
  EXPECT_EQ(mend::folderOf("/p.tsv"), "/");
  EXPECT_EQ(mend::pathInFolder("/", "x.nii"), "/x.nii");
  EXPECT_EQ(mend::pathInFolder("", "x.nii"), "x.nii");
}

TEST(PairList, BadListsNameTheLine)
{
  const struct
  {
    const char * text;
    const char * message;
  } cases[] = {
    { "reference\ttest\na.nii\tb.nii\tc.nii\n", "list 'p.tsv' line 2: 3 cells but the header has 2 columns" },
    { "reference\ttest\n\na.nii\n", "list 'p.tsv' line 3: 1 cell but the header has 2 columns" },
    { "reference\ttest\n\ta.nii\n", "list 'p.tsv' line 2: the reference cell is empty" },
    { "reference\ttest\na.nii\t\n", "list 'p.tsv' line 2: the test cell is empty" },
    { "# c\nreference test\na.nii b.nii\n",
      "list 'p.tsv' line 2: the header must name the columns 'reference' and 'test' (tab-separated), but reads "
      "'reference test'" },
    { "reference\ttest\ttest\n", "list 'p.tsv' line 1: the column 'test' appears twice in the header" },
    { "reference\ttest\n# none\n", "list 'p.tsv' names no pairs" },
    { "\n# only comments\n", "list 'p.tsv' is empty: it needs a header naming the columns 'reference' and 'test'" },
  };
  for (const auto & c : cases)
  {
    std::istringstream list(c.text);
    try
    {
      mend::parsePairList(list, "p.tsv", "");
      ADD_FAILURE() << "accepted: " << c.text;
    }
    catch (const mend::MendError & error)
    {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

namespace
{

const std::string header = "subject\tlabel\tdice\tjaccard\trefVoxels\ttestVoxels\trefVolumeMm3\ttestVolumeMm3\thd95Mm";

// Files of the end-to-end cases: a reference with labels 1 and 2, and two
// tests (rows along x of a 10x1x1 image of 2 mm voxels).
struct evalFiles
{
  tempDir dir;
  evalFiles()
  {
    const std::array<double, 3> spacing = { 2.0, 1.0, 1.0 };
    writeImage(*labelVolume({ 10, 1, 1 }, joined(row(1, 4, 1), row(6, 7, 2)), spacing), dir.file("manual.nii.gz"));
    // Label 1 shifted by two voxels, label 2 exact.
    writeImage(*labelVolume({ 10, 1, 1 }, joined(row(3, 6, 1), row(7, 8, 2)), spacing), dir.file("a.nii.gz"));
    // Label 1 exact, label 2 missing.
    writeImage(*labelVolume({ 10, 1, 1 }, row(1, 4, 1), spacing), dir.file("b.nii.gz"));
    writeImage(*labelVolume({ 10, 1, 2 }, {}, spacing), dir.file("tall.nii.gz"));
  }
};

} // namespace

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
  writeTextFile(files.dir.file("pairs.tsv"),
                "# two methods\nsubject\treference\ttest\n"
                "A\tmanual.nii.gz\ta.nii.gz\n\n"
                "\tmanual.nii.gz\tb.nii.gz\n");
  // Run from another folder: the paths are relative to the list's folder.
  tempDir elsewhere;
  const auto result = runTool("evalMend", { "--list", files.dir.file("pairs.tsv") }, elsewhere.path());
  EXPECT_EQ(result.exitCode, 0) << result.err;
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
  writeTextFile(files.dir.file("subject.tsv"),
                "\xEF\xBB\xBFsubject\treference\ttest\r\nA\tmanual.nii.gz\tb.nii.gz\r\n");
  writeTextFile(files.dir.file("reference.tsv"), "\xEF\xBB\xBFreference\ttest\nmanual.nii.gz\tb.nii.gz\n");
  for (const char * list : { "subject.tsv", "reference.tsv" })
  {
    const auto result = runTool("evalMend", { "--list", list }, files.dir.path());
    EXPECT_EQ(result.exitCode, 0) << list << ": " << result.err;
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
  writeTextFile(files.dir.file("text.nii.gz"), "not an image");
  using image4d = itk::Image<float, 4>;
  auto fourD = image4d::New();
  image4d::SizeType size4;
  size4.Fill(2);
  fourD->SetRegions(size4);
  fourD->Allocate();
  fourD->FillBuffer(0.0f);
  auto writer = itk::ImageFileWriter<image4d>::New();
  writer->SetInput(fourD);
  writer->SetFileName(files.dir.file("four.nii.gz"));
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
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "evalMend: " + c.message + "\n");
  }
}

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
  EXPECT_EQ(help.out.rfind("Usage: evalMend REFERENCE TEST", 0), 0u);
  const auto version = runTool("evalMend", { "--version" });
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, std::string("evalMend ") + MEND_VERSION + "\n");
}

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
    if (cells.size() == 9)
    {
      rows[cells[0] + "/" + cells[1]] = cells;
    }
  }
  const auto expected = splitLines(readTextFile(data + "/host_dice.tsv"));
  ASSERT_GT(expected.size(), 1u);
  EXPECT_EQ(rows.size(), expected.size()); // the table's header row against the file's
  for (std::size_t i = 1; i < expected.size(); ++i)
  {
    // subject, label, dice, volume_host, volume_manual
    std::istringstream fields(expected[i]);
    std::string subject, label;
    double dice = 0.0;
    long hostVoxels = 0, manualVoxels = 0;
    fields >> subject >> label >> dice >> hostVoxels >> manualVoxels;
    const auto found = rows.find(subject + "/" + label);
    ASSERT_NE(found, rows.end()) << expected[i];
    const auto & cells = found->second;
    EXPECT_NEAR(std::stod(cells[2]), dice, 5.1e-5) << expected[i];
    EXPECT_EQ(std::stol(cells[4]), manualVoxels) << expected[i];
    EXPECT_EQ(std::stol(cells[5]), hostVoxels) << expected[i];
  }
}
