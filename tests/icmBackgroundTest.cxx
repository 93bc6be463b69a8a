// ICM in a run whose label 0 has no model: label 0 keeps every voxel that no
// label raised above the starting 0.5, and ICM weighs it at that posterior.
#include "runFixtures.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace mendTest;

namespace
{

// A 7x7x7 host with a 3x3x3 cube of label 1 in the middle; label 1's model
// (dilateR 1, patch 0, no feature images) votes on the host label at the
// voxel, so its region is the cube and a one-voxel ring of background, where
// it reaches only posterior 0.119.
struct cubeScene
{
  cubeScene()
  {
    std::vector<float> values(7 * 7 * 7, 0.0f);
    for (long z = 2; z <= 4; ++z)
      for (long y = 2; y <= 4; ++y)
        for (long x = 2; x <= 4; ++x)
          values[static_cast<std::size_t>(x + 7 * (y + 7 * z))] = 1.0f;
    std::filesystem::create_directory(dir.file("models"));
    writeImage(*createHostImage({ 7, 7, 7 }, values), dir.file("host.nii.gz"));
    writeModelFiles(dir.file("models/m"), 1, "1 0 0 0 0", "1 1 0.1 3 1 0.5 0.1\n");
    cube = values;
  }

  std::vector<float> run(const std::vector<std::string> & options)
  {
    std::vector<std::string> args = { "host.nii.gz", "models/m", "out.nii.gz" };
    args.insert(args.end(), options.begin(), options.end());
    const runResult result = runTool("labelMend", args, dir.path());
    EXPECT_EQ(result.exitCode, 0) << result.out;
    return voxels(*readImage(dir.file("out.nii.gz")));
  }

  tempDir dir;
  std::vector<float> cube;
};

} // namespace

TEST(IcmBackground, BetaZeroKeepsTheDecisionsWhenLabelZeroHasNoModel)
{
  // Left out of the candidates, label 0 would lose every ring voxel to label 1
  // (its only candidate with a positive posterior), and the cube would grow.
  cubeScene scene;
  EXPECT_EQ(scene.run({}), scene.cube);
  EXPECT_EQ(scene.run({ "-mrf", "ICM[0,3]" }), scene.cube);
}

TEST(IcmBackground, NeighboursOfLabelZeroCountForIt)
{
  // A corner of the cube has 7 neighbours of label 1 and 19 of label 0:
  // E(1) = -0.7 - ln 0.881 = -0.573 against E(0) = -1.9 - ln 0.5 = -1.207, so
  // it goes to label 0. With label 0 no candidate it could only stay 1. A ring
  // voxel next to a face has 9 neighbours of label 1 and 17 of label 0:
  // E(1) = -0.9 - ln 0.119 = 1.227 against E(0) = -1.007, so the cube never
  // grows (it is small enough to erode away entirely over the sweeps).
  cubeScene scene;
  const std::vector<float> smoothed = scene.run({ "-mrf", "ICM[0.1,5]" });
  EXPECT_EQ(smoothed[2 + 7 * (2 + 7 * 2)], 0.0f);
  for (std::size_t i = 0; i < smoothed.size(); ++i)
  {
    if (scene.cube[i] == 0.0f)
    {
      EXPECT_EQ(smoothed[i], 0.0f) << "voxel " << i;
    }
  }
}
