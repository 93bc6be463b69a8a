// Drawing qcMend's pictures: sampling, windowing, outlines, the montage, PNG.
#include "qc/montage.h"

#include "common/imageFiles.h"
#include "common/mendError.h"
#include "qc/glyphs.h"
#include "qc/report.h"

#include "itkImage.h"
#include "itkImageFileWriter.h"
#include "itkPNGImageIO.h"
#include "itkRGBPixel.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace mend
{

// Each round takes the largest remaining absolute entry and retires its row and column, so after
// three rounds every patient axis has its own voxel axis.
patientAxes
patientAxesOf(const std::array<std::array<double, 3>, 3> & direction)
{
  // Assign the strongest (patient axis, voxel axis) couplings first, so that
  // a direction matrix at 45 degrees still maps each patient axis to its own
  // voxel axis; ties go to the lower patient axis, then the lower voxel axis.
  patientAxes axes;
  std::array<bool, 3> patientTaken{ { false, false, false } };
  std::array<bool, 3> voxelTaken{ { false, false, false } };
  for (int round = 0; round < 3; ++round)
  {
    // Starting below zero lets even a coupling of exactly 0 be chosen, so a free pair is found in
    // each round. The strict comparison below keeps the first of equal entries, which gives the
    // tie order.
    std::size_t bestP = 0;
    std::size_t bestV = 0;
    double best = -1.0;
    for (std::size_t p = 0; p < 3; ++p)
    {
      for (std::size_t v = 0; v < 3; ++v)
      {
        if (!patientTaken[p] && !voxelTaken[v] && std::abs(direction[p][v]) > best)
        {
          best = std::abs(direction[p][v]);
          bestP = p;
          bestV = v;
        }
      }
    }
    patientTaken[bestP] = true;
    voxelTaken[bestV] = true;
    axes.voxelAxis[bestP] = static_cast<int>(bestV);
    // The sign is that of the matrix entry itself, since the search compared absolute values. An
    // entry of 0 counts as growing.
    axes.sign[bestP] = direction[bestP][bestV] < 0.0 ? -1 : 1;
  }
  return axes;
}

labelFocus
focusOnLabel(int label,
             const std::vector<const labelImage *> & segmentations,
             const std::vector<const labelImage *> & extentSegmentations)
{
  // `segmentations` must hold at least one image, and its first one gives the size and spacing for
  // all. The other images are read with the same running index, so they must have the same size.
  const labelImage & first = *segmentations.front();
  const std::array<long, 3> size = first.size;
  labelFocus focus;
  focus.label = label;
  std::array<double, 3> sum{ { 0.0, 0.0, 0.0 } };
  std::array<double, 3> extentSum{ { 0.0, 0.0, 0.0 } };
  double count = 0.0;
  double extentCount = 0.0;
  // Started inside out, so the first voxel found sets both ends of the box. A `high` still at -1
  // after the scan means that no voxel of the label was seen.
  std::array<long, 3> low{ { size[0], size[1], size[2] } };
  std::array<long, 3> high{ { -1, -1, -1 } };
  std::size_t index = 0;
  for (long z = 0; z < size[2]; ++z)
  {
    for (long y = 0; y < size[1]; ++y)
    {
      for (long x = 0; x < size[0]; ++x, ++index)
      {
        bool inCenter = false;
        bool inExtent = false;
        for (const labelImage * s : segmentations)
        {
          // The images are joined by "or" before counting, so a voxel that carries the label in
          // both host and corrected weighs as much as one that carries it in a single image.
          inCenter = inCenter || s->labels[index] == label;
        }
        for (const labelImage * s : extentSegmentations)
        {
          inExtent = inExtent || s->labels[index] == label;
        }
        if (inCenter)
        {
          sum[0] += static_cast<double>(x);
          sum[1] += static_cast<double>(y);
          sum[2] += static_cast<double>(z);
          count += 1.0;
        }
        if (inExtent)
        {
          const std::array<long, 3> at{ { x, y, z } };
          extentCount += 1.0;
          for (std::size_t d = 0; d < 3; ++d)
          {
            extentSum[d] += static_cast<double>(at[d]);
            low[d] = std::min(low[d], at[d]);
            high[d] = std::max(high[d], at[d]);
          }
        }
      }
    }
  }
  const bool extentFound = high[0] >= 0;
  if (!extentFound)
  {
    // With no extent found the box becomes the whole image, so the reach computed below is that of
    // the image's own borders.
    low = { { 0, 0, 0 } };
    high = { { size[0] - 1, size[1] - 1, size[2] - 1 } };
  }
  for (std::size_t d = 0; d < 3; ++d)
  {
    // Three choices in order: the mean over `segmentations`, else the mean over
    // `extentSegmentations`, else the middle of the image. For 100 voxels the middle is index
    // 49.5, between voxels 49 and 50.
    focus.center[d] = count > 0.0         ? sum[d] / count
                      : extentCount > 0.0 ? extentSum[d] / extentCount
                                          : 0.5 * static_cast<double>(size[d] - 1);
  }
  double half = 0.0;
  double largestSpacing = 0.0;
  for (std::size_t d = 0; d < 3; ++d)
  {
    // To the far side of the outermost voxel: half a voxel beyond its center.
    const double reach =
      (std::max(focus.center[d] - static_cast<double>(low[d]), static_cast<double>(high[d]) - focus.center[d]) + 0.5) *
      first.spacing[d];
    // The largest reach over the three axes is kept because one square field serves all three
    // views. With center 10, box 8 to 13 and spacing 2 mm, the reach is (3 + 0.5) * 2 = 7 mm.
    half = std::max(half, reach);
    largestSpacing = std::max(largestSpacing, first.spacing[d]);
  }
  // A reach of 7 mm asks for 17.5 mm, but with a largest spacing of 2 mm the floor of 24 mm wins,
  // so a tiny label is still shown with surroundings. When no extent was found there is no margin:
  // 100 voxels of 1 mm seen from their middle give a reach of 50 and a field of 100 mm.
  focus.fieldMm = extentFound ? std::max(2.5 * half, 12.0 * largestSpacing) : 2.0 * half;
  return focus;
}

namespace
{

// Describes a panel in patient axes (0 left, 1 posterior, 2 superior). A sign of +1 means the
// patient coordinate grows to the right or downwards, -1 that it shrinks. `slice` is the axis held
// fixed.
struct planeAxes
{
  std::size_t column; ///< patient axis along the panel's columns (left to right)
  int columnSign;
  std::size_t row; ///< patient axis along the panel's rows (top to bottom)
  int rowSign;
  std::size_t slice;
};

// In the coronal and sagittal views the rows run along the superior axis with sign -1, which puts
// superior at the top. The sagittal case leaves the switch for the final return, so every path
// returns a value.
planeAxes
axesOfPlane(viewPlane plane)
{
  switch (plane)
  {
    case viewPlane::axial:
      return { 0, 1, 1, 1, 2 };
    case viewPlane::coronal:
      return { 0, 1, 2, -1, 1 };
    case viewPlane::sagittal:
      break;
  }
  return { 1, 1, 2, -1, 0 };
}

long
nearest(double index)
{
  // Floor, not a plain cast, because a cast cuts towards zero: -0.6 would become voxel 0 and smear
  // the border voxel outwards, while here it becomes -1 and counts as outside. Halves go up, so
  // 2.5 gives 3.
  return static_cast<long>(std::floor(index + 0.5));
}

} // namespace

std::vector<long>
panelVoxels(const std::array<long, 3> & size,
            const std::array<double, 3> & spacing,
            const patientAxes & axes,
            viewPlane plane,
            const labelFocus & focus,
            int pixels)
{
  const planeAxes panel = axesOfPlane(plane);
  // The same millimetres per pixel are used across and down, which keeps the shape true. `pixels`
  // must be above 0.
  const double mmPerPixel = focus.fieldMm / static_cast<double>(pixels);
  const auto columnAxis = static_cast<std::size_t>(axes.voxelAxis[panel.column]);
  const auto rowAxis = static_cast<std::size_t>(axes.voxelAxis[panel.row]);
  const auto sliceAxis = static_cast<std::size_t>(axes.voxelAxis[panel.slice]);
  // The step in voxel index per pixel. The panel's sign and the image's sign multiply, so a voxel
  // axis that already runs the way the panel wants needs no flip. A field of 100 mm on 200 pixels
  // with 2 mm voxels gives 0.5 / 2 = 0.25 voxel per pixel.
  const double columnStep = mmPerPixel * panel.columnSign * axes.sign[panel.column] / spacing[columnAxis];
  const double rowStep = mmPerPixel * panel.rowSign * axes.sign[panel.row] / spacing[rowAxis];
  std::vector<long> voxels(static_cast<std::size_t>(pixels) * static_cast<std::size_t>(pixels), -1);
  std::array<long, 3> at{ { 0, 0, 0 } };
  at[sliceAxis] = nearest(focus.center[sliceAxis]);
  // The slice is the same for the whole panel, so a slice outside the image leaves every pixel at
  // -1.
  if (at[sliceAxis] < 0 || at[sliceAxis] >= size[sliceAxis])
  {
    return voxels;
  }
  // Pixel centers are measured from the panel's middle: with 4 pixels the offsets are -1.5, -0.5,
  // 0.5 and 1.5, so the focus lies at the middle of the panel and not on a pixel's corner.
  const double middle = 0.5 * static_cast<double>(pixels);
  for (int r = 0; r < pixels; ++r)
  {
    at[rowAxis] = nearest(focus.center[rowAxis] + (static_cast<double>(r) + 0.5 - middle) * rowStep);
    for (int c = 0; c < pixels; ++c)
    {
      at[columnAxis] = nearest(focus.center[columnAxis] + (static_cast<double>(c) + 0.5 - middle) * columnStep);
      // Checked before the index is formed, because a coordinate past the end of one axis would
      // still give a valid index of some other voxel.
      if (at[0] < 0 || at[1] < 0 || at[2] < 0 || at[0] >= size[0] || at[1] >= size[1] || at[2] >= size[2])
      {
        continue;
      }
      voxels[static_cast<std::size_t>(r) * static_cast<std::size_t>(pixels) + static_cast<std::size_t>(c)] =
        (at[2] * size[1] + at[1]) * size[0] + at[0];
    }
  }
  return voxels;
}

std::array<double, 2>
intensityWindow(const std::vector<float> & intensities)
{
  std::vector<float> values;
  values.reserve(intensities.size());
  for (float v : intensities)
  {
    // NaN has no place in an ordering, and std::nth_element needs a proper one. Infinities are
    // dropped too, as they could become an end of the window.
    if (std::isfinite(v))
    {
      values.push_back(v);
    }
  }
  if (values.empty())
  {
    // Equal ends are a valid result that greyOf handles without dividing.
    return { { 0.0, 0.0 } };
  }
  // Nearest rank: the value at 1-based rank ceil(q n) of the sorted values.
  auto rankValue = [&](double q)
  {
    // For 250 values the ranks are ceil(2.5) = 3 and ceil(247.5) = 248. The clamp keeps the rank
    // between 1 and the count, so rank - 1 is a valid index even for a single value.
    std::size_t rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    rank = std::min(std::max<std::size_t>(rank, 1), values.size());
    // Reorders `values`, which is this function's own copy, so the caller's buffer order is
    // untouched. The second call may start from the order the first one left, since only the set
    // of values matters.
    std::nth_element(values.begin(), values.begin() + static_cast<long>(rank - 1), values.end());
    return static_cast<double>(values[rank - 1]);
  };
  const double low = rankValue(0.01);
  const double high = rankValue(0.99);
  return { { low, high } };
}

namespace
{

std::uint8_t
greyOf(float value, const std::array<double, 2> & window)
{
  if (!std::isfinite(value))
  {
    return 0;
  }
  const double v = static_cast<double>(value);
  // A flat window would divide by zero below. Values at the window become mid grey, those below
  // black and those above white.
  if (window[1] <= window[0])
  {
    return v < window[0] ? 0 : (v > window[0] ? 255 : 128);
  }
  // Values beyond the percentiles are clamped, so the result fits a byte. For a window of 0 to
  // 200, the value 50 gives t = 0.25, then 63.75 + 0.5, cut to 64.
  const double t = std::min(1.0, std::max(0.0, (v - window[0]) / (window[1] - window[0])));
  return static_cast<std::uint8_t>(std::floor(t * 255.0 + 0.5));
}

// Does no bounds check: the caller must pass x and y inside the picture. fillRectangle clips
// first, and drawPanel depends on the layout having made room for its panel.
void
paint(rgbPicture & picture, int x, int y, const std::array<std::uint8_t, 3> & colour)
{
  std::uint8_t * p =
    &picture
       .rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) + static_cast<std::size_t>(x)) * 3];
  p[0] = colour[0];
  p[1] = colour[1];
  p[2] = colour[2];
}

