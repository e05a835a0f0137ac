#include "method/method_line.h"

#include <gtest/gtest.h>

#include <string>

#include "method/method_table.h"
#include "tests/method/method_rows.h"
#include "tests/support/shared_state.h"

namespace plixa {
namespace {

using testing::putRow;

// The line from column 0 with its trailing blanks dropped.
std::string trimmed(const MethodLine& line) {
    const std::string text(textView(line));
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(MethodLineTest, ColumnsFollowTheListHeader) {
    struct Case {
        int row;
        const char* texts[5];
        std::string line;  // without its trailing blanks
    };
    const Case cases[] = {
        {0,
         {"Aspirate", "100.0000", "500.00", "5", "false"},
         " 1   Aspirate   100.0000         500.00              5"},
        {9,
         {"Dispense", "4.0000", "300.00", "12", "true"},
         "10   Dispense     4.0000         300.00             12           Yes"},
        {8,
         {"Wash", "10.0000", "60.00", "120", "false"},
         " 9   Wash        10.0000          60.00            120"},
        {2,
         {"Multi Valve", "3", "CW", "0", "true"},
         " 3   Multi Valve   pos.= 3      dir.= CW                         Yes"},
        {2,
         {"MULTI valve", "12", "CCW", "05", "Y"},
         " 3   MULTI valve   pos.= 12     dir.= CCW                        Yes"},
        // No position shown for 0; a direction that is neither CW nor CCW shows as Short.
        {3, {"multi", "0", "Sx", "", "no"}, " 4   multi                      dir.= Short"},
        {2, {"Multi Valve", "0", "", "0", "false"}, " 3   Multi Valve"},
        // Only "mul" makes a multi-position line; "Mix" is laid out as a pump row.
        {4,
         {"Mix", "4", "cw", "10", "t"},
         " 5   Mix               4             cw             10           Yes"},
        {4,
         {"2 Pos.Valve", "2", "Short", "0", "Y"},
         " 5   2 Pos.Valve   pos.= B                                       Yes"},
        {4, {"2 POS", "1", "", "", "false"}, " 5   2 POS         pos.= A"},
        {4,
         {"2 p", "0", "Short", "3", "n"},
         " 5   2 p                                             3"},
        // A wait written 05 starts with 0 and is not shown.
        {98, {"Wash", "1.5000", "60.00", "05", "false"}, "99   Wash         1.5000          60.00"},
        // A long rate is written over the end of the volume, as each piece covers the last.
        {98,
         {"Dispense", "-2.5000", "1000000000000.00", "0", "yes"},
         "99   Dispense    -2.5001000000000000.00                          Yes"},
        {1, {"", "", "", "", ""}, " 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        testing::resetSharedState();
        putRow(c.row, c.texts[0], c.texts[1], c.texts[2], c.texts[3], c.texts[4]);
        const MethodLine line = formatMethodLine(c.row);
        EXPECT_EQ(trimmed(line), c.line);
        EXPECT_EQ(textView(line).size(), static_cast<std::size_t>(methodLineChars));
    }
}

TEST(MethodLineTest, LaterPiecesOverwriteEarlierOnesAndEndInABlank) {
    testing::resetSharedState();
    // A 19-character position runs under the direction, whose end blank cuts into it.
    putRow(0, "Multi Valve", "1234567890123456789", "CW", "0", "false");
    EXPECT_EQ(trimmed(formatMethodLine(0)), " 1   Multi Valve   pos.= 1234567dir.= CW 789");
    const std::string full(19, '9');
    putRow(1, full.c_str(), full.c_str(), full.c_str(), full.c_str(), full.c_str());
    EXPECT_EQ(textView(formatMethodLine(1)).size(), static_cast<std::size_t>(methodLineChars));
    EXPECT_EQ(std::string(textView(formatMethodLine(1))).substr(0, 54),
              " 2   9999999999999999999999999999999999999999999999999");
    EXPECT_EQ(trimmed(formatMethodLine(-1)), "");
    EXPECT_EQ(trimmed(formatMethodLine(99)), "");
}

}  // namespace
}  // namespace plixa
