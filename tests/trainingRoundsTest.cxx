// trainMend --rounds 2 and labelMend over a model of two rounds, end to end
// on the bundled phantoms: both rounds' files, the application of both
// rounds against the two labelMend runs by hand, thread counts, refusals and
// a run killed in its second round.
#include "boost/modelFiles.h"
#include "boost/modelRecord.h"
#include "boost/modelRounds.h"
#include "phantom/phantoms.h"
#include "testSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace mendTest;
namespace fs = std::filesystem;

namespace
{

// Eight phantoms: the training manifest lists the first four, 005 to 008 are held out.
void
writePhantomSet(const tempDir & dir)
{
  mend::phantomOptions phantoms;
  phantoms.outputDir = dir.path();
  phantoms.subjects = 8;
  std::ostringstream quiet;
  // The phantom writer reports to the stream it is given. A local one that nobody reads keeps
  // those messages out of the test output.
  mend::writePhantoms(phantoms, quiet);
}

std::vector<std::string>
trainWords(const tempDir & dir, const std::string & prefix, std::vector<std::string> more)
{
  // The manifest and prefix come first, then the iteration option at positions 2 and 3, then the
  // caller's words. The kill test erases positions 2 and 3 by index to set its own iteration
  // count, so this order has to stay.
  std::vector<std::string> words{ dir.file("manifest-train.tsv"), prefix, "--iterations", "15" };
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

// The model files of both rounds and their records, by name without the folder.
std::vector<std::string>
modelFileNames(const std::string & prefix)
{
  std::vector<std::string> names;
  // Names come out in a fixed order: round 1 then round 2, and within a round label 1 then label
  // 2, param file before learner file. With the record added after the loop that makes 2 x 2 x 2 +
  // 1 = 9 names. Callers rely on the order when they compare two prefixes index by index. The
  // learner names are the stumps' ones, so the trees test builds its own.
  for (const std::string & round : { prefix, mend::roundTwoPrefix(prefix) })
  {
    for (int label : { 1, 2 })
    {
      names.push_back(mend::paramFileName(round, label));
      names.push_back(mend::weakLearnerFileName(round, label));
    }
  }
  // Just the second round's record is listed here; a caller that also needs the first round's adds
  // it itself.
  names.push_back(mend::modelRecordFileName(mend::roundTwoPrefix(prefix)));
  return names;
}

// Files whose names mark them as a run's temporaries.
std::vector<std::string>
leftOvers(const std::string & folder)
{
  std::vector<std::string> found;
  for (const auto & entry : fs::directory_iterator(folder))
  {
    const std::string name = entry.path().filename().string();
    // A name counts when it starts with ".part" or holds "round1-" at any place. Finished files of
    // the second round carry "-round2" and those of the first carry no round mark, so neither is
    // taken for a temporary. The folder is not searched recursively.
    if (name.rfind(".part", 0) == 0 || name.find("round1-") != std::string::npos)
    {
      found.push_back(name);
    }
  }
  return found;
}

// A model of two rounds trained once for the tests that only read it.
class TrainedRounds : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    // The folder is held by pointer so that it outlives the single tests and goes with the suite.
    // Tests of this fixture write into it as well, so each needs output names of its own
    // ("single", "both", "first", "alone") and must leave the "model" files as they are.
    s_Dir = new tempDir;
    writePhantomSet(*s_Dir);
    const runResult run =
      runTool("trainMend", trainWords(*s_Dir, s_Dir->file("model"), { "--rounds", "2", "--round-folds", "2" }));
    // A fatal assertion returns from this function only; the folder is still released in
    // TearDownTestSuite.
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  }
  static void TearDownTestSuite()
  {
    delete s_Dir;
    s_Dir = nullptr;
  }
  static std::string file(const std::string & name) { return s_Dir->file(name); }
  static tempDir * s_Dir;
};

tempDir * TrainedRounds::s_Dir = nullptr;

} // namespace