// 45 % of the colour over what is there, in integers so every build gives the same bytes.
void
blend(rgbPicture & picture, int x, int y, const std::array<std::uint8_t, 3> & colour)
{
  std::uint8_t * p =
    &picture
       .rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) + static_cast<std::size_t>(x)) * 3];
  for (std::size_t k = 0; k < 3; ++k)
  {
    // Adding 50 rounds to nearest. Grey 100 under the gained colour (0, 200, 0) becomes (55, 145,
    // 55). The weights add up to 100, so the result cannot pass 255.
    p[k] = static_cast<std::uint8_t>((55 * p[k] + 45 * colour[k] + 50) / 100);
  }
}

// Pixels of the mask with a 4-neighbour inside the panel that is not in it.
std::vector<bool>
edgeOf(const std::vector<bool> & mask, int pixels)
{
  std::vector<bool> outline(mask.size(), false);
  for (int r = 0; r < pixels; ++r)
  {
    for (int c = 0; c < pixels; ++c)
    {
      const std::size_t i =
        static_cast<std::size_t>(r) * static_cast<std::size_t>(pixels) + static_cast<std::size_t>(c);
      if (!mask[i])
      {
        continue;
      }
      // The tests on c and r keep the neighbour in the same row and inside the mask. They also
      // mean that a label cut off by the panel's border gets no line along that border.
      outline[i] = (c > 0 && !mask[i - 1]) || (c + 1 < pixels && !mask[i + 1]) ||
                   (r > 0 && !mask[i - static_cast<std::size_t>(pixels)]) ||
                   (r + 1 < pixels && !mask[i + static_cast<std::size_t>(pixels)]);
    }
  }
  return outline;
}

