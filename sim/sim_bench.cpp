#include "sim/sim_bench.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <utility>

#include "platform/pseudo_terminal.h"
#include "sim/sim_digits.h"

namespace plixa {

namespace {

// What the far end has not read yet is kept up to this much; a real line would lose it too.
constexpr std::size_t pendingCap = 4096;
// Statements a running program would execute in less than this are left for one later pass.
constexpr std::int64_t programBatchUs = 1000;

std::int64_t realUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

bool validComName(const std::string& name) {
    if (name.size() < 4 || name.size() > 5 || name.compare(0, 3, "COM") != 0) {
        return false;
    }
    int n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return false;
        }
        n = n * 10 + (name[i] - '0');
    }
    return name[3] != '0' && n >= 1 && n <= 50;
}

bool parseCount(std::string_view s, int& value) {
    return parseDigits(s, 7, value);
}

}  // namespace

bool parseSimFault(std::string_view text, SimFault& fault) {
    const auto colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    const bool hasArg = colon != std::string_view::npos;
    const std::string_view arg = hasArg ? text.substr(colon + 1) : std::string_view{};
    SimFault f;
    int n = 0;
    if (hasArg && !parseCount(arg, n)) {
        return false;
    }
    if (name == "none" && !hasArg) {
        f.mode = SimFaultMode::none;
    } else if (name == "silent" && !hasArg) {
        f.mode = SimFaultMode::silent;
    } else if (name == "drop") {
        f.mode = SimFaultMode::dropEvery;
        f.every = hasArg ? n : f.every;
        if (f.every < 1) {
            return false;
        }
    } else if (name == "delay") {
        f.mode = SimFaultMode::delay;
        f.delayMs = hasArg ? n : f.delayMs;
    } else if (name == "garbage") {
        f.mode = SimFaultMode::garbage;
        f.garbageBytes = hasArg ? n : f.garbageBytes;
    } else if (name == "overlong") {
        f.mode = SimFaultMode::overlong;
        f.lineLength = hasArg ? n : f.lineLength;
    } else if (name == "hangup") {
        f.mode = SimFaultMode::hangUp;
        f.reattachMs = hasArg ? n : f.reattachMs;
    } else {
        return false;
    }
    fault = f;
    return true;
}

std::string describeSimFault(const SimFault& f) {
    switch (f.mode) {
        case SimFaultMode::none:
            return "none";
        case SimFaultMode::silent:
            return "silent";
        case SimFaultMode::dropEvery:
            return "drops one answer in " + std::to_string(f.every);
        case SimFaultMode::delay:
            return "answers " + std::to_string(f.delayMs) + " ms late";
        case SimFaultMode::garbage:
            return std::to_string(f.garbageBytes) + " garbage bytes before each answer";
        case SimFaultMode::overlong:
            return std::to_string(f.lineLength) + "-character line before each answer";
        case SimFaultMode::hangUp:
            return f.reattachMs > 0
                       ? "hung up, re-attaching after " + std::to_string(f.reattachMs) + " ms"
                       : "hung up";
    }
    return "?";
}

struct SimBench::Link {
    SimInstrument which;
    std::string path;
    std::unique_ptr<SimLine> line;  // null: no instrument here
    SimFault fault;
    SimFault requested;
    std::uint64_t requestGeneration = 0;
    std::uint64_t appliedGeneration = 0;
    std::uint64_t answers = 0;
    std::string pending;
    std::deque<std::pair<std::int64_t, std::string>> delayed;  // real-time release, bytes
    bool hungUp = false;
    std::int64_t reattachAtUs = 0;  // 0: not scheduled
    int attachCount = 0;
    std::uint32_t noise = 0x9e3779b9u;

    bool attached() const { return line && line->attached(); }
    std::size_t read(char* buffer, std::size_t capacity) {
        return attached() ? line->read(buffer, capacity) : 0;
    }
    void detach() {
        if (line) {
            line->detach();
        }
    }

    char garbageByte() {
        for (;;) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const auto c = static_cast<unsigned char>(noise & 0xff);
            if (c != 0 && c != '\r' && c != '\n') {
                return static_cast<char>(c);
            }
        }
    }
};

