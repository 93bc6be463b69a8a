// Feature vectors read straight from the buffers by precomputed offsets.
#include "correct/featureVector.h"

#include "boost/scanWidth.h"
#include "common/mendError.h"
#include "correct/featureSubset.h"
#include "correct/patchValues.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "correct/patchValuesKernel.h"

namespace mend
{

// The narrowest of the three readings patchValues() chooses from; an SSE2 register holds two
// doubles.
void
readPatchValuesSse2(const float * from, std::size_t count, bool centered, double mean, double * to)
{
  readPatchValues<2>(from, count, centered, mean, to);
}

namespace
{

using patchValuesFunction = void (*)(const float *, std::size_t, bool, double, double *);

// The widest reading this processor runs; every width gives the same bits.
patchValuesFunction
patchValues()
{
  // A function-local static is initialised once, even when several threads arrive together, so the
  // processor is asked a single time and later calls just return the pointer.
  static const patchValuesFunction chosen =
    widestKernel<patchValuesFunction>(readPatchValuesAvx512, readPatchValuesAvx2, readPatchValuesSse2);
  return chosen;
}

} // namespace

// With P patch values (patch voxels times channels, the host being one channel), the base entries
// number B = 3 + P and the position products 3 B - 3, so the total is 4 B - 3 = 4 P + 9. Radii
// 1,1,0 with one feature image give P = 3 * 3 * 1 * 2 = 18 and 81 entries.
std::int32_t
computeFeatureCount(const sampleSettings & settings, int featureImageCount)
{
  const int patchRadiusX = settings.patchRadiusX;
  const int patchRadiusY = settings.patchRadiusY;
  const int patchRadiusZ = settings.patchRadiusZ;
  const std::string what = "patch radii " + std::to_string(patchRadiusX) + "," + std::to_string(patchRadiusY) + "," +
                           std::to_string(patchRadiusZ) + " with " + std::to_string(featureImageCount) +
                           " feature images";
  // Must come before the product: a negative radius would make a factor negative, and the early
  // stop below relies on a count that never shrinks.
  if (patchRadiusX < 0 || patchRadiusY < 0 || patchRadiusZ < 0 || featureImageCount < 0)
  {
    throw MendError(what + ": negative values are refused");
  }
  // Every factor is at least 1, so the count only grows: stopping at the bound
  // keeps every intermediate product far from overflowing 64 bits.
  const std::int64_t factors[] = { 2 * std::int64_t(patchRadiusX) + 1,
                                   2 * std::int64_t(patchRadiusY) + 1,
                                   2 * std::int64_t(patchRadiusZ) + 1,
                                   std::int64_t(featureImageCount) + 1,
                                   4 };
  std::int64_t count = 1;
  for (const std::int64_t factor : factors)
  {
    count *= factor;
    // The count stays above the bound after the break, so the last test still sees it and throws.
    if (count > maxFeatureCount)
    {
      break;
    }
  }
  // The 9 covers the three positions and their share of the products. Adding it can itself pass
  // the bound, hence the second test.
  if (count <= maxFeatureCount)
  {
    count += 9;
  }
  if (count > maxFeatureCount)
  {
    throw MendError(what + " give more than " + std::to_string(maxFeatureCount) +
                    " features per voxel; refused, since one feature vector alone would need over 128 MiB");
  }
  return static_cast<std::int32_t>(count);
}

// Appends the products of each position value with the base entries from that position on, so a
// pair such as f[0] * f[1] appears once. For baseCount 4 the three blocks hold 4, 3 and 2
// products, filling entries 4 to 12. The array needs room for 4 * baseCount - 3 values, and
// featureSubset::decode() relies on this exact order.
void
appendPositionProducts(double * featureVector, std::int64_t baseCount)
{
  std::int64_t w = baseCount;
  for (std::int64_t i = 0; i < 3; ++i)
  {
    const double fi = featureVector[i];
    for (std::int64_t j = i; j < baseCount; ++j)
    {
      featureVector[w++] = fi * featureVector[j];
    }
  }
}

// Delegates to the constructor without means, which sets every channel uncentred, then turns
// centering on for the feature images.
featureVectorBuilder::featureVectorBuilder(const Volume & hostSegmentation,
                                           const std::vector<VolumePointer> & featureVolumes,
                                           const std::vector<double> & featureMeans,
                                           const sampleSettings & settings,
                                           const std::array<double, 3> & centerLocation)
  : featureVectorBuilder(hostSegmentation, featureVolumes, settings, centerLocation)
{
  if (featureMeans.size() != featureVolumes.size())
  {
    throw MendError("feature vectors need one mean per feature image");
  }
  for (std::size_t k = 0; k < featureMeans.size(); ++k)
  {
    // Channel 0 is the host segmentation, so image k is channel k + 1 and the host's labels are
    // read without a mean taken off.
    m_Means[k + 1] = featureMeans[k];
    m_Centered[k + 1] = 1;
  }
}

// Prepares everything fill() needs per voxel: the channel buffers, host first, and the patch as
// offsets into them. Only bare buffer pointers are put in m_Channels, so the volumes must stay
// allocated and unmoved while the builder is in use.
featureVectorBuilder::featureVectorBuilder(const Volume & hostSegmentation,
                                           const std::vector<VolumePointer> & featureVolumes,
                                           const sampleSettings & settings,
                                           const std::array<double, 3> & centerLocation)
  : m_Radius{ settings.patchRadiusX, settings.patchRadiusY, settings.patchRadiusZ }
  , m_CenterLocation(centerLocation)
{
  // Comes first so that refused settings throw before a huge patch offset list is built.
  m_NFeature = computeFeatureCount(settings, static_cast<int>(featureVolumes.size()));
  const auto region = hostSegmentation.GetBufferedRegion();
  m_Start = region.GetIndex();
  for (unsigned axis = 0; axis < 3; ++axis)
  {
    m_Size[axis] = static_cast<std::int64_t>(region.GetSize()[axis]);
  }
  m_Channels.push_back(hostSegmentation.GetBufferPointer());
  for (const auto & volume : featureVolumes)
  {
    // The offsets below are the host's; a volume of another shape would be read
    // at the wrong voxels, or past its end.
    if (volume->GetBufferedRegion() != region)
    {
      throw MendError("feature image is " + sizeText(*volume) + " but the segmentation is " +
                      sizeText(hostSegmentation));
    }
    m_Channels.push_back(volume->GetBufferPointer());
  }
  m_Means.assign(m_Channels.size(), 0.0);
  m_Centered.assign(m_Channels.size(), 0);
  // z runs fastest and x slowest. This order fixes which entry each patch voxel gets:
  // fillClamped() repeats the same loops and fillPatchRow() inverts them, so all three must change
  // together.
  for (int a = -m_Radius[0]; a <= m_Radius[0]; ++a)
  {
    for (int b = -m_Radius[1]; b <= m_Radius[1]; ++b)
    {
      for (int c = -m_Radius[2]; c <= m_Radius[2]; ++c)
      {
        // With a grid of 100 by 50 voxels per slice, the step (1, 0, -1) becomes 1 + 100 * (0 -
        // 50) = -4999.
        m_PatchOffsets.push_back(a + m_Size[0] * (b + m_Size[1] * std::int64_t(c)));
      }
    }
  }
}

// Turns a buffer offset, x fastest, back into an image index. In a 10 by 5 grid offset 67 is x 7,
// y 6 % 5 = 1 and z 67 / 50 = 1, each added to the region's start.
VolumeIndex
featureVectorBuilder::indexOf(std::int64_t offset) const
{
  VolumeIndex v;
  v[0] = m_Start[0] + offset % m_Size[0];
  v[1] = m_Start[1] + (offset / m_Size[0]) % m_Size[1];
  v[2] = m_Start[2] + offset / (m_Size[0] * m_Size[1]);
  return v;
}

// Writes one full vector: three positions relative to the center, then the patch values, then the
// products. `offset` counts voxels from the start of the buffer, and `featureVector` needs room
// for m_NFeature values.
void
featureVectorBuilder::fill(std::int64_t offset, double * featureVector) const
{
  const VolumeIndex v = indexOf(offset);
  featureVector[0] = static_cast<double>(v[0]) - m_CenterLocation[0];
  featureVector[1] = static_cast<double>(v[1]) - m_CenterLocation[1];
  featureVector[2] = static_cast<double>(v[2]) - m_CenterLocation[2];
  bool inside = true;
  for (unsigned axis = 0; axis < 3; ++axis)
  {
    const std::int64_t local = v[axis] - m_Start[axis];
    // The whole patch has to fit on each axis: with radius 2 and size 10, local positions 2 to 7
    // pass.
    inside = inside && local >= m_Radius[axis] && local + m_Radius[axis] < m_Size[axis];
  }
  if (!inside)
  {
    // The clamped path writes the same layout and appends the products itself, so nothing is left
    // to do here.
    fillClamped(v, featureVector);
    return;
  }
  double * entry = featureVector + 3;
  const std::size_t channelCount = m_Channels.size();
  // Channels vary fastest within a patch voxel, so the value of channel k at patch voxel p is
  // entry 3 + p * channelCount + k.
  for (const std::int64_t patchOffset : m_PatchOffsets)
  {
    const std::int64_t at = offset + patchOffset;
    for (std::size_t channel = 0; channel < channelCount; ++channel)
    {
      *entry++ = channelValue(channel, at);
    }
  }
  // The distance written so far is the number of base entries, positions included.
  appendPositionProducts(featureVector, entry - featureVector);
}

// The caller must have set the three position values already, since the products formed at the end
// read them.
void
featureVectorBuilder::fillClamped(const VolumeIndex & v, double * featureVector) const
{
  // Zero-flux Neumann: a position outside the volume reads the nearest voxel
  // inside it, axis by axis, as the neighbourhood iterators do.
  auto clamp = [&](std::int64_t position, unsigned axis)
  { return std::min(std::max(position - m_Start[axis], std::int64_t(0)), m_Size[axis] - 1); };
  double * entry = featureVector + 3;
  for (int a = -m_Radius[0]; a <= m_Radius[0]; ++a)
  {
    for (int b = -m_Radius[1]; b <= m_Radius[1]; ++b)
    {
      for (int c = -m_Radius[2]; c <= m_Radius[2]; ++c)
      {
        // Each axis is clamped on its own to 0 .. size - 1: on an axis of 10 voxels, local
        // position -2 reads 0 and 10 reads 9. A patch voxel past a corner therefore reads the
        // corner voxel.
        const std::int64_t at = clamp(v[0] + a, 0) + m_Size[0] * (clamp(v[1] + b, 1) + m_Size[1] * clamp(v[2] + c, 2));
        for (std::size_t channel = 0; channel < m_Channels.size(); ++channel)
        {
          *entry++ = channelValue(channel, at);
        }
      }
    }
  }
  appendPositionProducts(featureVector, entry - featureVector);
}

// Gathers for a batch of voxels only the rows `subset` needs, in dependency order: positions,
// patch values, then products of those rows. `columns` must be built for the same subset, as its
// row count sizes the buffer. It also lends its `inside` and `runStarts` as working space, so
// threads filling at the same time each need their own.
void
featureVectorBuilder::fillColumns(const featureSubset & subset,
                                  const std::int64_t * offsets,
                                  std::size_t count,
                                  featureColumns & columns) const
{
  // Entry numbers mean something only for one vector length, so a subset made for another layout
  // is refused, as is a batch longer than a row.
  if (subset.NFeature() != m_NFeature || count > columns.capacity())
  {
    throw MendError("gathered features of " + std::to_string(subset.NFeature()) + " entries for " +
                    std::to_string(count) + " voxels do not fit vectors of " + std::to_string(m_NFeature) +
                    " entries in columns for " + std::to_string(columns.capacity()));
  }
  if (count == 0)
  {
    return;
  }
  unsigned char * inside = columns.inside().data();
  std::vector<std::size_t> & runStarts = columns.runStarts();
  runStarts.clear();
  double * positions[3] = { columns.row(0), columns.row(1), columns.row(2) };
  bool allInside = true;
  VolumeIndex v{};
  for (std::size_t j = 0; j < count; ++j)
  {
    // The voxels of a region follow each other along x: stepping the index
    // spares the divisions, and gives the index indexOf() would.
    const bool next = j > 0 && offsets[j] == offsets[j - 1] + 1;
    // A run is a stretch of consecutive offsets. Offsets 5, 6, 7, 20, 21 start runs at 0 and 3. A
    // run may pass the end of an x row, as the buffer goes on without a gap there.
    if (!next)
    {
      runStarts.push_back(j);
    }
    // The short step holds only within an x row. At its end the offset still grows by one, but x
    // returns to the start and y or z moves, so indexOf() works it out anew.
    if (next && v[0] + 1 - m_Start[0] < m_Size[0])
    {
      ++v[0];
    }
    else
    {
      v = indexOf(offsets[j]);
    }
    positions[0][j] = static_cast<double>(v[0]) - m_CenterLocation[0];
    positions[1][j] = static_cast<double>(v[1]) - m_CenterLocation[1];
    positions[2][j] = static_cast<double>(v[2]) - m_CenterLocation[2];
    bool in = true;
    for (unsigned axis = 0; axis < 3; ++axis)
    {
      const std::int64_t local = v[axis] - m_Start[axis];
      in = in && local >= m_Radius[axis] && local + m_Radius[axis] < m_Size[axis];
    }
    inside[j] = in ? 1 : 0;
    allInside = allInside && in;
  }
  // Closes the last run: run r spans runStarts[r] up to runStarts[r + 1], so the list is one
  // longer than the number of runs.
  runStarts.push_back(count);
  const std::vector<std::int32_t> & patchEntries = subset.patchEntries();
  for (std::size_t k = 0; k < patchEntries.size(); ++k)
  {
    // A null run list selects the voxel-by-voxel path. One voxel whose patch leaves the volume is
    // enough to send the whole batch there.
    fillPatchRow(patchEntries[k], offsets, count, inside, allInside ? &runStarts : nullptr, columns.row(3 + k));
  }
  // The products as appendPositionProducts forms them: position value times entry.
  const std::vector<featureSubset::product> & products = subset.products();
  const std::size_t firstProductRow = 3 + patchEntries.size();
  // A product's factor and base are both row numbers of positions or patch values, never of
  // another product, so the products can be formed in any order once those rows are filled.
  for (std::size_t r = 0; r < products.size(); ++r)
  {
    const double * factor = columns.row(static_cast<std::size_t>(products[r].factor));
    const double * base = columns.row(static_cast<std::size_t>(products[r].base));
    double * out = columns.row(firstProductRow + r);
    for (std::size_t j = 0; j < count; ++j)
    {
      out[j] = factor[j] * base[j];
    }
  }
}

// Fills one row with base entry `entry` for every voxel of the batch. The entry must be a patch
// value, 3 or above and below the first product. `runStarts` may be given only when every patch
// lies inside, because that path reads the buffer without clamping.
void
featureVectorBuilder::fillPatchRow(std::int32_t entry,
                                   const std::int64_t * offsets,
                                   std::size_t count,
                                   const unsigned char * inside,
                                   const std::vector<std::size_t> * runStarts,
                                   double * row) const
{
  const std::size_t channelCount = m_Channels.size();
  // Undoes the entry order of fill(). With two channels, entry 8 is position 5, which is channel 1
  // of patch voxel 2.
  const std::size_t position = static_cast<std::size_t>(entry - 3);
  const std::size_t channel = position % channelCount;
  const std::size_t patch = position / channelCount;
  const std::int64_t patchOffset = m_PatchOffsets[patch];
  const float * values = m_Channels[channel];
  const bool centered = m_Centered[channel] != 0;
  const double mean = m_Means[channel];
  if (runStarts != nullptr)
  {
    // Every patch inside: each run of voxels reads one run of the buffer, with
    // the conversions of channelValue, at the processor's vector width.
    const patchValuesFunction read = patchValues();
    for (std::size_t r = 0; r + 1 < runStarts->size(); ++r)
    {
      const std::size_t first = (*runStarts)[r];
      const std::size_t last = (*runStarts)[r + 1];
      // Voxel j of the run reads the value (j - first) after the first one.
      read(values + offsets[first] + patchOffset, last - first, centered, mean, row + first);
    }
    return;
  }
  // Some patch leaves the volume: those voxels read clamped, as fillClamped does.
  const std::int64_t spanZ = 2 * std::int64_t(m_Radius[2]) + 1;
  const std::int64_t spanY = 2 * std::int64_t(m_Radius[1]) + 1;
  const std::int64_t p = static_cast<std::int64_t>(patch);
  // Recovers the patch step from its number, inverting the constructor's loops. With radii 1,1,1,
  // patch 14 gives a = 14 / 9 - 1 = 0, b = (14 / 3) % 3 - 1 = 0 and c = 14 % 3 - 1 = 1.
  const std::int64_t a = p / (spanY * spanZ) - m_Radius[0];
  const std::int64_t b = (p / spanZ) % spanY - m_Radius[1];
  const std::int64_t c = p % spanZ - m_Radius[2];
  auto clamp = [&](std::int64_t at, unsigned axis)
  { return std::min(std::max(at - m_Start[axis], std::int64_t(0)), m_Size[axis] - 1); };
  for (std::size_t j = 0; j < count; ++j)
  {
    std::int64_t at = offsets[j] + patchOffset;
    // For such a voxel the plain offset may point at a wrong row or outside the buffer, so it is
    // replaced before anything is read.
    if (inside[j] == 0)
    {
      const VolumeIndex v = indexOf(offsets[j]);
      at = clamp(v[0] + a, 0) + m_Size[0] * (clamp(v[1] + b, 1) + m_Size[1] * clamp(v[2] + c, 2));
    }
    row[j] = channelValue(channel, at);
  }
}

} // namespace mend