TEST_F(TrainedRounds, BothRoundsAreWrittenAndTheSecondNamesTheFirst)
{
  for (const std::string & name : modelFileNames(file("model")))
  {
    EXPECT_TRUE(fileExists(name)) << name;
  }
  EXPECT_TRUE(leftOvers(s_Dir->path()).empty());
  mend::modelRecord record;
  ASSERT_TRUE(mend::readModelRecord(mend::roundTwoPrefix(file("model")), record));
  EXPECT_EQ(record.round, 2);
  EXPECT_EQ(record.roundOnePrefix, file("model"));
  // The size is asserted fatally because entry [1] is read further down, when the provenance's
  // hash of the first round's second model is compared with the record's.
  ASSERT_EQ(record.roundOneModels.size(), 2u);
  EXPECT_TRUE(record.roundOneModels == mend::roundOneModelsOf(file("model")));
  // A single round's record says nothing of rounds.
  EXPECT_EQ(readTextFile(mend::modelRecordFileName(file("model"))).find("\"round"), std::string::npos);
  EXPECT_TRUE(contains(readTextFile(file("model-round2-trainMend.log")), "round 2 of 2"));
  const auto provenance = nlohmann::json::parse(readTextFile(file("model-round2-trainMend.json")));
  EXPECT_EQ(provenance["round"], 2);
  EXPECT_EQ(provenance["roundOne"]["prefix"], file("model"));
  EXPECT_EQ(provenance["roundOne"]["models"][1]["learnerSha256"], record.roundOneModels[1].learnerSha256);
  EXPECT_EQ(nlohmann::json::parse(readTextFile(file("model-trainMend.json"))).count("round"), 0u);

  // Round 1 is the single run's, file for file.
  const runResult single = runTool("trainMend", trainWords(*s_Dir, file("single"), {}));
  ASSERT_EQ(single.exitCode, 0) << single.out << single.err;
  // The plain run had the same subjects and iteration count but no round options, so asking for a
  // second round must not change a byte of the first round's param and learner files. The records
  // are not compared here.
  for (int label : { 1, 2 })
  {
    EXPECT_EQ(readTextFile(mend::weakLearnerFileName(file("model"), label)),
              readTextFile(mend::weakLearnerFileName(file("single"), label)));
    EXPECT_EQ(readTextFile(mend::paramFileName(file("model"), label)),
              readTextFile(mend::paramFileName(file("single"), label)));
  }
}

