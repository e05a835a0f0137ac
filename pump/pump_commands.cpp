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

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

}  // namespace

bool isPumpStopLine(std::string_view line) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return false;
    const std::string_view name = trimBlanks(line.substr(0, equals));
    std::string_view value = trimBlanks(line.substr(equals + 1));
    if (name.size() != 2 || (name[0] != 'S' && name[0] != 's') ||
        (name[1] != 'L' && name[1] != 'l'))
        return false;
    if (!value.empty() && (value.front() == '+' || value.front() == '-'))
        value.remove_prefix(1);
    return !value.empty() && value.find_first_not_of('0') == std::string_view::npos;
}

void emptyPumpQueueKeepingStop() {
    instrumentState.pumpQueue.clearKeeping(isPumpStopLine);
}

void sendPumpCommand(int index) {
    if (refused(index)) {
        return;
    }
    char line[16];
    std::snprintf(line, sizeof line, "%s", entry(index));
    enqueueOperatorPumpLine(line);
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
    enqueueOperatorPumpLine(line);
}

}  // namespace plixa
