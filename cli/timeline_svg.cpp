/*
 * Draws a bench timeline as one SVG document of fixed size and writes it to a file or to standard
 * output. timelineSvg maps seconds to x and volumes or valve positions to y, and appends elements
 * to the one string that Svg holds. SVG paints in document order, so the order of the calls is
 * also the stacking order: frames and time grid first, then event shading and step marks, then the
 * curves. Crowded labels are thinned by placeLabels, and tickStep picks round axis spacings. The
 * timeline's lists are expected in time order, since labels and curves carry on from the entry
 * before.
 */
#include "cli/timeline_svg.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cli/dry_run.h"
#include "platform/file_io.h"

namespace plixa {

namespace {

// Layout in pixels, with y growing downwards. The pump and valve lanes share left and right, so
// one moment has the same x in both; plotWidth comes to 1074.
constexpr double width = 1200;
constexpr double left = 96;
constexpr double right = 1170;
constexpr double plotWidth = right - left;
constexpr double titleY = 30;
constexpr double subtitleY = 52;
// Baselines of the two rows of step numbers, indexed by PlacedLabel::row.
constexpr double stepRowY[2] = {80, 96};
constexpr double stepStripBottom = 102;
constexpr double pumpTop = 112;
constexpr double pumpBottom = 332;
constexpr double valveTop = 362;
constexpr double valveBottom = 482;
constexpr double axisLabelY = 500;
constexpr double axisTitleY = 522;
constexpr double legendY = 548;
constexpr double height = 566;
// The sans-serif face's figures are about 0.6 em wide; labels are 11 px.
constexpr double smallCharWidth = 6.6;

// The curves and the legend both take their colours from here, so they agree. The black after the
// switch is reached only by a value outside the enum.
const char* motionColour(TimelineMotion motion) {
    switch (motion) {
        case TimelineMotion::aspirate:
            return "#1f6fd1";
        case TimelineMotion::dispense:
            return "#e0731b";
        case TimelineMotion::wash:
            return "#2e9e4f";
    }
    return "#000";
}

// Makes text fit for both element content and quoted attributes. The cast to unsigned char
// matters: where char is signed, the bytes of a UTF-8 character are negative and would otherwise
// be replaced by spaces.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                // Control characters are not allowed in XML text at all.
                out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
    }
    return out;
}

// Coordinates get one decimal. A value that is not finite becomes 0.0, because "nan" or "inf" is
// no SVG number.
std::string num(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", std::isfinite(value) ? value : 0.0);
    return text;
}

// Whole minutes and seconds for the axis: "0:30", "12:00", "1:05:00".
std::string axisTime(double seconds) {
    // Rounded once before it is split, so the parts carry properly: 59.6 s becomes 60 and reads
    // "1:00", not "0:60".
    const auto s = static_cast<long long>(std::llround(seconds));
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

// The smallest round step that leaves at least minPixels between ticks.
double tickStep(double span, double pixels, double minPixels, const std::vector<double>& steps) {
    // The steps must be ascending and not empty, and span above zero. For 600 s on 1074 px with 90
    // px wanted, 30 gives 53.7 px and is passed over, 60 gives 107.4 px and is taken.
    for (const double step : steps)
        if (step / span * pixels >= minPixels)
            return step;
    // Spans too long for the list go on in tens from its last entry: with the time axis's list
    // this begins above 1031040 s, where 86400 grows to 864000.
    double step = steps.back();
    while (step / span * pixels < minPixels)
        step *= 10;
    return step;
}

std::string volumeText(double ul) {
    char text[32];
    if (ul >= 10000)
        std::snprintf(text, sizeof text, "%.0f mL", ul / 1000.0);
    else if (ul >= 1000)
        std::snprintf(text, sizeof text, "%.1f mL", ul / 1000.0);
    else if (ul >= 1 || ul == 0)
        std::snprintf(text, sizeof text, "%.0f uL", ul);
    else
        std::snprintf(text, sizeof text, "%.2f uL", ul);
    return text;
}

// Collects the elements as text. Only a text's body is escaped; the extra attributes go in as they
// are, so they must be well formed and begin with a space. Shapes without a method here are
// appended to out directly.
class Svg {
  public:
    // y is the baseline, not the middle of the letters, which is why axis labels are set 4 px
    // below their grid lines.
    void text(double x, double y, const std::string& body, const char* anchor = "start",
              int size = 11, const char* extra = "") {
        out += "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" font-size=\"" +
               std::to_string(size) + "\" text-anchor=\"" + anchor + "\"" + extra + ">" +
               escaped(body) + "</text>\n";
    }
    void line(double x1, double y1, double x2, double y2, const char* stroke, double w,
              const char* extra = "") {
        out += "<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) + "\" y2=\"" +
               num(y2) + "\" stroke=\"" + stroke + "\" stroke-width=\"" + num(w) + "\"" + extra +
               "/>\n";
    }
    void rect(double x, double y, double w, double h, const char* fill, const char* extra = "") {
        out += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) +
               "\" height=\"" + num(h) + "\" fill=\"" + fill + "\"" + extra + "/>\n";
    }
    std::string out;
};

}  // namespace

