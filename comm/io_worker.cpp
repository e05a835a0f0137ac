#include "comm/io_worker.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/instrument_state.h"
#include "app/window_messages.h"
#include "method/method_step.h"
#include "pump/init_program.h"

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

// The port lock is held for the one read only, so a close never waits longer than that.
ReadResult readSlotByte(PortSlot& slot, std::uint8_t& out) {
    std::lock_guard<std::mutex> guard(slot.io);
    PortHandle device = slot.handle.load();
    if (device == nullptr) {
        return ReadResult::none;
    }
    return device->readByte(out);
}

// Takes the next waiting line and writes it with its CR. The line is taken only once the port
// is known to be still open under its lock, so a close in between leaves it queued. The write's
// outcome is not checked: a line the device refuses is lost and pacing goes on as if sent.
bool sendNextLine(PortSlot& slot, LineQueue& queue, Text<lineSlotBytes>& line) {
    std::lock_guard<std::mutex> guard(slot.io);
    PortHandle device = slot.handle.load();
    if (device == nullptr || !queue.takeLine(line)) {
        return false;
    }
    std::size_t length = strnlen(line.data(), static_cast<std::size_t>(maxQueuedLineLength));
    line[length] = '\r';
    line[length + 1] = '\0';
    (void)device->write(reinterpret_cast<const std::uint8_t*>(line.data()), length + 1);
    return true;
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
    for (;;) {
        std::uint8_t byte = 0;
        if (readSlotByte(instrumentState.pumpPort, byte) != ReadResult::byte) {
            return;
        }
        pumpByte(byte);
    }
}

void IoWorker::pumpByte(std::uint8_t byte) {
    if (byte == '|') {
        instrumentState.pumpBusy.store(0);
    } else if (byte == '~') {
        instrumentState.pumpBusy.store(1);
    }

    if (byte == '\r') {
        instrumentState.pumpReady.store(1);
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
        instrumentState.pumpReady.store(1);
    } else if (byte != '\n') {
        appendRx(pumpRxLine, pumpRxLength, byte);
    }
}

void IoWorker::pumpSend() {
    if (instrumentState.pumpReady.load() != 1) {
        return;
    }
    Text<lineSlotBytes> line{};
    if (!sendNextLine(instrumentState.pumpPort, instrumentState.pumpQueue, line)) {
        return;
    }
    instrumentState.pumpReady.store(0);
    pumpReplyCountdownMs = pumpReplyTimeoutMs;
}

void IoWorker::valveReceive() {
    for (;;) {
        std::uint8_t byte = 0;
        if (readSlotByte(instrumentState.valvePort, byte) != ReadResult::byte) {
            return;
        }
        valveByte(byte);
    }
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
    if (!sendNextLine(instrumentState.valvePort, instrumentState.valveQueue, line)) {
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
            link.ready.store(1);
            link.busy.store(0);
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

void IoWorker::refreshWindows() {
    postIfOpen(windowRegistry.methodWindow, displayCode::refresh, 0);
    postIfOpen(windowRegistry.testWindow, displayCode::refresh, 0);
    postIfOpen(windowRegistry.statusWindow, displayCode::refresh, 0);
}

void IoWorker::settingsLine() {
    const std::int32_t taken = settingsLineCounter++;
    if (taken <= 20) {
        return;
    }
    settingsLineCounter = 0;
    const Text<settingsLineBytes> line = buildSettingsLine();
    {
        std::lock_guard<std::mutex> guard(instrumentState.textLock);
        instrumentState.systemSettingsLine = line;
    }
    postIfOpen(windowRegistry.testWindow, displayCode::settingsLineRebuilt, 0);
    postIfOpen(windowRegistry.methodWindow, displayCode::settingsLineRebuilt, 0);
}

void IoWorker::start() {
    if (thread_.joinable()) {
        return;
    }
    stopRequested_.store(false);
    thread_ = std::thread([this] {
        while (!stopRequested_.load()) {
            cycle();
            std::this_thread::sleep_for(std::chrono::milliseconds(workerPeriodMs));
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

std::uint32_t tickCountMs() {
    // steady_clock counts from boot here, like the system tick it stands in for.
    const auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count());
}

}  // namespace plixa
