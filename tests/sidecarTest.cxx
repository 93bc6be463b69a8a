// labelMend's sidecar: its name beside the output, what it records of a run,
// the names it refuses before any work and a write that fails after the image.
#include "driver/sidecar.h"
#include "boost/modelRecord.h"
#include "common/mendError.h"
#include "common/sha256.h"
#include "runFixtures.h"
#include "testSupport.h"
#include "version.h"

#include "itkVersion.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace mendTest;

namespace
{

using orderedJson = nlohmann::ordered_json;

// Walks the folder and its subfolders and returns each entry's path relative to the folder,
// folders included. A set does not depend on the order in which the directory is read, so two
// snapshots compare directly. Only names are compared: a file rewritten in place leaves the set
// unchanged, so a test that cares about contents must read them itself.
std::set<std::string>
filesIn(const std::string & folder)
{
  std::set<std::string> names;
  for (const auto & entry : std::filesystem::recursive_directory_iterator(folder))
  {
    // relative() resolves symbolic links before it compares paths, so a link to a folder appears
    // under its target's name and merges with the target's own entry.
    names.insert(std::filesystem::relative(entry.path(), folder).string());
  }
  return names;
}

// The keys in the order in which the JSON text has them. This works because ordered_json keeps
// insertion order; the library's default json type would sort them and hide a change of order.
std::vector<std::string>
keysOf(const orderedJson & object)
{
  std::vector<std::string> keys;
  for (const auto & item : object.items())
  {
    keys.push_back(item.key());
  }
  return keys;
}

std::string
absolute(const std::string & name)
{
  // Normalising here is purely textual: "." and ".." are folded but links are not followed. The
  // expected paths must come out character for character as the sidecar writes them.
  return std::filesystem::absolute(name).lexically_normal().string();
}

// Host 6x1x1 with labels 1 and 3 (label 2 has a model but no voxel, so with
// its all-zero mask it is given up), models for labels 1 to 3 under
// "models/m", relative names run from the folder.
struct sidecarScene
{
  sidecarScene()
  {
    // The folder has to exist before the model files below are written into it.
    std::filesystem::create_directory(dir.file("models"));
    // Label 1 fills voxels 1, 2 and 5, label 3 only voxel 3. The masks written below cover the
    // same voxels for these two labels.
    host = createHostImage({ 6, 1, 1 }, { 0, 1, 1, 3, 0, 1 });
    writeImage(*host, dir.file("host.nii.gz"));
    writeHostLabelModel(dir.file("models/m"), 1, 1);
    writeHostLabelModel(dir.file("models/m"), 2, 1);
    // Label 3 dilates by 1: the sidecar gives each label its own radius.
    writeModelFiles(dir.file("models/m"), 3, "1 0 0 0 1\n", "1 1 0.1 3 1 2.5 0.1\n");
    writeImage(*createHostImage({ 6, 1, 1 }, { 1, 2, 3, 4, 5, 6 }), dir.file("feature.nii.gz"));
    writeImage(*createHostImage({ 6, 1, 1 }, { 0, 1, 1, 0, 0, 1 }), dir.file("mask1.nii.gz"));
    writeImage(*createHostImage({ 6, 1, 1 }), dir.file("mask2.nii.gz"));
    writeImage(*createHostImage({ 6, 1, 1 }, { 0, 0, 0, 1, 0, 0 }), dir.file("mask3.nii.gz"));
    writeImage(*createHostImage({ 6, 1, 1 }), dir.file("exclusion1.nii.gz"));
  }

  runResult run(const std::vector<std::string> & options, const std::string & output = "out.nii.gz")
  {
    // The three positional arguments come first and the options after them, an order the command
    // line expected from the sidecar repeats. The tool runs with the scene's folder as its working
    // directory, which is what lets the relative names resolve.
    std::vector<std::string> args = { "host.nii.gz", "models/m", output };
    args.insert(args.end(), options.begin(), options.end());
    return runTool("labelMend", args, dir.path());
  }

  // The model record trainMend would write for subjects stored as the host is.
  void writeRecord()
  {
    mend::modelRecord record;
    // Taken from the image as read back from disk, so the record agrees with the header the tool
    // itself will read. The constructor does not write a record, so a scene has none until this
    // method is called.
    record.orientation = mend::orientationCode(readImage(dir.file("host.nii.gz"))->GetDirection());
    record.subjects = 1;
    writeTextFile(mend::modelRecordFileName(dir.file("models/m")), mend::modelRecordJson(record));
  }

