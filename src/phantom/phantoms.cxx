// Synthetic phantom subjects. Only +, -, *, / and exact conversions are used
// on floating-point values (all correctly rounded under IEEE 754), never a
// library function such as exp or cos whose last bit may differ between C
// libraries, so the voxels are the same on every machine.
#include "phantom/phantoms.h"

#include "common/imageFiles.h"
#include "common/mendError.h"
#include "version.h"

#include "itkImageRegionIterator.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace mend
{

std::uint64_t
splitMix64::next()
{
  state_ += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

double
splitMix64::uniform()
{
  // 53 bits times a power of two: exact, no rounding anywhere.
  return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0);
}

namespace
{

constexpr std::size_t voxelCount = std::size_t(phantomSizeX) * phantomSizeY * phantomSizeZ;

constexpr double backgroundIntensity = 100.0;
constexpr double label1Intensity = 160.0;
constexpr double label2Intensity = 130.0;
constexpr double noiseAmplitude = 50.0;

// An ellipsoid bent into an egg shape and turned about z, in mm.
struct blob
{
  double centre[3];
  double semiAxis[3];
  double cosine;
  double sine;
  double bulge;

  bool contains(double x, double y, double z) const
  {
    const double dx = x - centre[0];
    const double dy = y - centre[1];
    const double dz = z - centre[2];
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
          const std::size_t before = position[axis] > 0 ? i - std::size_t(step[axis]) : i;
          const std::size_t after = position[axis] + 1 < size[axis] ? i + std::size_t(step[axis]) : i;
          out[i] = (values[before] + 2.0 * values[i] + values[after]) * 0.25;
        }
      }
    }
    values.swap(out);
  }
}

void
writeTextCompletely(const std::string & fileName, const std::string & text)
{
  const std::string partName = fileName + ".part" + std::to_string(static_cast<long>(getpid()));
  {
    std::ofstream out(partName, std::ios::binary);
    out << text;
    out.close();
    if (!out)
    {
      std::remove(partName.c_str());
      throw MendError("cannot write '" + fileName + "'");
    }
  }
  if (std::rename(partName.c_str(), fileName.c_str()) != 0)
  {
    std::remove(partName.c_str());
    throw MendError("cannot write '" + fileName + "': the finished file could not be moved into place");
  }
}

std::string
subjectName(int subject)
{
  char text[16];
  std::snprintf(text, sizeof text, "%03d", subject);
  return text;
}

const char * const usageLines = "Usage: makePhantoms OUTPUT_DIR [--subjects N] [--seed S]\n";

class phantomUsageError : public MendError
{
public:
  using MendError::MendError;
};

bool
parseUnsigned(const std::string & text, std::uint64_t & value)
{
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
  {
    return false;
  }
  errno = 0;
  char * end = nullptr;
  const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0')
  {
    return false;
  }
  value = parsed;
  return true;
}

} // namespace

phantomSubject
makePhantom(std::uint64_t seed, int subject)
{
  // Each subject has its own stream, so subject k is the same whatever the
  // number of subjects asked for.
  splitMix64 seeder(seed);
  splitMix64 rng(seeder.next() + 0xD1B54A32D192ED03ULL * static_cast<std::uint64_t>(subject));
  auto between = [&rng](double low, double high) { return low + (high - low) * rng.uniform(); };

  blob first;
  first.semiAxis[0] = between(4.0, 5.0);
  first.semiAxis[1] = between(5.0, 6.0);
  first.semiAxis[2] = between(4.5, 5.5);
  first.centre[0] = between(13.0, 16.0);
  first.centre[1] = between(10.0, 12.0);
  first.centre[2] = between(15.5, 19.0);
  setTurn(first, between(-0.15, 0.15));
  first.bulge = between(-0.15, 0.15);

  // The second structure leans on the first along y, overlapping it a little
  // so that the two share a face, as neighbouring brain structures do.
  blob second;
  second.semiAxis[0] = between(5.5, 6.5);
  second.semiAxis[1] = between(4.5, 5.5);
  second.semiAxis[2] = between(4.0, 5.0);
  second.centre[0] = first.centre[0] + between(0.5, 2.5);
  second.centre[1] = first.centre[1] + 0.75 * (first.semiAxis[1] + second.semiAxis[1]);
  second.centre[2] = first.centre[2] + between(-1.0, 1.0);
  setTurn(second, between(-0.15, 0.15));
  second.bulge = between(-0.15, 0.15);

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
        const double px = double(x) * phantomSpacingX;
        const double py = double(y) * phantomSpacingY;
        const double pz = double(z) * phantomSpacingZ;
        // The first structure wins where the two overlap.
        const float label = first.contains(px, py, pz) ? 1.0f : second.contains(px, py, pz) ? 2.0f : 0.0f;
        labels[at(x, y, z)] = label;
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
        const double bias = 1.0 + gradient * (double(x) - 15.5) / 31.0;
        intensity[i] = static_cast<float>((mean[i] + offset) * bias + noise[i]);
      }
    }
  }
  result.host = hostFromManual(*result.manual);
  return result;
}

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
        if (label == 1.0f && (x + 1 == sx || in[i + 1] != 1.0f))
        {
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
  return (subjects + 1) / 2;
}

