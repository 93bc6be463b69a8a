// qcMend's pictures: the title, captions and legend words land where they
// are drawn, outlines thicken as the view widens, and the options that carry
// the text refuse bad values in one line.
#include "qc/glyphs.h"
#include "qc/montage.h"
#include "testSupport.h"

#include <gtest/gtest.h>

using namespace mendTest;

namespace
{

mend::labelImage
cube(const std::array<long, 3> & size, long first, long last, int label)
{
  mend::labelImage image;
  image.size = size;
  image.labels.assign(static_cast<std::size_t>(size[0] * size[1] * size[2]), 0);
  for (long z = first; z <= last; ++z)
  {
    for (long y = first; y <= last; ++y)
    {
      for (long x = first; x <= last; ++x)
      {
        image.labels[static_cast<std::size_t>((z * size[1] + y) * size[0] + x)] = label;
      }
    }
  }
  return image;
}

const std::uint8_t *
pixelAt(const mend::rgbPicture & picture, int x, int y)
{
  return &picture
            .rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) + static_cast<std::size_t>(x)) *
                 3];
}

bool
isColour(const mend::rgbPicture & picture, int x, int y, const std::array<std::uint8_t, 3> & colour)
{
  const std::uint8_t * p = pixelAt(picture, x, y);
  return p[0] == colour[0] && p[1] == colour[1] && p[2] == colour[2];
}

// The text's rows of the picture from `top`, columns `from` to `to` (the
// whole width by default), against `text` drawn in white at (left, top) on
// the background: that part must be that text and nothing else.
void
expectBandIsText(const mend::rgbPicture & picture,
                 int left,
                 int top,
                 const std::string & text,
                 int scale,
                 int from = 0,
                 int to = -1)
{
  if (to < 0)
  {
    to = picture.width;
  }
  mend::rgbPicture expected = picture;
  const int rows = mend::textHeight(scale);
  for (int y = top; y < top + rows; ++y)
  {
    for (int x = 0; x < picture.width; ++x)
    {
      std::uint8_t * p =
        &expected
           .rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) + static_cast<std::size_t>(x)) *
                3];
      p[0] = mend::qcColour::background[0];
      p[1] = mend::qcColour::background[1];
      p[2] = mend::qcColour::background[2];
    }
  }
  mend::drawText(expected.rgb, expected.width, expected.height, left, top, text, { { 255, 255, 255 } }, scale);
  for (int y = top; y < top + rows; ++y)
  {
    for (int x = from; x < to; ++x)
    {
      ASSERT_TRUE(std::equal(pixelAt(picture, x, y), pixelAt(picture, x, y) + 3, pixelAt(expected, x, y)))
        << "'" << text << "' at pixel " << x << "," << y;
    }
  }
}

const std::array<long, 3> size{ { 64, 64, 64 } };

} // namespace

TEST(QcPictureText, TitleAndCaptionsAreDrawnAboveTheirRows)
{
  const auto host = cube(size, 30, 33, 1);
  const auto corrected = cube(size, 30, 34, 1);
  mend::qcImages images;
  images.size = size;
  images.intensities.assign(64 * 64 * 64, 1.0f);
  images.host = &host;
  images.corrected = &corrected;
  mend::montageText text;
  text.title = "sub-01: final model";
  text.dice[1] = { { 0.81234, 0.9 } };
  for (const int pixels : { 192, 64 })
  {
    const int scale = mend::montageTextScale(pixels);
    EXPECT_EQ(scale, pixels == 192 ? 2 : 1);
    const mend::rgbPicture picture = mend::drawMontage(images, { 1, 1 }, pixels, text);
    const mend::montageLayout layout = mend::layoutMontage(2, pixels, true);
    EXPECT_EQ(picture.height, layout.height);
    // The title, 4 pixels from the top, pushes the rows down by a line.
    EXPECT_EQ(layout.titleTop, 4);
    EXPECT_EQ(layout.captionTops[0], 4 + 8 * scale + 4);
    EXPECT_EQ(layout.panelTops[0], layout.captionTops[0] + 8 * scale + 2);
    EXPECT_EQ(layout.captionTops[1], layout.panelTops[0] + pixels + 4);
    expectBandIsText(picture, 4, layout.titleTop, text.title, scale);
    expectBandIsText(picture, 4, layout.captionTops[0], "label 1: Dice host 0.8123, corrected 0.9000", scale);
  }
  // Without a title or Dice: no title line, the caption names the label only.
  const mend::rgbPicture plain = mend::drawMontage(images, { 1 }, 192);
  const mend::montageLayout layout = mend::layoutMontage(1, 192, false);
  EXPECT_EQ(layout.titleTop, -1);
  EXPECT_EQ(layout.captionTops[0], 4);
  EXPECT_EQ(plain.height, layout.height);
  expectBandIsText(plain, 4, 4, "label 1", 2);
}

