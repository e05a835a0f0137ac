// The simulated bench's lines as in-memory port pairs, for a bench in the program's own process
// (the only kind on a system without pseudo-terminals).

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "comm/serial_port.h"
#include "platform/serial/memory_port_pair.h"
#include "sim/sim_bench.h"
#include "sim/sim_line.h"

namespace plixa {

namespace {

// Shared with the pairs' write watchers, which may still run on the program's thread after
// the bench has gone.
struct Wakeup {
    std::mutex lock;
    std::condition_variable changed;
    bool pending = false;

    void wake() {
        {
            std::lock_guard guard(lock);
            pending = true;
        }
        changed.notify_one();
    }
};

// What a device of the program's may still look at after the bench has gone.
struct LineState {
    std::atomic<bool> attached{false};
    std::atomic<std::uint64_t> hangUps{0};
};

// The program's end as a device that a hang-up kills, as a pulled adapter kills its handle: it
// says hungUp until the program reopens it, even when the line has been attached again meanwhile.
class ProgramDevice final : public SerialDevice {
  public:
    ProgramDevice(std::unique_ptr<SerialDevice> end, std::shared_ptr<const LineState> state)
        : end_(std::move(end)), state_(std::move(state)), seen_(state_->hangUps.load()) {}

    ReadResult readByte(std::uint8_t& out) override {
        std::size_t count = 0;
        return read(&out, 1, count);
    }
    ReadResult read(std::uint8_t* buffer, std::size_t capacity, std::size_t& count) override {
        count = 0;
        if (dead()) {
            return ReadResult::hungUp;
        }
        return end_->read(buffer, capacity, count);
    }
    bool write(const std::uint8_t* data, std::size_t size) override {
        return !dead() && end_->write(data, size);
    }
    bool reopen(std::string& reason) override {
        if (!state_->attached.load()) {
            reason = "the simulated instrument is detached";
            return false;
        }
        seen_ = state_->hangUps.load();
        return true;
    }

  private:
    bool dead() const { return seen_ != state_->hangUps.load() || !state_->attached.load(); }

    std::unique_ptr<SerialDevice> end_;
    std::shared_ptr<const LineState> state_;
    std::uint64_t seen_;
};

class MemoryLine final : public SimLine {
  public:
    MemoryLine(std::string name, const std::shared_ptr<Wakeup>& wakeup) : name_(std::move(name)) {
        // Not attached until attach(): the program's opens are refused meanwhile.
        pair_.hangUp();
        pair_.setWriteWatcher([wakeup] { wakeup->wake(); });
    }
    ~MemoryLine() override {
        pair_.setWriteWatcher(nullptr);
        pair_.hangUp();
    }

    bool attach(bool, std::string&) override {
        pair_.reattach();
        state_->attached.store(true);
        return true;
    }
    void detach() override {
        state_->attached.store(false);
        state_->hangUps.fetch_add(1);
        pair_.hangUp();
    }
    bool attached() const override { return state_->attached.load(); }
    std::size_t read(char* buffer, std::size_t capacity) override {
        return attached() ? pair_.takeFromProgram(buffer, capacity) : 0;
    }
    std::size_t write(const char* data, std::size_t size) override {
        if (!attached()) {
            return 0;
        }
        pair_.sendToProgram(std::string_view(data, size));
        return size;
    }
    std::string linkPath() const override { return name_; }
    std::string devicePath() const override { return name_ + " (in this process)"; }

    const std::string& name() const { return name_; }
    // From the program's threads.
    std::unique_ptr<SerialDevice> open(std::string& reason) {
        if (!attached()) {
            reason = name_ + ": the simulated instrument is detached";
            return nullptr;
        }
        return std::make_unique<ProgramDevice>(pair_.openProgramEnd(), state_);
    }

  private:
    std::string name_;
    MemoryPortPair pair_;
    std::shared_ptr<LineState> state_ = std::make_shared<LineState>();
};

class MemoryWait final : public SimWait, public SerialDeviceProvider {
  public:
    MemoryWait(MemoryLine* pump, MemoryLine* valve, std::shared_ptr<Wakeup> wakeup)
        : lines_{pump, valve}, wakeup_(std::move(wakeup)) {
        installSerialDeviceProvider(this);
    }
    ~MemoryWait() override { installSerialDeviceProvider(nullptr); }

    void wake() override { wakeup_->wake(); }

    // Writes to the program never wait, so only input and wake() end a wait early.
    void wait(std::int64_t waitUs, const SimLine* const[2], const bool[2]) override {
        std::unique_lock guard(wakeup_->lock);
        const auto woken = [this] { return wakeup_->pending; };
        if (waitUs < 0) {
            wakeup_->changed.wait(guard, woken);
        } else {
            wakeup_->changed.wait_for(guard, std::chrono::microseconds(waitUs), woken);
        }
        wakeup_->pending = false;
    }

    std::unique_ptr<SerialDevice> open(std::string_view portName, std::string& reason) override {
        if (MemoryLine* line = find(portName)) {
            return line->open(reason);
        }
        reason = std::string(portName) + ": no such port on the simulated bench";
        return nullptr;
    }
    bool available(std::string_view portName) override {
        const MemoryLine* line = find(portName);
        return line != nullptr && line->attached();
    }

  private:
    MemoryLine* find(std::string_view portName) const {
        for (MemoryLine* line : lines_) {
            if (line != nullptr && line->name() == portName) {
                return line;
            }
        }
        return nullptr;
    }

    MemoryLine* lines_[2];
    std::shared_ptr<Wakeup> wakeup_;
};

}  // namespace

bool makeMemoryLines(const SimOptions& options, SimLines& lines, std::string&) {
    auto wakeup = std::make_shared<Wakeup>();
    std::unique_ptr<MemoryLine> pump;
    std::unique_ptr<MemoryLine> valve;
    if (!options.pumpPort.empty()) {
        pump = std::make_unique<MemoryLine>(options.pumpPort, wakeup);
    }
    if (!options.valvePort.empty()) {
        valve = std::make_unique<MemoryLine>(options.valvePort, wakeup);
    }
    lines.wait = std::make_unique<MemoryWait>(pump.get(), valve.get(), std::move(wakeup));
    lines.pump = std::move(pump);
    lines.valve = std::move(valve);
    return true;
}

}  // namespace plixa
