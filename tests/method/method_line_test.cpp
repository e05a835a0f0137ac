#include <gtest/gtest.h>

#include <string>

#include "method/method_table.h"
#include "method/method_window.h"
#include "tests/method/method_rows.h"
#include "tests/support/shared_state.h"

namespace plixa {
namespace {

using testing::putRow;

class MethodLineTest : public testing::SharedStateTest {};

TEST_F(MethodLineTest, ColumnsByKindOfRow) {
    struct Case {
        int row;
        const char* texts[5];
        const char* line;  // without its trailing spaces
    };
    const Case cases[] = {
        {0,
         {"Aspirate", "100.0000", "500.00", "5", "false"},
         " 1   Aspirate   100.0000         500.00              5"},
        {1,
         {"Multi Valve", "3", "CW", "0", "true"},
         " 2   Multi Valve   pos.= 3      dir.= CW                         Yes"},
        {2,
         {"MULTI valve", "12", "CCW", "05", "Y"},
         " 3   MULTI valve   pos.= 12     dir.= CCW                        Yes"},
        // No position shown for 0; a direction that is neither CW nor CCW shows as Short.
        {3, {"multi", "0", "Sx", "", "no"}, " 4   multi                      dir.= Short"},
        // Only "mul" makes a multi-position line; "Mix" is laid out as a pump row.
        {4,
         {"Mix", "4", "cw", "10", "t"},
         " 5   Mix               4             cw             10           Yes"},
        {5, {"2 Pos.Valve", "2", "Short", "0", "false"}, " 6   2 Pos.Valve   pos.= B"},
        {6,
         {"2 p", "0", "Short", "7", "true"},
         " 7   2 p                                             7           Yes"},
        {7, {"2 POS", "1", "", "", "false"}, " 8   2 POS         pos.= A"},
        {8,
         {"Wash", "10.0000", "60.00", "120", "false"},
         " 9   Wash        10.0000          60.00            120"},
        {9, {"", "", "", "", ""}, "10"},
        // A long rate is written over the end of the volume, as each piece covers the last.
        {98,
         {"Dispense", "-2.5000", "1000000000000.00", "0", "yes"},
         "99   Dispense    -2.5001000000000000.00                          Yes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        putRow(c.row, c.texts[0], c.texts[1], c.texts[2], c.texts[3], c.texts[4]);
        const MethodLine line = formatMethodLine(c.row);
        const std::string text(line.data());
        ASSERT_EQ(text.size(), static_cast<std::size_t>(methodLineChars));
        EXPECT_EQ(text.substr(0, text.find_last_not_of(' ') + 1), c.line);
    }
}

TEST_F(MethodLineTest, FullFieldsStayInsideTheLine) {
    const std::string full(19, '9');
    putRow(0, "Multi Valve", full.c_str(), "CCW", full.c_str(), "true");
    putRow(1, full.c_str(), full.c_str(), full.c_str(), full.c_str(), full.c_str());
    for (int row : {0, 1}) {
        const MethodLine line = formatMethodLine(row);
        EXPECT_EQ(std::string(line.data()).size(), static_cast<std::size_t>(methodLineChars));
    }
    EXPECT_EQ(std::string(formatMethodLine(1).data()).substr(0, 54),
              " 2   9999999999999999999999999999999999999999999999999");
}

}  // namespace
}  // namespace plixa
