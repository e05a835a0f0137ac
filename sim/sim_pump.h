#pragma once
// The simulated stepper-motor controller of the metering pump: its line language, the motor, and
// a small interpreter for the program that can be stored in it.
//
// Time is simulated milliseconds, given by the caller; the class itself never reads a clock, so
// it can be driven step by step. Not thread-safe: SimBench serialises all calls.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sim/sim_line_input.h"
#include "sim/sim_output.h"

namespace plixa {

struct SimPumpState {
    std::int64_t positionCounts = 0;
    bool moving = false;
    std::int64_t velocity = 0;      // VM, counts per second, for relative moves
    std::int64_t slewVelocity = 0;  // SL, signed counts per second; 0 when not slewing
    std::int64_t em = 0;
    std::int64_t ms = 0;
    bool programMode = false;     // between PG n and PG
    bool programStored = false;   // at least one stored statement
    bool programRunning = false;  // the interpreter is executing it
    bool programKept = false;     // S was received
    std::uint64_t linesTotal = 0;
    std::vector<std::string> lines;  // received lines in order, the oldest dropped past a cap
};

class SimPump {
  public:
    static constexpr std::int64_t defaultVelocity = 1000;
    static constexpr std::size_t maxLineLength = 128;
    static constexpr std::int64_t noneDue = INT64_MAX;
    static constexpr std::int64_t defaultBudget = 200000;

    // One received byte at simulated time nowMs. CR ends a line, LF is ignored.
    void receive(char byte, std::int64_t nowMs, SimOutput& out);
    // Advances the motor and runs one stored statement if a program runs; call once per
    // simulated millisecond.
    void tick(std::int64_t nowMs, SimOutput& out);
    // Brings the pump to toMs exactly as one tick() per millisecond since the last one would,
    // but skips whole turns of a loop that only branches on values that cannot change meanwhile
    // (the resident program waiting for MV). Runs at most budget statements one by one; false
    // when it stopped short of toMs.
    bool advance(std::int64_t toMs, SimOutput& out, std::int64_t budget = defaultBudget);
    // The first simulated millisecond after the last one advanced at which the stored program
    // may do something other than turn in such a loop; noneDue when nothing will happen without
    // a received line.
    std::int64_t nextDueMs() const;
    // The last simulated millisecond ticked or advanced to.
    std::int64_t lastMs() const { return lastMs_; }
    // Discards a half-received line (the link was dropped).
    void resetLine() { input_.reset(); }

    SimPumpState state(std::int64_t nowMs) const;

  private:
    enum class Op { label, declare, assign, print, branch, end };
    enum class Cmp { none, eq, ne, lt, gt, le, ge };

    // An operand: a variable name, or a number when name is empty.
    struct Operand {
        std::string name;
        std::int64_t number = 0;
    };

    struct Statement {
        Op op = Op::label;
        std::string name;  // label, variable, assigned name, branch target
        Operand value;     // assigned value, printed variable
        std::string text;  // printed literal
        bool printsText = false;
        Cmp cmp = Cmp::none;  // branch condition: left cmp right
        Operand left;
        Operand right;
    };

    void handleLine(std::string_view line, std::int64_t nowMs, std::string& reply);
    bool parseStatement(std::string_view line, Statement& st) const;
    // Executes an assignment; false when refused (read-only name, bad value).
    bool assign(const std::string& name, const Operand& value, std::int64_t nowMs);
    bool read(const Operand& operand, std::int64_t nowMs, std::int64_t& value) const;
    bool startProgramAt(std::string_view where);
    std::size_t labelIndex(std::string_view name) const;  // program_.size() when missing
    bool branchTaken(const Statement& st, std::int64_t nowMs) const;
    void executeStatement(std::int64_t nowMs, std::string& printed);
    // The length in statements of a loop from pc_ made of labels and branches whose conditions
    // read the same values from nowMs up to (not including) untilMs; 0 when there is none.
    std::size_t idleLoop(std::int64_t nowMs, std::int64_t& untilMs) const;

    // Motor: a relative move or a slew, with the position settled at the end of a move.
    void settle(std::int64_t nowMs);
    double positionAt(std::int64_t nowMs) const;
    bool movingAt(std::int64_t nowMs) const;
    void startRelative(std::int64_t counts, std::int64_t nowMs);
    void startSlew(std::int64_t velocity, std::int64_t nowMs);

    enum class Motion { idle, relative, slew };
    Motion motion_ = Motion::idle;
    double basePosition_ = 0;  // position at motionStartMs_
    std::int64_t motionStartMs_ = 0;
    std::int64_t motionEndMs_ = 0;   // relative moves only
    std::int64_t moveCounts_ = 0;    // signed, relative moves only
    std::int64_t moveVelocity_ = 0;  // VM may change while a move runs
    std::int64_t slew_ = 0;

    std::int64_t velocity_ = defaultVelocity;
    std::int64_t em_ = 0;
    std::int64_t ms_ = 0;
    std::map<std::string, std::int64_t> variables_;

    bool programMode_ = false;
    std::int64_t programBase_ = 1;  // address of program_[0]
    std::vector<Statement> program_;
    bool running_ = false;
    std::size_t pc_ = 0;
    bool kept_ = false;
    std::int64_t lastMs_ = 0;

    SimLineInput input_{maxLineLength};
};

}  // namespace plixa
