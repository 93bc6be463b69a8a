// The pictures' font: every printable character has its own glyph, and text
// lands on the pixels it is drawn at, cut off at the buffer's edges.
#include "qc/glyphs.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace
{

struct canvas
{
  int width;
  int height;
  std::vector<std::uint8_t> rgb;
  canvas(int w, int h)
    : width(w)
    , height(h)
    , rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3, 0)
  {
  }
  bool set(int x, int y) const
  {
    return rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3] != 0;
  }
  int count() const
  {
    int n = 0;
    for (int y = 0; y < height; ++y)
    {
      for (int x = 0; x < width; ++x)
      {
        n += set(x, y) ? 1 : 0;
      }
    }
    return n;
  }
};

int
bitsOf(const std::array<std::uint8_t, mend::glyphRows> & rows)
{
  int n = 0;
  for (std::uint8_t r : rows)
  {
    for (int b = 0; b < mend::glyphColumns; ++b)
    {
      n += r >> b & 1;
    }
  }
  return n;
}

} // namespace

TEST(QcGlyphs, EveryPrintableCharacterHasItsOwnGlyph)
{
  // A band of the font art shifted by one glyph would give two characters
  // the same picture, or leave one blank.
  std::set<std::array<std::uint8_t, mend::glyphRows>> seen;
  for (char c = ' '; c <= '~'; ++c)
  {
    const auto rows = mend::glyphOf(c);
    EXPECT_TRUE(seen.insert(rows).second) << "'" << c << "' looks like another character";
    EXPECT_EQ(bitsOf(rows) == 0, c == ' ') << "'" << c << "'";
    for (std::uint8_t r : rows)
    {
      EXPECT_LT(r, 1 << mend::glyphColumns) << "'" << c << "'";
    }
  }
  // Descenders use the last row, capitals do not.
  EXPECT_NE(mend::glyphOf('g')[mend::glyphRows - 1], 0);
  EXPECT_EQ(mend::glyphOf('E')[mend::glyphRows - 1], 0);
  for (char c : { '\t', '\n', '\x7f', '\xc3' })
  {
    EXPECT_EQ(mend::glyphOf(c), mend::glyphOf('?')) << static_cast<int>(c);
  }
}

TEST(QcGlyphs, TextWidthCountsTheGapsBetweenCharactersOnly)
{
  const struct
  {
    const char * text;
    int scale;
    int width;
  } cases[] = { { "", 1, 0 }, { "", 3, 0 }, { "A", 1, 5 }, { "A", 2, 10 }, { "AB", 1, 11 }, { "Dice", 2, 46 } };
  for (const auto & t : cases)
  {
    EXPECT_EQ(mend::textWidth(t.text, t.scale), t.width) << t.text << " x" << t.scale;
  }
  EXPECT_EQ(mend::textHeight(2), 16);
}

TEST(QcGlyphs, TextIsDrawnAtItsPlaceAndScale)
{
  // 'T' is a full top row and a centre column; 'L' a left column and a full
  // bottom row: set and clear pixels of both say where each glyph landed.
  const struct
  {
    int left;
    int top;
    int scale;
  } cases[] = { { 0, 0, 1 }, { 3, 2, 1 }, { 7, 5, 2 }, { 1, 1, 3 } };
  for (const auto & t : cases)
  {
    canvas c(40, 40);
    const int end = mend::drawText(c.rgb, c.width, c.height, t.left, t.top, "TL", { { 255, 1, 2 } }, t.scale);
    EXPECT_EQ(end, t.left + mend::textWidth("TL", t.scale));
    const int s = t.scale;
    const auto at = [&](int glyph, int column, int row)
    { return c.set(t.left + (glyph * mend::glyphAdvance + column) * s, t.top + row * s); };
    EXPECT_TRUE(at(0, 0, 0) && at(0, 4, 0) && at(0, 2, 6)) << t.left << "," << t.top << " x" << s;
    EXPECT_FALSE(at(0, 0, 1) || at(0, 4, 6) || at(0, 5, 0)) << t.left << "," << t.top << " x" << s;
    EXPECT_TRUE(at(1, 0, 0) && at(1, 0, 6) && at(1, 4, 6)) << t.left << "," << t.top << " x" << s;
    EXPECT_FALSE(at(1, 4, 0) || at(1, 0, 7)) << t.left << "," << t.top << " x" << s;
    // Every font pixel is a scale x scale block: T has 5 + 6, L 7 + 4 pixels.
    EXPECT_EQ(c.count(), 22 * s * s) << t.left << "," << t.top << " x" << s;
    // The colour as given, byte for byte.
    const std::size_t first = (static_cast<std::size_t>(t.top) * 40 + static_cast<std::size_t>(t.left)) * 3;
    EXPECT_EQ(c.rgb[first + 1], 1);
    EXPECT_EQ(c.rgb[first + 2], 2);
  }
}

TEST(QcGlyphs, TextIsCutOffAtTheEdges)
{
  const struct
  {
    int left;
    int top;
    int pixels; ///< of the 22 set pixels of "TL" at scale 1
  } cases[] = {
    { -6, 0, 11 },  // T left of the buffer, L whole
    { 0, -6, 5 },   // the last two rows only: T's stem 1, L's foot 4 (x 10 is past the edge)
    { 6, 0, 10 },   // T's first four columns (its top 4, its stem 6), L right of the buffer
    { 100, 100, 0 } // wholly outside
  };
  for (const auto & t : cases)
  {
    canvas c(10, 10);
    mend::drawText(c.rgb, c.width, c.height, t.left, t.top, "TL", { { 255, 255, 255 } }, 1);
    EXPECT_EQ(c.count(), t.pixels) << t.left << "," << t.top;
  }
  std::vector<std::uint8_t> small(10);
  EXPECT_THROW(mend::drawText(small, 2, 2, 0, 0, "A", { { 1, 1, 1 } }, 1), std::invalid_argument);
}
