// The one listing of a model prefix's folder: which names count as a label's
// files, which as another prefix's, and the counts labelMend's memory forecast
// takes from it.
#include "boost/modelFiles.h"
#include "common/filePaths.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <dirent.h>
#include <filesystem>
#include <sstream>

using namespace mendTest;

namespace
{

// The files of each label as one letter each: p(aram), l(earners), t(rees), c(ommit marker).
std::map<int, std::string>
labelLetters(const mend::modelFolderListing & listing)
{
  std::map<int, std::string> letters;
  for (const auto & entry : listing.labels)
  {
    letters[entry.first] = std::string(entry.second.param ? "p" : "") + (entry.second.learners ? "l" : "") +
                           (entry.second.trees ? "t" : "") + (entry.second.commitMarker ? "c" : "");
  }
  return letters;
}

// The scan labelMend's memory forecast made of the folder before the listing
// did it: names "<lead>" and 1 to 10 digits, whose number is at most maxLabel,
// counted one per name. Kept as the reference the listing's counts must equal.
std::size_t
forecastScan(const std::string & stem, int maxLabel)
{
  const std::string folder = mend::folderToOpen(stem);
  const std::string lead = mend::baseNameOf(stem);
  std::size_t count = 0;
  if (DIR * dir = opendir(folder.c_str()))
  {
    while (const dirent * entry = readdir(dir))
    {
      const std::string name = entry->d_name;
      if (name.size() > lead.size() && name.size() <= lead.size() + 10 && name.compare(0, lead.size(), lead) == 0 &&
          name.find_first_not_of("0123456789", lead.size()) == std::string::npos &&
          std::stod(name.substr(lead.size())) <= static_cast<double>(maxLabel))
      {
        ++count;
      }
    }
    closedir(dir);
  }
  return count;
}

} // namespace

