// The worker's receive paths: whatever the pump and the valve send, cycle by cycle, the worker
// takes every byte that is there, keeps its records within bounds, and does not crash.
//
// Input: a flags byte (initializing, Test and Terminal windows open, a line waiting in each
// queue), then chunks of a length byte (top bit: the valve) and that many bytes; one cycle
// follows each chunk.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/instrument_state.h"
#include "comm/io_worker.h"
#include "comm/line_queue.h"
#include "fuzz/common.h"
#include "tests/support/test_port.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace plixa;
    if (size == 0) {
        return 0;
    }
    fuzz::resetState();
    testing::TestPort pump;
    testing::TestPort valve;
    {
        testing::AttachedPorts ports(&pump, &valve);
        const std::uint8_t flags = data[0];
        windowRegistry.mainWindow.store(1);
        if (flags & 1) {
            instrumentState.initLine.store(0);
            instrumentState.initializing.store(1);
        }
        if (flags & 2) {
            windowRegistry.testWindow.store(2);
        }
        if (flags & 4) {
            windowRegistry.terminalWindow.store(3);
        }
        if (flags & 8) {
            enqueueLine("VM=1000", instrumentState.pumpPort.get());
        }
        if (flags & 16) {
            enqueueLine("cp", instrumentState.valvePort.get());
        }
        IoWorker worker;
        std::uint32_t now = 1000;
        for (std::size_t at = 1; at < size;) {
            const bool toValve = (data[at] & 0x80) != 0;
            const std::size_t length = std::min<std::size_t>(data[at] & 0x7f, size - at - 1);
            const std::string_view bytes(reinterpret_cast<const char*>(data + at + 1), length);
            at += 1 + length;
            (toValve ? valve : pump).feed(bytes);
            worker.cycle(now);
            now += workerPeriodMs;
            if (pump.pendingInput() != 0 || valve.pendingInput() != 0) {
                fuzz::fail("a cycle left received bytes unread");
            }
            if (pump.written().size() > 1u << 20 || valve.written().size() > 1u << 20) {
                fuzz::fail("the worker keeps writing");
            }
        }
        const int index = instrumentState.terminalWriteIndex.load();
        if (index < 0 || index >= terminalLogLines) {
            fuzz::fail("terminal index out of range", std::to_string(index));
        }
    }
    fuzz::resetState();
    return 0;
}
