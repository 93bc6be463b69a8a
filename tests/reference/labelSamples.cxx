// A label's sample matrix by the plain rule.
#include "reference/labelSamples.h"

namespace mend
{

void
labelSamplesReference(const trainingManifest & manifest,
                      int label,
                      const trainingSampling & settings,
                      std::vector<double> & matrix,
                      std::vector<std::int32_t> & classes)
{
  matrix.clear();
  classes.clear();
  const std::int64_t featureCount = sampleFeatureCount(settings, manifest.featureColumns.size());
  for (std::size_t s = 0; s < manifest.subjects.size(); ++s)
  {
    subjectImages images = loadSubjectImages(manifest.subjects[s]);
    loadSubjectLabelImages(images, manifest.subjects[s], label, false);
    const std::int64_t count = countSamples(images, label, settings, s).samples;
    loadSubjectLabelImages(images, manifest.subjects[s], label, true);
    std::vector<double> rows(static_cast<std::size_t>(count * featureCount));
    std::vector<std::int32_t> subjectClasses(static_cast<std::size_t>(count));
    buildSamples(images, label, settings, s, rows.data(), subjectClasses.data(), count);
    matrix.insert(matrix.end(), rows.begin(), rows.end());
    classes.insert(classes.end(), subjectClasses.begin(), subjectClasses.end());
  }
}

} // namespace mend
