// labelMend's --output-type: the corrected labels written as another voxel
// type with the same values, and a type too narrow for the run refused.
#include "runFixtures.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace mendTest;

namespace
{

// A host along x whose labels `modelled` have models that claim exactly
// their host voxels, so the corrected image is the host with the other labels 0.
struct typeScene
{
  typeScene(const std::vector<float> & hostValues, const std::vector<int> & modelled)
  {
    std::filesystem::create_directory(dir.file("models"));
    host = createHostImage({ static_cast<unsigned>(hostValues.size()), 1, 1 }, hostValues);
    writeImage(*host, dir.file("host.nii.gz"));
    for (const int label : modelled)
    {
      writeHostLabelModel(dir.file("models/m"), label);
    }
  }

  runResult run(const std::string & output, const std::vector<std::string> & options)
  {
    std::vector<std::string> args = { "host.nii.gz", "models/m", output };
    args.insert(args.end(), options.begin(), options.end());
    return runTool("labelMend", args, dir.path());
  }

  tempDir dir;
  VolumePointer host;
};

} // namespace

TEST(OutputType, EachTypeHoldsTheSameVoxelsAsTheFloatDefault)
{
  const struct
  {
    const char * type;
    const char * output;
    itk::IOComponentEnum component;
    bool reorient = false;
  } cases[] = {
    { "uchar", "out.nii.gz", itk::IOComponentEnum::UCHAR },
    { "ushort", "out.nii.gz", itk::IOComponentEnum::USHORT },
    { "short", "out.nii.gz", itk::IOComponentEnum::SHORT },
    { "int", "out.nii.gz", itk::IOComponentEnum::INT },
    { "float", "out.nii.gz", itk::IOComponentEnum::FLOAT },
    // The other formats, a two-file one among them, go through the same write.
    { "uchar", "out.hdr", itk::IOComponentEnum::UCHAR },
    { "ushort", "out.mha", itk::IOComponentEnum::USHORT },
    { "short", "out.nrrd", itk::IOComponentEnum::SHORT },
    // Held in another axis order (the host's x and y are swapped), written back in its own.
    { "uchar", "reoriented.nii.gz", itk::IOComponentEnum::UCHAR, true },
  };
  // Label 255 is the largest uchar holds; label 7 has no model and becomes 0.
  typeScene s({ 0, 1, 255, 7, 2, 255, 1 }, { 1, 2, 255 });
  const runResult plain = s.run("float.nii.gz", { "-p", "posterior%d.nii.gz" });
  ASSERT_EQ(plain.exitCode, 0) << plain.out;
  const std::vector<float> expected = voxels(*readImage(s.dir.file("float.nii.gz")));
  ASSERT_EQ(expected, (std::vector<float>{ 0, 1, 255, 0, 2, 255, 1 }));
  for (const auto & c : cases)
  {
    const std::string what = std::string(c.type) + " " + c.output;
    std::filesystem::remove(s.dir.file(c.output));
    std::vector<std::string> options = {
      "-p", std::string("posterior-") + c.type + "%d.nii.gz", "--output-type", c.type
    };
    if (c.reorient)
    {
      options.push_back("--reorient");
    }
    const runResult typed = s.run(c.output, options);
    ASSERT_EQ(typed.exitCode, 0) << what << "\n" << typed.out;
    EXPECT_EQ(fileComponentType(s.dir.file(c.output)), c.component) << what;
    const VolumePointer written = readImage(s.dir.file(c.output));
    EXPECT_EQ(voxels(*written), expected) << what;
    expectSameGeometry(*written, *s.host);
    // The posterior maps are probabilities: float whatever the labels are.
    EXPECT_EQ(fileComponentType(s.dir.file(std::string("posterior-") + c.type + "1.nii.gz")),
              itk::IOComponentEnum::FLOAT)
      << what;
    EXPECT_TRUE(partFilesIn(s.dir.path()).empty()) << what;
  }
  // The default's own type, given by name, is the default's file.
  EXPECT_EQ(readBytes(s.dir.file("out.nii.gz")), readBytes(s.dir.file("float.nii.gz")));
}

// Only a label with a model can be written, so that is the label a type must hold.
TEST(OutputType, TypeThatCannotHoldAWritableLabelIsRefusedBeforeAnyWork)
{
  const struct
  {
    const char * what;
    std::vector<float> host;
    std::vector<int> modelled;
    const char * type;
    std::string refusal; // "" when the run goes ahead
  } cases[] = {
    { "uchar and label 300 with a model",
      { 0, 1, 300 },
      { 1, 300 },
      "uchar",
      "--output-type uchar cannot hold label 300, which this run may write (it has a model under 'models/m' and "
      "segmentation 'host.nii.gz' reaches label 300); uchar holds labels 0 to 255: give ushort, short, int or "
      "float" },
    { "uchar and label 256 with a model", { 256, 1 }, { 256 }, "uchar", "...uchar cannot hold label 256, which" },
    { "uchar and label 300 without a model", { 0, 1, 300 }, { 1 }, "uchar", "" },
    { "uchar and label 255, the largest it holds", { 256, 255 }, { 255 }, "uchar", "" },
    { "short and label 32768",
      { 32768, 2 },
      { 2, 32768 },
      "short",
      "--output-type short cannot hold label 32768, which this run may write (it has a model under 'models/m' and "
      "segmentation 'host.nii.gz' reaches label 32768); short holds labels 0 to 32767: give ushort, int or float" },
    { "ushort and label 65536", { 65536 }, { 65536 }, "ushort", "...give int or float" },
  };
  for (const auto & c : cases)
  {
    typeScene s(c.host, c.modelled);
    const runResult result = s.run("out.nii.gz", { "--output-type", c.type });
    const std::vector<std::string> lines = splitLines(result.out);
    ASSERT_FALSE(lines.empty()) << c.what;
    if (c.refusal.empty())
    {
      EXPECT_EQ(result.exitCode, 0) << c.what << "\n" << result.out;
      EXPECT_EQ(lines.back(), "finished..") << c.what;
      continue;
    }
    EXPECT_EQ(result.exitCode, 255) << c.what;
    if (c.refusal.compare(0, 3, "...") == 0)
    {
      EXPECT_TRUE(contains(lines.back(), c.refusal.substr(3))) << c.what << ": " << lines.back();
    }
    else
    {
      EXPECT_EQ(lines.back(), c.refusal) << c.what;
    }
    EXPECT_FALSE(contains(result.out, "label #:")) << c.what;
    EXPECT_FALSE(fileExists(s.dir.file("out.nii.gz"))) << c.what;
  }
}
