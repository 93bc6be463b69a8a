// Intensity normalisation by the mean over a segmentation's foreground.
#include "prep/normalise.h"

#include "common/guardedRun.h"
#include "common/imageFiles.h"
#include "common/mendError.h"
#include "common/optionTable.h"
#include "common/sameFile.h"

#include "itkImageRegionConstIterator.h"
#include "itkImageRegionIterator.h"

#include <cmath>
#include <sstream>
#include <string>

namespace mend
{

// Scales an intensity image so that its mean over the voxels where a segmentation is above 0
// becomes 1. runNormMend collects the file names inside runTool and hands them to normalise, which
// checks the names, reads both volumes, scales and writes. The scaling is done by
// normaliseByForegroundMean, which first asks foregroundMean for the divisor. A divisor that is
// not positive and finite ends in a MendError, so no voxel is divided and no output is written.
double
foregroundMean(const Volume & image, const Volume & segmentation)
{
  if (image.GetLargestPossibleRegion().GetSize() != segmentation.GetLargestPossibleRegion().GetSize())
  {
    throw MendError("the image is " + sizeText(image) + " but the segmentation is " + sizeText(segmentation));
  }
  std::int64_t count = 0;
  const double mean = foregroundMeanOver(image, segmentation, &count);
  // Tested before the mean, so an empty foreground gets its own message whatever value the mean
  // has for zero voxels.
  if (count == 0)
  {
    throw MendError("the segmentation has no voxel above 0, so there is no foreground to take the mean over");
  }
  // A scale must be positive and finite, or the result would be meaningless
  // (a sign flip, infinities or NaN).
  if (!(mean > 0.0) || !std::isfinite(mean))
  {
    // NaN gets here too: it fails every comparison, so !(mean > 0.0) holds for it where mean <=
    // 0.0 would not.
    std::ostringstream message;
    message << "the mean intensity over the foreground is " << mean << ", not a positive number to divide by";
    throw MendError(message.str());
  }
  return mean;
}

// `mean` is an output: it is set before the first voxel is divided, and keeps its old value when
// foregroundMean throws.
VolumePointer
normaliseByForegroundMean(const Volume & image, const Volume & segmentation, double & mean)
{
  mean = foregroundMean(image, segmentation);
  VolumePointer result = createVolumeLike(image);
  // Only `from` is tested for the end, so `result` must have as many voxels as `image` for the
  // pair to stay in step.
  itk::ImageRegionConstIterator<Volume> from(&image, image.GetLargestPossibleRegion());
  itk::ImageRegionIterator<Volume> to(result, result->GetLargestPossibleRegion());
  for (; !from.IsAtEnd(); ++from, ++to)
  {
    // Background voxels are divided as well. With a mean of 250, a voxel of 100 becomes 0.4.
    to.Set(static_cast<float>(static_cast<double>(from.Get()) / mean));
  }
  return result;
}

namespace
{

void
printUsage(std::ostream & out)
{
  out << "normMend: make intensity images of different subjects comparable before trainMend and labelMend.\n"
         "Usage: normMend IMAGE SEGMENTATION OUTPUT\n"
         "\n"
         " Writes OUTPUT (32-bit floats, IMAGE's geometry): IMAGE divided by its mean over the voxels\n"
         " where SEGMENTATION (the subject's host segmentation) is above 0, so that the structure's\n"
         " mean intensity is 1 in every subject. Use the same rule for training and new subjects.\n"
         "  -h, --help     print this text\n"
         "  -V, --version  print the version\n"
         " Exit status: 0 done, 1 bad input or failure, 2 usage error.\n";
  out.flush();
}

// normMend from its arguments to the written image; throws on failure.
void
normalise(const std::vector<std::string> & positional, std::ostream & out)
{
  if (positional.size() != 3)
  {
    throw usageError(positional.empty() ? std::string("IMAGE, SEGMENTATION and OUTPUT are needed")
                                        : "three files are needed, IMAGE, SEGMENTATION and OUTPUT, but " +
                                            std::to_string(positional.size()) + " are given");
  }
  const std::string & imageFile = positional[0];
  const std::string & segmentationFile = positional[1];
  const std::string & outputFile = positional[2];
  // The output name and folder first, so that a bad one fails before any work.
  checkOutputImage(outputFile);
  // Compared before anything is written, since an output that is also an input would replace the
  // user's own data.
  requireSeparateOutputs({ { "image", imageFile }, { "segmentation", segmentationFile } },
                         { { "output image", outputFile } });
  const VolumePointer image = readVolume(imageFile, "image");
  const VolumePointer segmentation = readVolume(segmentationFile, "segmentation");
  // foregroundMean makes the same check but knows no file names; made here, the message can give
  // both.
  if (image->GetLargestPossibleRegion().GetSize() != segmentation->GetLargestPossibleRegion().GetSize())
  {
    throw MendError("image '" + imageFile + "' is " + sizeText(*image) + " but the segmentation '" + segmentationFile +
                    "' is " + sizeText(*segmentation));
  }
  double mean = 0.0;
  VolumePointer normalised;
  try
  {
    normalised = normaliseByForegroundMean(*image, *segmentation, mean);
  }
  catch (const MendError & error)
  {
    // Errors from the scaling speak only of "the image" and "the segmentation", so the names are
    // added here.
    throw MendError("image '" + imageFile + "' with segmentation '" + segmentationFile + "': " + error.what());
  }
  auto writer = VolumeWriter::New();
  try
  {
    writeVolumeCompletely(writer, normalised, outputFile);
  }
  catch (const itk::ExceptionObject & error)
  {
    // The checks of the written file name it already.
    const std::string reason = oneLine(error.GetDescription());
    // The name is searched for with its quotes, so a reason that has the bare path still gets the
    // prefix.
    throw MendError(reason.find("'" + outputFile + "'") != std::string::npos
                      ? reason
                      : "cannot write '" + outputFile + "': " + reason);
  }
  // Reached only once the write has returned without an exception.
  out << "normMend: " << imageFile << " divided by its foreground mean " << mean << " -> " << outputFile << std::endl;
}

} // namespace

int
runNormMend(int argc, const char * const argv[], std::ostream & out, std::ostream & err)
{
  std::vector<std::string> positional;
  // `positional` is shared by reference: the first lambda fills it and the last one reads it, so
  // parsing has to come before the work.
  return runTool(
    "normMend",
    out,
    err,
    [&]()
    {
      optionTable table;
      const parsedCommandLine parsed = table.parse(argc, argv);
      positional = parsed.positional;
      return toolRequest{ parsed.help, parsed.version };
    },
    printUsage,
    [&]() { normalise(positional, out); });
}

} // namespace mend
