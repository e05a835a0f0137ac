/*
 * Queues text lines for two instruments: a ring per queue, plus a stop lane that lets a pump stop
 * bypass the ring and a list that holds operator lines during initialization. The enqueue
 * functions choose the queue and the place in it; takeLine and takeStop hand lines out again. A
 * stop takes two steps: takeStop copies it but leaves it counted, and stopWritten lowers the
 * count. The LineQueue methods take the queue's lock themselves, while the ring and lane helpers
 * expect the caller to hold it.
 */
#include "comm/line_queue.h"

#include <algorithm>
#include <atomic>

#include "app/instrument_state.h"
#include "pump/pump_commands.h"

namespace plixa {

namespace {
int nextSlot(int index) {
    return (index + 1) % lineQueueSlots;
}

// With the queue's lock held. True when the ring overflowed (it then reads as empty).
bool pushLine(LineQueue& queue, std::string_view text) {
    auto& slot = queue.slots[static_cast<std::size_t>(queue.writeIndex)];
    copyText(slot.data(), static_cast<std::size_t>(maxQueuedLineLength) + 1, text);
    queue.writeIndex = nextSlot(queue.writeIndex);
    // Equal indexes also mean an empty ring, so the push that fills the last slot loses every
    // waiting line, its own included. The ring therefore carries at most lineQueueSlots - 1 lines.
    return queue.writeIndex == queue.sendIndex;
}

// With the queue's lock held.
int waitingLines(const LineQueue& queue) {
    // Adding lineQueueSlots keeps the difference from going negative after a wrap: with 100 slots,
    // writeIndex 2 and sendIndex 98 give (2 - 98 + 100) % 100 = 4.
    return (queue.writeIndex - queue.sendIndex + lineQueueSlots) % lineQueueSlots;
}

// The lane stores one text and a count, so a later stop replaces the text of an earlier one. The
// ring lines waiting at this moment are recorded as ahead of the stop, and takeStop drops them
// unsent.
void putInStopLane(LineQueue& queue, std::string_view text) {
    copyText(queue.stopLine.data(), static_cast<std::size_t>(maxQueuedLineLength) + 1, text);
    queue.stopsWaiting = std::min(queue.stopsWaiting + 1, lineQueueSlots - 1);
    queue.linesAheadOfStop = waitingLines(queue);
    // Each new request lets stopRefused() report once more.
    queue.stopRefusedTold = false;
}

// With the pump queue's lock held: a stop line goes to the lane, anything else to the ring.
bool pushPumpLine(LineQueue& queue, std::string_view text) {
    if (isPumpStopLine(text)) {
        putInStopLane(queue, text);
        return false;
    }
    return pushLine(queue, text);
}

void showOverflow() {
    // The ring now reads as empty: all waiting lines are discarded, as the operator is told.
    ui().messageBox(windowRegistry.mainWindow.load(), "Fatal Communication Error", "",
                    MessageButtons::ok);
}
}  // namespace

// Leaves stopsWaiting alone, so a stop already in the lane survives the clear.
void LineQueue::clear() {
    std::lock_guard<std::mutex> guard(lock);
    writeIndex = 0;
    sendIndex = 0;
    heldCount = 0;
    linesAheadOfStop = 0;
}

void LineQueue::clearKeeping(bool (*isStop)(std::string_view line)) {
    std::lock_guard<std::mutex> guard(lock);
    writeIndex = 0;
    sendIndex = 0;
    linesAheadOfStop = 0;
    // Moving a held stop into the lane raises stopsWaiting, which ends the loop: only the first
    // held stop is kept, and none if the lane already has one.
    for (int i = 0; i < heldCount && stopsWaiting == 0; ++i) {
        const auto& line = held[static_cast<std::size_t>(i)];
        if (isStop(textView(line))) {
            putInStopLane(*this, textView(line));
        }
    }
    stopsWaiting = std::min(stopsWaiting, 1);
    heldCount = 0;
}

bool LineQueue::holdsStop(bool (*isStop)(std::string_view line)) {
    std::lock_guard<std::mutex> guard(lock);
    if (stopsWaiting > 0) {
        return true;
    }
    // A stop entered during initialization sits among the held lines, not yet in the lane.
    for (int i = 0; i < heldCount; ++i) {
        if (isStop(textView(held[static_cast<std::size_t>(i)]))) {
            return true;
        }
    }
    return false;
}

void LineQueue::requestStop(std::string_view text) {
    std::lock_guard<std::mutex> guard(lock);
    putInStopLane(*this, text);
}

bool LineQueue::takeStop(Text<lineSlotBytes>& out,
                         std::array<Text<lineSlotBytes>, lineQueueSlots>& dropped,
                         int& droppedCount) {
    std::lock_guard<std::mutex> guard(lock);
    droppedCount = 0;
    if (stopsWaiting == 0) {
        return false;
    }
    // An overflow or a clear since the request may have taken some of those lines already.
    const int ahead = std::min(linesAheadOfStop, waitingLines(*this));
    // The dropped lines go to the caller oldest first, and sendIndex moves past them so that
    // takeLine cannot return them later.
    for (int i = 0; i < ahead; ++i) {
        dropped[static_cast<std::size_t>(droppedCount++)] =
            slots[static_cast<std::size_t>(sendIndex)];
        sendIndex = nextSlot(sendIndex);
    }
    linesAheadOfStop = 0;
    out = stopLine;
    // stopsWaiting is unchanged here, so a stop whose write fails is returned again by the next
    // call.
    return true;
}

void LineQueue::stopWritten() {
    std::lock_guard<std::mutex> guard(lock);
    stopsWaiting = std::max(stopsWaiting - 1, 0);
}

bool LineQueue::stopRefused() {
    std::lock_guard<std::mutex> guard(lock);
    if (stopRefusedTold) {
        return false;
    }
    stopRefusedTold = true;
    return true;
}

bool LineQueue::empty() {
    std::lock_guard<std::mutex> guard(lock);
    return writeIndex == sendIndex && stopsWaiting == 0;
}

bool LineQueue::takeLine(Text<lineSlotBytes>& out) {
    std::lock_guard<std::mutex> guard(lock);
    if (writeIndex == sendIndex) {
        return false;
    }
    out = slots[static_cast<std::size_t>(sendIndex)];
    sendIndex = nextSlot(sendIndex);
    return true;
}

void enqueueLine(std::string_view text, PortHandle port) {
    // A null port must not reach the comparisons below, where it would match an instrument whose
    // own port is null.
    if (port == nullptr) {
        return;
    }
    LineQueue* queue = nullptr;
    if (port == instrumentState.pumpPort.get()) {
        queue = &instrumentState.pumpQueue;
    } else if (port == instrumentState.valvePort.get()) {
        queue = &instrumentState.valveQueue;
    } else {
        return;
    }
    bool overflowed = false;
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        overflowed = queue == &instrumentState.pumpQueue ? pushPumpLine(*queue, text)
                                                         : pushLine(*queue, text);
    }
    // The message waits until the lock is released, so the other threads can go on using the queue
    // while it is shown.
    if (overflowed) {
        showOverflow();
    }
}

