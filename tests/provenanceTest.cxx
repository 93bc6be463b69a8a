// trainMend's provenance document.
#include "train/provenance.h"
#include "common/sha256.h"
#include "testSupport.h"
#include "train/manifest.h"
#include "train/trainOptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>

using namespace mendTest;

// Names reach the file as they are, whatever they hold; bytes that are not
// UTF-8 become U+FFFD, so the document always parses.
TEST(TrainProvenance, NamesOfEveryKindGiveAValidDocument)
{
  const struct
  {
    const char * name;
    // What a JSON parser gives back for `name`. It differs only where `name` is not UTF-8: in
    // "bad\xff\xc3" the byte ff can start no character and c3 lacks its second byte, so each
    // becomes one U+FFFD (ef bf bd).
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
  // Each name goes through four places at once: the command line, the manifest's file name, a
  // subject's name and a label's reason. An escape missing in one of them fails here.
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
    // The error is handed over as text but must be written as a bare JSON number. A quoted string
    // would not compare equal to the double below.
    trained.trainingError = "0.0123457";
    mend::labelOutcome skipped;
    skipped.label = 2;
    skipped.reason = c.name;
    // parse throws on a raw control character or a bad byte, so an invalid document fails here,
    // before any value is compared.
    const nlohmann::json document =
      nlohmann::json::parse(mend::provenanceJson(options, manifest, { 1, 2 }, 3, { trained, skipped }, false, {}));
    EXPECT_EQ(document["commandLine"][1], c.read);
    // File names are cited absolute.
    EXPECT_EQ(document["manifest"], std::filesystem::current_path().string() + "/" + c.read);
    EXPECT_EQ(document["subjects"][0]["subject"], c.read);
    EXPECT_EQ(document["labels"][1]["reason"], c.read);
    EXPECT_EQ(document["labels"][0]["trainingError"], 0.0123457);
    EXPECT_EQ(document["complete"], false);
    // The 3 comes from provenanceJson's argument; the test sets no thread count in `options`.
    EXPECT_EQ(document["options"]["threads"], 3);
  }
}

// The record names when and where the run started, and the checksum of every
// file it read under the absolute name it cites, ".." steps resolved.
TEST(TrainProvenance, CitesTheStartTheHostAndEveryInputsChecksum)
{
  tempDir dir;
  // The folder must exist, since the system walks through "sub" when it opens a path such as
  // "sub/../host.nii".
  std::filesystem::create_directory(dir.file("sub"));
  writeTextFile(dir.file("host.nii"), "host bytes");
  writeTextFile(dir.file("manual.nii"), "manual bytes");
  writeTextFile(dir.file("feature1.nii"), "feature of label 1");
  writeTextFile(dir.file("feature2.nii"), "feature of label 2");
  writeTextFile(dir.file("sub/m.tsv"), "manifest bytes");
  mend::trainingManifest manifest;
  manifest.fileName = dir.file("sub/../sub/m.tsv");
  mend::trainingSubject subject;
  subject.line = 2;
  subject.host = dir.file("sub/../host.nii");
  subject.manual = dir.file("manual.nii");
  // One pattern stands for a file per label: %d becomes 1 and 2 for the labels passed below,
  // giving feature1.nii and feature2.nii.
  subject.featurePatterns = { dir.file("feature%d.nii") };
  manifest.subjects.push_back(subject);
  manifest.featureColumns = { "feature1" };

  const mend::runContext context = mend::startRunContext(manifest, { 1, 2 });
  EXPECT_TRUE(std::regex_match(context.startedUtc,
                               std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]Z")))
    << context.startedUtc;
  EXPECT_FALSE(context.hostName.empty());
  // The whole map is compared, so an input left out, an extra entry or a key that still holds ".."
  // fails the test.
  const std::map<std::string, std::string> expected = {
    { dir.file("sub/m.tsv"), mend::sha256Hex("manifest bytes") },
    { dir.file("host.nii"), mend::sha256Hex("host bytes") },
    { dir.file("manual.nii"), mend::sha256Hex("manual bytes") },
    { dir.file("feature1.nii"), mend::sha256Hex("feature of label 1") },
    { dir.file("feature2.nii"), mend::sha256Hex("feature of label 2") },
  };
  EXPECT_EQ(context.inputSha256, expected);

  mend::trainOptions options;
  const nlohmann::json document =
    nlohmann::json::parse(mend::provenanceJson(options, manifest, { 1, 2 }, 1, {}, true, context));
  EXPECT_EQ(document["started"], context.startedUtc);
  EXPECT_EQ(document["hostName"], context.hostName);
  EXPECT_EQ(document["manifest"], dir.file("sub/m.tsv"));
  EXPECT_EQ(document["subjects"][0]["host"], dir.file("host.nii"));
  // The subject keeps its pattern with %d as given, while the checksums are filed under the
  // expanded names.
  EXPECT_EQ(document["subjects"][0]["features"][0], dir.file("feature%d.nii"));
  EXPECT_EQ(document["inputSha256"][dir.file("feature2.nii")], mend::sha256Hex("feature of label 2"));

  // A file that went between the checks and the checksums is named.
  manifest.subjects[0].manual = dir.file("gone.nii");
  // With label 1 alone, feature2.nii is not needed. The missing manual file must stop the run with
  // the system's reason in the message.
  EXPECT_EQ(errorOf([&] { mend::startRunContext(manifest, { 1 }); }),
            "cannot read '" + dir.file("gone.nii") + "' for its checksum: No such file or directory");
}
