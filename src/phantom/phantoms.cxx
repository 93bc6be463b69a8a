// Synthetic phantom subjects. Only +, -, *, / and exact conversions are used
// on floating-point values (all correctly rounded under IEEE 754), never a
// library function such as exp or cos whose last bit may differ between C
// libraries, so the voxels are the same on every machine.
#include "phantom/phantoms.h"

#include "common/completeFile.h"
#include "common/guardedRun.h"
#include "common/imageFiles.h"
#include "common/mendError.h"
#include "common/optionTable.h"
#include "common/parallel.h"
#include "phantom/wholeBrain.h"

#include "itkImageRegionIterator.h"

#include <cstdio>
#include <filesystem>
#include <vector>

namespace mend
{

namespace
{

// Builds small synthetic subjects, each an intensity image, its true labels and a faulty host
// labelling, and writes them with the lists that name them. runMakePhantoms parses the command
// line into a phantomOptions, and writePhantoms then makes each subject from the seed and its
// number. makePhantom draws two blobs, labels the voxels, derives smoothed intensities and noise,
// and gets the host labels from hostFromManual. Its random draws come from one stream, so adding,
// removing or reordering a draw changes everything drawn after it.
constexpr std::size_t voxelCount = std::size_t(phantomSizeX) * phantomSizeY * phantomSizeZ;

constexpr double backgroundIntensity = 100.0;
constexpr double label1Intensity = 160.0;
constexpr double label2Intensity = 130.0;
constexpr double noiseAmplitude = 50.0;

// An ellipsoid bent into an egg shape and turned about z, in mm.
struct blob
{
  double center[3];
  double semiAxis[3];
  double cosine;
  double sine;
  double bulge;

