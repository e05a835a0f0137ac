#include "comm/line_queue.h"

#include "app/instrument_state.h"

namespace plixa {

namespace {
int nextSlot(int index) {
    return (index + 1) % lineQueueSlots;
}
}  // namespace

void LineQueue::clear() {
    std::lock_guard<std::mutex> guard(lock);
    writeIndex = 0;
    sendIndex = 0;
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
        auto& slot = queue->slots[static_cast<std::size_t>(queue->writeIndex)];
        copyText(slot.data(), static_cast<std::size_t>(maxQueuedLineLength) + 1, text);
        queue->writeIndex = nextSlot(queue->writeIndex);
        overflowed = queue->writeIndex == queue->sendIndex;
    }
    if (overflowed) {
        // The ring now reads as empty: all waiting lines are discarded, as the operator is told.
        ui().messageBox(windowRegistry.mainWindow.load(), "Fatal Communication Error", "",
                        MessageButtons::ok);
    }
}

}  // namespace plixa
