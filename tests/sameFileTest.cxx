// Names that reach one file, and outputs kept apart from the inputs of a run.
#include "common/sameFile.h"
#include "common/mendError.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace mendTest;

namespace
{

// Runs in `folder` while it lives, so that relative names have a known base.
class inFolder
{
public:
  explicit inFolder(const std::string & folder)
    : m_Saved(std::filesystem::current_path())
  {
    std::filesystem::current_path(folder);
  }
  ~inFolder() { std::filesystem::current_path(m_Saved); }
  inFolder(const inFolder &) = delete;
  inFolder & operator=(const inFolder &) = delete;

private:
  std::filesystem::path m_Saved;
};

} // namespace

TEST(SameFile, NamesOfOneFileByPathLinkOrInode)
{
  tempDir dir;
  inFolder here(dir.path());
  std::filesystem::create_directories("sub/deeper");
  writeTextFile("seg.nii", "x");
  writeTextFile("other.nii", "x");
  std::filesystem::create_symlink("seg.nii", "soft.nii");
  std::filesystem::create_hard_link("seg.nii", "hard.nii");
  std::filesystem::create_directory_symlink("sub", "subLink");
  const struct
  {
    const char * a;
    const char * b;
    bool same;
  } cases[] = {
    { "seg.nii", "seg.nii", true },
    { "seg.nii", "./seg.nii", true },
    { "seg.nii", "sub/../seg.nii", true },
    { "seg.nii", "sub/deeper/../../seg.nii", true },
    { "seg.nii", "soft.nii", true },   // a symbolic link
    { "seg.nii", "hard.nii", true },   // a hard link: another name, the same inode
    { "seg.nii", "other.nii", false }, // equal bytes are not one file
    { "seg.nii", "seg.nii.gz", false },
    // Names not there yet: their folders decide, links and ".." included.
    { "new.nii", "./new.nii", true },
    { "sub/new.nii", "subLink/new.nii", true },
    { "sub/new.nii", "sub/deeper/../new.nii", true },
    { "sub/new.nii", "new.nii", false },
    { "nowhere/new.nii", "nowhere/./x/../new.nii", true }, // no folder to resolve: by the text
    { "nowhere/new.nii", "elsewhere/new.nii", false },
  };
  for (const auto & c : cases)
  {
    EXPECT_EQ(mend::sameFile(c.a, c.b), c.same) << c.a << " and " << c.b;
    EXPECT_EQ(mend::sameFile(c.b, c.a), c.same) << c.b << " and " << c.a;
  }
  EXPECT_EQ(mend::normalisedPath("sub//deeper/./x.nii"), mend::normalisedPath("sub") + "/deeper/x.nii");
  EXPECT_EQ(mend::normalisedPath("/a/../../b//c"), "/b/c");
}

TEST(SameFile, OutputsOverInputsOrEachOtherAreRefused)
{
  tempDir dir;
  inFolder here(dir.path());
  writeTextFile("host.nii", "x");
  writeTextFile("feature.nii", "x");
  std::filesystem::create_hard_link("host.nii", "hostHard.nii");
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  const std::vector<mend::runFile> inputs{ { "segmentation", "host.nii" }, { "feature image", "feature.nii" } };
  const struct
  {
    std::vector<mend::runFile> outputs;
    std::string error; // "(no error)" when the outputs are accepted
  } cases[] = {
    { { { "output image", "out.nii" }, { "posterior map", "map.nii" } }, "(no error)" },
    { { { "output image", "./feature.nii" } },
      "output image './feature.nii' is the same file as the feature image 'feature.nii': writing it would destroy an "
      "input of the run; give the output another name" },
    { { { "output image", "out.nii" }, { "posterior map", "hostHard.nii" } },
      "posterior map 'hostHard.nii' is the same file as the segmentation 'host.nii': writing it would destroy an "
      "input of the run; give the output another name" },
    // Two outputs that do not exist yet collide by name.
    { { { "output image", "out.nii" }, { "posterior map", "./out.nii" } },
      "posterior map './out.nii' is the same file as the output image 'out.nii': one output of the run would "
      "overwrite the other; give each its own name" },
    // A device or FIFO is written into, not replaced: it may be named twice.
    { { { "output image", "/dev/null" }, { "posterior map", "/dev/null" } }, "(no error)" },
    { { { "output image", "fifo" }, { "posterior map", "./fifo" } }, "(no error)" },
  };
  for (const auto & c : cases)
  {
    EXPECT_EQ(errorOf([&] { mend::requireSeparateOutputs(inputs, c.outputs); }), c.error) << c.outputs[0].name;
  }
}
