// Label-by-label agreement of a test label image with a reference.
#include "eval/labelOverlap.h"

#include "common/mendError.h"
#include "common/voxelChecks.h"

#include "itkImageRegionConstIterator.h"
#include "itkSignedMaurerDistanceMapImageFilter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>

namespace mend
{

namespace
{

// Turns float volumes into integer labels and measures, label by label, how well a test image
// agrees with a reference. compareLabelImages first has tallyLabels walk both images once, which
// yields voxel counts and a shared bounding box for each positive label; overlap and volume follow
// from the counts alone. For distances, hausdorff95 works inside that box: it builds one distance
// map per image, collects boundary distances in both directions into one list and passes it to
// percentile95. One index addresses both images, so their sizes must be found equal before the
// walk starts.
std::string
indexText(long x, long y, long z)
{
  return "(" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z) + ")";
}

// Nine significant digits are enough to tell two different floats apart, so the message shows the
// stored value: 0.1f comes out as 0.100000001.
std::string
valueText(float value)
{
  std::ostringstream text;
  text.precision(9);
  text << value;
  return text.str();
}

// A label's voxel counts and the box holding its voxels in either image.
struct labelTally
{
  std::int64_t refVoxels = 0;
  std::int64_t testVoxels = 0;
  std::int64_t overlapVoxels = 0;
  // The box starts inverted, low at the maximum and high at -1, so the first call of include sets
  // both corners whatever the voxel's coordinates, which start at 0.
  std::array<long, 3> low{
    { std::numeric_limits<long>::max(), std::numeric_limits<long>::max(), std::numeric_limits<long>::max() }
  };
  std::array<long, 3> high{ { -1, -1, -1 } };