// Counts bytes, so a character outside ASCII is taken as wider than it is; labels then stand
// further apart but do not collide.
double labelWidth(const std::string& text, double charWidth) {
    return static_cast<double>(text.size()) * charWidth;
}

// With 6.6 px characters, gap 3, two rows and minX 96, the label "1" at x 96 takes 96 to 102.6 on
// row 0. One at 100 starts at 96.7, short of 105.6, and goes to row 1. One at 104 starts at 100.7,
// clears neither row and is left out. Labels should come in ascending x, since a row remembers
// only its last right end.
std::vector<PlacedLabel> placeLabels(const std::vector<AxisLabel>& labels, double charWidth,
                                     int rows, double gap, double minX, double maxX) {
    std::vector<PlacedLabel> placed;
    // The far negative start lets the first label into an empty row whatever its x; there is at
    // least one row even when rows is 0.
    std::vector<double> rowEnd(static_cast<std::size_t>(std::max(rows, 1)), -1e300);
    for (const AxisLabel& label : labels) {
        // A label wider than the whole range starts at minX and runs over on the right. The inner
        // max keeps the upper bound from falling below the lower one, which std::clamp does not
        // allow.
        const double w = labelWidth(label.text, charWidth);
        // Kept inside the picture: a label at an edge moves in rather than being cut.
        const double l = std::clamp(label.x - w / 2, minX, std::max(minX, maxX - w));
        for (std::size_t row = 0; row < rowEnd.size(); ++row) {
            if (l >= rowEnd[row] + gap) {
                placed.push_back(PlacedLabel{l, l + w, static_cast<int>(row), label.text});
                rowEnd[row] = l + w;
                break;
            }
        }
    }
    return placed;
}

