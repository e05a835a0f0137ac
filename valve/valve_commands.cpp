/*
 * Builds the text line for a valve move according to the valve's kind and queues it for the valve
 * port; an unlisted kind queues nothing.
 */
#include "valve/valve_commands.h"

#include <cstdio>

#include "app/instrument_state.h"
#include "comm/line_queue.h"

namespace plixa {

void moveValve(std::int32_t position, std::int32_t direction, std::int32_t kind) {
    char line[24];
    if (kind == static_cast<std::int32_t>(ValveKind::multiPosition)) {
        // Stays "go" unless a turning direction is given: position 6 clockwise becomes "cw6".
        const char* verb = "go";
        if (direction == static_cast<std::int32_t>(ValveDirection::clockwise)) {
            verb = "cw";
        } else if (direction == static_cast<std::int32_t>(ValveDirection::counterClockwise)) {
            verb = "cc";
        }
        std::snprintf(line, sizeof line, "%s%d", verb, static_cast<int>(position));
    } else if (kind == static_cast<std::int32_t>(ValveKind::twoPosition)) {
        // Position 1 is A; any other number, 0 included, gives B.
        std::snprintf(line, sizeof line, "go%s", position == 1 ? "A" : "B");
    } else {
        return;
    }
    enqueueLine(line, instrumentState.valvePort.get());
}

}  // namespace plixa
