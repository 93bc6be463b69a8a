// The voxel types a label image can be written as, and the write itself.
#include "common/labelOutputType.h"

#include "common/imageFiles.h"

#include "itkImage.h"
#include "itkImageFileWriter.h"

#include <algorithm>
#include <limits>

namespace mend
{

namespace
{

// Ties each voxel type to its name and largest label, and writes a label volume in the chosen
// type. The name, limit and list lookups all read typeTable, while writeLabelVolumeCompletely
// picks the pixel type through a switch of its own. A new type therefore needs both a table row
// and a case there. Integer types go through writeAs, which converts the volume into a new image
// before writing; float32 writes the volume directly.
struct typeEntry
{
  labelOutputType type;
  const char * name;
  std::int64_t largest;
};

// The names are those of the C types, as ITK and the image tools name them.
const typeEntry typeTable[] = {
  { labelOutputType::uchar, "uchar", std::numeric_limits<unsigned char>::max() },
  { labelOutputType::ushort, "ushort", std::numeric_limits<unsigned short>::max() },
  { labelOutputType::int16, "short", std::numeric_limits<short>::max() },
  { labelOutputType::int32, "int", std::numeric_limits<int>::max() },
  { labelOutputType::float32, "float", std::int64_t(1) << 24 },
};

// The result of the search is dereferenced directly, so each enumerator must have its row in
// typeTable.
const typeEntry &
entryOf(labelOutputType type)
{
  return *std::find_if(
    std::begin(typeTable), std::end(typeTable), [type](const typeEntry & entry) { return entry.type == type; });
}

template<typename TPixel>
void
writeAs(const Volume & labels, const std::string & fileName)
{
  using ImageType = itk::Image<TPixel, 3>;
  auto image = ImageType::New();
  // The regions must be set before Allocate, which sizes the buffer from them. Both images then
  // have the same layout, and one linear pass over the buffers keeps each voxel in its place.
  image->SetRegions(labels.GetLargestPossibleRegion());
  image->SetSpacing(labels.GetSpacing());
  image->SetOrigin(labels.GetOrigin());
  image->SetDirection(labels.GetDirection());
  image->Allocate();
  const std::size_t count = labels.GetLargestPossibleRegion().GetNumberOfPixels();
  // Whole numbers within the type's range: the conversion is exact.
  std::transform(labels.GetBufferPointer(),
                 labels.GetBufferPointer() + count,
                 image->GetBufferPointer(),
                 [](float value) { return static_cast<TPixel>(value); });
  auto writer = itk::ImageFileWriter<ImageType>::New();
  // The lambda writes to the name it is handed, not to fileName, because the helper decides where
  // the writer's output goes.
  writeTypedImageCompletely(fileName,
                            [&](const std::string & name)
                            {
                              writer->SetFileName(name);
                              writer->SetInput(image);
                              writer->Update();
                            });
}

} // namespace

const std::vector<labelOutputType> &
labelOutputTypes()
{
  // Built once, on the first call, so the returned reference stays valid between calls. The order
  // is that of the table rows, which must stay narrowest first.
  static const std::vector<labelOutputType> types = []
  {
    std::vector<labelOutputType> all;
    for (const typeEntry & entry : typeTable)
    {
      all.push_back(entry.type);
    }
    return all;
  }();
  return types;
}

const char *
labelOutputTypeName(labelOutputType type)
{
  return entryOf(type).name;
}

bool
labelOutputTypeNamed(const std::string & name, labelOutputType & type)
{
  // The match is exact and case-sensitive: "short" finds int16, but "int16" finds nothing and
  // leaves type unchanged.
  for (const typeEntry & entry : typeTable)
  {
    if (name == entry.name)
    {
      type = entry.type;
      return true;
    }
  }
  return false;
}

std::int64_t
largestLabelOf(labelOutputType type)
{
  return entryOf(type).largest;
}

void
writeLabelVolumeCompletely(const Volume & labels, const std::string & fileName, labelOutputType type)
{
  switch (type)
  {
    case labelOutputType::uchar:
      writeAs<unsigned char>(labels, fileName);
      return;
    case labelOutputType::ushort:
      writeAs<unsigned short>(labels, fileName);
      return;
    case labelOutputType::int16:
      writeAs<short>(labels, fileName);
      return;
    case labelOutputType::int32:
      writeAs<int>(labels, fileName);
      return;
    case labelOutputType::float32:
      // The volume as it is, as every program writes its images.
      writeVolumeCompletely(VolumeWriter::New(), &labels, fileName);
      return;
  }
}

} // namespace mend