  void include(long x, long y, long z)
  {
    low[0] = std::min(low[0], x);
    low[1] = std::min(low[1], y);
    low[2] = std::min(low[2], z);
    high[0] = std::max(high[0], x);
    high[1] = std::max(high[1], y);
    high[2] = std::max(high[2], z);
  }
};

using tallyMap = std::map<int, labelTally>;

// Neighbouring voxels mostly share a label, so the last entry found is tried
// before the map is searched.
class tallyFinder
{
public:
  explicit tallyFinder(tallyMap & tallies)
    : m_Tallies(tallies)
  {
  }
  // A label not seen before gets a zeroed tally through operator[]. Keeping a pointer to it is
  // sound because std::map does not move its entries when others are inserted, even by a second
  // finder on the same map; erasing entries while a finder is in use would break this.
  labelTally & operator()(int label)
  {
    if (m_Last == nullptr || m_LastLabel != label)
    {
      m_Last = &m_Tallies[label];
      m_LastLabel = label;
    }
    return *m_Last;
  }

private:
  tallyMap & m_Tallies;
  labelTally * m_Last = nullptr;
  int m_LastLabel = 0;
};

tallyMap
tallyLabels(const labelImage & reference, const labelImage & test)
{
  tallyMap tallies;
  // One finder per image: where the images disagree, a shared one would switch labels twice at
  // each voxel and search the map every time.
  tallyFinder refTally(tallies);
  tallyFinder testTally(tallies);
  std::size_t i = 0;
  for (long z = 0; z < reference.size[2]; ++z)
  {
    for (long y = 0; y < reference.size[1]; ++y)
    {
      for (long x = 0; x < reference.size[0]; ++x, ++i)
      {
        const std::int32_t r = reference.labels[i];
        const std::int32_t t = test.labels[i];
        // Zero and negative labels get no tally. With r = 2 and t = 3, label 2 gains a reference
        // voxel, label 3 a test voxel, and both boxes grow to hold this voxel.
        if (r > 0)
        {
          labelTally & tally = refTally(r);
          ++tally.refVoxels;
          tally.include(x, y, z);
          // Overlap is counted in the reference branch only; counting it in the test branch too
          // would double it.
          if (t == r)
          {
            ++tally.overlapVoxels;
          }
        }
        if (t > 0)
        {
          labelTally & tally = testTally(t);
          ++tally.testVoxels;
          tally.include(x, y, z);
        }
      }
    }
  }
  return tallies;
}

using maskImage = itk::Image<unsigned char, 3>;
using distanceImage = itk::Image<double, 3>;

// Distances inside the box of a label's voxels in both images are exact when
// computed over that box alone: every voxel of either set lies in it, and the
// nearest voxel of a set is all that a distance measures.
struct labelBox
{
  std::array<long, 3> low;
  std::array<long, 3> size;
};

// Needs at least one voxel of the label in the image, which hausdorff95 ensures by returning early
// when a count is zero. The mask's region starts at index 0, so offset 0 of the returned map is
// the voxel at box.low, not the image's first voxel.
distanceImage::Pointer
distanceToSet(const labelImage & image, int label, const labelBox & box, const std::array<double, 3> & spacing)
{
  auto mask = maskImage::New();
  maskImage::SizeType size;
  for (unsigned d = 0; d < 3; ++d)
  {
    size[d] = static_cast<itk::SizeValueType>(box.size[d]);
  }
  mask->SetRegions(maskImage::RegionType(size));
  maskImage::SpacingType maskSpacing;
  for (unsigned d = 0; d < 3; ++d)
  {
    maskSpacing[d] = spacing[d];
  }
  mask->SetSpacing(maskSpacing);
  mask->Allocate();
  unsigned char * out = mask->GetBufferPointer();
  for (long z = 0; z < box.size[2]; ++z)
  {
    for (long y = 0; y < box.size[1]; ++y)
    {
      // Offset in the whole image of the row's first voxel inside the box. For an image 10 wide
      // and 8 high with low = (2,3,1), the first row starts at (1 * 8 + 3) * 10 + 2 = 112.
      const std::size_t row =
        static_cast<std::size_t>(((box.low[2] + z) * image.size[1] + (box.low[1] + y)) * image.size[0] + box.low[0]);
      for (long x = 0; x < box.size[0]; ++x)
      {
        *out++ = image.labels[row + static_cast<std::size_t>(x)] == label ? 1 : 0;
      }
    }
  }
  using distanceFilter = itk::SignedMaurerDistanceMapImageFilter<maskImage, distanceImage>;
  auto filter = distanceFilter::New();
  filter->SetInput(mask);
  filter->SetBackgroundValue(0);
  // Voxels outside the set get positive distances, and those are the ones appendBoundaryDistances
  // reads from the map.
  filter->SetInsideIsPositive(false);
  filter->SetSquaredDistance(false);
  // Distances are in the units of the spacing rather than in voxels, which matters when voxels are
  // not cubes.
  filter->SetUseImageSpacing(true);
  filter->Update();
  return filter->GetOutput();
}

// Appends, for every boundary voxel of `from`'s label (a voxel of the label
// with a face neighbour outside it; the image edge counts as outside), its
// distance to the label's voxels in `to`: 0 inside them, else the distance
// map's value.
void
appendBoundaryDistances(const labelImage & from,
                        const labelImage & to,
                        int label,
                        const labelBox & box,
                        const distanceImage & distanceToOther,
                        std::vector<double> & distances)
{
  const long sx = from.size[0];
  const long sy = from.size[1];
  const long sz = from.size[2];
  const std::size_t stepY = static_cast<std::size_t>(sx);
  const std::size_t stepZ = static_cast<std::size_t>(sx * sy);
  const double * distance = distanceToOther.GetBufferPointer();
  for (long z = box.low[2]; z < box.low[2] + box.size[2]; ++z)
  {
    for (long y = box.low[1]; y < box.low[1] + box.size[1]; ++y)
    {
      for (long x = box.low[0]; x < box.low[0] + box.size[0]; ++x)
      {
        const std::size_t i = static_cast<std::size_t>((z * sy + y) * sx + x);
        if (from.labels[i] != label)
        {
          continue;
        }
        // The edge tests must stay ahead of the neighbour reads: they short-circuit, so the reads
        // happen only where all six neighbours exist. At x = 0, for example, i - 1 would be the
        // last voxel of the previous row or lie before the buffer.
        const bool boundary = x == 0 || x == sx - 1 || y == 0 || y == sy - 1 || z == 0 || z == sz - 1 ||
                              from.labels[i - 1] != label || from.labels[i + 1] != label ||
                              from.labels[i - stepY] != label || from.labels[i + stepY] != label ||
                              from.labels[i - stepZ] != label || from.labels[i + stepZ] != label;
        if (!boundary)
        {
          continue;
        }
        // A voxel that carries the label in both images never uses the map, whose values inside
        // the set are not positive.
        if (to.labels[i] == label)
        {
          distances.push_back(0.0);
          continue;
        }
        // The map covers only the box, so its offset is computed from box-relative coordinates:
        // with low = (2,3,1), voxel (4,3,1) is at offset 2.
        const std::size_t inBox = static_cast<std::size_t>(
          ((z - box.low[2]) * box.size[1] + (y - box.low[1])) * box.size[0] + (x - box.low[0]));
        distances.push_back(distance[inBox]);
      }
    }
  }
}

// Pools the boundary distances of both directions and takes one percentile of the pool, which can
// differ from the larger of two separate percentiles. The image with more boundary voxels
// therefore weighs more.
double
hausdorff95(const labelImage & reference, const labelImage & test, int label, const labelTally & tally)
{
  if (tally.refVoxels == 0 || tally.testVoxels == 0)
  {
    return std::numeric_limits<double>::infinity();
  }
  labelBox box;
  for (unsigned d = 0; d < 3; ++d)
  {
    box.low[d] = tally.low[d];
    // Both corners are inclusive, hence the + 1: low 3 and high 5 span three voxels.
    box.size[d] = tally.high[d] - tally.low[d] + 1;
  }
  std::vector<double> distances;
  // Both maps use the reference's spacing, so the two directions are measured on one scale even if
  // the test image states another.
  const auto toTest = distanceToSet(test, label, box, reference.spacing);
  appendBoundaryDistances(reference, test, label, box, *toTest, distances);
  const auto toReference = distanceToSet(reference, label, box, reference.spacing);
  appendBoundaryDistances(test, reference, label, box, *toReference, distances);
  return percentile95(distances);
}

} // namespace

