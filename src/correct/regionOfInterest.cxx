// Preparation of one label: images, region masks, feature means, region of interest.
#include "correct/regionOfInterest.h"

#include "common/mendError.h"
#include "common/parallel.h"
#include "common/voxelChecks.h"
#include "correct/featureVector.h"
#include "correct/labelPattern.h"
#include "spatial/dilate.h"

#include <algorithm>
#include <climits>

namespace mend
{

std::vector<VolumePointer>
loadFeatureVolumes(const std::vector<std::string> & featurePatterns,
                   int label,
                   const Volume & hostSegmentation,
                   std::ostream & out)
{
  std::vector<VolumePointer> featureVolumes;
  for (const auto & pattern : featurePatterns)
  {
    const std::string name = expandLabelPattern(pattern, label);
    out << "loading " << name << std::endl;
    // A fresh reader per image: a reader's next read would overwrite the
    // volume it handed out.
    auto reader = VolumeReader::New();
    readVolumeWith(reader, name);
    VolumePointer volume = reader->GetOutput();
    volume->DisconnectPipeline();
    checkFeatureVolume(*volume, name, hostSegmentation);
    featureVolumes.push_back(volume);
  }
  return featureVolumes;
}

void
checkFeatureVolume(const Volume & volume, const std::string & name, const Volume & hostSegmentation)
{
  requireSameSize(volume, "feature image", name, hostSegmentation);
  // One NaN or infinite voxel would make the label's feature mean NaN.
  requireFiniteVoxels(volume, "feature image", name);
}

VolumePointer
loadMaskImage(const std::string & maskPattern,
              int label,
              VolumeReader * maskReader,
              const Volume & hostSegmentation,
              std::ostream & out)
{
  const std::string name = expandLabelPattern(maskPattern, label);
  out << name << std::endl;
  // Each label reads its mask again, even when the name did not change, and
  // the whole of it: a reused reader would otherwise keep the requested region
  // of an earlier image (trainMend reads subjects of different sizes).
  readVolumeWith(maskReader, name);
  VolumePointer mask = maskReader->GetOutput();
  requireSameSize(*mask, "mask image", name, hostSegmentation);
  return mask;
}

namespace
{

// The mean of `volume` over the marked voxels of `foreground`: the voxels
// are added in buffer order, as the walk over the whole volume adds them
// (nothing outside the mask's box is marked), so the sum has the same bits.
std::pair<double, std::int64_t>
foregroundMean(const Volume & volume, const boxMask & foreground)
{
  const auto region = volume.GetBufferedRegion();
  const std::int64_t nx = static_cast<std::int64_t>(region.GetSize(0));
  const std::int64_t ny = static_cast<std::int64_t>(region.GetSize(1));
  const float * values = volume.GetBufferPointer();
  const voxelBox & box = foreground.box;
  double sum = 0.0;
  std::int64_t sampleCount = 0;
  for (std::int64_t z = box.start[2]; z < box.start[2] + box.size[2] && !box.empty(); ++z)
  {
    for (std::int64_t y = box.start[1]; y < box.start[1] + box.size[1]; ++y)
    {
      const float * row = values + nx * (y + ny * z) + box.start[0];
      const std::uint8_t * inside = foreground.row(y, z);
      for (std::int64_t x = 0; x < box.size[0]; ++x)
      {
        if (inside[x] != 0)
        {
          sum += static_cast<double>(row[x]);
          ++sampleCount;
        }
      }
    }
  }
  return { sum / static_cast<double>(sampleCount), sampleCount };
}

// The region-of-interest voxels inside `box` (within both masks' boxes),
// slice by slice in parallel: their offsets in the host's buffer order,
// their count and bounding box, and the center. The index sums are exact
// integers (below 2^53 they are what a double sum in any order gives, so
// also what the walk in buffer order gives); only beyond that the sums are
// redone in buffer order. The slices are walked twice, first to count and
// then to write each slice's offsets straight into its place in the one
// list: lists grown slice by slice would hold up to three times the list's
// bytes while they are joined.
void
walkRegionInBox(const Volume & hostSegmentation,
                const boxMask & labelRoi,
                const boxMask & dilatedForeground,
                const sampleSettings & settings,
                const voxelBox & box,
                boxPreparation & preparation)
{
  const auto region = hostSegmentation.GetBufferedRegion();
  const Volume::SizeType size = region.GetSize();
  const VolumeIndex start = region.GetIndex();
  const std::int64_t nx = static_cast<std::int64_t>(size[0]);
  const std::int64_t ny = static_cast<std::int64_t>(size[1]);
  struct sliceResult
  {
    std::size_t count = 0;
    std::size_t first = 0;
    std::int64_t sums[3] = { 0, 0, 0 };
    std::int64_t low[3] = { INT64_MAX, INT64_MAX, INT64_MAX };
    std::int64_t high[3] = { -1, -1, -1 };
  };
  std::vector<sliceResult> slices(static_cast<std::size_t>(box.empty() ? 0 : box.size[2]));
  // Calls visit(result, offset, position) for each region voxel of slice k, in buffer order.
  const auto walkSlice = [&](std::size_t k, const auto & visit)
  {
    sliceResult & result = slices[k];
    VolumeIndex v;
    const std::int64_t z = box.start[2] + static_cast<std::int64_t>(k);
    v[2] = start[2] + z;
    for (std::int64_t y = box.start[1]; y < box.start[1] + box.size[1]; ++y)
    {
      v[1] = start[1] + y;
      const std::int64_t row = nx * (y + ny * z);
      const std::uint8_t * roi = labelRoi.row(y, z) - labelRoi.box.start[0];
      const std::uint8_t * foreground = dilatedForeground.row(y, z) - dilatedForeground.box.start[0];
      for (std::int64_t x = box.start[0]; x < box.start[0] + box.size[0]; ++x)
      {
        v[0] = start[0] + x;
        if (insidePatchMargin(v, settings, size) && foreground[x] != 0 && roi[x] != 0)
        {
          visit(result, row + x, v, x, y, z);
        }
      }
    }
  };
  parallelChunks(
    slices.size(),
    [&](std::size_t first, std::size_t last)
    {
      for (std::size_t k = first; k < last; ++k)
      {
        walkSlice(
          k,
          [](sliceResult & result, std::int64_t, const VolumeIndex & v, std::int64_t x, std::int64_t y, std::int64_t z)
          {
            ++result.count;
            const std::int64_t position[3] = { x, y, z };
            for (unsigned axis = 0; axis < 3; ++axis)
            {
              result.sums[axis] += v[axis];
              result.low[axis] = std::min(result.low[axis], position[axis]);
              result.high[axis] = std::max(result.high[axis], position[axis]);
            }
          });
      }
    });
  std::size_t count = 0;
  std::int64_t sums[3] = { 0, 0, 0 };
  std::int64_t low[3] = { INT64_MAX, INT64_MAX, INT64_MAX };
  std::int64_t high[3] = { -1, -1, -1 };
  for (sliceResult & result : slices)
  {
    result.first = count;
    count += result.count;
    for (unsigned axis = 0; axis < 3; ++axis)
    {
      sums[axis] += result.sums[axis];
      low[axis] = std::min(low[axis], result.low[axis]);
      high[axis] = std::max(high[axis], result.high[axis]);
    }
  }
  // The old list goes before the new one is made.
  std::vector<std::int64_t>().swap(preparation.regionOffsets);
  preparation.regionOffsets.resize(count);
  std::int64_t * offsets = preparation.regionOffsets.data();
  parallelChunks(
    slices.size(),
    [&](std::size_t first, std::size_t last)
    {
      for (std::size_t k = first; k < last; ++k)
      {
        std::int64_t * next = offsets + slices[k].first;
        walkSlice(
          k,
          [&next](sliceResult &, std::int64_t offset, const VolumeIndex &, std::int64_t, std::int64_t, std::int64_t)
          { *next++ = offset; });
      }
    });
  preparation.roiVoxelCount = static_cast<std::int64_t>(count);
  preparation.regionBox = voxelBox{};
  preparation.centerLocation = { { 0.0, 0.0, 0.0 } };
  if (count == 0)
  {
    return;
  }
  constexpr std::int64_t exactLimit = std::int64_t(1) << 53;
  bool exact = true;
  for (unsigned axis = 0; axis < 3; ++axis)
  {
    preparation.regionBox.start[axis] = low[axis];
    preparation.regionBox.size[axis] = high[axis] - low[axis] + 1;
    // The margin test keeps every index at or above 0, so the sums only grow.
    exact = exact && sums[axis] >= 0 && sums[axis] < exactLimit;
  }
  double total[3] = { static_cast<double>(sums[0]), static_cast<double>(sums[1]), static_cast<double>(sums[2]) };
  if (!exact)
  {
    total[0] = total[1] = total[2] = 0.0;
    featureVectorBuilder positions(hostSegmentation, {}, settings, preparation.centerLocation);
    for (const std::int64_t offset : preparation.regionOffsets)
    {
      const VolumeIndex v = positions.indexOf(offset);
      for (unsigned axis = 0; axis < 3; ++axis)
      {
        total[axis] += static_cast<double>(v[axis]);
      }
    }
  }
  for (unsigned axis = 0; axis < 3; ++axis)
  {
    preparation.centerLocation[axis] = total[axis] / static_cast<double>(count);
  }
}

voxelBox
intersection(const voxelBox & a, const voxelBox & b)
{
  voxelBox both;
  for (unsigned axis = 0; axis < 3; ++axis)
  {
    both.start[axis] = std::max(a.start[axis], b.start[axis]);
    const std::int64_t end = std::min(a.start[axis] + a.size[axis], b.start[axis] + b.size[axis]);
    both.size[axis] = std::max<std::int64_t>(0, end - both.start[axis]);
  }
  return both;
}

} // namespace

boxPreparation
prepareLabelInBox(int label,
                  const sampleSettings & settings,
                  const Volume & hostSegmentation,
                  const labelImages & images,
                  const std::vector<char> & sharedImages,
                  bool maskShared,
                  boxMask & labelRoi,
                  boxMask & dilatedForeground,
                  labelRegionCache & cache,
                  std::ostream & out)
{
  boxPreparation preparation;
  preparation.NFeature = computeFeatureCount(settings, static_cast<int>(images.featureVolumes.size()));
  out << "NFeature: " << preparation.NFeature << std::endl;
  out << "preparing data..." << std::endl;
  const int dilateR = settings.dilateR;
  const bool boxesKnown = cache.hostBoxes != nullptr && cache.hostBoxesOf == &hostSegmentation;
  const auto dilateHost = [&](int which)
  {
    return boxesKnown ? dilateToMask(&hostSegmentation, which, dilateR, cache.hostBoxes->seedsOf(which))
                      : dilateToMask(&hostSegmentation, which, dilateR);
  };
  const Volume * mask = images.maskImage.GetPointer();
  if (mask != nullptr)
  {
    requireSameSize(*mask, "mask image", "mask", hostSegmentation);
  }
  if (mask == nullptr)
  {
    out << "dilateR: " << dilateR << std::endl;
    // The old mask goes before the new one is made.
    labelRoi = boxMask{};
    labelRoi = dilateHost(label);
    cache.roiMask = nullptr;
  }
  else if (!(maskShared && cache.roiMask == mask && cache.roiMaskRadius == dilateR))
  {
    labelRoi = boxMask{};
    labelRoi = dilateToMask(mask, -1, dilateR);
    cache.roiMask = maskShared ? mask : nullptr;
    cache.roiMaskRadius = dilateR;
  }
  if (!cache.hasForeground || cache.foregroundRadius != dilateR)
  {
    cache.featureMeans.clear();
    cache.hasForeground = false;
    dilatedForeground = boxMask{};
    dilatedForeground = dilateHost(-1);
    cache.hasForeground = true;
    cache.foregroundRadius = dilateR;
  }
  for (std::size_t k = 0; k < images.featureVolumes.size(); ++k)
  {
    const Volume * volume = images.featureVolumes[k].GetPointer();
    if (volume->GetBufferedRegion().GetSize() != hostSegmentation.GetBufferedRegion().GetSize())
    {
      throw MendError("feature image is " + sizeText(*volume) + " but the segmentation is " +
                      sizeText(hostSegmentation));
    }
    const bool shared = k < sharedImages.size() && sharedImages[k];
    std::pair<double, std::int64_t> mean;
    const auto kept = cache.featureMeans.find(volume);
    if (shared && kept != cache.featureMeans.end())
    {
      mean = kept->second;
    }
    else
    {
      mean = foregroundMean(*volume, dilatedForeground);
      if (shared)
      {
        cache.featureMeans[volume] = mean;
      }
    }
    out << "mean intensity : sample #" << mean.first << ":" << mean.second << std::endl;
    preparation.featureMeans.push_back(mean.first);
  }
  findRegionOfInterest(hostSegmentation, labelRoi, dilatedForeground, settings, preparation);
  if (preparation.roiVoxelCount == 0)
  {
    return preparation;
  }
  out << "center location: (" << preparation.centerLocation[0] << "," << preparation.centerLocation[1] << ","
      << preparation.centerLocation[2] << ") feature #:" << preparation.NFeature << std::endl;
  return preparation;
}

void
findRegionOfInterest(const Volume & hostSegmentation,
                     const boxMask & labelRoi,
                     const boxMask & dilatedForeground,
                     const sampleSettings & settings,
                     boxPreparation & preparation)
{
  walkRegionInBox(hostSegmentation,
                  labelRoi,
                  dilatedForeground,
                  settings,
                  intersection(labelRoi.box, dilatedForeground.box),
                  preparation);
}

} // namespace mend
