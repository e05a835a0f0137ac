#pragma once
// The line a method row shows in a step list: its number, action and values in fixed columns,
// so that the lines line up under the list's column header in a fixed-pitch font.

#include "platform/text.h"

namespace plixa {

constexpr int methodLineChars = 119;  // columns 0..118

using MethodLine = Text<methodLineChars + 1>;

// The line of row `row` of methodTable; all blanks for a row outside the table.
MethodLine formatMethodLine(int row);

}  // namespace plixa
