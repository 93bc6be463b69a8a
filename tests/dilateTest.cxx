// Binary dilation: the cube rule, clipping at the faces, the foreground
// tests, refusals, and the fast passes against the plain rule.
#include "spatial/dilate.h"
#include "common/mendError.h"
#include "common/parallel.h"
#include "reference/dilate.h"
#include "spatial/labelBoxes.h"
#include "testSupport.h"

#include "itkImageRegionConstIteratorWithIndex.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace mendTest;

namespace
{

using dilateFunction = void (*)(const Volume *, Volume *, int, int);

// Pairs one dilation with the name it is reported under, so that the same parameterised tests run
// on each implementation.
struct dilateImplementation
{
  // Becomes the suffix of the test name through the generator at the instantiation, so it has to
  // be unique there and made of letters, digits or underscores.
  const char * name;
  dilateFunction function;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failing parameter is printed as raw bytes.
void
PrintTo(const dilateImplementation & implementation, std::ostream * out)
{
  *out << implementation.name;
}

const float nan = std::numeric_limits<float>::quiet_NaN();

// The foreground rule the expected results rest on. A label of 0 or more matches by exact float
// equality, and a negative label takes every value above 0. NaN fails both comparisons, while -0
// equals label 0.
bool
isForeground(float value, int label)
{
  return label >= 0 ? value == static_cast<float>(label) : value > 0.0f;
}

// Independent of the passes: a voxel is set when some foreground voxel of the
// volume lies within Chebyshev distance r.
std::vector<float>
bruteForceDilation(const Volume & source, int label, int radius)
{
  // Distances are taken between region indices, so a region that starts elsewhere than 0 is
  // clipped at its own faces without extra code.
  const auto region = source.GetBufferedRegion();
  std::vector<float> result;
  for (itk::ImageRegionConstIteratorWithIndex<Volume> it(&source, region); !it.IsAtEnd(); ++it)
  {
    bool hit = false;
    // Each voxel searches the whole volume until its first hit. The cost grows with the square of
    // the voxel count, so this is for small volumes.
    for (itk::ImageRegionConstIteratorWithIndex<Volume> other(&source, region); !other.IsAtEnd() && !hit; ++other)
    {
      bool near = radius >= 0;
      for (unsigned axis = 0; axis < 3; ++axis)
      {
        // All three axes must be within the radius, which makes the neighbourhood a cube: radius 1
        // reaches 27 voxels, diagonals included, and radius 0 only the voxel itself.
        near = near && std::abs(other.GetIndex()[axis] - it.GetIndex()[axis]) <= radius;
      }
      hit = near && isForeground(other.Get(), label);
    }
    result.push_back(hit ? 1.0f : 0.0f);
  }
  return result;
}

// Counts exact 1.0 only. A wrong mark such as 5.0 or NaN is left out, so callers also check the
// remaining values.
std::size_t
countOnes(const std::vector<float> & values)
{
  std::size_t ones = 0;
  for (const float value : values)
  {
    ones += value == 1.0f;
  }
  return ones;
}

// One row of the table: a source, the arguments of the call and what must come out. An empty
// expectedAt leaves the positions to the count and the brute-force comparison.
struct dilationCase
{
  std::string name;
  std::array<unsigned, 3> size;
  std::function<void(Volume &)> fill; ///< sets the source voxels (background 0)
  int label;
  int radius;
  std::size_t expectedOnes;
  std::function<bool(long, long, long)> expectedAt; ///< where D must be 1.0, when not empty
};

std::vector<dilationCase>
dilationCases()
{
  // Three voxels of label 2, with a 1 and a 3 touching the middle one, so that a test for "any
  // positive value" would give 5 marks at radius 0 instead of 3.
  auto scattered = [](Volume & s)
  {
    setVoxel(s, 0, 0, 0, 2.0f);
    setVoxel(s, 4, 3, 2, 2.0f);
    setVoxel(s, 2, 1, 1, 2.0f);
    setVoxel(s, 3, 1, 1, 1.0f);
    setVoxel(s, 1, 2, 0, 3.0f);
  };
  // Seven voxels are not 0: four positive, two negative and one NaN. Label -1 must therefore mark
  // 4 at radius 0, and label 0 must mark the other 16 - 7 = 9.
  auto mixedSigns = [](Volume & s)
  {
    setVoxel(s, 0, 0, 0, 1.0f);
    setVoxel(s, 1, 0, 0, 2.0f);
    setVoxel(s, 2, 0, 0, -1.0f);
    setVoxel(s, 3, 0, 0, -0.5f);
    setVoxel(s, 0, 1, 0, nan);
    setVoxel(s, 1, 1, 0, 0.25f);
    setVoxel(s, 2, 1, 1, 2.0f);
  };
  auto corner = [](Volume & s) { setVoxel(s, 0, 0, 0, 1.0f); };
  auto middle = [](Volume & s) { setVoxel(s, 5, 5, 5, 1.0f); };
  // The float just above 1 would match label 1 if values were rounded or cast to int first; exact
  // comparison finds no seed here.
  auto nearlyOne = [](Volume & s)
  {
    setVoxel(s, 1, 1, 1, std::nextafter(1.0f, 2.0f));
    setVoxel(s, 2, 2, 2, nan);
  };
  // Both ends are inclusive. The inner lambda copies lo and hi because it outlives this call
  // inside the table.
  auto inBlock = [](long lo, long hi)
  { return [=](long x, long y, long z) { return x >= lo && x <= hi && y >= lo && y <= hi && z >= lo && z <= hi; }; };
  // The counts follow from clipping: radius 2 at a corner keeps 0..2 on each axis, 3 * 3 * 3 = 27
  // of the full 125. INT_MAX and INT_MIN are there for the arithmetic, since adding an int
  // position to the first or negating the second overflows an int.
  return {
    { "radius 0 is the mask",
      { 5, 4, 3 },
      scattered,
      2,
      0,
      3,
      [](long x, long y, long z)
      { return (x == 0 && y == 0 && z == 0) || (x == 4 && y == 3 && z == 2) || (x == 2 && y == 1 && z == 1); } },
    { "negative radius sets nothing", { 5, 4, 3 }, scattered, 2, -1, 0, nullptr },
    { "very negative radius sets nothing", { 5, 4, 3 }, scattered, -1, INT_MIN, 0, nullptr },
    { "absent label sets nothing", { 5, 4, 3 }, scattered, 7, 2, 0, nullptr },
    { "label -1 takes positive values only",
      { 4, 2, 2 },
      mixedSigns,
      -1,
      0,
      4,
      [](long x, long y, long z)
      { return (y == 0 && z == 0 && x <= 1) || (x == 1 && y == 1 && z == 0) || (x == 2 && y == 1 && z == 1); } },
    { "label 0 is an exact value", { 4, 2, 2 }, mixedSigns, 0, 0, 16 - 7, nullptr },
    { "corner voxel is clipped at the faces", { 6, 6, 6 }, corner, 1, 2, 27, inBlock(0, 2) },
    { "middle voxel gives 27", { 11, 11, 11 }, middle, 1, 1, 27, inBlock(4, 6) },
    { "huge radius fills the volume", { 7, 5, 3 }, corner, 1, INT_MAX, 7 * 5 * 3, nullptr },
    { "no rounding to the label, NaN never foreground", { 4, 4, 4 }, nearlyOne, 1, 1, 0, nullptr },
  };
}

class DilationRule : public ::testing::TestWithParam<dilateImplementation>
{
};

TEST_P(DilationRule, TableOfCases)
{
  const dilateFunction dilate = GetParam().function;
  for (const auto & c : dilationCases())
  {
    SCOPED_TRACE(c.name);
    // The plain rule walks every offset of -r..r, which for INT_MAX is 2^32
    // steps per marked voxel; only the passes clip the walk to the volume.
    if (c.radius == INT_MAX && dilate == &mend::myDilateReference)
    {
      continue;
    }
    auto source = createImage(c.size, 0.0f);
    c.fill(*source);
    // Kept to prove after the call that the source was only read.
    const std::vector<float> before = voxels(*source);
    auto destination = createImage(c.size, 0.0f);
    dilate(source, destination, c.label, c.radius);

    const std::vector<float> result = voxels(*destination);
    // The count and the loop below belong together: the count ignores values other than 1.0, and
    // the loop rejects anything that is neither 0 nor 1.
    EXPECT_EQ(countOnes(result), c.expectedOnes);
    for (const float value : result)
    {
      ASSERT_TRUE(value == 0.0f || value == 1.0f) << value;
    }
    if (c.expectedAt)
    {
      for (long z = 0; z < c.size[2]; ++z)
        for (long y = 0; y < c.size[1]; ++y)
          for (long x = 0; x < c.size[0]; ++x)
            EXPECT_EQ(voxel(*destination, x, y, z), c.expectedAt(x, y, z) ? 1.0f : 0.0f) << x << "," << y << "," << z;
    }
    // Leaves out only the INT_MAX row, where 105 marks in a volume of 105 voxels already settle
    // every position.
    if (c.radius < 100)
    {
      EXPECT_EQ(result, bruteForceDilation(*source, c.label, c.radius));
    }
    const std::vector<float> after = voxels(*source);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i)
    {
      // NaN is unequal to itself, so sources that hold one need the second test to count as
      // unchanged.
      EXPECT_TRUE(after[i] == before[i] || (std::isnan(after[i]) && std::isnan(before[i]))) << "source changed";
    }
  }
}

TEST_P(DilationRule, PreviousDestinationContentsNeverSurvive)
{
  const dilateFunction dilate = GetParam().function;
  // An old 1.0 could pass for a mark, 5 and -1 are no valid output, and NaN would persist through
  // arithmetic on the old value.
  for (const float old : { 1.0f, 5.0f, -1.0f, nan })
  {
    auto source = createImage({ 6, 5, 4 }, 0.0f);
    setVoxel(*source, 2, 2, 2, 3.0f);
    auto destination = createImage({ 6, 5, 4 }, old);
    dilate(source, destination, 3, 1);
    EXPECT_EQ(voxels(*destination), bruteForceDilation(*source, 3, 1)) << old;

    // The destination now holds the 27 marks of the call above, so a negative radius has to clear
    // the volume and not merely return early.
    dilate(source, destination, 3, -1);
    EXPECT_EQ(countOnes(voxels(*destination)), 0u);
    EXPECT_EQ(voxels(*destination), std::vector<float>(6 * 5 * 4, 0.0f));
  }
}

TEST_P(DilationRule, RegionNotStartingAtZeroIsClippedAtItsOwnFaces)
{
  const dilateFunction dilate = GetParam().function;
  auto source = createImage({ 5, 4, 3 }, 0.0f);
  auto destination = createImage({ 5, 4, 3 }, 7.0f);
  Volume::RegionType region = source->GetBufferedRegion();
  // Only the start moves. The size and so the voxel count stay the same, which lets both images
  // keep the buffers they already have.
  region.SetIndex({ { 3, -2, 10 } });
  for (auto & volume : { source, destination })
  {
    volume->SetRegions(region);
  }
  // The seed is the first voxel of the moved region, a corner, so radius 1 leaves 2 * 2 * 2 = 8
  // marks. Treating the index as a buffer position would clip in the wrong place.
  source->SetPixel({ { 3, -2, 10 } }, 1.0f);
  dilate(source, destination, 1, 1);
  EXPECT_EQ(countOnes(voxels(*destination)), 8u);
  EXPECT_EQ(voxels(*destination), bruteForceDilation(*source, 1, 1));
}

TEST_P(DilationRule, RefusesDestinationOfAnotherRegionWithoutWriting)
{
  const dilateFunction dilate = GetParam().function;
  auto source = createImage({ 4, 5, 6 }, 1.0f);
  auto destination = createImage({ 4, 5, 7 }, 9.0f);
  // Caught by hand because the message is compared too, which EXPECT_THROW alone does not do.
  try
  {
    dilate(source, destination, 1, 1);
    FAIL() << "no error";
  }
  catch (const mend::MendError & error)
  {
    EXPECT_STREQ(error.what(), "dilation destination is 4x5x7 but the source is 4x5x6");
  }
  EXPECT_EQ(voxels(*destination), std::vector<float>(4 * 5 * 7, 9.0f));

  // The same size with another start: comparing sizes or voxel counts alone would accept it, and
  // the message has to name the start to make sense.
  auto shifted = createImage({ 4, 5, 6 }, 9.0f);
  Volume::RegionType region = shifted->GetBufferedRegion();
  region.SetIndex({ { 1, 0, 0 } });
  shifted->SetRegions(region);
  try
  {
    dilate(source, shifted, 1, 1);
    FAIL() << "no error";
  }
  catch (const mend::MendError & error)
  {
    EXPECT_STREQ(error.what(), "dilation destination is 4x5x6 starting at (1,0,0) but the source is 4x5x6");
  }
}

TEST_P(DilationRule, RefusesToDilateAVolumeIntoItself)
{
  auto volume = createImage({ 3, 3, 3 }, 1.0f);
  // In place, a 1.0 written early would be read again as a seed of label 1 and the marks would
  // spread beyond the radius.
  EXPECT_THROW(GetParam().function(volume, volume, 1, 1), mend::MendError);
  EXPECT_EQ(voxels(*volume), std::vector<float>(27, 1.0f));
  EXPECT_THROW(GetParam().function(nullptr, volume, 1, 1), mend::MendError);
}

INSTANTIATE_TEST_SUITE_P(Implementations,
                         DilationRule,
                         ::testing::Values(dilateImplementation{ "passes", &mend::myDilate },
                                           dilateImplementation{ "reference", &mend::myDilateReference }),
                         [](const ::testing::TestParamInfo<dilateImplementation> & row) { return row.param.name; });

namespace
{

// Whether buffer position (x, y, z) of the volume is marked in `mask`.
bool
isMarked(const mend::boxMask & mask, long x, long y, long z)
{
  // The containment test must come first: the offset of a position outside the box could point at
  // another voxel's byte or past the end of the values.
  return mask.box.contains(x, y, z) && mask.values[static_cast<std::size_t>(mask.box.offsetOf(x, y, z))] != 0;
}

} // namespace

// Sizes of one voxel, radii beyond the volume and every foreground rule, on
// random volumes: the buffer passes must agree with the plain rule everywhere.
TEST(DilationPasses, MatchPlainRuleOnRandomVolumes)
{
  // The fixed seed repeats the same volumes on every run with one standard library. The
  // distributions may draw differently in another library.
  std::mt19937 random(20240601);
  const std::vector<float> values = { 0.0f, 1.0f, 2.0f, 3.0f, -1.0f, 0.5f, nan };
  std::uniform_int_distribution<unsigned> sizeOf(1, 9);
  std::uniform_int_distribution<std::size_t> valueOf(0, values.size() - 1);
  // Every second trial draws a value for about 8% of its voxels only. In the dense trials a radius
  // of 2 or 3 fills nearly everything, which would hide marks that reach too far.
  std::bernoulli_distribution sparse(0.08);
  for (int trial = 0; trial < 40; ++trial)
  {
    // Braced initialisers are evaluated from left to right, so the three draws go to x, y and z in
    // a fixed order.
    const std::array<unsigned, 3> size = { sizeOf(random), sizeOf(random), sizeOf(random) };
    auto source = createImage(size, 0.0f);
    const bool fewSeeds = trial % 2 == 0;
    float * first = source->GetBufferPointer();
    for (float * p = first; p != first + source->GetBufferedRegion().GetNumberOfPixels(); ++p)
    {
      *p = (!fewSeeds || sparse(random)) ? values[valueOf(random)] : 0.0f;
    }
    const mend::labelBoxes labelBoxes = mend::findLabelBoxes(*source);
    for (int radius = -1; radius <= 3; ++radius)
    {
      for (int label = -1; label <= 3; ++label)
      {
        // The two destinations start with different values, so a voxel that both functions failed
        // to write would still differ.
        auto fast = createImage(size, 4.0f);
        auto plain = createImage(size, -4.0f);
        mend::myDilate(source, fast, label, radius);
        const mend::boxMask mask = mend::dilateToMask(source, label, radius);
        const mend::voxelBox & box = mask.box;
        mend::myDilateReference(source, plain, label, radius);
        ASSERT_EQ(voxels(*fast), voxels(*plain)) << "trial " << trial << " size " << size[0] << "x" << size[1] << "x"
                                                 << size[2] << " radius " << radius << " label " << label;
        // The box is the marks' bounding box: the region walks trust that
        // nothing lies outside it, and a loose box only costs time.
        mend::voxelBox marks;
        // Sizes go up to 9, so real indices are 0..8: 99 and -1 lie outside them, and high[0]
        // still at -1 means that no voxel was marked.
        std::array<long, 3> low = { 99, 99, 99 }, high = { -1, -1, -1 };
        for (long z = 0; z < static_cast<long>(size[2]); ++z)
          for (long y = 0; y < static_cast<long>(size[1]); ++y)
            for (long x = 0; x < static_cast<long>(size[0]); ++x)
              if (voxel(*plain, x, y, z) == 1.0f)
              {
                const long at[3] = { x, y, z };
                for (unsigned axis = 0; axis < 3; ++axis)
                {
                  low[axis] = std::min(low[axis], at[axis]);
                  high[axis] = std::max(high[axis], at[axis]);
                }
              }
        // Without marks the loop does not run and the box keeps its default. Otherwise both ends
        // count: marks at 2..4 give size 3.
        for (unsigned axis = 0; axis < 3 && high[0] >= 0; ++axis)
        {
          marks.start[axis] = low[axis];
          marks.size[axis] = high[axis] - low[axis] + 1;
        }
        // Emptiness is compared first because start and size are only compared for boxes that hold
        // something.
        ASSERT_EQ(box.empty(), marks.empty()) << "trial " << trial;
        if (!marks.empty())
        {
          EXPECT_EQ(box.start, marks.start) << "trial " << trial;
          EXPECT_EQ(box.size, marks.size) << "trial " << trial;
        }
        // The run's byte mask: the same marks, nothing outside its box; and
        // the same mask when the seeds' box comes from the one pass over the
        // labels (fractions, -1 and NaN are no label's seeds there either).
        const mend::boxMask fromBoxes = mend::dilateToMask(source, label, radius, labelBoxes.seedsOf(label));
        EXPECT_EQ(fromBoxes.box.start, box.start) << "trial " << trial << " label " << label;
        EXPECT_EQ(fromBoxes.box.size, box.size) << "trial " << trial << " label " << label;
        for (long z = 0; z < static_cast<long>(size[2]); ++z)
          for (long y = 0; y < static_cast<long>(size[1]); ++y)
            for (long x = 0; x < static_cast<long>(size[0]); ++x)
            {
              ASSERT_EQ(isMarked(mask, x, y, z), voxel(*plain, x, y, z) == 1.0f)
                << "trial " << trial << " radius " << radius << " label " << label << " at " << x << "," << y << ","
                << z;
              ASSERT_EQ(isMarked(fromBoxes, x, y, z), isMarked(mask, x, y, z))
                << "trial " << trial << " radius " << radius << " label " << label << " at " << x << "," << y << ","
                << z;
            }
      }
    }
  }
}

TEST(DilationPasses, MatchPlainRuleOnHippocampusSegmentation)
{
  const std::string dataDir = hippocampusDataDir();
  if (dataDir.empty())
  {
    GTEST_SKIP() << "hippocampus data not present";
  }
  // Takes the first three characters of the list as the first subject's name, so that name must be
  // exactly three characters long.
  const std::string subject = readTextFile(dataDir + "/subjects.txt").substr(0, 3);
  auto host = readImage(dataDir + "/host/" + subject + ".nii.gz");
  for (const int label : { -1, 0, 1, 2 })
  {
    for (const int radius : { 0, 1, 3 })
    {
      auto fast = mend::createVolumeLike(*host);
      auto plain = mend::createVolumeLike(*host);
      mend::myDilate(host, fast, label, radius);
      mend::myDilateReference(host, plain, label, radius);
      ASSERT_EQ(voxels(*fast), voxels(*plain)) << "label " << label << " radius " << radius;
    }
  }
}

} // namespace

