// qcMend: the pictures' geometry (centers, orientation, spacing) and colours,
// the report's pairing and statistics, the page's escaping, and the program's
// files and refusals.
#include "common/mendError.h"
#include "qc/montage.h"
#include "qc/page.h"
#include "qc/qcRun.h"
#include "qc/report.h"
#include "testSupport.h"

#include "itkImageFileReader.h"
#include "itkPNGImageIO.h"
#include "itkRGBPixel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace mendTest;

namespace
{

// A label image of `size` with `label` at the listed voxels, 0 elsewhere.
mend::labelImage
labelsAt(const std::array<long, 3> & size,
         const std::vector<std::array<long, 3>> & at,
         int label,
         const std::array<double, 3> & spacing = { 1.0, 1.0, 1.0 })
{
  mend::labelImage image;
  image.size = size;
  image.spacing = spacing;
  // Everything starts as background 0, so only the listed voxels carry the label.
  image.labels.assign(static_cast<std::size_t>(size[0] * size[1] * size[2]), 0);
  for (const auto & v : at)
  {
    // x runs fastest, then y, then z. In an 8x4x4 image the voxel (1, 1, 2) is at (2 * 4 + 1) * 8
    // + 1 = 73. The listed voxels must lie inside `size`.
    image.labels[static_cast<std::size_t>((v[2] * size[1] + v[1]) * size[0] + v[0])] = label;
  }
  return image;
}

// The same layout as in labelsAt, for checking the buffer indices that panelVoxels returns. In a
// 4x4x2 image the voxel (1, 1, 1) is at (1 * 4 + 1) * 4 + 1 = 21.
long
bufferIndex(const std::array<long, 3> & size, long x, long y, long z)
{
  return (z * size[1] + y) * size[0] + x;
}

// An evalMend table may hold this as an HD95, but not as a Dice value. The report counts such
// pairs apart and keeps them out of the distance means.
const double inf = std::numeric_limits<double>::infinity();

} // namespace

// patientAxesOf answers, for each of the patient axes L, P and S, which voxel axis runs along it
// and in which sense. The panels rely on that answer to show every stored orientation the same way
// up.
TEST(QcPicture, PatientAxesFollowTheDirectionMatrix)
{
  using matrix = std::array<std::array<double, 3>, 3>;
  // The sine and cosine of 45 degrees. In the rotated case the first row is {c, -c, 0}, so two
  // voxel axes fit L equally well and size alone does not settle the choice.
  const double c = std::sqrt(0.5);
  struct axesCase
  {
    const char * name;
    matrix direction; // rows: L, P, S; columns: voxel axes
    // Indexed by patient axis, not by voxel axis. In the permuted case row L is {0, 1, 0}, whose 1
    // stands in column 1, so voxelAxis[0] is 1.
    std::array<int, 3> voxelAxis;
    // 1 where the voxel index grows towards L, P or S, and -1 where it grows the other way. In the
    // coronal case P is -1 along voxel z, so sign[1] is -1.
    std::array<int, 3> sign;
  };
  for (const axesCase & t :
       { axesCase{ "identity (LPS)", { { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } } }, { 0, 1, 2 }, { 1, 1, 1 } },
         axesCase{ "RAS-stored (x and y flipped)",
                   { { { -1, 0, 0 }, { 0, -1, 0 }, { 0, 0, 1 } } },
                   { 0, 1, 2 },
                   { -1, -1, 1 } },
         axesCase{ "axes permuted: x along S, y along L, z along P",
                   { { { 0, 1, 0 }, { 0, 0, 1 }, { 1, 0, 0 } } },
                   { 1, 2, 0 },
                   { 1, 1, 1 } },
         axesCase{ "coronal slices stored as z, flipped",
                   { { { 1, 0, 0 }, { 0, 0, -1 }, { 0, 1, 0 } } },
                   { 0, 2, 1 },
                   { 1, -1, 1 } },
         axesCase{ "45 degrees about S still gives each axis its own",
                   { { { c, -c, 0 }, { c, c, 0 }, { 0, 0, 1 } } },
                   { 0, 1, 2 },
                   { 1, 1, 1 } } })
  {
    // No voxel axis may serve two patient axes, or a panel would show one direction twice and
    // another not at all. The 45 degree case checks this where the rows are tied.
    const mend::patientAxes axes = mend::patientAxesOf(t.direction);
    EXPECT_EQ(axes.voxelAxis, t.voxelAxis) << t.name;
    EXPECT_EQ(axes.sign, t.sign) << t.name;
  }
}

// focusOnLabel takes two lists of images. The first sets the center; the second is turned to when
// no image of the first holds the label.
TEST(QcPicture, CenterIsTheCenterOfMassOfTheUnion)
{
  const std::array<long, 3> size{ { 8, 4, 4 } };
  // Host x = 1, 2; corrected x = 2: the union {1, 2}, each voxel once.
  const auto host = labelsAt(size, { { 1, 1, 2 }, { 2, 1, 2 } }, 3);
  // This voxel is also in the host. Counted twice it would pull the center to (1 + 2 + 2) / 3 =
  // 1.67 instead of 1.5.
  const auto corrected = labelsAt(size, { { 2, 1, 2 } }, 3);
  const auto manual = labelsAt(size, { { 6, 3, 0 } }, 3);
  const auto empty = labelsAt(size, {}, 3);

  mend::labelFocus focus = mend::focusOnLabel(3, { &host, &corrected }, { &host, &corrected });
  EXPECT_EQ(focus.center, (std::array<double, 3>{ { 1.5, 1.0, 2.0 } }));
  // Far side of the outermost voxel: 0.5 + 0.5 voxel; 2.5 x 1 mm is below 12 voxels.
  EXPECT_DOUBLE_EQ(focus.fieldMm, 12.0);

  // A label only in the manual segmentation is looked at where the manual has it.
  focus = mend::focusOnLabel(3, { &empty, &empty }, { &empty, &empty, &manual });
  // Both images of the first list are empty, so the center comes from the manual's single voxel,
  // which only the second list holds.
  EXPECT_EQ(focus.center, (std::array<double, 3>{ { 6.0, 3.0, 0.0 } }));

  // A label nowhere: the whole image from its middle.
  focus = mend::focusOnLabel(3, { &empty }, { &empty });
  // The middle is (size - 1) / 2 on each axis, because voxel 0 has its center at 0: 7 / 2 = 3.5
  // and 3 / 2 = 1.5. The field is then the longest side, 8 voxels of 1 mm.
  EXPECT_EQ(focus.center, (std::array<double, 3>{ { 3.5, 1.5, 1.5 } }));
  EXPECT_DOUBLE_EQ(focus.fieldMm, 8.0);

  // A large label: 2.5 times its reach in mm, the spacing counted.
  std::vector<std::array<long, 3>> line;
  for (long x = 0; x < 40; ++x)
  {
    line.push_back({ x, 0, 0 });
  }
  // 40 voxels of 0.5 mm along x, long enough for the label's own reach to set the field instead of
  // the lower limit of 12 voxels.
  const auto wide = labelsAt({ { 40, 1, 1 } }, line, 1, { 0.5, 1.0, 1.0 });
  focus = mend::focusOnLabel(1, { &wide }, { &wide });
  EXPECT_DOUBLE_EQ(focus.center[0], 19.5);
  // From the center 19.5 to the far side of voxel 39, at 39.5, are 20 voxels or 10 mm, and 2.5
  // times that is 25 mm. Without the spacing the field would be twice as wide.
  EXPECT_DOUBLE_EQ(focus.fieldMm, 2.5 * 20.0 * 0.5);
}

