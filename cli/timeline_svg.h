#pragma once
// The timeline as a picture: an SVG document that a browser or rsvg-convert draws.

#include <string>
#include <vector>

#include "cli/timeline.h"

namespace plixa {

std::string timelineSvg(const Timeline& timeline);

// Replaces the file whole ("-": writes to stdout); false with the reason when it cannot be
// written.
bool writeTimelineSvg(const Timeline& timeline, const std::string& path, std::string& reason);

// Labels along one axis, each wanting to sit centred on its x. Kept in order, each on the first
// of `rows` rows where it clears the one before it there by `gap`; a label that fits on no row
// is left out, so crowded labels thin out and none overlaps another.
struct AxisLabel {
    double x = 0.0;  // centre
    std::string text;
};
struct PlacedLabel {
    double left = 0.0;
    double right = 0.0;
    int row = 0;
    std::string text;
};
std::vector<PlacedLabel> placeLabels(const std::vector<AxisLabel>& labels, double charWidth,
                                     int rows, double gap, double minX, double maxX);

// The width a label of this text is given at the picture's label size.
double labelWidth(const std::string& text, double charWidth);

}  // namespace plixa