namespace
{

// trainMend prepares its subjects inside a parallel loop, so the dilation's
// own parallel passes run nested in it: they must neither wait forever for
// busy workers nor mix up their results.
TEST(DilationPasses, NestedInAParallelLoopGiveTheSameMasks)
{
  auto source = createImage({ 17, 13, 11 }, 0.0f);
  setVoxel(*source, 3, 4, 5, 1.0f);
  setVoxel(*source, 12, 9, 2, 1.0f);
  // More iterations than threads, and not a multiple of four: 8 threads give 35.
  const std::size_t loops = 4 * mend::parallelThreadCount() + 3;
  // Sized before the loop, so each iteration assigns its own element and the workers need no lock.
  std::vector<std::vector<float>> results(loops);
  mend::parallelChunks(loops,
                       [&](std::size_t first, std::size_t last)
                       {
                         for (std::size_t i = first; i < last; ++i)
                         {
                           auto destination = createImage({ 17, 13, 11 }, 5.0f);
                           // The radius cycles through 0, 1 and 2, giving 2, 54 and 250 marks, so
                           // results swapped between neighbouring iterations show up.
                           mend::myDilate(source, destination, 1, static_cast<int>(i % 3));
                           results[i] = voxels(*destination);
                         }
                       });
  // Checked after the loop has finished, which keeps the slow brute force and the assertions out
  // of the workers.
  for (std::size_t i = 0; i < loops; ++i)
  {
    EXPECT_EQ(results[i], bruteForceDilation(*source, 1, static_cast<int>(i % 3))) << i;
  }
}

} // namespace