TEST(QcPicture, PanelsShowTheRadiologicalViews)
{
  // 3x3x3 voxels of 1 mm, centered, 3 pixels of 1 mm: each pixel is one voxel.
  const std::array<long, 3> size{ { 3, 3, 3 } };
  mend::labelFocus focus;
  // Voxel (1, 1, 1) is the middle of the image, so the three pixels along each side fall at -1, 0
  // and 1 mm from it and hit voxel centers exactly. No rounding takes part in this test.
  focus.center = { { 1.0, 1.0, 1.0 } };
  focus.fieldMm = 3.0;
  struct viewCase
  {
    const char * name;
    mend::viewPlane plane;
    mend::patientAxes axes;
    // The voxel at pixel (column c, row r) is (x, y, z) = f(c, r).
    std::array<long, 3> (*voxelAt)(long c, long r);
  };
  // Default axes must mean x towards L, y towards P and z towards S, all with sign 1. The expected
  // voxels of the first three cases rest on that.
  const mend::patientAxes lps;
  mend::patientAxes flippedX;
  // Here x grows towards the patient's right, so the columns have to be read backwards to give the
  // same view.
  flippedX.sign = { { -1, 1, 1 } };
  for (const viewCase & t :
       { viewCase{ "axial: right on the left, anterior on top",
                   mend::viewPlane::axial,
                   lps,
                   [](long c, long r) {
                     // The patient's right is on the left of the picture, so columns run towards
                     // L, which is growing x. Rows run from anterior to posterior, which is
                     // growing y.
                     return std::array<long, 3>{ { c, r, 1 } };
                   } },
         viewCase{ "coronal: right on the left, superior on top",
                   mend::viewPlane::coronal,
                   lps,
                   [](long c, long r) {
                     // Row 0 is the top of the picture and must be the most superior slice: row 0
                     // takes z = 2 and row 2 takes z = 0. y stays at the center.
                     return std::array<long, 3>{ { c, 1, 2 - r } };
                   } },
         viewCase{ "sagittal: anterior on the left, superior on top",
                   mend::viewPlane::sagittal,
                   lps,
                   [](long c, long r) {
                     // Columns run from anterior to posterior, which is growing y, and x stays at
                     // the center. As in the coronal view, z is turned over to put superior on
                     // top.
                     return std::array<long, 3>{ { 1, c, 2 - r } };
                   } },
         viewCase{ "axial of an image whose x runs to the right", mend::viewPlane::axial, flippedX, [](long c, long r) {
                    // Only the columns change against the first axial case: column 0 takes x = 2,
                    // which is the patient's right in this image.
                    return std::array<long, 3>{ { 2 - c, r, 1 } };
                  } } })
  {
    // The result holds one buffer index per pixel, row after row from the top left, so pixel (c,
    // r) is entry r * 3 + c.
    const std::vector<long> voxels = mend::panelVoxels(size, { 1.0, 1.0, 1.0 }, t.axes, t.plane, focus, 3);
    for (long r = 0; r < 3; ++r)
    {
      for (long c = 0; c < 3; ++c)
      {
        const auto v = t.voxelAt(c, r);
        EXPECT_EQ(voxels[static_cast<std::size_t>(r * 3 + c)], bufferIndex(size, v[0], v[1], v[2]))
          << t.name << " pixel " << c << "," << r;
      }
    }
  }
}

TEST(QcPicture, PanelsKeepTheShapeOfAnisotropicVoxels)
{
  // 4x4x2 voxels of 1x1x2 mm: a 4 mm square field of 4 pixels shows each z voxel on two rows.
  const std::array<long, 3> size{ { 4, 4, 2 } };
  mend::labelFocus focus;
  // x and y have their middle at 1.5 and z at 0.5, so the field is centered between voxels and the
  // rounding of half steps shows in the result.
  focus.center = { { 1.5, 1.5, 0.5 } };
  focus.fieldMm = 4.0;
  // The rows lie 1.5, 0.5, -0.5 and -1.5 mm from the center. Divided by the 2 mm spacing and added
  // to 0.5 this gives z = 1.25, 0.75, 0.25 and -0.25, which round to 1, 1, 0 and 0.
  const std::vector<long> coronal =
    mend::panelVoxels(size, { 1.0, 1.0, 2.0 }, mend::patientAxes(), mend::viewPlane::coronal, focus, 4);
  // The center y = 1.5 rounds to 2; z rounds by the nearest voxel center.
  const std::vector<long> rowsZ{ 1, 1, 0, 0 };
  for (long r = 0; r < 4; ++r)
  {
    for (long c = 0; c < 4; ++c)
    {
      EXPECT_EQ(coronal[static_cast<std::size_t>(r * 4 + c)],
                bufferIndex(size, c, 2, rowsZ[static_cast<std::size_t>(r)]))
        << "pixel " << c << "," << r;
    }
  }
  // A field wider than the image: pixels 2 mm apart at -3, -1, 1, 3 mm from the
  // center 1.5 take the voxels -1, 1, 3, 5 (ties round up); outside shows none.
  focus.fieldMm = 8.0;
  // The slice is z = 1, since the center 0.5 rounds up. Only the middle two columns and rows fall
  // inside the 4x4 slice, at 1 and 3; the outer ones would be voxels -1 and 5.
  const std::vector<long> wide =
    mend::panelVoxels(size, { 1.0, 1.0, 2.0 }, mend::patientAxes(), mend::viewPlane::axial, focus, 4);
  // A pixel outside the image is marked by a negative index, as 0 is already the first voxel of
  // the buffer.
  const long none = -1;
  EXPECT_EQ(wide,
            (std::vector<long>{ none,
                                none,
                                none,
                                none,
                                none,
                                bufferIndex(size, 1, 1, 1),
                                bufferIndex(size, 3, 1, 1),
                                none,
                                none,
                                bufferIndex(size, 1, 3, 1),
                                bufferIndex(size, 3, 3, 1),
                                none,
                                none,
                                none,
                                none,
                                none }));
}

