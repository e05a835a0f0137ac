// A stop (what `plixa run` does on a signal, what Reset does in the Method window) that comes at
// any point while a move is being queued and written still leaves the stop line as the last
// thing the pump gets. The worker is driven cycle by cycle; the points inside the runner's own
// queueing are reached through the queueing hook, which makes the stop there on the worker's
// thread, exactly between two of its lines.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "app/instrument_state.h"
#include "comm/io_worker.h"
#include "comm/line_queue.h"
#include "method/method_step.h"
#include "method/method_table.h"
#include "tests/support/attached_ports.h"
#include "tests/support/recording_ui.h"

namespace plixa {
namespace {

using Lines = std::vector<std::string>;

constexpr WindowHandle methodWin = 7;

// The stop made from inside the hook once the chosen line of the move was queued.
std::atomic<int> stopAfterQueued{0};  // 1 = after VM, 2 = after MR; 0 = never
std::atomic<int> moveLinesQueued{0};

void stopWhileQueueing(std::string_view text) {
    if (text.substr(0, 3) != "VM=" && text.substr(0, 3) != "MR=")
        return;
    if (moveLinesQueued.fetch_add(1) + 1 == stopAfterQueued.load())
        setMethodMode(MethodMode::idle);
}

class StopWhileQueueingTest : public testing::AttachedPortsTest {
  protected:
    void SetUp() override {
        AttachedPortsTest::SetUp();
        instrumentState.countsPerUl.store(100.0);
        windowRegistry.methodWindow.store(methodWin);
        ui.controlAnswer = [](WindowHandle, int, ControlRequest, int) { return 0; };
        MethodRow& row = methodTable[0];
        setText(row.actionText, "Dispense");
        setText(row.volumeText, "10");
        setText(row.rateText, "600");
        setText(row.waitText, "0");
        setText(row.eventText, "false");
        instrumentState.methodRowCount.store(1);
        moveLinesQueued.store(0);
        stopAfterQueued.store(0);
        setPumpLineQueuedHook(&stopWhileQueueing);
    }
    void TearDown() override {
        setPumpLineQueuedHook(nullptr);
        AttachedPortsTest::TearDown();
    }
    // One cycle; the pump answers every line it was sent when `answer` holds.
    void cycle(bool answer = true) {
        worker.cycle(now);
        now += workerPeriodMs;
        for (const std::size_t n = pump.writtenLines().size(); answer && answered < n; ++answered)
            pump.feed("\r\n>");
    }

    testing::RecordingUi ui;
    IoWorker worker;
    std::uint32_t now = 100000;
    std::size_t answered = 0;
};

TEST_F(StopWhileQueueingTest, TheStopLineIsTheLastAtEveryPointOfTheMove) {
    enum class When { inCycleAfterVm, inCycleAfterMr, queued, vmSent, vmAnswered, mrSent, moving };
    struct Case {
        const char* what;
        When when;
    };
    const Case cases[] = {
        {"after VM was queued, before MR", When::inCycleAfterVm},
        {"after MR was queued, before the runner looked again", When::inCycleAfterMr},
        {"both queued, none sent", When::queued},
        {"VM sent, not answered", When::vmSent},
        {"VM answered, MR waiting", When::vmAnswered},
        {"MR sent, not answered", When::mrSent},
        {"moving", When::moving},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Open, as the Method window does (its own stop goes out first), then Run.
        setMethodMode(MethodMode::idle);
        cycle();
        pump.clearWritten();
        answered = 0;
        moveLinesQueued.store(0);
        stopAfterQueued.store(c.when == When::inCycleAfterVm   ? 1
                              : c.when == When::inCycleAfterMr ? 2
                                                               : 0);
        setMethodMode(MethodMode::active);

        cycle();  // the runner queues the move
        if (c.when == When::vmSent || c.when == When::vmAnswered || c.when == When::mrSent ||
            c.when == When::moving) {
            cycle(c.when != When::vmSent);
            if (c.when == When::mrSent || c.when == When::moving)
                cycle(c.when == When::moving);
            if (c.when == When::moving)
                pump.feed("~\r\n");  // the start-of-move marker
        }
        if (stopAfterQueued.load() == 0)
            setMethodMode(MethodMode::idle);
        // The pump answers whatever is outstanding, and the queue drains.
        for (int i = 0; i < 20; ++i)
            cycle();

        const Lines sent = pump.writtenLines();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), "SL=0") << ::testing::PrintToString(sent);
        EXPECT_TRUE(instrumentState.pumpQueue.empty());
        EXPECT_EQ(instrumentState.currentStep.load(), -1);
        EXPECT_EQ(instrumentState.methodMode.load(), MethodMode::idle);
    }
}

}  // namespace
}  // namespace plixa
