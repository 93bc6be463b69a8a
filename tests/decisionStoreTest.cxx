// The run's decision store: labels of the narrowest width, a box that grows
// without losing what it holds, and the written label image.
#include "correct/decisionStore.h"

#include "common/mendError.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{

using namespace mendTest;

mend::voxelBox
boxOf(std::array<std::int64_t, 3> start, std::array<std::int64_t, 3> size)
{
  mend::voxelBox box;
  box.start = start;
  box.size = size;
  return box;
}

// Sets the label and posterior of voxel (x, y, z), which the box must hold.
template<typename T>
void
decide(mend::decisionStore & store, std::int64_t x, std::int64_t y, std::int64_t z, int label, float posterior)
{
  const std::int64_t at = store.box().offsetOf(x, y, z);
  store.labels<T>()[at] = static_cast<T>(label);
  store.bestPosterior()[at] = posterior;
}

TEST(DecisionStore, LabelWidthIsTheNarrowestThatHoldsTheLargestLabel)
{
  const struct
  {
    int maxLabel;
    int bytes;
  } cases[] = { { 0, 1 }, { 255, 1 }, { 256, 2 }, { 65535, 2 }, { 65536, 4 }, { 1 << 24, 4 } };
  const mend::Volume::SizeType size = { { 4, 3, 2 } };
  for (const auto & c : cases)
  {
    EXPECT_EQ(mend::decisionStore(size, c.maxLabel, 0.5f).labelBytes(), c.bytes) << c.maxLabel;
  }
  EXPECT_THROW(mend::decisionStore(size, -1, 0.5f), mend::MendError);
}

// A later label's box reaching further keeps every earlier decision where it
// was and gives the new voxels the start values; the written image holds
// the labels as floats and 0 outside the box.
TEST(DecisionStore, GrowingKeepsDecisionsAndTheImageHoldsThem)
{
  const std::array<unsigned, 3> size = { 7, 6, 5 };
  const mend::Volume::SizeType itkSize = { { 7, 6, 5 } };
  mend::decisionStore store(itkSize, 70000, 0.5f);
  store.cover(boxOf({ 2, 1, 1 }, { 3, 2, 2 }));
  EXPECT_EQ(store.box().start, (std::array<std::int64_t, 3>{ { 2, 1, 1 } }));
  decide<std::uint32_t>(store, 2, 1, 1, 65537, 0.7f);
  decide<std::uint32_t>(store, 4, 2, 2, 3, 0.9f);
  // Inside the box already: nothing changes.
  store.cover(boxOf({ 3, 1, 1 }, { 1, 1, 1 }));
  store.cover(boxOf({ 0, 2, 0 }, { 1, 4, 4 }));
  EXPECT_EQ(store.box().start, (std::array<std::int64_t, 3>{ { 0, 1, 0 } }));
  EXPECT_EQ(store.box().size, (std::array<std::int64_t, 3>{ { 5, 5, 4 } }));
  const mend::voxelBox & box = store.box();
  EXPECT_EQ(store.bestPosterior()[box.offsetOf(2, 1, 1)], 0.7f);
  EXPECT_EQ(store.bestPosterior()[box.offsetOf(4, 2, 2)], 0.9f);
  EXPECT_EQ(store.bestPosterior()[box.offsetOf(0, 5, 3)], 0.5f);
  EXPECT_EQ(store.bestPosterior()[box.offsetOf(3, 1, 1)], 0.5f);
  decide<std::uint32_t>(store, 0, 5, 3, 12, 0.6f);

  auto image = createImage(size, -1.0f);
  store.fillLabelVolume(*image);
  for (long z = 0; z < 5; ++z)
    for (long y = 0; y < 6; ++y)
      for (long x = 0; x < 7; ++x)
      {
        const float expected = x == 2 && y == 1 && z == 1   ? 65537.0f
                               : x == 4 && y == 2 && z == 2 ? 3.0f
                               : x == 0 && y == 5 && z == 3 ? 12.0f
                                                            : 0.0f;
        ASSERT_EQ(voxel(*image, x, y, z), expected) << x << "," << y << "," << z;
      }
}

TEST(DecisionStore, RefusesBoxesOutsideTheGridAndLabelImagesOfAnotherSize)
{
  const mend::Volume::SizeType itkSize = { { 4, 3, 2 } };
  mend::decisionStore store(itkSize, 9, 0.0f);
  EXPECT_THROW(store.cover(boxOf({ 1, 0, 0 }, { 4, 1, 1 })), mend::MendError);
  EXPECT_THROW(store.cover(boxOf({ 0, -1, 0 }, { 1, 1, 1 })), mend::MendError);
  // An empty box asks for nothing: the store stays unmade.
  store.cover(boxOf({ 9, 9, 9 }, { 0, 0, 0 }));
  EXPECT_TRUE(store.box().empty());
  auto other = createImage({ 4, 3, 3 });
  EXPECT_THROW(store.fillLabelVolume(*other), mend::MendError);
  // Never covered: the image is all label 0.
  auto image = createImage({ 4, 3, 2 }, 5.0f);
  store.fillLabelVolume(*image);
  for (const float value : voxels(*image))
  {
    ASSERT_EQ(value, 0.0f);
  }
}

} // namespace
