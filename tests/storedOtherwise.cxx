// storedOtherwise IN OUT x|xy: writes IN as the same subject stored with its x
// axis reversed (x), or reversed and then swapped with y (xy), the header
// updated so that every voxel keeps its physical place. For trying --reorient
// on real data by hand; the tests call the helpers themselves.
#include "testSupport.h"

#include <cstring>
#include <iostream>

int
main(int argc, char * argv[])
{
  if (argc != 4 || (std::strcmp(argv[3], "x") != 0 && std::strcmp(argv[3], "xy") != 0))
  {
    std::cerr << "usage: storedOtherwise IN OUT x|xy" << std::endl;
    return 2;
  }
  mend::VolumePointer image = mendTest::flippedAlongX(*mendTest::readImage(argv[1]));
  if (std::strcmp(argv[3], "xy") == 0)
  {
    image = mendTest::swappedXY(*image);
  }
  mendTest::writeImage(*image, argv[2]);
  return 0;
}
