// qcMend's pictures: views through each label's center in three orientations,
// with the host, corrected and manual outlines and the changed voxels marked.
#pragma once

#include "eval/labelOverlap.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mend
{

/// An 8-bit RGB picture, rows from the top, three bytes per pixel.
struct rgbPicture
{
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

/// How the voxel axes lie in the patient: for each patient axis p (0 towards
/// the patient's left, 1 towards posterior, 2 towards superior: ITK's LPS), the
/// voxel axis closest to it and +1 when the voxel index grows along p, -1 when
/// it shrinks.
struct patientAxes
{
  std::array<int, 3> voxelAxis{ { 0, 1, 2 } };
  std::array<int, 3> sign{ { 1, 1, 1 } };
};

/// The voxel axes of an image whose direction matrix is `direction` (columns
/// are the voxel axes in LPS); each patient axis gets a different voxel axis,
/// the most aligned ones first, so oblique images still get a permutation.
patientAxes
patientAxesOf(const std::array<std::array<double, 3>, 3> & direction);

enum class viewPlane
{
  axial,   ///< seen from the feet: patient's right on the left, anterior at the top
  coronal, ///< seen from the front: patient's right on the left, superior at the top
  sagittal ///< seen from the patient's left: anterior on the left, superior at the top
};

/// Where one label is looked at: the center (continuous voxel index) and the
/// side of the square field of view in mm.
struct labelFocus
{
  int label = 0;
  std::array<double, 3> center{ { 0.0, 0.0, 0.0 } };
  double fieldMm = 0.0;
};

/// The center of mass (mean voxel index) of `label`'s voxels in any of
/// `segmentations` (a voxel counts once), and a field of view 2.5 times the
/// largest distance in mm from the center to the far side of a voxel of the
/// label in any of `extentSegmentations`, at least 12 times the largest voxel
/// spacing. A label in none of `segmentations` takes its center of mass in
/// `extentSegmentations`; a label in none of them shows the whole image from
/// its center.
labelFocus
focusOnLabel(int label,
             const std::vector<const labelImage *> & segmentations,
             const std::vector<const labelImage *> & extentSegmentations);

/// The voxel (buffer index, x fastest) shown at each pixel of a square panel
/// of `pixels` x `pixels` (row by row from the top), -1 outside the image:
/// nearest-neighbour sampling in mm, so anisotropic voxels keep their shape;
/// the slice is the one through the rounded center.
std::vector<long>
panelVoxels(const std::array<long, 3> & size,
            const std::array<double, 3> & spacing,
            const patientAxes & axes,
            viewPlane plane,
            const labelFocus & focus,
            int pixels);

/// The grey window: the nearest-rank 1st and 99th percentiles of the finite values.
std::array<double, 2>
intensityWindow(const std::vector<float> & intensities);

/// What a picture shows; `manual` may be null. All have the same size.
struct qcImages
{
  std::vector<float> intensities; ///< buffer order
  std::array<long, 3> size{ { 0, 0, 0 } };
  std::array<double, 3> spacing{ { 1.0, 1.0, 1.0 } };
  patientAxes axes;
  const labelImage * host = nullptr;
  const labelImage * corrected = nullptr;
  const labelImage * manual = nullptr;
};

/// Colours of the picture (RGB), also the order of the legend blocks.
namespace qcColour
{
constexpr std::array<std::uint8_t, 3> host{ { 255, 200, 0 } };
constexpr std::array<std::uint8_t, 3> corrected{ { 0, 220, 255 } };
constexpr std::array<std::uint8_t, 3> gained{ { 0, 200, 0 } };
constexpr std::array<std::uint8_t, 3> lost{ { 230, 0, 0 } };
constexpr std::array<std::uint8_t, 3> manual{ { 255, 0, 255 } };
constexpr std::array<std::uint8_t, 3> background{ { 40, 40, 40 } };
} // namespace qcColour

/// What is written on a picture besides the label numbers.
struct montageText
{
  std::string title;                         ///< above the rows; empty: no title line
  std::map<int, std::array<double, 2>> dice; ///< per label: host's and corrected Dice against the manual
};

/// The scale of the picture's text (font pixels to picture pixels) for
/// panels of `pixels`: 2 from 160 pixels up, else 1.
int
montageTextScale(int pixels);

/// The width in pixels of the outlines of a panel showing `fieldMm` at
/// `pixels` pixels: one pixel while a pixel spans at most one voxel of the
/// finest spacing, then the voxels per pixel rounded up, at most 4, so that
/// outlines of large labels (a whole brain) stay visible.
int
outlineWidth(double fieldMm, const std::array<double, 3> & spacing, int pixels);

/// Where the parts of a montage go (pixels from the top left).
struct montageLayout
{
  int width = 0;
  int height = 0;
  int textScale = 1;
  int titleTop = -1;            ///< -1: no title
  std::vector<int> captionTops; ///< per row: "label L", and its Dice when given
  std::vector<int> panelTops;   ///< per row: the three views
  int legendTop = 0;
};

/// The layout of a montage of `rows` rows of `pixels` panels, with or without a title.
montageLayout
layoutMontage(std::size_t rows, int pixels, bool titled);

/// The left edge of the view in `column` (0 axial, 1 coronal, 2 sagittal).
int
panelLeft(int column, int pixels);

/// The montage: the title, then one row per label of `labels` (in that
/// order) with its caption above the axial, coronal and sagittal views of
/// `pixels` x `pixels`, then the legend (each colour block with its word).
rgbPicture
drawMontage(const qcImages & images, const std::vector<int> & labels, int pixels, const montageText & text = {});

/// Every label above 0 in `a` or `b`, ascending.
std::vector<int>
labelsPresent(const labelImage & a, const labelImage & b);

/// Writes `picture` as an 8-bit RGB PNG through ITK, complete or not at all.
/// Throws MendError naming the file.
void
writePng(const rgbPicture & picture, const std::string & fileName);

} // namespace mend