  tempDir dir;
  VolumePointer host;
};

} // namespace

// The ending is matched whatever its case and a double one such as ".nii.gz" goes as a whole. In
// "run.v2/out" the dot belongs to the folder, so nothing is cut and ".json" is just added;
// "out.json.nii" loses only ".nii" and becomes "out.json.json".
TEST(Sidecar, NameReplacesTheImageEndingWithJson)
{
  const struct
  {
    const char * output;
    const char * sidecar;
  } cases[] = {
    { "out.nii.gz", "out.json" },
    { "out.nii", "out.json" },
    { "out.mha", "out.json" },
    { "out.mhd", "out.json" },
    { "out.hdr", "out.json" },
    { "out.img.gz", "out.json" },
    { "out.nrrd", "out.json" },
    { "OUT.NII.GZ", "OUT.json" },
    // Only the last ending goes, and only from the file's own name.
    { "sub.01.nii.gz", "sub.01.json" },
    { "run.v2/out.nii.gz", "run.v2/out.json" },
    { "run.v2/out", "run.v2/out.json" },
    { "/data/out.vtk", "/data/out.json" },
    { "out.json.nii", "out.json.json" },
  };
  for (const auto & c : cases)
  {
    EXPECT_EQ(mend::sidecarFileName(c.output), c.sidecar) << c.output;
  }
}

