// trainMend's provenance document.
#include "train/provenance.h"
#include "testSupport.h"
#include "train/manifest.h"
#include "train/trainOptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace mendTest;

// Names reach the file as they are, whatever they hold; bytes that are not
// UTF-8 become U+FFFD, so the document always parses.
TEST(TrainProvenance, NamesOfEveryKindGiveAValidDocument)
{
  const struct
  {
    const char * name;
    const char * read;
  } cases[] = {
    { "plain/path.nii", "plain/path.nii" },
    { "a\"b\\c", "a\"b\\c" },
    { "tab\there\nnl\x01", "tab\there\nnl\x01" },
    { "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac" },
    { "bad\xff\xc3", "bad\xef\xbf\xbd\xef\xbf\xbd" },
    { "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd" },                 // overlong '/'
    { "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" }, // a surrogate
  };
  for (const auto & c : cases)
  {
    mend::trainOptions options;
    options.commandLine = { "trainMend", c.name };
    mend::trainingManifest manifest;
    manifest.fileName = c.name;
    mend::trainingSubject subject;
    subject.line = 2;
    subject.name = c.name;
    subject.host = "h.nii";
    subject.manual = "m.nii";
    manifest.subjects.push_back(subject);
    mend::labelOutcome trained;
    trained.label = 1;
    trained.trained = true;
    trained.trainingError = "0.0123457";
    mend::labelOutcome skipped;
    skipped.label = 2;
    skipped.reason = c.name;
    const nlohmann::json document =
      nlohmann::json::parse(mend::provenanceJson(options, manifest, { 1, 2 }, 3, { trained, skipped }, false));
    EXPECT_EQ(document["commandLine"][1], c.read);
    EXPECT_EQ(document["manifest"], c.read);
    EXPECT_EQ(document["subjects"][0]["subject"], c.read);
    EXPECT_EQ(document["labels"][1]["reason"], c.read);
    EXPECT_EQ(document["labels"][0]["trainingError"], 0.0123457);
    EXPECT_EQ(document["complete"], false);
    EXPECT_EQ(document["options"]["threads"], 3);
  }
}