TEST(QcPicture, WindowIsThe1stTo99thPercentileOfFiniteValues)
{
  std::vector<float> values;
  // The values come in falling order, so a window that took them as already sorted would be wrong
  // at both ends.
  for (int v = 100; v >= 1; --v)
  {
    values.push_back(static_cast<float>(v));
  }
  // Neither of these may take a rank: NaN has no place in an order, and infinity would count as
  // the largest value. With both left out exactly 100 values remain, and the ends are 1 and 99.
  values.push_back(std::numeric_limits<float>::quiet_NaN());
  values.push_back(std::numeric_limits<float>::infinity());
  EXPECT_EQ(mend::intensityWindow(values), (std::array<double, 2>{ { 1.0, 99.0 } }));
  // One value is both percentiles, so the window has no width. Code that scales by the width has
  // to handle this case; the uniform image of the montage test below has such a window too.
  EXPECT_EQ(mend::intensityWindow({ 5.0f }), (std::array<double, 2>{ { 5.0, 5.0 } }));
}

namespace
{

// Looks for one pixel of exactly this colour in the rows from firstRow to lastRow, both included.
// The limits let a caller leave out the legend, where an outline's colour could stand without any
// outline being drawn.
bool
hasColour(const mend::rgbPicture & picture, const std::array<std::uint8_t, 3> & colour, int firstRow, int lastRow)
{
  for (int y = firstRow; y <= lastRow; ++y)
  {
    for (int x = 0; x < picture.width; ++x)
    {
      // Three bytes per pixel, row after row. In a picture 160 pixels wide the pixel (2, 1) starts
      // at byte (160 + 2) * 3 = 486.
      const std::uint8_t * p =
        &picture
           .rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) + static_cast<std::size_t>(x)) *
                3];
      if (p[0] == colour[0] && p[1] == colour[1] && p[2] == colour[2])
      {
        return true;
      }
    }
  }
  return false;
}

} // namespace

// The expected sizes and colours are worked out by hand from the layout, so a change of margins,
// caption, legend or blending in drawMontage has to be followed here.
TEST(QcPicture, MontageMarksOutlinesAndChanges)
{
  // A 4x4x4 block of label 1 in the host; corrected grows it by one layer
  // along +x; the manual is the host shifted by one voxel along y.
  const std::array<long, 3> size{ { 12, 12, 12 } };
  std::vector<std::array<long, 3>> block;
  std::vector<std::array<long, 3>> grown;
  std::vector<std::array<long, 3>> shifted;
  for (long z = 4; z < 8; ++z)
  {
    for (long y = 4; y < 8; ++y)
    {
      for (long x = 4; x < 9; ++x)
      {
        grown.push_back({ x, y, z });
        // The layer x = 8 goes into `grown` alone. Those 4 x 4 voxels are what the correction
        // gained; nothing is lost, as the other 64 voxels are in both.
        if (x < 8)
        {
          block.push_back({ x, y, z });
          shifted.push_back({ x, y + 1, z });
        }
      }
    }
  }
  const auto host = labelsAt(size, block, 1);
  const auto corrected = labelsAt(size, grown, 1);
  const auto manual = labelsAt(size, shifted, 1);
  mend::qcImages images;
  images.size = size;
  // A uniform image gives every unpainted image pixel the same grey, so the blended colour of a
  // gained voxel can be predicted to the byte.
  images.intensities.assign(12 * 12 * 12, 100.0f);
  // The images are held by pointer, so the label images must live until the last drawMontage call.
  // The manual's pointer is not set yet, which stands for no manual segmentation.
  images.host = &host;
  images.corrected = &corrected;

  const mend::rgbPicture plain = mend::drawMontage(images, { 1 }, 48);
  // Three panels, with a margin of 4 pixels before, between and after them: 144 + 16 = 160.
  EXPECT_EQ(plain.width, 3 * 48 + 4 * 4);
  // A caption of 8 + 2 pixels above the panels; at this width the legend
  // takes three lines of 16 + 4.
  EXPECT_EQ(plain.height, 4 + (10 + 48 + 4) + 3 * (16 + 4));
  // A margin of 4 and a caption of 10 come first, so the panel covers rows 14 to 61. The searches
  // below stop there and do not reach the legend.
  const int lastPanelRow = 4 + 10 + 47;
  EXPECT_TRUE(hasColour(plain, mend::qcColour::host, 4, lastPanelRow));
  EXPECT_TRUE(hasColour(plain, mend::qcColour::corrected, 4, lastPanelRow));
  EXPECT_FALSE(hasColour(plain, mend::qcColour::manual, 4, lastPanelRow)) << "no manual given";
  // Gained voxels: 45 % green over the grey of 100 (window 100..100 gives 128).
  const std::array<std::uint8_t, 3> gainedOverGrey{
    { (55 * 128 + 50) / 100, (55 * 128 + 45 * 200 + 50) / 100, (55 * 128 + 50) / 100 }
  };
  // The sums give (70, 160, 70): 7090 / 100 and 16090 / 100 in whole numbers, where the added 50
  // rounds to the nearest value. The match is exact, so blending in another order of rounding
  // could fail here.
  EXPECT_TRUE(hasColour(plain, gainedOverGrey, 4, lastPanelRow));

  // The same images are drawn again with only this pointer set, so the manual's colour in the
  // panels can come from nothing else.
  images.manual = &manual;
  const mend::rgbPicture withManual = mend::drawMontage(images, { 1 }, 48);
  EXPECT_TRUE(hasColour(withManual, mend::qcColour::manual, 4, lastPanelRow));
  // Two rows for two labels, in the order given.
  EXPECT_EQ(mend::drawMontage(images, { 1, 1 }, 48).height, 4 + 2 * (10 + 48 + 4) + 3 * (16 + 4));
}

