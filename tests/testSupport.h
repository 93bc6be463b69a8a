// Helpers shared by the tests: small images in memory and on disk, temporary
// folders, and running the built programs.
#pragma once

#include "boost/sampleSettings.h"
#include "common/imageFiles.h"
#include "common/parallel.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mendTest
{

using mend::Volume;
using mend::VolumePointer;

/// A volume of the given size filled with `value`; spacing, origin and
/// direction default to 1, 0 and identity.
VolumePointer
createImage(const std::array<unsigned, 3> & size, float value = 0.0f);

/// The same with an explicit geometry.
VolumePointer
createImage(const std::array<unsigned, 3> & size,
            float value,
            const std::array<double, 3> & spacing,
            const std::array<double, 3> & origin);

/// Sample settings with the given patch radii and dilation radius.
inline mend::sampleSettings
patchSettings(int patchRadiusX, int patchRadiusY, int patchRadiusZ, int dilateR = 0)
{
  mend::sampleSettings settings;
  settings.dilateR = dilateR;
  settings.patchRadiusX = patchRadiusX;
  settings.patchRadiusY = patchRadiusY;
  settings.patchRadiusZ = patchRadiusZ;
  return settings;
}

float
voxel(const Volume & volume, long x, long y, long z);
void
setVoxel(Volume & volume, long x, long y, long z, float value);

/// Writes with a plain ITK writer (the format follows the name).
void
writeImage(const Volume & volume, const std::string & fileName);
VolumePointer
readImage(const std::string & fileName);

/// The voxel values in buffer order.
std::vector<float>
voxels(const Volume & volume);

/// A fresh empty folder, removed with its contents when the object goes.
class tempDir
{
public:
  tempDir();
  ~tempDir();
  tempDir(const tempDir &) = delete;
  tempDir & operator=(const tempDir &) = delete;
  const std::string & path() const { return m_Path; }
  /// path() + "/" + name
  std::string file(const std::string & name) const;

private:
  std::string m_Path;
};

/// What a finished program left behind.
struct runResult
{
  int exitCode = -1; ///< the status as the shell sees it (0..255), or -1 if it did not exit normally
  std::string out;
  std::string err;
};

/// Runs a built program of the project (labelMend, trainMend, ...) with the
/// given arguments (not including the program name), in `workDir` when not empty.
runResult
runTool(const std::string & tool, const std::vector<std::string> & args, const std::string & workDir = "");

/// Runs an executable given by path; argv[0] is `program` as given.
runResult
runProgram(const std::string & program, const std::vector<std::string> & args, const std::string & workDir = "");

/// Full path of a built program.
std::string
toolPath(const std::string & tool);

/// The lines of a text (line feeds removed; a final text without line feed is a line).
std::vector<std::string>
splitLines(const std::string & text);

/// Whether `text` holds `part`.
inline bool
contains(const std::string & text, const std::string & part)
{
  return text.find(part) != std::string::npos;
}

std::string
readTextFile(const std::string & fileName);
void
writeTextFile(const std::string & fileName, const std::string & text);
bool
fileExists(const std::string & fileName);

/// `data` as one gzip member, deflated by zlib at `level`, as a .gz file holds it.
std::string
gzipMember(const std::string & data, int level = 6);

/// The same two as bytes, for the image files that tests make or damage by hand.
inline std::string
readBytes(const std::string & fileName)
{
  return readTextFile(fileName);
}
inline void
writeBytes(const std::string & fileName, const std::string & bytes)
{
  writeTextFile(fileName, bytes);
}

/// The message of the MendError that `action` throws, "(no error)" when it throws none.
std::string
errorOf(const std::function<void()> & action);

/// The complete-or-nothing temporaries (".part...") left in `folder`.
std::vector<std::string>
partFilesIn(const std::string & folder);

/// Writes `image` to `fileName` as the programs do (writeVolumeCompletely)
/// and expects the same voxels and spacing back.
void
expectWrittenAndReadBack(const VolumePointer & image, const std::string & fileName);

/// Restores the thread count of the parallel loop that a test changes.
class threadCountGuard
{
public:
  threadCountGuard()
    : m_Saved(mend::parallelThreadCount())
  {
  }
  ~threadCountGuard() { mend::setParallelThreadCount(m_Saved); }
  threadCountGuard(const threadCountGuard &) = delete;
  threadCountGuard & operator=(const threadCountGuard &) = delete;

private:
  unsigned m_Saved;
};

/// Writes `text` as the manifest "subjects.tsv" in `dir` and returns its name
/// (the subjects' files are made by the caller).
std::string
writeManifest(const tempDir & dir, const std::string & text);

/// Whole-brain subjects on a coarse grid (32x16x32 with coarsening 8), one
/// feature column, written with their manifest "brain.tsv" in `dir`, whose
/// name is returned; subject `emptySubject` has an empty host and manual
/// image, so it gives no samples between subjects that do. Feature images go
/// to MetaImage files, which keep NaN voxels, for the subjects in `nanSubjects`.
std::string
writeBrainManifest(const tempDir & dir,
                   int subjects,
                   int emptySubject,
                   const std::vector<int> & nanSubjects = {},
                   unsigned coarsening = 8);

/// How many of `voxelCount` voxels trainMend's sampler of (seed, label,
/// subject) takes.
std::int64_t
countTakenVoxels(std::uint64_t seed, int label, std::size_t subjectIndex, double rate, std::int64_t voxelCount);

/// One voxel of a label image and its label.
struct labelledVoxel
{
  long x, y, z;
  float label;
};

/// A label image of the given size and spacing: 0 but for `voxels`.
VolumePointer
labelVolume(const std::array<unsigned, 3> & size,
            const std::vector<labelledVoxel> & voxels,
            const std::array<double, 3> & spacing = { 1.0, 1.0, 1.0 });

/// Voxels x = first..last of a row along x at y = z = 0.
std::vector<labelledVoxel>
row(long first, long last, float label);

/// The voxels of `a`, then those of `b`.
std::vector<labelledVoxel>
joined(std::vector<labelledVoxel> a, const std::vector<labelledVoxel> & b);

/// The same subject stored with its voxels reversed along x: origin and
/// direction follow, so every voxel keeps its physical place.
VolumePointer
flippedAlongX(const Volume & image);

/// The same subject stored with its x and y axes swapped: spacing and
/// direction columns follow, the origin stays.
VolumePointer
swappedXY(const Volume & image);

/// The folder of the hippocampus data, or "" when it is absent (tests then skip).
std::string
hippocampusDataDir();

} // namespace mendTest
