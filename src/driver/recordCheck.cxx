// The subject against the model's subject record, before the first label.
#include "driver/recordCheck.h"

#include "boost/modelFiles.h"
#include "boost/modelRecord.h"
#include "common/imageFiles.h"
#include "common/mendError.h"
#include "common/quotedText.h"
#include "correct/labelPattern.h"

#include "itkMacro.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace mend
{

namespace
{

// The feature image's foreground mean over the host, or NaN when it cannot be
// had here (missing, unreadable or of another size: the label says why).
double
foregroundMeanOfFile(const std::string & fileName, const Volume & host)
{
  imageHeader header;
  // The header is checked first, so a missing or unreadable file gives NaN before any voxels are
  // loaded.
  if (!imageFileFault(fileName, &header).empty())
  {
    return std::nan("");
  }
  const auto size = host.GetLargestPossibleRegion().GetSize();
  for (unsigned int axis = 0; axis < 3; ++axis)
  {
    // Sizes are compared axis by axis, because equal voxel counts are not enough: 10x20x30 and
    // 20x10x30 hold the same number of voxels but do not line up.
    if (header.size[axis] != size[axis])
    {
      return std::nan("");
    }
  }
  // A read can still fail after a good header. Both kinds of exception end in the NaN below, so
  // this check does not stop the run; other exceptions, such as a failed allocation, pass through.
  try
  {
    return foregroundMeanOver(*readVolume(fileName, "feature image"), host);
  }
  catch (const MendError &)
  {
  }
  catch (const itk::ExceptionObject &)
  {
  }
  return std::nan("");
}

void
warnAboutFeatureScales(const RunOptions & options,
                       const modelRecord & record,
                       const Volume & host,
                       int maxLabel,
                       std::ostream & err)
{
  // Patterns and record entries are paired by position, and a surplus on either side is ignored: 3
  // recorded features and 2 patterns compare the first 2.
  const std::size_t columns = std::min(record.features.size(), options.featurePatterns.size());
  if (columns == 0)
  {
    return;
  }
  const std::vector<int> labels = listModelFolder(options.modelPrefix).modelledLabelsUpTo(maxLabel);
  for (std::size_t k = 0; k < columns; ++k)
  {
    const featureScale & scale = record.features[k];
    if (!scale.hasRange)
    {
      continue;
    }
    // A pattern that expands to the same name for several labels is read and warned about once.
    // The set is new for each pattern, so a file named by two patterns is held against both
    // scales.
    std::set<std::string> seen;
    for (int label : labels)
    {
      const std::string name = expandLabelPattern(options.featurePatterns[k], label);
      if (!seen.insert(name).second)
      {
        continue;
      }
      const double mean = foregroundMeanOfFile(name, host);
      if (farOutside(scale, mean))
      {
        const std::array<double, 2> accepted = acceptedMeans(scale);
        err << "warning: feature image '" << escapeControlBytes(name) << "' has a foreground mean of " << mean
            << ", far from the model's feature image " << k + 1 << " ('" << escapeControlBytes(scale.column)
            << "'), whose means over its training subjects ran from " << scale.minMean << " to " << scale.maxMean
            << (scale.normalised ? " (normalised, as normMend makes them)" : "") << ": expected " << accepted[0]
            << " to " << accepted[1] << "; the corrections may be poor" << std::endl;
      }
    }
  }
}

} // namespace

std::string
checkSubjectAgainstRecord(const RunOptions & options, const Volume & host, int maxLabel, std::ostream & err)
{
  modelRecord record;
  if (!readModelRecord(options.modelPrefix, record))
  {
    return std::string();
  }
  const std::string orientation = orientationCode(host.GetDirection());
  if (orientation != record.orientation && !options.reorient)
  {
    // The refusal and the warning share this wording.
    const std::string clash = "segmentation '" + escapeControlBytes(options.segmentationFile) + "' is stored " +
                              orientation + " but the model's subjects were stored " + record.orientation;
    if (!options.anyOrientation)
    {
      throw MendError(clash + " (model record '" + escapeControlBytes(modelRecordFileName(options.modelPrefix)) +
                      "'): the position features would not match the model's; store the subject as " +
                      record.orientation + ", or give --any-orientation to correct it all the same");
    }
    err << "warning: " << clash << "; correcting it all the same (--any-orientation)" << std::endl;
  }
  // This comes after the orientation check, so a refused subject costs no feature image reads.
  warnAboutFeatureScales(options, record, host, maxLabel, err);
  // This is the record's orientation even where the host's differs, so a non-empty result does not
  // mean that the two match.
  return record.orientation;
}

} // namespace mend
