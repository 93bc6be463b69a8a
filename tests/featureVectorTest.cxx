// The feature-vector layout is the contract with the training tool: every
// entry must sit where the learners of a trained model look for it.
#include "correct/featureVector.h"
#include "common/mendError.h"
#include "correct/regionOfInterest.h"
#include "reference/featureVector.h"
#include "reference/regionOfInterest.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

using namespace mendTest;

namespace
{

// Host labels and feature values that differ at every voxel, so a value read
// from the wrong place is seen.
VolumePointer
patternedVolume(const std::array<unsigned, 3> & size, float scale, float shift)
{
  // The weights 1, 10 and 100 keep voxels apart only while x and y stay below 10, which the grids
  // here, at most 9 wide, respect. With scale 1 and shift 0, voxel (2,1,3) holds 2 + 10 + 300 =
  // 312, so a wrong value also tells which voxel it came from.
  auto volume = createImage(size);
  for (unsigned z = 0; z < size[2]; ++z)
    for (unsigned y = 0; y < size[1]; ++y)
      for (unsigned x = 0; x < size[0]; ++x)
        setVoxel(*volume, x, y, z, scale * static_cast<float>(x + 10 * y + 100 * z) + shift);
  return volume;
}

// Runs mend::fillFeatureVector for one fixed host, feature list, patch and center, so a test only
// has to name the voxel. The number of feature images is not stored: it is taken from the size of
// neighbourhoods.
struct referenceFiller
{
  // The host initializer uses the parameters and not rx, ry and rz, because host is declared
  // before them and is therefore initialized first. One neighbourhood radius serves all three
  // axes, so it has to be the largest: radii 2, 0, 1 give 2.
  referenceFiller(const Volume & hostVolume,
                  const std::vector<VolumePointer> & features,
                  int radiusX,
                  int radiusY,
                  int radiusZ,
                  std::array<double, 3> voxelCenter)
    : host(mend::makeFeatureNeighbourhood(hostVolume, std::max(radiusX, std::max(radiusY, radiusZ))))
    , rx(radiusX)
    , ry(radiusY)
    , rz(radiusZ)
    , center(voxelCenter)
  {
    // In the body the radius members are already set, and the feature images get the same largest
    // radius as the host. The order of the list is kept, since it decides the channel order within
    // a patch voxel.
    for (const auto & feature : features)
      neighbourhoods.push_back(mend::makeFeatureNeighbourhood(*feature, std::max(rx, std::max(ry, rz))));
  }

  std::vector<double> operator()(long x, long y, long z)
  {
    // The -777 is a marker: an entry that the fill leaves untouched keeps it and then differs from
    // the expected value, where a zero could pass for a real product.
    std::vector<double> f(static_cast<std::size_t>(mend::computeFeatureCount(patchSettings(rx, ry, rz),
                                                                             static_cast<int>(neighbourhoods.size()))),
                          -777.0);
    mend::fillFeatureVector({ { x, y, z } }, center, host, neighbourhoods, patchSettings(rx, ry, rz), f.data());
    return f;
  }

  mend::featureNeighbourhood host;
  std::vector<mend::featureNeighbourhood> neighbourhoods;
  int rx, ry, rz;
  std::array<double, 3> center;
};

} // namespace

