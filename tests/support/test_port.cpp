/*
 * Plays a serial device from memory: feed() fills a queue that readByte() drains, while write()
 * gathers output that the test reads back as a copy. One mutex guards the bytes and the flags, so
 * a test can steer the device while another thread uses it. A hang-up lasts until reopen()
 * succeeds, which needs plugBack() first. The functions at the end put such ports into the shared
 * slots and show or empty a line queue.
 */
#include "tests/support/test_port.h"

#include "app/instrument_state.h"

namespace plixa::testing {

ReadResult TestPort::readByte(std::uint8_t& out) {
    std::lock_guard<std::mutex> guard(lock_);
    // Zeros go before the empty check, so a queue holding nothing else reads as none. Until then
    // pendingInput() still counts them.
    while (!input_.empty() && input_.front() == 0) {
        input_.pop_front();
    }
    if (!input_.empty()) {
        out = input_.front();
        input_.pop_front();
        return ReadResult::byte;
    }
    // Bytes fed before a hang-up are still delivered; the hang-up shows once they are used up.
    return hungUp_ ? ReadResult::hungUp : ReadResult::none;
}

bool TestPort::write(const std::uint8_t* data, std::size_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    if (hungUp_ || failWrites_) {
        return false;
    }
    output_.append(reinterpret_cast<const char*>(data), size);
    return true;
}

void TestPort::feed(std::string_view bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    input_.insert(input_.end(), bytes.begin(), bytes.end());
}

std::string TestPort::written() const {
    std::lock_guard<std::mutex> guard(lock_);
    return output_;
}

// Takes no lock itself, since written() locks the same non-recursive mutex. Text after the last CR
// is left out: "a\rb" gives only "a".
std::vector<std::string> TestPort::writtenLines() const {
    std::vector<std::string> lines;
    std::string current;
    for (char c : written()) {
        if (c == '\r') {
            lines.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    return lines;
}

void TestPort::clearWritten() {
    std::lock_guard<std::mutex> guard(lock_);
    output_.clear();
}

void TestPort::hangUp() {
    std::lock_guard<std::mutex> guard(lock_);
    hungUp_ = true;
}

void TestPort::failWrites(bool fail) {
    std::lock_guard<std::mutex> guard(lock_);
    failWrites_ = fail;
}

std::size_t TestPort::pendingInput() const {
    std::lock_guard<std::mutex> guard(lock_);
    return input_.size();
}

void TestPort::closeDead() {
    std::lock_guard<std::mutex> guard(lock_);
    closedDead_ = closedDead_ || hungUp_;
}

bool TestPort::reopen(std::string& reason) {
    std::lock_guard<std::mutex> guard(lock_);
    ++reopenAttempts_;
    if (!pluggedBack_ || other_) {
        reason = "test port unplugged";
        return false;
    }
    hungUp_ = false;
    closedDead_ = false;
    // One plugBack() serves one successful reopen. Unread input and failWrites_ carry over.
    pluggedBack_ = false;
    return true;
}

void TestPort::plugBack() {
    std::lock_guard<std::mutex> guard(lock_);
    pluggedBack_ = true;
}

void TestPort::comeBackAsOther() {
    std::lock_guard<std::mutex> guard(lock_);
    other_ = true;
}

bool TestPort::cameBackAsOtherDevice() const {
    std::lock_guard<std::mutex> guard(lock_);
    return other_;
}

bool TestPort::closedDead() const {
    std::lock_guard<std::mutex> guard(lock_);
    return closedDead_;
}

int TestPort::reopenAttempts() const {
    std::lock_guard<std::mutex> guard(lock_);
    return reopenAttempts_;
}

// The slots hold bare pointers, so both ports must outlive this object.
AttachedPorts::AttachedPorts(TestPort* pump, TestPort* valve) {
    instrumentState.pumpPort.handle.store(pump);
    instrumentState.valvePort.handle.store(valve);
}

AttachedPorts::~AttachedPorts() {
    instrumentState.pumpPort.handle.store(nullptr);
    instrumentState.valvePort.handle.store(nullptr);
}

std::vector<std::string> queuedLines(LineQueue& queue) {
    std::lock_guard<std::mutex> guard(queue.lock);
    std::vector<std::string> lines;
    int i = queue.sendIndex;
    // With a, b and c queued, one stop waiting and linesAheadOfStop at 2, the result is the stop
    // line, then c. The skip ends at writeIndex if fewer lines remain.
    if (queue.stopsWaiting > 0) {
        lines.insert(lines.end(), static_cast<std::size_t>(queue.stopsWaiting),
                     std::string(textView(queue.stopLine)));
        // The lines it drops never follow it.
        for (int dropped = 0; dropped < queue.linesAheadOfStop && i != queue.writeIndex;
             ++dropped) {
            i = (i + 1) % lineQueueSlots;
        }
    }
    for (; i != queue.writeIndex; i = (i + 1) % lineQueueSlots) {
        lines.emplace_back(textView(queue.slots[static_cast<std::size_t>(i)]));
    }
    return lines;
}

void emptyQueue(LineQueue& queue) {
    queue.clear();
    std::lock_guard<std::mutex> guard(queue.lock);
    queue.stopsWaiting = 0;
}

}  // namespace plixa::testing
