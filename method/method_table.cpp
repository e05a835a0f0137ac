/*
 * Holds the one method table and edits it in place by copying whole rows. The table always has 99
 * rows: a delete pulls later rows up and blanks the last, while an insert or duplicate pushes rows
 * down.
 */
#include "method/method_table.h"

namespace plixa {

MethodTable methodTable{};

namespace {

constexpr int lastRow = maxMethodRows - 1;

bool isRow(int row) {
    return row >= 0 && row <= lastRow;
}

// Insert and duplicate push row 98 out, which is allowed only when it holds no step.
bool canShiftDown(int row) {
    return row >= 0 && row < lastRow && methodTable[lastRow].actionText[0] == '\0';
}

void shiftDownFrom(int row) {
    // Runs from the bottom up so that each row is copied before it is overwritten.
    for (int r = lastRow - 1; r >= row; --r) {
        methodTable[r + 1] = methodTable[r];
    }
}

}  // namespace

void clearRow(int row) {
    if (isRow(row)) {
        methodTable[row] = MethodRow{};
    }
}

void deleteRow(int row) {
    if (row < 0 || row >= lastRow) {
        return;
    }
    for (int r = row; r < lastRow; ++r) {
        methodTable[r] = methodTable[r + 1];
    }
    methodTable[lastRow] = MethodRow{};
}

void insertBlankRow(int row) {
    if (!canShiftDown(row)) {
        return;
    }
    shiftDownFrom(row);
    methodTable[row] = MethodRow{};
}

void duplicateRow(int row) {
    if (!canShiftDown(row)) {
        return;
    }
    // The shift leaves the old texts in `row` as well as in row + 1, and that is the duplicate.
    shiftDownFrom(row);
}

}  // namespace plixa
