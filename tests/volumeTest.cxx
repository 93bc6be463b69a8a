// The sizes of volumes in messages, and the check that two have the same.
#include "common/volume.h"
#include "common/mendError.h"
#include "testSupport.h"

#include <gtest/gtest.h>

using namespace mendTest;

TEST(VolumeSize, MismatchNamesFileAndBothSizes)
{
  auto host = createImage({ 4, 5, 6 });
  auto other = createImage({ 4, 5, 7 });
  try
  {
    mend::requireSameSize(*other, "feature image", "f.nii", *host);
    FAIL() << "no error";
  }
  catch (const mend::MendError & error)
  {
    EXPECT_STREQ(error.what(), "feature image 'f.nii' is 4x5x7 but the segmentation is 4x5x6");
  }
  EXPECT_NO_THROW(mend::requireSameSize(*host, "feature image", "f.nii", *createImage({ 4, 5, 6 })));
}

TEST(VolumeSize, RegionTextNamesAStartOnlyWhereThereIsOne)
{
  mend::Volume::RegionType region;
  region.SetSize({ { 4, 5, 6 } });
  EXPECT_EQ(mend::regionText(region), "4x5x6");
  region.SetIndex({ { 0, -2, 3 } });
  EXPECT_EQ(mend::regionText(region), "4x5x6 starting at (0,-2,3)");
  // The size messages of files name sizes only, wherever the image starts.
  auto image = mend::Volume::New();
  image->SetRegions(region);
  EXPECT_EQ(mend::sizeText(*image), "4x5x6");
}
