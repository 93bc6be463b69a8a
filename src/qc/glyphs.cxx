// The font drawn as text art and read into bit rows once, so a glyph is
// corrected where it can be seen.
#include "qc/glyphs.h"

#include <cstddef>
#include <stdexcept>

namespace mend
{

namespace
{

// Bands of characters: a line naming them, then their eight rows, each glyph
// five cells ('#' set, '.' clear) and one space before the next.
const char * const fontArt = R"( !"#$%&'
..... ..#.. .#.#. .#.#. ..#.. ##... .##.. ..#..
..... ..#.. .#.#. ##### .#### ##..# #..#. ..#..
..... ..#.. ..... .#.#. #.#.. ...#. #.#.. .....
..... ..#.. ..... .#.#. .###. ..#.. .#... .....
..... ..#.. ..... ##### ..#.# .#... #.#.# .....
..... ..... ..... .#.#. ####. #..## #..#. .....
..... ..#.. ..... ..... ..#.. ...## .##.# .....
..... ..... ..... ..... ..... ..... ..... .....
()*+,-./
...#. .#... ..... ..... ..... ..... ..... .....
..#.. ..#.. ..#.. ..#.. ..... ..... ..... ....#
.#... ...#. #.#.# ..#.. ..... ..... ..... ...#.
.#... ...#. .###. ##### ..... ##### ..... ..#..
.#... ...#. #.#.# ..#.. ..... ..... ..... .#...
..#.. ..#.. ..#.. ..#.. .##.. ..... .##.. #....
...#. .#... ..... ..... ..#.. ..... .##.. .....
..... ..... ..... ..... .#... ..... ..... .....
01234567
.###. ..#.. .###. ####. ...#. ##### ..##. #####
#...# .##.. #...# ....# ..##. #.... .#... ....#
#..## ..#.. ....# ....# .#.#. ####. #.... ...#.
#.#.# ..#.. ...#. .###. #..#. ....# ####. ..#..
##..# ..#.. ..#.. ....# ##### ....# #...# .#...
#...# ..#.. .#... ....# ...#. #...# #...# .#...
.###. .###. ##### ####. ...#. .###. .###. .#...
..... ..... ..... ..... ..... ..... ..... .....
89:;<=>?
.###. .###. ..... ..... ...#. ..... .#... .###.
#...# #...# .##.. .##.. ..#.. ..... ..#.. #...#
#...# #...# .##.. .##.. .#... ##### ...#. ....#
.###. .#### ..... ..... #.... ..... ....# ...#.
#...# ....# .##.. .##.. .#... ##### ...#. ..#..
#...# ...#. .##.. ..#.. ..#.. ..... ..#.. .....
.###. .##.. ..... .#... ...#. ..... .#... ..#..
..... ..... ..... ..... ..... ..... ..... .....
@ABCDEFG
.###. .###. ####. .###. ####. ##### ##### .###.
#...# #...# #...# #...# #...# #.... #.... #...#
#.### #...# #...# #.... #...# #.... #.... #....
#.#.# ##### ####. #.... #...# ####. ####. #.###
#.### #...# #...# #.... #...# #.... #.... #...#
#.... #...# #...# #...# #...# #.... #.... #...#
.###. #...# ####. .###. ####. ##### #.... .####
..... ..... ..... ..... ..... ..... ..... .....
HIJKLMNO
#...# .###. ..### #...# #.... #...# #...# .###.
#...# ..#.. ...#. #..#. #.... ##.## ##..# #...#
#...# ..#.. ...#. #.#.. #.... #.#.# #.#.# #...#
##### ..#.. ...#. ##... #.... #.#.# #..## #...#
#...# ..#.. ...#. #.#.. #.... #...# #...# #...#
#...# ..#.. #..#. #..#. #.... #...# #...# #...#
#...# .###. .##.. #...# ##### #...# #...# .###.
..... ..... ..... ..... ..... ..... ..... .....
PQRSTUVW
####. .###. ####. .###. ##### #...# #...# #...#
#...# #...# #...# #...# ..#.. #...# #...# #...#
#...# #...# #...# #.... ..#.. #...# #...# #...#
####. #...# ####. .###. ..#.. #...# #...# #.#.#
#.... #.#.# #.#.. ....# ..#.. #...# #...# #.#.#
#.... #..#. #..#. #...# ..#.. #...# .#.#. ##.##
#.... .##.# #...# .###. ..#.. .###. ..#.. #...#
..... ..... ..... ..... ..... ..... ..... .....
XYZ[\]^_
#...# #...# ##### .###. ..... .###. ..#.. .....
#...# #...# ....# .#... #.... ...#. .#.#. .....
.#.#. .#.#. ...#. .#... .#... ...#. #...# .....
..#.. ..#.. ..#.. .#... ..#.. ...#. ..... .....
.#.#. ..#.. .#... .#... ...#. ...#. ..... .....
#...# ..#.. #.... .#... ....# ...#. ..... .....
#...# ..#.. ##### .###. ..... .###. ..... #####
..... ..... ..... ..... ..... ..... ..... .....
`abcdefg
.#... ..... #.... ..... ....# ..... ..##. .....
..#.. ..... #.... ..... ....# ..... .#..# .....
..... .###. #.##. .###. .##.# .###. .#... .####
..... ....# ##..# #.... #..## #...# ###.. #...#
..... .#### #...# #.... #...# ##### .#... #...#
..... #...# #...# #...# #...# #.... .#... .####
..... .#### ####. .###. .#### .###. .#... ....#
..... ..... ..... ..... ..... ..... ..... .###.
hijklmno
#.... ..#.. ...#. #.... .##.. ..... ..... .....
#.... ..... ..... #.... ..#.. ..... ..... .....
#.##. .##.. ..##. #..#. ..#.. ##.#. #.##. .###.
##..# ..#.. ...#. #.#.. ..#.. #.#.# ##..# #...#
#...# ..#.. ...#. ##... ..#.. #.#.# #...# #...#
#...# ..#.. ...#. #.#.. ..#.. #...# #...# #...#
#...# .###. #..#. #..#. .###. #...# #...# .###.
..... ..... .##.. ..... ..... ..... ..... .....
pqrstuvw
..... ..... ..... ..... .#... ..... ..... .....
..... ..... ..... ..... .#... ..... ..... .....
####. .#### #.##. .###. ###.. #...# #...# #...#
#...# #...# ##..# #.... .#... #...# #...# #...#
#...# #...# #.... .###. .#... #...# #...# #.#.#
####. .#### #.... ....# .#..# #..## .#.#. #.#.#
#.... ....# #.... ####. ..##. .##.# ..#.. .#.#.
#.... ....# ..... ..... ..... ..... ..... .....
xyz{|}~
..... ..... ..... ...## ..#.. ##... .....
..... ..... ..... ..#.. ..#.. ..#.. .....
#...# #...# ##### ..#.. ..#.. ..#.. .#...
.#.#. #...# ...#. .#... ..#.. ...#. #.#.#
..#.. #...# ..#.. ..#.. ..#.. ..#.. ...#.
.#.#. .#### .#... ..#.. ..#.. ..#.. .....
#...# ....# ##### ...## ..#.. ##... .....
..... .###. ..... ..... ..#.. ..... .....)";

// The table covers ' ' (32) to '~' (126), so printableCount is 126 - 32 + 1 = 95. These bounds
// serve both the reading of the art and the lookup in glyphOf, and the art has to draw a glyph for
// each of the 95 codes.
const char firstPrintable = ' ';
const char lastPrintable = '~';
const std::size_t printableCount = static_cast<std::size_t>(lastPrintable - firstPrintable + 1);

using fontTable = std::array<std::array<std::uint8_t, glyphRows>, printableCount>;

// Works in two steps: the art is split into lines, then read nine lines at a time, one naming line
// and eight rows. The glyph's place in a band comes from the position of its character in the
// naming line, so the two must stay aligned when the art is edited.
fontTable
readFont()
{
  std::vector<std::string> lines;
  std::string line;
  for (const char * p = fontArt;; ++p)
  {
    // The terminating null ends a line just as a newline does. The art has no newline after its
    // last row, and without this case that row would be lost and the last band would be one line
    // short.
    if (*p == '\n' || *p == '\0')
    {
      lines.push_back(line);
      line.clear();
      if (*p == '\0')
      {
        break;
      }
      continue;
    }
    line += *p;
  }
  // Value-initialised to zero, so the check on `drawn` is what tells a glyph that was never read
  // from one that is blank, such as the space.
  fontTable font{};
  std::array<bool, printableCount> drawn{};
  // The condition asks for the band's last row, at index band + 8, to exist. With 12 bands there
  // are 108 lines, and the last band starts at 99 and ends at 107. A band cut short is not read at
  // all and shows up later as missing characters.
  for (std::size_t band = 0; band + glyphRows < lines.size(); band += glyphRows + 1)
  {
    const std::string & characters = lines[band];
    for (std::size_t k = 0; k < characters.size(); ++k)
    {
      // The index goes straight into `font` and `drawn`, so a naming line may hold only characters
      // from ' ' to '~'. A character named twice keeps the later drawing.
      const std::size_t index = static_cast<std::size_t>(characters[k] - firstPrintable);
      for (std::size_t r = 0; r < static_cast<std::size_t>(glyphRows); ++r)
      {
        const std::string & art = lines[band + 1 + r];
        std::uint8_t bits = 0;
        for (std::size_t column = 0; column < static_cast<std::size_t>(glyphColumns); ++column)
        {
          const std::size_t at = k * static_cast<std::size_t>(glyphAdvance) + column;
          // Shifts the earlier columns up and adds the new one at the bottom, so the leftmost
          // column ends in bit 4: ".###." becomes 01110, which is 14, and "#...#" becomes 17. A
          // row shorter than the band reads as clear cells.
          bits = static_cast<std::uint8_t>(bits << 1 | (at < art.size() && art[at] == '#' ? 1 : 0));
        }
        font[index][r] = bits;
      }
      drawn[index] = true;
    }
  }
  // Catches a character dropped from the art, which would otherwise be drawn as a blank. The
  // exception leaves through font(), so it reaches the first caller that asks for a glyph.
  for (bool d : drawn)
  {
    if (!d)
    {
      throw std::logic_error("the font leaves out a printable character");
    }
  }
  return font;
}

const fontTable &
font()
{
  // A function-local static is built on the first call and then shared, and the language makes
  // that first call safe across threads. If readFont throws, the table stays unbuilt and the next
  // call tries again.
  static const fontTable table = readFont();
  return table;
}

} // namespace

std::array<std::uint8_t, glyphRows>
glyphOf(char c)
{
  // Works whether char is signed or not: a byte from 128 up is negative and falls below ' ', or is
  // positive and lies above '~'. Each byte is judged alone, so a two-byte UTF-8 character gives
  // two '?'. After this the index is always within the table.
  if (c < firstPrintable || c > lastPrintable)
  {
    c = '?';
  }
  return font()[static_cast<std::size_t>(c - firstPrintable)];
}

int
textWidth(const std::string & text, int scale)
{
  // Each character takes 6 font pixels and the last blank column is taken off: "host" at scale 2
  // is (4 * 6 - 1) * 2 = 46. Without the test for empty text the result would be -scale. The
  // length is in bytes, matching the one glyph per byte of drawText.
  return text.empty() ? 0 : (static_cast<int>(text.size()) * glyphAdvance - 1) * scale;
}

int
textHeight(int scale)
{
  // The descender row is counted even when no character of the text uses it, so lines of text keep
  // the same height: 8 at scale 1, 16 at scale 2.
  return glyphRows * scale;
}

int
drawText(std::vector<std::uint8_t> & rgb,
         int width,
         int height,
         int left,
         int top,
         const std::string & text,
         const std::array<std::uint8_t, 3> & colour,
         int scale)
{
  // The signs are tested first because a negative size cast to std::size_t would become huge. A
  // buffer larger than needed is accepted, and the pixel writes below rely on this check together
  // with the clipping.
  if (width < 0 || height < 0 || rgb.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3)
  {
    throw std::invalid_argument("drawText: the buffer is smaller than its width and height");
  }
  for (std::size_t k = 0; k < text.size(); ++k)
  {
    const std::array<std::uint8_t, glyphRows> rows = glyphOf(text[k]);
    const int glyphLeft = left + static_cast<int>(k) * glyphAdvance * scale;
    for (int r = 0; r < glyphRows; ++r)
    {
      for (int column = 0; column < glyphColumns; ++column)
      {
        // Column 0 is in bit 4, so the shift is 4 - column. For the row 17 (10001) the test passes
        // at columns 0 and 4 only.
        if ((rows[static_cast<std::size_t>(r)] >> (glyphColumns - 1 - column) & 1) == 0)
        {
          continue;
        }
        for (int dy = 0; dy < scale; ++dy)
        {
          const int y = top + r * scale + dy;
          for (int dx = 0; dx < scale; ++dx)
          {
            const int x = glyphLeft + column * scale + dx;
            // Clipping is done per picture pixel, so a glyph that straddles an edge keeps its
            // visible part. It must come before `at` is computed, since an x past the right edge
            // would otherwise land at the start of the next row.
            if (x < 0 || y < 0 || x >= width || y >= height)
            {
              continue;
            }
            const std::size_t at =
              (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
            rgb[at] = colour[0];
            rgb[at + 1] = colour[1];
            rgb[at + 2] = colour[2];
          }
        }
      }
    }
  }
  return left + textWidth(text, scale);
}

} // namespace mend