// The inner band `width` pixels wide: the edge, then the edge of what is
// left, and so on, so a thick outline still lies inside the label.
std::vector<bool>
outlineOf(const std::vector<bool> & mask, int pixels, int width)
{
  std::vector<bool> band(mask.size(), false);
  std::vector<bool> left = mask;
  for (int ring = 0; ring < width; ++ring)
  {
    // The edge is taken from a finished copy of `left` before any pixel is cleared, so one ring
    // cannot eat into the next. A 5 x 5 square inside the panel with width 2 gives 16 and then 8
    // pixels, leaving its center. Once `left` is empty, further rings add nothing.
    const std::vector<bool> edge = edgeOf(left, pixels);
    for (std::size_t i = 0; i < edge.size(); ++i)
    {
      if (edge[i])
      {
        band[i] = true;
        left[i] = false;
      }
    }
  }
  return band;
}

// Runs in two passes: grey values and tints first, while the three label masks are collected, then
// the outlines. An outline needs the whole mask, and drawing it last keeps the tint from covering
// it. `voxels` must hold pixels x pixels entries from panelVoxels.
void
drawPanel(rgbPicture & picture,
          int left,
          int top,
          const qcImages & images,
          const std::vector<long> & voxels,
          int label,
          const std::array<double, 2> & window,
          int pixels,
          int outlinePixels)
{
  const std::size_t count = voxels.size();
  std::vector<bool> host(count, false);
  std::vector<bool> corrected(count, false);
  std::vector<bool> manual(count, false);
  for (std::size_t i = 0; i < count; ++i)
  {
    const int x = left + static_cast<int>(i % static_cast<std::size_t>(pixels));
    const int y = top + static_cast<int>(i / static_cast<std::size_t>(pixels));
    const long v = voxels[i];
    if (v < 0)
    {
      // Pixels outside the image are black and stay false in all masks, so a label that touches
      // the image's border does get an outline there, unlike at the panel's border.
      paint(picture, x, y, { { 0, 0, 0 } });
      continue;
    }
    const std::uint8_t grey = greyOf(images.intensities[static_cast<std::size_t>(v)], window);
    paint(picture, x, y, { { grey, grey, grey } });
    host[i] = images.host->labels[static_cast<std::size_t>(v)] == label;
    corrected[i] = images.corrected->labels[static_cast<std::size_t>(v)] == label;
    // Without a manual segmentation this mask stays empty, and the outline loop then paints
    // nothing for it. The host and corrected images are read without such a test and must be
    // present.
    manual[i] = images.manual != nullptr && images.manual->labels[static_cast<std::size_t>(v)] == label;
    if (corrected[i] && !host[i])
    {
      blend(picture, x, y, qcColour::gained);
    }
    else if (host[i] && !corrected[i])
    {
      blend(picture, x, y, qcColour::lost);
    }
  }
  // Later outlines lie over earlier ones where they meet: manual on top.
  const std::vector<std::pair<const std::vector<bool> *, std::array<std::uint8_t, 3>>> outlines{
    { &host, qcColour::host }, { &corrected, qcColour::corrected }, { &manual, qcColour::manual }
  };
  for (const auto & [mask, colour] : outlines)
  {
    const std::vector<bool> outline = outlineOf(*mask, pixels, outlinePixels);
    for (std::size_t i = 0; i < count; ++i)
    {
      if (outline[i])
      {
        paint(picture,
              left + static_cast<int>(i % static_cast<std::size_t>(pixels)),
              top + static_cast<int>(i / static_cast<std::size_t>(pixels)),
              colour);
      }
    }
  }
}