SimBench::SimBench(SimOptions options)
    : options_(std::move(options)),
      valve_(options_.valveKind, options_.valvePositions, options_.valveStepMs) {}

SimBench::~SimBench() {
    stop();
}

SimBench::Link& SimBench::link(SimInstrument which) const {
    return which == SimInstrument::pump ? *pumpLink_ : *valveLink_;
}

bool validSimOptions(const SimOptions& o, std::string& error) {
    if (!(o.speedFactor >= 0.01 && o.speedFactor <= 100000.0)) {
        error = "the speed factor must lie between 0.01 and 100000";
        return false;
    }
    if (o.valveKind == SimValveKind::multiPosition &&
        (o.valvePositions < SimValve::minPositions || o.valvePositions > SimValve::maxPositions)) {
        error = "a multi-position valve has 2 to 16 positions";
        return false;
    }
    // The names become file names in the folder: only COM1..COM50, never a path.
    for (const std::string* name : {&o.pumpPort, &o.valvePort}) {
        if (!name->empty() && !validComName(*name)) {
            error = "port names are COM1 to COM50, not \"" + *name + "\"";
            return false;
        }
    }
    if (!o.pumpPort.empty() && o.pumpPort == o.valvePort) {
        error = "the pump and the valve need different ports";
        return false;
    }
    return true;
}

