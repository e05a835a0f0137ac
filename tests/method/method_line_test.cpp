#include "method/method_line.h"

#include <gtest/gtest.h>

#include <string>

#include "method/method_table.h"
#include "tests/method/method_rows.h"
#include "tests/support/shared_state.h"

namespace plixa {
namespace {

using testing::putRow;

// The line from column 0 with its trailing blanks dropped, and its full length.
std::string trimmed(const MethodListLine& line) {
    const std::string text(textView(line));
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(MethodListLineTest, ColumnsFollowTheListHeader) {
    struct Case {
        int row;
        const char* action;
        const char* volume;
        const char* rate;
        const char* wait;
        const char* event;
        std::string line;
    };
    const Case cases[] = {
        {0, "Aspirate", "100.0000", "500.00", "5", "false",
         " 1   Aspirate   100.0000         500.00              5"},
        {9, "Dispense", "4.0000", "300.00", "12", "true",
         "10   Dispense     4.0000         300.00             12           Yes"},
        {2, "Multi Valve", "3", "CW", "0", "true",
         " 3   Multi Valve   pos.= 3      dir.= CW                         Yes"},
        {2, "multi", "12", "CCW", "0", "false", " 3   multi         pos.= 12     dir.= CCW"},
        {2, "Multi Valve", "3", "Short", "0", "false",
         " 3   Multi Valve   pos.= 3      dir.= Short"},
        {2, "Multi Valve", "0", "", "0", "false", " 3   Multi Valve"},
        {4, "2 Pos.Valve", "2", "Short", "0", "Y",
         " 5   2 Pos.Valve   pos.= B                                       Yes"},
        {4, "2 Pos.Valve", "1", "Short", "0", "n", " 5   2 Pos.Valve   pos.= A"},
        {4, "2 Pos.Valve", "0", "Short", "3", "n",
         " 5   2 Pos.Valve                                     3"},
        // A wait written 05 starts with 0 and is not shown.
        {98, "Wash", "1.5000", "60.00", "05", "false", "99   Wash         1.5000          60.00"},
        {1, "", "", "", "", "", " 2"},
    };
    for (const Case& c : cases) {
        testing::resetSharedState();
        putRow(c.row, c.action, c.volume, c.rate, c.wait, c.event);
        const MethodListLine line = formatMethodListLine(c.row);
        EXPECT_EQ(trimmed(line), c.line) << c.action << " " << c.volume;
        EXPECT_EQ(textView(line).size(), static_cast<std::size_t>(methodListLineChars));
    }
}

TEST(MethodListLineTest, LaterPiecesOverwriteEarlierOnesAndEndInABlank) {
    testing::resetSharedState();
    // A 19-character position runs under the direction, whose end blank cuts into it.
    putRow(0, "Multi Valve", "1234567890123456789", "CW", "0", "false");
    EXPECT_EQ(trimmed(formatMethodListLine(0)), " 1   Multi Valve   pos.= 1234567dir.= CW 789");
    EXPECT_EQ(trimmed(formatMethodListLine(-1)), "");
    EXPECT_EQ(trimmed(formatMethodListLine(99)), "");
}

}  // namespace
}  // namespace plixa
