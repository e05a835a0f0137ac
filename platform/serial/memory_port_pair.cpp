#include "platform/serial/memory_port_pair.h"

#include <algorithm>

namespace plixa {

struct MemoryPortPair::Line {
    mutable std::mutex lock;
    std::deque<std::uint8_t> toProgram;
    std::string fromProgram;
    bool hungUp = false;
    std::function<void()> watcher;
};

class MemoryPortPair::ProgramEnd final : public SerialDevice {
  public:
    explicit ProgramEnd(std::shared_ptr<Line> line) : line_(std::move(line)) {}

    ReadResult readByte(std::uint8_t& out) override {
        std::size_t count = 0;
        return read(&out, 1, count);
    }

    ReadResult read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count) override {
        std::lock_guard guard(line_->lock);
        count = 0;
        while (count < capacity && !line_->toProgram.empty()) {
            buffer[count++] = line_->toProgram.front();
            line_->toProgram.pop_front();
        }
        if (count > 0) {
            return ReadResult::byte;
        }
        return line_->hungUp ? ReadResult::hungUp : ReadResult::none;
    }

    bool write(const std::uint8_t* data, std::size_t size) override {
        std::function<void()> watcher;
        {
            std::lock_guard guard(line_->lock);
            if (line_->hungUp) {
                return false;
            }
            line_->fromProgram.append(reinterpret_cast<const char*>(data), size);
            watcher = line_->watcher;
        }
        if (watcher) {
            watcher();
        }
        return true;
    }

    bool reopen(std::string& reason) override {
        std::lock_guard guard(line_->lock);
        if (line_->hungUp) {
            reason = "the simulated instrument is detached";
            return false;
        }
        return true;
    }

  private:
    std::shared_ptr<Line> line_;
};

MemoryPortPair::MemoryPortPair() : line_(std::make_shared<Line>()) {}

std::unique_ptr<SerialDevice> MemoryPortPair::openProgramEnd() {
    return std::make_unique<ProgramEnd>(line_);
}

std::size_t MemoryPortPair::takeFromProgram(char* buffer, std::size_t capacity) {
    std::lock_guard guard(line_->lock);
    const std::size_t n = std::min(capacity, line_->fromProgram.size());
    std::copy_n(line_->fromProgram.begin(), n, buffer);
    line_->fromProgram.erase(0, n);
    return n;
}

void MemoryPortPair::sendToProgram(std::string_view bytes) {
    std::lock_guard guard(line_->lock);
    if (line_->hungUp) {
        return;
    }
    for (const char c : bytes) {
        // A serial device never delivers NUL bytes.
        if (c != '\0') {
            line_->toProgram.push_back(static_cast<std::uint8_t>(c));
        }
    }
}

bool MemoryPortPair::programHasWritten() const {
    std::lock_guard guard(line_->lock);
    return !line_->fromProgram.empty();
}

void MemoryPortPair::setWriteWatcher(std::function<void()> watcher) {
    std::lock_guard guard(line_->lock);
    line_->watcher = std::move(watcher);
}

void MemoryPortPair::hangUp() {
    std::lock_guard guard(line_->lock);
    line_->hungUp = true;
    line_->toProgram.clear();
    line_->fromProgram.clear();
}

void MemoryPortPair::reattach() {
    std::lock_guard guard(line_->lock);
    line_->hungUp = false;
}

}  // namespace plixa