TEST_F(TrainedRounds, LabelMendAppliesBothRoundsAsTwoRunsByHandWould)
{
  // An exclusion region and a mask belong to both rounds, ICM and the
  // posterior maps to the second only.
  auto exclusion = createImage({ 32, 32, 24 });
  // The region is a slab, y from 0 to 5 over the full x and z range: 32 x 6 x 24 = 4608 of the
  // 24576 voxels.
  for (long x = 0; x < 32; ++x)
    for (long y = 0; y < 6; ++y)
      for (long z = 0; z < 24; ++z)
        setVoxel(*exclusion, x, y, z, 1.0f);
  writeImage(*exclusion, file("exclusion.nii.gz"));
  const std::string host = file("host-005.nii.gz");
  const std::vector<std::string> shared{ "-f", file("image-005.nii.gz"), "-x", "1", file("exclusion.nii.gz") };
  // Puts the shared feature and exclusion options between the positional words and a run's own
  // options, so the three runs being compared cannot differ in them by accident. Both lists are
  // taken by value, so the caller's words stay unchanged.
  auto with = [&](std::vector<std::string> words, std::vector<std::string> more)
  {
    words.insert(words.end(), shared.begin(), shared.end());
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };

  const runResult both = runTool("labelMend",
                                 with({ host, file("model"), file("both.nii.gz") },
                                      { "-mrf", "ICM[0.2,5]", "-p", file("both-p%d.nii.gz"), "--sidecar" }));
  ASSERT_EQ(both.exitCode, 0) << both.out << both.err;
  EXPECT_TRUE(contains(both.out, "round 2 of 2"));
  const runResult first =
    runTool("labelMend", with({ host, file("model"), file("first.nii.gz") }, { "--rounds", "1" }));
  ASSERT_EQ(first.exitCode, 0) << first.out;
  EXPECT_FALSE(contains(first.out, "round 1 of 2"));
  // The second step by hand: the first step's output stands in for the host, and the second
  // round's prefix for the model. The ICM and posterior options appear here and not in the first
  // step, because the combined run applies them in its last round only.
  const runResult second =
    runTool("labelMend",
            with({ file("first.nii.gz"), mend::roundTwoPrefix(file("model")), file("hand.nii.gz") },
                 { "-mrf", "ICM[0.2,5]", "-p", file("hand-p%d.nii.gz") }));
  ASSERT_EQ(second.exitCode, 0) << second.out;
  // The comparison is wrapped in EXPECT_TRUE because EXPECT_EQ would print the bytes of both
  // images when they differ.
  EXPECT_TRUE(readBytes(file("both.nii.gz")) == readBytes(file("hand.nii.gz")));
  for (int label : { 1, 2 })
  {
    const std::string n = std::to_string(label);
    EXPECT_TRUE(readBytes(file("both-p" + n + ".nii.gz")) == readBytes(file("hand-p" + n + ".nii.gz"))) << label;
  }
  // Guards the equalities above: if the second round changed nothing, a combined run that skipped
  // it could still match the segmentation made by hand.
  EXPECT_TRUE(readBytes(file("both.nii.gz")) != readBytes(file("first.nii.gz")));

  // The sidecar cites the user's host and the model files of both rounds.
  const auto sidecar = nlohmann::json::parse(readTextFile(file("both.json")));
  EXPECT_EQ(sidecar["segmentation"]["path"], host);
  // The top-level "models" are those of the round applied last, with label 1 at index 0; the first
  // round's are nested under "roundOne", where index 1 is label 2.
  EXPECT_EQ(sidecar["models"][0]["paramFile"]["path"], mend::paramFileName(mend::roundTwoPrefix(file("model")), 1));
  EXPECT_EQ(sidecar["roundOne"]["models"][1]["weakLearnerFile"]["path"], mend::weakLearnerFileName(file("model"), 2));

  // --rounds 1 is the first round alone, as a prefix without a second round
  // gives it; the intermediate never stays.
  for (int label : { 1, 2 })
  {
    // Builds a prefix that holds a first round alone, by copying its param and learner files and,
    // after the loop, its record. With no "-round2" files beside them, labelMend must apply one
    // round without being told to, and give the same image as --rounds 1 did on the full prefix.
    writeBytes(mend::paramFileName(file("alone"), label), readBytes(mend::paramFileName(file("model"), label)));
    writeBytes(mend::weakLearnerFileName(file("alone"), label),
               readBytes(mend::weakLearnerFileName(file("model"), label)));
  }
  writeBytes(mend::modelRecordFileName(file("alone")), readBytes(mend::modelRecordFileName(file("model"))));
  const runResult alone = runTool("labelMend", with({ host, file("alone"), file("alone.nii.gz") }, {}));
  ASSERT_EQ(alone.exitCode, 0) << alone.out;
  EXPECT_FALSE(contains(alone.out, "round 1 of 2"));
  EXPECT_TRUE(readBytes(file("alone.nii.gz")) == readBytes(file("first.nii.gz")));
  EXPECT_TRUE(leftOvers(s_Dir->path()).empty());
}

TEST(TrainRounds, ModelFilesDoNotDependOnTheThreadCount)
{
  tempDir dir;
  writePhantomSet(dir);
  for (const char * threads : { "1", "7" })
  {
    const runResult run = runTool("trainMend",
                                  trainWords(dir,
                                             dir.file(std::string("t") + threads),
                                             { "--rounds", "2", "--round-folds", "3", "--threads", threads }));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  }
  const std::vector<std::string> one = modelFileNames(dir.file("t1"));
  const std::vector<std::string> seven = modelFileNames(dir.file("t7"));
  // Both lists come from modelFileNames, so the same index means the same round, label and kind of
  // file under the two prefixes.
  for (std::size_t i = 0; i < one.size(); ++i)
  {
    // The record names its own first round's prefix, which differs.
    if (one[i].find("subjects.json") != std::string::npos)
    {
      continue;
    }
    EXPECT_TRUE(readBytes(one[i]) == readBytes(seven[i])) << one[i];
  }
}

