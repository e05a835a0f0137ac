#include "sim/sim_pump.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace plixa {

namespace {

constexpr std::int64_t maxMagnitude = 2147483647;  // the controller's values are 32-bit

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Commands are not case-sensitive; quoted text is kept as typed.
std::string normalise(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    bool quoted = false;
    for (char c : trim(line)) {
        if (c == '"') {
            quoted = !quoted;
        }
        out.push_back(!quoted && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return out;
}

bool isIdentifier(std::string_view s) {
    if (s.empty() || s.size() > 8 || s.front() < 'A' || s.front() > 'Z') {
        return false;
    }
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

bool parseNumber(std::string_view s, std::int64_t& value) {
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.size() > 10) {
        return false;
    }
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    if (v > maxMagnitude) {
        return false;
    }
    value = negative ? -v : v;
    return true;
}

std::string_view afterWord(std::string_view line, std::string_view word) {
    return trim(line.substr(word.size()));
}

// "WORD" alone or "WORD rest"; sets rest.
bool startsWithWord(std::string_view line, std::string_view word, std::string_view& rest) {
    if (line.substr(0, word.size()) != word) {
        return false;
    }
    if (line.size() > word.size() && line[word.size()] != ' ' && line[word.size()] != '\t') {
        return false;
    }
    rest = afterWord(line, word);
    return true;
}

std::string formatInt(std::int64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    return buf;
}

}  // namespace

void SimPump::receive(char byte, std::int64_t nowMs, SimOutput& out) {
    if (!input_.add(byte)) {
        return;
    }
    settle(nowMs);
    std::string reply = "\r\n";
    if (input_.tooLong()) {
        reply += "?";
    } else {
        handleLine(input_.line(), nowMs, reply);
    }
    resetLine();
    out.push_back(SimChunk{std::move(reply), true, nowMs});
}

void SimPump::handleLine(std::string_view raw, std::int64_t nowMs, std::string& reply) {
    const std::string line = normalise(raw);
    std::string printed;
    bool ok = true;
    std::string_view rest;
    std::int64_t n = 0;
    Statement st;
    if (line.empty()) {
        // a lone CR only asks for the prompt
    } else if (startsWithWord(line, "PG", rest)) {
        if (rest.empty()) {
            programMode_ = false;
        } else if (parseNumber(rest, n) && n >= 1) {
            programMode_ = true;
            running_ = false;
            kept_ = false;
            program_.clear();
            programBase_ = n;
        } else {
            ok = false;
        }
    } else if (programMode_) {
        ok = parseStatement(line, st);
        if (ok) {
            program_.push_back(std::move(st));
        }
    } else if (startsWithWord(line, "EX", rest)) {
        ok = startProgramAt(rest);
    } else if (line == "S") {
        kept_ = !program_.empty();
    } else if (parseStatement(line, st)) {
        switch (st.op) {
            case Op::declare:
                variables_.try_emplace(st.name, 0);
                break;
            case Op::assign:
                ok = assign(st.name, st.value, nowMs);
                break;
            case Op::print:
                if (st.printsText) {
                    printed = st.text + "\r\n";
                } else if (read(st.value, nowMs, n)) {
                    printed = formatInt(n) + "\r\n";
                } else {
                    ok = false;
                }
                break;
            default:  // labels, branches and E only make sense inside a program
                ok = false;
                break;
        }
    } else {
        ok = false;
    }
    reply += printed;
    reply += ok ? ">" : "?";
}

bool SimPump::parseStatement(std::string_view line, Statement& st) const {
    std::string_view rest;
    if (line == "E") {
        st.op = Op::end;
        return true;
    }
    if (startsWithWord(line, "LB", rest) || startsWithWord(line, "VA", rest)) {
        st.op = line[0] == 'L' ? Op::label : Op::declare;
        st.name = std::string(rest);
        return isIdentifier(rest);
    }
    const auto parseOperand = [](std::string_view s, Operand& o) {
        s = trim(s);
        if (isIdentifier(s)) {
            o.name = std::string(s);
            return true;
        }
        return parseNumber(s, o.number);
    };
    if (startsWithWord(line, "PR", rest)) {
        st.op = Op::print;
        if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') {
            st.printsText = true;
            st.text = std::string(rest.substr(1, rest.size() - 2));
            return st.text.find('"') == std::string::npos;
        }
        return parseOperand(rest, st.value);
    }
    if (startsWithWord(line, "BR", rest)) {
        st.op = Op::branch;
        const auto comma = rest.find(',');
        st.name = std::string(trim(rest.substr(0, comma)));
        if (!isIdentifier(st.name)) {
            return false;
        }
        if (comma == std::string_view::npos) {
            return true;
        }
        const std::string_view cond = trim(rest.substr(comma + 1));
        const auto at = cond.find_first_of("<>=");
        if (at == std::string_view::npos || at == 0) {
            return false;
        }
        std::size_t width = 1;
        const std::string_view two = cond.substr(at, 2);
        if (two == "<>") {
            st.cmp = Cmp::ne;
            width = 2;
        } else if (two == "<=") {
            st.cmp = Cmp::le;
            width = 2;
        } else if (two == ">=") {
            st.cmp = Cmp::ge;
            width = 2;
        } else {
            st.cmp = cond[at] == '=' ? Cmp::eq : cond[at] == '<' ? Cmp::lt : Cmp::gt;
        }
        return parseOperand(cond.substr(0, at), st.left) &&
               parseOperand(cond.substr(at + width), st.right);
    }
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) {
        return false;
    }
    st.op = Op::assign;
    st.name = std::string(trim(line.substr(0, eq)));
    return isIdentifier(st.name) && parseOperand(line.substr(eq + 1), st.value);
}