// The boxes of the one pass over a volume's labels: runs along a row, -0 as
// label 0, NaN, fractions and values past the label bound as no label, the
// counts and the boxes of labels that sit in several slices.
TEST(LabelBoxes, BoxesAndCountsOfWholeLabelsAndTheForeground)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto image = createImage({ 6, 4, 3 }, 0.0f);
  setVoxel(*image, 1, 0, 0, 2.0f);
  setVoxel(*image, 2, 0, 0, 2.0f);
  // Stretches the box of label 2 from (1,0,0) to (5,3,2), a size of 5x4x3, with no 2 in the middle
  // slice.
  setVoxel(*image, 5, 3, 2, 2.0f);
  setVoxel(*image, 3, 1, 1, -0.0f);
  setVoxel(*image, 4, 1, 1, nan);
  setVoxel(*image, 0, 2, 1, 0.5f);
  setVoxel(*image, 0, 3, 1, -3.0f);
  // Larger than an int can hold, so converting it before a range check would be undefined. It
  // still counts as foreground.
  setVoxel(*image, 2, 2, 2, 3e9f);
  // 2^24, the end of the range in which a float holds every whole number; it is still accepted as
  // a label.
  setVoxel(*image, 3, 2, 2, 16777216.0f);
  threadCountGuard guard;
  // With three threads the 2s of the first and last slice can be found by different workers, so
  // their partial boxes and counts have to be merged to the single-thread result.
  for (const unsigned threads : { 1u, 3u })
  {
    mend::setParallelThreadCount(threads);
    const mend::labelBoxes boxes = mend::findLabelBoxes(*image);
    ASSERT_EQ(boxes.labels.size(), 3u) << "labels 0, 2 and the bound";
    const mend::voxelsInBox & two = boxes.labels.at(2);
    EXPECT_EQ(two.voxels, 3u);
    EXPECT_EQ(two.box.start, (std::array<std::int64_t, 3>{ { 1, 0, 0 } }));
    EXPECT_EQ(two.box.size, (std::array<std::int64_t, 3>{ { 5, 4, 3 } }));
    // 72 voxels: the three 2s, the fraction, the bound, 3e9, -3 and NaN are not 0.
    EXPECT_EQ(boxes.labels.at(0).voxels, 72u - 8u);
    EXPECT_EQ(boxes.labels.at(16777216).box.start, (std::array<std::int64_t, 3>{ { 3, 2, 2 } }));
    // Positive voxels: the 2s, 0.5, 3e9 and the bound.
    EXPECT_EQ(boxes.foreground.voxels, 6u);
    // No positive voxel sits at this corner: x = 0 comes from the 0.5 and y = z = 0 from the first
    // 2.
    EXPECT_EQ(boxes.foreground.box.start, (std::array<std::int64_t, 3>{ { 0, 0, 0 } }));
    EXPECT_EQ(boxes.foreground.box.size, (std::array<std::int64_t, 3>{ { 6, 4, 3 } }));
    EXPECT_TRUE(boxes.seedsOf(1).empty()) << "a label the volume does not hold";
    EXPECT_EQ(boxes.seedsOf(-1).start, boxes.foreground.box.start);
  }
  // A seed box that leaves the volume would send the passes outside its buffer.
  mend::voxelBox outside;
  // Covers x = 4..6 while the last voxel of a row is at 5, so the box is a single voxel too long.
  outside.start = { { 4, 0, 0 } };
  outside.size = { { 3, 1, 1 } };
  EXPECT_THROW(mend::dilateToMask(image, 2, 1, outside), mend::MendError);
}
