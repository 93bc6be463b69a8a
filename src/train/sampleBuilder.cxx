// The training samples of one subject and label.
#include "train/sampleBuilder.h"

#include "common/imageFiles.h"
#include "common/mendError.h"
#include "common/nullStream.h"
#include "common/parallel.h"
#include "common/voxelChecks.h"
#include "correct/featureVector.h"
#include "correct/labelPattern.h"
#include "correct/regionOfInterest.h"
#include "train/sampling.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <ostream>
#include <string>

namespace mend
{

namespace
{

// The preparation below prints labelMend's per-label lines; for hundreds of
// subjects they would bury trainMend's own, so they go to nullStream().

// Calls work(s) for every subject s below `count`, at most `atOnce` of them at
// a time, in manifest order (see parallelInOrder).
void
forEachSubject(std::size_t count, std::size_t atOnce, const std::function<void(std::size_t)> & work)
{
  // The second argument that parallelInOrder passes is dropped, because the work given here keeps
  // its images in locals of the call and writes only to the slots of subject s. Work that wrote
  // anywhere else would need a lock.
  parallelInOrder(count, atOnce, [&](std::size_t s, std::size_t) { work(s); });
}

} // namespace

// The length follows from the settings and the number of feature images alone, so
// buildSampleColumns can size its block before a vector exists. It has to equal what
// featureVectorBuilder writes for a row, since fill gets a bare pointer and no length.
std::int64_t
sampleFeatureCount(const trainingSampling & settings, std::size_t featureImages)
{
  return computeFeatureCount(settings.sample, static_cast<int>(featureImages));
}

// Leaves the mask and the features unset; loadSubjectLabelImages adds them label by label, so the
// two segmentations are read once however many labels follow.
subjectImages
loadSubjectImages(const trainingSubject & subject, const std::string & heldOrientation)
{
  subjectImages images;
  images.host = readVolume(subject.host);
  images.manual = readVolume(subject.manual);
  // Region offsets computed on the host later index the manual segmentation's buffer directly, so
  // a smaller manual image would be read past its end. The check runs while both are still in
  // stored order.
  requireSameSize(*images.manual, "manual segmentation", subject.manual, *images.host);
  if (!heldOrientation.empty())
  {
    // The order comes from the host's header and is applied to both images, so that one offset
    // keeps meaning the same voxel in each. It must be worked out before the next line replaces
    // the host; later reads compare with its storedFrame.
    images.held = heldOrderOf(*images.host, heldOrientation, "host '" + subject.host + "'");
    images.host = images.held->held(*images.host);
    images.manual = images.held->held(*images.manual);
  }
  return images;
}

// Works on the same subjectImages for one label after another: the mask is kept while its file
// name stays the same, the features are replaced at each call. It needs the host, and held where
// it applies, from loadSubjectImages.
void
loadSubjectLabelImages(subjectImages & images, const trainingSubject & subject, int label, bool withFeatures)
{
  if (!subject.maskPattern.empty())
  {
    const std::string maskPattern = subjectPattern(subject, subject.maskPattern);
    const std::string maskFile = expandLabelPattern(maskPattern, label);
    // The expanded name is the key. With mask%04d.nii, label 1 gives mask0001.nii and label 2
    // mask0002.nii, so the second call reads again; a plain mask.nii expands to itself both times
    // and is read once.
    if (images.mask.IsNull() || images.maskFile != maskFile)
    {
      auto maskReader = VolumeReader::New();
      // The sizes are checked as stored, then the mask is held as the host is.
      images.mask = loadMaskImage(
        maskPattern, label, maskReader, images.held ? *images.held->storedFrame : *images.host, nullStream());
      if (images.held)
      {
        images.mask = images.held->held(*images.mask);
      }
      images.maskFile = maskFile;
    }
  }
  // Cleared even when no features are wanted, so a call without them never leaves those of the
  // previous label in place.
  images.features.clear();
  if (withFeatures)
  {
    std::vector<std::string> patterns;
    for (const auto & pattern : subject.featurePatterns)
    {
      patterns.push_back(subjectPattern(subject, pattern));
    }
    // The files are in stored order, so they are compared with the stored frame. The held host
    // could have its axes permuted: a 10x20x30 feature would not match a host held as 30x10x20.
    images.features =
      loadFeatureVolumes(patterns, label, images.held ? *images.held->storedFrame : *images.host, nullStream());
    if (images.held)
    {
      for (VolumePointer & feature : images.features)
      {
        feature = images.held->held(*feature);
      }
    }
  }
}

namespace
{

// The label's preparation in one subject, as labelMend prepares it; the
// feature images stay as read, their means come back with the region.
boxPreparation
prepareSubjectLabel(const subjectImages & images, int label, const trainingSampling & settings)
{
  // Both the count and the build come through here, the count with no feature images and the build
  // with them. Their sample numbers agree only as long as the region does not depend on the
  // features.
  labelImages prepared;
  prepared.featureVolumes = images.features;
  prepared.maskImage = images.mask;
  // The work buffers are local to the call, so subjects prepared on several threads share none of
  // them.
  boxMask labelRoi;
  boxMask dilatedForeground;
  labelRegionCache cache;
  return prepareLabelInBox(
    label, settings.sample, *images.host, prepared, {}, false, labelRoi, dilatedForeground, cache, nullStream());
}

} // namespace

// Uses the same region and a sampler started from the same four values as buildSamplesWith, so it
// reaches the same decisions without building a vector. A change to the sampling in one of the two
// must be made in the other.
sampleCount
countSamples(const subjectImages & images, int label, const trainingSampling & settings, std::size_t subjectIndex)
{
  const std::vector<std::int64_t> offsets = prepareSubjectLabel(images, label, settings).regionOffsets;
  sampleCount count;
  count.roiVoxels = static_cast<std::int64_t>(offsets.size());
  const float * manual = images.manual->GetBufferPointer();
  const float labelValue = static_cast<float>(label);
  voxelSampler sampler(settings.seed, label, subjectIndex, settings.sampleRate);
  for (const std::int64_t offset : offsets)
  {
    // One draw is made for each offset, whether or not the voxel is taken; skipping a draw would
    // shift all later decisions. At a rate of 0.5, draws of 0.7, 0.2 and 0.5 take only the second
    // voxel, as 0.5 is not below the rate.
    if (sampler.take())
    {
      ++count.samples;
      // The comparison is exact: a manual voxel of 2.5 is positive for neither label 2 nor label
      // 3.
      count.positive += manual[offset] == labelValue ? 1 : 0;
    }
  }
  return count;
}

namespace
{

// The samples of one subject, each handed to `store(built, fill)` in turn,
// where fill(row) writes its feature vector; returns the number built.
template<typename Store>
std::int64_t
buildSamplesWith(const subjectImages & images,
                 int label,
                 const trainingSampling & settings,
                 std::size_t subjectIndex,
                 std::int32_t * classes,
                 std::int64_t capacity,
                 Store && store)
{
  const boxPreparation preparation = prepareSubjectLabel(images, label, settings);
  // An empty region has nothing to describe, so the function leaves before a builder is made from
  // its means and center.
  if (preparation.roiVoxelCount == 0)
  {
    return 0;
  }
  // Each value is centered as it is read: the same double the centered image
  // would hold, without a centered copy of every feature image.
  const featureVectorBuilder builder(
    *images.host, images.features, preparation.featureMeans, settings.sample, preparation.centerLocation);
  const float * manual = images.manual->GetBufferPointer();
  const float labelValue = static_cast<float>(label);
  voxelSampler sampler(settings.seed, label, subjectIndex, settings.sampleRate);
  std::int64_t built = 0;
  for (const std::int64_t offset : preparation.regionOffsets)
  {
    if (!sampler.take())
    {
      continue;
    }
    // Tested before the row and the class are written, so nothing lands beyond the caller's room.
    // With a capacity of 3, the fourth voxel taken finds built at 3 and throws.
    if (built >= capacity)
    {
      throw MendError("label " + std::to_string(label) + " gives more samples than were counted");
    }
    // The closure refers to the loop's offset and is a temporary, so store must call it before
    // returning and must not keep it.
    store(built, [&](double * row) { builder.fill(offset, row); });
    classes[built] = manual[offset] == labelValue ? 1 : -1;
    ++built;
  }
  return built;
}

} // namespace

// The two outputs are addressed differently: columns are shifted by firstSample in here, while
// classes must already point at the subject's first sample. Shifting both in the caller, or
// neither, would part the rows from their classes.
std::int64_t
buildSampleColumns(const subjectImages & images,
                   int label,
                   const trainingSampling & settings,
                   std::size_t subjectIndex,
                   double * const * columns,
                   std::int64_t firstSample,
                   std::int32_t * classes,
                   std::int64_t capacity)
{
  const std::int64_t NFeature = sampleFeatureCount(settings, images.features.size());
  // Rows gather in a block that goes into the columns a run of samples at a
  // time, so that each column is written in long runs.
  constexpr std::int64_t blockRows = 64;
  std::vector<double> block(static_cast<std::size_t>(blockRows * NFeature));
  std::int64_t blockFirst = 0;
  std::int64_t blockFilled = 0;
  const auto flush = [&]
  {
    for (std::int64_t f = 0; f < NFeature; ++f)
    {
      // The start of the pending rows in this column: with firstSample 1000, the second flush has
      // blockFirst 64 and writes from row 1064.
      double * column = columns[f] + firstSample + blockFirst;
      for (std::int64_t r = 0; r < blockFilled; ++r)
      {
        // The block is stored row by row and is turned into columns here: with 5 features, feature
        // 3 of row 2 is at 2 * 5 + 3 = 13.
        column[r] = block[static_cast<std::size_t>(r * NFeature + f)];
      }
    }
    blockFirst += blockFilled;
    blockFilled = 0;
  };
  const std::int64_t built = buildSamplesWith(images,
                                              label,
                                              settings,
                                              subjectIndex,
                                              classes,
                                              capacity,
                                              [&](std::int64_t, const auto & fill)
                                              {
                                                fill(block.data() + blockFilled * NFeature);
                                                // Flushed as soon as the last row is filled, since
                                                // the next fill would otherwise write past the end
                                                // of the block.
                                                if (++blockFilled == blockRows)
                                                {
                                                  flush();
                                                }
                                              });
  // Writes the rows of an unfinished block: of 150 samples, two flushes in the loop move 128 and
  // this one the other 22. With nothing pending it copies no rows.
  flush();
  return built;
}

std::vector<std::vector<sampleCount>>
countEverySubject(const trainingManifest & manifest,
                  const std::vector<int> & labels,
                  const trainingSampling & settings,
                  std::size_t subjectsAtOnce,
                  std::vector<std::string> * notWhole)
{
  // Sized in full before the threads start, so that each subject writes only its own column s and
  // no vector grows meanwhile. Entries that are skipped below stay at zero.
  std::vector<std::vector<sampleCount>> counts(labels.size(), std::vector<sampleCount>(manifest.subjects.size()));
  if (notWhole != nullptr)
  {
    notWhole->assign(manifest.subjects.size(), std::string());
  }
  forEachSubject(manifest.subjects.size(),
                 subjectsAtOnce,
                 [&](std::size_t s)
                 {
                   const trainingSubject & subject = manifest.subjects[s];
                   subjectImages images = loadSubjectImages(subject, settings.heldOrientation);
                   if (notWhole != nullptr)
                   {
                     std::string & text = (*notWhole)[s];
                     text = findNotWholeLabels(*images.host, "host", subject.host);
                     if (text.empty())
                     {
                       text = findNotWholeLabels(*images.manual, "manual segmentation", subject.manual);
                     }
                   }
                   // Without a mask a label's region grows from its host voxels
                   // only: a label the host does not hold has no samples there,
                   // and its two dilations of the whole grid are not needed.
                   const bool fromHostOnly = manifest.subjects[s].maskPattern.empty();
                   // Gathered once per subject instead of once per label. The binary search below
                   // relies on the list being in ascending order.
                   const std::vector<int> present = fromHostOnly ? labelsPresent(*images.host) : std::vector<int>();
                   for (std::size_t li = 0; li < labels.size(); ++li)
                   {
                     if (fromHostOnly && !std::binary_search(present.begin(), present.end(), labels[li]))
                     {
                       // The zero count left here also makes buildLabelMatrix pass over the
                       // subject for this label, so its images are not read again for nothing.
                       continue;
                     }
                     loadSubjectLabelImages(images, manifest.subjects[s], labels[li], false);
                     counts[li][s] = countSamples(images, labels[li], settings, s);
                   }
                 });
  return counts;
}

void
buildLabelMatrix(const trainingManifest & manifest,
                 int label,
                 const trainingSampling & settings,
                 const std::vector<sampleCount> & perSubject,
                 std::int64_t NFeature,
                 std::size_t subjectsAtOnce,
                 double * const * columns,
                 std::int32_t * classes)
{
  // Running sums give each subject its own rows: counts of 3, 0 and 5 make firstRow 0, 3, 3, 8, so
  // the third subject fills rows 3 to 7. As the ranges do not overlap, threads can write to the
  // shared columns without a lock.
  std::vector<std::int64_t> firstRow(manifest.subjects.size() + 1, 0);
  std::vector<std::size_t> withSamples;
  for (std::size_t s = 0; s < manifest.subjects.size(); ++s)
  {
    firstRow[s + 1] = firstRow[s] + perSubject[s].samples;
    if (perSubject[s].samples > 0)
    {
      withSamples.push_back(s);
    }
  }
  forEachSubject(
    withSamples.size(),
    subjectsAtOnce,
    [&](std::size_t k)
    {
      // k counts only the subjects with samples; s is the place in the manifest. The sampler must
      // get s, as the count did, or its stream would differ and other voxels would be taken.
      const std::size_t s = withSamples[k];
      const trainingSubject & subject = manifest.subjects[s];
      const std::int64_t expected = perSubject[s].samples;
      subjectImages images = loadSubjectImages(subject, settings.heldOrientation);
      loadSubjectLabelImages(images, subject, label, true);
      const std::int64_t built =
        buildSampleColumns(images, label, settings, s, columns, firstRow[s], classes + firstRow[s], expected);
      // Too many samples already throw inside buildSamplesWith, because expected is the capacity;
      // this catches too few, which would leave rows of the matrix unwritten.
      if (built != expected)
      {
        throw MendError("manifest '" + manifest.fileName + "' line " + std::to_string(subject.line) + ": label " +
                        std::to_string(label) + " gave " + std::to_string(built) + " samples, counted " +
                        std::to_string(expected) + " (did a file change during the run?)");
      }
      // The trainer refuses values that are not finite; name the subject they come from.
      for (std::int64_t f = 0; f < NFeature; ++f)
      {
        const double * values = columns[f] + firstRow[s];
        for (std::int64_t i = 0; i < expected; ++i)
        {
          if (!std::isfinite(values[i]))
          {
            throw MendError("manifest '" + manifest.fileName + "' line " + std::to_string(subject.line) +
                            ": the samples of label " + std::to_string(label) +
                            " hold a value that is not a finite number (NaN or infinite voxels in the host or "
                            "feature images, or intensities too large?)");
          }
        }
      }
    });
}

} // namespace mend