TEST(FeatureCount, FormulaAndRefusals)
{
  // With P patch voxels and K feature images the count is 4 * P * (K + 1) + 9. Here P = 1 and K =
  // 0 give 13; the next line has P = 3 and K = 1, so 4 * 3 * 2 + 9 = 33.
  EXPECT_EQ(mend::computeFeatureCount(patchSettings(0, 0, 0), 0), 13);
  EXPECT_EQ(mend::computeFeatureCount(patchSettings(0, 0, 1), 1), 33);
  EXPECT_EQ(mend::computeFeatureCount(patchSettings(1, 1, 1), 0), 117);
  EXPECT_EQ(mend::computeFeatureCount(patchSettings(1, 1, 1), 1), 225);
  // Unequal radii 2, 1, 0 give P = 5 * 3 * 1 = 15, and three feature images plus the host make
  // four channels, so 249 entries.
  EXPECT_EQ(mend::computeFeatureCount(patchSettings(2, 1, 0), 3), 4 * 15 * 4 + 9);
  EXPECT_THROW(mend::computeFeatureCount(patchSettings(-1, 0, 0), 0), mend::MendError);
  EXPECT_THROW(mend::computeFeatureCount(patchSettings(0, 0, -2), 0), mend::MendError);
  EXPECT_THROW(mend::computeFeatureCount(patchSettings(0, 0, 0), -1), mend::MendError);
  // Counts beyond 32 bits, and counts that fit but would need gigabytes per
  // vector, are refused instead of being cut or allocated.
  EXPECT_THROW(mend::computeFeatureCount(patchSettings(2000, 2000, 2000), 0), mend::MendError);
  // At the largest int even 2 * radius + 1 leaves the 32-bit range, so the refusal must not depend
  // on a product that has already wrapped.
  EXPECT_THROW(mend::computeFeatureCount(patchSettings(2147483647, 2147483647, 2147483647), 2147483647),
               mend::MendError);
  // Radius 101 gives 4 * 203 * 203 * 203 + 9 = 33461717, which an int holds and which is still
  // refused. Radius 40 on the next line gives 2125773 and is accepted, so the pair brackets the
  // limit.
  EXPECT_THROW(mend::computeFeatureCount(patchSettings(101, 101, 101), 0), mend::MendError);
  EXPECT_EQ(mend::computeFeatureCount(patchSettings(40, 40, 40), 0), 4 * 81 * 81 * 81 + 9);
  try
  {
    // Only the y radius is negative, yet the message has to list all three radii and the image
    // count.
    mend::computeFeatureCount(patchSettings(3, -1, 2), 1);
    FAIL();
  }
  catch (const mend::MendError & error)
  {
    EXPECT_STREQ(error.what(), "patch radii 3,-1,2 with 1 feature images: negative values are refused");
  }
}

TEST(FeatureVector, ThirteenFeaturesWithoutPatchOrFeatureImages)
{
  auto host = patternedVolume({ 5, 5, 5 }, 1.0f, 0.0f);
  referenceFiller fill(*host, {}, 0, 0, 0, { 1.5, 2.25, -0.5 });
  const auto f = fill(3, 1, 2);
  // The position is voxel minus center: 3 - 1.5, 1 - 2.25 and 2 + 0.5. These values and their
  // products are exact in binary, so the vectors can be compared without a tolerance.
  const double dx = 1.5, dy = -1.25, dz = 2.5, h = 3 + 10 + 200;
  // Four base entries come first, then dx times all four, dy times the last three and dz times the
  // last two: 4 + 4 + 3 + 2 = 13. A pair is stored once, so dy * dx does not appear again.
  const std::vector<double> expected = { dx,     dy,      dz,      h,      dx * dx, dx * dy, dx * dz,
                                         dx * h, dy * dy, dy * dz, dy * h, dz * dz, dz * h };
  EXPECT_EQ(f, expected);
}

TEST(FeatureVector, WorkedExampleOfThirtyThreeFeatures)
{
  // rx = ry = 0, rz = 1, K = 1.
  auto host = patternedVolume({ 4, 4, 6 }, 1.0f, 0.0f);
  auto feature = patternedVolume({ 4, 4, 6 }, 0.5f, -7.0f);
  const std::array<double, 3> center = { 1.25, 2.0, 2.75 };
  referenceFiller fill(*host, { feature }, 0, 0, 1, center);
  const long x = 2, y = 1, z = 3;
  const auto f = fill(x, y, z);
  // This has to be an ASSERT: the checks below index up to 32, and a shorter vector would be read
  // past its end.
  ASSERT_EQ(f.size(), 33u);
  auto h = [&](long zz) { return static_cast<double>(voxel(*host, x, y, zz)); };
  auto g = [&](long zz) { return static_cast<double>(voxel(*feature, x, y, zz)); };
  std::vector<double> expected(33);
  expected[0] = x - 1.25;
  expected[1] = y - 2.0;
  expected[2] = z - 2.75;
  // The patch runs from z - 1 to z + 1, and host and feature values alternate within it, host
  // first.
  expected[3] = h(z - 1);
  expected[4] = g(z - 1);
  expected[5] = h(z);
  expected[6] = g(z);
  expected[7] = h(z + 1);
  expected[8] = g(z + 1);
  // The products form three rows that shrink by one: 9 entries from position 9, 8 from position 18
  // and 7 from position 26, which ends at 33.
  for (std::size_t j = 0; j <= 8; ++j)
    expected[9 + j] = expected[0] * expected[j];
  // j starts at 1 because expected[1] * expected[0] already stands at position 10, in the row
  // before.
  for (std::size_t j = 1; j <= 8; ++j)
    expected[18 + j - 1] = expected[1] * expected[j];
  for (std::size_t j = 2; j <= 8; ++j)
    expected[26 + j - 2] = expected[2] * expected[j];
  for (std::size_t position = 0; position < 33; ++position)
  {
    EXPECT_EQ(f[position], expected[position]) << "position " << position;
  }
  // Spot values worked out by hand: host label at (2,1,2) is 2+10+200.
  EXPECT_EQ(f[3], 212.0);
  EXPECT_EQ(f[4], 0.5 * 212 - 7);
  EXPECT_EQ(f[9], 0.75 * 0.75);
  // The last entry is f[2] * f[8]: z - 2.75 = 0.25 times the feature value at (2,1,4), which is
  // 0.5 * 412 - 7 = 199, so 49.75.
  EXPECT_EQ(f[32], 0.25 * (0.5 * 412 - 7));
}