TEST(QcPicture, PngIsWrittenCompletelyAndReadsBack)
{
  tempDir dir;
  mend::rgbPicture picture;
  picture.width = 3;
  picture.height = 2;
  // Two rows of three pixels, 18 bytes. The values differ along both axes, so swapped rows,
  // columns or colour channels would show.
  picture.rgb = { 255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9 };
  mend::writePng(picture, dir.file("p.png"));
  using rgbImage = itk::Image<itk::RGBPixel<unsigned char>, 2>;
  auto reader = itk::ImageFileReader<rgbImage>::New();
  // PNG by hand: the programs' reader factories know no PNG.
  reader->SetImageIO(itk::PNGImageIO::New());
  reader->SetFileName(dir.file("p.png"));
  reader->Update();
  rgbImage::Pointer read = reader->GetOutput();
  // The size is asserted before any pixel is read, because GetPixel does not check its index.
  ASSERT_EQ(read->GetLargestPossibleRegion().GetSize()[0], 3u);
  ASSERT_EQ(read->GetLargestPossibleRegion().GetSize()[1], 2u);
  rgbImage::IndexType at{ { 2, 1 } };
  // Pixel (2, 1) is the last one, bytes 15 to 17 of the buffer, which hold 7, 8 and 9.
  EXPECT_EQ(read->GetPixel(at)[0], 7);
  EXPECT_EQ(read->GetPixel(at)[2], 9);
  at = { { 1, 0 } };
  EXPECT_EQ(read->GetPixel(at)[1], 255);

  try
  {
    mend::writePng(picture, dir.file("no-such-folder/p.png"));
    FAIL() << "no error for a folder that does not exist";
  }
  catch (const mend::MendError & error)
  {
    // rfind with position 0 finds the text only at the very start. What follows the file's name in
    // the message is left open.
    EXPECT_EQ(std::string(error.what()).rfind("cannot write '" + dir.file("no-such-folder/p.png") + "'", 0), 0u)
      << error.what();
  }
}

TEST(QcReport, ReadsEvalMendTablesAndRefusesOthers)
{
  // A table with what a user's file may hold: both kinds of line end, notes, an empty line, and
  // `label` before `subject`. The columns must therefore be found by name, not by place.
  const std::string good = "# a note\r\n"
                           "label\tsubject\tdice\tjaccard\thd95Mm\r\n"
                           "1\t005\t0.9128\t0.8395\t1.0000\r\n"
                           "\r\n"
                           "2\t005\t0.0000\t0.0000\tinf\r\n"
                           "# summary label 1: dice 0.9128 ± nan, jaccard 0.8395 ± nan (n = 1)\r\n"
                           "label\tsubject\tdice\tjaccard\thd95Mm\n"
                           "1\t006\t0.5000\t0.3333\t2.0000\n";
  const std::vector<mend::evalRow> rows = mend::parseEvalTable(good, "h.tsv");
  ASSERT_EQ(rows.size(), 3u) << "a repeated header (tables joined by cat) is skipped";
  EXPECT_EQ(rows[2].subject, "006");
  // Subject names stay text. Read as a number, "005" would lose its zeros and no longer match
  // other names.
  EXPECT_EQ(rows[0].subject, "005");
  EXPECT_EQ(rows[0].label, 1);
  EXPECT_EQ(rows[0].dice, 0.9128);
  EXPECT_EQ(rows[0].lineNumber, 3);
  EXPECT_TRUE(std::isinf(rows[1].hd95Mm));

  const std::string header = "subject\tlabel\tdice\thd95Mm\n";
  struct badCase
  {
    std::string text;
    std::string message;
  };
  for (const badCase & t :
       { badCase{ "", "table 'h.tsv' is empty: an evalMend table with a header line is needed" },
         badCase{ "subject\tlabel\tdice\n",
                  "table 'h.tsv' line 1: the header has no column 'hd95Mm' (an evalMend table is needed)" },
         badCase{ header + "a\t1\t0.5\n", "table 'h.tsv' line 2: 3 cells but the header has 4 columns" },
         badCase{ header + "a\t0\t0.5\t1\n", "table 'h.tsv' line 2: label '0' is not a label above 0" },
         badCase{ header + "a\t1\t1.5\t1\n", "table 'h.tsv' line 2: dice '1.5' is not a number from 0 to 1" },
         badCase{ header + "a\t1\tnan\t1\n", "table 'h.tsv' line 2: dice 'nan' is not a number from 0 to 1" },
         badCase{ header + "a\t1\t0.5\t-1\n",
                  "table 'h.tsv' line 2: hd95Mm '-1' is not a distance (a number >= 0 or inf)" },
         badCase{ header + "a\t1\t0.5\t1\n\na\t1\t0.6\t1\n",
                  "table 'h.tsv' line 4: subject 'a' label 1 is given twice" } })
  {
    try
    {
      mend::parseEvalTable(t.text, "h.tsv");
      // ADD_FAILURE records the failure and goes on, so one table accepted by mistake does not
      // hide the results of the others.
      ADD_FAILURE() << "accepted: " << t.text;
    }
    catch (const mend::MendError & error)
    {
      EXPECT_EQ(error.what(), t.message);
    }
  }
}

TEST(QcReport, TStudentQuantiles)
{
  // Published two-sided 95% critical values.
  for (const auto & [degrees, value] : std::vector<std::pair<int, double>>{
         { 1, 12.7062 }, { 2, 4.3027 }, { 3, 3.1824 }, { 5, 2.5706 }, { 10, 2.2281 }, { 30, 2.0423 }, { 120, 1.9799 } })
  {
    // The listed values are rounded to four decimals, so they may be off by half a unit of the
    // last one, which is the tolerance.
    EXPECT_NEAR(mend::studentT975(degrees), value, 5e-5) << degrees << " degrees of freedom";
  }
  // One pair leaves 1 - 1 = 0 degrees of freedom. The NaN then shows in the report as an interval
  // of nan cells, not as a false width of zero.
  EXPECT_TRUE(std::isnan(mend::studentT975(0)));
}