TEST(QcPictureText, LegendWordsStandBesideTheirColours)
{
  const auto host = cube(size, 30, 33, 1);
  mend::qcImages images;
  images.size = size;
  images.intensities.assign(64 * 64 * 64, 1.0f);
  images.host = &host;
  images.corrected = &host;
  const std::vector<std::pair<std::array<std::uint8_t, 3>, std::string>> legend{ { mend::qcColour::host, "host" },
                                                                                 { mend::qcColour::corrected,
                                                                                   "corrected" },
                                                                                 { mend::qcColour::gained, "gained" },
                                                                                 { mend::qcColour::lost, "lost" },
                                                                                 { mend::qcColour::manual, "manual" } };
  // 192: one line; 32: the entries wrap onto several lines, none is cut.
  for (const int pixels : { 192, 32 })
  {
    const mend::rgbPicture picture = mend::drawMontage(images, { 1 }, pixels);
    const int top = mend::layoutMontage(1, pixels, false).legendTop;
    const int scale = mend::montageTextScale(pixels);
    int lines = 0;
    for (const auto & [colour, word] : legend)
    {
      // The block: 16 x 16 in the colour, somewhere on the legend's lines.
      int blockLeft = -1;
      int blockTop = -1;
      for (int y = top; y < picture.height && blockLeft < 0; ++y)
      {
        for (int x = 0; x < picture.width && blockLeft < 0; ++x)
        {
          if (isColour(picture, x, y, colour))
          {
            blockLeft = x;
            blockTop = y;
          }
        }
      }
      ASSERT_GE(blockLeft, 0) << word << " at " << pixels;
      EXPECT_TRUE(isColour(picture, blockLeft + 15, blockTop + 15, colour)) << word;
      lines = std::max(lines, (blockTop - top) / 20 + 1);
      // The word 4 pixels to its right, centred on the block's height, and
      // nothing else up to the next block 12 pixels on.
      const int wordLeft = blockLeft + 16 + 4;
      expectBandIsText(picture,
                       wordLeft,
                       blockTop + (16 - 8 * scale) / 2,
                       word,
                       scale,
                       wordLeft - 4,
                       std::min(picture.width, wordLeft + mend::textWidth(word, scale) + 12));
      EXPECT_LE(blockLeft + 20 + mend::textWidth(word, scale), picture.width) << word << " is cut off at " << pixels;
    }
    EXPECT_EQ(lines, pixels == 192 ? 1 : 5) << pixels;
  }
}

TEST(QcPictureText, OutlinesWidenWithTheVoxelsPerPixel)
{
  const struct
  {
    double fieldMm;
    std::array<double, 3> spacing;
    int pixels;
    int width;
  } cases[] = {
    { 96.0, { { 1.0, 1.0, 1.0 } }, 192, 1 },   // half a voxel per pixel
    { 192.0, { { 1.0, 1.0, 1.0 } }, 192, 1 },  // one voxel per pixel still shows every voxel's edge
    { 200.0, { { 1.0, 1.0, 1.0 } }, 192, 2 },  // just over one
    { 384.0, { { 1.0, 1.0, 1.0 } }, 192, 2 },  // two
    { 400.0, { { 1.0, 1.0, 1.0 } }, 192, 3 },  // just over two
    { 600.0, { { 1.0, 1.0, 1.0 } }, 192, 4 },  // over three
    { 5000.0, { { 1.0, 1.0, 1.0 } }, 192, 4 }, // at most 4
    { 192.0, { { 0.5, 1.0, 3.0 } }, 192, 2 },  // the finest spacing counts
    { 96.0, { { 1.0, 1.0, 1.0 } }, 32, 3 }     // fewer pixels, same field
  };
  for (const auto & t : cases)
  {
    EXPECT_EQ(mend::outlineWidth(t.fieldMm, t.spacing, t.pixels), t.width) << t.fieldMm << " mm at " << t.pixels;
  }

  // In a picture: a label almost the whole image wide (a whole brain at this
  // scale) gets a band of 3 pixels at 32 pixels (75 mm, 2.3 voxels per
  // pixel); a small one keeps one pixel. Host and corrected agree, so the
  // corrected outline is what is seen.
  for (const auto & [first, last, pixels, width] :
       std::vector<std::array<int, 4>>{ { 2, 61, 32, 3 }, { 30, 33, 48, 1 }, { 2, 61, 192, 1 } })
  {
    const auto labels = cube(size, first, last, 1);
    mend::qcImages images;
    images.size = size;
    images.intensities.assign(64 * 64 * 64, 1.0f);
    images.host = &labels;
    images.corrected = &labels;
    const mend::rgbPicture picture = mend::drawMontage(images, { 1 }, pixels);
    const int y = mend::layoutMontage(1, pixels, false).panelTops[0] + pixels / 2;
    int run = 0;
    int x = mend::panelLeft(0, pixels);
    while (x < mend::panelLeft(0, pixels) + pixels && !isColour(picture, x, y, mend::qcColour::corrected))
    {
      ++x;
    }
    while (x < mend::panelLeft(0, pixels) + pixels && isColour(picture, x, y, mend::qcColour::corrected))
    {
      ++run;
      ++x;
    }
    EXPECT_EQ(run, width) << "voxels " << first << "-" << last << " at " << pixels;
  }
}

