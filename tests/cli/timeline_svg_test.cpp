/*
 * Checks the SVG timeline by searching its text, without a renderer. evenSteps builds a regular
 * Timeline of any length, timelineSvg draws it, and middleTexts reads the centred labels back as
 * boxes so that overlaps can be computed. The label placement is also tested directly, and the
 * file writer on a path that cannot exist.
 */
#include "cli/timeline_svg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace plixa {
namespace {

// A method's worth of steps `gapS` apart, row numbers 1..rows.
Timeline evenSteps(int rows, double gapS) {
    Timeline t;
    t.methodName = "Spülung <A&B>";
    t.pumpModel = "100";
    t.gearbox = "GB-RTX2";
    t.durationS = rows * gapS;
    for (int row = 1; row <= rows; ++row) {
        const double start = (row - 1) * gapS;
        t.steps.push_back(TimelineStep{1, row, start, start + gapS});
        // The first three rows are an aspirate, a dispense and a wash, so even the shortest
        // timeline used here shows all three colours. Each move fills the first half of its step.
        t.pumpMoves.push_back(TimelinePumpMove{row % 3 == 0 ? TimelineMotion::wash
                                               : row % 2    ? TimelineMotion::aspirate
                                                            : TimelineMotion::dispense,
                                               row, start, start + gapS / 2, 5.0});
        // Positions run from 1 to 16 and wrap: row 1 gives 2, row 15 gives 16 and row 16 gives 1.
        t.valvePoints.push_back(TimelineValvePoint{start, row % 16 + 1});
        // Rows 3, 13, 23 and so on wait for an event during the quarter step before they start:
        // with steps 20 s apart, row 3 waits from 35 s to 40 s.
        if (row % 10 == 3)
            t.eventWaits.push_back(TimelineEventWait{1, row, start - gapS / 4, start});
    }
    return t;
}

struct Box {
    double left, right, y;
    std::string text;
};

// Every text the picture draws with a middle anchor, with the width the picture allows it.
std::vector<Box> middleTexts(const std::string& svg) {
    // Ties the reader to the exact order and spelling of the attributes. If the drawing changes
    // them, no boxes are found, which the test's minimum count catches.
    const std::string marker = "\" font-size=\"11\" text-anchor=\"middle\"";
    std::vector<Box> boxes;
    for (std::size_t at = 0; (at = svg.find("<text x=\"", at)) != std::string::npos; ++at) {
        const std::size_t end = svg.find("</text>", at);
        const std::string element = svg.substr(at, end - at);
        double x = 0;
        double y = 0;
        if (element.find(marker) == std::string::npos ||
            std::sscanf(element.c_str(), "<text x=\"%lf\" y=\"%lf\"", &x, &y) != 2)
            continue;
        const std::string body = element.substr(element.find('>') + 1);
        // The text is centred on x, so half of its width lies on either side.
        const double w = labelWidth(body, 6.6);
        boxes.push_back(Box{x - w / 2, x + w / 2, y, body});
    }
    return boxes;
}

TEST(TimelineSvg, LabelsNeverOverlapAndThinOutWhenCrowded) {
    for (const int rows : {3, 99}) {
        const std::string svg = timelineSvg(evenSteps(rows, rows == 3 ? 20.0 : 40.0));
        const std::vector<Box> boxes = middleTexts(svg);
        // Without enough boxes the pairwise comparison below would pass while checking nothing.
        ASSERT_GT(boxes.size(), 6u);
        for (std::size_t i = 0; i < boxes.size(); ++i)
            for (std::size_t j = i + 1; j < boxes.size(); ++j)
                if (boxes[i].y == boxes[j].y) {
                    // Only labels on the same line can collide; boxes that just touch are allowed.
                    EXPECT_TRUE(boxes[i].right <= boxes[j].left || boxes[j].right <= boxes[i].left)
                        << rows << " rows: \"" << boxes[i].text << "\" and \"" << boxes[j].text
                        << "\"";
                }
        // One mark per step whether or not its number fits.
        std::size_t marks = 0;
        // The dash pattern is what identifies a step mark, so no other element may use it or the
        // count goes wrong.
        for (std::size_t at = 0;
             (at = svg.find("stroke-dasharray=\"2,3\"", at)) != std::string::npos; ++at)
            ++marks;
        EXPECT_EQ(marks, static_cast<std::size_t>(rows));
    }

    // Crowded: 99 numbers on a line cannot all fit, the first always does.
    std::vector<AxisLabel> labels;
    // The labels stand 5 apart, from x = 105 to x = 595, closer than two-digit numbers can be
    // drawn side by side.
    for (int i = 1; i <= 99; ++i)
        labels.push_back(AxisLabel{100.0 + i * 5.0, std::to_string(i)});
    const std::vector<PlacedLabel> placed = placeLabels(labels, 6.6, 2, 3, 0, 1000);
    EXPECT_LT(placed.size(), labels.size());
    EXPECT_GT(placed.size(), 20u);
    EXPECT_EQ(placed.front().text, "1");
    // Roomy: every one, on one row.
    const std::vector<PlacedLabel> roomy =
        placeLabels({{100, "1"}, {300, "2"}, {500, "3"}}, 6.6, 2, 3, 0, 1000);
    ASSERT_EQ(roomy.size(), 3u);
    for (const PlacedLabel& p : roomy)
        EXPECT_EQ(p.row, 0);
}

// Three steps of 20 s make the total of 1:00.000, and the wait of row 3 gives the event label.
TEST(TimelineSvg, TitleLanesAndColoursAreThere) {
    const std::string svg = timelineSvg(evenSteps(3, 20.0));
    // Names are escaped, so a method name cannot break the document.
    EXPECT_NE(
        svg.find(
            "Spülung &lt;A&amp;B&gt;  \u2014  pump 100, gearbox GB-RTX2  \u2014  total 1:00.000"),
        std::string::npos);
    EXPECT_EQ(svg.find("<A&B>"), std::string::npos);
    for (const char* part : {">pump<", ">valve<", ">aspirate<", ">dispense<", ">wash<", "#1f6fd1",
                             "#e0731b", "#2e9e4f", ">event 3<", "0:30", "</svg>"})
        EXPECT_NE(svg.find(part), std::string::npos) << part;
}

TEST(TimelineSvg, AFileThatCannotBeWrittenGivesTheReason) {
    std::string reason;
    const auto path = std::filesystem::temp_directory_path() / "plixa-no-such-dir" / "t.svg";
    EXPECT_FALSE(writeTimelineSvg(evenSteps(3, 1.0), path.string(), reason));
    EXPECT_EQ(reason, "No such file or directory");
}

}  // namespace
}  // namespace plixa
