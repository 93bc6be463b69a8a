// File names: the folder of a list, names beside it, and the parts of a name.
#include "common/filePaths.h"

#include <gtest/gtest.h>

TEST(FilePaths, FolderOfAListAndNamesBesideIt)
{
  const struct
  {
    const char * file;
    const char * folder;
    const char * beside; // pathInFolder(folder, "x.nii")
  } cases[] = {
    { "a/b/p.tsv", "a/b", "a/b/x.nii" }, { "p.tsv", "", "x.nii" },         { "/p.tsv", "/", "/x.nii" },
    { "a//p.tsv", "a", "a/x.nii" },      { "//p.tsv", "/", "/x.nii" },     { "./p.tsv", ".", "./x.nii" },
    { "a/b/", "a/b", "a/b/x.nii" },      { "../p.tsv", "..", "../x.nii" },
  };
  for (const auto & c : cases)
  {
    EXPECT_EQ(mend::folderOf(c.file), c.folder) << c.file;
    EXPECT_EQ(mend::pathInFolder(mend::folderOf(c.file), "x.nii"), c.beside) << c.file;
    EXPECT_EQ(mend::pathInFolder(mend::folderOf(c.file), "/abs/x.nii"), "/abs/x.nii") << c.file;
  }
  EXPECT_EQ(mend::pathInFolder("a/", "x.nii"), "a/x.nii");
}

// The split of a file name into the folder part and the file's own name, and
// the folder that is opened for it (and named in messages).
TEST(FilePaths, BaseNameAndFolderParts)
{
  const struct
  {
    const char * file;
    const char * base;
    const char * part;
    const char * open;
  } cases[] = {
    { "p.nii", "p.nii", "", "." },         // bare name
    { "/p.nii", "p.nii", "/", "/" },       // in the root
    { "/", "", "/", "/" },                 // the root itself
    { "a/b/", "", "a/b/", "a/b/" },        // trailing slash: no file name
    { "a//p.nii", "p.nii", "a//", "a//" }, // double slash kept as written
    { "./p.nii", "p.nii", "./", "./" },
    { "a/b/p.nii", "p.nii", "a/b/", "a/b/" },
    { "", "", "", "." },
  };
  for (const auto & c : cases)
  {
    EXPECT_EQ(mend::baseNameOf(c.file), c.base) << c.file;
    EXPECT_EQ(mend::folderPartOf(c.file), c.part) << c.file;
    EXPECT_EQ(mend::folderPartOf(c.file) + mend::baseNameOf(c.file), c.file) << c.file;
    EXPECT_EQ(mend::folderToOpen(c.file), c.open) << c.file;
  }
}