bool SimPump::assign(const std::string& name, const Operand& value, std::int64_t nowMs) {
    std::int64_t v = 0;
    if (name == "P" || name == "MV" || !read(value, nowMs, v)) {
        return false;
    }
    if (name == "VM") {
        if (v < 0) {
            return false;
        }
        velocity_ = v;
    } else if (name == "SL") {
        startSlew(v, nowMs);
    } else if (name == "MR") {
        if (velocity_ == 0 && v != 0) {
            return false;
        }
        startRelative(v, nowMs);
    } else if (name == "EM") {
        em_ = v;
    } else if (name == "MS") {
        ms_ = v;
    } else {
        variables_[name] = v;
    }
    return true;
}

bool SimPump::read(const Operand& operand, std::int64_t nowMs, std::int64_t& value) const {
    const std::string& name = operand.name;
    if (name.empty()) {
        value = operand.number;
    } else if (name == "P") {
        value = std::llround(positionAt(nowMs));
    } else if (name == "MV") {
        value = movingAt(nowMs) ? 1 : 0;
    } else if (name == "VM") {
        value = velocity_;
    } else if (name == "SL") {
        value = slew_;
    } else if (name == "EM") {
        value = em_;
    } else if (name == "MS") {
        value = ms_;
    } else {
        const auto it = variables_.find(name);
        if (it == variables_.end()) {
            return false;
        }
        value = it->second;
    }
    return true;
}

std::size_t SimPump::labelIndex(std::string_view name) const {
    for (std::size_t i = 0; i < program_.size(); ++i) {
        if (program_[i].op == Op::label && program_[i].name == name) {
            return i;
        }
    }
    return program_.size();
}

bool SimPump::startProgramAt(std::string_view where) {
    std::int64_t address = 0;
    std::size_t index = program_.size();
    if (parseNumber(where, address)) {
        if (address >= programBase_ &&
            address - programBase_ < static_cast<std::int64_t>(program_.size())) {
            index = static_cast<std::size_t>(address - programBase_);
        }
    } else {
        index = labelIndex(where);
    }
    if (index >= program_.size()) {
        return false;
    }
    running_ = true;
    pc_ = index;
    return true;
}

void SimPump::tick(std::int64_t nowMs, SimOutput& out) {
    lastMs_ = nowMs;
    settle(nowMs);
    if (!running_) {
        return;
    }
    std::string printed;
    executeStatement(nowMs, printed);
    if (!printed.empty()) {
        out.push_back(SimChunk{std::move(printed), false, nowMs});
    }
}

bool SimPump::advance(std::int64_t toMs, SimOutput& out, std::int64_t budget) {
    while (lastMs_ < toMs) {
        if (!running_) {
            lastMs_ = toMs;
            break;
        }
        std::int64_t until = noneDue;
        if (const std::size_t loop = idleLoop(lastMs_ + 1, until); loop > 0) {
            const std::int64_t turns =
                (std::min(toMs, until - 1) - lastMs_) / static_cast<std::int64_t>(loop);
            if (turns > 0) {
                // every turn ends where it began, so only the clock moves on
                lastMs_ += turns * static_cast<std::int64_t>(loop);
                continue;
            }
        }
        if (budget-- <= 0) {
            return false;
        }
        tick(lastMs_ + 1, out);
    }
    settle(lastMs_);
    return true;
}

std::int64_t SimPump::nextDueMs() const {
    if (!running_) {
        return noneDue;
    }
    std::int64_t until = noneDue;
    return idleLoop(lastMs_ + 1, until) > 0 ? until : lastMs_ + 1;
}

