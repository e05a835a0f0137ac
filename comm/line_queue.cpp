#include "comm/line_queue.h"

#include <algorithm>
#include <atomic>

#include "app/instrument_state.h"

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
    return queue.writeIndex == queue.sendIndex;
}

void showOverflow() {
    // The ring now reads as empty: all waiting lines are discarded, as the operator is told.
    ui().messageBox(windowRegistry.mainWindow.load(), "Fatal Communication Error", "",
                    MessageButtons::ok);
}
}  // namespace

void LineQueue::clear() {
    std::lock_guard<std::mutex> guard(lock);
    writeIndex = 0;
    sendIndex = 0;
    heldCount = 0;
}

void LineQueue::clearKeeping(bool (*keep)(std::string_view line)) {
    std::lock_guard<std::mutex> guard(lock);
    Text<lineSlotBytes> kept{};
    bool found = false;
    for (int i = sendIndex; i != writeIndex && !found; i = nextSlot(i)) {
        const auto& slot = slots[static_cast<std::size_t>(i)];
        found = keep(textView(slot));
        if (found) {
            kept = slot;
        }
    }
    for (int i = 0; i < heldCount && !found; ++i) {
        const auto& line = held[static_cast<std::size_t>(i)];
        found = keep(textView(line));
        if (found) {
            kept = line;
        }
    }
    writeIndex = 0;
    sendIndex = 0;
    heldCount = 0;
    if (found) {
        pushLine(*this, textView(kept));
    }
}

bool LineQueue::holdsStop(bool (*isStop)(std::string_view line)) {
    std::lock_guard<std::mutex> guard(lock);
    if (hasUnsentStop) {
        return true;
    }
    for (int i = sendIndex; i != writeIndex; i = nextSlot(i)) {
        if (isStop(textView(slots[static_cast<std::size_t>(i)]))) {
            return true;
        }
    }
    for (int i = 0; i < heldCount; ++i) {
        if (isStop(textView(held[static_cast<std::size_t>(i)]))) {
            return true;
        }
    }
    return false;
}

bool LineQueue::takeThroughStop(bool (*isStop)(std::string_view line), Text<lineSlotBytes>& out,
                                std::array<Text<lineSlotBytes>, lineQueueSlots>& dropped,
                                int& droppedCount) {
    std::lock_guard<std::mutex> guard(lock);
    droppedCount = 0;
    int at = sendIndex;
    while (at != writeIndex && !isStop(textView(slots[static_cast<std::size_t>(at)]))) {
        at = nextSlot(at);
    }
    if (at == writeIndex) {
        return false;
    }
    for (int i = sendIndex; i != at; i = nextSlot(i)) {
        dropped[static_cast<std::size_t>(droppedCount++)] = slots[static_cast<std::size_t>(i)];
    }
    out = slots[static_cast<std::size_t>(at)];
    sendIndex = nextSlot(at);
    return true;
}

bool LineQueue::empty() {
    std::lock_guard<std::mutex> guard(lock);
    return writeIndex == sendIndex;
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
        overflowed = pushLine(*queue, text);
    }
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
            overflowed = pushLine(queue, text);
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
    if (const PumpLineQueuedHook hook = pumpLineQueuedHook.load()) {
        hook(text);
    }
}

void releaseHeldPumpLines() {
    LineQueue& queue = instrumentState.pumpQueue;
    bool overflowed = false;
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        instrumentState.initializing.store(0);
        if (instrumentState.pumpPort.get() != nullptr) {
            for (int i = 0; i < queue.heldCount; ++i) {
                overflowed = pushLine(queue, textView(queue.held[static_cast<std::size_t>(i)])) ||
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