namespace
{

mend::evalRow
row(const std::string & subject, int label, double dice, double hd95)
{
  mend::evalRow r;
  r.subject = subject;
  r.label = label;
  r.dice = dice;
  r.hd95Mm = hd95;
  return r;
}

// The report's row of `label` in `fold`, cut into cells.
std::vector<std::string>
reportCells(const std::string & table, const std::string & fold, int label)
{
  // The tab after the label is part of the search text; without it label 1 would also match the
  // row of label 10.
  for (const std::string & line : splitLines(table))
  {
    if (line.rfind(fold + "\t" + std::to_string(label) + "\t", 0) == 0)
    {
      std::vector<std::string> cells;
      std::size_t start = 0;
      // Each tab ends a cell, even an empty one, and what follows the last tab is added after the
      // loop. A row of 21 columns thus always gives 21 cells.
      for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      {
        cells.push_back(line.substr(start, tab - start));
      }
      cells.push_back(line.substr(start));
      return cells;
    }
  }
  // No such row gives no cells. Callers then fail on the size or on at(), which throws instead of
  // reading past the end.
  return {};
}

} // namespace

// Rows of the two tables are matched by subject and label, whatever their order. Each measure is
// then the mean of the differences within the pairs, with a Student t interval around it.
TEST(QcReport, PairsBySubjectAndLabel)
{
  const std::string header = "fold\tlabel\tn\tdiceHost\tdiceCorrected\tdiceChange\tdiceChangeSd\tdiceChangeLow\t"
                             "diceChangeHigh\tdiceImproved\tdiceWorse\thd95N\thd95Host\thd95Corrected\thd95Change\t"
                             "hd95ChangeSd\thd95ChangeLow\thd95ChangeHigh\thd95Improved\thd95Inf\tunpaired";
  struct pairingCase
  {
    const char * name;
    std::vector<mend::evalRow> host;
    std::vector<mend::evalRow> corrected;
    int label;
    std::string expected; // the row's cells after "1\tlabel\t"
  };
  // The first case by hand: the Dice changes are 0.1 and 0, mean 0.05, sd 0.0707. The half width
  // is 12.7062 * 0.0707 / sqrt(2) = 0.6353, which gives -0.5853 to 0.6853. HD95 improves when it
  // falls, so the change from 2 to 1 counts as improved.
  for (const pairingCase & t : std::vector<pairingCase>{
         { "two subjects: mean, sd and t interval (t = 12.7062 for 1 degree of freedom)",
           { row("a", 1, 0.8, 2.0), row("b", 1, 0.9, 1.0) },
           { row("b", 1, 0.9, 1.0), row("a", 1, 0.9, 1.0) },
           1,
           "2\t0.8500\t0.9000\t0.0500\t0.0707\t-0.5853\t0.6853\t1\t0\t2\t1.5000\t1.0000\t-0.5000\t0.7071\t-6.8531\t5."
           "8531\t1\t0\t0" },
         { "a subject missing from the corrected table is left out and counted",
           { row("a", 1, 0.8, 2.0), row("b", 1, 0.9, 1.0), row("c", 1, 0.5, 1.0) },
           { row("a", 1, 0.9, 1.0), row("b", 1, 0.9, 1.0) },
           1,
           "2\t0.8500\t0.9000\t0.0500\t0.0707\t-0.5853\t0.6853\t1\t0\t2\t1.5000\t1.0000\t-0.5000\t0.7071\t-6.8531\t5."
           "8531\t1\t0\t1" },
         { "an infinite HD95 leaves the distance means, not the Dice means",
           { row("a", 1, 0.0, inf), row("b", 1, 0.9, 2.0), row("c", 1, 0.9, 1.0) },
           { row("a", 1, 0.6, 3.0), row("b", 1, 0.8, 1.0), row("c", 1, 0.9, 1.0) },
           1,
           "3\t0.6000\t0.7667\t0.1667\t0.3786\t-0.7738\t1.1071\t1\t1\t2\t1.5000\t1.0000\t-0.5000\t0.7071\t-6.8531\t5."
           "8531\t1\t1\t0" },
         { "one subject: no sd, no interval",
           { row("a", 1, 0.8, 2.0) },
           { row("a", 1, 0.85, 2.0) },
           1,
           "1\t0.8000\t0.8500\t0.0500\tnan\tnan\tnan\t1\t0\t1\t2.0000\t2.0000\t0.0000\tnan\tnan\tnan\t0\t0\t0" },
         { "a label only in the host table: a row with no pairs",
           { row("a", 1, 0.8, 2.0), row("a", 2, 0.0, inf) },
           { row("a", 1, 0.85, 2.0) },
           2,
           "0\tnan\tnan\tnan\tnan\tnan\tnan\t0\t0\t0\tnan\tnan\tnan\tnan\tnan\tnan\t0\t0\t1" },
         { "a label only in the corrected table: a row with no pairs",
           { row("a", 1, 0.8, 2.0) },
           { row("a", 1, 0.85, 2.0), row("a", 3, 0.0, inf) },
           3,
           "0\tnan\tnan\tnan\tnan\tnan\tnan\t0\t0\t0\tnan\tnan\tnan\tnan\tnan\tnan\t0\t0\t1" } })
  {
    // A fold needs at least one pair or it is refused. That is why the cases about a label found
    // in one table only also hold label 1 in both.
    mend::foldTables fold;
    fold.name = "1";
    fold.host = t.host;
    fold.corrected = t.corrected;
    const std::string table = mend::reportTable({ fold });
    EXPECT_EQ(splitLines(table).front(), header) << t.name;
    const std::string expected = "1\t" + std::to_string(t.label) + "\t" + t.expected;
    bool found = false;
    // The table also has the rows of the other labels and of "all", so the expected row is looked
    // for as a whole line and its place is left open.
    for (const std::string & line : splitLines(table))
    {
      found = found || line == expected;
    }
    EXPECT_TRUE(found) << t.name << "\nexpected " << expected << "\nin\n" << table;
    // One fold: its "all" rows are its own rows.
    EXPECT_EQ(reportCells(table, "all", t.label).size(), 21u) << t.name;
  }
}

