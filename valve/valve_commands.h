#pragma once
// Valve move lines.

#include <cstdint>

namespace plixa {

enum class ValveKind : std::int32_t { multiPosition = 1, twoPosition = 2 };
// 0 (an unrecognised text) and any other value act as shortest.
enum class ValveDirection : std::int32_t {
    unknown = 0,
    shortest = 1,
    clockwise = 2,
    counterClockwise = 3
};

// Queues "go"/"cw"/"cc" + position, or "goA"/"goB", on the valve queue.
void moveValve(std::int32_t position, std::int32_t direction, std::int32_t kind);

}  // namespace plixa
