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

    // Under the lock: empty the ring (both indexes to 0).
    void clear();
    bool empty();
    // Under the lock: when a line waits, copy it out (no line end) and advance the send index.
    bool takeLine(Text<lineSlotBytes>& out);
};

// Queues text on the queue of the instrument whose port is `port` (pumpPort or valvePort read at
// the call). No port, or a port that is neither, does nothing. Overflow shows "Fatal
// Communication Error" with no lock held and waits for the operator.
void enqueueLine(std::string_view text, PortHandle port);

}  // namespace plixa