TEST(QcReport, AllRowsPoolTheFoldsAndAFoldWithoutPairsIsRefused)
{
  mend::foldTables first;
  first.name = "f1";
  first.hostFile = "h1.tsv";
  first.correctedFile = "c1.tsv";
  first.host = { row("a", 1, 0.8, 2.0) };
  first.corrected = { row("a", 1, 0.9, 1.0) };
  // The copy keeps the file names h1.tsv and c1.tsv, which is why the error for fold f2 further
  // down cites them.
  mend::foldTables second = first;
  second.name = "f2";
  second.host = { row("b", 1, 0.9, 1.0) };
  second.corrected = { row("b", 1, 0.9, 1.0) };
  const std::string table = mend::reportTable({ first, second });
  const std::vector<std::string> lines = splitLines(table);
  // The header, one row for each fold and the pooled row. The check comes before the lines are
  // used by index.
  ASSERT_EQ(lines.size(), 4u) << table;
  EXPECT_EQ(lines[1].substr(0, 5), "f1\t1\t");
  EXPECT_EQ(lines[2].substr(0, 5), "f2\t1\t");
  // The pooled row must equal that of one fold holding both subjects. Averaging the folds' own
  // results would not do: each has a single pair and so no sd.
  EXPECT_EQ(reportCells(table, "all", 1),
            reportCells(mend::reportTable({ [&]
                                            {
                                              mend::foldTables both = first;
                                              both.host.push_back(second.host[0]);
                                              both.corrected.push_back(second.corrected[0]);
                                              both.name = "all";
                                              return both;
                                            }() }),
                        "all",
                        1));

  // Names are compared letter for letter, so "B" does not pair with "b". The good first fold does
  // not save the report: the whole table is refused.
  second.corrected = { row("B", 1, 0.9, 1.0) };
  try
  {
    mend::reportTable({ first, second });
    FAIL() << "a fold without pairs was accepted";
  }
  catch (const mend::MendError & error)
  {
    EXPECT_EQ(
      std::string(error.what()),
      "fold 'f2': no subject and label is in both 'h1.tsv' and 'c1.tsv' (are the subject names the same in both?)");
  }
}

TEST(QcPage, EscapesTextAndEncodesPaths)
{
  // The last text already looks escaped and must still come out with its & replaced, so the page
  // shows exactly what the cell held. Each & is replaced once: the one in "&lt;" is not escaped
  // again.
  for (const auto & [text, escaped] : std::vector<std::pair<std::string, std::string>>{
         { "plain 012", "plain 012" },
         { "<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;" },
         { "a&b \"c\"", "a&amp;b &quot;c&quot;" },
         { "&amp;", "&amp;amp;" } })
  {
    EXPECT_EQ(mend::htmlEscaped(text), escaped);
  }
  // Slashes, dots, hyphens and underscores stay, so a path keeps its folders. A colon is encoded,
  // which stops a name from being read as a URL scheme. Encoding goes byte by byte: the two bytes
  // of ü give %C3%BC.
  for (const auto & [path, url] :
       std::vector<std::pair<std::string, std::string>>{ { "pictures/sub-01_T1.png", "pictures/sub-01_T1.png" },
                                                         { "odd #name?.png", "odd%20%23name%3F.png" },
                                                         { "javascript:alert(1)", "javascript%3Aalert%281%29" },
                                                         { "\"><b>", "%22%3E%3Cb%3E" },
                                                         { "m\xc3\xbcller.png", "m%C3%BCller.png" } })
  {
    EXPECT_EQ(mend::pathAsUrl(path), url);
  }

  // Markup stands in the header, the subject and the picture's name, as each reaches the page by a
  // way of its own.
  const mend::pageRows table = mend::parsePageTable("subject\tpicture\t<i>col\n"
                                                    "<b>x</b>\t\"><img src=y>.png\t0.5\n",
                                                    "t.tsv");
  const std::string html = mend::pageHtml(table);
  // This search and the next cover the whole page, so the page's own markup must do without plain
  // <b> and <i> tags too.
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_EQ(html.find("<i>"), std::string::npos);
  EXPECT_EQ(html.find("<img src=y"), std::string::npos);
  EXPECT_NE(html.find("data-subject=\"&lt;b&gt;x&lt;/b&gt;\""), std::string::npos);
  EXPECT_NE(html.find("src=\"%22%3E%3Cimg%20src%3Dy%3E.png\""), std::string::npos);
  // Any "http" in the page fails this, even one in a comment or in the namespace of an inline SVG.
  EXPECT_EQ(html.find("http"), std::string::npos) << "the page loads nothing from elsewhere";

  for (const auto & [text, message] : std::vector<std::pair<std::string, std::string>>{
         { "", "table 't.tsv' is empty: a header with 'subject' and 'picture' is needed" },
         { "subject\tdice\n", "table 't.tsv' line 1: the header needs the columns 'subject' and 'picture'" },
         { "subject\tpicture\tsubject\n", "table 't.tsv' line 1: the column 'subject' is named twice" },
         { "subject\tpicture\na\n", "table 't.tsv' line 2: 1 cells but the header has 2 columns" } })
  {
    try
    {
      mend::parsePageTable(text, "t.tsv");
      ADD_FAILURE() << "accepted: " << text;
    }
    catch (const mend::MendError & error)
    {
      EXPECT_EQ(error.what(), message);
    }
  }
}

