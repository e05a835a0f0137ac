/*
 * Checks the edits that clear, delete, insert and duplicate whole rows of the method table. Three
 * named steps are placed at the top, an edit is applied, and the rows are read back by name, with
 * the other fields checked against the same name so that a half-moved row fails. The table has a
 * fixed size, so the later tests fill its last row to see when an edit is refused and what moves
 * at the bottom edge.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "method/method_table.h"
#include "tests/support/shared_state.h"

namespace plixa {
namespace {

using testing::SharedStateTest;

// Index 98: rows count from 0 and the table holds 99.
constexpr int lastRow = maxMethodRows - 1;

// A row whose every field names the step, so moved rows are easy to recognise.
void putStep(int row, const std::string& name) {
    MethodRow& r = methodTable[row];
    setText(r.actionText, name);
    setText(r.volumeText, name + "v");
    setText(r.rateText, name + "r");
    setText(r.waitText, name + "w");
    setText(r.eventText, name + "e");
}

// The step name of each row (its action text), after checking that the other fields belong to
// the same step; a blank row is "".
std::vector<std::string> names(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        const MethodRow& r = methodTable[i];
        std::string action(textView(r.actionText));
        // A row with an empty action must be empty throughout, so a leftover volume or event text
        // in a blanked row is reported too.
        auto field = [&](const char* suffix) { return action.empty() ? "" : action + suffix; };
        EXPECT_EQ(textView(r.volumeText), field("v")) << "row " << i;
        EXPECT_EQ(textView(r.rateText), field("r")) << "row " << i;
        EXPECT_EQ(textView(r.waitText), field("w")) << "row " << i;
        EXPECT_EQ(textView(r.eventText), field("e")) << "row " << i;
        out.push_back(action);
    }
    return out;
}

class MethodTableTest : public SharedStateTest {
  protected:
    void SetUp() override {
        SharedStateTest::SetUp();
        putStep(0, "S1");
        putStep(1, "S2");
        putStep(2, "S3");
    }
};

TEST_F(MethodTableTest, StructuralEditsMoveWholeRows) {
    struct Case {
        void (*edit)(int);
        int row;
        std::vector<std::string> expected;
    };
    // A blank goes in at the given row and pushes that row down; a duplicate lands directly below
    // its source. The trailing empty names show that nothing else was dragged along.
    const Case cases[] = {
        {deleteRow, 0, {"S2", "S3", "", ""}},
        {deleteRow, 1, {"S1", "S3", "", ""}},
        {insertBlankRow, 1, {"S1", "", "S2", "S3", ""}},
        {insertBlankRow, 0, {"", "S1", "S2", "S3", ""}},
        {duplicateRow, 1, {"S1", "S2", "S2", "S3", ""}},
        {duplicateRow, 2, {"S1", "S2", "S3", "S3", ""}},
    };
    for (const Case& c : cases) {
        // Run again by hand for each case, since the previous edit has already changed the shared
        // table.
        SetUp();
        c.edit(c.row);
        EXPECT_EQ(names(static_cast<int>(c.expected.size())), c.expected) << "row " << c.row;
    }
}

TEST_F(MethodTableTest, ClearRowBlanksOnlyThatRow) {
    clearRow(1);
    EXPECT_EQ(names(3), (std::vector<std::string>{"S1", "", "S3"}));
}

TEST_F(MethodTableTest, RowNinetyEightCannotBeDeletedOrShifted) {
    putStep(lastRow, "L");
    deleteRow(lastRow);
    insertBlankRow(lastRow);
    duplicateRow(lastRow);
    EXPECT_EQ(textView(methodTable[lastRow].actionText), "L");
    EXPECT_EQ(names(3), (std::vector<std::string>{"S1", "S2", "S3"}));
}

TEST_F(MethodTableTest, FullTableRefusesInsertAndDuplicateButDeletes) {
    putStep(lastRow, "L");
    putStep(lastRow - 1, "K");
    // A text in row 98 makes the table full: shifting would push that step off the end, so nothing
    // moves, even from row 97.
    for (int row : {0, 1, 50, lastRow - 1}) {
        insertBlankRow(row);
        duplicateRow(row);
    }
    EXPECT_EQ(names(3), (std::vector<std::string>{"S1", "S2", "S3"}));
    EXPECT_EQ(textView(methodTable[lastRow - 1].actionText), "K");
    EXPECT_EQ(textView(methodTable[lastRow].actionText), "L");

    // Deleting needs no free row. L moves from 98 to 97, and row 98 is left blank in its other
    // fields as well, not as a second copy of L.
    deleteRow(0);
    EXPECT_EQ(names(3), (std::vector<std::string>{"S2", "S3", ""}));
    EXPECT_EQ(textView(methodTable[lastRow - 1].actionText), "L");
    EXPECT_EQ(textView(methodTable[lastRow].actionText), "");
    EXPECT_EQ(textView(methodTable[lastRow].eventText), "");
}

TEST_F(MethodTableTest, RowNinetyEightWithEmptyActionCountsAsFree) {
    putStep(lastRow - 1, "K");
    putStep(lastRow, "L");
    // Only the action is emptied; the volume "Lv" and the rest stay, yet the row counts as free
    // and its texts are lost.
    setText(methodTable[lastRow].actionText, "");
    insertBlankRow(0);
    EXPECT_EQ(names(4), (std::vector<std::string>{"", "S1", "S2", "S3"}));
    // Row 97 moved down over the dropped row 98.
    EXPECT_EQ(textView(methodTable[lastRow].actionText), "K");
    // "Kv" instead of "Lv" shows that the whole row was replaced, not just its empty action.
    EXPECT_EQ(textView(methodTable[lastRow].volumeText), "Kv");
}

TEST_F(MethodTableTest, RowsOutsideTheTableAreIgnored) {
    for (int row : {-1, maxMethodRows, 1000}) {
        clearRow(row);
        deleteRow(row);
        insertBlankRow(row);
        duplicateRow(row);
    }
    EXPECT_EQ(names(4), (std::vector<std::string>{"S1", "S2", "S3", ""}));
}

}  // namespace
}  // namespace plixa