// Serves as the outer margin, the space between panels and the space between lines. layoutMontage,
// panelLeft and legendPlaces must agree on it.
const int gap = 4;
const int legendBlock = 16;
// Between a legend block and its word, and from a word to the next block.
const int legendInner = 4;
const int legendSpacing = 12;
// Under a row's caption, above its panels.
const int captionGap = 2;
const std::array<std::uint8_t, 3> textColour{ { 255, 255, 255 } };

struct legendEntry
{
  std::array<std::uint8_t, 3> colour;
  const char * word;
};

// The order here decides the places: legendPlaces returns one position per entry in the same
// order, and drawMontage pairs the two by index.
const std::array<legendEntry, 5> &
legendEntries()
{
  static const std::array<legendEntry, 5> entries{ { { qcColour::host, "host" },
                                                     { qcColour::corrected, "corrected" },
                                                     { qcColour::gained, "gained" },
                                                     { qcColour::lost, "lost" },
                                                     { qcColour::manual, "manual" } } };
  return entries;
}

// Where each legend entry goes: left to right, on to a new line when the
// next one would pass the right margin.
std::vector<std::array<int, 2>>
legendPlaces(int width, int scale)
{
  std::vector<std::array<int, 2>> places;
  int x = gap;
  int line = 0;
  for (const legendEntry & entry : legendEntries())
  {
    const int entryWidth = legendBlock + legendInner + textWidth(entry.word, scale);
    if (x > gap && x + entryWidth > width - gap)
    {
      x = gap;
      ++line;
    }
    // The second number is a line count, not a pixel position. The callers turn it into pixels
    // with legendBlock + gap.
    places.push_back({ { x, line } });
    x += entryWidth + legendSpacing;
  }
  return places;
}