TEST(FeatureVector, TwoHundredTwentyFiveFeaturesPatchPositions)
{
  auto host = patternedVolume({ 5, 6, 7 }, 1.0f, 0.0f);
  auto feature = patternedVolume({ 5, 6, 7 }, -0.25f, 3.0f);
  referenceFiller fill(*host, { feature }, 1, 1, 1, { 2.0, 2.0, 3.0 });
  const long x = 2, y = 3, z = 4;
  const auto f = fill(x, y, z);
  ASSERT_EQ(f.size(), 225u);
  EXPECT_EQ(f[3], voxel(*host, x - 1, y - 1, z - 1));
  EXPECT_EQ(f[4], voxel(*feature, x - 1, y - 1, z - 1));
  // Two entries further on, only z has moved: z runs fastest in the patch, then y, then x.
  EXPECT_EQ(f[5], voxel(*host, x - 1, y - 1, z));
  EXPECT_EQ(f[6], voxel(*feature, x - 1, y - 1, z));
  // The middle of the 27 patch voxels has number 13, so its host value stands at 3 + 13 * 2 = 29.
  // The last one, number 26, starts at 55, and the products begin at 57.
  EXPECT_EQ(f[29], voxel(*host, x, y, z));
  EXPECT_EQ(f[30], voxel(*feature, x, y, z));
  EXPECT_EQ(f[55], voxel(*host, x + 1, y + 1, z + 1));
  EXPECT_EQ(f[56], voxel(*feature, x + 1, y + 1, z + 1));
  EXPECT_EQ(f[57], 0.0 * 0.0); // f[0] * f[0], the voxel is at x == cx
}

