#include "comm/io_worker.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/instrument_state.h"
#include "app/window_messages.h"
#include "comm/traffic_log.h"
#include "method/method_step.h"
#include "platform/cycle_clock.h"
#include "platform/thread_name.h"
#include "pump/init_program.h"
#include "pump/pump_commands.h"

namespace plixa {

namespace {

constexpr std::intptr_t pumpTimeoutArg = 1;
constexpr std::intptr_t valveTimeoutArg = 2;

void postIfOpen(const std::atomic<WindowHandle>& window, int code, std::intptr_t arg) {
    WindowHandle handle = window.load();
    if (handle != noWindow) {
        ui().postUser(handle, code, arg);
    }
}

// Cycles between two attempts to reopen a device that hung up: about a second.
constexpr std::int32_t reopenEveryCycles = 1000 / workerPeriodMs;

const char* instrumentName(TrafficInstrument which) {
    return which == TrafficInstrument::pump ? "pump" : "valve";
}

// The port lock is held for the one read only, so a close never waits longer than that. An idle
// line is asked whether it has anything rather than read.
ReadResult readSlotBlock(PortSlot& slot, std::uint8_t* buffer, std::size_t capacity,
                         std::size_t& count) {
    std::lock_guard<std::mutex> guard(slot.io);
    PortHandle device = slot.handle.load();
    if (device == nullptr || !device->mayHaveInput()) {
        count = 0;
        return ReadResult::none;
    }
    return device->read(buffer, capacity, count);
}

enum class SendResult {
    nothing,  // no port, or no line waiting
    sent,     // the line was written
    dropped,  // the device refused it: the line is lost
};

std::size_t withCr(Text<lineSlotBytes>& line) {
    const std::size_t length = strnlen(line.data(), static_cast<std::size_t>(maxQueuedLineLength));
    line[length] = '\r';
    line[length + 1] = '\0';
    return length + 1;
}

const std::uint8_t* bytesOf(const Text<lineSlotBytes>& line) {
    return reinterpret_cast<const std::uint8_t*>(line.data());
}

void recordWrite(TrafficInstrument which, const Text<lineSlotBytes>& line, std::size_t size,
                 bool written) {
    trafficLog().record(which, written ? TrafficDirection::write : TrafficDirection::dropped,
                        bytesOf(line), size);
}

// What became of the stop lane's line in one attempt.
struct StopAttempt {
    bool waited = false;  // a stop was there
    bool written = false;
    bool toldRefused = false;  // refused, and the first refusal of its request
    Text<lineSlotBytes> line{};
    std::size_t size = 0;
    std::array<Text<lineSlotBytes>, lineQueueSlots> dropped;
    int droppedCount = 0;
};

// With the port's lock held: takes the stop lane's line, and the lines it drops, and writes it.
// Refused, it stays in the lane for the next attempt.
void writeStop(SerialDevice& device, LineQueue& queue, StopAttempt& attempt) {
    attempt.waited = queue.takeStop(attempt.line, attempt.dropped, attempt.droppedCount);
    if (!attempt.waited) {
        return;
    }
    attempt.size = withCr(attempt.line);
    attempt.written = device.write(bytesOf(attempt.line), attempt.size);
    if (attempt.written) {
        queue.stopWritten();
    } else {
        attempt.toldRefused = queue.stopRefused();
    }
}

// With no lock held: logs what writeStop did.
void recordStop(const StopAttempt& attempt) {
    for (int i = 0; i < attempt.droppedCount; ++i) {
        Text<lineSlotBytes> line = attempt.dropped[static_cast<std::size_t>(i)];
        recordWrite(TrafficInstrument::pump, line, withCr(line), false);
    }
    if (attempt.written || attempt.toldRefused) {
        recordWrite(TrafficInstrument::pump, attempt.line, attempt.size, attempt.written);
    }
    if (attempt.toldRefused) {
        trafficLog().record(TrafficInstrument::pump, TrafficDirection::note,
                            "the stop line waits to be written first once the port is back");
    }
}

// Takes the next line and writes it with its CR. The line is taken only once the port is known
// to be still open under its lock, so a close in between leaves it queued. A line the device
// refuses is not sent.
SendResult sendNextLine(PortSlot& slot, LineQueue& queue, Text<lineSlotBytes>& line,
                        TrafficInstrument which) {
    std::size_t size = 0;
    bool written = false;
    {
        std::lock_guard<std::mutex> guard(slot.io);
        PortHandle device = slot.handle.load();
        if (device == nullptr || !queue.takeLine(line)) {
            return SendResult::nothing;
        }
        size = withCr(line);
        written = device->write(bytesOf(line), size);
    }
    recordWrite(which, line, size, written);
    return written ? SendResult::sent : SendResult::dropped;
}

bool startsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != *prefix) {
            return false;
        }
    }
    return true;
}