std::string timelineSvg(const Timeline& t) {
    // At least one second, so that an empty timeline does not divide by zero in x() or tickStep.
    const double span = std::max(t.durationS, 1.0);
    // Times outside the run land on the plot's edge. In a run of 600 s, 150 s lies at 96 + 0.25 *
    // 1074 = 364.5.
    const auto x = [span](double s) { return left + std::clamp(s, 0.0, span) / span * plotWidth; };
    Svg svg;
    svg.out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
        "width=\"" +
        num(width) + "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(width) + " " +
        num(height) + "\" font-family=\"DejaVu Sans, Verdana, Arial, sans-serif\">\n";
    svg.rect(0, 0, width, height, "#ffffff");

    // The conditional picks which of the three totals is added to. Their sum, moved, later sets
    // the full scale of the pump lane, so each motion must be counted in one of them.
    double aspirated = 0, dispensed = 0, washed = 0;
    for (const TimelinePumpMove& m : t.pumpMoves)
        (m.motion == TimelineMotion::aspirate   ? aspirated
         : m.motion == TimelineMotion::dispense ? dispensed
                                                : washed) += m.volumeUl;
    const double moved = aspirated + dispensed + washed;
    std::string title = (t.methodName.empty() ? std::string("method") : t.methodName) +
                        "  \u2014  pump " + (t.pumpModel.empty() ? "none" : t.pumpModel) +
                        ", gearbox " + (t.gearbox.empty() ? "none" : t.gearbox) +
                        "  \u2014  total " + formatElapsed(t.durationS);
    svg.text(left, titleY, title, "start", 17, " font-weight=\"bold\"");
    char subtitle[200];
    std::snprintf(subtitle, sizeof subtitle,
                  "%zu steps, aspirated %.4f uL, dispensed %.4f uL, washed %.4f uL, %zu event "
                  "row%s",
                  t.steps.size(), aspirated, dispensed, washed, t.eventWaits.size(),
                  t.eventWaits.size() == 1 ? "" : "s");
    svg.text(left, subtitleY, subtitle, "start", 12, " fill=\"#444\"");

    // Lane frames and names.
    svg.rect(left, pumpTop, plotWidth, pumpBottom - pumpTop, "#fafafa",
             " stroke=\"#bbb\" stroke-width=\"1\"");
    svg.rect(left, valveTop, plotWidth, valveBottom - valveTop, "#fafafa",
             " stroke=\"#bbb\" stroke-width=\"1\"");
    // The rotation turns about the text's own x and y; with other numbers the name would swing
    // away from its lane.
    svg.text(14, (pumpTop + pumpBottom) / 2, "pump", "middle", 12,
             (" font-weight=\"bold\" transform=\"rotate(-90 14 " + num((pumpTop + pumpBottom) / 2) +
              ")\"")
                 .c_str());
    svg.text(14, (valveTop + valveBottom) / 2, "valve", "middle", 12,
             (" font-weight=\"bold\" transform=\"rotate(-90 14 " +
              num((valveTop + valveBottom) / 2) + ")\"")
                 .c_str());
    svg.text(left - 14, stepRowY[0], "steps", "end", 11, " fill=\"#444\"");

    // Time axis: round steps, never closer than about 90 px.
    const double tStep = tickStep(span, plotWidth, 90,
                                  {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200,
                                   10800, 21600, 43200, 86400});
    // The small tolerance keeps the last tick when the duration falls a rounding error short of
    // it; x() holds that tick inside the plot.
    for (double s = 0; s <= span + 1e-9; s += tStep) {
        const double tx = x(s);
        svg.line(tx, pumpTop, tx, valveBottom + 5, "#e4e4e4", 1);
        svg.text(tx, axisLabelY, axisTime(s), "middle");
    }
    svg.text((left + right) / 2, axisTitleY,
             span >= 3600 ? "time from the start (h:mm:ss, m:ss)" : "time from the start (m:ss)",
             "middle", 12, " fill=\"#444\"");

    // Event waits: shaded across every lane, at least a few pixels wide.
    std::vector<AxisLabel> eventLabels;
    for (const TimelineEventWait& e : t.eventWaits) {
        const double x0 = x(e.reachedS);
        // A release before the arrival, such as a releasedS left at 0, counts as a wait of no
        // length. The 3 px keep such a wait visible.
        const double x1 = std::max(x(std::max(e.releasedS, e.reachedS)), x0 + 3);
        svg.rect(x0, stepStripBottom, x1 - x0, valveBottom - stepStripBottom, "#f5c542",
                 " fill-opacity=\"0.45\"");
        eventLabels.push_back(AxisLabel{(x0 + x1) / 2, "event " + std::to_string(e.row)});
    }
    for (const PlacedLabel& p : placeLabels(eventLabels, smallCharWidth, 2, 4, left + 2, right - 2))
        svg.text((p.left + p.right) / 2, pumpTop + 13 + 13 * p.row, p.text, "middle", 11,
                 " fill=\"#8a6100\"");

    // Steps: a thin mark at every start, the number where it fits.
    std::vector<AxisLabel> stepLabels;
    // Each step gets its mark even where its number is later left out for want of room.
    for (const TimelineStep& s : t.steps) {
        svg.line(x(s.startS), stepStripBottom, x(s.startS), valveBottom, "#9aa", 0.5,
                 " stroke-dasharray=\"2,3\"");
        stepLabels.push_back(AxisLabel{x(s.startS), std::to_string(s.row)});
    }
    // The row count must not exceed the size of stepRowY, which the result indexes.
    for (const PlacedLabel& p : placeLabels(stepLabels, smallCharWidth, 2, 3, left, right))
        svg.text((p.left + p.right) / 2, stepRowY[p.row], p.text, "middle", 11);

    // Pump lane: the volume moved so far, rising in the colour of each motion.
    const double top = moved > 0 ? moved : 1.0;
    // The 20 px are headroom above the curve and must match those in y(). For 500 uL on the
    // remaining 200 px, a step of 50 gives 20 px, too close, so 100 with 40 px is taken.
    const double vStep = tickStep(top, pumpBottom - pumpTop - 20, 28,
                                  {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200,
                                   500, 1000, 2000, 5000, 10000});
    const auto y = [top](double ul) {
        return pumpBottom - std::clamp(ul, 0.0, top) / top * (pumpBottom - pumpTop - 20);
    };
    // Fractional steps such as 0.1 gather rounding errors as they add up; the tolerance keeps the
    // top line from being lost to them.
    for (double v = 0; v <= top + 1e-9; v += vStep) {
        svg.line(left, y(v), right, y(v), "#eeeeee", 1);
        svg.text(left - 6, y(v) + 4, volumeText(v), "end", 10, " fill=\"#444\"");
    }
    double sum = 0;
    double lastX = x(0);
    // Every motion adds to the sum: 200 uL aspirated and then dispensed ends at 400, not back at
    // 0. A flat grey line joins each move to the one before, so the moves must be in time order.
    for (const TimelinePumpMove& m : t.pumpMoves) {
        const double x0 = x(m.startS);
        // A very short move is still drawn 1 px wide, and lastX takes this widened end so that the
        // next flat line starts where the slope stopped.
        const double x1 = std::max(x(m.endS), x0 + 1);
        svg.line(lastX, y(sum), x0, y(sum), "#777", 1.5);
        const std::string points = num(x0) + "," + num(y(sum)) + " " + num(x1) + "," +
                                   num(y(sum + m.volumeUl)) + " " + num(x1) + "," +
                                   num(pumpBottom) + " " + num(x0) + "," + num(pumpBottom);
        svg.out += std::string("<polygon points=\"") + points + "\" fill=\"" +
                   motionColour(m.motion) + "\" fill-opacity=\"0.25\"/>\n";
        svg.line(x0, y(sum), x1, y(sum + m.volumeUl), motionColour(m.motion), 2.5);
        sum += m.volumeUl;
        lastX = x1;
    }
    svg.line(lastX, y(sum), x(span), y(sum), "#777", 1.5);

    // Valve lane: where the valve stands.
    const int positions = t.twoPositionValve ? 2 : std::max(t.valvePositions, 2);
    // There are 8 px of margin above and below, which leaves 104. At least two positions are
    // assumed above, so the division by positions - 1 is never by zero.
    const double laneH = valveBottom - valveTop - 16;
    // Position 1 stands at the bottom, y 474, and the highest at the top, y 370.
    const auto vy = [&](int position) {
        return valveBottom - 8 - (position - 1) * laneH / (positions - 1);
    };
    // Names need about 13 px each. Sixteen positions lie 6.9 px apart, 13 / 6.9 rounds up to 2,
    // and so 1, 3, 5 up to 15 are named.
    const int every = static_cast<int>(std::ceil(13.0 / (laneH / (positions - 1))));
    for (int p = 1; p <= positions; ++p) {
        if ((p - 1) % every != 0)
            continue;
        svg.line(left, vy(p), right, vy(p), "#eeeeee", 1);
        const std::string name = t.twoPositionValve ? (p == 1 ? "A" : "B") : std::to_string(p);
        svg.text(left - 6, vy(p) + 4, name, "end", 10, " fill=\"#444\"");
    }
    if (!t.valvePoints.empty()) {
        std::string points;
        // Each change adds two corners, the old position at the new time and then the new
        // position, so the trace jumps upright instead of sloping between the points.
        for (std::size_t i = 0; i < t.valvePoints.size(); ++i) {
            const TimelineValvePoint& v = t.valvePoints[i];
            if (i > 0)
                points += num(x(v.atS)) + "," + num(vy(t.valvePoints[i - 1].position)) + " ";
            points += num(x(v.atS)) + "," + num(vy(v.position)) + " ";
        }
        // The last position holds until the end of the run.
        points += num(x(span)) + "," + num(vy(t.valvePoints.back().position));
        svg.out += "<polyline points=\"" + points +
                   "\" fill=\"none\" stroke=\"#6b3fa0\" stroke-width=\"2\"/>\n";
    } else {
        svg.text((left + right) / 2, (valveTop + valveBottom) / 2, "no valve", "middle", 11,
                 " fill=\"#888\"");
    }

    // Legend.
    double lx = left;
    // Each call moves lx on by the width of its entry, so the order of the calls is the order in
    // the legend: "aspirate" takes 28 + 52.8 + 24 = 104.8 px.
    const auto key = [&](const char* colour, const char* name, const char* extra) {
        svg.rect(lx, legendY - 10, 22, 10, colour, extra);
        svg.text(lx + 28, legendY, name);
        lx += 28 + labelWidth(name, smallCharWidth) + 24;
    };
    key(motionColour(TimelineMotion::aspirate), "aspirate", "");
    key(motionColour(TimelineMotion::dispense), "dispense", "");
    key(motionColour(TimelineMotion::wash), "wash", "");
    // This colour and the next are written out again here and must be changed together with the
    // valve trace and the event shading.
    key("#6b3fa0", "valve position", "");
    key("#f5c542", "waiting for an event (row)", " fill-opacity=\"0.45\"");
    svg.out += "</svg>\n";
    return svg.out;
}

bool writeTimelineSvg(const Timeline& timeline, const std::string& path, std::string& reason) {
    const std::string svg = timelineSvg(timeline);
    if (path == "-") {
        // Cleared first so that an older error is not reported as this one; if the failed write
        // sets none, EIO stands in. The flush belongs to the test because buffered output may fail
        // only then.
        errno = 0;
        if (std::fwrite(svg.data(), 1, svg.size(), stdout) == svg.size() &&
            std::fflush(stdout) == 0)
            return true;
        reason = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    int error = 0;
    std::string why;
    if (replaceFile(path, svg, &error, &why))
        return true;
    // A refused name says why in its sentence; otherwise the same words on every system.
    const bool refused = why == notRegularFileReason || why.ends_with(linkNotFollowedReason);
    // The sentence in why is used only for a refused name; otherwise the system's error number is
    // put into words, and the fixed text serves when there is no number.
    reason = refused ? why : error != 0 ? std::strerror(error) : "cannot be written";
    return false;
}

}  // namespace plixa