void
writePhantoms(const phantomOptions & options, std::ostream & out)
{
  std::error_code error;
  std::filesystem::create_directories(options.outputDir, error);
  if (error || !std::filesystem::is_directory(options.outputDir))
  {
    throw MendError("cannot create the output folder '" + options.outputDir + "'");
  }
  const std::string folder = options.outputDir + "/";
  const int training = phantomTrainingCount(options.subjects);
  auto writer = VolumeWriter::New();
  std::string manifest = "host\tmanual\tfeature1\n";
  std::string hostPairs = "subject\treference\ttest\n";
  std::string correctedPairs = "subject\treference\ttest\n";
  for (int subject = 1; subject <= options.subjects; ++subject)
  {
    const std::string name = subjectName(subject);
    const phantomSubject phantom = makePhantom(options.seed, subject);
    writeVolumeCompletely(writer, phantom.image, folder + "image-" + name + ".nii.gz");
    writeVolumeCompletely(writer, phantom.manual, folder + "manual-" + name + ".nii.gz");
    writeVolumeCompletely(writer, phantom.host, folder + "host-" + name + ".nii.gz");
    if (subject <= training)
    {
      manifest += "host-" + name + ".nii.gz\tmanual-" + name + ".nii.gz\timage-" + name + ".nii.gz\n";
    }
    else
    {
      hostPairs += name + "\tmanual-" + name + ".nii.gz\thost-" + name + ".nii.gz\n";
      correctedPairs += name + "\tmanual-" + name + ".nii.gz\tcorrected-" + name + ".nii.gz\n";
    }
  }
  writeTextCompletely(folder + "manifest-train.tsv", manifest);
  writeTextCompletely(folder + "pairs-host.tsv", hostPairs);
  writeTextCompletely(folder + "pairs-corrected.tsv", correctedPairs);
  out << "wrote " << options.subjects << " phantom subjects to '" << options.outputDir << "': " << training
      << " for training (manifest-train.tsv), " << options.subjects - training
      << " held out (pairs-host.tsv, pairs-corrected.tsv)" << std::endl;
}

int
runMakePhantoms(int argc, const char * const argv[], std::ostream & out, std::ostream & err)
{
  phantomOptions options;
  try
  {
    std::vector<std::string> positional;
    bool subjectsGiven = false;
    bool seedGiven = false;
    for (int i = 1; i < argc; ++i)
    {
      const std::string arg = argv[i];
      if (arg == "--help" || arg == "-h")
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
               "  --subjects N  number of subjects, 2 to 999 (default 8)\n"
               "  --seed S      seed of the random variation, 0 to 2^64-1 (default 1)\n";
        return 0;
      }
      if (arg == "--version")
      {
        out << "makePhantoms " << MEND_VERSION << std::endl;
        return 0;
      }
      if (arg.size() < 2 || arg[0] != '-')
      {
        positional.push_back(arg);
        continue;
      }
      std::string name = arg;
      std::string value;
      const std::size_t equals = arg.find('=');
      if (equals != std::string::npos)
      {
        name = arg.substr(0, equals);
        value = arg.substr(equals + 1);
      }
      if (name != "--subjects" && name != "--seed")
      {
        throw phantomUsageError("unknown option '" + arg + "'");
      }
      if (equals == std::string::npos)
      {
        if (i + 1 >= argc)
        {
          throw phantomUsageError(name + " needs a value");
        }
        value = argv[++i];
      }
      std::uint64_t number = 0;
      if (name == "--subjects")
      {
        if (subjectsGiven || !parseUnsigned(value, number) || number < 2 || number > 999)
        {
          throw phantomUsageError(subjectsGiven ? "--subjects is given twice"
                                                : "--subjects '" + value + "' is not a number from 2 to 999");
        }
        subjectsGiven = true;
        options.subjects = static_cast<int>(number);
      }
      else
      {
        if (seedGiven || !parseUnsigned(value, number))
        {
          throw phantomUsageError(seedGiven ? "--seed is given twice"
                                            : "--seed '" + value + "' is not a whole number from 0 to 2^64-1");
        }
        seedGiven = true;
        options.seed = number;
      }
    }
    if (positional.size() != 1)
    {
      throw phantomUsageError(positional.empty() ? std::string("OUTPUT_DIR is needed")
                                                 : "one OUTPUT_DIR is needed, but " +
                                                     std::to_string(positional.size()) + " arguments are given");
    }
    options.outputDir = positional[0];
  }
  catch (const phantomUsageError & error)
  {
    err << "makePhantoms: " << error.what() << '\n' << usageLines;
    return 2;
  }
  try
  {
    writePhantoms(options, out);
    return 0;
  }
  catch (const MendError & error)
  {
    err << "makePhantoms: " << error.what() << std::endl;
  }
  catch (const itk::ExceptionObject & error)
  {
    err << "makePhantoms: " << error.GetDescription() << std::endl;
  }
  return 1;
}

} // namespace mend
