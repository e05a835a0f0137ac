#pragma once
// Fills a row of the method table the way a method file would.

#include "method/method_table.h"

namespace plixa::testing {

inline void putRow(int row, const char* action, const char* volume, const char* rate,
                   const char* wait, const char* event) {
    MethodRow& r = methodTable[static_cast<std::size_t>(row)];
    setText(r.actionText, action);
    setText(r.volumeText, volume);
    setText(r.rateText, rate);
    setText(r.waitText, wait);
    setText(r.eventText, event);
}

}  // namespace plixa::testing
