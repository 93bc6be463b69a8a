// trainMend's commit marker: what it holds, and which markers a later run
// refuses to act on.
#include "boost/modelFiles.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace mendTest;

TEST(ModelCommit, MarkerHoldsTheParamFileTextAndTheLearnersIdentity)
{
  tempDir dir;
  const std::string learners = dir.file("learners");
  writeTextFile(learners, "a");
  mend::labelModel params;
  params.dilateR = -1;
  params.patchRadiusX = 2;
  params.patchRadiusY = 3;
  params.patchRadiusZ = 4;
  params.trainedFeatureImages = 5;
  // FNV-1a of the one byte 'a'.
  EXPECT_EQ(mend::commitMarkerText(learners, params),
            "trainMend commit of a label's two model files\nparam " + mend::paramFileText(params) +
              "learners 1 af63dc4c8601ec8c\n");
  // A tree commit's marker says so in a last line; a stump commit's has none.
  EXPECT_EQ(mend::commitMarkerText(learners, params, mend::learnerKind::trees),
            "trainMend commit of a label's two model files\nparam " + mend::paramFileText(params) +
              "learners 1 af63dc4c8601ec8c\nlearner trees\n");
  EXPECT_EQ(errorOf([&] { mend::commitMarkerText(dir.file("none"), params); }),
            "cannot read back the weak-learner file '" + dir.file("none") + "'");
}

// A marker the recovery cannot trust is refused, and nothing of the label is
// touched: a param file it would write from it could not be read back.
TEST(ModelCommit, RecoveryRefusesADamagedMarker)
{
  const char * const first = "trainMend commit of a label's two model files\n";
  const struct
  {
    const char * what;
    std::string text;
  } cases[] = {
    { "a negative patch radius", std::string(first) + "param 1 1 -1 1 1\nlearners 0 cbf29ce484222325\n" },
    { "another first line", "trainMend commit\nparam 1 1 1 1 1\nlearners 0 cbf29ce484222325\n" },
    { "a field short", std::string(first) + "param 1 1 1 1\nlearners 0 cbf29ce484222325\n" },
    { "no learners word", std::string(first) + "param 1 1 1 1 1\n0 cbf29ce484222325\n" },
    { "no hash", std::string(first) + "param 1 1 1 1 1\nlearners 0\n" },
    { "empty", "" },
    { "an unknown learner kind",
      std::string(first) + "param 1 1 1 1 1\nlearners 0 cbf29ce484222325\nlearner forest\n" },
    { "a kind word without its kind", std::string(first) + "param 1 1 1 1 1\nlearners 0 cbf29ce484222325\nlearner\n" },
    { "words after the kind",
      std::string(first) + "param 1 1 1 1 1\nlearners 0 cbf29ce484222325\nlearner trees more\n" },
  };
  for (const auto & c : cases)
  {
    tempDir dir;
    const std::string prefix = dir.file("m");
    const std::string marker = mend::commitMarkerFileName(prefix, 6);
    writeTextFile(marker, c.text);
    writeTextFile(mend::weakLearnerFileName(prefix, 6), "");
    std::ostringstream err;
    const mend::modelRunLock lock(prefix, err);
    EXPECT_EQ(errorOf([&] { mend::recoverModelCommits(lock, err); }),
              "the commit marker '" + marker +
                "' is damaged: delete it and the model files of label 6, then train the label again")
      << c.what;
    EXPECT_EQ(err.str(), "") << c.what;
    EXPECT_TRUE(fileExists(marker)) << c.what;
    EXPECT_TRUE(fileExists(mend::weakLearnerFileName(prefix, 6))) << c.what;
    EXPECT_FALSE(fileExists(mend::paramFileName(prefix, 6))) << c.what;
  }
}
