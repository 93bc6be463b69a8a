// qcMend's plots of the cross-validated result: per label, corrected against
// host Dice per subject, and the Bland-Altman plot of the volumes.
#pragma once

#include "qc/montage.h"
#include "qc/report.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mend
{

/// A numeric axis: from `low` to `high`, ticks every `step` from `low`.
struct plotAxis
{
  double low = 0.0;
  double high = 1.0;
  double step = 0.2;
  int decimals = 1; ///< of the tick labels
};

/// An axis over [minimum, maximum] with about five ticks at 1, 2 or 5 times a
/// power of ten, its ends on ticks; a single value gets a span around it.
plotAxis
niceAxis(double minimum, double maximum);

/// The tick label of `value` with `decimals` decimals ("-0" printed as "0").
std::string
tickLabel(double value, int decimals);

/// One series of points in its colour.
struct plotSeries
{
  std::array<std::uint8_t, 3> colour{ { 255, 255, 255 } };
  std::vector<std::array<double, 2>> points;
};

/// A straight line in data units, clipped to the frame.
struct plotLine
{
  std::array<double, 2> from{ { 0.0, 0.0 } };
  std::array<double, 2> to{ { 0.0, 0.0 } };
  std::array<std::uint8_t, 3> colour{ { 255, 255, 255 } };
  bool dashed = false;
};

/// A line of text under the title (the legend), in its colour.
struct plotNote
{
  std::string text;
  std::array<std::uint8_t, 3> colour{ { 255, 255, 255 } };
};

/// Everything a plot shows.
struct plotFigure
{
  std::string title;
  std::string xLabel;
  std::string yLabel;
  std::vector<plotNote> notes;
  plotAxis x;
  plotAxis y;
  std::vector<plotSeries> series;
  std::vector<plotLine> lines; ///< drawn under the points
};

/// The scatter of corrected against host Dice of one label's pairs, both axes
/// alike, with the identity line.
plotFigure
diceFigure(int label, const std::vector<pairedRow> & pairs);

/// The Bland-Altman plot of one label's pairs: the mean of the manual and the
/// test volume against test - manual, host and corrected in their colours,
/// each with its mean difference (solid) and mean +- 1.96 sd (dashed).
plotFigure
volumeFigure(int label, const std::vector<pairedRow> & pairs);

/// The figure drawn on a `pixels` x `pixels` picture.
rgbPicture
drawPlot(const plotFigure & figure, int pixels);

} // namespace mend
