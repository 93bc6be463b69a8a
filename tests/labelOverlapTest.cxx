// The agreement of two label images: measures against hand-computed values,
// a brute-force rule and ITK's overlap filter, the labels compared and the
// values refused.
#include "eval/labelOverlap.h"
#include "common/mendError.h"
#include "eval/evalRun.h"
#include "testSupport.h"

#include "itkLabelOverlapMeasuresImageFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace mendTest;

namespace
{

// No warning string is passed, so fractional values would be truncated here without the test
// noticing; the volumes given to it hold whole numbers.
mend::labelImage
labels(const Volume & volume)
{
  return mend::toLabelImage(volume, "in-memory");
}

// Serves both as the expected distance when a label is missing from one image and as the starting
// value of the nearest-voxel search below.
const double inf = std::numeric_limits<double>::infinity();

} // namespace

// Hand-computed measures. In a one-voxel-thick row every voxel of a set is a
// boundary voxel (the image edge counts as outside).
TEST(LabelOverlap, MeasuresMatchHandComputedValues)
{
  // The label's voxels are listed for each image, and all else is background. Dice is twice the
  // overlap over the sum of both counts, Jaccard the overlap over the union: for the shifted row
  // 2*2/(4+4) = 0.5 and 2/(4+4-2) = 2/6.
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
  // Both ends of row() are included, so row(1, 4, 1) is four voxels of label 1. Volumes are the
  // voxel count times the product of the spacing, as in 1.5 * 2.5 * 2 = 7.5 for one voxel. The two
  // single-voxel cases check that each axis uses its own spacing: three steps of 2 mm along z give
  // 6, and the diagonal gives sqrt(1 + 1 + 4).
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
    // Every case uses one label, so a second entry would mean that the background was compared
    // too. The assertion also guards the index below.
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
    // Infinity minus infinity is NaN, so an infinite distance is tested on its own instead of
    // through a tolerance.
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

// The labels come from both images together: 1 and 3 occur only in the reference, 7 only in the
// test. Background 0 and the negative value -2 are left out.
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
  // A selection narrows the labels found but adds none: 9 is selected yet occurs in neither image,
  // so it gets no entry, and 1 and 7 fall outside 2-5.
  for (const auto & m : mend::compareLabelImages(reference, test, mend::parseLabelList("2-5,9")))
  {
    found.push_back(m.label);
  }
  EXPECT_EQ(found, (std::vector<int>{ 3, 5 }));
}

// Truncation differs from rounding down for negative values: -0.5 becomes 0 and -1.2 becomes -1.
// It also differs from rounding to nearest, as 2.9999 becomes 2.
TEST(LabelOverlap, LabelsAreTruncatedTowardZero)
{
  auto volume =
    labelVolume({ 5, 1, 1 },
                { { 0, 0, 0, 1.7f }, { 1, 0, 0, -0.5f }, { 2, 0, 0, 2.9999f }, { 3, 0, 0, -1.2f }, { 4, 0, 0, 3.0f } });
  std::string warning;
  const auto image = mend::toLabelImage(*volume, "l.nii", &warning);
  EXPECT_EQ(image.labels, (std::vector<std::int32_t>{ 1, 0, 2, -1, 3 }));
  // Three voxels hold fractions, but the warning quotes only the first. It shows 1.70000005
  // because nine significant digits reveal the float nearest to 1.7.
  EXPECT_EQ(warning,
            "label image 'l.nii' holds values that are not whole numbers (1.70000005 at voxel (0,0,0)); they are "
            "truncated toward zero");
  // Emptied so that the next check cannot be confused by the text of the previous call.
  warning.clear();
  mend::toLabelImage(*labelVolume({ 2, 1, 1 }, { { 1, 0, 0, 2.0f } }), "w.nii", &warning);
  EXPECT_EQ(warning, "");
}

// Converting NaN, an infinity or a number beyond the 32-bit range to an integer is undefined in
// C++, so such values must be caught before the cast.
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
  // The lowest 32-bit integer is a power of two and thus exact as a float, so it lies just inside
  // the accepted range.
  EXPECT_NO_THROW(mend::toLabelImage(*labelVolume({ 3, 1, 1 }, { { 1, 0, 0, -2147483648.0f } }), "l.nii"));
}

