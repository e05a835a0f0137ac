/*
 * Checks the queues that carry lines from the user interface to the worker: order, overflow,
 * choice of queue by port, and use from two threads. Tests queue lines, run worker cycles by hand
 * with the pump answering, and compare what the port received. Lines held during initialization go
 * through the same checks by way of enqueueOperatorPumpLine and releaseHeldPumpLines. The queues
 * live in the shared instrumentState, and an overflow shows up as a message box in the recording
 * UI.
 */
#include "comm/line_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/instrument_state.h"
#include "comm/io_worker.h"
#include "tests/support/attached_ports.h"
#include "tests/support/recording_ui.h"
#include "tests/support/shared_state.h"
#include "tests/support/test_port.h"

namespace plixa {
namespace {

using testing::queuedLines;
using testing::RecordingUi;
using testing::TestPort;
using Lines = std::vector<std::string>;

constexpr WindowHandle mainWin = 1;

// Opens the main window as well, since the overflow box names it as its owner.
class LineQueueTest : public testing::AttachedPortsTest {
  protected:
    void SetUp() override {
        AttachedPortsTest::SetUp();
        windowRegistry.mainWindow.store(mainWin);
    }
    void queuePump(std::string_view line) { enqueueLine(line, instrumentState.pumpPort.get()); }
    // Cycles with the pump answering every line, until nothing more leaves.
    void drainPump() {
        // An unchanged count alone does not end the loop, because the last line may still be
        // waiting for its answer; pumpReady must be 1 too. The CR fed at the bottom is read by the
        // next cycle, which then sends the next line. With an empty queue and a free link, one
        // cycle is enough.
        for (std::size_t sent = pump.writtenLines().size();;) {
            worker.cycle(now);
            now += workerPeriodMs;
            const std::size_t count = pump.writtenLines().size();
            if (count == sent && instrumentState.pumpReady.load() == 1) {
                return;
            }
            if (count != sent + 1 && count != sent) {
                ADD_FAILURE() << "more than one line in a cycle";
                return;
            }
            sent = count;
            pump.feed("\r");
        }
    }
    static Lines numbered(const char* prefix, int count) {
        Lines lines;
        for (int i = 0; i < count; ++i) {
            lines.push_back(std::string(prefix).append(std::to_string(i)));
        }
        return lines;
    }

    RecordingUi ui;
    IoWorker worker;
    std::uint32_t now = 100000;
};

// 99 is the most that can wait at once; the next test adds one more.
TEST_F(LineQueueTest, NinetyNineWaitingLinesAllLeaveInOrder) {
    const Lines lines = numbered("L", 99);
    for (const std::string& line : lines) {
        queuePump(line);
    }
    EXPECT_TRUE(ui.boxes().empty());
    drainPump();
    EXPECT_EQ(pump.writtenLines(), lines);
}

TEST_F(LineQueueTest, HundredthLineReportsOverflowAndDiscardsAll) {
    // Start part-way round the ring so the overflow wraps.
    for (const std::string& line : numbered("W", 30)) {
        queuePump(line);
    }
    drainPump();
    pump.clearWritten();

    // The operator may take minutes over the box; the worker must not stall on the queue.
    bool queueFreeDuringBox = false;
    ui.onBox = [&](const testing::RecordedBox&) {
        // The box opens inside enqueueLine on this thread, and try_lock is undefined on a
        // std::mutex the calling thread already holds, so another thread has to try. get() waits
        // for its answer before the box returns.
        queueFreeDuringBox = std::async(std::launch::async, [] {
                                 bool free = instrumentState.pumpQueue.lock.try_lock();
                                 if (free) {
                                     instrumentState.pumpQueue.lock.unlock();
                                 }
                                 return free;
                             }).get();
    };
    // The last of these, L99, overflows the queue and is discarded along with the 99 before it.
    // One box appears, and the queue works again straight away.
    for (const std::string& line : numbered("L", 100)) {
        queuePump(line);
    }
    EXPECT_TRUE(queueFreeDuringBox);
    const auto boxes = ui.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, mainWin);
    EXPECT_EQ(boxes[0].text, "Fatal Communication Error");
    EXPECT_EQ(boxes[0].caption, "");
    EXPECT_EQ(boxes[0].buttons, MessageButtons::ok);
    drainPump();
    EXPECT_EQ(pump.written(), "");

