// Helpers shared by the tests.
#include "testSupport.h"

#include "common/mendError.h"
#include "phantom/wholeBrain.h"
#include "train/sampling.h"

#include "itkImageRegionConstIterator.h"
#include "itkImageRegionIteratorWithIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <zlib.h>

namespace fs = std::filesystem;

namespace mendTest
{

VolumePointer
createImage(const std::array<unsigned, 3> & size, float value)
{
  return createImage(size, value, { 1.0, 1.0, 1.0 }, { 0.0, 0.0, 0.0 });
}

VolumePointer
createImage(const std::array<unsigned, 3> & size,
            float value,
            const std::array<double, 3> & spacing,
            const std::array<double, 3> & origin)
{
  // Regions must be set before Allocate, which sizes the buffer from them. The region gets a size
  // but no start index, so indices run from 0 to size - 1 along each axis. The direction is left
  // at ITK's identity.
  VolumePointer image = Volume::New();
  Volume::RegionType region;
  Volume::SizeType itkSize;
  Volume::SpacingType itkSpacing;
  Volume::PointType itkOrigin;
  for (unsigned axis = 0; axis < 3; ++axis)
  {
    itkSize[axis] = size[axis];
    itkSpacing[axis] = spacing[axis];
    itkOrigin[axis] = origin[axis];
  }
  region.SetSize(itkSize);
  image->SetRegions(region);
  image->SetSpacing(itkSpacing);
  image->SetOrigin(itkOrigin);
  image->Allocate();
  // Allocate leaves the voxels uninitialised, so the fill is what makes an image of zeros really
  // zero.
  image->FillBuffer(value);
  return image;
}

float
voxel(const Volume & volume, long x, long y, long z)
{
  // ITK does no bounds check here or in SetPixel: the caller must pass an index inside the volume.
  return volume.GetPixel({ { x, y, z } });
}

void
setVoxel(Volume & volume, long x, long y, long z, float value)
{
  volume.SetPixel({ { x, y, z } }, value);
}

void
writeImage(const Volume & volume, const std::string & fileName)
{
  auto writer = mend::VolumeWriter::New();
  writer->SetFileName(fileName);
  writer->SetInput(&volume);
  writer->Update();
}

VolumePointer
readImage(const std::string & fileName)
{
  return mend::readVolume(fileName);
}

std::vector<float>
voxels(const Volume & volume)
{
  // The iterator moves fastest along x, then y, then z, so two images of equal size can be
  // compared element by element.
  std::vector<float> values;
  itk::ImageRegionConstIterator<Volume> it(&volume, volume.GetLargestPossibleRegion());
  for (; !it.IsAtEnd(); ++it)
  {
    values.push_back(it.Get());
  }
  return values;
}

tempDir::tempDir()
{
  std::string base = (fs::temp_directory_path() / "mendTest-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer that ends in a
  // null character.
  std::vector<char> buffer(base.begin(), base.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr)
  {
    // A constructor that throws gets no destructor call, so nothing is removed when no folder was
    // made.
    throw std::runtime_error("cannot create a temporary folder");
  }
  m_Path = buffer.data();
}

tempDir::~tempDir()
{
  // The overload with an error code keeps a failed removal from throwing, which would end the test
  // program from within a destructor.
  std::error_code ignored;
  fs::remove_all(m_Path, ignored);
}

std::string
tempDir::file(const std::string & name) const
{
  return m_Path + "/" + name;
}

std::string
toolPath(const std::string & tool)
{
  return std::string(MEND_BIN_DIR) + "/" + tool;
}

runResult
runTool(const std::string & tool, const std::vector<std::string> & args, const std::string & workDir)
{
  return runProgram(toolPath(tool), args, workDir);
}

runResult
runProgram(const std::string & program, const std::vector<std::string> & args, const std::string & workDir)
{
  // The output goes to files rather than pipes, so a program that prints a lot cannot block on a
  // full pipe while the parent waits. The folder must outlive the two reads at the end.
  tempDir capture;
  const std::string outFile = capture.file("stdout");
  const std::string errFile = capture.file("stderr");
  const pid_t pid = fork();
  if (pid < 0)
  {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0)
  {
    // Opened before the change of folder, so that a relative temporary path still means the
    // parent's folder. The program path is resolved after it, by execv, which does not search
    // PATH.
    const int outFd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int nullFd = open("/dev/null", O_RDONLY);
    if (outFd < 0 || errFd < 0 || nullFd < 0)
    {
      // _exit skips destructors and exit handlers. A normal exit in the child could flush output
      // buffers copied from the parent a second time.
      _exit(127);
    }
    // Standard input becomes /dev/null, so a program that reads it sees the end of input instead
    // of waiting for a terminal.
    dup2(nullFd, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    if (!workDir.empty() && chdir(workDir.c_str()) != 0)
    {
      _exit(127);
    }
    // argv starts with the program and must end with a null pointer. The strings belong to the
    // caller and stay alive until execv replaces the process, hence the casts without copies.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto & arg : args)
    {
      argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. A program that cannot be started thus shows up as exit code
    // 127, the shell's status for a command not found.
    _exit(127);
  }
  int status = 0;
  // A signal can interrupt waitpid, which then returns -1; the loop waits again until the child's
  // status is there.
  while (waitpid(pid, &status, 0) < 0)
  {
  }
  runResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = readTextFile(outFile);
  result.err = readTextFile(errFile);
  return result;
}

std::vector<std::string>
splitLines(const std::string & text)
{
  // "a\n\nb\n" gives "a", "" and "b", and an empty text gives no lines at all. Tests rely on this
  // when they count messages. A carriage return stays part of its line.
  std::vector<std::string> lines;
  std::string line;
  std::istringstream stream(text);
  while (std::getline(stream, line))
  {
    lines.push_back(line);
  }
  return lines;
}

std::string
readTextFile(const std::string & fileName)
{
  // A file that cannot be opened gives "", just as an empty one does, so a test that compares two
  // files should also check that the text is not empty.
  std::ifstream in(fileName, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void
writeTextFile(const std::string & fileName, const std::string & text)
{
  std::ofstream out(fileName, std::ios::binary);
  out << text;
}

bool
fileExists(const std::string & fileName)
{
  return fs::exists(fileName);
}

std::string
writeManifest(const tempDir & dir, const std::string & text)
{
  const std::string name = dir.file("subjects.tsv");
  writeTextFile(name, text);
  return name;
}

std::int64_t
countTakenVoxels(std::uint64_t seed, int label, std::size_t subjectIndex, double rate, std::int64_t voxelCount)
{
  mend::voxelSampler sampler(seed, label, subjectIndex, rate);
  std::int64_t taken = 0;
  for (std::int64_t i = 0; i < voxelCount; ++i)
  {
    taken += sampler.take() ? 1 : 0;
  }
  return taken;
}

std::string
writeBrainManifest(const tempDir & dir,
                   int subjects,
                   int emptySubject,
                   const std::vector<int> & nanSubjects,
                   unsigned coarsening)
{
  std::string text = "subject\thost\tmanual\tfeature1\n";
  for (int s = 0; s < subjects; ++s)
  {
    mend::phantomSubject brain = mend::makeWholeBrainPhantom(3, s + 1, coarsening);
    // An index outside 0 to subjects - 1, such as -1, blanks no subject. The blanked one keeps its
    // manifest row, so the subjects after it keep their indices.
    if (s == emptySubject)
    {
      brain.host->FillBuffer(0.0f);
      brain.manual->FillBuffer(0.0f);
    }
    if (std::find(nanSubjects.begin(), nanSubjects.end(), s) != nanSubjects.end())
    {
      const auto size = brain.image->GetLargestPossibleRegion().GetSize();
      // The middle voxel by integer division: (16,8,16) on a 32x16x32 grid.
      setVoxel(*brain.image, long(size[0] / 2), long(size[1] / 2), long(size[2] / 2), std::nanf(""));
    }
    const std::string stem = "b" + std::to_string(s);
    writeImage(*brain.host, dir.file(stem + "-host.nii.gz"));
    writeImage(*brain.manual, dir.file(stem + "-manual.nii.gz"));
    writeImage(*brain.image, dir.file(stem + "-t1.mha"));
    text += stem + "\t" + stem + "-host.nii.gz\t" + stem + "-manual.nii.gz\t" + stem + "-t1.mha\n";
  }
  const std::string manifest = dir.file("brain.tsv");
  // The unnamed stream is closed at the end of this statement, so the manifest is complete on disk
  // before its name is returned.
  std::ofstream(manifest) << text;
  return manifest;
}

VolumePointer
labelVolume(const std::array<unsigned, 3> & size,
            const std::vector<labelledVoxel> & voxels,
            const std::array<double, 3> & spacing)
{
  auto volume = createImage(size, 0.0f, spacing, { 0.0, 0.0, 0.0 });
  for (const auto & v : voxels)
  {
    // When a voxel is listed twice, the later label wins.
    setVoxel(*volume, v.x, v.y, v.z, v.label);
  }
  return volume;
}

std::vector<labelledVoxel>
row(long first, long last, float label)
{
  std::vector<labelledVoxel> voxels;
  for (long x = first; x <= last; ++x)
  {
    voxels.push_back({ x, 0, 0, label });
  }
  return voxels;
}

std::vector<labelledVoxel>
joined(std::vector<labelledVoxel> a, const std::vector<labelledVoxel> & b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

VolumePointer
flippedAlongX(const Volume & image)
{
  const auto size = image.GetLargestPossibleRegion().GetSize();
  VolumePointer flipped = Volume::New();
  flipped->SetRegions(image.GetLargestPossibleRegion());
  flipped->SetSpacing(image.GetSpacing());
  Volume::DirectionType direction = image.GetDirection();
  Volume::PointType origin = image.GetOrigin();
  for (unsigned int row = 0; row < 3; ++row)
  {
    // The origin moves to the centre of the last voxel along x, so it must be computed before the
    // direction column is negated. With 20 voxels, spacing 1 and identity direction, it goes from
    // 0 to 19, and new index 0 lies where old index 19 did.
    origin[row] += direction[row][0] * image.GetSpacing()[0] * static_cast<double>(size[0] - 1);
    direction[row][0] = -direction[row][0];
  }
  flipped->SetOrigin(origin);
  flipped->SetDirection(direction);
  flipped->Allocate();
  itk::ImageRegionIteratorWithIndex<Volume> to(flipped, flipped->GetLargestPossibleRegion());
  for (; !to.IsAtEnd(); ++to)
  {
    Volume::IndexType from = to.GetIndex();
    // Mirrors the index: with 20 voxels, 0 reads from 19 and 19 from 0. This holds for images
    // whose region starts at index 0.
    from[0] = static_cast<long>(size[0]) - 1 - from[0];
    to.Set(image.GetPixel(from));
  }
  return flipped;
}

VolumePointer
swappedXY(const Volume & image)
{
  const auto size = image.GetLargestPossibleRegion().GetSize();
  VolumePointer swapped = Volume::New();
  Volume::SizeType swappedSize;
  swappedSize[0] = size[1];
  swappedSize[1] = size[0];
  swappedSize[2] = size[2];
  swapped->SetRegions(swappedSize);
  Volume::SpacingType spacing = image.GetSpacing();
  std::swap(spacing[0], spacing[1]);
  swapped->SetSpacing(spacing);
  Volume::DirectionType direction = image.GetDirection();
  for (unsigned int row = 0; row < 3; ++row)
  {
    // Column c of the direction matrix belongs to index axis c, so the columns swap along with the
    // spacings. Voxel (0,0,0) is the same in both images, which is why the origin can stay.
    std::swap(direction[row][0], direction[row][1]);
  }
  swapped->SetOrigin(image.GetOrigin());
  swapped->SetDirection(direction);
  swapped->Allocate();
  itk::ImageRegionIteratorWithIndex<Volume> to(swapped, swapped->GetLargestPossibleRegion());
  for (; !to.IsAtEnd(); ++to)
  {
    Volume::IndexType from = to.GetIndex();
    std::swap(from[0], from[1]);
    to.Set(image.GetPixel(from));
  }
  return swapped;
}

std::string
hippocampusDataDir()
{
  const std::string dir = MEND_DATA_DIR;
  return fs::exists(dir + "/subjects.txt") ? dir : std::string();
}

std::string
errorOf(const std::function<void()> & action)
{
  try
  {
    // Other exception types pass through and fail the test instead of being taken for an expected
    // message.
    action();
  }
  catch (const mend::MendError & error)
  {
    return error.what();
  }
  return "(no error)";
}

std::vector<std::string>
partFilesIn(const std::string & folder)
{
  std::vector<std::string> parts;
  for (const auto & entry : fs::directory_iterator(folder))
  {
    if (entry.path().filename().string().rfind(".part", 0) == 0)
    {
      parts.push_back(entry.path().string());
    }
  }
  return parts;
}

void
expectWrittenAndReadBack(const VolumePointer & image, const std::string & fileName)
{
  auto writer = mend::VolumeWriter::New();
  mend::writeVolumeCompletely(writer, image, fileName);
  auto back = readImage(fileName);
  // Float equality makes NaN differ from itself, so an image with NaN voxels would fail here.
  EXPECT_EQ(voxels(*back), voxels(*image)) << fileName;
  EXPECT_EQ(back->GetSpacing(), image->GetSpacing()) << fileName;
}

std::string
gzipMember(const std::string & data, int level)
{
  z_stream z;
  // zlib reads the allocator fields during initialisation; zeroed, they select its default
  // allocator.
  std::memset(&z, 0, sizeof z);
  // Adding 16 to the window bits (15, a 32 KB window) asks for a gzip header and trailer instead
  // of zlib's own.
  deflateInit2(&z, level, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound needs the initialised stream. With this much room, one deflate call with Z_FINISH
  // can write the whole member, and total_out then gives its real length.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef *>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

} // namespace mendTest