TEST(QcPictureText, TitleAndDiceOptions)
{
  tempDir dir;
  auto image = createImage({ 8, 8, 6 }, 100.0f);
  auto host = createImage({ 8, 8, 6 }, 0.0f);
  for (long x = 2; x < 5; ++x)
  {
    setVoxel(*host, x, 3, 3, 1.0f);
  }
  writeImage(*image, dir.file("image.nii.gz"));
  writeImage(*host, dir.file("host.nii.gz"));
  const std::vector<std::string> picture{
    "picture", dir.file("image.nii.gz"), dir.file("host.nii.gz"), dir.file("host.nii.gz"), dir.file("p.png")
  };
  const auto with = [&](std::vector<std::string> extra)
  {
    std::vector<std::string> args = picture;
    args.insert(args.end(), extra.begin(), extra.end());
    return runTool("qcMend", args);
  };
  runResult ok = with({ "--title", "s1 <final>", "--dice", "1=0.5,1", "--dice=7=0,0.25" });
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(ok.err, "qcMend: warning: --dice names label 7, which has no row in the picture\n");
  EXPECT_TRUE(fileExists(dir.file("p.png")));

  for (const auto & [extra, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
         { { "--dice", "1=0.5" }, "qcMend: --dice '1=0.5': give LABEL=HOST,CORRECTED, e.g. 1=0.8123,0.9051" },
         { { "--dice", "0.5,0.6" }, "qcMend: --dice '0.5,0.6': give LABEL=HOST,CORRECTED, e.g. 1=0.8123,0.9051" },
         { { "--dice", "0=0.5,0.6" }, "qcMend: --dice '0=0.5,0.6': '0' is not a label above 0" },
         { { "--dice", "x=0.5,0.6" }, "qcMend: --dice 'x=0.5,0.6': 'x' is not a label above 0" },
         { { "--dice", "1=0.5,1.5" }, "qcMend: --dice '1=0.5,1.5': '1.5' is not a Dice value from 0 to 1" },
         { { "--dice", "1=,0.5" }, "qcMend: --dice '1=,0.5': '' is not a Dice value from 0 to 1" },
         { { "--dice", "1=0.5,0.6,0.7" }, "qcMend: --dice '1=0.5,0.6,0.7': '0.6,0.7' is not a Dice value from 0 to 1" },
         { { "--dice", "1=nan,0.5" }, "qcMend: --dice '1=nan,0.5': 'nan' is not a Dice value from 0 to 1" },
         { { "--dice", "1=0.5,0.6", "--dice", "1=0.7,0.8" }, "qcMend: --dice names label 1 twice" },
         { { "--title", "a", "--title", "b" }, "qcMend: --title is given twice" },
         { { "--fold-of", "s1=f" }, "qcMend: unknown option '--fold-of' for picture" } })
  {
    const runResult r = with(extra);
    EXPECT_EQ(r.exitCode, 2) << message;
    EXPECT_EQ(r.err, message + "\n");
  }
}