// Keeps the first maxRxLineLength characters of an over-long line.
void appendRx(Text<rxLineBytes>& line, std::int32_t& length, std::uint8_t byte) {
    if (length < maxRxLineLength) {
        line[static_cast<std::size_t>(length)] = static_cast<char>(byte);
        ++length;
    }
}

void endRxLine(Text<rxLineBytes>& line, std::int32_t& length) {
    line[static_cast<std::size_t>(length)] = '\0';
    length = 0;
}

Text<settingsLineBytes> buildSettingsLine() {
    const InstrumentConfig& config = instrumentState.config;
    const int model = config.pumpModel.load();
    const int gear = config.gearbox.load();
    const bool modelKnown = model >= 0 && model < pumpModelCount;
    const bool gearKnown = gear >= 0 && gear < gearboxCount;

    char ulPerRev[64] = "none";
    if (modelKnown) {
        const auto index = static_cast<std::size_t>(model);
        const float value = config.useMeasuredUlPerRev.load() != 0
                                ? config.measuredUlPerRev[index].load()
                                : nominalUlPerRev[index];
        std::snprintf(ulPerRev, sizeof ulPerRev, "%3.3f", static_cast<double>(value));
    }
    char backlash[64] = "disabled";
    if (config.backlashEnabled.load() != 0) {
        std::snprintf(backlash, sizeof backlash, "%2.3f", config.backlashUl.load());
    }

    Text<settingsLineBytes> line{};
    std::snprintf(line.data(), line.size(), "Pump:%s    Gearbox:%s    uL/Rev:%s    Backlash(uL):%s",
                  modelKnown ? pumpModelNames[static_cast<std::size_t>(model)].data() : "none",
                  gearKnown ? gearboxNames[static_cast<std::size_t>(gear)].data() : "none",
                  ulPerRev, backlash);
    return line;
}

}  // namespace

void IoWorker::cycle(std::uint32_t nowMs) {
    portAndInitSteps();
    timedSteps(nowMs);
}

void IoWorker::cycle() {
    portAndInitSteps();
    timedSteps(tickCountMs());
}

void IoWorker::portAndInitSteps() {
    pumpReceive();
    pumpSend();
    valveReceive();
    valveSend();
    initStep();
}

void IoWorker::timedSteps(std::uint32_t nowMs) {
    const std::uint32_t elapsedMs = nowMs - lastTickMs;
    if (lastTickMs != 0) {
        replyTimeouts(elapsedMs);
    }
    waitCountdown(elapsedMs);
    updateIndicator();
    lastTickMs = nowMs;

    methodTick();

    refreshWindows();
    settingsLine();
}

void IoWorker::pumpReceive() {
    receive(instrumentState.pumpPort, TrafficInstrument::pump, pumpDownCycles, &IoWorker::pumpByte,
            pumpReplyCountdownMs > 0 && instrumentState.pumpReady.load() == 0);
}

