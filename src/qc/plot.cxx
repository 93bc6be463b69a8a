// Drawing qcMend's plots: axes with round ticks, lines, points and text on an
// RGB picture, from the figures of the evalMend tables.
#include "qc/plot.h"

#include "qc/glyphs.h"
#include "qc/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace mend
{

// Builds the Dice scatter and the volume difference plot as plain data, then rasterises such a
// figure into an RGB buffer. diceFigure and volumeFigure collect points, lines and notes in data
// units and let niceAxis choose the ranges; nothing is drawn until drawPlot gets the finished
// figure. drawPlot lays out the frame from the text sizes and maps data to pixels through
// plotFrame. It paints back to front, since a later pixel simply replaces an earlier one.
plotAxis
niceAxis(double minimum, double maximum)
{
  double span = maximum - minimum;
  // Also taken when minimum exceeds maximum, as diceFigure passes for no pairs; the axis then
  // still gets a positive length.
  if (!(span > 0.0))
  {
    // One value (or one value many times): a tenth of its size around it.
    span = std::max(std::abs(minimum), 1.0) * 0.2;
    // For the single value 5 the span is 1, so the range becomes 4.5 to 5.5 and the axis runs from
    // 4.4 to 5.6 in steps of 0.2.
    minimum -= span / 2.0;
    maximum += span / 2.0;
  }
  const double raw = span / 5.0;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double fraction = raw / magnitude;
  // From 0.62 to 0.91 the raw step is 0.058, that is 5.8 times 0.01, which rounds to 5: the step
  // is 0.05 and the axis runs from 0.60 to 0.95.
  const double factor = fraction < 1.5 ? 1.0 : fraction < 3.0 ? 2.0 : fraction < 7.0 ? 5.0 : 10.0;
  plotAxis axis;
  axis.step = factor * magnitude;
  // Whole multiples of the step, so a tick is never 0.30000000000000004.
  const double first = std::floor(minimum / axis.step);
  const double last = std::ceil(maximum / axis.step);
  axis.low = first * axis.step;
  // At least one step long, because plotFrame divides by high - low.
  axis.high = (last > first ? last : first + 1.0) * axis.step;
  // The small addend keeps a step that rounding left just under a power of ten from gaining a
  // decimal. A step of 0.05 gives 2 decimals; steps of 1 and more give 0.
  axis.decimals = std::max(0, -static_cast<int>(std::floor(std::log10(axis.step) + 1e-9)));
  return axis;
}

std::string
tickLabel(double value, int decimals)
{
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string label = text;
  // Only a text made up of '-', '0' and '.' is a rounded zero: -0.04 with one decimal prints as
  // "-0.0" and becomes "0.0", while "-0.1" keeps its sign.
  if (label.find_first_not_of("-0.") == std::string::npos && label.front() == '-')
  {
    label.erase(0, 1);
  }
  return label;
}

namespace
{

constexpr std::array<std::uint8_t, 3> white{ { 255, 255, 255 } };
constexpr std::array<std::uint8_t, 3> grid{ { 62, 62, 62 } };
// Also the colour of the identity line and of the zero line.
constexpr std::array<std::uint8_t, 3> frame{ { 150, 150, 150 } };
constexpr std::array<std::uint8_t, 3> tickText{ { 210, 210, 210 } };

// Where the data lie on the picture: the frame's edges in pixels.
struct plotFrame
{
  // All four edges are inclusive: drawLine still paints on them.
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  plotAxis x;
  plotAxis y;

  // With edges at 50 and 450 and an axis from 0.6 to 1.0, the value 0.7 lands on column 150.
  double column(double value) const { return left + (value - x.low) / (x.high - x.low) * (right - left); }
  // Subtracted from the bottom because picture rows count downwards while values grow upwards.
  double row(double value) const { return bottom - (value - y.low) / (y.high - y.low) * (bottom - top); }
};

// Pixels outside the picture are dropped here, so callers may draw shapes that overlap its border.
// The buffer holds rows from the top, three bytes per pixel.
void
paint(rgbPicture & picture, int x, int y, const std::array<std::uint8_t, 3> & colour)
{
  if (x < 0 || y < 0 || x >= picture.width || y >= picture.height)
  {
    return;
  }
  const std::size_t at =
    (static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) + static_cast<std::size_t>(x)) * 3;
  picture.rgb[at] = colour[0];
  picture.rgb[at + 1] = colour[1];
  picture.rgb[at + 2] = colour[2];
}

// The number of steps, one less than the number of ticks, so loops run up to and including it.
// Rounded, since the division may give 6.9999999 for 7.
int
ticks(const plotAxis & axis)
{
  return static_cast<int>(std::lround((axis.high - axis.low) / axis.step));
}

// Multiplied out from the low end rather than added up, so rounding errors do not accumulate along
// the axis.
double
tickValue(const plotAxis & axis, int k)
{
  return axis.low + static_cast<double>(k) * axis.step;
}

// A line `width` pixels thick from pixel to pixel, inside the frame only;
// dashes of 5 on, 3 off (times the width) along its longer axis.
void
drawLine(rgbPicture & picture,
         const plotFrame & box,
         double x0,
         double y0,
         double x1,
         double y1,
         const std::array<std::uint8_t, 3> & colour,
         bool dashed,
         int width)
{
  // One step per pixel along the longer axis leaves no gaps; the minimum of 1 avoids dividing by
  // zero when both ends coincide.
  const long steps = std::max(1L, std::lround(std::max(std::abs(x1 - x0), std::abs(y1 - y0))));
  for (long i = 0; i <= steps; ++i)
  {
    // At width 2 the pattern is 10 steps on and 6 off, so dashes keep their proportions as lines
    // get thicker.
    if (dashed && (i / width) % 8 >= 5)
    {
      continue;
    }
    const double t = static_cast<double>(i) / static_cast<double>(steps);
    const int x = static_cast<int>(std::lround(x0 + t * (x1 - x0)));
    const int y = static_cast<int>(std::lround(y0 + t * (y1 - y0)));
    for (int dy = 0; dy < width; ++dy)
    {
      for (int dx = 0; dx < width; ++dx)
      {
        // An odd width is centred on the line; an even one has its extra pixel to the right and
        // below.
        const int px = x - (width - 1) / 2 + dx;
        const int py = y - (width - 1) / 2 + dy;
        if (px >= box.left && px <= box.right && py >= box.top && py <= box.bottom)
        {
          paint(picture, px, py, colour);
        }
      }
    }
  }
}

void
text(rgbPicture & picture,
     int left,
     int top,
     const std::string & words,
     const std::array<std::uint8_t, 3> & colour,
     int scale)
{
  drawText(picture.rgb, picture.width, picture.height, left, top, words, colour, scale);
}

} // namespace