void
fillRectangle(rgbPicture & picture,
              int left,
              int top,
              int width,
              int height,
              const std::array<std::uint8_t, 3> & colour)
{
  // The rectangle is cut to the picture on all four sides, which is what paint needs.
  for (int y = std::max(top, 0); y < top + height && y < picture.height; ++y)
  {
    for (int x = std::max(left, 0); x < left + width && x < picture.width; ++x)
    {
      paint(picture, x, y, colour);
    }
  }
}

std::string
captionOf(int label, const montageText & text)
{
  std::string caption = "label " + std::to_string(label);
  const auto dice = text.dice.find(label);
  // A label with no Dice entry is captioned by its number alone, so the map may cover just some of
  // the labels or be empty.
  if (dice != text.dice.end())
  {
    caption += ": Dice host " + fixed4(dice->second[0]) + ", corrected " + fixed4(dice->second[1]);
  }
  return caption;
}

} // namespace

int
montageTextScale(int pixels)
{
  return pixels >= 160 ? 2 : 1;
}

int
outlineWidth(double fieldMm, const std::array<double, 3> & spacing, int pixels)
{
  const double finest = std::min(spacing[0], std::min(spacing[1], spacing[2]));
  // Millimetres per pixel over the finest spacing: 240 mm on 100 pixels with 1 mm voxels is 2.4
  // voxels per pixel, which gives an outline 3 pixels wide.
  const double voxelsPerPixel = fieldMm / static_cast<double>(pixels) / finest;
  // Written as a negation so that a NaN ratio also ends in a width of 1 instead of reaching the
  // cast. The cap of 4 is likewise tested before the cast, so a huge ratio is never converted to
  // int.
  if (!(voxelsPerPixel > 1.0))
  {
    return 1;
  }
  return voxelsPerPixel >= 4.0 ? 4 : static_cast<int>(std::ceil(voxelsPerPixel));
}