void IoWorker::receive(PortSlot& slot, TrafficInstrument which, std::int32_t& downCycles,
                       void (IoWorker::*onByte)(std::uint8_t), bool replyOutstanding) {
    std::array<std::uint8_t, rxBlockBytes> block;
    for (;;) {
        std::size_t count = 0;
        const ReadResult result = readSlotBlock(slot, block.data(), block.size(), count);
        if (count > 0) {
            trafficLog().record(which, TrafficDirection::read, block.data(), count);
            for (std::size_t i = 0; i < count; ++i) {
                (this->*onByte)(block[i]);
            }
        }
        if (result == ReadResult::hungUp) {
            keepReconnecting(slot, which, downCycles, replyOutstanding);
            return;
        }
        // A block that was not filled took everything that had arrived.
        if (result != ReadResult::byte || count < block.size()) {
            downCycles = 0;
            return;
        }
    }
}

// The device went away: it is let go at once and, while the port stays chosen, opened again
// about once a second. Everything happens on the device that is in the slot at that moment,
// under its lock, so a port the operator closed or changed meanwhile is never brought back.
// A line that went out to the dead device is left to its reply time-out first: the answer to
// the reopening CR must not pass for its reply, or the lost line would go unreported. A pump
// stop that waits changes both: the port is tried every cycle, the stop follows the reopening
// CR at once, and the lost line is reported right away instead.
void IoWorker::keepReconnecting(PortSlot& slot, TrafficInstrument which, std::int32_t& downCycles,
                                bool replyOutstanding) {
    const bool pump = which == TrafficInstrument::pump;
    LineQueue& queue = pump ? instrumentState.pumpQueue : instrumentState.valveQueue;
    const bool stopWaiting = pump && queue.holdsStop(isPumpStopLine);
    const bool justHungUp = downCycles == 0;
    ++downCycles;
    if (!justHungUp && !stopWaiting && (downCycles % reopenEveryCycles != 1 || replyOutstanding)) {
        return;
    }
    bool reopened = false;
    bool otherDevice = false;
    StopAttempt stop;
    {
        std::lock_guard<std::mutex> guard(slot.io);
        PortHandle device = slot.handle.load();
        if (device == nullptr) {
            return;
        }
        if (justHungUp) {
            device->closeDead();
        } else {
            std::string reason;
            reopened = device->reopen(reason);
            otherDevice =
                !reopened && device->cameBackAsOtherDevice() && toldOtherDevice(which) != device;
            if (otherDevice) {
                toldOtherDevice(which) = device;
            }
            if (reopened) {
                // As at start-up: the instrument answers a lone CR with its prompt.
                const std::uint8_t cr = '\r';
                (void)device->write(&cr, 1);
                trafficLog().record(which, TrafficDirection::write, &cr, 1);
            }
            if (reopened && stopWaiting) {
                writeStop(*device, queue, stop);
            }
        }
    }
    recordStop(stop);
    if (justHungUp) {
        std::fprintf(stderr, "plixa: the %s port hung up; reopening it about once a second\n",
                     instrumentName(which));
        trafficLog().record(which, TrafficDirection::note,
                            "hung up; the device is closed and reopened about once a second");
        postIfOpen(windowRegistry.mainWindow, mainCode::portLost,
                   pump ? pumpTimeoutArg : valveTimeoutArg);
    } else if (reopened) {
        downCycles = 0;
        std::fprintf(stderr, "plixa: the %s port is back\n", instrumentName(which));
        trafficLog().record(which, TrafficDirection::note, "reopened");
        postIfOpen(windowRegistry.mainWindow, mainCode::portBack,
                   pump ? pumpTimeoutArg : valveTimeoutArg);
    } else if (otherDevice) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "the %s port came back as a different device; choose it again in Setup",
                      instrumentName(which));
        std::fprintf(stderr, "plixa: %s\n", text);
        trafficLog().record(which, TrafficDirection::note, text);
        postIfOpen(windowRegistry.mainWindow, mainCode::portCameBackAsOther,
                   pump ? pumpTimeoutArg : valveTimeoutArg);
    }
    if (stop.written) {
        if (replyOutstanding) {
            instrumentState.pumpBusy.store(0);
            postIfOpen(windowRegistry.mainWindow, mainCode::replyTimeout, pumpTimeoutArg);
        }
        // The lost line is told already and the new device owes it nothing: only the stop's
        // answer is awaited.
        pumpAnswersOwed_ = 1;
        instrumentState.pumpReady.store(0);
        pumpReplyCountdownMs = pumpReplyTimeoutMs;
    }
}

