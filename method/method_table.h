#pragma once
// The method's rows, kept as the texts a method file stores.

#include <array>

#include "platform/text.h"

namespace plixa {

constexpr int maxMethodRows = 99;
constexpr int methodFieldBytes = 20;

struct MethodRow {
    Text<methodFieldBytes> actionText{};
    Text<methodFieldBytes> volumeText{};
    Text<methodFieldBytes> rateText{};
    Text<methodFieldBytes> waitText{};
    Text<methodFieldBytes> eventText{};
};

using MethodTable = std::array<MethodRow, maxMethodRows>;

// The one table of the process. The UI thread writes it only while no method is active.
extern MethodTable methodTable;

void clearRow(int row);
void deleteRow(int row);
void insertBlankRow(int row);
void duplicateRow(int row);

}  // namespace plixa