namespace {
std::atomic<PumpLineQueuedHook> pumpLineQueuedHook{nullptr};
}  // namespace

void setPumpLineQueuedHook(PumpLineQueuedHook hook) {
    pumpLineQueuedHook.store(hook);
}

void enqueueOperatorPumpLine(std::string_view text) {
    if (instrumentState.pumpPort.get() == nullptr) {
        return;
    }
    LineQueue& queue = instrumentState.pumpQueue;
    bool overflowed = false;
    {
        // The flag is read under the queue's lock, which the release at the end of the
        // initialization also holds: a line is either held and released, or queued after it.
        std::lock_guard<std::mutex> guard(queue.lock);
        if (instrumentState.initializing.load() == 0) {
            overflowed = pushPumpLine(queue, text);
        } else if (queue.heldCount < static_cast<std::int32_t>(queue.held.size())) {
            setText(queue.held[static_cast<std::size_t>(queue.heldCount)],
                    text.substr(0, std::min<std::size_t>(text.size(), maxQueuedLineLength)));
            ++queue.heldCount;
        } else {
            // As the ring does: a 100th waiting line discards them all.
            queue.heldCount = 0;
            overflowed = true;
        }
    }
    if (overflowed) {
        showOverflow();
    }
    // Runs outside the lock, and also for a line that was only held or was lost to an overflow.
    // The pointer is loaded once, so the hook tested is the hook called.
    if (const PumpLineQueuedHook hook = pumpLineQueuedHook.load()) {
        hook(text);
    }
}

// Ends the initialization and moves the held lines on in their original order. With no pump port
// the held lines are discarded, but the flag is still cleared.
void releaseHeldPumpLines() {
    LineQueue& queue = instrumentState.pumpQueue;
    bool overflowed = false;
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        instrumentState.initializing.store(0);
        if (instrumentState.pumpPort.get() != nullptr) {
            for (int i = 0; i < queue.heldCount; ++i) {
                // The push stands before the || so that it runs for every line; the other way
                // round, the first overflow would skip all later pushes.
                overflowed =
                    pushPumpLine(queue, textView(queue.held[static_cast<std::size_t>(i)])) ||
                    overflowed;
            }
        }
        queue.heldCount = 0;
    }
    if (overflowed) {
        showOverflow();
    }
}

}  // namespace plixa
