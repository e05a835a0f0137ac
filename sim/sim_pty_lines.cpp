// The bench's lines as pseudo-terminals that another process opens through links.

#include <memory>
#include <string>
#include <utility>

#include "platform/pseudo_terminal.h"
#include "sim/sim_bench.h"
#include "sim/sim_line.h"

namespace plixa {

namespace {

class PtyLine final : public SimLine {
  public:
    explicit PtyLine(std::string path) : path_(std::move(path)) {}

    bool attach(bool replace, std::string& error) override {
        return pty_.attach(path_, replace, error);
    }
    void detach() override { pty_.detach(); }
    bool attached() const override { return pty_.attached(); }
    std::size_t read(char* buffer, std::size_t capacity) override {
        return pty_.read(buffer, capacity);
    }
    std::size_t write(const char* data, std::size_t size) override {
        return pty_.write(data, size);
    }
    std::string linkPath() const override { return path_; }
    std::string devicePath() const override { return pty_.devicePath(); }
    int pollFd() const override { return pty_.waitHandle(); }

  private:
    std::string path_;
    PseudoTerminal pty_;
};

class PtyWait final : public SimWait {
  public:
    void wake() override { wait_.wake(); }

    void wait(std::int64_t waitUs, const SimLine* const lines[2],
              const bool outputPending[2]) override {
        LineWait::Line waited[2];
        for (int i = 0; i < 2; ++i) {
            waited[i].handle = lines[i] != nullptr ? lines[i]->pollFd() : -1;
            waited[i].output = outputPending[i];
        }
        wait_.wait(waitUs, waited, 2);
    }

    LineWait wait_;
};

}  // namespace

bool makePtyLines(SimOptions& options, SimLines& lines, std::string& error) {
    if (!preparePortFolder(options.portDir, error)) {
        return false;
    }
    // Every name is judged before any line is opened: the pump's new pseudo-terminal may get the
    // number that the valve's stale link leads to, which would then look live.
    for (const std::string* name : {&options.pumpPort, &options.valvePort}) {
        bool taken = false;
        if (!name->empty() &&
            !linkClaimable(options.portDir + "/" + *name, options.replace, taken, error)) {
            return false;
        }
    }
    auto wait = std::make_unique<PtyWait>();
    if (!wait->wait_.ok(error)) {
        return false;
    }
    lines.wait = std::move(wait);
    lines.pump = options.pumpPort.empty()
                     ? nullptr
                     : std::make_unique<PtyLine>(options.portDir + "/" + options.pumpPort);
    lines.valve = options.valvePort.empty()
                      ? nullptr
                      : std::make_unique<PtyLine>(options.portDir + "/" + options.valvePort);
    return true;
}

}  // namespace plixa