rgbPicture
drawPlot(const plotFigure & figure, int pixels)
{
  rgbPicture picture;
  picture.width = pixels;
  picture.height = pixels;
  picture.rgb.assign(static_cast<std::size_t>(pixels) * static_cast<std::size_t>(pixels) * 3, 0);
  for (int y = 0; y < pixels; ++y)
  {
    for (int x = 0; x < pixels; ++x)
    {
      paint(picture, x, y, qcColour::background);
    }
  }
  // Text and lines grow with the picture: one font pixel per 480 pixels, so
  // the longest note (about 55 characters) fits at every size.
  const int scale = std::max(1, pixels / 480);
  const int lineHeight = textHeight(scale) + 3 * scale;
  const int margin = 8 * scale;

  plotFrame box;
  box.x = figure.x;
  box.y = figure.y;
  int widest = 0;
  // The y labels are measured first because the frame's left edge depends on the widest of them.
  for (int k = 0; k <= ticks(figure.y); ++k)
  {
    widest = std::max(widest, textWidth(tickLabel(tickValue(figure.y, k), figure.y.decimals), scale));
  }
  box.left = margin + widest + 6 * scale;
  // Title, notes and the y axis's name, each a line; then half a line for the
  // top tick label, which is centred on the frame's top edge.
  const int yLabelTop = margin + lineHeight * static_cast<int>(1 + figure.notes.size());
  box.top = yLabelTop + lineHeight + textHeight(scale) / 2 + 2 * scale;
  // Two margins, because the last x label is centred on the right edge and half of it sticks out.
  box.right = pixels - 1 - 2 * margin;
  // Leaves room for two lines below the frame: the tick labels and the x axis's name.
  box.bottom = pixels - 1 - margin - 2 * lineHeight - 2 * scale;

  // The grid and the tick labels at every tick of both axes.
  for (int k = 0; k <= ticks(figure.x); ++k)
  {
    const double value = tickValue(figure.x, k);
    const int x = static_cast<int>(std::lround(box.column(value)));
    drawLine(picture, box, x, box.top, x, box.bottom, grid, false, 1);
    const std::string label = tickLabel(value, figure.x.decimals);
    text(picture, x - textWidth(label, scale) / 2, box.bottom + 4 * scale, label, tickText, scale);
  }
  for (int k = 0; k <= ticks(figure.y); ++k)
  {
    const double value = tickValue(figure.y, k);
    const int y = static_cast<int>(std::lround(box.row(value)));
    drawLine(picture, box, box.left, y, box.right, y, grid, false, 1);
    const std::string label = tickLabel(value, figure.y.decimals);
    text(picture, box.left - 4 * scale - textWidth(label, scale), y - textHeight(scale) / 2, label, tickText, scale);
  }
  // Drawn after the grid, whose first and last lines fall on these same edges and would otherwise
  // cover the frame.
  for (const auto & [x0, y0, x1, y1] : { std::array<int, 4>{ { box.left, box.top, box.right, box.top } },
                                         std::array<int, 4>{ { box.left, box.bottom, box.right, box.bottom } },
                                         std::array<int, 4>{ { box.left, box.top, box.left, box.bottom } },
                                         std::array<int, 4>{ { box.right, box.top, box.right, box.bottom } } })
  {
    drawLine(picture, box, x0, y0, x1, y1, frame, false, 1);
  }

  for (const plotLine & line : figure.lines)
  {
    drawLine(picture,
             box,
             box.column(line.from[0]),
             box.row(line.from[1]),
             box.column(line.to[0]),
             box.row(line.to[1]),
             line.colour,
             line.dashed,
             scale);
  }
  const int radius = 2 + scale;
  for (const plotSeries & series : figure.series)
  {
    // Unlike lines, points are not clipped to the frame, so a dot centred on its edge is shown
    // whole.
    for (const auto & point : series.points)
    {
      const int cx = static_cast<int>(std::lround(box.column(point[0])));
      const int cy = static_cast<int>(std::lround(box.row(point[1])));
      for (int dy = -radius; dy <= radius; ++dy)
      {
        for (int dx = -radius; dx <= radius; ++dx)
        {
          if (dx * dx + dy * dy <= radius * radius)
          {
            paint(picture, cx + dx, cy + dy, series.colour);
          }
        }
      }
    }
  }

  // The title and notes step down by lineHeight just as yLabelTop was computed, so the y axis's
  // name follows the last note.
  int top = margin;
  text(picture, margin, top, figure.title, white, scale);
  for (const plotNote & note : figure.notes)
  {
    top += lineHeight;
    text(picture, margin, top, note.text, note.colour, scale);
  }
  text(picture, margin, yLabelTop, figure.yLabel, tickText, scale);
  text(picture,
       (box.left + box.right - textWidth(figure.xLabel, scale)) / 2,
       box.bottom + 4 * scale + lineHeight,
       figure.xLabel,
       tickText,
       scale);
  return picture;
}

