// Fixtures for end-to-end runs of labelMend: host segmentations with a geometry
// that no default gives, hand-written model files, and checks of written images.
#pragma once

#include "testSupport.h"

#include "itkImageFileWriter.h"
#include "itkImageIOFactory.h"
#include "itkImageRegionConstIterator.h"
#include "itkImageRegionIterator.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace mendTest
{

/// Gives `image` spacing (0.5, 1.25, 2), origin (-10.5, 20.25, 3) and a direction
/// that swaps x and y with a flipped sign, all exact in a NIfTI header.
inline void
setTestGeometry(Volume & image)
{
  Volume::SpacingType spacing;
  spacing[0] = 0.5;
  spacing[1] = 1.25;
  spacing[2] = 2.0;
  Volume::PointType origin;
  origin[0] = -10.5;
  origin[1] = 20.25;
  origin[2] = 3.0;
  Volume::DirectionType direction;
  direction.Fill(0.0);
  direction[0][1] = -1.0;
  direction[1][0] = 1.0;
  direction[2][2] = 1.0;
  image.SetSpacing(spacing);
  image.SetOrigin(origin);
  image.SetDirection(direction);
}

/// A host segmentation of the given size with the test geometry; `values` in
/// buffer order (x fastest), or all 0 when empty.
inline VolumePointer
createHostImage(const std::array<unsigned, 3> & size, const std::vector<float> & values = {})
{
  VolumePointer image = createImage(size, 0.0f);
  setTestGeometry(*image);
  if (!values.empty())
  {
    EXPECT_EQ(values.size(), image->GetLargestPossibleRegion().GetNumberOfPixels()) << "fixture values";
    itk::ImageRegionIterator<Volume> it(image, image->GetLargestPossibleRegion());
    for (std::size_t i = 0; !it.IsAtEnd() && i < values.size(); ++it, ++i)
    {
      it.Set(values[i]);
    }
  }
  return image;
}

/// Writes `image` with voxels of type TPixel (label images are usually stored
/// as integers, so the float output type of a run is then a real conversion).
template<typename TPixel>
void
writeImageAs(const Volume & image, const std::string & fileName)
{
  using ImageType = itk::Image<TPixel, 3>;
  auto converted = ImageType::New();
  converted->SetRegions(image.GetLargestPossibleRegion());
  converted->SetSpacing(image.GetSpacing());
  converted->SetOrigin(image.GetOrigin());
  converted->SetDirection(image.GetDirection());
  converted->Allocate();
  itk::ImageRegionConstIterator<Volume> from(&image, image.GetLargestPossibleRegion());
  itk::ImageRegionIterator<ImageType> to(converted, converted->GetLargestPossibleRegion());
  for (; !to.IsAtEnd(); ++to, ++from)
  {
    to.Set(static_cast<TPixel>(from.Get()));
  }
  auto writer = itk::ImageFileWriter<ImageType>::New();
  writer->SetFileName(fileName);
  writer->SetInput(converted);
  writer->Update();
}

/// The model file names of a label, composed here independently of the reader.
inline std::string
paramFileFor(const std::string & prefix, int label)
{
  return prefix + "-AdaBoostResults-param-Tlabel" + std::to_string(label);
}

inline std::string
weakLearnerFileFor(const std::string & prefix, int label)
{
  return prefix + "-AdaBoostResults-Tlabel" + std::to_string(label);
}

/// Hand-written model files of `label`: the param file text (five integers:
/// dilateR, patch radii x y z, trained feature-image count) and the
/// weak-learner text (lines "iter alpha error featureID sign threshold errorRatio").
inline void
writeModelFiles(const std::string & prefix, int label, const std::string & paramText, const std::string & learnerText)
{
  writeTextFile(paramFileFor(prefix, label), paramText);
  writeTextFile(weakLearnerFileFor(prefix, label), learnerText);
}

/// Model files of `label` that claim exactly the host's voxels of that label:
/// no dilation and no patch, so the region is the label's own voxels and
/// entry 3 of the vector is the host label there, which its one stump tests;
/// `featureImages` is the trained count the param file states.
inline void
writeHostLabelModel(const std::string & prefix, int label, int featureImages = 0)
{
  writeModelFiles(prefix,
                  label,
                  "0 0 0 0 " + std::to_string(featureImages) + "\n",
                  "1 1 0.1 3 1 " + std::to_string(label - 0.5) + " 0.1\n");
}

/// The voxel component type a file holds, as its image IO reads the header.
inline itk::IOComponentEnum
fileComponentType(const std::string & fileName)
{
  itk::ImageIOBase::Pointer io = itk::ImageIOFactory::CreateImageIO(fileName.c_str(), itk::IOFileModeEnum::ReadMode);
  if (!io)
  {
    ADD_FAILURE() << "no image IO reads " << fileName;
    return itk::IOComponentEnum::UNKNOWNCOMPONENTTYPE;
  }
  io->SetFileName(fileName);
  io->ReadImageInformation();
  return io->GetComponentType();
}

/// Size, spacing, origin and direction equal (up to the float precision of a
/// NIfTI header).
inline void
expectSameGeometry(const Volume & actual, const Volume & expected)
{
  EXPECT_EQ(actual.GetLargestPossibleRegion().GetSize(), expected.GetLargestPossibleRegion().GetSize());
  for (unsigned axis = 0; axis < 3; ++axis)
  {
    EXPECT_NEAR(actual.GetSpacing()[axis], expected.GetSpacing()[axis], 1e-6) << "spacing " << axis;
    EXPECT_NEAR(actual.GetOrigin()[axis], expected.GetOrigin()[axis], 1e-5) << "origin " << axis;
    for (unsigned column = 0; column < 3; ++column)
    {
      EXPECT_NEAR(actual.GetDirection()[axis][column], expected.GetDirection()[axis][column], 1e-6)
        << "direction " << axis << "," << column;
    }
  }
}

} // namespace mendTest