bool
labelSelection::contains(int label) const
{
  if (ranges.empty())
  {
    return true;
  }
  // Ranges may overlap or repeat, since the first match decides. With [1,1] and [5,7], label 6 is
  // accepted and 4 is not; a range whose start exceeds its end matches nothing.
  for (const auto & range : ranges)
  {
    if (range[0] <= label && label <= range[1])
    {
      return true;
    }
  }
  return false;
}

labelImage
toLabelImage(const Volume & volume, const std::string & fileName, std::string * warning)
{
  const auto region = volume.GetLargestPossibleRegion();
  labelImage image;
  for (unsigned d = 0; d < 3; ++d)
  {
    image.size[d] = static_cast<long>(region.GetSize()[d]);
    image.spacing[d] = volume.GetSpacing()[d];
  }
  image.labels.resize(region.GetNumberOfPixels());
  bool warned = false;
  // Follows the iterator, which visits the region with x fastest, the order that tallyLabels and
  // the box offsets rely on.
  std::size_t i = 0;
  itk::ImageRegionConstIterator<Volume> it(&volume, region);
  for (it.GoToBegin(); !it.IsAtEnd(); ++it, ++i)
  {
    const float value = it.Get();
    // The 32-bit range, written so that a NaN fails the test as well.
    if (!(value >= -2147483648.0f && value < 2147483648.0f))
    {
      const auto index = it.GetIndex();
      throw MendError("label image '" + fileName + "' has the value " + valueText(value) + " at voxel " +
                      indexText(index[0], index[1], index[2]) + ", which is not a label");
    }
    // The range check has to come first, because converting a NaN or an out-of-range float to an
    // integer is undefined. The upper bound is exclusive as 2147483648 is one more than the
    // largest 32-bit label.
    const auto label = static_cast<std::int32_t>(value);
    // Converting back reveals a lost fraction: 2.7 becomes 2, and 2.0 differs from 2.7. After the
    // first such voxel the test is skipped, so the warning names that one.
    if (!warned && static_cast<float>(label) != value)
    {
      warned = true;
      if (warning != nullptr)
      {
        *warning =
          notWholeLabelsText("label image", fileName, value, it.GetIndex()) + "; they are truncated toward zero";
      }
    }
    image.labels[i] = label;
  }
  return image;
}

double
percentile95(std::vector<double> & values)
{
  if (values.empty())
  {
    return std::numeric_limits<double>::infinity();
  }
  std::sort(values.begin(), values.end());
  // Integer arithmetic for the rank: 0.95 * n in floating point is not exact.
  const std::size_t rank = (95 * values.size() + 99) / 100;
  return values[rank - 1];
}

std::vector<labelMeasures>
compareLabelImages(const labelImage & reference, const labelImage & test, const labelSelection & selection)
{
  // Only the sizes are compared here; differing spacings are accepted and affect the volumes
  // below.
  if (reference.size != test.size)
  {
    throw MendError("compareLabelImages: the images differ in size");
  }
  const tallyMap tallies = tallyLabels(reference, test);
  const double refVoxelVolume = reference.spacing[0] * reference.spacing[1] * reference.spacing[2];
  const double testVoxelVolume = test.spacing[0] * test.spacing[1] * test.spacing[2];
  std::vector<labelMeasures> measures;
  for (const auto & [label, tally] : tallies)
  {
    if (!selection.contains(label))
    {
      continue;
    }
    labelMeasures m;
    m.label = label;
    m.refVoxels = tally.refVoxels;
    m.testVoxels = tally.testVoxels;
    m.overlapVoxels = tally.overlapVoxels;
    // Cannot be zero, because a tally exists only once a voxel has been counted in one of the
    // images. With 100 reference, 80 test and 60 shared voxels, Dice is 120 / 180 = 0.667 and
    // Jaccard 60 / 120 = 0.5.
    const double sum = static_cast<double>(tally.refVoxels + tally.testVoxels);
    m.dice = 2.0 * static_cast<double>(tally.overlapVoxels) / sum;
    m.jaccard = static_cast<double>(tally.overlapVoxels) / (sum - static_cast<double>(tally.overlapVoxels));
    m.refVolumeMm3 = static_cast<double>(tally.refVoxels) * refVoxelVolume;
    // Each volume uses its own image's spacing, so equal voxel counts can still give different
    // volumes.
    m.testVolumeMm3 = static_cast<double>(tally.testVoxels) * testVoxelVolume;
    m.hd95Mm = hausdorff95(reference, test, label, tally);
    measures.push_back(m);
  }
  return measures;
}

} // namespace mend
