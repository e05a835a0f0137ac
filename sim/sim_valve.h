#pragma once
// The simulated valve actuator: numbered positions 1..N on a ring, or the two positions A and B.
// Moves go one neighbouring position per step. Time is simulated milliseconds from the caller;
// not thread-safe (SimBench serialises all calls).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "sim/sim_output.h"

namespace plixa {

enum class SimValveKind { multiPosition, twoPosition };

struct SimValveState {
    int position = 1;  // two-position: 1 is A, 2 is B
    bool moving = false;
    int target = 1;
    std::uint64_t stepsTaken = 0;  // neighbouring steps since start, for checking the route
    std::uint64_t linesTotal = 0;
    std::vector<std::string> lines;  // received lines in order, the oldest dropped past a cap
};

class SimValve {
  public:
    static constexpr int minPositions = 2;
    static constexpr int maxPositions = 16;
    static constexpr std::int64_t defaultStepMs = 100;
    static constexpr std::size_t maxLineLength = 64;
    static constexpr std::size_t keptLines = 4096;

    // positions is clamped to 2..16 for the multi-position kind and is 2 for the other.
    SimValve(SimValveKind kind, int positions, std::int64_t stepMs);

    void receive(char byte, std::int64_t nowMs, SimOutput& out);
    void tick(std::int64_t nowMs);
    void resetLine() {
        line_.clear();
        lineTooLong_ = false;
    }

    SimValveState state() const;
    SimValveKind kind() const { return kind_; }
    int positions() const { return positions_; }

    static constexpr std::string_view badPositionReply = "error: position out of range\r\n";
    static constexpr std::string_view badCommandReply = "error: unknown command\r\n";

  private:
    // Empty when the line needs no answer.
    std::string handleLine(std::string_view line, std::int64_t nowMs);
    void startMove(int target, int direction, std::int64_t nowMs);
    std::string positionName(int position) const;

    SimValveKind kind_;
    int positions_;
    std::int64_t stepMs_;
    int position_ = 1;
    int target_ = 1;
    int direction_ = 0;  // +1 clockwise (rising numbers), -1 counter-clockwise, 0 at rest
    std::int64_t nextStepMs_ = 0;
    std::uint64_t stepsTaken_ = 0;

    std::string line_;
    bool lineTooLong_ = false;
    std::deque<std::string> lines_;
    std::uint64_t linesTotal_ = 0;
};

}  // namespace plixa