TEST(ModelFolderListing, NamesAreSortedIntoLabelsAndPrefixes)
{
  const struct
  {
    const char * what;
    const char * prefix; // under the case's folder
    std::vector<std::string> files;
    std::vector<std::string> folders; // entries that are folders count like files
    std::map<int, std::string> labels;
    std::map<std::string, std::set<int>> prefixes;
    std::vector<std::string> temporaries; // "pid name", sorted
  } cases[] = {
    { "both files, one kind only, a marker and another prefix",
      "subj",
      { "subj-AdaBoostResults-param-Tlabel1",
        "subj-AdaBoostResults-Tlabel1",
        "subj-AdaBoostResults-Tlabel2",
        "subj-trainMend-commit-Tlabel3",
        "other-AdaBoostResults-param-Tlabel7",
        "other-trainMend-commit-Tlabel8" },
      { "subj-AdaBoostResults-param-Tlabel4" },
      { { 1, "pl" }, { 2, "l" }, { 3, "c" }, { 4, "p" } },
      { { "subj", { 1, 2, 4 } }, { "other", { 7 } } },
      {} },
    { "tree files beside param and weak-learner files",
      "subj",
      { "subj-AdaBoostResults-param-Tlabel1",
        "subj-GBTrees-Tlabel1",
        "subj-GBTrees-Tlabel2",
        "subj-AdaBoostResults-param-Tlabel3",
        "subj-AdaBoostResults-Tlabel3",
        "subj-GBTrees-Tlabel3",
        "subj-GBTrees-Tlabel03",
        "other-GBTrees-Tlabel9",
        "subj-GBTrees-Tlabel",
        "subj-GBTrees-Tlabel4x",
        "subj-GBtrees-Tlabel5" },
      {},
      { { 1, "pt" }, { 2, "t" }, { 3, "plt" } },
      { { "subj", { 1, 2, 3 } }, { "other", { 9 } } },
      {} },
    { "leading zeros give the same label; ten digits are no label",
      "subj",
      { "subj-AdaBoostResults-Tlabel07",
        "subj-AdaBoostResults-Tlabel7",
        "subj-AdaBoostResults-Tlabel000000009",
        "subj-AdaBoostResults-Tlabel0000000005",
        "subj-trainMend-commit-Tlabel0000000005" },
      {},
      { { 7, "l" }, { 9, "l" } },
      { { "subj", { 7, 9 } } },
      {} },
    { "names that only look like model files",
      "subj",
      { "subj-AdaBoostResults-Tlabel",
        "subj-AdaBoostResults-Tlabel3x",
        "subj-AdaBoostResults-Tlabel-3",
        "subj-AdaBoostResults-Tlabel+3",
        "subj-AdaBoostResults-param-Tlabel 3",
        "subj-AdaBoostResults-Param-Tlabel3",
        "subj-trainMend-commit-Tlabel",
        "subj-Tlabel3",
        "subj-AdaBoostResults-Tlabel3.bak" },
      {},
      {},
      {},
      {} },
    { "a prefix that itself holds the marks of all three kinds",
      "a-AdaBoostResults-Tlabel1-trainMend-commit-Tlabel2",
      { "a-AdaBoostResults-Tlabel1-trainMend-commit-Tlabel2-AdaBoostResults-param-Tlabel3",
        "a-AdaBoostResults-Tlabel1-trainMend-commit-Tlabel2-AdaBoostResults-Tlabel3",
        "a-AdaBoostResults-Tlabel1-trainMend-commit-Tlabel2-trainMend-commit-Tlabel4" },
      {},
      { { 3, "pl" }, { 4, "c" } },
      { { "a-AdaBoostResults-Tlabel1-trainMend-commit-Tlabel2", { 3 } } },
      {} },
    { "a prefix that is only a folder",
      "",
      { "-AdaBoostResults-Tlabel2", "x-AdaBoostResults-Tlabel5" },
      {},
      { { 2, "l" } },
      { { "", { 2 } }, { "x", { 5 } } },
      {} },
    { "a prefix whose stem is part of another's",
      "ab",
      { "abc-AdaBoostResults-Tlabel1", "ab-AdaBoostResults-Tlabel6" },
      {},
      { { 6, "l" } },
      { { "ab", { 6 } }, { "abc", { 1 } } },
      {} },
    // A killed run's unfinished files, once offered as the prefix ".part12-subj".
    { "temporaries and an earlier pair set aside are no model files",
      "subj",
      { ".part12-subj-AdaBoostResults-Tlabel1",
        ".part12-subj-AdaBoostResults-param-Tlabel1",
        ".part12-subj-GBTrees-Tlabel1",
        ".part7-subj-trainMend-commit-Tlabel1",
        ".part13-other-AdaBoostResults-Tlabel2",
        ".part14-subj-trainMend.json",
        "subj-trainMend-backup-param-Tlabel5",
        "subj-trainMend-backup-learners-Tlabel5",
        "subj-trainMend-backup-trees-Tlabel5",
        ".partx-subj-AdaBoostResults-Tlabel3" },
      {},
      {},
      { { ".partx-subj", { 3 } } },
      { "12 .part12-subj-AdaBoostResults-Tlabel1",
        "12 .part12-subj-AdaBoostResults-param-Tlabel1",
        "12 .part12-subj-GBTrees-Tlabel1",
        "7 .part7-subj-trainMend-commit-Tlabel1" } },
  };
  for (const auto & c : cases)
  {
    tempDir dir;
    for (const std::string & name : c.files)
    {
      writeTextFile(dir.file(name), "");
    }
    for (const std::string & name : c.folders)
    {
      std::filesystem::create_directory(dir.file(name));
    }
    const std::string prefix = dir.file(c.prefix);
    const mend::modelFolderListing listing = mend::listModelFolder(prefix);
    EXPECT_TRUE(listing.complete()) << c.what;
    EXPECT_EQ(listing.folder, dir.path()) << c.what;
    EXPECT_EQ(labelLetters(listing), c.labels) << c.what;
    EXPECT_EQ(listing.prefixes, c.prefixes) << c.what;
    std::vector<std::string> temporaries;
    for (const mend::modelTemporary & temporary : listing.temporaries)
    {
      EXPECT_EQ(temporary.fileName.rfind(dir.path() + "/", 0), 0u) << c.what << ": " << temporary.fileName;
      temporaries.push_back(std::to_string(temporary.pid) + " " +
                            std::filesystem::path(temporary.fileName).filename().string());
    }
    std::sort(temporaries.begin(), temporaries.end());
    EXPECT_EQ(temporaries, c.temporaries) << c.what;
    // The forecast's counts, name by name, for every bound around the labels seen.
    for (const int maxLabel : { -1, 0, 1, 2, 4, 5, 6, 7, 8, 9, 2147483647 })
    {
      EXPECT_EQ(listing.paramFilesUpTo(maxLabel), forecastScan(prefix + "-AdaBoostResults-param-Tlabel", maxLabel))
        << c.what << ", param files up to " << maxLabel;
    }
  }
}