bool SimBench::start(std::string& error) {
    std::unique_lock lock(lock_);
    if (running_) {
        error = "already running";
        return false;
    }
    if (!validSimOptions(options_, error)) {
        return false;
    }
    if (!pseudoTerminalsAvailable()) {
        options_.inProcess = true;
    }
    SimLines lines;
    if (!(options_.inProcess ? makeMemoryLines(options_, lines, error)
                             : makePtyLines(options_, lines, error))) {
        return false;
    }
    pumpLink_ = std::make_unique<Link>();
    valveLink_ = std::make_unique<Link>();
    pumpLink_->which = SimInstrument::pump;
    valveLink_->which = SimInstrument::valve;
    pumpLink_->line = std::move(lines.pump);
    valveLink_->line = std::move(lines.valve);
    wait_ = std::move(lines.wait);
    for (Link* l : {pumpLink_.get(), valveLink_.get()}) {
        if (!l->line) {
            continue;
        }
        l->path = l->line->linkPath();
        // Judged above: judged again now, the valve's name could see the pump's new line as live.
        if (!l->line->attach(true, error)) {
            wait_.reset();
            pumpLink_->detach();
            valveLink_->detach();
            return false;
        }
        ++l->attachCount;
    }
    applyFault(*pumpLink_, options_.pumpFault);
    applyFault(*valveLink_, options_.valveFault);
    startUs_ = realUs();
    simMs_ = 0;
    running_ = true;
    stopping_ = false;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void SimBench::stop() {
    {
        std::lock_guard lock(lock_);
        if (!running_) {
            return;
        }
        stopping_ = true;
        wake();
    }
    thread_.join();
    std::lock_guard lock(lock_);
    // First: nothing opens the in-memory lines once they are gone.
    wait_.reset();
    pumpLink_->detach();
    valveLink_->detach();
    running_ = false;
    applied_.notify_all();
}

bool SimBench::running() const {
    std::lock_guard lock(lock_);
    return running_;
}

void SimBench::wake() const {
    wait_->wake();
}

std::int64_t SimBench::simAt(std::int64_t us) const {
    const long double ms = static_cast<long double>(us - startUs_) / 1000.0L *
                           static_cast<long double>(options_.speedFactor);
    return static_cast<std::int64_t>(std::floor(ms));
}

std::int64_t SimBench::realUsAt(std::int64_t ms) const {
    auto us = startUs_ +
              static_cast<std::int64_t>(std::ceil(static_cast<long double>(ms) * 1000.0L /
                                                  static_cast<long double>(options_.speedFactor)));
    while (simAt(us) < ms) {
        ++us;
    }
    return us;
}

void SimBench::catchUp() const {
    simMs_ = std::max(simMs_, simAt(realUs()));
}

void SimBench::serve() {
    std::unique_lock lock(lock_);
    while (!stopping_) {
        const std::int64_t dueUs = serviceOnce();
        const std::int64_t waitUs =
            dueUs >= 0 ? std::max<std::int64_t>(dueUs - realUs(), 0) : std::int64_t{-1};
        const SimLine* const lines[2] = {pumpLink_->line.get(), valveLink_->line.get()};
        const bool pending[2] = {!pumpLink_->pending.empty(), !valveLink_->pending.empty()};
        // Lines are only attached and detached on this thread, so waiting on them unlocked is
        // safe.
        lock.unlock();
        wait_->wait(waitUs, lines, pending);
        lock.lock();
    }
}

std::int64_t SimBench::serviceOnce() {
    const std::int64_t nowUs = realUs();
    ++passes_;
    catchUp();
    SimOutput pumpOut;
    SimOutput valveOut;
    const bool caughtUp = pump_.advance(simMs_, pumpOut);
    valve_.tick(simMs_);

    const bool attachedBefore[2] = {pumpLink_->attached(), valveLink_->attached()};
    const int countBefore[2] = {pumpLink_->attachCount, valveLink_->attachCount};
    for (Link* l : {pumpLink_.get(), valveLink_.get()}) {
        if (l->requestGeneration != l->appliedGeneration) {
            applyFault(*l, l->requested);
            l->appliedGeneration = l->requestGeneration;
            applied_.notify_all();
        }
        if (l->hungUp && l->reattachAtUs != 0 && nowUs >= l->reattachAtUs) {
            applyFault(*l, SimFault{});
        }
    }

    char buf[512];
    // A line is taken in only once the program has caught up with the time it arrives at.
    for (std::size_t got; caughtUp && (got = pumpLink_->read(buf, sizeof buf)) > 0;) {
        for (std::size_t i = 0; i < got; ++i) {
            pump_.receive(buf[i], simMs_, pumpOut);
        }
    }
    for (std::size_t got; (got = valveLink_->read(buf, sizeof buf)) > 0;) {
        for (std::size_t i = 0; i < got; ++i) {
            valve_.receive(buf[i], simMs_, valveOut);
        }
    }
    emit(*pumpLink_, pumpOut);
    emit(*valveLink_, valveOut);
    flush(*pumpLink_);
    flush(*valveLink_);
    if (watcher_ &&
        (attachedBefore[0] != pumpLink_->attached() ||
         attachedBefore[1] != valveLink_->attached() || countBefore[0] != pumpLink_->attachCount ||
         countBefore[1] != valveLink_->attachCount)) {
        watcher_();
    }

    // What is due next, in real time.
    std::int64_t dueUs = -1;
    const auto due = [&dueUs](std::int64_t us) { dueUs = dueUs < 0 ? us : std::min(dueUs, us); };
    if (!caughtUp) {
        due(nowUs);
    } else if (const std::int64_t ms = pump_.nextDueMs(); ms != SimPump::noneDue) {
        due(std::max(realUsAt(ms), nowUs + programBatchUs));
    }
    for (const Link* l : {pumpLink_.get(), valveLink_.get()}) {
        if (!l->delayed.empty()) {
            due(l->delayed.front().first);
        }
        if (l->hungUp && l->reattachAtUs != 0) {
            due(l->reattachAtUs);
        }
    }
    return dueUs;
}

void SimBench::applyFault(Link& l, const SimFault& f) {
    l.fault = f;
    l.answers = 0;
    if (!l.line) {
        return;
    }
    if (f.mode == SimFaultMode::hangUp) {
        l.line->detach();
        l.hungUp = true;
        l.pending.clear();
        l.delayed.clear();
        l.reattachAtUs = f.reattachMs > 0 ? realUs() + std::int64_t{f.reattachMs} * 1000 : 0;
        if (l.which == SimInstrument::pump) {
            pump_.resetLine();
        } else {
            valve_.resetLine();
        }
        return;
    }
    if (l.hungUp) {
        std::string error;
        if (l.line->attach(false, error)) {
            l.hungUp = false;
            l.reattachAtUs = 0;
            ++l.attachCount;
        } else {
            // try again shortly; the folder may be briefly unavailable
            l.fault.mode = SimFaultMode::hangUp;
            l.reattachAtUs = realUs() + 200000;
        }
    }
}

void SimBench::emit(Link& l, SimOutput& out) {
    const std::int64_t nowUs = realUs();
    for (SimChunk& chunk : out) {
        if (l.hungUp || l.fault.mode == SimFaultMode::silent) {
            continue;
        }
        std::string bytes;
        if (chunk.answer) {
            ++l.answers;
            switch (l.fault.mode) {
                case SimFaultMode::dropEvery:
                    if (l.answers % static_cast<std::uint64_t>(l.fault.every) == 0) {
                        continue;
                    }
                    break;
                case SimFaultMode::garbage:
                    for (int i = 0; i < l.fault.garbageBytes; ++i) {
                        bytes.push_back(l.garbageByte());
                    }
                    break;
                case SimFaultMode::overlong:
                    for (int i = 0; i < l.fault.lineLength; ++i) {
                        bytes.push_back(static_cast<char>('A' + i % 26));
                    }
                    bytes += "\r\n";
                    break;
                default:
                    break;
            }
        }
        bytes += chunk.bytes;
        // Output behind a delayed chunk waits its turn, so order is never changed.
        std::int64_t releaseUs = nowUs;
        if (l.fault.mode == SimFaultMode::delay) {
            releaseUs += std::int64_t{l.fault.delayMs} * 1000;
        }
        if (!l.delayed.empty()) {
            releaseUs = std::max(releaseUs, l.delayed.back().first);
        }
        if (releaseUs > nowUs) {
            l.delayed.emplace_back(releaseUs, std::move(bytes));
        } else {
            l.pending += bytes;
        }
    }
    out.clear();
    while (!l.delayed.empty() && l.delayed.front().first <= nowUs) {
        l.pending += l.delayed.front().second;
        l.delayed.pop_front();
    }
    if (l.pending.size() > pendingCap) {
        l.pending.resize(pendingCap);
    }
}

void SimBench::flush(Link& l) {
    if (!l.attached()) {
        l.pending.clear();
        return;
    }
    const std::size_t n = l.line->write(l.pending.data(), l.pending.size());
    l.pending.erase(0, n);
}

SimPumpState SimBench::pumpState() const {
    std::lock_guard lock(lock_);
    if (running_) {
        catchUp();
    }
    return pump_.state(simMs_);
}

SimValveState SimBench::valveState() const {
    std::lock_guard lock(lock_);
    if (running_) {
        catchUp();
        valve_.tick(simMs_);
    }
    return valve_.state();
}

std::int64_t SimBench::simulatedMs() const {
    std::lock_guard lock(lock_);
    if (running_) {
        catchUp();
    }
    return simMs_;
}

void SimBench::setFault(SimInstrument which, const SimFault& fault) {
    std::unique_lock lock(lock_);
    if (!running_) {
        (which == SimInstrument::pump ? options_.pumpFault : options_.valveFault) = fault;
        return;
    }
    Link& l = link(which);
    l.requested = fault;
    const std::uint64_t generation = ++l.requestGeneration;
    wake();
    applied_.wait(lock, [&] { return !running_ || l.appliedGeneration >= generation; });
}

std::uint64_t SimBench::passes() const {
    std::lock_guard lock(lock_);
    return passes_;
}

SimFault SimBench::fault(SimInstrument which) const {
    std::lock_guard lock(lock_);
    if (!running_) {
        return which == SimInstrument::pump ? options_.pumpFault : options_.valveFault;
    }
    return link(which).fault;
}

bool SimBench::present(SimInstrument which) const {
    return !(which == SimInstrument::pump ? options_.pumpPort : options_.valvePort).empty();
}

bool SimBench::attached(SimInstrument which) const {
    std::lock_guard lock(lock_);
    return running_ && link(which).attached();
}

int SimBench::attachCount(SimInstrument which) const {
    std::lock_guard lock(lock_);
    return pumpLink_ ? link(which).attachCount : 0;
}

std::string SimBench::linkPath(SimInstrument which) const {
    std::lock_guard lock(lock_);
    return pumpLink_ ? link(which).path : std::string();
}

std::string SimBench::devicePath(SimInstrument which) const {
    std::lock_guard lock(lock_);
    return pumpLink_ && link(which).attached() ? link(which).line->devicePath() : std::string();
}

}  // namespace plixa
