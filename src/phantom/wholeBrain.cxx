// Synthetic whole-brain subjects. As for the demo phantoms, only correctly
// rounded operations (+, -, *, /, square roots) and exact conversions touch
// floating-point values, so the voxels are the same on every machine: the
// folds come from Chebyshev polynomials, cos(k t) written without a cosine.
#include "phantom/wholeBrain.h"

#include "common/mendError.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace mend
{

namespace
{

constexpr int foldCount = 12;

// The background, fluid, grey and white intensity levels of a T1-like image.
constexpr double levelOutside = 15.0;
constexpr double levelCsf = 45.0;
constexpr double levelGrey = 105.0;
constexpr double levelWhite = 150.0;
constexpr double noiseStandardDeviation = 6.0;

struct fold
{
  double direction[3];
  int degree;
  double amplitude;
};

struct ellipsoid
{
  double center[3];
  double semiAxis[3];

  bool contains(const double p[3]) const
  {
    double sum = 0.0;
    for (int axis = 0; axis < 3; ++axis)
    {
      const double d = (p[axis] - center[axis]) / semiAxis[axis];
      sum += d * d;
    }
    return sum <= 1.0;
  }
};

// The shape of one head, in mm from the center of the grid.
struct brainShape
{
  double center[3];
  double semiAxis[3];
  fold folds[foldCount];
  double foldBound; // the sum of the folds' amplitudes: |folding| never exceeds it
  double thicknessDirection[3];
  double outerDirection[3];
  ellipsoid ventricles[2];
};

constexpr double whiteLevel = 0.80; // the grey-white boundary without folds, in units of the semi-axes
constexpr double thickness = 0.07;  // the cortex, in the same units (about 4.5 mm)
constexpr double thicknessSpread = 0.012;
constexpr double outerLevel = 0.95;  // the outer boundary of the fluid, without folds
constexpr double outerFolding = 0.7; // the share of the folds that the outer boundary follows
constexpr double outerSpread = 0.01;
constexpr double fluidLeast = 0.01; // the thinnest fluid layer outside the cortex

// Chebyshev polynomial T_k(t) = cos(k arccos t) by its recurrence.
double
chebyshev(int degree, double t)
{
  double previous = 1.0;
  double current = t;
  if (degree == 0)
  {
    return previous;
  }
  for (int k = 1; k < degree; ++k)
  {
    const double next = 2.0 * t * current - previous;
    previous = current;
    current = next;
  }
  return current;
}

double
dot(const double a[3], const double b[3])
{
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A direction drawn uniformly from the cube and made a unit vector (never near 0).
void
randomDirection(splitMix64 & rng, double direction[3])
{
  for (;;)
  {
    double length2 = 0.0;
    for (int axis = 0; axis < 3; ++axis)
    {
      direction[axis] = 2.0 * rng.uniform() - 1.0;
      length2 += direction[axis] * direction[axis];
    }
    if (length2 > 0.04 && length2 <= 1.0)
    {
      const double length = std::sqrt(length2);
      for (int axis = 0; axis < 3; ++axis)
      {
        direction[axis] /= length;
      }
      return;
    }
  }
}

brainShape
drawShape(splitMix64 & rng)
{
  auto between = [&rng](double low, double high) { return low + (high - low) * rng.uniform(); };
  brainShape shape;
  const double scale = between(0.95, 1.05);
  const double semiAxis[3] = { 66.0, 84.0, 62.0 };
  for (int axis = 0; axis < 3; ++axis)
  {
    shape.semiAxis[axis] = semiAxis[axis] * scale * between(0.97, 1.03);
    shape.center[axis] = between(-3.0, 3.0);
  }
  shape.foldBound = 0.0;
  for (auto & f : shape.folds)
  {
    randomDirection(rng, f.direction);
    f.degree = 8 + static_cast<int>(rng.next() % 13);
    f.amplitude = between(0.015, 0.03) * (rng.uniform() < 0.5 ? -1.0 : 1.0);
    shape.foldBound += f.amplitude < 0.0 ? -f.amplitude : f.amplitude;
  }
  randomDirection(rng, shape.thicknessDirection);
  randomDirection(rng, shape.outerDirection);
  for (int side = 0; side < 2; ++side)
  {
    ellipsoid & v = shape.ventricles[side];
    v.center[0] = shape.center[0] + (side == 0 ? -1.0 : 1.0) * between(7.0, 10.0) * scale;
    v.center[1] = shape.center[1] + between(2.0, 8.0) * scale;
    v.center[2] = shape.center[2] + between(5.0, 10.0) * scale;
    v.semiAxis[0] = between(4.0, 6.0) * scale;
    v.semiAxis[1] = between(18.0, 24.0) * scale;
    v.semiAxis[2] = between(6.0, 9.0) * scale;
  }
  return shape;
}

// The host's outward move of the grey-white boundary at a point, in mm:
// 0.3 mm at the -x, -z corner of the head up to 1.5 mm at the +x, +z one.
double
hostShift(const brainShape & shape, const double p[3])
{
  const double x = std::min(1.0, std::max(-1.0, (p[0] - shape.center[0]) / shape.semiAxis[0]));
  const double z = std::min(1.0, std::max(-1.0, (p[2] - shape.center[2]) / shape.semiAxis[2]));
  return 0.3 + 0.6 * (1.0 + 0.5 * x + 0.5 * z);
}

// The true and the host label at a point.
void
labelsAt(const brainShape & shape, const double p[3], float & manual, float & host)
{
  double q[3];
  double rho2 = 0.0;
  for (int axis = 0; axis < 3; ++axis)
  {
    q[axis] = (p[axis] - shape.center[axis]) / shape.semiAxis[axis];
    rho2 += q[axis] * q[axis];
  }
  const double outerBound = std::max(outerLevel + outerFolding * shape.foldBound + outerSpread,
                                     whiteLevel + shape.foldBound + thickness + thicknessSpread + fluidLeast);
  if (rho2 >= outerBound * outerBound)
  {
    manual = host = 0.0f;
    return;
  }
  const double rho = std::sqrt(rho2);
  // The host's shift in units of the semi-axes (the mean one, about 70 mm).
  const double meanAxis = (shape.semiAxis[0] + shape.semiAxis[1] + shape.semiAxis[2]) / 3.0;
  const double shift = hostShift(shape, p) / meanAxis;
  const double deepest = whiteLevel - shape.foldBound;
  if (rho < deepest)
  {
    const bool ventricle = shape.ventricles[0].contains(p) || shape.ventricles[1].contains(p);
    manual = host = ventricle ? wholeBrainCsf : wholeBrainWhite;
    return;
  }
  double u[3] = { 0.0, 0.0, 1.0 };
  if (rho > 0.0)
  {
    for (int axis = 0; axis < 3; ++axis)
    {
      u[axis] = q[axis] / rho;
    }
  }
  double folding = 0.0;
  for (const auto & f : shape.folds)
  {
    folding += f.amplitude * chebyshev(f.degree, dot(u, f.direction));
  }
  const double white = whiteLevel + folding;
  const double pial = white + thickness + thicknessSpread * dot(u, shape.thicknessDirection);
  const double outer =
    std::max(outerLevel + outerFolding * folding + outerSpread * dot(u, shape.outerDirection), pial + fluidLeast);
  auto classify = [&](double whiteBoundary)
  {
    if (rho < whiteBoundary)
    {
      return wholeBrainWhite;
    }
    if (rho < pial && rho < outer)
    {
      return wholeBrainGrey;
    }
    return rho < outer ? wholeBrainCsf : 0.0f;
  };
  manual = classify(white);
  host = classify(std::min(white + shift, pial));
}

double
levelOf(float label)
{
  return label == wholeBrainWhite  ? levelWhite
         : label == wholeBrainGrey ? levelGrey
         : label == wholeBrainCsf  ? levelCsf
                                   : levelOutside;
}

// Separable [1 2 1]/4 smoothing, the edge voxel standing in for its missing
// neighbour; sums in a fixed order.
void
smooth(std::vector<double> & values, const long size[3])
{
  const long step[3] = { 1, size[0], size[0] * size[1] };
  std::vector<double> out(values.size());
  for (int axis = 0; axis < 3; ++axis)
  {
    std::size_t i = 0;
    for (long z = 0; z < size[2]; ++z)
    {
      for (long y = 0; y < size[1]; ++y)
      {
        for (long x = 0; x < size[0]; ++x, ++i)
        {
          const long position[3] = { x, y, z };
          const std::size_t before = position[axis] > 0 ? i - std::size_t(step[axis]) : i;
          const std::size_t after = position[axis] + 1 < size[axis] ? i + std::size_t(step[axis]) : i;
          out[i] = (values[before] + 2.0 * values[i] + values[after]) * 0.25;
        }
      }
    }
    values.swap(out);
  }
}

} // namespace

phantomSubject
makeWholeBrainPhantom(std::uint64_t seed, int subject, unsigned coarsening)
{
  if (coarsening < 1 || wholeBrainSizeY % coarsening != 0 || wholeBrainSizeX % coarsening != 0 ||
      wholeBrainSizeZ % coarsening != 0)
  {
    throw MendError("the whole-brain grid cannot be coarsened by " + std::to_string(coarsening));
  }
  const long size[3] = { long(wholeBrainSizeX / coarsening),
                         long(wholeBrainSizeY / coarsening),
                         long(wholeBrainSizeZ / coarsening) };
  const double spacing[3] = { wholeBrainSpacingX * coarsening,
                              wholeBrainSpacingY * coarsening,
                              wholeBrainSpacingZ * coarsening };
  auto makeVolume = [&]()
  {
    auto volume = Volume::New();
    Volume::SizeType volumeSize;
    Volume::SpacingType volumeSpacing;
    for (unsigned axis = 0; axis < 3; ++axis)
    {
      volumeSize[axis] = static_cast<Volume::SizeValueType>(size[axis]);
      volumeSpacing[axis] = spacing[axis];
    }
    volume->SetRegions(Volume::RegionType(volumeSize));
    volume->SetSpacing(volumeSpacing);
    volume->Allocate();
    return volume;
  };

  // Each subject has its own stream, so subject k is the same whatever the
  // number of subjects asked for; it differs from the demo phantoms' streams.
  splitMix64 seeder(seed ^ 0x57484F4C45425241ULL);
  splitMix64 rng(seeder.next() + std::uint64_t{ 0xD1B54A32D192ED03ULL } * static_cast<std::uint64_t>(subject));
  const brainShape shape = drawShape(rng);
  auto between = [&rng](double low, double high) { return low + (high - low) * rng.uniform(); };
  const double gain = between(0.9, 1.1);
  const double biasX = between(-0.1, 0.1);
  const double biasY = between(-0.08, 0.0);
  const double biasZ = between(-0.08, 0.08);

  phantomSubject result;
  result.manual = makeVolume();
  result.host = makeVolume();
  float * manual = result.manual->GetBufferPointer();
  float * host = result.host->GetBufferPointer();
  const std::size_t count = std::size_t(size[0]) * std::size_t(size[1]) * std::size_t(size[2]);
  std::vector<double> mean(count);
  std::size_t i = 0;
  for (long z = 0; z < size[2]; ++z)
  {
    for (long y = 0; y < size[1]; ++y)
    {
      for (long x = 0; x < size[0]; ++x, ++i)
      {
        // Voxel centers in mm from the center of the grid.
        const double p[3] = { (double(x) + 0.5 - 0.5 * double(size[0])) * spacing[0],
                              (double(y) + 0.5 - 0.5 * double(size[1])) * spacing[1],
                              (double(z) + 0.5 - 0.5 * double(size[2])) * spacing[2] };
        labelsAt(shape, p, manual[i], host[i]);
        mean[i] = levelOf(manual[i]);
      }
    }
  }
  // Partial volume at the tissue boundaries.
  smooth(mean, size);

  result.image = makeVolume();
  float * intensity = result.image->GetBufferPointer();
  // A sum of four uniform draws has standard deviation sqrt(1/3).
  const double noiseScale = noiseStandardDeviation * 1.7320508075688772;
  i = 0;
  for (long z = 0; z < size[2]; ++z)
  {
    for (long y = 0; y < size[1]; ++y)
    {
      for (long x = 0; x < size[0]; ++x, ++i)
      {
        // The bias field: smooth, a few per cent across the head.
        const double bx = (double(x) + 0.5 - 0.5 * double(size[0])) / (0.5 * double(size[0]));
        const double by = (double(y) + 0.5 - 0.5 * double(size[1])) / (0.5 * double(size[1]));
        const double bz = (double(z) + 0.5 - 0.5 * double(size[2])) / (0.5 * double(size[2]));
        const double bias = gain * (1.0 + biasX * bx + biasY * by * by + biasZ * bz + 0.04 * bx * bz);
        // One draw per statement: the order in which the operands of + are
        // evaluated is left to the compiler.
        double sum = rng.uniform();
        sum += rng.uniform();
        sum += rng.uniform();
        sum += rng.uniform();
        intensity[i] = static_cast<float>(mean[i] * bias + (sum - 2.0) * noiseScale);
      }
    }
  }
  return result;
}

} // namespace mend
