// The subject record of a training run.
#include "train/subjectRecord.h"

#include "common/imageFiles.h"
#include "common/parallel.h"
#include "common/reorient.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

namespace mend
{

// Works in two stages: the threads gather the means of each subject and column, then a single pass
// in manifest order folds them into one range per column. Without feature columns no image is read
// and the record has no scales.
modelRecord
subjectRecord(const trainingManifest & manifest,
              const std::vector<int> & labels,
              const std::string & orientation,
              std::size_t subjectsAtOnce,
              bool reoriented)
{
  const std::size_t columns = manifest.featureColumns.size();
  // means[s][k]: the means of subject s's files of column k, one per distinct file.
  std::vector<std::vector<std::vector<double>>> means(manifest.subjects.size(),
                                                      std::vector<std::vector<double>>(columns));
  if (columns > 0)
  {
    // A request for 0 threads still gets one. Each call writes only to means[s], so the threads
    // need no lock.
    parallelInOrder(manifest.subjects.size(),
                    std::max<std::size_t>(subjectsAtOnce, 1),
                    [&](std::size_t s, std::size_t)
                    {
                      const trainingSubject & subject = manifest.subjects[s];
                      VolumePointer host = readVolume(subject.host, "host");
                      std::optional<heldOrder> held;
                      if (reoriented)
                      {
                        // The order is taken from the stored host before the host is replaced, and
                        // is then applied to each feature too, so that host and feature voxels
                        // still match in the mean.
                        held = heldOrderOf(*host, orientation, "host '" + subject.host + "'");
                        host = held->held(*host);
                      }
                      for (std::size_t k = 0; k < columns; ++k)
                      {
                        // A pattern without a conversion names one file for every label.
                        std::set<std::string> seen;
                        for (int label : labels)
                        {
                          const std::string name = featureFileName(subject, k, label);
                          // With labels 1, 2 and 3 a plain file name is inserted once and read
                          // once, while a pattern with a conversion gives three files and three
                          // means. The set is per column, so a file named in two columns counts in
                          // both.
                          if (seen.insert(name).second)
                          {
                            VolumePointer feature = readVolume(name, manifest.featureColumns[k]);
                            if (held)
                            {
                              feature = held->held(*feature);
                            }
                            means[s][k].push_back(foregroundMeanOver(*feature, *host));
                          }
                        }
                      }
                    });
  }
  modelRecord record;
  record.orientation = orientation;
  record.reoriented = reoriented;
  record.subjects = static_cast<int>(manifest.subjects.size());
  for (std::size_t k = 0; k < columns; ++k)
  {
    featureScale scale;
    scale.column = manifest.featureColumns[k];
    // Starts true so that the && below can only turn it false: one mean outside the tolerance
    // settles it for the whole column.
    scale.normalised = true;
    for (const auto & subject : means)
    {
      for (double mean : subject[k])
      {
        // A host without foreground has no mean; it tells nothing of the scale.
        if (!std::isfinite(mean))
        {
          continue;
        }
        // The first finite mean sets both ends, as there is no measured value to compare with yet:
        // means of 120 and 95 give 120 to 120, then 95 to 120. hasRange is therefore set only
        // after both lines.
        scale.minMean = scale.hasRange ? std::min(scale.minMean, mean) : mean;
        scale.maxMean = scale.hasRange ? std::max(scale.maxMean, mean) : mean;
        scale.hasRange = true;
        scale.normalised = scale.normalised && std::fabs(mean - 1.0) <= normalisedTolerance;
      }
    }
    // With no finite mean the flag would still be true from its start, though nothing was
    // measured.
    scale.normalised = scale.normalised && scale.hasRange;
    record.features.push_back(scale);
  }
  return record;
}

} // namespace mend
