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
    // A stop line the worker took out but could not write (the device was gone): it is written
    // first once the port is back. Emptying the queue leaves it alone, as the pump must still
    // get it.
    Text<lineSlotBytes> unsentStop{};
    bool hasUnsentStop = false;

    // Under the lock: empty the ring (both indexes to 0) and the held lines.
    void clear();
    // As clear, except that the first waiting or held line that keep accepts is queued again,
    // alone, so that it still goes out.
    void clearKeeping(bool (*keep)(std::string_view line));
    bool empty();
    // Under the lock: when a line waits, copy it out (no line end) and advance the send index.
    bool takeLine(Text<lineSlotBytes>& out);
    // Under the lock: whether an unsent stop, or a waiting or held line that isStop accepts, is
    // there.
    bool holdsStop(bool (*isStop)(std::string_view line));
    // Under the lock: takes the waiting lines up to and including the first one isStop accepts
    // into `out`; the lines before it go to `dropped`. False, with nothing taken, when no stop
    // waits in the ring.
    bool takeThroughStop(bool (*isStop)(std::string_view line), Text<lineSlotBytes>& out,
                         std::array<Text<lineSlotBytes>, lineQueueSlots>& dropped,
                         int& droppedCount);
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