void IoWorker::pumpByte(std::uint8_t byte) {
    if (byte == '|') {
        instrumentState.pumpBusy.store(0);
    } else if (byte == '~') {
        instrumentState.pumpBusy.store(1);
    }

    if (byte == '\r') {
        pumpAnswered(false);
        endRxLine(pumpRxLine, pumpRxLength);
        {
            std::lock_guard<std::mutex> guard(instrumentState.textLock);
            int index = instrumentState.terminalWriteIndex.load();
            if (index < 0 || index >= terminalLogLines) {
                index = 0;
            }
            setText(instrumentState.terminalLog[static_cast<std::size_t>(index)],
                    textView(pumpRxLine));
            instrumentState.terminalWriteIndex.store((index + 1) % terminalLogLines);
        }
        postIfOpen(windowRegistry.terminalWindow, terminalCode::newLines, 0);
    } else if ((byte == '>' || byte == '?') && pumpRxLength == 0) {
        pumpAnswered(true);
    } else if (byte != '\n') {
        pumpCrCounted_ = false;
        appendRx(pumpRxLine, pumpRxLength, byte);
    }
}

// While the answers to more than one line are due (a stop went out ahead of the answer to the
// line before), only an answer's end counts: on a pump that prompts, its prompt, as a CR-ended
// line of the same answer often comes first; on one that has not prompted yet, its CR, and a
// prompt right after that CR ends the same answer. The first answer is then the earlier line's
// and the last the stop's, and the link is free only once that one is in.
void IoWorker::pumpAnswered(bool prompt) {
    const bool endsCountedAnswer = prompt && pumpCrCounted_;
    pumpCrCounted_ = false;
    pumpPrompts_ = pumpPrompts_ || prompt;
    if (endsCountedAnswer) {
        return;
    }
    if (pumpAnswersOwed_ > 1) {
        if (prompt || !pumpPrompts_) {
            --pumpAnswersOwed_;
            pumpCrCounted_ = !prompt;
        }
        return;
    }
    pumpAnswersOwed_ = 0;
    instrumentState.pumpReady.store(1);
}

void IoWorker::pumpLineWritten() {
    const bool answerDue = instrumentState.pumpReady.load() == 0;
    pumpAnswersOwed_ = (answerDue ? std::max(pumpAnswersOwed_, 1) : 0) + 1;
    instrumentState.pumpReady.store(0);
    pumpReplyCountdownMs = pumpReplyTimeoutMs;
}

// The stop lane goes first, whether or not the pump has answered the line before. A device that
// refuses it (it went away) keeps it for the reopen, and nothing else is sent meanwhile.
bool IoWorker::pumpStopLane() {
    PortSlot& slot = instrumentState.pumpPort;
    StopAttempt stop;
    {
        std::lock_guard<std::mutex> guard(slot.io);
        PortHandle device = slot.handle.load();
        if (device == nullptr) {
            return false;
        }
        writeStop(*device, instrumentState.pumpQueue, stop);
    }
    recordStop(stop);
    if (stop.written) {
        pumpLineWritten();
    }
    return stop.waited;
}

