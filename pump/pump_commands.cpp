#include "pump/pump_commands.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "app/instrument_state.h"
#include "comm/line_queue.h"

namespace plixa {

const std::array<std::array<char, 6>, pumpCommandCount> pumpCommandNames{{
    {"VM"},
    {"SL"},
    {"MR"},
    {"MV"},
    {"MS"},
    {"UMMM"},
    {"SL=0"},
    {"XX"},
    {"ZZ"},
    {"S"},
    {"PR MV"},
}};

namespace {

// Placeholders in the table that must never reach the pump, and anything outside it.
bool refused(int index) {
    return index < 0 || index >= pumpCommandCount || index == 5 || index == 7 || index == 8;
}

const char* entry(int index) {
    return pumpCommandNames[static_cast<std::size_t>(index)].data();
}

}  // namespace

void sendPumpCommand(int index) {
    if (refused(index)) {
        return;
    }
    char line[16];
    std::snprintf(line, sizeof line, "%s", entry(index));
    enqueueLine(line, instrumentState.pumpPort.get());
}

void sendPumpAssignment(int index, double magnitude, bool negative) {
    if (refused(index)) {
        return;
    }
    const double whole = std::trunc(magnitude);
    // Converting a value outside int32 (or NaN) is undefined; the moves refuse such requests
    // first, so this only keeps a wrapped number from ever reaching the pump.
    if (!(whole >= -2147483648.0 && whole <= 2147483647.0)) {
        return;
    }
    const auto value = static_cast<std::int32_t>(whole);
    char line[64];
    std::snprintf(line, sizeof line, "%s=%s%d", entry(index), negative ? "-" : "",
                  static_cast<int>(value));
    enqueueLine(line, instrumentState.pumpPort.get());
}

}  // namespace plixa
