#pragma once
// One ring of outgoing command lines per instrument, paced out by the worker.

#include <array>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "comm/serial_port.h"
#include "platform/text.h"

namespace plixa {

constexpr int lineQueueSlots = 100;
constexpr int lineSlotBytes = 253;
constexpr int maxQueuedLineLength = 251;  // room for CR and the terminator in the slot

struct LineQueue {
    std::mutex lock;  // guards everything below
    std::array<Text<lineSlotBytes>, lineQueueSlots> slots{};
    std::int32_t writeIndex = 0;
    std::int32_t sendIndex = 0;
    // Lines held back while the pump's resident program is being downloaded, oldest first.
    std::array<Text<lineSlotBytes>, lineQueueSlots - 1> held{};
    std::int32_t heldCount = 0;
    // The stop lane: the pump's stop line, waiting to be written, once per request. The worker
    // writes it before any other line and without waiting for the answer to the line before.
    // The lines waiting ahead of the latest request are dropped as it goes, so that nothing
    // queued before a stop runs after it. It stays here until a write succeeds, also while the
    // device is gone, and emptying the queue leaves it alone.
    Text<lineSlotBytes> stopLine{};
    std::int32_t stopsWaiting = 0;
    std::int32_t linesAheadOfStop = 0;
    bool stopRefusedTold = false;

    // Under the lock: empty the ring (both indexes to 0) and the held lines.
    void clear();
    // As clear, except that one stop is kept: the lane's, or else the first held line that isStop
    // accepts.
    void clearKeeping(bool (*isStop)(std::string_view line));
    // No line waits in the ring or the stop lane (held lines do not count).
    bool empty();
    // Under the lock: when a line waits, copy it out (no line end) and advance the send index.
    bool takeLine(Text<lineSlotBytes>& out);
    // Under the lock: whether the stop lane, or a held line that isStop accepts, holds a stop.
    bool holdsStop(bool (*isStop)(std::string_view line));
    // Under the lock: adds a request for `text` to the stop lane; the lines waiting now are the
    // ones it drops.
    void requestStop(std::string_view text);
    // Under the lock: when a stop waits, copies it out and takes the lines it drops into
    // `dropped`. The stop stays in the lane until stopWritten.
    bool takeStop(Text<lineSlotBytes>& out,
                  std::array<Text<lineSlotBytes>, lineQueueSlots>& dropped, int& droppedCount);
    // Under the lock: one stop was written; a request made meanwhile stays.
    void stopWritten();
    // Under the lock: the device refused the stop; true the first time since the last request,
    // so that the refusal is told once.
    bool stopRefused();
};

// Queues text on the queue of the instrument whose port is `port` (pumpPort or valvePort read at
// the call). No port, or a port that is neither, does nothing. Overflow shows "Fatal
// Communication Error" with no lock held and waits for the operator.
void enqueueLine(std::string_view text, PortHandle port);

// Queues a line the operator gave (Test window, Terminal window, method moves) on the pump. While
// `initializing` is set it is held instead and queued, in order, right after the last
// initialization line, so that the controller never stores it in its program. No pump port does
// nothing; a full queue or a 100th held line shows "Fatal Communication Error".
void enqueueOperatorPumpLine(std::string_view text);

// For tests: called on the queueing thread right after each operator pump line is queued, with
// no lock held, so that another thread's request can be made to land between two of them. Null
// (the default) for none.
using PumpLineQueuedHook = void (*)(std::string_view text);
void setPumpLineQueuedHook(PumpLineQueuedHook hook);

// Worker thread, at the end of an initialization: clears `initializing` and queues the held lines,
// under the queue's lock, so that no other line can come between.
void releaseHeldPumpLines();

}  // namespace plixa