TEST(TrainRounds, RefusalsComeBeforeAnyWork)
{
  tempDir dir;
  writePhantomSet(dir);
  // Status 2 goes with mistakes visible in the options alone, status 1 with those that need the
  // manifest, such as 5 folds for 4 listed subjects. The last case gives no fold count and is
  // still refused for having 4 subjects, so the default does not fit this phantom set; that is why
  // the other tests pass --round-folds 2 or 3.
  const struct
  {
    std::vector<std::string> more;
    int status;
    const char * message;
  } cases[] = {
    { { "--rounds", "3" }, 2, "--rounds must be a whole number from 1 to 2, not '3'" },
    { { "--rounds", "2", "--round-folds", "1" }, 2, "--round-folds must be a whole number from 2 to" },
    { { "--round-folds", "2" }, 2, "--round-folds needs --rounds 2" },
    { { "--rounds", "1", "--round-folds", "2" }, 2, "--round-folds needs --rounds 2" },
    { { "--rounds", "2", "--round-folds", "5" }, 1, "in 5 folds (--round-folds), but manifest" },
    { { "--rounds", "2" }, 1, "lists 4 subjects" },
  };
  for (const auto & c : cases)
  {
    const runResult run = runTool("trainMend", trainWords(dir, dir.file("model"), c.more));
    EXPECT_EQ(run.exitCode, c.status) << c.message;
    EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    EXPECT_EQ(splitLines(run.err).size(), 1u) << run.err;
    // The cases share one prefix, so files left by one of them would make this check fail for
    // those after it too.
    EXPECT_FALSE(fileExists(mend::paramFileName(dir.file("model"), 1))) << c.message;
  }
}

TEST(TrainRounds, MismatchedOrForeignSecondRoundsAreRefused)
{
  tempDir dir;
  writePhantomSet(dir);
  const std::string prefix = dir.file("model");
  const std::string second = mend::roundTwoPrefix(prefix);
  ASSERT_EQ(runTool("trainMend", trainWords(dir, prefix, { "--rounds", "2", "--round-folds", "2" })).exitCode, 0);
  // Later parts of this test copy this list and replace entries by index: [1] is the model prefix,
  // [2] the output image.
  const std::vector<std::string> words{
    dir.file("host-006.nii.gz"), prefix, dir.file("out.nii.gz"), "-f", dir.file("image-006.nii.gz")
  };

  // A single round over the prefix would leave its second round behind.
  const std::string learners = readTextFile(mend::weakLearnerFileName(prefix, 1));
  // The learner text was read before this run, so comparing it afterwards shows that the refusal
  // came before the first round was replaced and not just that the exit status was right.
  const runResult again = runTool("trainMend", trainWords(dir, prefix, { "--seed", "9" }));
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_TRUE(contains(again.err, "holds a second round trained after the round-1 model files")) << again.err;
  EXPECT_EQ(readTextFile(mend::weakLearnerFileName(prefix, 1)), learners);

  // A second round trained after another first round.
  const std::string other = dir.file("other");
  ASSERT_EQ(
    runTool("trainMend", trainWords(dir, other, { "--rounds", "2", "--round-folds", "2", "--seed", "9" })).exitCode, 0);
  // All the files a case below may alter or delete: the nine listed names and the first round's
  // record. A new case that touches another file must add it here, or its change leaks into the
  // next case.
  std::vector<std::string> files = modelFileNames(prefix);
  files.push_back(mend::modelRecordFileName(prefix));
  const struct
  {
    const char * what;
    std::function<void()> change;
    const char * message;
  } cases[] = {
    { "a round 2 of another round 1",
      [&]()
      {
        for (const std::string & name : modelFileNames(other))
        {
          if (name.find("-round2") != std::string::npos)
          {
            // Swaps the prefix and keeps the rest of the name, so "other-round2-X" lands on
            // "model-round2-X". The record is copied along with the model files, which leaves a
            // second round that is complete in itself and wrong only in the first round it was
            // trained after.
            fs::copy_file(
              name, second + name.substr(mend::roundTwoPrefix(other).size()), fs::copy_options::overwrite_existing);
          }
        }
      },
      "was not trained after the round-1 model files" },
    { "a round-1 file changed since",
      [&]() { writeTextFile(mend::paramFileName(prefix, 2), readTextFile(mend::paramFileName(prefix, 2)) + "\n"); },
      "was not trained after the round-1 model files" },
    { "a second round without its record",
      [&]() { std::remove(mend::modelRecordFileName(second).c_str()); },
      "was not trained after the round-1 model files" },
    { "a second round short of a label",
      [&]()
      {
        // Both files of label 2 go, so the second round looks whole but covers label 1 alone. The
        // next case removes just the learner file, which leaves half a label and expects another
        // message.
        std::remove(mend::paramFileName(second, 2).c_str());
        std::remove(mend::weakLearnerFileName(second, 2).c_str());
      },
      "round-1 models of labels 1,2 but" },
    { "a second round with half a label",
      [&]() { std::remove(mend::weakLearnerFileName(second, 2).c_str()); },
      "round-2 model files of labels 1,2" },
  };
  for (const auto & c : cases)
  {
    // Contents are saved before the change and written back at the end of the pass, which also
    // recreates deleted files. Each case therefore starts from the intact model.
    std::vector<std::string> kept;
    for (const std::string & name : files)
    {
      kept.push_back(readBytes(name));
    }
    c.change();
    const runResult run = runTool("labelMend", words);
    EXPECT_EQ(run.exitCode, 255) << c.what;
    // labelMend's refusals are looked for in its standard output, with exit status 255;
    // trainMend's are in standard error, with status 1 or 2.
    EXPECT_TRUE(contains(run.out, c.message)) << c.what << ": " << run.out;
    EXPECT_FALSE(fileExists(dir.file("out.nii.gz"))) << c.what;
    EXPECT_TRUE(leftOvers(dir.path()).empty()) << c.what;
    // --rounds 1 still applies the first round.
    std::vector<std::string> first = words;
    first.insert(first.end(), { "--rounds", "1" });
    EXPECT_EQ(runTool("labelMend", first).exitCode, 0) << c.what;
    // The --rounds 1 run has just written this image. Left in place, it would fail the next case's
    // check that a refused run writes no output.
    std::remove(dir.file("out.nii.gz").c_str());
    for (std::size_t i = 0; i < files.size(); ++i)
    {
      writeBytes(files[i], kept[i]);
    }
  }
  // With everything restored the same words succeed, so the refusals above came from the changes
  // and not from the command itself.
  ASSERT_EQ(runTool("labelMend", words).exitCode, 0);
  std::remove(dir.file("out.nii.gz").c_str());

  // An output that cannot be written is named as such before the first round.
  std::vector<std::string> unwritable = words;
  // The folder "none" is never created. Besides the message, the run must not have announced round
  // 1, which shows that the output is checked before any correction starts.
  unwritable[2] = dir.file("none/out.nii.gz");
  const runResult noFolder = runTool("labelMend", unwritable);
  EXPECT_EQ(noFolder.exitCode, 255);
  EXPECT_TRUE(contains(noFolder.out, "output image '" + unwritable[2] + "'")) << noFolder.out;
  EXPECT_FALSE(contains(noFolder.out, "round 1 of 2")) << noFolder.out;

  // --rounds 2 over a prefix without a second round.
  std::vector<std::string> noSecond = words;
  noSecond[1] = dir.file("nothing");
  // This prefix gets a single round, which labelMend would apply without complaint if no round
  // count were given. Asking for two rounds explicitly has to be an error rather than fall back to
  // one.
  ASSERT_EQ(runTool("trainMend", trainWords(dir, noSecond[1], {})).exitCode, 0);
  noSecond.insert(noSecond.end(), { "--rounds", "2" });
  const runResult run = runTool("labelMend", noSecond);
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_TRUE(contains(run.out, "has no second round")) << run.out;
}