// The result is always one of the values, never an interpolation: with n values it is the one at
// rank ceil(0.95 * n) in ascending order. Two values give ceil(1.9) = 2, hence the larger. The
// inputs are partly unsorted to show that the caller need not sort them.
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
  // The table is const, so each case is copied to give percentile95 a vector that is not.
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
  // Signed sizes and coordinates let x - 1 reach -1 at the edge instead of wrapping round. Size
  // and spacing are taken from a for both images, so b must share them.
  const long sx = a.size[0], sy = a.size[1], sz = a.size[2];
  // A position outside the image is never in the set, which makes a labelled voxel at the edge a
  // boundary voxel. The index runs fastest along x: in a 9x7x6 image, voxel (2,1,0) is (0 * 7 + 1)
  // * 9 + 2 = 11.
  auto in = [&](const mend::labelImage & image, long x, long y, long z)
  {
    return x >= 0 && y >= 0 && z >= 0 && x < sx && y < sy && z < sz &&
           image.labels[std::size_t((z * sy + y) * sx + x)] == label;
  };
  std::vector<double> distances;
  // Distances from a to b and from b to a go into one list, and the percentile is taken once over
  // that list, not per direction.
  for (const auto * pair : { &a, &b })
  {
    const auto & from = *pair;
    const auto & to = pair == &a ? b : a;
    for (long z = 0; z < sz; ++z)
      for (long y = 0; y < sy; ++y)
        for (long x = 0; x < sx; ++x)
        {
          // Skips voxels outside the set and inner ones, whose six face neighbours all belong to
          // it.
          if (!in(from, x, y, z) || (in(from, x - 1, y, z) && in(from, x + 1, y, z) && in(from, x, y - 1, z) &&
                                     in(from, x, y + 1, z) && in(from, x, y, z - 1) && in(from, x, y, z + 1)))
          {
            continue;
          }
          // Stays infinite if the other image lacks the label.
          double best = inf;
          for (long w = 0; w < sz; ++w)
            for (long v = 0; v < sy; ++v)
              for (long u = 0; u < sx; ++u)
              {
                // The target is any voxel of the other set, inner ones included, so a boundary
                // voxel lying within the other set has distance 0.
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
        // With a width of 9 the slabs are x 0-2, 3-5 and 6-8 for labels 1, 2 and 3. About one
        // voxel in five is drawn anew from 0 to 3, so it may become background or keep its slab's
        // label.
        setVoxel(*volume, x, y, z, random() % 5 == 0 ? float(label(random)) : slab);
      }
  return volume;
}

} // namespace

// Random label images against the plain rule above and against ITK's overlap
// filter, also where a label touches the image edge or fills its whole box.
TEST(LabelOverlap, AgreesWithBruteForceAndItkOverlapFilter)
{
  // The fixed seed repeats the same images on every run with one standard library. Another library
  // may map the draws differently, so the test compares results with each other and not with
  // stored numbers.
  std::mt19937 random(12345);
  const std::array<double, 3> spacing = { 0.8, 1.1, 1.7 };
  for (int trial = 0; trial < 6; ++trial)
  {
    SCOPED_TRACE(trial);
    // The width grows from 9 to 14, so the slabs are not always equally wide.
    const std::array<unsigned, 3> size = { 9u + unsigned(trial), 7, 6 };
    auto referenceVolume = randomBlobs(random, size, spacing);
    auto testVolume = randomBlobs(random, size, spacing);
    const auto reference = labels(*referenceVolume);
    const auto test = labels(*testVolume);
    using intImage = itk::Image<int, 3>;
    // Copies the buffer voxel by voxel, which is valid because both images cover the same region
    // and store it in the same order.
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
    // Without this an empty result would skip the loop and pass.
    ASSERT_FALSE(measures.empty());
    for (const auto & m : measures)
    {
      SCOPED_TRACE(m.label);
      // Dice and the union overlap, which is Jaccard, are symmetric, so it does not matter which
      // image is the filter's source.
      EXPECT_NEAR(m.dice, overlap->GetDiceCoefficient(m.label), 1e-12);
      EXPECT_NEAR(m.jaccard, overlap->GetUnionOverlap(m.label), 1e-12);
      EXPECT_NEAR(m.hd95Mm, bruteForceHd95(reference, test, m.label), 1e-9);
    }
  }
}