TEST(FeatureVector, EveryEntryWhereTheLayoutFormulaPutsIt)
{
  struct layout
  {
    int rx, ry, rz, K;
  };
  // The radii differ between axes in three of the layouts, so swapped axes or strides show up,
  // which the cubic patch alone could not reveal.
  for (const layout & c : { layout{ 1, 1, 1, 0 }, layout{ 2, 0, 1, 2 }, layout{ 0, 2, 0, 1 }, layout{ 1, 2, 3, 1 } })
  {
    auto host = patternedVolume({ 9, 9, 9 }, 1.0f, 0.0f);
    std::vector<VolumePointer> features;
    for (int k = 0; k < c.K; ++k)
      features.push_back(patternedVolume({ 9, 9, 9 }, 0.5f * static_cast<float>(k + 1), -1.0f * static_cast<float>(k)));
    const std::array<double, 3> center = { 3.5, 4.25, 5.0 };
    referenceFiller fill(*host, features, c.rx, c.ry, c.rz, center);
    // Even the widest radius, 3 along z, stays inside the grid here: z - 3 = 0 and z + 3 = 6 of 9.
    // The expected voxels can thus be read directly, without clamping.
    const long x = 4, y = 4, z = 3;
    const auto f = fill(x, y, z);
    const auto entry = [&f](long position) { return f[static_cast<std::size_t>(position)]; };
    const long P = (2 * c.rx + 1) * (2 * c.ry + 1) * (2 * c.rz + 1);
    // B counts the entries before the products. The three product rows add B, B - 1 and B - 2,
    // hence the total 4 * B - 3.
    const long B = 3 + P * (c.K + 1);
    ASSERT_EQ(static_cast<long>(f.size()), 4 * B - 3);
    EXPECT_EQ(f[0], x - center[0]);
    EXPECT_EQ(f[1], y - center[1]);
    EXPECT_EQ(f[2], z - center[2]);
    for (int a = -c.rx; a <= c.rx; ++a)
      for (int b = -c.ry; b <= c.ry; ++b)
        for (int cc = -c.rz; cc <= c.rz; ++cc)
          for (int m = 0; m <= c.K; ++m)
          {
            // For radii 2, 0, 1 with two feature images, the second feature at the patch center
            // has a = b = cc = 0 and m = 2, so its position is 3 + (2 * 3 + 0 + 1) * 3 + 2 = 26.
            const long position =
              3 +
              ((a + c.rx) * (2 * c.ry + 1) * (2 * c.rz + 1) + (b + c.ry) * (2 * c.rz + 1) + (cc + c.rz)) * (c.K + 1) +
              m;
            const Volume & channel = m == 0 ? *host : *features[static_cast<std::size_t>(m - 1)];
            EXPECT_EQ(entry(position), voxel(channel, x + a, y + b, z + cc))
              << a << "," << b << "," << cc << " m " << m;
          }
    // Row i starts at B + i * B - i * (i - 1) / 2, the last term being the pairs that earlier rows
    // already hold. With B = 9 the rows start at 9, 18 and 26.
    for (long i = 0; i <= 2; ++i)
      for (long j = i; j < B; ++j)
        EXPECT_EQ(entry(B + i * B - i * (i - 1) / 2 + (j - i)), entry(i) * entry(j)) << i << "," << j;
  }
}

TEST(FeatureVector, VoxelAtTheCenterHasZeroPositionsAndProducts)
{
  auto host = patternedVolume({ 5, 5, 5 }, 1.0f, 1.0f);
  auto feature = patternedVolume({ 5, 5, 5 }, 2.0f, 0.0f);
  referenceFiller fill(*host, { feature }, 1, 1, 1, { 2.0, 2.0, 2.0 });
  const auto f = fill(2, 2, 2);
  for (std::size_t position = 0; position < f.size(); ++position)
  {
    // Positions 3 to 56 are the 54 patch values, which do not depend on the center; everything
    // else is a position or has one as a factor.
    if (position < 3 || position >= 57)
    {
      EXPECT_EQ(f[position], 0.0) << position;
    }
  }
}

TEST(FeatureVector, BuilderEqualsReferenceBitForBitEverywhere)
{
  std::mt19937 random(7);
  std::uniform_real_distribution<float> values(-1000.0f, 1000.0f);
  struct layout
  {
    std::array<unsigned, 3> size;
    int rx, ry, rz, K;
  };
  const layout layouts[] = {
    { { 7, 6, 5 }, 1, 1, 1, 1 }, { { 8, 5, 6 }, 2, 0, 1, 2 }, { { 5, 5, 5 }, 0, 0, 0, 0 },
    { { 6, 7, 4 }, 0, 2, 1, 3 }, { { 3, 2, 4 }, 2, 2, 1, 1 }, // patches larger than the volume
  };
  for (const auto & c : layouts)
  {
    auto random_volume = [&]
    {
      auto volume = createImage(c.size);
      for (float *p = volume->GetBufferPointer(), *end = p + volume->GetBufferedRegion().GetNumberOfPixels(); p != end;
           ++p)
        *p = values(random);
      return volume;
    };
    auto host = random_volume();
    std::vector<VolumePointer> features;
    for (int k = 0; k < c.K; ++k)
      features.push_back(random_volume());
    // These decimals have no exact binary form, so differences and products round, and the builder
    // must round just as the reference does to match in every bit.
    const std::array<double, 3> center = { 1.1, 2.3, 0.7 };
    referenceFiller fill(*host, features, c.rx, c.ry, c.rz, center);
    mend::featureVectorBuilder builder(*host, features, patchSettings(c.rx, c.ry, c.rz), center);
    // One buffer serves all voxels of a layout, as an entry that fill skipped would still hold the
    // value of the voxel before.
    std::vector<double> fast(static_cast<std::size_t>(builder.NFeature()));
    const std::int64_t voxelCount = c.size[0] * c.size[1] * c.size[2];
    // Every voxel, the faces included, where only the clamped path can agree.
    for (std::int64_t offset = 0; offset < voxelCount; ++offset)
    {
      const auto v = builder.indexOf(offset);
      const auto reference = fill(v[0], v[1], v[2]);
      builder.fill(offset, fast.data());
      // The sizes must agree before memcmp, which reads fast.size() doubles from both vectors.
      ASSERT_EQ(fast.size(), reference.size());
      EXPECT_EQ(std::memcmp(fast.data(), reference.data(), fast.size() * sizeof(double)), 0)
        << "voxel " << v << " radii " << c.rx << c.ry << c.rz << " K " << c.K;
    }
  }
}