TEST(ModelFolderListing, CountsNamesNotLabels)
{
  tempDir dir;
  for (const char * name : { "m-AdaBoostResults-param-Tlabel3",
                             "m-AdaBoostResults-param-Tlabel03",
                             "m-AdaBoostResults-param-Tlabel0000000004",
                             "m-AdaBoostResults-param-Tlabel00000000004",
                             "m-AdaBoostResults-param-Tlabel0",
                             "m-AdaBoostResults-Tlabel3" })
  {
    writeTextFile(dir.file(name), "");
  }
  const mend::modelFolderListing listing = mend::listModelFolder(dir.file("m"));
  EXPECT_EQ(listing.paramFilesUpTo(-1), 0u);
  EXPECT_EQ(listing.paramFilesUpTo(0), 1u);
  EXPECT_EQ(listing.paramFilesUpTo(3), 3u);
  // Ten digits still count, eleven do not.
  EXPECT_EQ(listing.paramFilesUpTo(4), 4u);
}

TEST(ModelFolderListing, FolderAsMessagesNameItAndAFolderThatCannotBeListed)
{
  tempDir dir;
  const struct
  {
    std::string prefix;
    std::string folder;
  } names[] = {
    { "subj", "." }, { "/subj", "/" }, { "a/b/subj", "a/b" }, { "a/b/", "a/b" }, { "a//subj", "a/" },
  };
  for (const auto & n : names)
  {
    EXPECT_EQ(mend::listModelFolder(n.prefix).folder, n.folder) << n.prefix;
  }
  const mend::modelFolderListing missing = mend::listModelFolder(dir.file("no/such/subj"));
  EXPECT_FALSE(missing.complete());
  EXPECT_EQ(missing.error, std::errc::no_such_file_or_directory);
  EXPECT_TRUE(missing.labels.empty());
  EXPECT_TRUE(missing.prefixes.empty());
  EXPECT_EQ(missing.paramFilesUpTo(100), 0u);
  // A file where the folder should be.
  writeTextFile(dir.file("plain"), "");
  const mend::modelFolderListing notFolder = mend::listModelFolder(dir.file("plain/subj"));
  EXPECT_FALSE(notFolder.complete());
  EXPECT_EQ(notFolder.error, std::errc::not_a_directory);
}

// The users of the listing: labelMend's pre-filter for the half-model warning
// and trainMend's recovery, for names the listing has to read right.
TEST(ModelFolderListing, ItsUsersSeeTheSameFiles)
{
  tempDir dir;
  const std::string prefix = dir.file("a-AdaBoostResults-b");
  writeTextFile(mend::paramFileName(prefix, 2), "");
  writeTextFile(mend::weakLearnerFileName(prefix, 3), "");
  writeTextFile(mend::commitMarkerFileName(prefix, 4), "");
  writeTextFile(dir.file("a-AdaBoostResults-b-AdaBoostResults-Tlabel05"), "");
  writeTextFile(mend::treeFileName(prefix, 6), "");
  const mend::modelFileLabels labels(prefix);
  for (int label = 0; label <= 7; ++label)
  {
    // Label 4 has only its commit marker: its files were moved aside by an
    // interrupted commit, and labelMend must look and warn; label 6 only its
    // tree file, half a model to warn about.
    EXPECT_EQ(labels.mayHaveFiles(label), label >= 2 && label <= 6) << label;
  }
  // A folder that cannot be listed hides no label.
  const mend::modelFileLabels unlisted(dir.file("no/such/subj"));
  EXPECT_TRUE(unlisted.mayHaveFiles(0));
  EXPECT_TRUE(unlisted.mayHaveFiles(12345));

  // The marker under a prefix that holds the mark of the model files is found
  // and finished: it names no model files, so it just goes.
  mend::labelModel params;
  const std::string learners = dir.file("learners");
  writeTextFile(learners, "");
  writeTextFile(mend::commitMarkerFileName(prefix, 4), mend::commitMarkerText(learners, params));
  std::ostringstream err;
  const mend::modelRunLock lock(prefix, err);
  mend::recoverModelCommits(lock, err);
  EXPECT_EQ(err.str(), "warning: label 4: an interrupted trainMend left no model files of it\n");
  EXPECT_FALSE(fileExists(mend::commitMarkerFileName(prefix, 4)));
}