TEST(TrainRounds, AKillDuringTheSecondRoundLeavesAConsistentPrefix)
{
  tempDir dir;
  writePhantomSet(dir);
  const std::string prefix = dir.file("model");
  const std::string second = mend::roundTwoPrefix(prefix);
  // 400 iterations make training long enough for the poll below to catch the run in its second
  // round. The default pair from trainWords is erased next, so that the option is given once.
  std::vector<std::string> words =
    trainWords(dir, prefix, { "--rounds", "2", "--round-folds", "2", "--iterations", "400", "--threads", "2" });
  words.erase(words.begin() + 2, words.begin() + 4); // the 15 iterations of trainWords
  const std::string program = toolPath("trainMend");
  // The pointers refer to the storage of `program` and `words`, so neither may change until the
  // process has been spawned. The array must end with a null pointer.
  std::vector<char *> argv{ const_cast<char *>(program.c_str()) };
  for (const std::string & word : words)
  {
    argv.push_back(const_cast<char *>(word.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawn returns an error number, zero on success. The assertion has to be fatal: `pid`
  // starts at -1, and kill(-1, SIGKILL) further down would signal every process this user is
  // allowed to signal.
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Killed once the second round has begun (its log is there), as soon as the poll sees it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  // The deadline keeps a run that fails before its second round from hanging the test; the log
  // check after the kill then reports it.
  while (!fileExists(second + "-trainMend.log") && std::chrono::steady_clock::now() < deadline)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // If the run has already ended, the signal does no harm: the child is not reaped before waitpid,
  // so its number cannot have passed to another process.
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(fileExists(second + "-trainMend.log"));

  // The first round must be complete for both labels. In the second, a label may have both files
  // or neither, depending on the moment of the kill, but never one without the other.
  for (int label : { 1, 2 })
  {
    EXPECT_TRUE(fileExists(mend::paramFileName(prefix, label)) && fileExists(mend::weakLearnerFileName(prefix, label)));
    EXPECT_EQ(fileExists(mend::paramFileName(second, label)), fileExists(mend::weakLearnerFileName(second, label)))
      << label;
  }
  // labelMend applies both rounds, or refuses in one line an incomplete second.
  const std::vector<std::string> apply{
    dir.file("host-007.nii.gz"), prefix, dir.file("out.nii.gz"), "-f", dir.file("image-007.nii.gz")
  };
  const runResult applied = runTool("labelMend", apply);
  // Either outcome is accepted, since the kill may fall before or after the second round's files
  // are in place. A refusal must tell the user what to do and leave no output image.
  if (applied.exitCode != 0)
  {
    EXPECT_TRUE(contains(applied.out, "train both rounds again")) << applied.out;
    EXPECT_FALSE(fileExists(dir.file("out.nii.gz")));
  }

  // The next run sweeps the killed run's work folder and trains both rounds.
  const runResult next = runTool("trainMend", trainWords(dir, prefix, { "--rounds", "2", "--round-folds", "2" }));
  ASSERT_EQ(next.exitCode, 0) << next.out << next.err;
  EXPECT_TRUE(leftOvers(dir.path()).empty());
  // The image exists only if the earlier labelMend run succeeded, so the result of the removal is
  // ignored.
  std::remove(dir.file("out.nii.gz").c_str());
  EXPECT_EQ(runTool("labelMend", apply).exitCode, 0);
}

TEST(TrainRounds, TreesTrainBothRoundsAndApplyAsTwoRunsByHand)
{
  tempDir dir;
  writePhantomSet(dir);
  const std::string prefix = dir.file("trees");
  const runResult train =
    runTool("trainMend",
            trainWords(dir, prefix, { "--learner", "trees", "--rounds", "2", "--round-folds", "2", "--threads", "3" }));
  ASSERT_EQ(train.exitCode, 0) << train.out << train.err;
  // Both rounds must use the learner that was asked for: a weak-learner file in either one would
  // mean that the round fell back to stumps.
  for (const std::string & round : { prefix, mend::roundTwoPrefix(prefix) })
  {
    for (int label : { 1, 2 })
    {
      EXPECT_TRUE(fileExists(mend::learnerFileName(round, label, mend::learnerKind::trees))) << round << label;
      EXPECT_FALSE(fileExists(mend::weakLearnerFileName(round, label))) << round << label;
    }
  }
  const std::string host = dir.file("host-008.nii.gz");
  const std::vector<std::string> features{ "-f", dir.file("image-008.nii.gz") };
  // Adds the feature image to each run and checks its status. The check is not fatal, since a
  // fatal one would return from the lambda only and let the test go on all the same.
  auto labelMend = [&](std::vector<std::string> words)
  {
    words.insert(words.end(), features.begin(), features.end());
    const runResult run = runTool("labelMend", words);
    EXPECT_EQ(run.exitCode, 0) << run.out;
  };
  labelMend({ host, prefix, dir.file("both.nii.gz"), "-mrf", "ICM" });
  // This image is the host of the next run, so the order of these calls matters. It is made
  // without the ICM option, which the combined run applies in its second round only.
  labelMend({ host, prefix, dir.file("first.nii.gz"), "--rounds", "1" });
  labelMend({ dir.file("first.nii.gz"), mend::roundTwoPrefix(prefix), dir.file("hand.nii.gz"), "-mrf", "ICM" });
  EXPECT_TRUE(readBytes(dir.file("both.nii.gz")) == readBytes(dir.file("hand.nii.gz")));
}