void IoWorker::pumpSend() {
    if (pumpStopLane() || instrumentState.pumpReady.load() != 1) {
        return;
    }
    Text<lineSlotBytes> line{};
    const SendResult result = sendNextLine(instrumentState.pumpPort, instrumentState.pumpQueue,
                                           line, TrafficInstrument::pump);
    // A line the device refused is lost: the reply time-out reports it as for a silent pump.
    if (result == SendResult::nothing) {
        return;
    }
    pumpLineWritten();
}

void IoWorker::valveReceive() {
    receive(instrumentState.valvePort, TrafficInstrument::valve, valveDownCycles,
            &IoWorker::valveByte,
            valveReplyCountdownMs > 0 && instrumentState.valveReady.load() == 0);
}

void IoWorker::valveByte(std::uint8_t byte) {
    if (byte == '\r') {
        instrumentState.valveReady.store(1);
        endRxLine(valveRxLine, valveRxLength);
        if (startsWithNoCase(valveRxLine.data(), "pos")) {
            instrumentState.valveBusy.store(0);
        }
    } else if (byte != '\n') {
        appendRx(valveRxLine, valveRxLength, byte);
    }
}

void IoWorker::valveSend() {
    if (instrumentState.valveReady.load() != 1) {
        return;
    }
    Text<lineSlotBytes> line{};
    if (sendNextLine(instrumentState.valvePort, instrumentState.valveQueue, line,
                     TrafficInstrument::valve) == SendResult::nothing) {
        return;
    }
    if (startsWithNoCase(line.data(), "cp")) {
        instrumentState.valveReady.store(0);
        valveReplyCountdownMs = valveReplyTimeoutMs;
    }
}

void IoWorker::replyTimeouts(std::uint32_t elapsedMs) {
    struct Link {
        std::int32_t& countdownMs;
        Flag& ready;
        Flag& busy;
        std::intptr_t arg;
    };
    Link links[] = {
        {pumpReplyCountdownMs, instrumentState.pumpReady, instrumentState.pumpBusy, pumpTimeoutArg},
        {valveReplyCountdownMs, instrumentState.valveReady, instrumentState.valveBusy,
         valveTimeoutArg},
    };
    for (Link& link : links) {
        if (link.countdownMs <= 0) {
            continue;
        }
        // Wide arithmetic: a long stall must not wrap the countdown back to positive.
        const std::int64_t left = static_cast<std::int64_t>(link.countdownMs) - elapsedMs;
        if (left > 0) {
            link.countdownMs = static_cast<std::int32_t>(left);
            continue;
        }
        link.countdownMs = 0;
        if (link.ready.load() == 0) {
            if (&link.ready == &instrumentState.pumpReady) {
                pumpAnswersOwed_ = 0;
            }
            link.ready.store(1);
            link.busy.store(0);
            holdMethodRun();
            postIfOpen(windowRegistry.mainWindow, mainCode::replyTimeout, link.arg);
        }
    }
}

void IoWorker::waitCountdown(std::uint32_t elapsedMs) {
    std::int32_t wait = instrumentState.waitCountdownMs.load();
    if (wait == 0 || instrumentState.pumpBusy.load() != 0 ||
        instrumentState.valveBusy.load() != 0) {
        return;
    }
    const std::int64_t left = static_cast<std::int64_t>(wait) - elapsedMs;
    const auto next = static_cast<std::int32_t>(left > 0 ? left : 0);
    // A wait the UI thread loaded meanwhile is kept rather than overwritten.
    instrumentState.waitCountdownMs.compare_exchange_strong(wait, next);
}

void IoWorker::updateIndicator() {
    const bool pumpBusy = instrumentState.pumpBusy.load() != 0;
    const bool valveBusy = instrumentState.valveBusy.load() != 0;
    std::int32_t code = indicatorReady;
    if (pumpBusy) {
        if (instrumentState.pumpForward.load() == 0) {
            code = indicatorAspirating;
        } else if (instrumentState.pumpWashing.load() != 0) {
            code = indicatorWashing;
        } else {
            code = indicatorDispensing;
        }
    }
    if (windowRegistry.methodWindow.load() != noWindow) {
        if (valveBusy) {
            code = indicatorValveMoving;
        }
        if (instrumentState.waitCountdownMs.load() != 0 && !pumpBusy && !valveBusy) {
            code = indicatorWaiting;
        }
    }
    instrumentState.indicator.store(code);
}