// Walks y down the picture, storing each part's top before adding its height. For one untitled row
// of 64 pixel panels: caption at 4, panels at 14, legend at 82, and two legend lines of 20 make
// the height 122.
montageLayout
layoutMontage(std::size_t rows, int pixels, bool titled)
{
  montageLayout layout;
  layout.width = 3 * pixels + 4 * gap;
  layout.textScale = montageTextScale(pixels);
  const int textHigh = textHeight(layout.textScale);
  int y = gap;
  if (titled)
  {
    // Without a title, titleTop keeps its -1, which drawMontage reads as nothing to draw.
    layout.titleTop = y;
    y += textHigh + gap;
  }
  for (std::size_t row = 0; row < rows; ++row)
  {
    layout.captionTops.push_back(y);
    y += textHigh + captionGap;
    layout.panelTops.push_back(y);
    y += pixels + gap;
  }
  layout.legendTop = y;
  const std::vector<std::array<int, 2>> places = legendPlaces(layout.width, layout.textScale);
  // The last entry lies on the last line, so its line number plus one is the number of lines. Each
  // line includes a gap, and the last of these is the bottom margin.
  layout.height = y + (places.back()[1] + 1) * (legendBlock + gap);
  return layout;
}

int
panelLeft(int column, int pixels)
{
  // With 64 pixel panels the columns start at 4, 72 and 140. The last one ends at 204, leaving one
  // gap up to the width of 208 set in layoutMontage.
  return gap + column * (pixels + gap);
}

