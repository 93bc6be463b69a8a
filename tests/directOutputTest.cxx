// Outputs that are devices, FIFOs or the process's standard output: every
// program writes into them, leaves them what they were, and fails on one line
// when the write fails. The device nodes are made here (mknod, as root), never
// the system's own: a writer that replaced its output would replace them.
#include "common/directOutput.h"
#include "phantom/phantoms.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace mendTest;

namespace
{

// The inputs of one run of each writer, in `dir`.
struct writerInputs
{
  explicit writerInputs(const tempDir & dir)
    : image(dir.file("image.nii.gz"))
    , host(dir.file("host.nii.gz"))
    , corrected(dir.file("corrected.nii.gz"))
    , hostTable(dir.file("h.tsv"))
    , correctedTable(dir.file("c.tsv"))
    , pageTable(dir.file("t.tsv"))
    , noModels(dir.file("none/m"))
  {
    auto intensities = createImage({ 8, 8, 6 }, 100.0f);
    auto hostLabels = createImage({ 8, 8, 6 });
    auto correctedLabels = createImage({ 8, 8, 6 });
    for (long x = 2; x < 5; ++x)
    {
      setVoxel(*intensities, x, 3, 3, 150.0f);
      setVoxel(*hostLabels, x, 3, 3, 1.0f);
      setVoxel(*correctedLabels, x + 1, 3, 3, 1.0f);
    }
    writeImage(*intensities, image);
    writeImage(*hostLabels, host);
    writeImage(*correctedLabels, corrected);
    const std::string header =
      "subject\tlabel\tdice\tjaccard\trefVoxels\ttestVoxels\trefVolumeMm3\ttestVolumeMm3\thd95Mm\n";
    writeTextFile(hostTable, header + "s1\t1\t0.9000\t0\t0\t0\t0\t0\t1.0000\n");
    writeTextFile(correctedTable, header + "s1\t1\t0.9500\t0\t0\t0\t0\t0\t1.0000\n");
    writeTextFile(pageTable, "subject\tpicture\tdice_host_1\ns1\ts1.png\t0.9000\n");
  }
  std::string image, host, corrected, hostTable, correctedTable, pageTable, noModels;
};

// One writer: the program, its arguments for an output with the ending, and
// its status and message (up to the output's name) when the write fails.
struct writerCase
{
  std::string name;
  std::string tool;
  std::string ending;
  std::function<std::vector<std::string>(const writerInputs &, const std::string & output)> args;
  int failure;
  std::string failedWrite;
};

const std::vector<writerCase> &
everyWriter()
{
  using words = std::vector<std::string>;
  static const std::vector<writerCase> cases{
    { "qcMend report",
      "qcMend",
      ".tsv",
      [](const writerInputs & in, const std::string & out) {
        return words{ "report", out, in.hostTable, in.correctedTable };
      },
      1,
      "qcMend: cannot write '" },
    { "qcMend table",
      "qcMend",
      ".tsv",
      [](const writerInputs & in, const std::string & out) {
        return words{ "table", out, in.hostTable, in.correctedTable };
      },
      1,
      "qcMend: cannot write '" },
    { "qcMend page",
      "qcMend",
      ".html",
      [](const writerInputs & in, const std::string & out) {
        return words{ "page", out, in.pageTable };
      },
      1,
      "qcMend: cannot write '" },
    { "qcMend picture",
      "qcMend",
      ".png",
      [](const writerInputs & in, const std::string & out)
      { return words{ "picture", in.image, in.host, in.corrected, out, "--size", "32" }; },
      1,
      "qcMend: cannot write '" },
    { "normMend",
      "normMend",
      ".nii.gz",
      [](const writerInputs & in, const std::string & out) {
        return words{ in.image, in.host, out };
      },
      1,
      "normMend: cannot write image file '" },
    // No models under the prefix: the all-0 output, written all the same.
    { "labelMend",
      "labelMend",
      ".nii.gz",
      [](const writerInputs & in, const std::string & out) {
        return words{ in.host, in.noModels, out };
      },
      255,
      "Description: cannot write image file '" },
  };
  return cases;
}

// `text` with every `from` replaced by `to`.
std::string
replaced(std::string text, const std::string & from, const std::string & to)
{
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
  {
    text.replace(at, from.size(), to);
  }
  return text;
}

// TMPDIR pointed at a folder of the test's for as long as this lives, so that
// the private folders of a device's temporary file are seen to go.
class temporaryFolderSet
{
public:
  temporaryFolderSet()
  {
    const char * old = std::getenv("TMPDIR");
    m_Had = old != nullptr;
    m_Old = m_Had ? old : "";
    setenv("TMPDIR", m_Dir.path().c_str(), 1);
  }
  ~temporaryFolderSet()
  {
    if (m_Had)
    {
      setenv("TMPDIR", m_Old.c_str(), 1);
    }
    else
    {
      unsetenv("TMPDIR");
    }
  }
  temporaryFolderSet(const temporaryFolderSet &) = delete;
  temporaryFolderSet & operator=(const temporaryFolderSet &) = delete;
  const std::string & path() const { return m_Dir.path(); }

private:
  tempDir m_Dir;
  bool m_Had = false;
  std::string m_Old;
};

// The reading end of a FIFO, opened before the writer so that its open does
// not wait, and closed on exec, so that the writer is not a reader too; `roomy`, it holds a megabyte, so that a small
// output never waits for a read.
class fifoReader
{
public:
  explicit fifoReader(const std::string & fifo, bool roomy = true)
    : m_Fd(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
  {
    if (m_Fd >= 0 && roomy)
    {
      fcntl(m_Fd, F_SETPIPE_SZ, 1 << 20);
    }
  }
  ~fifoReader()
  {
    if (m_Fd >= 0)
    {
      close(m_Fd);
    }
  }
  fifoReader(const fifoReader &) = delete;
  fifoReader & operator=(const fifoReader &) = delete;
  bool opened() const { return m_Fd >= 0; }
  int fd() const { return m_Fd; }
  /// The reader goes: the writer's next write finds no one.
  void leave()
  {
    close(m_Fd);
    m_Fd = -1;
  }
  /// What the writer left in the pipe.
  std::string drain()
  {
    std::string bytes;
    char buffer[65536];
    ssize_t got;
    while ((got = read(m_Fd, buffer, sizeof buffer)) > 0)
    {
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
  }

private:
  int m_Fd;
};

bool
isDevice(const std::string & name, dev_t device)
{
  struct stat status;
  return lstat(name.c_str(), &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == device;
}

bool
isFifo(const std::string & name)
{
  struct stat status;
  return lstat(name.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

std::vector<std::string>
entriesOf(const std::string & folder)
{
  std::vector<std::string> names;
  for (const auto & entry : fs::directory_iterator(folder))
  {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

} // namespace

// What is written into and what is replaced by a rename. A link to a regular
// file is replaced itself (the file it points to stays as it was); a link to a
// device or FIFO, and any name reached through a process's open files, is
// written into.
TEST(DirectOutputs, DevicesFifosAndOpenFilesAreWrittenIntoFilesReplaced)
{
  tempDir dir;
  writeTextFile(dir.file("file"), "x");
  fs::create_directory(dir.file("folder"));
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  fs::create_symlink(dir.file("file"), dir.file("toFile"));
  fs::create_symlink("fifo", dir.file("toFifo"));
  fs::create_symlink(dir.file("missing"), dir.file("dangling"));
  fs::create_symlink("/dev/null", dir.file("toNull"));
  const int open = ::open(dir.file("file").c_str(), O_RDONLY);
  ASSERT_GE(open, 0);
  const std::string descriptor = std::to_string(open);
  fs::create_symlink("/proc/self/fd/" + descriptor, dir.file("toDescriptor"));
  const struct
  {
    std::string name;
    bool direct;
  } cases[] = {
    { dir.file("new"), false },
    { dir.file("file"), false },
    { dir.file("folder"), false },
    { dir.file("toFile"), false },
    { dir.file("dangling"), false },
    { "", false },
    { dir.file("fifo"), true },
    { dir.file("toFifo"), true },
    { "/dev/null", true },
    { dir.file("toNull"), true },
    // A regular file, but one that a process holds open: written into.
    { "/proc/self/fd/" + descriptor, true },
    { "/dev/fd/" + descriptor, true },
    { dir.file("toDescriptor"), true },
  };
  for (const auto & c : cases)
  {
    EXPECT_EQ(mend::isDirectOutput(c.name), c.direct) << c.name;
  }
  close(open);
}

TEST(DirectOutputs, DevicesAreWrittenIntoAndKeptByEveryWriter)
{
  if (geteuid() != 0)
  {
    GTEST_SKIP() << "making device nodes (mknod) needs root: the device outputs are not tested";
  }
  tempDir dir;
  const writerInputs in(dir);
  const temporaryFolderSet temporaries;
  const dev_t null = makedev(1, 3);
  const dev_t full = makedev(1, 7);
  for (const writerCase & c : everyWriter())
  {
    for (const dev_t device : { null, full })
    {
      const std::string output = dir.file(std::string(device == null ? "null" : "full") + c.ending);
      ASSERT_EQ(mknod(output.c_str(), S_IFCHR | 0666, device), 0) << output;
      const runResult run = runTool(c.tool, c.args(in, output));
      EXPECT_TRUE(isDevice(output, device)) << c.name << ": " << output << " was replaced";
      if (device == null)
      {
        EXPECT_EQ(run.exitCode, 0) << c.name << "\n" << run.out << run.err;
      }
      else
      {
        EXPECT_EQ(run.exitCode, c.failure) << c.name << "\n" << run.out << run.err;
        const std::string message = c.failedWrite + output + "': No space left on device";
        if (c.tool == "labelMend")
        {
          EXPECT_TRUE(contains(run.out, "\n" + message + "\n")) << run.out;
        }
        else
        {
          EXPECT_EQ(run.err, message + "\n") << c.name;
        }
      }
      EXPECT_EQ(partFilesIn(dir.path()), std::vector<std::string>()) << c.name;
      EXPECT_EQ(entriesOf(temporaries.path()), std::vector<std::string>()) << c.name;
      fs::remove(output);
    }
  }
}

// A FIFO gets the bytes a regular file would, the programs say the same, and
// the FIFO stays a FIFO.
TEST(DirectOutputs, FifosGetTheBytesOfAFileAndStayFifos)
{
  tempDir dir;
  const writerInputs in(dir);
  const temporaryFolderSet temporaries;
  for (const writerCase & c : everyWriter())
  {
    const std::string file = dir.file("file" + c.ending);
    const std::string fifo = dir.file("fifo" + c.ending);
    const runResult toFile = runTool(c.tool, c.args(in, file));
    ASSERT_EQ(toFile.exitCode, 0) << c.name << "\n" << toFile.out << toFile.err;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fifoReader reader(fifo);
    ASSERT_TRUE(reader.opened());
    const runResult toFifo = runTool(c.tool, c.args(in, fifo));
    EXPECT_EQ(toFifo.exitCode, 0) << c.name << "\n" << toFifo.out << toFifo.err;
    EXPECT_TRUE(isFifo(fifo)) << c.name << ": the FIFO was replaced";
    EXPECT_TRUE(reader.drain() == readBytes(file)) << c.name << ": the FIFO got other bytes than the file";
    EXPECT_EQ(replaced(toFifo.out, fifo, file), toFile.out) << c.name;
    EXPECT_EQ(replaced(toFifo.err, fifo, file), toFile.err) << c.name;
    EXPECT_EQ(partFilesIn(dir.path()), std::vector<std::string>()) << c.name;
    EXPECT_EQ(entriesOf(temporaries.path()), std::vector<std::string>()) << c.name;
    fs::remove(fifo);
  }
}

// A reader that leaves early is a failed write, told on one line, not a
// process ended by SIGPIPE without a word.
TEST(DirectOutputs, AFifoWhoseReaderLeavesFailsOnOneLine)
{
  tempDir dir;
  // 64x64x16 floats, 256 KiB uncompressed: more than a pipe holds unread.
  auto image = createImage({ 64, 64, 16 }, 2.0f);
  writeImage(*image, dir.file("image.nii.gz"));
  writeImage(*createImage({ 64, 64, 16 }, 1.0f), dir.file("seg.nii.gz"));
  const std::string fifo = dir.file("out.nii");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fifoReader reader(fifo, false);
  ASSERT_TRUE(reader.opened());
  int done[2];
  ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
  // The reader takes one byte and goes. It stops waiting when the run ends
  // first, and goes after a minute all the same, so a writer never waits for
  // it forever.
  std::thread leaver(
    [&]
    {
      for (int waited = 0; waited < 6000; ++waited)
      {
        pollfd waits[2] = { { reader.fd(), POLLIN, 0 }, { done[0], POLLIN, 0 } };
        if (poll(waits, 2, 10) < 0 || (waits[1].revents & POLLIN) != 0)
        {
          break;
        }
        char byte;
        // Before a writer comes, the FIFO reads as empty (or hung up).
        if ((waits[0].revents & POLLIN) != 0 && read(reader.fd(), &byte, 1) == 1)
        {
          break;
        }
      }
      reader.leave();
    });
  const runResult run = runTool("normMend", { dir.file("image.nii.gz"), dir.file("seg.nii.gz"), fifo });
  EXPECT_EQ(write(done[1], "x", 1), 1);
  leaver.join();
  close(done[0]);
  close(done[1]);
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_EQ(run.err, "normMend: cannot write image file '" + fifo + "': Broken pipe\n");
  EXPECT_TRUE(isFifo(fifo));
}

// /dev/stdout is a link to the process's open file, a regular file when the
// output is redirected to one and a pipe in a pipeline: the table goes there.
// A link of the test's own to /proc/self/fd/1 comes first: a writer that
// replaced it would replace /dev/stdout too, which is then not tried.
TEST(DirectOutputs, StandardOutputTakesTheTable)
{
  tempDir dir;
  const writerInputs in(dir);
  const runResult toFile = runTool("qcMend", { "report", dir.file("r.tsv"), in.hostTable, in.correctedTable });
  ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
  const std::string table = readTextFile(dir.file("r.tsv"));
  const std::string link = dir.file("stdout");
  fs::create_symlink("/proc/self/fd/1", link);
  for (const std::string & output : { link, std::string("/dev/stdout") })
  {
    const runResult redirected = runTool("qcMend", { "report", output, in.hostTable, in.correctedTable });
    EXPECT_EQ(redirected.exitCode, 0) << redirected.err;
    EXPECT_EQ(redirected.out, table) << output;
    // In a pipeline.
    const runResult piped = runProgram(
      "/bin/sh",
      { "-c", "\"$0\" \"$@\" | cat", toolPath("qcMend"), "report", output, in.hostTable, in.correctedTable });
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.out, table) << output;
    ASSERT_TRUE(fs::is_symlink(link)) << "the link to /proc/self/fd/1 was replaced";
    ASSERT_EQ(fs::read_symlink(link), "/proc/self/fd/1");
    ASSERT_FALSE(::testing::Test::HasFailure()) << "not tried on /dev/stdout after a failure on the link";
  }
  EXPECT_TRUE(fs::is_symlink("/dev/stdout"));
}

// A model is files that labelMend reads back: a prefix or a model file that is
// a device or FIFO is refused before anything is trained or written.
TEST(DirectOutputs, TrainMendRefusesModelFilesThatAreDevicesOrFifos)
{
  tempDir dir;
  mend::phantomOptions phantoms;
  phantoms.outputDir = dir.file("set");
  phantoms.subjects = 4;
  fs::create_directory(phantoms.outputDir);
  std::ostringstream quiet;
  mend::writePhantoms(phantoms, quiet);
  const std::string manifest = phantoms.outputDir + "/manifest-train.tsv";
  const struct
  {
    std::string prefix;
    std::string fifo;
    std::string message;
  } cases[] = {
    { dir.file("fifo"),
      dir.file("fifo"),
      "trainMend: output prefix '" + dir.file("fifo") +
        "' is a device or FIFO: give the path and prefix of the model files, e.g. models/hippo\n" },
    { dir.file("m"),
      dir.file("m-AdaBoostResults-param-Tlabel1"),
      "trainMend: model file '" + dir.file("m-AdaBoostResults-param-Tlabel1") + "' of prefix '" + dir.file("m") +
        "' is a device or FIFO: model files are written only as files; remove it or give another prefix\n" },
    { dir.file("r"),
      dir.file("r-trainMend-subjects.json"),
      "trainMend: model file '" + dir.file("r-trainMend-subjects.json") + "' of prefix '" + dir.file("r") +
        "' is a device or FIFO: model files are written only as files; remove it or give another prefix\n" },
  };
  for (const auto & c : cases)
  {
    ASSERT_EQ(mkfifo(c.fifo.c_str(), 0600), 0);
    const runResult run = runTool("trainMend", { manifest, c.prefix, "--iterations", "2", "--labels", "1" });
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_EQ(run.err, c.message);
    EXPECT_TRUE(isFifo(c.fifo));
    EXPECT_FALSE(fileExists(c.prefix + "-AdaBoostResults-Tlabel1")) << c.prefix;
    fs::remove(c.fifo);
  }
}

// A two-file output moves its pair into place together, which a device or
// FIFO cannot take part in: refused before any work when either file is one.
TEST(DirectOutputs, ATwoFileFormatIsNotWrittenIntoAFifo)
{
  tempDir dir;
  const writerInputs in(dir);
  const struct
  {
    std::string output;
    std::string fifo;
  } cases[] = {
    { dir.file("given.hdr"), dir.file("given.hdr") },
    { dir.file("second.hdr"), dir.file("second.img") },
    { dir.file("meta.mhd"), dir.file("meta.mhd") },
  };
  for (const auto & c : cases)
  {
    ASSERT_EQ(mkfifo(c.fifo.c_str(), 0600), 0);
    const runResult run = runTool("normMend", { in.image, in.host, c.output });
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_EQ(run.err,
              "normMend: output image '" + c.output + "' cannot be written: '" + c.fifo +
                "' is a device or FIFO, which a two-file format cannot be written into; give a one-file ending such "
                "as .nii.gz\n");
    EXPECT_TRUE(isFifo(c.fifo)) << c.fifo;
    fs::remove(c.fifo);
  }
  EXPECT_EQ(partFilesIn(dir.path()), std::vector<std::string>());
}