    queuePump("after");
    drainPump();
    EXPECT_EQ(pump.writtenLines(), Lines{"after"});
}

// While initializing is 1, operator lines are kept apart, so pumpLines() stays empty. Releasing
// them moves them to the queue in order and sets initializing back to 0. The held lines have the
// same limit: the 100th discards them all.
TEST_F(LineQueueTest, HeldLinesOverflowLikeTheRing) {
    instrumentState.initializing.store(1);
    const Lines held = numbered("H", 99);
    for (const std::string& line : held) {
        enqueueOperatorPumpLine(line);
    }
    EXPECT_TRUE(ui.boxes().empty());
    EXPECT_TRUE(pumpLines().empty());
    releaseHeldPumpLines();
    EXPECT_EQ(instrumentState.initializing.load(), 0);
    drainPump();
    EXPECT_EQ(pump.writtenLines(), held);
    pump.clearWritten();

    instrumentState.initializing.store(1);
    for (const std::string& line : numbered("H", 100)) {
        enqueueOperatorPumpLine(line);
    }
    ASSERT_EQ(ui.boxes().size(), 1u);
    EXPECT_EQ(ui.boxes()[0].text, "Fatal Communication Error");
    // Holding goes on after the overflow, so this line is kept and is the only one released.
    enqueueOperatorPumpLine("later");
    releaseHeldPumpLines();
    drainPump();
    EXPECT_EQ(pump.writtenLines(), Lines{"later"});
}

// The port passed in selects the queue, and only a port now in one of the two slots will do.
TEST_F(LineQueueTest, LineForNoOpenOrAForeignPortChangesNothing) {
    TestPort stranger;
    enqueueLine("x", nullptr);
    enqueueLine("x", &stranger);
    for (LineQueue* queue : {&instrumentState.pumpQueue, &instrumentState.valveQueue}) {
        // The queue's own lock guards both indexes, so it is held while they are read.
        std::lock_guard<std::mutex> guard(queue->lock);
        EXPECT_EQ(queue->writeIndex, 0);
        EXPECT_EQ(queue->sendIndex, 0);
    }

    // Once the pump slot is empty, the same call that reached the pump goes nowhere.
    instrumentState.pumpPort.handle.store(nullptr);
    enqueueLine("x", &pump);
    EXPECT_TRUE(queuedLines(instrumentState.pumpQueue).empty());
}

// The two queues are cleared separately. Valve move lines need no replies, so two cycles send
// both, while SL=0 goes out alone on the pump.
TEST_F(LineQueueTest, PumpErrorResetLeavesTheValveQueueAlone) {
    queuePump("VM=1");
    queuePump("MR=5");
    enqueueLine("go1", instrumentState.valvePort.get());
    enqueueLine("go2", instrumentState.valvePort.get());
    instrumentState.pumpQueue.clear();
    EXPECT_TRUE(queuedLines(instrumentState.pumpQueue).empty());
    EXPECT_EQ(queuedLines(instrumentState.valveQueue), (Lines{"go1", "go2"}));

    queuePump("SL=0");
    worker.cycle(now);
    worker.cycle(now + 50);
    EXPECT_EQ(pump.writtenLines(), Lines{"SL=0"});
    EXPECT_EQ(valve.writtenLines(), (Lines{"go1", "go2"}));
}

TEST_F(LineQueueTest, LinesQueuedFromAnotherThreadArriveWholeAndInOrder) {
    // 90 lines stay below the limit of 99, so the queue cannot overflow however far the worker
    // falls behind the producer.
    const Lines lines = numbered("from-ui-thread-", 90);
    std::thread producer([&] {
        for (const std::string& line : lines) {
            queuePump(line);
            std::this_thread::yield();
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::size_t sent = 0;
    while (sent < lines.size() && std::chrono::steady_clock::now() < deadline) {
        worker.cycle(now);
        now += workerPeriodMs;
        const std::size_t count = pump.writtenLines().size();
        // One answer for each line sent; a cycle that finds nothing to send must not add another.
        if (count > sent) {
            sent = count;
            pump.feed("\r");
        }
    }
    // Joined before the checks, so the producer has finished with the queue even if the deadline
    // ended the loop.
    producer.join();
    EXPECT_EQ(pump.writtenLines(), lines);
    EXPECT_TRUE(ui.boxes().empty());
}

}  // namespace
}  // namespace plixa