rgbPicture
drawMontage(const qcImages & images, const std::vector<int> & labels, int pixels, const montageText & text)
{
  const std::array<viewPlane, 3> planes{ { viewPlane::axial, viewPlane::coronal, viewPlane::sagittal } };
  // The layout comes first because it fixes the picture's size, and everything drawn later takes
  // its position from it.
  const montageLayout layout = layoutMontage(labels.size(), pixels, !text.title.empty());
  rgbPicture picture;
  picture.width = layout.width;
  picture.height = layout.height;
  picture.rgb.assign(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3, 0);
  fillRectangle(picture, 0, 0, picture.width, picture.height, qcColour::background);
  if (layout.titleTop >= 0)
  {
    drawText(
      picture.rgb, picture.width, picture.height, gap, layout.titleTop, text.title, textColour, layout.textScale);
  }
  // One window for the whole picture, so the same intensity has the same grey in every row.
  const std::array<double, 2> window = intensityWindow(images.intensities);
  // The manual segmentation widens the field but does not move the center as long as host or
  // corrected has the label, so views are centered alike with and without it.
  std::vector<const labelImage *> centerFrom{ images.host, images.corrected };
  std::vector<const labelImage *> extentFrom{ images.host, images.corrected };
  if (images.manual != nullptr)
  {
    // Added only when present, since focusOnLabel dereferences every pointer it is given.
    extentFrom.push_back(images.manual);
  }
  for (std::size_t row = 0; row < labels.size(); ++row)
  {
    const int label = labels[row];
    const labelFocus focus = focusOnLabel(label, centerFrom, extentFrom);
    // Set per label, because the field differs from row to row. All three views of a row share it.
    const int width = outlineWidth(focus.fieldMm, images.spacing, pixels);
    for (int column = 0; column < 3; ++column)
    {
      const std::vector<long> voxels =
        panelVoxels(images.size, images.spacing, images.axes, planes[static_cast<std::size_t>(column)], focus, pixels);
      drawPanel(
        picture, panelLeft(column, pixels), layout.panelTops[row], images, voxels, label, window, pixels, width);
    }
    drawText(picture.rgb,
             picture.width,
             picture.height,
             gap,
             layout.captionTops[row],
             captionOf(label, text),
             textColour,
             layout.textScale);
  }
  // Must use the same width and scale as layoutMontage, or the legend could wrap into more lines
  // than the height has room for.
  const std::vector<std::array<int, 2>> places = legendPlaces(picture.width, layout.textScale);
  const int textHigh = textHeight(layout.textScale);
  for (std::size_t k = 0; k < places.size(); ++k)
  {
    const int left = places[k][0];
    // The word is centered on its block: text 8 high at scale 1 starts 4 pixels lower, and at
    // scale 2 it is 16 high, just as tall as the block.
    const int top = layout.legendTop + places[k][1] * (legendBlock + gap);
    fillRectangle(picture, left, top, legendBlock, legendBlock, legendEntries()[k].colour);
    drawText(picture.rgb,
             picture.width,
             picture.height,
             left + legendBlock + legendInner,
             top + (legendBlock - textHigh) / 2,
             legendEntries()[k].word,
             textColour,
             layout.textScale);
  }
  return picture;
}

std::vector<int>
labelsPresent(const labelImage & a, const labelImage & b)
{
  // The set removes repeats within and between the two images and gives the ascending order.
  // Background 0 and negative values are left out.
  std::set<int> labels;
  for (const labelImage * image : { &a, &b })
  {
    for (std::int32_t label : image->labels)
    {
      if (label > 0)
      {
        labels.insert(label);
      }
    }
  }
  return std::vector<int>(labels.begin(), labels.end());
}

void
writePng(const rgbPicture & picture, const std::string & fileName)
{
  using pixelType = itk::RGBPixel<unsigned char>;
  using pictureImage = itk::Image<pixelType, 2>;
  auto image = pictureImage::New();
  pictureImage::SizeType size;
  size[0] = static_cast<itk::SizeValueType>(picture.width);
  size[1] = static_cast<itk::SizeValueType>(picture.height);
  image->SetRegions(pictureImage::RegionType(size));
  image->Allocate();
  pixelType * buffer = image->GetBufferPointer();
  // Both buffers run along x first and then down the rows, so one running index serves both.
  // Allocate does not clear the image, but this loop sets every pixel. `picture.rgb` must hold
  // three bytes for each of them.
  for (std::size_t i = 0; i < static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height); ++i)
  {
    buffer[i].Set(picture.rgb[3 * i], picture.rgb[3 * i + 1], picture.rgb[3 * i + 2]);
  }
  try
  {
    writeImageFileCompletely(fileName,
                             [&](const std::string & name)
                             {
                               auto writer = itk::ImageFileWriter<pictureImage>::New();
                               // PNG whatever the name ends with.
                               writer->SetImageIO(itk::PNGImageIO::New());
                               // The name comes from writeImageFileCompletely, so the writer must
                               // use it and not `fileName`. Update does the writing, and its ITK
                               // exception is caught below.
                               writer->SetFileName(name);
                               writer->SetInput(image);
                               writer->Update();
                             });
  }
  catch (const itk::ExceptionObject & error)
  {
    // ITK descriptions may span lines. Newlines become spaces so that the message stays on one
    // line.
    std::string description = error.GetDescription();
    std::replace(description.begin(), description.end(), '\n', ' ');
    throw MendError("cannot write '" + fileName + "': " + description);
  }
}

} // namespace mend
