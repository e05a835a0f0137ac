#pragma once
// The program's one background thread: polls both ports, paces the queued lines, turns the
// pump's markers into the busy state, detects reply time-outs, and steps the initialization and
// the method runner.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "comm/refresh_digest.h"
#include "comm/serial_port.h"
#include "comm/traffic_log.h"
#include "platform/text.h"

namespace plixa {

constexpr int rxLineBytes = 250;
constexpr int maxRxLineLength = rxLineBytes - 1;
// One read takes up to this many received bytes (a second at 9600 baud is 960).
constexpr int rxBlockBytes = 1024;

class IoWorker {
  public:
    // One full cycle without the pause; `nowMs` is the millisecond tick (wraps at 2^32).
    void cycle(std::uint32_t nowMs);
    // The same, reading the tick only after the port and initialization steps, which may wait
    // for the UI; the thread runs this one.
    void cycle();

    // Starts the thread that runs cycle() on a fixed schedule, one every workerPeriodMs; a late
    // cycle skips the deadlines it missed.
    void start();
    // For tests and benchmarks: asks the thread to end and joins it. The program never calls
    // this from the UI thread while the worker may wait for the UI.
    void stop();

    ~IoWorker();

  private:
    void portAndInitSteps();
    void timedSteps(std::uint32_t nowMs);
    void pumpReceive();
    void receive(PortSlot& slot, TrafficInstrument which, std::int32_t& downCycles,
                 void (IoWorker::*onByte)(std::uint8_t), bool replyOutstanding);
    void keepReconnecting(PortSlot& slot, TrafficInstrument which, std::int32_t& downCycles,
                          bool replyOutstanding);
    void pumpSend();
    bool pumpStopLane();
    void pumpLineWritten();
    void pumpAnswered(bool prompt);
    void valveReceive();
    void valveSend();
    void pumpByte(std::uint8_t byte);
    void valveByte(std::uint8_t byte);
    void replyTimeouts(std::uint32_t elapsedMs);
    void waitCountdown(std::uint32_t elapsedMs);
    void updateIndicator();
    void refreshWindows();
    void settingsLine();

    // Worker-private state; only the thread that runs cycle() touches it.
    Text<rxLineBytes> pumpRxLine{};
    std::int32_t pumpRxLength = 0;
    Text<rxLineBytes> valveRxLine{};
    std::int32_t valveRxLength = 0;
    std::int32_t pumpReplyCountdownMs = 0;
    // Answers the pump owes: more than one only after a stop went out ahead of an answer.
    std::int32_t pumpAnswersOwed_ = 0;
    // Whether the pump has prompted: its answers then end with a prompt.
    bool pumpPrompts_ = false;
    // A CR just ended an answer of those: a prompt right after it belongs to the same answer.
    bool pumpCrCounted_ = false;
    std::int32_t valveReplyCountdownMs = 0;
    std::uint32_t lastTickMs = 0;  // 0 = no previous cycle
    std::int32_t settingsLineCounter = 0;
    // Cycles since the device hung up; 0 while it works.
    std::int32_t pumpDownCycles = 0;
    std::int32_t valveDownCycles = 0;
    // The device the operator was last told came back as another one; told once per device.
    const SerialDevice* pumpToldOther_ = nullptr;
    const SerialDevice* valveToldOther_ = nullptr;
    const SerialDevice*& toldOtherDevice(TrafficInstrument which) {
        return which == TrafficInstrument::pump ? pumpToldOther_ : valveToldOther_;
    }
    RefreshPoster refreshPoster_;

    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
};

// Whether a pump stop line is still waiting to be written: in the stop lane (also when a device
// that went away refused it) or held. Takes the pump queue's lock for a moment; any thread.
bool pumpStopWaiting();

// At the program's end, from the thread that closes the ports: while `pumpBusy` is set, writes
// the pump's stop line (a dead device leaves it to the worker's reopen) and waits at most
// `limit` for it to be written. Says on `err` what happened.
void stopPumpBeforeClosing(std::chrono::milliseconds limit, std::FILE* err);

// Milliseconds since boot, wrapping at 2^32.
std::uint32_t tickCountMs();

}  // namespace plixa