std::size_t SimPump::idleLoop(std::int64_t nowMs, std::int64_t& untilMs) const {
    untilMs = noneDue;
    if (!running_ || pc_ >= program_.size()) {
        return 0;
    }
    // Only the motor changes what such a loop reads; received lines come between advances.
    const auto steady = [&](const Operand& o) {
        if (o.name == "MV") {
            if (motion_ == Motion::relative && nowMs < motionEndMs_) {
                untilMs = std::min(untilMs, motionEndMs_);
            }
            return true;
        }
        return o.name != "P" || !movingAt(nowMs);
    };
    std::size_t pc = pc_;
    for (std::size_t steps = 1; steps <= program_.size() + 1; ++steps) {
        const Statement& st = program_[pc];
        if (st.op == Op::label) {
            ++pc;
        } else if (st.op == Op::branch) {
            if (st.cmp != Cmp::none && !(steady(st.left) && steady(st.right))) {
                return 0;
            }
            if (branchTaken(st, nowMs)) {
                pc = labelIndex(st.name);
            } else {
                ++pc;
            }
        } else {
            return 0;
        }
        if (pc >= program_.size()) {
            return 0;
        }
        if (pc == pc_) {
            return steps;
        }
    }
    return 0;
}

bool SimPump::branchTaken(const Statement& st, std::int64_t nowMs) const {
    std::int64_t a = 0;
    std::int64_t b = 0;
    read(st.left, nowMs, a);
    read(st.right, nowMs, b);
    switch (st.cmp) {
        case Cmp::eq:
            return a == b;
        case Cmp::ne:
            return a != b;
        case Cmp::lt:
            return a < b;
        case Cmp::gt:
            return a > b;
        case Cmp::le:
            return a <= b;
        case Cmp::ge:
            return a >= b;
        case Cmp::none:
            break;
    }
    return true;
}

void SimPump::executeStatement(std::int64_t nowMs, std::string& printed) {
    if (pc_ >= program_.size()) {
        running_ = false;
        return;
    }
    const Statement& st = program_[pc_++];
    std::int64_t v = 0;
    switch (st.op) {
        case Op::label:
            break;
        case Op::declare:
            variables_.try_emplace(st.name, 0);
            break;
        case Op::assign:
            assign(st.name, st.value, nowMs);
            break;
        case Op::print:
            if (st.printsText) {
                printed += st.text;
            } else {
                // an unknown variable prints 0 rather than stopping the program
                printed += formatInt(read(st.value, nowMs, v) ? v : 0);
            }
            printed += "\r\n";
            break;
        case Op::branch:
            if (branchTaken(st, nowMs) && !startProgramAt(st.name)) {
                running_ = false;  // a branch to a missing label ends the program
            }
            break;
        case Op::end:
            running_ = false;
            break;
    }
}

void SimPump::settle(std::int64_t nowMs) {
    if (motion_ == Motion::relative && nowMs >= motionEndMs_) {
        basePosition_ += static_cast<double>(moveCounts_);
        motion_ = Motion::idle;
    }
}

double SimPump::positionAt(std::int64_t nowMs) const {
    const double elapsedS = static_cast<double>(nowMs - motionStartMs_) / 1000.0;
    switch (motion_) {
        case Motion::relative: {
            if (nowMs >= motionEndMs_) {
                return basePosition_ + static_cast<double>(moveCounts_);
            }
            const double done = static_cast<double>(moveVelocity_) * elapsedS;
            return basePosition_ + (moveCounts_ < 0 ? -done : done);
        }
        case Motion::slew:
            return basePosition_ + static_cast<double>(slew_) * elapsedS;
        case Motion::idle:
            break;
    }
    return basePosition_;
}

bool SimPump::movingAt(std::int64_t nowMs) const {
    return motion_ == Motion::slew || (motion_ == Motion::relative && nowMs < motionEndMs_);
}

void SimPump::startRelative(std::int64_t counts, std::int64_t nowMs) {
    basePosition_ = positionAt(nowMs);
    slew_ = 0;
    motionStartMs_ = nowMs;
    if (counts == 0) {
        motion_ = Motion::idle;
        return;
    }
    const std::int64_t magnitude = counts < 0 ? -counts : counts;
    motion_ = Motion::relative;
    moveCounts_ = counts;
    moveVelocity_ = velocity_;
    motionEndMs_ = nowMs + (magnitude * 1000 + velocity_ - 1) / velocity_;
}

void SimPump::startSlew(std::int64_t velocity, std::int64_t nowMs) {
    basePosition_ = positionAt(nowMs);
    slew_ = velocity;
    motionStartMs_ = nowMs;
    motion_ = velocity == 0 ? Motion::idle : Motion::slew;
}

SimPumpState SimPump::state(std::int64_t nowMs) const {
    SimPumpState s;
    s.positionCounts = std::llround(positionAt(nowMs));
    s.moving = movingAt(nowMs);
    s.velocity = velocity_;
    s.slewVelocity = slew_;
    s.em = em_;
    s.ms = ms_;
    s.programMode = programMode_;
    s.programStored = !program_.empty();
    s.programRunning = running_;
    s.programKept = kept_;
    s.linesTotal = input_.total();
    s.lines = input_.received();
    return s;
}

}  // namespace plixa