plotFigure
diceFigure(int label, const std::vector<pairedRow> & pairs)
{
  plotFigure figure;
  plotSeries points;
  points.colour = qcColour::corrected;
  // Starts at the opposite ends of the Dice range, so the first row sets both.
  double low = 1.0;
  double high = 0.0;
  int better = 0;
  int worse = 0;
  for (const pairedRow & row : pairs)
  {
    points.points.push_back({ { row.diceHost, row.diceCorrected } });
    low = std::min({ low, row.diceHost, row.diceCorrected });
    high = std::max({ high, row.diceHost, row.diceCorrected });
    // Ties count as neither, so the two counts can add up to less than n.
    better += row.diceCorrected > row.diceHost ? 1 : 0;
    worse += row.diceCorrected < row.diceHost ? 1 : 0;
  }
  // The same scale on both axes, so the identity line is the diagonal and a
  // point's height above it is its gain.
  figure.x = figure.y = niceAxis(low, high);
  figure.title = "Label " + std::to_string(label) + ": Dice per subject (n = " + std::to_string(pairs.size()) + ")";
  figure.notes.push_back(
    { "above the line, corrected is better: " + std::to_string(better) + "; below, worse: " + std::to_string(worse),
      white });
  figure.xLabel = "host Dice";
  figure.yLabel = "corrected Dice";
  figure.lines.push_back({ { { figure.x.low, figure.x.low } }, { { figure.x.high, figure.x.high } }, frame, false });
  figure.series.push_back(points);
  return figure;
}