// Only what a window would show differently wakes the UI thread (comm/refresh_digest.h).
void IoWorker::refreshWindows() {
    refreshPoster_.postChanges();
}

void IoWorker::settingsLine() {
    const std::int32_t taken = settingsLineCounter++;
    if (taken <= 20) {
        return;
    }
    settingsLineCounter = 0;
    const Text<settingsLineBytes> line = buildSettingsLine();
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(instrumentState.textLock);
        changed = instrumentState.systemSettingsLine != line;
        instrumentState.systemSettingsLine = line;
    }
    // The same line again wakes no window that already shows it.
    refreshPoster_.postSettingsLine(changed);
}

void IoWorker::start() {
    if (thread_.joinable()) {
        return;
    }
    stopRequested_.store(false);
    thread_ = std::thread([this] {
        nameThisThread("plixa-io");
        // Made here: it sets up this thread's wake-ups (the timer slack, a waitable timer).
        CycleClock clock;
        using Clock = CycleClock::Clock;
        const auto period = std::chrono::milliseconds(workerPeriodMs);
        // A fixed schedule: the cycle's own work does not stretch the period.
        auto deadline = Clock::now();
        while (!stopRequested_.load()) {
            cycle();
            deadline += period;
            const auto now = Clock::now();
            if (deadline <= now) {
                // A late cycle (a box the worker waited for, a slow write) skips the deadlines
                // it missed instead of running them back to back.
                deadline += period * ((now - deadline) / period + 1);
            }
            clock.sleepUntil(deadline);
        }
    });
}

void IoWorker::stop() {
    stopRequested_.store(true);
    if (thread_.joinable()) {
        thread_.join();
    }
}

IoWorker::~IoWorker() {
    stop();
}

bool pumpStopWaiting() {
    return instrumentState.pumpQueue.holdsStop(isPumpStopLine);
}

void stopPumpBeforeClosing(std::chrono::milliseconds limit, std::FILE* err) {
    if (instrumentState.pumpBusy.load() == 0) {
        return;
    }
    PortSlot& slot = instrumentState.pumpPort;
    LineQueue& queue = instrumentState.pumpQueue;
    // Written here rather than queued: the worker may be waiting for this very thread, and the
    // pump must not be left moving for it.
    Text<lineSlotBytes> line{};
    setText(line, textView(pumpCommandNames[static_cast<std::size_t>(pumpStop)]));
    const std::size_t size = withCr(line);
    bool written = false;
    bool open = false;
    {
        std::lock_guard<std::mutex> guard(slot.io);
        if (PortHandle device = slot.handle.load()) {
            open = true;
            written = device->write(bytesOf(line), size);
            if (!written) {
                line[size - 1] = '\0';
                queue.requestStop(textView(line));
            }
        }
    }
    if (!open) {
        std::fprintf(err, "plixa: the pump was moving and its port is closed: it may still move\n");
        return;
    }
    recordWrite(TrafficInstrument::pump, line, size, written);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!written && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard<std::mutex> guard(slot.io);
        std::lock_guard<std::mutex> queueGuard(queue.lock);
        written = queue.stopsWaiting == 0;
    }
    if (written) {
        std::fprintf(err,
                     "plixa: the pump was moving; its stop line was sent before the ports "
                     "closed\n");
    } else {
        std::fprintf(err,
                     "plixa: the pump was moving and its stop line could not be written "
                     "within %lld ms: it may still move\n",
                     static_cast<long long>(limit.count()));
    }
}

std::uint32_t tickCountMs() {
    // steady_clock counts from boot here, like the system tick it stands in for.
    const auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count());
}

}  // namespace plixa