// A run reads a shared feature image once and centers it while reading, with
// each label's own mean: every entry must be the one that centering a copy in
// place (centerFeatureVolumes) gives, at the faces too.
TEST(FeatureVector, CenteringWhileReadingEqualsCenteringInPlace)
{
  std::mt19937 random(11);
  std::uniform_real_distribution<float> values(-3000.0f, 3000.0f);
  const std::array<unsigned, 3> size = { 7, 5, 6 };
  auto host = createImage(size);
  std::vector<VolumePointer> raw, centered;
  auto foreground = createImage(size);
  const std::size_t count = host->GetBufferedRegion().GetNumberOfPixels();
  for (std::size_t i = 0; i < count; ++i)
  {
    host->GetBufferPointer()[i] = static_cast<float>(i % 3);
    // One voxel in five is background and stays out of the means, so a mean taken over the whole
    // image would give different centered values.
    foreground->GetBufferPointer()[i] = i % 5 == 0 ? 0.0f : 1.0f;
  }
  std::vector<double> means;
  for (int k = 0; k < 2; ++k)
  {
    raw.push_back(createImage(size));
    centered.push_back(createImage(size));
    double sum = 0.0;
    std::int64_t n = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
      // Values with many bits, so that rounding the centered value matters.
      const float value = values(random) * (k == 0 ? 1.0f : 1e-3f) + 1e5f * static_cast<float>(k);
      raw.back()->GetBufferPointer()[i] = centered.back()->GetBufferPointer()[i] = value;
      if (foreground->GetBufferPointer()[i] > 0.0f)
      {
        sum += static_cast<double>(value);
        ++n;
      }
    }
    means.push_back(sum / static_cast<double>(n));
  }
  std::ostringstream out;
  // This changes the copies in place, so it has to follow the filling loop and come before a
  // builder reads them; raw keeps the uncentered values.
  mend::centerFeatureVolumes(centered, *foreground, out);
  const std::array<double, 3> center = { 3.3, 1.9, 2.6 };
  // Radius 2 makes a patch five voxels wide, as wide as the whole y axis, so most voxels have
  // patches reaching over a face.
  for (const int radius : { 0, 1, 2 })
  {
    const auto settings = patchSettings(radius, radius, radius);
    mend::featureVectorBuilder inPlace(*host, centered, settings, center);
    mend::featureVectorBuilder whileRead(*host, raw, means, settings, center);
    std::vector<double> expected(static_cast<std::size_t>(inPlace.NFeature())),
      actual(static_cast<std::size_t>(whileRead.NFeature()));
    for (std::int64_t offset = 0; offset < static_cast<std::int64_t>(count); ++offset)
    {
      inPlace.fill(offset, expected.data());
      whileRead.fill(offset, actual.data());
      ASSERT_EQ(std::memcmp(expected.data(), actual.data(), actual.size() * sizeof(double)), 0)
        << "offset " << offset << " radius " << radius;
    }
  }
  // Two feature images with a single mean are refused, as the means are matched to the images by
  // position.
  EXPECT_THROW(mend::featureVectorBuilder(*host, raw, { 0.0 }, patchSettings(0, 0, 0), center), mend::MendError);
}

TEST(FeatureVector, BuilderRefusesFeatureVolumesOfAnotherSize)
{
  auto host = createImage({ 4, 4, 4 });
  // The feature image is larger than the host, and only along z, so a check for images that are
  // too small would not be enough.
  EXPECT_THROW(mend::featureVectorBuilder(*host, { createImage({ 4, 4, 5 }) }, patchSettings(0, 0, 0), { 0, 0, 0 }),
               mend::MendError);
}