// Every file the run read or wrote, with its checksum; keys in a fixed order.
TEST(Sidecar, RecordsTheRunsFilesChecksumsAndOptions)
{
  sidecarScene s;
  s.writeRecord();
  // The second "-x" names a file that does not exist, so the run could not succeed if it tried to
  // read it. The argument with the byte 0xff must stay second to last, because the expected
  // command line below replaces it by that position.
  const std::vector<std::string> options = { "-f",
                                             "feature.nii.gz",
                                             "-m",
                                             "mask%d.nii.gz",
                                             "-x",
                                             "1",
                                             "exclusion1.nii.gz",
                                             "-x",
                                             "9",
                                             "never-read.nii.gz",
                                             "-p",
                                             "posterior%d.nii.gz",
                                             "-mrf",
                                             "ICM[0.5,3]",
                                             "--threads",
                                             "2",
                                             "--output-type",
                                             "ushort",
                                             "caf\xff",
                                             "--sidecar" };
  const runResult result = s.run(options);
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  const std::vector<std::string> lines = splitLines(result.out);
  // Stops the test here if there are fewer lines, since lines.end() - 3 would otherwise point
  // before the start of the vector.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{
              "saving corrected segmentation to out.nii.gz", "saving sidecar to out.json", "finished.." }));
  EXPECT_TRUE(partFilesIn(s.dir.path()).empty());

  const orderedJson sidecar = orderedJson::parse(readTextFile(s.dir.file("out.json")));
  EXPECT_EQ(keysOf(sidecar),
            (std::vector<std::string>{ "program",
                                       "version",
                                       "itkVersion",
                                       "commandLine",
                                       "started",
                                       "hostName",
                                       "modelPrefix",
                                       "models",
                                       "modelRecord",
                                       "segmentation",
                                       "featureImages",
                                       "maskImages",
                                       "exclusionImages",
                                       "options",
                                       "outputs" }));
  EXPECT_EQ(sidecar["program"], "labelMend");
  EXPECT_EQ(sidecar["version"], MEND_VERSION);
  EXPECT_EQ(sidecar["itkVersion"], itk::Version::GetITKVersion());
  std::vector<std::string> commandLine = { toolPath("labelMend"), "host.nii.gz", "models/m", "out.nii.gz" };
  commandLine.insert(commandLine.end(), options.begin(), options.end());
  commandLine[commandLine.size() - 2] = "caf\xef\xbf\xbd"; // not UTF-8: U+FFFD, and the file stays JSON
  EXPECT_EQ(sidecar["commandLine"], commandLine);
  // The start time differs from run to run, so only its form is checked: UTC to the second with a
  // closing Z, as in 2001-02-03T04:05:06Z. regex_match needs the whole string to fit, so nothing
  // may follow the Z.
  EXPECT_TRUE(std::regex_match(sidecar["started"].get<std::string>(),
                               std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")))
    << sidecar["started"];
  EXPECT_FALSE(sidecar["hostName"].get<std::string>().empty());

  const std::string models = absolute(s.dir.file("models/m"));
  EXPECT_EQ(sidecar["modelPrefix"], models);
  // Must be an ASSERT: indexing a const JSON array past its end is undefined, and the elements 0
  // and 2 are read below.
  ASSERT_EQ(sidecar["models"].size(), 3u);
  const orderedJson & first = sidecar["models"][0];
  EXPECT_EQ(keysOf(first), (std::vector<std::string>{ "label", "paramFile", "weakLearnerFile" }));
  EXPECT_EQ(first["label"], 1);
  EXPECT_EQ(first["paramFile"]["path"], models + "-AdaBoostResults-param-Tlabel1");
  // The SHA-256 of the text "0 0 0 0 1\n", as sha256sum gives it.
  EXPECT_EQ(first["paramFile"]["sha256"], "b17d810e3dccccab156d8955271616d58bb4d7511ba1ad86916cecc81deeb41e");
  EXPECT_EQ(first["weakLearnerFile"]["path"], models + "-AdaBoostResults-Tlabel1");
  EXPECT_EQ(sidecar["models"][2]["paramFile"]["sha256"], mend::sha256Hex("1 0 0 0 1\n"));
  EXPECT_EQ(sidecar["modelRecord"]["path"], models + "-trainMend-subjects.json");
  EXPECT_EQ(sidecar["modelRecord"]["sha256"], mend::fileSha256Hex(models + "-trainMend-subjects.json"));

  // Builds the path and checksum entry expected for a file of the scene. The checksum is computed
  // now from the file on disk, so it equals the sidecar's only while the file has not changed
  // since the run.
  const auto cited = [&](const std::string & name)
  {
    const std::string path = absolute(s.dir.file(name));
    orderedJson entry;
    entry["path"] = path;
    entry["sha256"] = mend::fileSha256Hex(path);
    return entry;
  };
  // The label goes in first and update() appends path and sha256 after it. Objects of ordered_json
  // are equal only if their keys also come in the same order, so this order is part of the check.
  const auto labelled = [&](int label, const std::string & name)
  {
    orderedJson entry;
    entry["label"] = label;
    entry.update(cited(name));
    return entry;
  };
  EXPECT_EQ(sidecar["segmentation"], cited("host.nii.gz"));
  ASSERT_EQ(sidecar["featureImages"].size(), 3u);
  // The feature name has no %d, so the one file serves all three labels and is cited once under
  // each.
  for (std::size_t k = 0; k < 3; ++k)
  {
    EXPECT_EQ(sidecar["featureImages"][k]["label"], k + 1);
    EXPECT_EQ(sidecar["featureImages"][k]["files"], orderedJson::array({ cited("feature.nii.gz") }));
  }
  // With %d replaced by each label, three masks are cited. Label 2 is among them although it is
  // given up: its mask was read.
  EXPECT_EQ(
    sidecar["maskImages"],
    orderedJson::array({ labelled(1, "mask1.nii.gz"), labelled(2, "mask2.nii.gz"), labelled(3, "mask3.nii.gz") }));
  // Label 9 lies above the largest label: its image is never read, nor cited.
  EXPECT_EQ(sidecar["exclusionImages"], orderedJson::array({ labelled(1, "exclusion1.nii.gz") }));

  const orderedJson & settings = sidecar["options"];
  EXPECT_EQ(
    keysOf(settings),
    (std::vector<std::string>{ "labels", "dilate", "mrf", "outputType", "threads", "anyOrientation", "reorient" }));
  // The given-up label 2 keeps its place here, so labels and dilate stay parallel: the third
  // radius, 1, belongs to label 3.
  EXPECT_EQ(settings["labels"], orderedJson::array({ 1, 2, 3 }));
  EXPECT_EQ(settings["dilate"], orderedJson::array({ 0, 0, 1 }));
  // "ICM[0.5,3]" from the command line is recorded in its parts, with beta and the iterations as
  // numbers and not as text.
  EXPECT_EQ(settings["mrf"], orderedJson::parse(R"({"method": "ICM", "beta": 0.5, "iterations": 3})"));
  EXPECT_EQ(settings["outputType"], "ushort");
  EXPECT_EQ(settings["threads"], 2);
  EXPECT_EQ(settings["anyOrientation"], false);
  EXPECT_EQ(settings["reorient"], false);

  EXPECT_EQ(keysOf(sidecar["outputs"]), (std::vector<std::string>{ "correctedSegmentation", "posteriorMaps" }));
  EXPECT_EQ(sidecar["outputs"]["correctedSegmentation"], cited("out.nii.gz"));
  // The given-up label 2 wrote no posterior map.
  EXPECT_EQ(sidecar["outputs"]["posteriorMaps"],
            orderedJson::array({ labelled(1, "posterior1.nii.gz"), labelled(3, "posterior3.nii.gz") }));
  EXPECT_FALSE(fileExists(s.dir.file("posterior2.nii.gz")));
}

// Opt-in: without it the run leaves the same files and lines as ever.
TEST(Sidecar, WithoutTheOptionNoSidecarIsWritten)
{
  sidecarScene s;
  const std::set<std::string> before = filesIn(s.dir.path());
  const runResult plain = s.run({ "-f", "feature.nii.gz", "-p", "posterior%d.nii.gz" });
  ASSERT_EQ(plain.exitCode, 0) << plain.out;
  // Comparing whole sets catches a missing output as well as an extra one, such as a sidecar or a
  // posterior map for label 2, which has no voxel in the host.
  std::set<std::string> expected = before;
  expected.insert({ "out.nii.gz", "posterior1.nii.gz", "posterior3.nii.gz" });
  EXPECT_EQ(filesIn(s.dir.path()), expected);
  EXPECT_FALSE(contains(plain.out, "sidecar"));
  EXPECT_EQ(plain.err, "");

  // With it, what the run did not use is null or empty, and the image is the same.
  const runResult withSidecar = s.run({ "-f", "feature.nii.gz", "--sidecar" }, "second.nii.gz");
  ASSERT_EQ(withSidecar.exitCode, 0) << withSidecar.out;
  const orderedJson sidecar = orderedJson::parse(readTextFile(s.dir.file("second.json")));
  EXPECT_TRUE(sidecar["options"]["mrf"].is_null());
  EXPECT_TRUE(sidecar["modelRecord"].is_null());
  EXPECT_EQ(sidecar["options"]["outputType"], "float");
  EXPECT_EQ(sidecar["maskImages"], orderedJson::array());
  EXPECT_EQ(sidecar["outputs"]["posteriorMaps"], orderedJson::array());
  // Compared byte for byte. The first run also asked for posterior maps and the second did not, so
  // this shows that neither option alters the image.
  EXPECT_EQ(readBytes(s.dir.file("second.nii.gz")), readBytes(s.dir.file("out.nii.gz")));
}

// Refused before any work, on one line, leaving every file as it was.
TEST(Sidecar, NameOfAFileOfTheRunOrAFolderIsRefusedBeforeAnyWork)
{
  const struct
  {
    const char * what;
    std::string output;
    std::vector<std::string> options;
    std::string lastLine;
  } cases[] = {
    { "the model record",
      "models/m-trainMend-subjects.nii.gz",
      {},
      "sidecar 'models/m-trainMend-subjects.json' of the output image 'models/m-trainMend-subjects.nii.gz' is the "
      "model record of this run, 'models/m-trainMend-subjects.json'; name the output otherwise" },
    // The same folder by a link: one file, whatever the name.
    { "the model record through a linked folder",
      "linked/m-trainMend-subjects.nii.gz",
      {},
      "sidecar 'linked/m-trainMend-subjects.json' of the output image 'linked/m-trainMend-subjects.nii.gz' is the "
      "model record of this run, 'models/m-trainMend-subjects.json'; name the output otherwise" },
    { "an exclusion image",
      "exclusion.nii.gz",
      { "-x", "1", "exclusion.json" },
      "sidecar 'exclusion.json' of the output image 'exclusion.nii.gz' is an exclusion image of this run, "
      "'exclusion.json'; name the output otherwise" },
    { "a folder", "folder.nii.gz", {}, "sidecar 'folder.json' of the output image 'folder.nii.gz' is a folder" },
  };
  // Each case gets a fresh scene, so nothing left by one run can influence the next.
  for (const auto & c : cases)
  {
    sidecarScene s;
    s.writeRecord();
    // The link's target is relative to the folder that holds the link, so "linked" leads to this
    // scene's own "models".
    std::filesystem::create_directory_symlink("models", s.dir.file("linked"));
    std::filesystem::create_directory(s.dir.file("folder.json"));
    // This text would fail to load as an image, so the refusal expected for it has to come before
    // the exclusion image is read.
    writeTextFile(s.dir.file("exclusion.json"), "not an image\n");
    const std::string record = readTextFile(s.dir.file("models/m-trainMend-subjects.json"));
    const std::set<std::string> before = filesIn(s.dir.path());
    std::vector<std::string> options = c.options;
    options.push_back("--sidecar");
    const runResult result = s.run(options, c.output);
    EXPECT_EQ(result.exitCode, 255) << c.what;
    const std::vector<std::string> lines = splitLines(result.out);
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_EQ(lines.back(), c.lastLine) << c.what;
    // "Tlabel" is part of the model files' names; its absence from the output shows that the run
    // had not reported on any model before it stopped.
    EXPECT_FALSE(contains(result.out, "Tlabel")) << c.what;
    EXPECT_EQ(filesIn(s.dir.path()), before) << c.what;
    // The set of names above would not show a record overwritten in place, so its text is compared
    // too.
    EXPECT_EQ(readTextFile(s.dir.file("models/m-trainMend-subjects.json")), record) << c.what;
  }
}

// After the image is in place: one line, naming the sidecar and keeping the image.
TEST(Sidecar, WriteThatFailsAfterTheImageSaysSoOnOneLine)
{
  const struct
  {
    const char * what;
    std::function<void(const tempDir &)> spoil;
    std::string message;
  } cases[] = {
    { "a folder in its place",
      [](const tempDir & dir) { std::filesystem::create_directory(dir.file("out.json")); },
      "the finished file cannot be moved into place (Is a directory)" },
    { "an input gone before its checksum",
      [](const tempDir & dir) { std::filesystem::remove(dir.file("host.nii.gz")); },
      "cannot read '" },
  };
  for (const auto & c : cases)
  {
    sidecarScene s;
    // writeSidecar is called directly and no tool runs, so a line of text can stand for the image.
    // Reading it back at the end shows that the failed write left it alone.
    writeTextFile(s.dir.file("out.nii.gz"), "the written image\n");
    mend::RunOptions options;
    options.segmentationFile = s.dir.file("host.nii.gz");
    options.modelPrefix = s.dir.file("models/m");
    options.outputFile = s.dir.file("out.nii.gz");
    options.sidecar = true;
    // Filled by hand with what a run over label 1 alone would report; labels and dilate hold one
    // entry per label, in the same order.
    mend::correctionAccount account;
    account.labels = { 1 };
    account.dilate = { 0 };
    // Has to come after the scene is complete and before the call: the first case blocks the final
    // move with a folder, the second removes an input whose checksum is needed.
    c.spoil(s.dir);
    const std::string message = errorOf([&] { mend::writeSidecar(options, account); });
    const std::string start = "cannot write the sidecar '" + s.dir.file("out.json") + "': ";
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(message.rfind(start, 0), 0u) << c.what << ": " << message;
    EXPECT_TRUE(contains(message, c.message)) << c.what << ": " << message;
    const std::string end = "; the corrected segmentation '" + s.dir.file("out.nii.gz") + "' is written and stays";
    // The size is compared first because the subtraction is unsigned: for a message shorter than
    // the ending it would wrap around, and compare() would throw instead of the check failing.
    EXPECT_TRUE(message.size() > end.size() && message.compare(message.size() - end.size(), end.size(), end) == 0)
      << c.what << ": " << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << c.what;
    EXPECT_EQ(readTextFile(s.dir.file("out.nii.gz")), "the written image\n") << c.what;
    // The temporary file must be gone as well, even where the write got as far as the move into
    // place.
    EXPECT_TRUE(partFilesIn(s.dir.path()).empty()) << c.what;
  }
}
