// Drawing qcMend's pictures: sampling, windowing, outlines, the montage.
#include "qc/montage.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace mend
{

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
    axes.sign[bestP] = direction[bestP][bestV] < 0.0 ? -1 : 1;
  }
  return axes;
}

labelFocus
focusOnLabel(int label,
             const std::vector<const labelImage *> & segmentations,
             const std::vector<const labelImage *> & extentSegmentations)
{
  const labelImage & first = *segmentations.front();
  const std::array<long, 3> size = first.size;
  labelFocus focus;
  focus.label = label;
  std::array<double, 3> sum{ { 0.0, 0.0, 0.0 } };
  std::array<double, 3> extentSum{ { 0.0, 0.0, 0.0 } };
  double count = 0.0;
  double extentCount = 0.0;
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
    low = { { 0, 0, 0 } };
    high = { { size[0] - 1, size[1] - 1, size[2] - 1 } };
  }
  for (std::size_t d = 0; d < 3; ++d)
  {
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
    half = std::max(half, reach);
    largestSpacing = std::max(largestSpacing, first.spacing[d]);
  }
  focus.fieldMm = extentFound ? std::max(2.5 * half, 12.0 * largestSpacing) : 2.0 * half;
  return focus;
}

namespace
{

struct planeAxes
{
  std::size_t column; ///< patient axis along the panel's columns (left to right)
  int columnSign;
  std::size_t row; ///< patient axis along the panel's rows (top to bottom)
  int rowSign;
  std::size_t slice;
};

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
  const double mmPerPixel = focus.fieldMm / static_cast<double>(pixels);
  const auto columnAxis = static_cast<std::size_t>(axes.voxelAxis[panel.column]);
  const auto rowAxis = static_cast<std::size_t>(axes.voxelAxis[panel.row]);
  const auto sliceAxis = static_cast<std::size_t>(axes.voxelAxis[panel.slice]);
  const double columnStep = mmPerPixel * panel.columnSign * axes.sign[panel.column] / spacing[columnAxis];
  const double rowStep = mmPerPixel * panel.rowSign * axes.sign[panel.row] / spacing[rowAxis];
  std::vector<long> voxels(static_cast<std::size_t>(pixels) * static_cast<std::size_t>(pixels), -1);
  std::array<long, 3> at{ { 0, 0, 0 } };
  at[sliceAxis] = nearest(focus.center[sliceAxis]);
  if (at[sliceAxis] < 0 || at[sliceAxis] >= size[sliceAxis])
  {
    return voxels;
  }
  const double middle = 0.5 * static_cast<double>(pixels);
  for (int r = 0; r < pixels; ++r)
  {
    at[rowAxis] = nearest(focus.center[rowAxis] + (static_cast<double>(r) + 0.5 - middle) * rowStep);
    for (int c = 0; c < pixels; ++c)
    {
      at[columnAxis] = nearest(focus.center[columnAxis] + (static_cast<double>(c) + 0.5 - middle) * columnStep);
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
    if (std::isfinite(v))
    {
      values.push_back(v);
    }
  }
  if (values.empty())
  {
    return { { 0.0, 0.0 } };
  }
  // Nearest rank: the value at 1-based rank ceil(q n) of the sorted values.
  auto rankValue = [&](double q)
  {
    std::size_t rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    rank = std::min(std::max<std::size_t>(rank, 1), values.size());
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
  if (window[1] <= window[0])
  {
    return v < window[0] ? 0 : (v > window[0] ? 255 : 128);
  }
  const double t = std::min(1.0, std::max(0.0, (v - window[0]) / (window[1] - window[0])));
  return static_cast<std::uint8_t>(std::floor(t * 255.0 + 0.5));
}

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
    p[k] = static_cast<std::uint8_t>((55 * p[k] + 45 * colour[k] + 50) / 100);
  }
}

// Pixels of the mask with a 4-neighbour inside the panel that is not in it.
std::vector<bool>
outlineOf(const std::vector<bool> & mask, int pixels)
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
      outline[i] = (c > 0 && !mask[i - 1]) || (c + 1 < pixels && !mask[i + 1]) ||
                   (r > 0 && !mask[i - static_cast<std::size_t>(pixels)]) ||
                   (r + 1 < pixels && !mask[i + static_cast<std::size_t>(pixels)]);
    }
  }
  return outline;
}

void
drawPanel(rgbPicture & picture,
          int left,
          int top,
          const qcImages & images,
          const std::vector<long> & voxels,
          int label,
          const std::array<double, 2> & window,
          int pixels)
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
      paint(picture, x, y, { { 0, 0, 0 } });
      continue;
    }
    const std::uint8_t grey = greyOf(images.intensities[static_cast<std::size_t>(v)], window);
    paint(picture, x, y, { { grey, grey, grey } });
    host[i] = images.host->labels[static_cast<std::size_t>(v)] == label;
    corrected[i] = images.corrected->labels[static_cast<std::size_t>(v)] == label;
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
    const std::vector<bool> outline = outlineOf(*mask, pixels);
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