  // Moves the point into the blob's turned axes, scales it by the semi-axes and tests it against
  // an ellipsoid whose bound varies with u. With bulge 0.15 the shape reaches from about -0.93 to
  // 1.08 semi-axes along u, which makes one end blunter. The fields have no defaults, so all of
  // them, including the turn, must be set first.
  bool contains(double x, double y, double z) const
  {
    const double dx = x - center[0];
    const double dy = y - center[1];
    const double dz = z - center[2];
    const double u = (cosine * dx + sine * dy) / semiAxis[0];
    const double v = (cosine * dy - sine * dx) / semiAxis[1];
    const double w = dz / semiAxis[2];
    return u * u + v * v + w * w <= 1.0 + bulge * u;
  }
};

// A turn by the rational parametrisation of the circle: cos and sin without
// a library call.
void
setTurn(blob & b, double t)
{
  // t is the tangent of half the angle, and the two squares sum to 1 up to rounding. For t = 0.15
  // the cosine is about 0.956 and the sine 0.293, a turn of some 17 degrees.
  b.cosine = (1.0 - t * t) / (1.0 + t * t);
  b.sine = (2.0 * t) / (1.0 + t * t);
}

VolumePointer
phantomVolume()
{
  auto volume = Volume::New();
  Volume::SizeType size;
  size[0] = phantomSizeX;
  size[1] = phantomSizeY;
  size[2] = phantomSizeZ;
  volume->SetRegions(Volume::RegionType(size));
  Volume::SpacingType spacing;
  spacing[0] = phantomSpacingX;
  spacing[1] = phantomSpacingY;
  spacing[2] = phantomSpacingZ;
  volume->SetSpacing(spacing);
  volume->Allocate();
  volume->FillBuffer(0.0f);
  return volume;
}

// Offset with x fastest, matching the layout of an ITK buffer, so one index serves the volumes and
// the plain vectors alike. There is no bounds check.
std::size_t
at(long x, long y, long z)
{
  return static_cast<std::size_t>((z * long(phantomSizeY) + y) * long(phantomSizeX) + x);
}

// Separable [1 2 1]/4 smoothing, the edge voxel standing in for its missing
// neighbour; sums in a fixed order.
void
smooth(std::vector<double> & values)
{
  const long size[3] = { long(phantomSizeX), long(phantomSizeY), long(phantomSizeZ) };
  const long step[3] = { 1, long(phantomSizeX), long(phantomSizeX) * long(phantomSizeY) };
  // Each pass writes to a second buffer, because smoothing in place would feed already smoothed
  // neighbours into the next voxel.
  std::vector<double> out(values.size());
  for (int axis = 0; axis < 3; ++axis)
  {
    for (long z = 0; z < size[2]; ++z)
    {
      for (long y = 0; y < size[1]; ++y)
      {
        for (long x = 0; x < size[0]; ++x)
        {
          const long position[3] = { x, y, z };
          const std::size_t i = at(x, y, z);
          // At an edge the voxel counts again in place of the missing neighbour: a row starting 8,
          // 4 gives (8 + 16 + 4) / 4 = 7 for its first voxel.
          const std::size_t before = position[axis] > 0 ? i - std::size_t(step[axis]) : i;
          const std::size_t after = position[axis] + 1 < size[axis] ? i + std::size_t(step[axis]) : i;
          out[i] = (values[before] + 2.0 * values[i] + values[after]) * 0.25;
        }
      }
    }
    // The result of this axis becomes the input of the next, and after the last axis it is in the
    // caller's vector.
    values.swap(out);
  }
}

std::string
subjectName(int subject)
{
  // Sixteen bytes hold any 32-bit number with its sign. Subject 7 becomes 007; above 999 the name
  // would simply grow longer.
  char text[16];
  std::snprintf(text, sizeof text, "%03d", subject);
  return text;
}

const char * const usageLines = "Usage: makePhantoms OUTPUT_DIR [--subjects N] [--seed S] [--set demo|whole-brain]\n";

void
printPhantomUsage(std::ostream & out)
{
  out << usageLines
      << "\n"
         "Writes a small synthetic data set for trying trainMend, labelMend and evalMend.\n"
         "Per subject NNN: image-NNN.nii.gz (intensities), manual-NNN.nii.gz (true labels 1\n"
         "and 2) and host-NNN.nii.gz (the labels with a systematic error: label 1 eroded by\n"
         "one voxel on its +x side, label 2 grown by one voxel into the background on its\n"
         "-z side). manifest-train.tsv lists the first half of the subjects for trainMend;\n"
         "pairs-host.tsv and pairs-corrected.tsv list the others for evalMend --list.\n"
         "The same seed gives the same files on every machine.\n"
         "\n"
         "  --subjects N   number of subjects, 2 to 999 (default 8)\n"
         "  --seed S       seed of the random variation, 0 to 2^64-1 (default 1)\n"
         "  --set whole-brain\n"
         "                 whole-brain subjects instead: 256x128x256 voxels of 0.94x1.5x0.94 mm,\n"
         "                 labels 1 (fluid), 2 (grey matter) and 3 (white matter), the host's\n"
         "                 grey-white boundary moved outwards by 0.3 to 1.5 mm, and\n"
         "                 manifest-all.tsv listing every subject for trainMend\n"
         "  -h, --help     print this text\n"
         "  -V, --version  print the version\n"
         "Exit status: 0 done, 1 failure, 2 usage error.\n";
}

// The options table of makePhantoms; throws usageError. The output folder is
// needed only when the phantoms are to be written.
toolRequest
readPhantomCommandLine(int argc, const char * const argv[], phantomOptions & options)
{
  optionTable table;
  // The handlers store into the caller's options while the table is parsed, so an option that is
  // not given keeps its default.
  table.add("--subjects",
            [&](const std::string & text)
            { options.subjects = static_cast<int>(readWholeNumber("--subjects", text, 2, 999)); });
  table.add("--seed", [&](const std::string & text) { options.seed = readSeed("--seed", text); });
  table.add("--set",
            [&](const std::string & text)
            {
              if (text != "demo" && text != "whole-brain")
              {
                throw usageError("--set must be demo or whole-brain, not '" + text + "'");
              }
              options.wholeBrain = text == "whole-brain";
            });
  const parsedCommandLine parsed = table.parse(argc, argv);
  // Returns before the positional arguments are checked, so --help works without an OUTPUT_DIR.
  if (parsed.help || parsed.version)
  {
    return toolRequest{ parsed.help, parsed.version };
  }
  if (parsed.positional.size() != 1)
  {
    throw usageError(parsed.positional.empty() ? std::string("OUTPUT_DIR is needed")
                                               : "one OUTPUT_DIR is needed, but " +
                                                   std::to_string(parsed.positional.size()) + " arguments are given");
  }
  options.outputDir = parsed.positional[0];
  return toolRequest{};
}

} // namespace

phantomSubject
makePhantom(std::uint64_t seed, int subject)
{
  // Each subject has its own stream, so subject k is the same whatever the
  // number of subjects asked for.
  splitMix64 seeder(seed);
  splitMix64 rng(seeder.next() + std::uint64_t{ 0xD1B54A32D192ED03U } * static_cast<std::uint64_t>(subject));
  // Every call takes one draw from the stream, so the order of the assignments below is part of
  // what defines a subject.
  auto between = [&rng](double low, double high) { return low + (high - low) * rng.uniform(); };

  blob first;
  first.semiAxis[0] = between(4.0, 5.0);
  first.semiAxis[1] = between(5.0, 6.0);
  first.semiAxis[2] = between(4.5, 5.5);
  first.center[0] = between(13.0, 16.0);
  first.center[1] = between(10.0, 12.0);
  first.center[2] = between(15.5, 19.0);
  setTurn(first, between(-0.15, 0.15));
  first.bulge = between(-0.15, 0.15);

  // The second structure leans on the first along y, overlapping it a little
  // so that the two share a face, as neighbouring brain structures do.
  blob second;
  second.semiAxis[0] = between(5.5, 6.5);
  second.semiAxis[1] = between(4.5, 5.5);
  second.semiAxis[2] = between(4.0, 5.0);
  second.center[0] = first.center[0] + between(0.5, 2.5);
  // Two untilted ellipsoids in line along y would just touch at the sum of their y semi-axes;
  // three quarters of that makes them overlap. With semi-axes 5.5 and 5.0 the centres are 7.875
  // apart instead of 10.5.
  second.center[1] = first.center[1] + 0.75 * (first.semiAxis[1] + second.semiAxis[1]);
  second.center[2] = first.center[2] + between(-1.0, 1.0);
  setTurn(second, between(-0.15, 0.15));
  second.bulge = between(-0.15, 0.15);

  // One offset and one gradient per subject, applied to the whole image further down.
  const double offset = between(-5.0, 5.0);
  const double gradient = between(-0.1, 0.1);

  phantomSubject result;
  result.manual = phantomVolume();
  float * labels = result.manual->GetBufferPointer();
  std::vector<double> mean(voxelCount);
  for (long z = 0; z < long(phantomSizeZ); ++z)
  {
    for (long y = 0; y < long(phantomSizeY); ++y)
    {
      for (long x = 0; x < long(phantomSizeX); ++x)
      {
        // Voxel 0 lies at 0 mm, so the blob centres are measured from the centre of the first
        // voxel.
        const double px = double(x) * phantomSpacingX;
        const double py = double(y) * phantomSpacingY;
        const double pz = double(z) * phantomSpacingZ;
        // The first structure wins where the two overlap.
        const float label = first.contains(px, py, pz) ? 1.0f : second.contains(px, py, pz) ? 2.0f : 0.0f;
        labels[at(x, y, z)] = label;
        // Only the means are smoothed later; the labels stay sharp. Across a flat edge between 160
        // and 100, one smoothing pass gives 145 on the label's side and 115 outside it.
        mean[at(x, y, z)] = label == 1.0f ? label1Intensity : label == 2.0f ? label2Intensity : backgroundIntensity;
      }
    }
  }
  // Partial volume at the edges of the structures.
  smooth(mean);

  // Noise drawn in buffer order after the shape, then smoothed: neighbouring
  // voxels share part of it, as in a real scan.
  std::vector<double> noise(voxelCount);
  for (double & n : noise)
  {
    // One draw per statement: the order in which the operands of + are
    // evaluated is left to the compiler.
    double sum = rng.uniform();
    sum += rng.uniform();
    sum += rng.uniform();
    sum += rng.uniform();
    // Subtracting 2 centres the sum of four draws on zero: a sum of 2.5 gives 25 before smoothing.
    n = (sum - 2.0) * noiseAmplitude;
  }
  smooth(noise);

  result.image = phantomVolume();
  float * intensity = result.image->GetBufferPointer();
  for (long z = 0; z < long(phantomSizeZ); ++z)
  {
    for (long y = 0; y < long(phantomSizeY); ++y)
    {
      for (long x = 0; x < long(phantomSizeX); ++x)
      {
        const std::size_t i = at(x, y, z);
        // A linear change of brightness along x, neutral at x = 15.5. With gradient 0.1 the factor
        // runs from 0.95 at x = 0 to 1.05 at x = 31.
        const double bias = 1.0 + gradient * (double(x) - 15.5) / 31.0;
        // The noise is added after the multiplication, so the brightness change does not scale it.
        // Rounding to float comes last, after the sums in double.
        intensity[i] = static_cast<float>((mean[i] + offset) * bias + noise[i]);
      }
    }
  }
  result.host = hostFromManual(*result.manual);
  return result;
}

// Applies two one-voxel errors in a single pass: label 1 loses the last voxel of each run along
// +x, and background directly below label 2 in z becomes label 2. It reads only the manual labels
// and writes only the new volume, so no change triggers another; working in place would let label
// 2 spread with each slice.
VolumePointer
hostFromManual(const Volume & manual)
{
  const auto size = manual.GetLargestPossibleRegion().GetSize();
  const long sx = long(size[0]);
  const long sy = long(size[1]);
  const long sz = long(size[2]);
  VolumePointer host = createVolumeLike(manual);
  const float * in = manual.GetBufferPointer();
  float * out = host->GetBufferPointer();
  for (long z = 0; z < sz; ++z)
  {
    for (long y = 0; y < sy; ++y)
    {
      for (long x = 0; x < sx; ++x)
      {
        const std::size_t i = std::size_t((z * sy + y) * sx + x);
        float label = in[i];
        // The edge test comes first so that in[i + 1] is never the start of the next row. Any
        // other neighbour ends the run, label 2 included: 1 1 1 2 becomes 1 1 0 2.
        if (label == 1.0f && (x + 1 == sx || in[i + 1] != 1.0f))
        {
          // The voxel stays background even with label 2 above it, since the growth branch is
          // skipped once this one is taken.
          label = 0.0f;
        }
        else if (label == 0.0f && z + 1 < sz && in[i + std::size_t(sx * sy)] == 2.0f)
        {
          label = 2.0f;
        }
        out[i] = label;
      }
    }
  }
  return host;
}

int
phantomTrainingCount(int subjects)
{
  // Rounds up, so 5 subjects give 3 for training and 2 held out. From 2 subjects on, both groups
  // have at least one member.
  return (subjects + 1) / 2;
}

void
writePhantoms(const phantomOptions & options, std::ostream & out)
{
  std::error_code error;
  std::filesystem::create_directories(options.outputDir, error);
  // A folder that already exists is accepted, and files of the same names in it are then written
  // anew.
  if (error || !std::filesystem::is_directory(options.outputDir))
  {
    throw MendError("cannot create the output folder '" + options.outputDir + "'");
  }
  const std::string folder = options.outputDir + "/";
  const int training = phantomTrainingCount(options.subjects);
  std::string manifest = "host\tmanual\tfeature1\n";
  // Copied while the manifest holds nothing but its header, so both tables start with the same
  // columns.
  std::string everySubject = manifest;
  std::string hostPairs = "subject\treference\ttest\n";
  std::string correctedPairs = "subject\treference\ttest\n";
  // All table text is built here, before any volume is made, so the rows stay in subject order
  // however the threads are scheduled later.
  for (int subject = 1; subject <= options.subjects; ++subject)
  {
    const std::string name = subjectName(subject);
    const std::string line = "host-" + name + ".nii.gz\tmanual-" + name + ".nii.gz\timage-" + name + ".nii.gz\n";
    everySubject += line;
    if (subject <= training)
    {
      manifest += line;
    }
    else
    {
      hostPairs += name + "\tmanual-" + name + ".nii.gz\thost-" + name + ".nii.gz\n";
      // No corrected-NNN file is written here; the row only names the file that must exist before
      // this list can be evaluated.
      correctedPairs += name + "\tmanual-" + name + ".nii.gz\tcorrected-" + name + ".nii.gz\n";
    }
  }
  // Shared by both branches and called from several threads in the whole-brain case. It only reads
  // what it captures, takes the writer from its caller and writes files named after its own
  // subject.
  const auto writeSubject = [&](int subject, VolumeWriter * writer)
  {
    const std::string name = subjectName(subject);
    const phantomSubject phantom =
      options.wholeBrain ? makeWholeBrainPhantom(options.seed, subject) : makePhantom(options.seed, subject);
    writeVolumeCompletely(writer, phantom.image, folder + "image-" + name + ".nii.gz");
    writeVolumeCompletely(writer, phantom.manual, folder + "manual-" + name + ".nii.gz");
    writeVolumeCompletely(writer, phantom.host, folder + "host-" + name + ".nii.gz");
  };
  if (options.wholeBrain)
  {
    // A whole-brain subject takes seconds to make and compress: one per
    // thread, each its own files.
    parallelChunks(static_cast<std::size_t>(options.subjects),
                   [&](std::size_t first, std::size_t last)
                   {
                     // The writer holds the state of the file in progress, so each chunk needs its
                     // own.
                     auto writer = VolumeWriter::New();
                     for (std::size_t s = first; s < last; ++s)
                     {
                       // Chunks count from 0 and subjects from 1: the chunk [0, 3) writes subjects
                       // 001 to 003.
                       writeSubject(static_cast<int>(s) + 1, writer);
                     }
                   });
    writeTextFileCompletely(folder + "manifest-all.tsv", everySubject);
  }
  else
  {
    auto writer = VolumeWriter::New();
    for (int subject = 1; subject <= options.subjects; ++subject)
    {
      writeSubject(subject, writer);
    }
  }
  // The lists follow the volumes they name, so an exception from the volume loop above leaves them
  // unwritten.
  writeTextFileCompletely(folder + "manifest-train.tsv", manifest);
  writeTextFileCompletely(folder + "pairs-host.tsv", hostPairs);
  writeTextFileCompletely(folder + "pairs-corrected.tsv", correctedPairs);
  out << "wrote " << options.subjects << (options.wholeBrain ? " whole-brain" : " phantom") << " subjects to '"
      << options.outputDir << "': " << training << " for training (manifest-train.tsv), " << options.subjects - training
      << " held out (pairs-host.tsv, pairs-corrected.tsv)" << (options.wholeBrain ? ", all in manifest-all.tsv" : "")
      << std::endl;
}

int
runMakePhantoms(int argc, const char * const argv[], std::ostream & out, std::ostream & err)
{
  phantomOptions options;
  // The callbacks share one options object: the first fills it and the last reads it.
  return runTool(
    "makePhantoms",
    out,
    err,
    [&]() { return readPhantomCommandLine(argc, argv, options); },
    printPhantomUsage,
    [&]() { writePhantoms(options, out); });
}

} // namespace mend