// Runs the built program from end to end. The steps build on each other: the page is made from the
// table written before it, and the last check needs the first report's file.
TEST(QcMendTool, WritesEachFileOrRefusesWithOneLine)
{
  tempDir dir;
  auto image = createImage({ 8, 8, 6 }, 100.0f, { 1.0, 1.0, 1.5 }, { 0.0, 0.0, 0.0 });
  auto host = createImage({ 8, 8, 6 }, 0.0f, { 1.0, 1.0, 1.5 }, { 0.0, 0.0, 0.0 });
  auto corrected = createImage({ 8, 8, 6 }, 0.0f, { 1.0, 1.0, 1.5 }, { 0.0, 0.0, 0.0 });
  for (long z = 2; z < 4; ++z)
  {
    for (long y = 2; y < 5; ++y)
    {
      for (long x = 2; x < 5; ++x)
      {
        setVoxel(*host, x, y, z, 1.0f);
        // The corrected block is the host's moved by one voxel along x, so label 1 has both gained
        // and lost voxels to draw.
        setVoxel(*corrected, x + 1, y, z, 1.0f);
      }
    }
  }
  setVoxel(*corrected, 7, 7, 5, 2.0f);
  writeImage(*image, dir.file("image.nii.gz"));
  writeImage(*host, dir.file("host.nii.gz"));
  writeImage(*corrected, dir.file("corrected.nii.gz"));
  // One slice fewer than the others, for the refusals of images whose sizes differ.
  writeImage(*createImage({ 8, 8, 5 }), dir.file("small.nii.gz"));
  const std::string header =
    "subject\tlabel\tdice\tjaccard\trefVoxels\ttestVoxels\trefVolumeMm3\ttestVolumeMm3\thd95Mm\n";
  // The tables are written by hand and not measured from the images above, so the expected cells
  // follow from these numbers alone.
  writeTextFile(dir.file("h.tsv"), header + "s1\t1\t0.9000\t0\t0\t0\t0\t0\t1.0000\n");
  writeTextFile(dir.file("c.tsv"), header + "s1\t1\t0.9500\t0\t0\t0\t0\t0\t1.0000\n");
  // Holds subject s2 only, so it has no pair with h.tsv. Both the refused report and the check of
  // a failed write rely on this.
  writeTextFile(dir.file("other.tsv"), header + "s2\t1\t0.9500\t0\t0\t0\t0\t0\t1.0000\n");

  // Labels 1 and 2 by default (2 only in corrected), one row each.
  runResult ok = runTool("qcMend",
                         { "picture",
                           dir.file("image.nii.gz"),
                           dir.file("host.nii.gz"),
                           dir.file("corrected.nii.gz"),
                           dir.file("p.png"),
                           "--size",
                           "64" });
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  using rgbImage = itk::Image<itk::RGBPixel<unsigned char>, 2>;
  auto reader = itk::ImageFileReader<rgbImage>::New();
  // PNG by hand: the programs' reader factories know no PNG.
  reader->SetImageIO(itk::PNGImageIO::New());
  reader->SetFileName(dir.file("p.png"));
  reader->Update();
  EXPECT_EQ(reader->GetOutput()->GetLargestPossibleRegion().GetSize()[0], 3u * 64u + 16u);
  // Two rows with their captions, and the legend on two lines.
  EXPECT_EQ(reader->GetOutput()->GetLargestPossibleRegion().GetSize()[1], 4u + 2u * (10u + 64u + 4u) + 2u * 20u);
  // Label 2 is in neither the host nor the manual segmentation, and still a picture is made, since
  // the corrected one holds it.
  runResult one = runTool("qcMend",
                          { "picture",
                            dir.file("image.nii.gz"),
                            dir.file("host.nii.gz"),
                            dir.file("corrected.nii.gz"),
                            dir.file("q.png"),
                            "--labels=2",
                            "--manual",
                            dir.file("host.nii.gz") });
  ASSERT_EQ(one.exitCode, 0) << one.err;

  ok = runTool("qcMend", { "report", dir.file("r.tsv"), dir.file("h.tsv"), dir.file("c.tsv"), "--fold", "A" });
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  // The header, fold A's row and the pooled row, as the tables hold label 1 only.
  EXPECT_EQ(splitLines(readTextFile(dir.file("r.tsv"))).size(), 3u);
  // Cell 5 is diceChange, after fold, label, n and the two Dice means: 0.95 - 0.90.
  EXPECT_EQ(reportCells(readTextFile(dir.file("r.tsv")), "A", 1).at(5), "0.0500");
  // Options may come before the command, and --fold once per pair.
  ok = runTool("qcMend", { "--fold=A", "report", dir.file("r2.tsv"), dir.file("h.tsv"), dir.file("c.tsv") });
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(readTextFile(dir.file("r2.tsv")), readTextFile(dir.file("r.tsv")));
  // An option's value is not taken for a file: with A and B set aside, four table names remain and
  // make two pairs. The output already exists from the run before and is replaced.
  ok = runTool("qcMend",
               { "report",
                 dir.file("r2.tsv"),
                 dir.file("h.tsv"),
                 dir.file("c.tsv"),
                 "--fold",
                 "A",
                 dir.file("h.tsv"),
                 dir.file("c.tsv"),
                 "--fold",
                 "B" });
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(reportCells(readTextFile(dir.file("r2.tsv")), "B", 1).at(5), "0.0500");
  ok = runTool("qcMend", { "table", dir.file("t.tsv"), dir.file("h.tsv"), dir.file("c.tsv"), "--pictures", "pics" });
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  // The third cell is the fold, empty because none was given. The zeros at the end are the volumes
  // in the hand-written tables, not missing values.
  EXPECT_EQ(splitLines(readTextFile(dir.file("t.tsv"))).at(1),
            "s1\tpics/s1.png\t\t0.9000\t0.9500\t0.0500\t1.0000\t1.0000\t0.0000\t0.000\t0.000\t0.000");
  ok = runTool("qcMend", { "page", dir.file("index.html"), dir.file("t.tsv") });
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_NE(readTextFile(dir.file("index.html")).find("src=\"pics/s1.png\""), std::string::npos);
  // A subject without manual labels, named by --subject (either spelling), gets its row.
  ok = runTool(
    "qcMend", { "table", dir.file("t2.tsv"), dir.file("h.tsv"), dir.file("c.tsv"), "--subject", "s7", "--subject=s8" });
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  // Each row has the header's 12 cells: the ten tabs after the picture's name open ten empty ones.
  // Without --pictures the picture's path is the bare file name.
  EXPECT_EQ(
    splitLines(readTextFile(dir.file("t2.tsv"))),
    (std::vector<std::string>{ "subject\tpicture\tfold\tdice_host_1\tdice_corrected_1\tdice_change_1\t"
                               "hd95_host_1\thd95_corrected_1\thd95_change_1\tvolume_manual_1\t"
                               "volume_host_1\tvolume_corrected_1",
                               "s1\ts1.png\t\t0.9000\t0.9500\t0.0500\t1.0000\t1.0000\t0.0000\t0.000\t0.000\t0.000",
                               "s7\ts7.png" + std::string(10, '\t'),
                               "s8\ts8.png" + std::string(10, '\t') }));

  struct refusal
  {
    std::vector<std::string> args;
    // 2 for a command line that is wrong in itself, 1 when the files or what they hold are at
    // fault.
    int exitCode;
    std::string message; // the first line of standard error
    std::string output;  // must not exist afterwards ("" for none)
  };
  const std::string image1 = dir.file("image.nii.gz");
  const std::string host1 = dir.file("host.nii.gz");
  const std::string corrected1 = dir.file("corrected.nii.gz");
  // In the case "a\tb" the message shows a space where the tab was. Messages are to be one line of
  // plain text, whatever an argument holds.
  for (const refusal & t : std::vector<refusal>{
         { {}, 2, "qcMend: a command is needed: picture, report, table, page or plot", "" },
         { { "draw" }, 2, "qcMend: unknown command 'draw': picture, report, table, page or plot", "" },
         { { "picture", image1, host1, dir.file("x.png") },
           2,
           "qcMend: picture needs IMAGE, HOST, CORRECTED and OUTPUT.png, but 3 files are given",
           "" },
         { { "picture", image1, host1, corrected1, dir.file("x.png"), "--size", "8" },
           2,
           "qcMend: --size must be a whole number from 32 to 1024, not '8'",
           dir.file("x.png") },
         { { "picture", image1, host1, corrected1, dir.file("x.png"), "--labels", "1,,2" },
           2,
           "qcMend: --labels '1,,2': '' is not a label above 0 or a range such as 5-7",
           dir.file("x.png") },
         { { "picture", image1, host1, corrected1, dir.file("x.png"), "--fold", "a" },
           2,
           "qcMend: unknown option '--fold' for picture",
           dir.file("x.png") },
         { { "picture", image1, host1, corrected1, dir.file("x.png"), "--size", "64", "--size=64" },
           2,
           "qcMend: --size is given twice",
           dir.file("x.png") },
         { { "picture", image1, host1, corrected1, dir.file("x.png"), "--manual=" },
           2,
           "qcMend: --manual needs a file name",
           dir.file("x.png") },
         { { "table", dir.file("x.tsv"), dir.file("h.tsv"), dir.file("c.tsv"), "--pictures" },
           2,
           "qcMend: --pictures needs a value",
           dir.file("x.tsv") },
         { { "table", dir.file("x.tsv"), dir.file("h.tsv"), dir.file("c.tsv"), "--subject=" },
           2,
           "qcMend: --subject '': a subject name must not be empty or hold tabs or line breaks",
           dir.file("x.tsv") },
         { { "table", dir.file("x.tsv"), dir.file("h.tsv"), dir.file("c.tsv"), "--subject", "a\tb" },
           2,
           "qcMend: --subject 'a b': a subject name must not be empty or hold tabs or line breaks",
           dir.file("x.tsv") },
         { { "picture", image1, host1, corrected1, dir.file("x.png"), "--subject", "a" },
           2,
           "qcMend: unknown option '--subject' for picture",
           dir.file("x.png") },
         { { "report", dir.file("x.tsv"), dir.file("h.tsv") },
           2,
           "qcMend: report needs OUTPUT.tsv and pairs of HOST_EVAL.tsv CORRECTED_EVAL.tsv, but 2 files are given",
           dir.file("x.tsv") },
         { { "report", dir.file("x.tsv"), dir.file("h.tsv"), dir.file("c.tsv"), "--fold", "a", "--fold", "b" },
           2,
           "qcMend: 2 --fold names for 1 pair of tables: give one name per pair, or none",
           dir.file("x.tsv") },
         { { "report", dir.file("x.tsv"), dir.file("h.tsv"), dir.file("c.tsv"), "--fold", "all" },
           2,
           "qcMend: --fold 'all': a fold name must not be empty, 'all' (the pooled rows) or hold tabs or line breaks",
           dir.file("x.tsv") },
         { { "picture", dir.file("none.nii.gz"), host1, corrected1, dir.file("x.png") },
           1,
           "qcMend: image '" + dir.file("none.nii.gz") + "' does not exist",
           dir.file("x.png") },
         { { "picture", dir.file("small.nii.gz"), host1, corrected1, dir.file("x.png") },
           1,
           "qcMend: image '" + dir.file("small.nii.gz") + "' is 8x8x5 but the host segmentation '" + host1 +
             "' is 8x8x6",
           dir.file("x.png") },
         { { "picture", image1, host1, corrected1, dir.file("x.png"), "--labels", "3-9" },
           1,
           "qcMend: none of the labels 3-9 is in the host segmentation '" + host1 + "', the corrected segmentation '" +
             corrected1 + "'",
           dir.file("x.png") },
         { { "picture", image1, dir.file("small.nii.gz"), dir.file("small.nii.gz"), dir.file("x.png") },
           1,
           "qcMend: image '" + image1 + "' is 8x8x6 but the host segmentation '" + dir.file("small.nii.gz") +
             "' is 8x8x5",
           dir.file("x.png") },
         { { "report", dir.file("x.tsv"), dir.file("h.tsv"), dir.file("none.tsv") },
           1,
           "qcMend: cannot read table '" + dir.file("none.tsv") + "'",
           dir.file("x.tsv") },
         { { "report", dir.file("x.tsv"), dir.file("h.tsv"), dir.file("other.tsv") },
           1,
           "qcMend: fold '1': no subject and label is in both '" + dir.file("h.tsv") + "' and '" +
             dir.file("other.tsv") + "' (are the subject names the same in both?)",
           dir.file("x.tsv") },
         { { "table", dir.file("x.tsv"), dir.file("h.tsv"), dir.file("image.nii.gz") },
           1,
           "qcMend: table '" + dir.file("image.nii.gz") + "' line 1: ",
           dir.file("x.tsv") },
         { { "page", dir.file("x.html"), dir.file("h.tsv") },
           1,
           "qcMend: table '" + dir.file("h.tsv") + "' line 1: the header needs the columns 'subject' and 'picture'",
           dir.file("x.html") },
         { { "page", dir.file("no-folder/x.html"), dir.file("t.tsv") },
           1,
           "qcMend: cannot write '" + dir.file("no-folder/x.html") + "'",
           "" } })
  {
    const runResult r = runTool("qcMend", t.args);
    const std::vector<std::string> lines = splitLines(r.err);
    std::string command;
    for (const std::string & a : t.args)
    {
      command += " " + a;
    }
    EXPECT_EQ(r.exitCode, t.exitCode) << command << "\n" << r.err;
    // An assertion, because the next check reads the first line.
    ASSERT_FALSE(lines.empty()) << command;
    EXPECT_EQ(lines[0].rfind(t.message, 0), 0u) << command << "\n" << r.err;
    EXPECT_EQ(lines.size(), 1u) << command << "\n" << r.err;
    EXPECT_TRUE(r.out.empty()) << command;
    if (!t.output.empty())
    {
      // A refused run must leave no part of its output. Many cases share the names x.png and
      // x.tsv, so a file left behind by one case also fails the later ones that use it.
      EXPECT_FALSE(fileExists(t.output)) << command;
    }
  }
  // A failed write leaves an earlier file as it was.
  const std::string before = readTextFile(dir.file("r.tsv"));
  // The refusal comes from the tables having no pair. The report written at the start of the test
  // must survive it byte for byte, so the output may be replaced only once its whole text is
  // ready.
  EXPECT_EQ(runTool("qcMend", { "report", dir.file("r.tsv"), dir.file("h.tsv"), dir.file("other.tsv") }).exitCode, 1);
  EXPECT_EQ(readTextFile(dir.file("r.tsv")), before);
}