const int gap = 4;
const int legendBlock = 16;

// Digits 0-9 on a 3x5 grid, one row of three bits per line, top line first:
// enough to number the rows without a font.
const std::array<std::array<std::uint8_t, 5>, 10> digitRows{ { { { 7, 5, 5, 5, 7 } },
                                                               { { 2, 6, 2, 2, 7 } },
                                                               { { 7, 1, 7, 4, 7 } },
                                                               { { 7, 1, 7, 1, 7 } },
                                                               { { 5, 5, 7, 1, 1 } },
                                                               { { 7, 4, 7, 1, 7 } },
                                                               { { 7, 4, 7, 5, 7 } },
                                                               { { 7, 1, 1, 1, 1 } },
                                                               { { 7, 5, 7, 5, 7 } },
                                                               { { 7, 5, 7, 1, 7 } } } };

// The label number in white on black, two pixels per grid cell, at the
// panel's top left corner.
void
drawNumber(rgbPicture & picture, int left, int top, int number, int pixels)
{
  const std::string digits = std::to_string(number);
  const int scale = 2;
  const int width = static_cast<int>(digits.size()) * 4 * scale + scale;
  const int height = 5 * scale + 2 * scale;
  for (int y = 0; y < height && y < pixels; ++y)
  {
    for (int x = 0; x < width && x < pixels; ++x)
    {
      paint(picture, left + x, top + y, { { 0, 0, 0 } });
    }
  }
  for (std::size_t d = 0; d < digits.size(); ++d)
  {
    const auto & rows = digitRows[static_cast<std::size_t>(digits[d] - '0')];
    for (int line = 0; line < 5; ++line)
    {
      for (int bit = 0; bit < 3; ++bit)
      {
        if ((rows[static_cast<std::size_t>(line)] >> (2 - bit) & 1) == 0)
        {
          continue;
        }
        for (int dy = 0; dy < scale; ++dy)
        {
          for (int dx = 0; dx < scale; ++dx)
          {
            const int x = scale + (static_cast<int>(d) * 4 + bit) * scale + dx;
            const int y = scale + line * scale + dy;
            if (x < pixels && y < pixels)
            {
              paint(picture, left + x, top + y, { { 255, 255, 255 } });
            }
          }
        }
      }
    }
  }
}

} // namespace

rgbPicture
drawMontage(const qcImages & images, const std::vector<int> & labels, int pixels)
{
  const std::array<viewPlane, 3> planes{ { viewPlane::axial, viewPlane::coronal, viewPlane::sagittal } };
  rgbPicture picture;
  picture.width = 3 * pixels + 4 * gap;
  const int rowsHeight = static_cast<int>(labels.size()) * (pixels + gap);
  picture.height = gap + rowsHeight + legendBlock + gap;
  picture.rgb.assign(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3, 0);
  for (int y = 0; y < picture.height; ++y)
  {
    for (int x = 0; x < picture.width; ++x)
    {
      paint(picture, x, y, qcColour::background);
    }
  }
  const std::array<double, 2> window = intensityWindow(images.intensities);
  std::vector<const labelImage *> centerFrom{ images.host, images.corrected };
  std::vector<const labelImage *> extentFrom{ images.host, images.corrected };
  if (images.manual != nullptr)
  {
    extentFrom.push_back(images.manual);
  }
  for (std::size_t row = 0; row < labels.size(); ++row)
  {
    const int label = labels[row];
    const labelFocus focus = focusOnLabel(label, centerFrom, extentFrom);
    for (int column = 0; column < 3; ++column)
    {
      const std::vector<long> voxels =
        panelVoxels(images.size, images.spacing, images.axes, planes[static_cast<std::size_t>(column)], focus, pixels);
      drawPanel(picture,
                gap + column * (pixels + gap),
                gap + static_cast<int>(row) * (pixels + gap),
                images,
                voxels,
                label,
                window,
                pixels);
    }
    drawNumber(picture, gap, gap + static_cast<int>(row) * (pixels + gap), label, pixels);
  }
  // The legend: host, corrected, gained, lost, manual, left to right.
  const std::array<std::array<std::uint8_t, 3>, 5> key{
    { qcColour::host, qcColour::corrected, qcColour::gained, qcColour::lost, qcColour::manual }
  };
  const int legendTop = gap + rowsHeight;
  for (std::size_t k = 0; k < key.size(); ++k)
  {
    const int legendLeft = gap + static_cast<int>(k) * (legendBlock + gap);
    for (int y = 0; y < legendBlock; ++y)
    {
      for (int x = 0; x < legendBlock && legendLeft + x < picture.width; ++x)
      {
        paint(picture, legendLeft + x, legendTop + y, key[k]);
      }
    }
  }
  return picture;
}

std::vector<int>
labelsPresent(const labelImage & a, const labelImage & b)
{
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

} // namespace mend
