// trainMend's checks of its subjects' files and output prefix before any training.
#include "train/inputCheck.h"
#include "boost/modelRecord.h"
#include "testSupport.h"
#include "train/manifest.h"

#include "itkImageFileWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mendTest;

TEST(TrainInputCheck, RefusesMissingOddAndMismatchedFiles)
{
  tempDir dir;
  writeImage(*createImage({ 6, 5, 4 }), dir.file("h.nii.gz"));
  writeImage(*createImage({ 6, 5, 4 }), dir.file("m.nii.gz"));
  writeImage(*createImage({ 6, 5, 4 }), dir.file("f1.nii.gz"));
  // One slice fewer along z than the host, so a comparison of x and y alone would let it through.
  writeImage(*createImage({ 6, 5, 3 }), dir.file("small.nii.gz"));
  // There is no mask2, so the same mask%d cell passes with label 1 and fails once label 2 is asked
  // for as well.
  writeImage(*createImage({ 6, 5, 4 }), dir.file("mask1.nii.gz"));
  // The name looks like an image and the file exists, so only an attempt to read it as an image
  // can find the fault.
  writeTextFile(dir.file("text.nii.gz"), "not an image");
  {
    using Plane = itk::Image<float, 2>;
    // The plane matches the host's 6x5 in x and y, which leaves the missing third dimension as the
    // only reason to refuse it.
    auto plane = Plane::New();
    Plane::RegionType region;
    region.SetSize({ { 6, 5 } });
    plane->SetRegions(region);
    plane->Allocate();
    plane->FillBuffer(0.0f);
    auto writer = itk::ImageFileWriter<Plane>::New();
    writer->SetFileName(dir.file("plane.nii.gz"));
    writer->SetInput(plane);
    writer->Update();
  }
  const struct
  {
    const char * rows;
    std::vector<int> labels;
    const char * message;
  } cases[] = {
    { "host\tmanual\nh.nii.gz\tm.nii.gz\n", {}, "" },
    { "host\tmanual\nnone.nii.gz\tm.nii.gz\n", {}, "line 2: host '" },
    { "host\tmanual\n\nh.nii.gz\tnone.nii.gz\n", {}, "line 3: manual '" },
    { "host\tmanual\nh.nii.gz\tsmall.nii.gz\n", {}, "small.nii.gz' is 6x5x3 but host '" },
    { "host\tmanual\tfeature1\nh.nii.gz\tm.nii.gz\tsmall.nii.gz\n", { 1 }, "feature1 '" },
    { "host\tmanual\tfeature1\nh.nii.gz\tm.nii.gz\ttext.nii.gz\n", { 1 }, "is not an image file" },
    { "host\tmanual\tfeature1\nh.nii.gz\tm.nii.gz\tplane.nii.gz\n", { 1 }, "is not a 3-D image (its size is 6x5)" },
    { "host\tmanual\tmask\nh.nii.gz\tm.nii.gz\tmask%d.nii.gz\n", { 1 }, "" },
    { "host\tmanual\tmask\nh.nii.gz\tm.nii.gz\tmask%d.nii.gz\n", { 1, 2 }, "mask '" },
    { "host\tmanual\tfeature1\nh.nii.gz\tm.nii.gz\tf%d.nii.gz\n", {}, "" },
  };
  for (const auto & c : cases)
  {
    // The manifest goes into the folder of the images because the bare names in the rows are
    // looked up beside it.
    const mend::trainingManifest manifest = mend::readManifest(writeManifest(dir, c.rows));
    const std::string message = errorOf([&] { mend::checkSubjectFiles(manifest, c.labels); });
    if (std::string(c.message).empty())
    {
      EXPECT_EQ(message, "(no error)") << c.rows;
    }
    else
    {
      EXPECT_TRUE(contains(message, c.message)) << c.rows << "\n -> " << message;
      // An error has to stay on a single line, even though it quotes paths and sizes.
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
  // The size line names both files and both sizes.
  const mend::trainingManifest mismatch =
    mend::readManifest(writeManifest(dir, "host\tmanual\nh.nii.gz\tsmall.nii.gz\n"));
  EXPECT_EQ(errorOf([&] { mend::checkSubjectFiles(mismatch, {}); }),
            "manifest '" + dir.file("subjects.tsv") + "' line 2: manual '" + dir.file("small.nii.gz") +
              "' is 6x5x3 but host '" + dir.file("h.nii.gz") + "' is 6x5x4");

  EXPECT_TRUE(contains(errorOf([&] { mend::checkOutputPrefix(dir.file("nofolder/model")); }), "does not exist"));
  // The prefix itself names nothing that exists; only the folder holding it has to be there
  // already.
  EXPECT_EQ(errorOf([&] { mend::checkOutputPrefix(dir.file("model")); }), "(no error)");
}

TEST(TrainInputCheck, RefusesAManifestMixingStorageOrientations)
{
  tempDir dir;
  VolumePointer image = createImage({ 5, 4, 3 });
  writeImage(*image, dir.file("a.nii.gz"));
  writeImage(*image, dir.file("b.nii.gz"));
  writeImage(*flippedAlongX(*image), dir.file("flipped.nii.gz"));
  const struct
  {
    const char * rows;
    // Holds the orientation code for an accepted manifest, or the expected part of the error for a
    // refused one.
    const char * result;
  } cases[] = {
    { "host\tmanual\na.nii.gz\ta.nii.gz\nb.nii.gz\tb.nii.gz\n", "LPS" },
    { "host\tmanual\nflipped.nii.gz\tflipped.nii.gz\n", "RPS" },
    { "host\tmanual\na.nii.gz\ta.nii.gz\n\nflipped.nii.gz\ta.nii.gz\n",
      "line 4: host 'flipped.nii.gz' is stored RPS but host 'a.nii.gz' of line 2 is stored LPS" },
    { "host\tmanual\nflipped.nii.gz\ta.nii.gz\na.nii.gz\ta.nii.gz\nb.nii.gz\tb.nii.gz\n",
      "line 3: host 'a.nii.gz' is stored LPS but host 'flipped.nii.gz' of line 2 is stored RPS" },
  };
  for (const auto & item : cases)
  {
    const mend::trainingManifest manifest = mend::readManifest(writeManifest(dir, item.rows));
    std::string result;
    // commonOrientation works on what checkSubjectFiles returns, so the file check has to run
    // first, and an error from either call ends up in the message.
    const std::string message =
      errorOf([&] { result = mend::commonOrientation(manifest, mend::checkSubjectFiles(manifest, {})); });
    // A mixed manifest accepted by mistake still fails here, since a code such as LPS cannot equal
    // the long text of its row.
    if (message == "(no error)")
    {
      EXPECT_EQ(result, item.result) << item.rows;
    }
    else
    {
      // Relative names are resolved against the manifest's folder.
      std::string expected = item.result;
      for (const char * name : { "a.nii.gz", "flipped.nii.gz" })
      {
        const std::string quoted = std::string("'") + name + "'";
        const std::size_t at = expected.find(quoted);
        // Only a name after the word "line" is replaced, so a plain code stays as it is. The
        // quotes belong to the search, which makes it match whole names only.
        if (at != std::string::npos && expected.find("line") < at)
        {
          expected.replace(at, quoted.size(), "'" + dir.file(name) + "'");
        }
      }
      EXPECT_TRUE(contains(message, expected)) << message << "\nexpected: " << expected;
    }
  }
}