plotFigure
volumeFigure(int label, const std::vector<pairedRow> & pairs)
{
  plotFigure figure;
  figure.title =
    "Label " + std::to_string(label) + ": volume against the manual one (n = " + std::to_string(pairs.size()) + ")";
  double xLow = 0.0;
  double xHigh = 0.0;
  double yLow = 0.0;
  double yHigh = 0.0;
  // Shared by both passes, so the ranges cover the host and the corrected points together.
  bool first = true;
  // The mean and limit lines span the x axis, known once every point is in.
  std::vector<plotLine> levels;
  // Host first, so corrected points are painted over host points where they overlap.
  for (const bool corrected : { false, true })
  {
    plotSeries series;
    series.colour = corrected ? qcColour::corrected : qcColour::host;
    std::vector<std::pair<double, double>> manualTest;
    for (const pairedRow & row : pairs)
    {
      const double manual = row.manualVolumeHost;
      const double test = corrected ? row.volumeCorrected : row.volumeHost;
      // A manual volume of 1000 and a test volume of 1100 give the point (1050, 100).
      const double x = (manual + test) / 2.0;
      const double y = test - manual;
      series.points.push_back({ { x, y } });
      manualTest.emplace_back(manual, test);
      xLow = first ? x : std::min(xLow, x);
      xHigh = first ? x : std::max(xHigh, x);
      // The y range starts out containing 0, so the zero line is inside the frame even when all
      // differences have one sign.
      yLow = first ? std::min(0.0, y) : std::min(yLow, y);
      yHigh = first ? std::max(0.0, y) : std::max(yHigh, y);
      first = false;
    }
    // The manual volume takes the first place of each pair, so the mean change is test - manual,
    // like y.
    const pairedSummary summary = summarisePairs(manualTest);
    const double bias = summary.meanChange;
    const double spread = 1.96 * summary.sdChange;
    std::string note = (corrected ? "corrected: mean " : "host: mean ") + tickLabel(bias, 1) + " mm3";
    // With fewer than two pairs the sd is NaN, and the limits are left out of the note, the range
    // and the lines.
    if (std::isfinite(spread))
    {
      note += ", limits " + tickLabel(bias - spread, 1) + " to " + tickLabel(bias + spread, 1);
      // The limits can lie beyond every point, so they widen the axis; with a mean of 20 and an sd
      // of 10 they are 0.4 and 39.6.
      yLow = std::min(yLow, bias - spread);
      yHigh = std::max(yHigh, bias + spread);
      levels.push_back({ { { 0.0, bias - spread } }, { { 0.0, bias - spread } }, series.colour, true });
      levels.push_back({ { { 0.0, bias + spread } }, { { 0.0, bias + spread } }, series.colour, true });
    }
    // The mean needs no widening, as it lies among the differences already in the range.
    levels.push_back({ { { 0.0, bias } }, { { 0.0, bias } }, series.colour, false });
    figure.notes.push_back({ note, series.colour });
    figure.series.push_back(series);
  }
  figure.notes.push_back({ "solid: mean difference; dashed: mean +- 1.96 sd", white });
  figure.x = niceAxis(xLow, xHigh);
  figure.y = niceAxis(yLow, yHigh);
  figure.xLabel = "(manual + test) / 2, mm3";
  figure.yLabel = "test - manual, mm3";
  figure.lines.push_back({ { { figure.x.low, 0.0 } }, { { figure.x.high, 0.0 } }, frame, false });
  for (plotLine line : levels)
  {
    // Replaces the 0.0 placeholders, now that the axis ends are fixed.
    line.from[0] = figure.x.low;
    line.to[0] = figure.x.high;
    figure.lines.push_back(line);
  }
  return figure;
}

} // namespace mend
