#include "sim/sim_valve.h"

#include <algorithm>

#include "sim/sim_digits.h"

namespace plixa {

namespace {

std::string lower(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c != ' ' && c != '\t') {
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
        }
    }
    return out;
}

// Decimal digits with an optional minus; anything else is not a position.
bool parsePosition(std::string_view s, int& value) {
    const bool negative = !s.empty() && s.front() == '-';
    if (negative) {
        s.remove_prefix(1);
    }
    int v = 0;
    if (!parseDigits(s, 6, v)) {
        return false;
    }
    value = negative ? -v : v;
    return true;
}

}  // namespace

SimValve::SimValve(SimValveKind kind, int positions, std::int64_t stepMs)
    : kind_(kind),
      positions_(kind == SimValveKind::twoPosition
                     ? 2
                     : std::clamp(positions, minPositions, maxPositions)),
      stepMs_(std::max<std::int64_t>(stepMs, 1)) {}

void SimValve::receive(char byte, std::int64_t nowMs, SimOutput& out) {
    if (!input_.add(byte)) {
        return;
    }
    tick(nowMs);
    std::string reply =
        input_.tooLong() ? std::string(badCommandReply) : handleLine(input_.line(), nowMs);
    resetLine();
    if (!reply.empty()) {
        out.push_back(SimChunk{std::move(reply), true, nowMs});
    }
}

std::string SimValve::handleLine(std::string_view raw, std::int64_t nowMs) {
    const std::string line = lower(raw);
    if (line.empty()) {
        return {};
    }
    if (line == "cp") {
        return "pos " + positionName(position_) + "\r\n";
    }
    const std::string_view verb = std::string_view(line).substr(0, 2);
    const std::string_view arg =
        std::string_view(line).substr(std::min<std::size_t>(2, line.size()));
    if (verb != "go" && verb != "cw" && verb != "cc") {
        return std::string(badCommandReply);
    }
    if (kind_ == SimValveKind::twoPosition) {
        if (verb != "go" || (arg != "a" && arg != "b")) {
            return std::string(badCommandReply);
        }
        startMove(arg == "a" ? 1 : 2, 0, nowMs);
        return {};
    }
    int target = 0;
    if (!parsePosition(arg, target)) {
        return std::string(badCommandReply);
    }
    if (target < 1 || target > positions_) {
        return std::string(badPositionReply);
    }
    startMove(target, verb == "cw" ? 1 : verb == "cc" ? -1 : 0, nowMs);
    return {};
}

void SimValve::startMove(int target, int direction, std::int64_t nowMs) {
    target_ = target;
    if (target == position_) {
        direction_ = 0;
        return;
    }
    if (direction == 0) {
        // shortest way round; a tie goes clockwise
        const int up = (target - position_ + positions_) % positions_;
        direction = up <= positions_ - up ? 1 : -1;
    }
    direction_ = direction;
    nextStepMs_ = nowMs + stepMs_;
}

void SimValve::tick(std::int64_t nowMs) {
    while (direction_ != 0 && nowMs >= nextStepMs_) {
        position_ = (position_ - 1 + direction_ + positions_) % positions_ + 1;
        ++stepsTaken_;
        if (position_ == target_) {
            direction_ = 0;
        } else {
            nextStepMs_ += stepMs_;
        }
    }
}

std::string SimValve::positionName(int position) const {
    if (kind_ == SimValveKind::twoPosition) {
        return position == 1 ? "A" : "B";
    }
    return std::to_string(position);
}

SimValveState SimValve::state() const {
    SimValveState s;
    s.position = position_;
    s.moving = direction_ != 0;
    s.target = target_;
    s.stepsTaken = stepsTaken_;
    s.linesTotal = input_.total();
    s.lines = input_.received();
    return s;
}

}  // namespace plixa
