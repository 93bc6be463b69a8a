// A small bitmap font for text on qcMend's pictures: every printable ASCII
// character on a grid of 5 columns and 8 rows (the last row for descenders).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mend
{

/// The grid of one character, and the step from one character to the next
/// (one blank column between characters), in font pixels.
constexpr int glyphColumns = 5;
constexpr int glyphRows = 8;
constexpr int glyphAdvance = 6;

/// The rows of the glyph of `c`, top row first, the leftmost column in bit 4.
/// A byte outside printable ASCII (a tab, a byte of UTF-8) has the glyph of '?'.
std::array<std::uint8_t, glyphRows>
glyphOf(char c);

/// The width and height in pixels of `text` drawn at `scale` pixels per font
/// pixel: each character glyphAdvance wide, without the blank column after
/// the last one; an empty text is 0 wide.
int
textWidth(const std::string & text, int scale);
int
textHeight(int scale);

/// Draws `text` in `colour` on an RGB buffer (rows from the top, three bytes
/// per pixel, `width` x `height` pixels) with the top left of its first
/// character at (`left`, `top`), `scale` x `scale` pixels per font pixel. Only
/// the set pixels of the glyphs are painted; whatever falls outside the
/// buffer is cut off. Returns the x just after the text (left + textWidth).
/// Throws std::invalid_argument when `rgb` is smaller than width x height.
int
drawText(std::vector<std::uint8_t> & rgb,
         int width,
         int height,
         int left,
         int top,
         const std::string & text,
         const std::array<std::uint8_t, 3> & colour,
         int scale);

} // namespace mend
